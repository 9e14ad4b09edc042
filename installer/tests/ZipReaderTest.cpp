// ZipReader over archives built in memory: data read back exactly through the cached archive stream,
// and each kind of damage reported as what it is.
#include <gtest/gtest.h>

#include "ZipBuilder.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ZipReader.h"

namespace lumo {
namespace {

using test::BuildZip;
using test::File;
using test::TestEntry;

constexpr const char* kArchive = "archive.zip";

// "prefix" + number + "suffix", written so that GCC 12 sees no overlap in it at -O3 (its PR105329).
std::string Numbered(std::string_view prefix, std::uint32_t n, std::string_view suffix) {
    std::string name(prefix);
    name += std::to_string(n);
    name += suffix;
    return name;
}

// Reads all of the current entry's data in pieces of `piece` bytes.
bool ReadAll(ZipReader& reader, std::string* out, unsigned piece = 16384) {
    std::string buffer(piece, '\0');
    out->clear();
    for (;;) {
        const int n = reader.ReadData(buffer.data(), piece);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return reader.FinishData();
        }
        out->append(buffer, 0, static_cast<std::size_t>(n));
    }
}

TEST(ZipReader, ReadsEveryEntryBackExactly) {
    // Sizes around the stream's 16 KiB direct reads and 64 KiB blocks, stored and deflated, with many
    // small entries between big ones, so that cached and direct reads alternate.
    std::vector<TestEntry> entries;
    const std::size_t sizes[] = {0, 1, 29, 16383, 16384, 16385, 65535, 65536, 65537, 200000, 3, 1000000, 7};
    std::uint32_t seed = 1;
    for (const std::size_t size : sizes) {
        for (const std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
            TestEntry e = File(Numbered("f", seed, ".bin"),
                               seed % 3 == 0 ? test::NoiseBytes(size, seed) : test::TextBytes(size, seed));
            e.method = method;
            entries.push_back(e);
            entries.push_back(File(Numbered("small", seed, ".txt"), test::TextBytes(seed * 37 % 500, seed)));
            ++seed;
        }
    }
    MemoryFileSystem fs;
    fs.AddFile(kArchive, BuildZip(entries));
    ZipReader reader(fs, fs);
    ASSERT_TRUE(reader.Open(kArchive));
    ASSERT_EQ(reader.EntryCount(), entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const ZipEntry* entry = reader.GetEntry(i);
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->name, entries[i].name);
        EXPECT_EQ(entry->uncompressedSize, entries[i].data.size());
        std::string data;
        ASSERT_TRUE(ReadAll(reader, &data, i % 2 == 0 ? 16384 : 1000)) << entries[i].name;
        EXPECT_TRUE(data == entries[i].data) << entries[i].name;
    }
    // Going back starts again from the first entry.
    const ZipEntry* again = reader.GetEntry(1);
    ASSERT_NE(again, nullptr);
    std::string data;
    ASSERT_TRUE(ReadAll(reader, &data));
    EXPECT_EQ(data, entries[1].data);
    EXPECT_EQ(reader.GetEntry(static_cast<std::uint32_t>(entries.size())), nullptr);
    EXPECT_EQ(reader.Error(), ReadError::kBadIndex);
}

TEST(ZipReader, EntryRecordCarriesAttributesTimesAndName) {
    TestEntry e = File("LumoLuaScript/config.ini", "a=1");
    e.externalAttributes = 0x21;
    e.dosTime = test::DosTime(2023, 4, 11, 23, 2, 2);
    e.localExtra = test::TimestampField(1, {1600000000});
    MemoryFileSystem fs;
    fs.AddFile(kArchive, BuildZip({test::Folder("LumoLuaScript/"), e}));
    ZipReader reader(fs, fs);
    ASSERT_TRUE(reader.Open(kArchive));
    const ZipEntry* folder = reader.GetEntry(0);
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->IsFolder());
    const ZipEntry* file = reader.GetEntry(1);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsFolder());
    EXPECT_EQ(file->attributes, kAttrNormal | kAttrArchive | kAttrReadOnly);
    EXPECT_EQ(file->times.creation, DosTimeToFileTime(e.dosTime));
    EXPECT_EQ(file->times.access, DosTimeToFileTime(e.dosTime));
    EXPECT_EQ(file->times.write, UnixTimeToFileTime(1600000000));
}

