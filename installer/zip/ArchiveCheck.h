// The check a script pack must pass before it is embedded: every entry reads back whole, every name is
// safe on Windows and unique ignoring case, and nothing would overwrite the archive file while it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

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
    std::string archiveProblem;         // set when the archive as a whole cannot be used
    std::vector<std::string> problems;  // one line per faulty entry, naming it, and whole-pack faults
    std::vector<std::string> warnings;  // worth a look, but the pack passes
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

[[nodiscard]] ArchiveCheckReport CheckArchive(const Platform& platform, std::string_view archivePath);

// Why a decoded name would not survive as it is on Windows, or empty when it would.
[[nodiscard]] std::string WindowsNameProblem(std::string_view name);

}  // namespace lumo
