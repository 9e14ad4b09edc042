// The check a script pack must pass before it is embedded: the pack rule (PackRule.h), which the
// extractor applies as well, over every entry, then every entry's local header and data read back whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "zip/EntryName.h"
#include "zip/ExtractResult.h"

namespace lumo {

// A pack may unpack to at most this many times its archive's size; beyond it is a zip bomb, whatever its
// entries look like.
inline constexpr std::uint64_t kMaxExpansion = 1000;

// How many names each rule decoded. Plain ASCII names read the same under every rule and are counted
// on their own.
struct NameRuleCounts {
    std::uint32_t ascii = 0;
    std::uint32_t utf8Flag = 0;
    std::uint32_t unicodePathField = 0;
    std::uint32_t unixUtf8 = 0;
    std::uint32_t ansiCodePage = 0;
};

struct ArchiveCheckReport {
    std::string archiveProblem;          // set when the archive as a whole cannot be used
    std::vector<std::string> problems;   // one line per faulty entry, naming it, and whole-pack faults
    std::vector<ExtractFailure> faults;  // the faulty entries, as the extractor would report each one
    std::vector<std::string> warnings;   // worth a look, but the pack passes
    std::uint32_t entries = 0;
    std::uint32_t folders = 0;
    std::uint32_t files = 0;
    std::uint64_t bytes = 0;         // uncompressed, all files
    std::uint64_t archiveBytes = 0;  // the archive file's size
    NameRuleCounts names;

    [[nodiscard]] bool Passed() const noexcept { return archiveProblem.empty() && problems.empty(); }
};

// "4351 plain ASCII, 34 UTF-8 from a Unicode Path field": the rules that decoded any name.
[[nodiscard]] std::string DescribeNameRules(const NameRuleCounts& names);

// `reservedName`: the names the pack must leave to whoever extracts it, as the extractor is given them
// (ExtractOptions::reservedName); the installer's for a pack it is to carry.
[[nodiscard]] ArchiveCheckReport CheckArchive(const Platform& platform, std::string_view archivePath,
                                              ReservedNameCheck reservedName);

}  // namespace lumo