TEST(ZipReader, ReportsEachKindOfDamage) {
    struct Case {
        const char* what;
        TestEntry entry;
        ReadError atEntry;  // from GetEntry, or kNone when the entry opens
        ReadError atData;   // from reading its data to the end
    };
    const std::string text = test::TextBytes(5000, 9);
    const auto with = [&](auto change) {
        TestEntry e = File("x.txt", text);
        change(e);
        return e;
    };
    TestEntry shared = File("other.txt", "ok");  // the same name length and data as "first.txt"
    shared.sameLocalAs = 0;
    TestEntry statingSize = test::Folder("d/");
    statingSize.statedSize = 10;
    TestEntry javaFolder = test::Folder("d/");
    javaFolder.method = 8;
    const Case cases[] = {
        {"sound entry", with([](TestEntry&) {}), ReadError::kNone, ReadError::kNone},
        {"method 12 (bzip2)", with([](TestEntry& e) { e.method = 12; }), ReadError::kUnsupportedMethod,
         ReadError::kNone},
        {"method 14 (LZMA)", with([](TestEntry& e) { e.method = 14; }), ReadError::kUnsupportedMethod,
         ReadError::kNone},
        {"encrypted", with([](TestEntry& e) { e.flags = 1; }), ReadError::kEncrypted, ReadError::kNone},
        {"WinZip AES named by its method alone", with([](TestEntry& e) { e.method = 99; }), ReadError::kEncrypted,
         ReadError::kNone},
        {"a local name of other bytes", with([](TestEntry& e) { e.localName = "y.txt"; }), ReadError::kLocalNameDiffers,
         ReadError::kNone},
        {"a local Unicode Path field naming another file",
         with([](TestEntry& e) { e.localExtra = test::UnicodePathField("y.txt", e.name); }),
         ReadError::kLocalNameDiffers, ReadError::kNone},
        {"a local Unicode Path field for other bytes is stale",
         with([](TestEntry& e) { e.localExtra = test::UnicodePathField("y.txt", "other"); }), ReadError::kNone,
         ReadError::kNone},
        {"local header signature", with([](TestEntry& e) { e.localSignature = 0x04034b51; }),
         ReadError::kBadLocalHeader, ReadError::kNone},
        {"local header method differs", with([](TestEntry& e) { e.localMethod = 0; }), ReadError::kBadLocalHeader,
         ReadError::kNone},
        {"CRC-32 mismatch", with([](TestEntry& e) { e.statedCrc = test::Crc32(e.data) ^ 1; }), ReadError::kNone,
         ReadError::kCrcMismatch},
        {"stored data shorter than stated", with([](TestEntry& e) {
             e.method = 0;
             e.statedSize = static_cast<std::uint32_t>(e.data.size() + 10);
         }),
         ReadError::kNone, ReadError::kSizeMismatch},
        {"deflate stream broken", with([](TestEntry& e) { e.storedBytes = std::string(300, '\xFF'); }),
         ReadError::kNone, ReadError::kDataCorrupt},
        {"deflate stream cut short", with([&](TestEntry& e) { e.storedBytes = test::Deflate(e.data).substr(0, 100); }),
         ReadError::kNone, ReadError::kDataCorrupt},
        // Overlapping entries turn a small archive into endless output: refused, as current unzip tools
        // refuse "overlapped components".
        {"shares the local header of another entry", shared, ReadError::kOverlap, ReadError::kNone},
        {"data runs into the central directory", with([](TestEntry& e) {
             e.method = 0;
             e.statedCompressedSize = static_cast<std::uint32_t>(e.data.size() + 40);
         }),
         ReadError::kOverlap, ReadError::kNone},
        // A folder is made and its data never read: data there would be lost unseen.
        {"DOS folder attribute on an entry with data", with([](TestEntry& e) { e.externalAttributes = 0x10; }),
         ReadError::kFolderWithData, ReadError::kNone},
        {"Unix folder type on an entry with data", with([](TestEntry& e) {
             e.versionMadeBy = 0x031E;
             e.externalAttributes = 0x41ED0000;
         }),
         ReadError::kFolderWithData, ReadError::kNone},
        {"folder name on an entry with data", with([](TestEntry& e) { e.name = "x/"; }), ReadError::kFolderWithData,
         ReadError::kNone},
        {"folder stating a size", statingSize, ReadError::kFolderWithData, ReadError::kNone},
        {"folder with an empty deflate stream, as Java writes it", javaFolder, ReadError::kNone, ReadError::kNone},
        {"Unix socket with data is a file", with([](TestEntry& e) {
             e.versionMadeBy = 0x031E;
             e.externalAttributes = 0xC1ED0000;
         }),
         ReadError::kNone, ReadError::kNone},
    };
    for (const Case& c : cases) {
        MemoryFileSystem fs;
        fs.AddFile(kArchive, BuildZip({File("first.txt", "ok"), c.entry}));
        ZipReader reader(fs, fs);
        ASSERT_TRUE(reader.Open(kArchive)) << c.what;
        const ZipEntry* entry = reader.GetEntry(1);
        EXPECT_EQ(reader.Error(), c.atEntry) << c.what;
        if (entry == nullptr) {
            // Named from its own central record, not after the entry read before it.
            EXPECT_EQ(reader.ErrorEntryName(), c.entry.name) << c.what;
            continue;
        }
        std::string data;
        const bool whole = ReadAll(reader, &data);
        EXPECT_EQ(whole, c.atData == ReadError::kNone) << c.what;
        EXPECT_EQ(reader.Error(), c.atData) << c.what;
    }
}

