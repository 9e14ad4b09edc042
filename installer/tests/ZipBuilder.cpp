// The test archives' writer: classic ZIP, local headers in order, then the central directory.
#include "ZipBuilder.h"

#include <zlib.h>

#include <cstdlib>
#include <random>

namespace lumo::test {
namespace {

void Put16(std::string* out, std::uint32_t value) {
    *out += static_cast<char>(value & 0xFF);
    *out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string* out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Put64(std::string* out, std::uint64_t value) {
    Put32(out, static_cast<std::uint32_t>(value));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}

constexpr std::uint32_t kMarker = 0xFFFFFFFF;

}  // namespace

std::string Deflate(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::abort();
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TestEntry Folder(std::string name) {
    TestEntry entry;
    entry.name = std::move(name);
    entry.method = 0;
    entry.externalAttributes = 0x10;
    return entry;
}

TestEntry File(std::string name, std::string data) {
    TestEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

TestEntry UnixFile(std::string name, std::string data) {
    TestEntry entry = File(std::move(name), std::move(data));
    entry.versionMadeBy = 0x031E;           // Unix, version 3.0
    entry.externalAttributes = 0x81A40000;  // 0100644
    return entry;
}

TestEntry UnixFolder(std::string name) {
    TestEntry entry = Folder(std::move(name));
    entry.versionMadeBy = 0x031E;
    entry.externalAttributes = 0x41ED0010;  // 040755, and the DOS folder bit, as Info-ZIP writes it
    return entry;
}

std::uint32_t Crc32(std::string_view data) {
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string ExtraBlock(std::uint16_t id, std::string_view data) {
    std::string out;
    Put16(&out, id);
    Put16(&out, static_cast<std::uint32_t>(data.size()));
    out += data;
    return out;
}

std::string UnicodePathField(std::string_view utf8, std::string_view storedName) {
    std::string data(1, '\x01');
    Put32(&data, Crc32(storedName));
    data += utf8;
    return ExtraBlock(0x7075, data);
}

std::string TimestampField(std::uint8_t flags, const std::vector<std::int32_t>& times) {
    std::string data(1, static_cast<char>(flags));
    for (const std::int32_t t : times) {
        Put32(&data, static_cast<std::uint32_t>(t));
    }
    return ExtraBlock(0x5455, data);
}

std::string Zip64Locator(std::uint64_t recordOffset) {
    std::string out;
    Put32(&out, 0x07064b50);
    Put32(&out, 0);  // the disk with the ZIP64 end record
    Put64(&out, recordOffset);
    Put32(&out, 1);  // disks in all
    return out;
}

namespace {

std::string Build(const std::vector<TestEntry>& entries, const ArchiveOptions& options, bool zip64) {
    std::string zip;
    std::string central;
    std::vector<std::uint32_t> offsets;
    for (const TestEntry& e : entries) {
        const std::string stored = e.storedBytes ? *e.storedBytes : e.method == 8 ? Deflate(e.data) : e.data;
        const std::uint32_t crc = e.statedCrc.value_or(Crc32(e.data));
        const std::uint32_t size = e.statedSize.value_or(static_cast<std::uint32_t>(e.data.size()));
        const std::uint32_t compressed = e.statedCompressedSize.value_or(static_cast<std::uint32_t>(stored.size()));
        const std::uint16_t version = zip64 ? 45 : e.method == 8 ? 20 : 10;
        const auto offset = e.sameLocalAs ? offsets.at(*e.sameLocalAs) : static_cast<std::uint32_t>(zip.size());
        offsets.push_back(offset);

        if (!e.sameLocalAs) {
            std::string localExtra = e.localExtra;
            if (zip64) {
                std::string sizes;
                Put64(&sizes, size);
                Put64(&sizes, compressed);
                localExtra = ExtraBlock(0x0001, sizes) + localExtra;
            }
            Put32(&zip, e.localSignature.value_or(0x04034b50));
            Put16(&zip, version);
            Put16(&zip, e.flags);
            Put16(&zip, e.localMethod.value_or(e.method));
            Put32(&zip, e.dosTime);
            Put32(&zip, crc);
            Put32(&zip, zip64 ? kMarker : compressed);
            Put32(&zip, zip64 ? kMarker : size);
            const std::string& localName = e.localName.value_or(e.name);
            Put16(&zip, static_cast<std::uint32_t>(localName.size()));
            Put16(&zip, static_cast<std::uint32_t>(localExtra.size()));
            zip += localName;
            zip += localExtra;
            zip += stored;
        }

        std::string centralExtra = e.centralExtra;
        if (zip64) {
            std::string values;
            Put64(&values, size);
            Put64(&values, compressed);
            Put64(&values, offset);
            centralExtra = ExtraBlock(0x0001, values) + centralExtra;
        }
        Put32(&central, 0x02014b50);
        Put16(&central, e.versionMadeBy);
        Put16(&central, version);
        Put16(&central, e.flags);
        Put16(&central, e.method);
        Put32(&central, e.dosTime);
        Put32(&central, crc);
        Put32(&central, zip64 ? kMarker : compressed);
        Put32(&central, zip64 ? kMarker : size);
        Put16(&central, static_cast<std::uint32_t>(e.name.size()));
        Put16(&central, static_cast<std::uint32_t>(centralExtra.size()));
        Put16(&central, 0);  // comment
        Put16(&central, 0);  // disk
        Put16(&central, 0);  // internal attributes
        Put32(&central, e.externalAttributes);
        Put32(&central, zip64 ? kMarker : offset);
        central += e.name;
        central += centralExtra;
    }
    const auto centralOffset = static_cast<std::uint32_t>(zip.size());
    zip += central;
    const std::uint16_t count = options.statedCount.value_or(static_cast<std::uint16_t>(entries.size()));
    if (zip64) {
        const auto record = static_cast<std::uint32_t>(zip.size());
        Put32(&zip, 0x06064b50);
        Put64(&zip, 44);  // the record's size after this field
        Put16(&zip, 0x031E);
        Put16(&zip, 45);
        Put32(&zip, 0);
        Put32(&zip, 0);
        Put64(&zip, count);
        Put64(&zip, count);
        Put64(&zip, central.size());
        Put64(&zip, centralOffset);
        zip += Zip64Locator(record);
    }
    if (!options.omitEndRecord) {
        const std::uint16_t classicCount = zip64 ? 0xFFFF : count;
        Put32(&zip, 0x06054b50);
        Put16(&zip, 0);
        Put16(&zip, 0);
        Put16(&zip, classicCount);
        Put16(&zip, classicCount);
        Put32(&zip, zip64 ? kMarker : static_cast<std::uint32_t>(central.size()));
        Put32(&zip, zip64 ? kMarker : centralOffset);
        Put16(&zip, 0);
    }
    return zip;
}

}  // namespace

std::string BuildZip(const std::vector<TestEntry>& entries, const ArchiveOptions& options) {
    return Build(entries, options, false);
}

std::string BuildZip64(const std::vector<TestEntry>& entries) {
    return Build(entries, {}, true);
}

std::string NoiseBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(random() & 0xFF);
    }
    return out;
}

std::string TextBytes(std::size_t size, std::uint32_t seed) {
    static constexpr std::string_view kWords[] = {"<vehicle ", "model=\"", "adder",    "\" x=\"", "1024.5",
                                                  "\"/>\n",    "local ",   "function", " end\n",  "0x3F"};
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size) {
        out += kWords[random() % std::size(kWords)];
    }
    out.resize(size);
    return out;
}

}  // namespace lumo::test
