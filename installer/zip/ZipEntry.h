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

// What an entry is. Only files and folders can be extracted; a pack holding anything else is refused.
enum class EntryKind {
    kFile,
    kFolder,
    kLink,     // a symbolic link: its data is the link's target, never a script
    kSpecial,  // a device, a FIFO or a socket
};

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
    EntryKind kind = EntryKind::kFile;  // see KindOfEntry()
    std::uint32_t attributes = 0;       // Windows attribute bits, see EntryAttributes(); folder bit as `kind`
    FileTimes times;

    [[nodiscard]] bool IsFolder() const noexcept { return kind == EntryKind::kFolder; }
};

// An entry's kind. A Unix type in the upper half of the external attributes says it, whatever host
// wrote it and whatever the DOS byte holds (Info-ZIP, 7-Zip and libarchive store the Unix mode there:
// a 0-byte file of mode 0100644 with DOS attribute byte 0xFF is a file). A name ending in a slash is a
// folder unless that type says link or special; without a type, so is an entry with the DOS folder bit.
[[nodiscard]] EntryKind KindOfEntry(std::uint32_t externalAttributes, std::string_view name) noexcept;

// A folder entry that states a size or holds data: the extractor makes the folder and never reads its
// data, so the data would be lost unseen. An empty deflate stream (2 bytes, as Java's zip writer leaves
// on folders) holds nothing.
[[nodiscard]] bool FolderCarriesData(const ZipEntry& entry) noexcept;

// Encrypted: the traditional or strong encryption flag, or WinZip AES (method 99, which sets the flag as
// well, but is named by its method alone by some writers).
[[nodiscard]] bool IsEncrypted(std::uint16_t flags, std::uint16_t method) noexcept;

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

// The entry name in UTF-8, from the central record alone (a local header only has to agree with it,
// LocalNameAgrees): the UTF-8 flag says so; else an Info-ZIP Unicode Path field whose CRC-32 matches the
// stored bytes gives it; else, for an entry made on Unix or macOS (`versionMadeBy` host 3 or 19) whose
// non-ASCII bytes are valid UTF-8, the bytes as they are, since Unix tools such as Info-ZIP's zip store
// UTF-8 names without saying so; else the stored bytes in the ANSI code page. False when the chosen
// source does not decode.
[[nodiscard]] bool DecodeEntryName(std::string_view stored, std::uint16_t flags, std::uint16_t versionMadeBy,
                                   std::string_view centralExtra, const SystemServices& services, std::string* name,
                                   NameSource* source);

// True when a local header names its entry as the central record does: the same stored bytes, and any
// Unicode Path field there that belongs to them holds the central record's decoded name. A field whose
// CRC-32 is another name's is stale and ignored, as Info-ZIP ignores it.
[[nodiscard]] bool LocalNameAgrees(std::string_view centralStored, std::string_view centralName,
                                   std::string_view localStored, std::string_view localExtra) noexcept;

// Bytes for messages: valid UTF-8 as it is, other bytes and control characters as \xNN.
[[nodiscard]] std::string PrintableName(std::string_view bytes);

}  // namespace lumo