// The central record alone: what the pack rule checks before anything is written, even for an entry
// whose local header is gone; its data stays closed until GetEntry has checked that header.
TEST(ZipReader, CentralEntryNeedsNoLocalHeader) {
    TestEntry broken = test::UnixFile("b.lua", "b");
    broken.localSignature = 0;
    MemoryFileSystem fs;
    fs.AddFile(kArchive, BuildZip({File("a.txt", "a"), broken}));
    ZipReader reader(fs, fs);
    ASSERT_TRUE(reader.Open(kArchive));
    const ZipEntry* central = reader.GetCentralEntry(1);
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(central->name, "b.lua");
    EXPECT_EQ(central->kind, EntryKind::kFile);
    EXPECT_EQ(central->uncompressedSize, 1u);
    char byte = 0;
    EXPECT_EQ(reader.ReadData(&byte, 1), -1);
    EXPECT_EQ(reader.Error(), ReadError::kNotOpen);
    EXPECT_EQ(reader.GetEntry(1), nullptr);
    EXPECT_EQ(reader.Error(), ReadError::kBadLocalHeader);
    EXPECT_EQ(reader.ErrorEntryName(), "b.lua");
    ASSERT_NE(reader.GetEntry(0), nullptr);  // and back to a sound one
    std::string data;
    ASSERT_TRUE(ReadAll(reader, &data));
    EXPECT_EQ(data, "a");
}

