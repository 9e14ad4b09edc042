// Attributes, times and name encoding of an archive entry.
#include "zip/ZipEntry.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "text/LittleEndian.h"

namespace lumo {
namespace {

constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kUnicodePathId = 0x7075;
constexpr std::uint16_t kExtendedTimestampId = 0x5455;  // "UT"
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixFolderType = 0040000;
constexpr std::uint32_t kUnixFileType = 0100000;
constexpr std::uint32_t kUnixLinkType = 0120000;
constexpr std::uint32_t kDosFolderBit = 0x10;
constexpr std::uint64_t kEmptyDeflateSize = 2;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kAesMethod = 99;
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostMacOs = 19;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) noexcept {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

unsigned DaysInMonth(unsigned year, unsigned month) noexcept {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The data of the first block with this id in an extra field, walking the blocks before it by their
// sizes. A block that claims more than the field holds ends the walk: before the one sought, it is not
// found; the one sought is given as far as the field goes, with `*cut` set.
std::optional<std::string_view> FindBlock(std::string_view extra, std::uint16_t id, bool* cut) noexcept {
    *cut = false;
    std::size_t offset = 0;
    while (offset + 4 <= extra.size()) {
        const std::uint16_t blockId = ReadLe16(extra, offset);
        const std::size_t dataSize = ReadLe16(extra, offset + 2);
        const std::size_t left = extra.size() - offset - 4;
        if (blockId == id) {
            *cut = dataSize > left;
            return extra.substr(offset + 4, std::min(dataSize, left));
        }
        if (dataSize > left) {
            return std::nullopt;
        }
        offset += 4 + dataSize;
    }
    return std::nullopt;
}

// The UTF-8 name of an Info-ZIP Unicode Path field (version 1, CRC-32 of the stored name, the name),
// when it belongs to these stored bytes.
std::optional<std::string_view> UnicodePathName(std::string_view extra, std::string_view stored) noexcept {
    const auto block = FindExtraBlock(extra, kUnicodePathId);
    if (!block || block->size() <= 5 || block->front() != 1) {
        return std::nullopt;
    }
    const auto storedCrc = static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size())));
    const std::string_view name = block->substr(5);
    if (ReadLe32(*block, 1) != storedCrc || !IsValidUtf8(name)) {
        return std::nullopt;
    }
    return name;
}

}  // namespace

EntryKind KindOfEntry(std::uint32_t externalAttributes, std::string_view name) noexcept {
    const std::uint32_t type = (externalAttributes >> 16) & kUnixTypeMask;
    if (type == kUnixLinkType) {
        return EntryKind::kLink;
    }
    if (type != 0 && type != kUnixFolderType && type != kUnixFileType) {
        return EntryKind::kSpecial;
    }
    if (type == kUnixFolderType || (!name.empty() && (name.back() == '/' || name.back() == '\\'))) {
        return EntryKind::kFolder;
    }
    if (type == kUnixFileType) {
        return EntryKind::kFile;
    }
    return (externalAttributes & kDosFolderBit) != 0 ? EntryKind::kFolder : EntryKind::kFile;
}

bool FolderCarriesData(const ZipEntry& entry) noexcept {
    return entry.IsFolder() &&
           (entry.uncompressedSize > 0 || entry.compressedSize > (entry.method == Z_DEFLATED ? kEmptyDeflateSize : 0));
}

bool IsEncrypted(std::uint16_t flags, std::uint16_t method) noexcept {
    return (flags & kEncryptedFlag) != 0 || method == kAesMethod;
}

std::string_view DescribeNameSource(NameSource source) noexcept {
    switch (source) {
        case NameSource::kUtf8Flag:
            return "UTF-8 by the UTF-8 flag";
        case NameSource::kUnicodePathField:
            return "UTF-8 from a Unicode Path field";
        case NameSource::kUnixUtf8:
            return "UTF-8 as made on Unix, without flag or field";
        case NameSource::kAnsiCodePage:
            return "the system's ANSI code page";
    }
    return "an unknown rule";
}

