// An archive's directory read once: every entry as ZipReader gives it with its local header checked (so
// with the times that header adds), in archive order. The install reads the payload's once, in memory,
// before anything is written; the space check, the comparison, the proofs of what is the pack's, the
// extractor's up-front check and its handing out, and the check of the staged tree all go by it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/SystemServices.h"
#include "zip/ZipEntry.h"
#include "zip/ZipReader.h"

namespace lumo {

struct PackSize {
    std::uint32_t files = 0;   // file entries (folder entries not counted)
    std::uint64_t bytes = 0;   // their uncompressed sizes
    std::uint64_t onDisk = 0;  // the same, each file rounded up to whole clusters
};

// A cluster of NTFS, FAT32 and ext4 volumes of the usual sizes.
inline constexpr std::uint64_t kClusterSize = 4096;

[[nodiscard]] constexpr std::uint64_t ClusterRounded(std::uint64_t bytes) noexcept {
    return (bytes + kClusterSize - 1) / kClusterSize * kClusterSize;
}

class ZipIndex {
  public:
    // Every entry of the archive at `path`; nullopt at the first that cannot be read, with the reader's
    // reason in `error` (the extraction then says what is wrong, and where).
    [[nodiscard]] static std::optional<ZipIndex> Read(FileOperations& files, const SystemServices& services,
                                                      std::string_view path, ReadError* error = nullptr);
    // The same for an archive in memory; nothing is read outside `bytes`.
    [[nodiscard]] static std::optional<ZipIndex> Read(std::span<const std::uint8_t> bytes,
                                                      const SystemServices& services, ReadError* error = nullptr);

    [[nodiscard]] const std::vector<ZipEntry>& Entries() const noexcept { return entries_; }
    // The size of the archive file it was read from.
    [[nodiscard]] std::uint64_t ArchiveSize() const noexcept { return archiveSize_; }
    // What its files take once unpacked.
    [[nodiscard]] PackSize Size() const noexcept;

  private:
    std::uint64_t archiveSize_ = 0;
    std::vector<ZipEntry> entries_;
};

// Whether the entry a reader just gave is the one indexed: the same stored name, the same way of storing
// it, the same sizes, CRC-32, attributes and times. An archive file is compared so with the index it was
// written from, for whatever may have changed it on the disk since.
[[nodiscard]] bool SameEntry(const ZipEntry& read, const ZipEntry& indexed) noexcept;

}  // namespace lumo
