/*
 * Measures a ZIP archive held in memory from its central directory alone, without inflating
 * anything. It searches backwards for the end record, takes the directory's position from it, and
 * walks the central records to add up the files, their stated sizes and the space they fill in
 * whole clusters. The result is all or nothing: a record that does not fit or has the wrong
 * signature gives no measurement instead of a partial total. The sizes are what the directory
 * states and are not compared with the data.
 */
#include "zip/PackSize.h"

#include "text/LittleEndian.h"

namespace lumo {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

// The uncompressed size from the Zip64 extra field, whose first value it is when the record says so.
std::optional<std::uint64_t> Zip64Size(const std::uint8_t* extra, std::size_t size) noexcept {
    // The field is a chain of blocks, each with a two-byte id, a two-byte length and then its
    // data. Blocks with other ids are stepped over, and one that claims more than is left ends the
    // search with no size.
    for (std::size_t at = 0; at + 4 <= size;) {
        const std::uint16_t id = ReadLe16(extra + at);
        const std::uint16_t length = ReadLe16(extra + at + 2);
        if (at + 4 + length > size) {
            return std::nullopt;
        }
        if (id == 0x0001 && length >= 8) {
            return ReadLe64(extra + at + 4);
        }
        at += 4 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PackSize> MeasurePack(std::span<const std::uint8_t> archive) noexcept {
    const std::uint8_t* data = archive.data();
    const std::size_t size = archive.size();
    if (size < kEndSize) {
        return std::nullopt;
    }
    // The end record is the last one in the file, behind a comment of up to 65,535 bytes.
    std::size_t end = size - kEndSize + 1;
    // The smaller case is tested first because the subtraction would wrap for an archive shorter
    // than the longest possible comment.
    const std::size_t lowest = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
    // `end` starts one past the last possible position and is lowered before each read. For a file
    // of exactly 22 bytes it goes from 1 to 0, is tested once and stops, so it never drops below
    // zero.
    do {
        --end;
    } while (end > lowest && ReadLe32(data + end) != kEndSignature);
    if (ReadLe32(data + end) != kEndSignature) {
        return std::nullopt;
    }
    const std::uint16_t entries = ReadLe16(data + end + 10);
    const std::uint32_t directorySize = ReadLe32(data + end + 12);
    const std::uint32_t directoryOffset = ReadLe32(data + end + 16);
    // The sum is made in 64 bits, since two 32-bit values could wrap and appear to fit. The
    // directory must end at or before the end record.
    if (entries == 0xFFFF || directoryOffset == kZip64Marker ||
        static_cast<std::uint64_t>(directoryOffset) + directorySize > end) {
        return std::nullopt;  // a Zip64 directory, or one that does not fit: not measured
    }
    PackSize pack;
    std::size_t at = directoryOffset;
    for (std::uint32_t i = 0; i < entries; ++i) {
        if (at + kCentralSize > end || ReadLe32(data + at) != kCentralSignature) {
            return std::nullopt;
        }
        const std::uint16_t nameSize = ReadLe16(data + at + 28);
        const std::uint16_t extraSize = ReadLe16(data + at + 30);
        const std::uint16_t commentSize = ReadLe16(data + at + 32);
        const std::size_t next = at + kCentralSize + nameSize + extraSize + commentSize;
        // This must precede the reads of the name's last byte and the extra field below, which
        // rely on the whole record lying before the end record.
        if (next > end) {
            return std::nullopt;
        }
        // A folder is known by the slash or backslash that ends its name. The size test comes
        // first, as an empty name has no last byte; such an entry counts as a file.
        const bool folder = nameSize > 0 && (data[at + kCentralSize + nameSize - 1] == '/' ||
                                             data[at + kCentralSize + nameSize - 1] == '\\');
        std::uint64_t bytes = ReadLe32(data + at + 24);
        // The marker means the real size is in the Zip64 field. Without that field the size is
        // unknown, so the whole measurement is given up.
        if (bytes == kZip64Marker) {
            const std::optional<std::uint64_t> wide = Zip64Size(data + at + kCentralSize + nameSize, extraSize);
            if (!wide) {
                return std::nullopt;
            }
            bytes = *wide;
        }
        if (!folder) {
            ++pack.files;
            pack.bytes += bytes;
            // Rounds up to whole clusters: a file of one byte takes a full cluster, one that fills
            // a cluster exactly takes no second, and an empty file takes none.
            pack.onDisk += (bytes + kClusterSize - 1) / kClusterSize * kClusterSize;
        }
        at = next;
    }
    return pack;
}

}  // namespace lumo