std::uint32_t EntryAttributes(std::uint32_t external) noexcept {
    std::uint32_t attributes = kAttrNormal;
    if (((external >> 16) & kUnixTypeMask) == kUnixFolderType || (external & 0x10u) != 0) {
        attributes |= kAttrDirectory;
    }
    if ((external & 0x20u) != 0) {
        attributes |= kAttrArchive;
    }
    if ((external & 0x02u) != 0) {
        attributes |= kAttrHidden;
    }
    if ((external & 0x00800000u) == 0 || (external & 0x01u) != 0) {
        attributes |= kAttrReadOnly;
    }
    if ((external & 0x04u) != 0) {
        attributes |= kAttrSystem;
    }
    return attributes;
}

std::uint64_t UnixTimeToFileTime(std::int64_t seconds) noexcept {
    if (seconds < -kSecondsFrom1601To1970) {
        return 0;
    }
    return static_cast<std::uint64_t>(seconds + kSecondsFrom1601To1970) * 10000000ULL;
}

std::uint64_t DosTimeToFileTime(std::uint32_t dosDateTime) noexcept {
    const std::uint32_t date = dosDateTime >> 16;
    const std::uint32_t time = dosDateTime & 0xFFFFu;
    const unsigned year = 1980 + ((date >> 9) & 0x7Fu);
    const unsigned month = (date >> 5) & 0x0Fu;
    const unsigned day = date & 0x1Fu;
    const unsigned hour = (time >> 11) & 0x1Fu;
    const unsigned minute = (time >> 5) & 0x3Fu;
    const unsigned second = 2 * (time & 0x1Fu);
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return 0;
    }
    const std::int64_t days = DaysFromCivil(year, month, day);
    return UnixTimeToFileTime(days * 86400 + hour * 3600 + minute * 60 + second);
}

void ApplyExtendedTimestamp(std::string_view extra, FileTimes* times) noexcept {
    bool cut = false;
    const auto block = FindBlock(extra, kExtendedTimestampId, &cut);
    if (!block || block->empty()) {
        return;
    }
    const auto flags = static_cast<unsigned char>(block->front());
    std::size_t at = 1;
    std::uint64_t* const targets[3] = {&times->write, &times->access, &times->creation};
    for (int bit = 0; bit < 3; ++bit) {
        if ((flags & (1u << bit)) == 0) {
            continue;
        }
        if (at + 4 > block->size()) {
            break;
        }
        *targets[bit] = UnixTimeToFileTime(static_cast<std::int32_t>(ReadLe32(*block, at)));
        at += 4;
    }
}

std::optional<std::string_view> FindExtraBlock(std::string_view extra, std::uint16_t id) noexcept {
    bool cut = false;
    const auto block = FindBlock(extra, id, &cut);
    return cut ? std::nullopt : block;
}

bool DecodeEntryName(std::string_view stored, std::uint16_t flags, std::uint16_t versionMadeBy,
                     std::string_view centralExtra, const SystemServices& services, std::string* name,
                     NameSource* source) {
    if ((flags & kUtf8NameFlag) != 0) {
        *source = NameSource::kUtf8Flag;
        if (!IsValidUtf8(stored)) {
            return false;
        }
        name->assign(stored);
        return true;
    }
    if (const auto unicode = UnicodePathName(centralExtra, stored)) {
        *source = NameSource::kUnicodePathField;
        name->assign(*unicode);
        return true;
    }
    // Every ANSI code page keeps ASCII as it is, so most names need no conversion call.
    const bool ascii = IsAscii(stored);
    if (const unsigned host = versionMadeBy >> 8u;
        !ascii && (host == kHostUnix || host == kHostMacOs) && IsValidUtf8(stored)) {
        *source = NameSource::kUnixUtf8;
        name->assign(stored);
        return true;
    }
    *source = NameSource::kAnsiCodePage;
    if (ascii) {
        name->assign(stored);
        return true;
    }
    return services.AnsiToUtf8(stored, name);
}

bool LocalNameAgrees(std::string_view centralStored, std::string_view centralName, std::string_view localStored,
                     std::string_view localExtra) noexcept {
    if (localStored != centralStored) {
        return false;
    }
    const auto unicode = UnicodePathName(localExtra, localStored);
    return !unicode || *unicode == centralName;
}

std::string PrintableName(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = Utf8SequenceLength(bytes, at);
        if (length == 0 || c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++at;
            continue;
        }
        out.append(bytes.substr(at, length));
        at += length;
    }
    return out;
}

}  // namespace lumo
