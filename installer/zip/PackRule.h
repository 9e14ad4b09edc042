// What a pack may hold: the one rule that "lumo-extract --verify", the extractor and the install go by.
// It reads what the central directory says, so that a pack it refuses is refused before anything is
// written: what the file is (a plain ZIP archive, not empty, nothing before it); for each entry, how it
// is stored (neither encrypted nor by a method other than stored or deflate), what it is (a file or a
// folder, never a link or a device), its name (safe inside the target, valid on Windows as it is, none
// the caller reserves) and whether an earlier entry has it too, exactly or as Windows compares names.
// That each local header tells the same name is ZipReader's to check when it reads it.
//
// The rule is the same on every platform: a pack is made for Windows, and a pack that the native tools
// pass must install there. Names are compared by FoldName, which on Windows is the system's own case
// table and elsewhere Unicode's simple upper case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/FileSystem.h"
#include "platform/SystemServices.h"
#include "zip/EntryName.h"
#include "zip/ExtractResult.h"
#include "zip/ZipEntry.h"

namespace lumo {

// A file that starts with a local-file header whose first entry has a name of 1 to 32,767 bytes (the
// signed 32-bit value at byte 24 is at least 1).
[[nodiscard]] bool IsZipFile(FileOperations& files, std::string_view path) noexcept;

// Why a file is no archive to extract, after IsZipFile said no: kEmptyArchive for a lone end record,
// kDataBeforeArchive when an archive with entries can be read behind something else, else kNotZipFile.
[[nodiscard]] ExtractStep WhyNotZipFile(FileOperations& files, const SystemServices& services,
                                        std::string_view path) noexcept;

// The entry's name for messages: decoded where it can be, control characters and undecodable bytes as
// \xNN.
[[nodiscard]] std::string ShownName(const ZipEntry& entry);

// The rule for one entry by its central record alone: false, with `failure`'s step and details set, when
// it is refused. Checked in this order: encryption, method, kind, a folder with data, the name, the
// names `reserved` keeps (none without it).
[[nodiscard]] bool AdmitsEntry(const ZipEntry& entry, ReservedNameCheck reserved, ExtractFailure* failure);

// The whole rule over the entries in archive order: AdmitsEntry, then the names before it. An entry
// refused here takes no part in the later comparisons.
class PackRule {
  public:
    // `entries`: how many the archive holds, so that the names are kept without growing as they come.
    // `reserved`: the names no entry may have (the installer's own); none without it.
    explicit PackRule(std::uint32_t entries, ReservedNameCheck reserved = nullptr);

    // False, with `failure` filled (the entry, the step, and the earlier entry for a name both have),
    // when the entry is refused.
    [[nodiscard]] bool Admits(const ZipEntry& entry, ExtractFailure* failure);

  private:
    struct Seen {
        std::uint32_t index;
        std::size_t name;  // where its name begins in names_, ending at the next NUL
        bool file;
    };
    [[nodiscard]] Seen Remember(const ZipEntry& entry, bool file);
    ReservedNameCheck reserved_;
    // Looked up by views of a folded name, so that the folders an entry passes through cost no copy
    // once they are known.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    using Names = std::unordered_map<std::string, Seen, KeyHash, std::equal_to<>>;
    // Each admitted entry under its folded name (without a folder's slash), and each folder an entry's
    // name passes through, with the first entry that needs it.
    Names entries_;
    Names folders_;
    std::string names_;       // the admitted entries' names, each ending in a NUL (which no admitted name holds)
    std::string lastParent_;  // the folded folder of the last entry admitted with folders in its name
};

}  // namespace lumo
