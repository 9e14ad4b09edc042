// Builds ZIP archives in memory for the tests, including the damaged and hostile ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::test {

// 2021-05-06 07:08:10, as a DOS date (upper half) and time (lower half).
inline constexpr std::uint32_t kDefaultDosTime = (41u << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5u;

[[nodiscard]] constexpr std::uint32_t DosTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                                              unsigned minute, unsigned second) {
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (second / 2);
}

struct TestEntry {
    std::string name;  // the stored bytes
    std::string data;  // uncompressed
    std::uint16_t method = 8;
    std::uint16_t flags = 0;
    std::uint32_t dosTime = kDefaultDosTime;
    std::uint32_t externalAttributes = 0x20;  // DOS "archive", as Windows tools write it
    std::uint16_t versionMadeBy = 0x001F;     // host 0 (FAT, DOS attributes), version 3.1
    std::string centralExtra;
    std::string localExtra;
    // Damage, where a test needs it.
    std::optional<std::uint32_t> statedCrc;
    std::optional<std::uint32_t> statedSize;   // the uncompressed size both headers state
    std::optional<std::string> storedBytes;    // the data field as stored, instead of the compressed data
    std::optional<std::uint16_t> localMethod;  // the local header's method, when it differs
    std::optional<std::uint32_t> localSignature;
    std::optional<std::string> localName;               // the local header's name bytes, when they differ
    std::optional<std::uint32_t> statedCompressedSize;  // both headers state it; the data stays as it is
    // No local header and data of its own: the central record points at the local header of that
    // earlier entry (which should hold a name of the same length and the same data).
    std::optional<std::size_t> sameLocalAs;
};

// Debian's zip -r on Linux: UTF-8 names as they are, no flag, no Unicode Path field, host 3 (Unix) with
// the mode in the upper half of the external attributes.
[[nodiscard]] TestEntry UnixFile(std::string name, std::string data);
[[nodiscard]] TestEntry UnixFolder(std::string name);

[[nodiscard]] TestEntry Folder(std::string name);
[[nodiscard]] TestEntry File(std::string name, std::string data);

struct ArchiveOptions {
    std::optional<std::uint16_t> statedCount;  // entries the end record declares
    bool omitEndRecord = false;
};

[[nodiscard]] std::string BuildZip(const std::vector<TestEntry>& entries, const ArchiveOptions& options = {});
// ZIP64 as writers use it for large archives: every size and offset in ZIP64 extra fields, the ZIP64
// end record and its locator, and a classic end record of markers.
[[nodiscard]] std::string BuildZip64(const std::vector<TestEntry>& entries);

// A ZIP64 end-of-central-directory locator that names a ZIP64 end record at `recordOffset`.
[[nodiscard]] std::string Zip64Locator(std::uint64_t recordOffset);

// Extra-field blocks.
[[nodiscard]] std::string ExtraBlock(std::uint16_t id, std::string_view data);
[[nodiscard]] std::string UnicodePathField(std::string_view utf8, std::string_view storedName);
[[nodiscard]] std::string TimestampField(std::uint8_t flags, const std::vector<std::int32_t>& times);

[[nodiscard]] std::uint32_t Crc32(std::string_view data);
// Raw deflate, as ZIP stores it.
[[nodiscard]] std::string Deflate(std::string_view data);
// Bytes that do not compress, from a fixed seed.
[[nodiscard]] std::string NoiseBytes(std::size_t size, std::uint32_t seed);
// Text that compresses the way scripts and XML do.
[[nodiscard]] std::string TextBytes(std::size_t size, std::uint32_t seed);

}  // namespace lumo::test