TEST(ZipReader, ArchiveLevelFailures) {
    const std::string good = BuildZip({File("a.txt", "a"), File("b.txt", "b")});
    const std::vector<TestEntry> three = {File("a.txt", "a"), File("b.txt", "b"), File("c.txt", "c")};
    std::vector<TestEntry> many;  // one more than a 16-bit count holds
    for (std::uint32_t i = 0; i <= 0xFFFF; ++i) {
        many.push_back(File(Numbered("f", i, ""), ""));
        many.back().method = 0;
    }
    TestEntry hello = File("a.txt", "hello\n");
    hello.method = 0;
    std::vector<TestEntry> zip64 = {test::Folder("lib/"), File("lib/A.lua", test::TextBytes(70000, 3)), hello};
    zip64[1].method = 8;
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
        ReadError error;                     // from Open, or from the walk when it opens
        std::vector<std::string> data = {};  // each entry's data, when the walk reads them whole
    };
    const Case cases[] = {
        {"no end record", BuildZip({File("a.txt", "a")}, {.statedCount = std::nullopt, .omitEndRecord = true}), false,
         ReadError::kNoCentralDirectory},
        {"cut in the central directory", good.substr(0, good.size() - 40), false, ReadError::kNoCentralDirectory},
        {"empty file", "", false, ReadError::kNoCentralDirectory},
        // The count must walk the central directory exactly to its end, or part of the archive would be
        // taken for all of it.
        {"end record counts an entry too many",
         BuildZip({File("a.txt", "a"), File("b.txt", "b")}, {.statedCount = 3, .omitEndRecord = false}), false,
         ReadError::kCountMismatch},
        {"end record counts one of three", BuildZip(three, {.statedCount = 1, .omitEndRecord = false}), false,
         ReadError::kCountMismatch},
        {"end record counts none of three", BuildZip(three, {.statedCount = 0, .omitEndRecord = false}), false,
         ReadError::kCountMismatch},
        {"count wrapped at 65,536 without ZIP64", BuildZip(many), false, ReadError::kCountMismatch},
        {"ZIP64: sizes, offsets and count in the ZIP64 records",
         test::BuildZip64(zip64),
         true,
         ReadError::kNone,
         {"", zip64[1].data, "hello\n"}},
        // minizip follows the locator to offset 2^64-1 before it falls back to the classic end record.
        {"a ZIP64 locator naming offset 2^64-1 after a sound archive",
         BuildZip({hello}) + test::Zip64Locator(~std::uint64_t{0}),
         true,
         ReadError::kNone,
         {"hello\n"}},
        {"a stub before the archive, its offsets counted from the archive",
         std::string(100, 'S') + BuildZip(zip64),
         true,
         ReadError::kNone,
         {"", zip64[1].data, "hello\n"}},
    };
    for (const Case& c : cases) {
        MemoryFileSystem fs;
        fs.AddFile(kArchive, c.bytes);
        ZipReader reader(fs, fs);
        ASSERT_EQ(reader.Open(kArchive), c.opens) << c.what;
        std::vector<std::string> read;
        for (std::uint32_t i = 0; c.opens && i < reader.EntryCount() && reader.GetEntry(i) != nullptr; ++i) {
            if (!ReadAll(reader, &read.emplace_back())) {
                break;
            }
        }
        EXPECT_EQ(reader.Error(), c.error) << c.what;
        EXPECT_EQ(read, c.data) << c.what;
    }
    MemoryFileSystem fs;
    ZipReader reader(fs, fs);
    EXPECT_FALSE(reader.Open("missing.zip"));
    EXPECT_EQ(reader.Error(), ReadError::kCannotOpen);
    EXPECT_EQ(reader.SystemError(), MemoryFileSystem::kNotFound);
}

TEST(ZipReader, ReadErrorOfTheSystemIsReportedWithItsCode) {
    MemoryFileSystem fs;
    const std::string zip = BuildZip({File("a.bin", test::NoiseBytes(300000, 5)), File("b.txt", "b")});
    fs.AddFile(kArchive, zip);
    ZipReader reader(fs, fs);
    ASSERT_TRUE(reader.Open(kArchive));
    ASSERT_NE(reader.GetEntry(0), nullptr);
    fs.failReadsAt = 150000;  // inside the first entry's data
    std::string data;
    EXPECT_FALSE(ReadAll(reader, &data));
    EXPECT_EQ(reader.Error(), ReadError::kReadFailed);
    EXPECT_EQ(reader.SystemError(), MemoryFileSystem::kIoError);
}

}  // namespace
}  // namespace lumo
