// One archive entry as the extractor sees it, and the pure rules that build it from the archive's
// records: attributes, file times and the entry name's encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/SystemServices.h"
#include "text/Utf8.h"

namespace lumo {

enum class NameSource {
    kUtf8Flag,          // general-purpose bit 11
    kUnicodePathField,  // Info-ZIP Unicode Path extra field whose CRC-32 matches the stored name
    kUnixUtf8,          // made on Unix or macOS, no flag and no field, and the bytes are UTF-8
    kAnsiCodePage,      // the system's ANSI code page
};

[[nodiscard]] std::string_view DescribeNameSource(NameSource source) noexcept;

struct ZipEntry {
    std::uint32_t index = 0;
    std::string storedName;  // the bytes as stored in the central directory
    std::string name;        // UTF-8; empty when the stored bytes cannot be decoded
    NameSource nameSource = NameSource::kAnsiCodePage;
    bool nameDecoded = false;
    std::uint16_t versionMadeBy = 0;  // host system in the upper byte
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t attributes = 0;  // Windows attribute bits, see EntryAttributes()
    FileTimes times;

    // Folder entries: the directory attribute (DOS bit or Unix folder type), or a name that ends with a
    // slash.
    [[nodiscard]] bool IsFolder() const noexcept;
};

// Windows attributes from the 32-bit external attributes: the upper half read as a Unix mode and the
// lower half as DOS attributes, both at once, whatever host made the archive. Always has kAttrNormal.
// Only the Unix folder type makes a folder: sockets, devices and FIFOs are not folders.
[[nodiscard]] std::uint32_t EntryAttributes(std::uint32_t external) noexcept;

// The DOS date (upper 16 bits) and time (lower 16 bits) taken as UTC, no time-zone adjustment; 0 for
// fields that name no real moment (month 13, 30 February, second 60 ...).
[[nodiscard]] std::uint64_t DosTimeToFileTime(std::uint32_t dosDateTime) noexcept;
[[nodiscard]] std::uint64_t UnixTimeToFileTime(std::int64_t seconds) noexcept;

// Overrides `times` from the first "UT" (extended timestamp) block of a local extra field: flag bit 0
// the last-write time, bit 1 the last-access time, bit 2 the creation time, each read only when its four
// bytes lie inside both the block and the field.
void ApplyExtendedTimestamp(std::string_view localExtra, FileTimes* times) noexcept;

// The data of the first block with this id in an extra field; nullopt when there is none, or when the
// field ends inside it or inside a block before it.
[[nodiscard]] std::optional<std::string_view> FindExtraBlock(std::string_view extra, std::uint16_t id) noexcept;

// The entry name in UTF-8: the UTF-8 flag says so; else an Info-ZIP Unicode Path field (central, then
// local) whose CRC-32 matches the stored bytes gives it; else, for an entry made on Unix or macOS
// (`versionMadeBy` host 3 or 19) whose non-ASCII bytes are valid UTF-8, the bytes as they are, since
// Unix tools such as Info-ZIP's zip store UTF-8 names without saying so; else the stored bytes in the
// ANSI code page. False when the chosen source does not decode.
[[nodiscard]] bool DecodeEntryName(std::string_view stored, std::uint16_t flags, std::uint16_t versionMadeBy,
                                   std::string_view centralExtra, std::string_view localExtra,
                                   const SystemServices& services, std::string* name, NameSource* source);

// Bytes for messages: valid UTF-8 as it is, other bytes and control characters as \xNN.
[[nodiscard]] std::string PrintableName(std::string_view bytes);

}  // namespace lumo
