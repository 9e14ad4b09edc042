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
    std::string centralExtra;
    std::string localExtra;
    // Damage, where a test needs it.
    std::optional<std::uint32_t> statedCrc;
    std::optional<std::uint32_t> statedSize;   // the uncompressed size both headers state
    std::optional<std::string> storedBytes;    // the data field as stored, instead of the compressed data
    std::optional<std::uint16_t> localMethod;  // the local header's method, when it differs
    std::optional<std::uint32_t> localSignature;
};

[[nodiscard]] TestEntry Folder(std::string name);
[[nodiscard]] TestEntry File(std::string name, std::string data);

struct ArchiveOptions {
    std::optional<std::uint16_t> statedCount;  // entries the end record declares
    bool omitEndRecord = false;
};

[[nodiscard]] std::string BuildZip(const std::vector<TestEntry>& entries, const ArchiveOptions& options = {});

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
