// The pack as the repair and the backup know it: each file it installs, with its size and CRC-32, and
// each folder, from the payload's index (read by the reader the extraction uses, so that names decode
// alike). It is what proves that a file found on the disk holds the pack's bytes, and so may go.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "zip/ZipIndex.h"

namespace lumo {

class PackContents {
  public:
    struct File {
        std::uint64_t size = 0;
        std::uint32_t crc32 = 0;
        std::uint32_t index = 0;  // the entry's, in the payload

        bool operator==(const File&) const = default;
    };

    // From the index of `payload`; nullopt when an entry name cannot be read (the extraction then says
    // what is wrong). `ignoresCase`: paths are found as the file system compares them.
    [[nodiscard]] static std::optional<PackContents> Read(const ZipIndex& index, std::span<const std::uint8_t> payload,
                                                          const SystemServices& services, bool ignoresCase);

    // Paths relative to the scripts folder, with the platform's separators.
    [[nodiscard]] const File* FindFile(std::string_view relative) const;
    [[nodiscard]] bool HasFolder(std::string_view relative) const;
    // Every file, by its path as the pack spells it, in path order.
    [[nodiscard]] const std::map<std::string, File>& Files() const noexcept { return files_; }

    // Whether the file at `path` holds the pack's bytes for `relative`: all of them (its size and CRC-32),
    // or, with `orStart`, their beginning (a file whose writing was cut short). False when it cannot be
    // read.
    [[nodiscard]] bool Holds(FileOperations& files, std::string_view path, std::string_view relative,
                             bool orStart) const;

  private:
    PackContents(std::span<const std::uint8_t> payload, const SystemServices& services, bool ignoresCase)
        : payload_(payload), services_(&services), ignoresCase_(ignoresCase) {}
    [[nodiscard]] std::string Key(std::string_view relative) const;

    std::span<const std::uint8_t> payload_;
    const SystemServices* services_;
    bool ignoresCase_;
    std::map<std::string, File> files_;
    std::map<std::string, std::string> fileKeys_;  // key -> the path in files_
    std::set<std::string> folders_;                // keys
};

// The size and CRC-32 of a file's content, read through `files`; false when it cannot be read.
[[nodiscard]] bool MeasureFile(FileOperations& files, std::string_view path, std::uint64_t* size, std::uint32_t* crc32);

}  // namespace lumo
