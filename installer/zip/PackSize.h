// What a pack takes on disk once unpacked, read from its central directory in memory: enough to tell
// before an install begins whether the volume has room for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lumo {

struct PackSize {
    std::uint32_t files = 0;   // file entries (folder entries not counted)
    std::uint64_t bytes = 0;   // their uncompressed sizes
    std::uint64_t onDisk = 0;  // the same, each file rounded up to whole clusters
};

// A cluster of NTFS, FAT32 and ext4 volumes of the usual sizes.
inline constexpr std::uint64_t kClusterSize = 4096;

// nullopt when the bytes hold no readable central directory (the extraction then says what is wrong).
[[nodiscard]] std::optional<PackSize> MeasurePack(std::span<const std::uint8_t> archive) noexcept;

}  // namespace lumo
