// Attributes, times and name encodings of entries: the pure rules, table by table.
#include <gtest/gtest.h>

#include "ZipBuilder.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ZipEntry.h"

namespace lumo {
namespace {

// Feeds hand-built header values, extra fields and stored names to the entry functions and
// compares what comes back with fixed tables. Each test is one table and one loop, and every row
// is independent because its outputs are set up afresh. Where an output may be left alone, it
// starts from a marker, so "not touched" can be told from "written". Rows carry a label or are
// printed in hex, so that a failure names its row.
constexpr std::uint32_t kRO = kAttrReadOnly, kHid = kAttrHidden, kSys = kAttrSystem, kDir = kAttrDirectory,
                        kArc = kAttrArchive, kNorm = kAttrNormal;

// The high 16 bits of the value are the Unix mode and the low ones the DOS attributes. Every
// expected value contains kNorm, with the other bits added to it.
TEST(EntryAttributes, ReadsUnixAndDosHalvesAtOnce) {
    struct Case {
        std::uint32_t external;
        std::uint32_t expected;
    };
    // Worked row: 0x81240000 >> 16 is 0x8124, octal 0100444. Its 0200 bit is clear, so kRO is
    // added, while 0x81A4 (0100644) has it set. Either half alone can make an entry read-only, and
    // either can make it a folder. For the type the whole 0170000 mask must be compared: a
    // socket's 0140000 also contains the folder's 040000 bit.
    const Case cases[] = {
        {0x00000020, kNorm | kArc | kRO},  // Windows tool, plain file: no Unix write bit, so read-only
        {0x00000010, kNorm | kDir | kRO},  // DOS folder
        {0x00000021, kNorm | kArc | kRO},  // DOS read-only and archive
        {0x00000026, kNorm | kArc | kHid | kSys | kRO},
        {0x81A40000, kNorm},         // Unix 0100644 file
        {0x81240000, kNorm | kRO},   // Unix 0100444: no owner-write bit
        {0x41ED0010, kNorm | kDir},  // Unix 040755 folder, DOS bit as well
        {0x41ED0000, kNorm | kDir},  // Unix folder without the DOS bit
        {0x81A40001, kNorm | kRO},   // Unix writable, DOS read-only: DOS wins
        {0x00000000, kNorm | kRO},
        // The Unix file type is the mode's 0170000 bits: only 040000 is a folder. Sockets, devices,
        // FIFOs and links share bits with it, and are not.
        {0xC1ED0000, kNorm},  // 0140755 socket
        {0x61B00000, kNorm},  // 060660 block device
        {0x21B60000, kNorm},  // 020666 character device
        {0x11A40000, kNorm},  // 010644 FIFO
        {0xA1FF0000, kNorm},  // 0120777 symbolic link
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntryAttributes(c.external), c.expected) << std::hex << c.external;
    }
}

// What an entry is: a Unix type in the upper half says it, whatever the DOS byte holds; a trailing slash
// makes a folder of anything but a link or a device; without a type, the DOS folder bit does.
TEST(EntryKind, ComesFromTheUnixTypeThenTheNameThenTheDosBit) {
    using enum EntryKind;
    struct Case {
        std::uint32_t external;
        const char* name;
        EntryKind expected;
    };
    const Case cases[] = {
        {0x00000020, "a.lua", kFile},      // Windows tools
        {0x00000010, "lib", kFolder},      // the DOS folder bit alone
        {0x00000000, "lib/", kFolder},     // a slash alone
        {0x81A40000, "a.lua", kFile},      // zip -r: 0100644
        {0x81A400FF, "empty", kFile},      // libzip's testfile-ef: every DOS bit, yet a file
        {0x41ED0010, "lib/", kFolder},     // zip -r: 040755 and the DOS bit
        {0x41ED0000, "lib", kFolder},      // 040755 without the slash
        {0x81A40000, "lib/", kFolder},     // a file type on a name no file can have
        {0xA1FF0000, "a.link", kLink},     // zip -y: 0120777
        {0xA1FF8020, "a.link", kLink},     // 7-Zip: with its Unix-extension bit
        {0xA1FF0010, "lib/", kLink},       // neither the slash nor the DOS bit makes a link a folder
        {0x11A40000, "fifo", kSpecial},    // 010644
        {0x21B60000, "tty", kSpecial},     // 020666
        {0x61B00000, "disk", kSpecial},    // 060660
        {0xC1ED0000, "socket", kSpecial},  // 0140755
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KindOfEntry(c.external, c.name), c.expected) << std::hex << c.external << " " << c.name;
    }
}

// A DOS time packs the date in the high 16 bits and the time in the low ones, with seconds in
// units of two in the lowest five bits. It holds no time zone, so reading it as UTC gives the same
// result on every machine.
TEST(EntryTimes, DosDateAndTimeReadAsUtc) {
    struct Case {
        std::uint32_t dos;
        std::int64_t unixSeconds;  // -1: no valid moment
    };
    // Invalid rows sit just past a limit: month 0 and 13, day 0, hour 24, minute 60. Second 60 is
    // set by hand as 30 two-second units. A value of 0 fails because its month and day are both 0.
    const Case cases[] = {
        {test::DosTime(1980, 1, 1, 0, 0, 0), 315532800},
        {test::DosTime(2016, 1, 13, 9, 33, 20), 1452677600},
        {test::DosTime(2023, 4, 11, 23, 2, 2), 1681254122},
        {test::DosTime(2024, 2, 29, 12, 0, 58), 1709208058},  // leap day, last even second
        {test::DosTime(2107, 12, 31, 23, 59, 58), 4354819198},
        {test::DosTime(2023, 2, 29, 0, 0, 0), -1},  // no 29 February in 2023
        {test::DosTime(2023, 13, 1, 0, 0, 0), -1},
        {test::DosTime(2023, 0, 1, 0, 0, 0), -1},
        {test::DosTime(2023, 1, 0, 0, 0, 0), -1},
        {test::DosTime(2023, 1, 1, 24, 0, 0), -1},
        {test::DosTime(2023, 1, 1, 0, 60, 0), -1},
        {(test::DosTime(2023, 1, 1, 0, 0, 0) & ~0x1Fu) | 30u, -1},  // second 60
        {0, -1},
    };
    for (const Case& c : cases) {
        // Zero is the converter's answer for an invalid moment. The -1 marker cannot clash with a
        // real row, as DOS years start at 1980.
        const std::uint64_t expected = c.unixSeconds < 0 ? 0 : UnixTimeToFileTime(c.unixSeconds);
        EXPECT_EQ(DosTimeToFileTime(c.dos), expected) << std::hex << c.dos;
    }
    // The loop takes its expected values from this same conversion, so its starting point is
    // pinned to a literal: the 100-nanosecond ticks from 1601 to 1970.
    EXPECT_EQ(UnixTimeToFileTime(0), 116444736000000000ULL);
}

TEST(EntryTimes, ExtendedTimestampOverridesTheDosTime) {
    // No expected time can equal 1, as each converted second is a multiple of 10,000,000 ticks.
    constexpr std::uint64_t kDos = 1;  // a marker the field must replace, or leave
    const auto ft = [](std::int64_t s) { return UnixTimeToFileTime(s); };
    struct Case {
        const char* what;
        std::string extra;
        FileTimes expected;
    };
    // Flag bits 1, 2 and 4 announce modification, access and creation, stored in that order
    // without gaps, while the expected triples run creation, access, write. With flags 6 the first
    // stored time is therefore the access time. A block is 4 header bytes, 1 flag byte and 4 per
    // time: cut to 9 bytes it still yields one time, cut to 7 none. Times are signed, or -86400
    // would land in 2106.
    const Case cases[] = {
        {"modification only", test::TimestampField(1, {1600000000}), {kDos, kDos, ft(1600000000)}},
        {"all three", test::TimestampField(7, {1000, 2000, 3000}), {ft(3000), ft(2000), ft(1000)}},
        {"access and creation", test::TimestampField(6, {2000, 3000}), {ft(3000), ft(2000), kDos}},
        {"after another block",
         test::ExtraBlock(0x000A, std::string(32, '\0')) + test::TimestampField(1, {5000}),
         {kDos, kDos, ft(5000)}},
        {"only the first UT block counts",
         test::TimestampField(1, {5000}) + test::TimestampField(1, {6000}),
         {kDos, kDos, ft(5000)}},
        {"flags claim more than the block holds", test::TimestampField(7, {1000}), {kDos, kDos, ft(1000)}},
        {"time cut off by the field's end", test::TimestampField(1, {1000}).substr(0, 7), {kDos, kDos, kDos}},
        {"block cut off by the field's end: the whole times in it count",
         test::TimestampField(3, {1000, 2000}).substr(0, 9),
         {kDos, kDos, ft(1000)}},
        {"negative time, before 1970", test::TimestampField(1, {-86400}), {kDos, kDos, ft(-86400)}},
        {"no flags", test::TimestampField(0, {}), {kDos, kDos, kDos}},
        {"four bytes only", test::ExtraBlock(0x5455, ""), {kDos, kDos, kDos}},
    };
    for (const Case& c : cases) {
        // Set again for each row, since the call changes the times in place and an earlier row's
        // result would hide a missing write.
        FileTimes times{kDos, kDos, kDos};
        ApplyExtendedTimestamp(c.extra, &times);
        EXPECT_EQ(times.creation, c.expected.creation) << c.what;
        EXPECT_EQ(times.access, c.expected.access) << c.what;
        EXPECT_EQ(times.write, c.expected.write) << c.what;
    }
}

// Unlike the timestamp reader, this lookup gives nothing for a block that is cut off, even if part
// of its data is there.
TEST(ExtraField, FindsTheFirstWholeBlockWithTheId) {
    const std::string other = test::ExtraBlock(0x000A, "abcd");
    const std::string empty = test::ExtraBlock(0x7075, "");
    struct Case {
        const char* what;
        std::string extra;
        std::optional<std::string> expected;
    };
    // An empty block and an absent one are different answers: "" against nullopt. In the
    // overclaiming row the size bytes FF 00 mean 255 with only 12 bytes left, so the walk must end
    // there and not search on for the next header.
    const Case cases[] = {
        {"alone", test::ExtraBlock(0x7075, "name"), "name"},
        {"after another block", other + test::ExtraBlock(0x7075, "name"), "name"},
        {"the first of two", test::ExtraBlock(0x7075, "one") + test::ExtraBlock(0x7075, "two"), "one"},
        {"empty", other + empty, ""},
        {"absent", other, std::nullopt},
        {"no field", "", std::nullopt},
        {"cut off by the field's end", test::ExtraBlock(0x7075, "name").substr(0, 6), std::nullopt},
        {"behind a block that claims more than the field holds",
         other.substr(0, 2) + std::string("\xFF\x00", 2) + "abcd" + test::ExtraBlock(0x7075, "name"), std::nullopt},
        {"a header cut short", other + empty.substr(0, 3), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = FindExtraBlock(c.extra, 0x7075);
        // Must be an ASSERT: it stops the test before the comparison below could dereference an
        // empty expected value.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(*found, *c.expected) << c.what;
        }
    }
}

TEST(EntryNames, DecodeFromFlagThenUnicodeFieldThenAnsi) {
    MemoryFileSystem fs;                             // its ANSI code page is Latin-1, with 0x80-0x9F undecodable
    const std::string gbk = "\xC4\xE3\xBA\xC3.xml";  // "你好.xml" in GBK
    const std::string utf8 = "\xE4\xBD\xA0\xE5\xA5\xBD.xml";
    const std::string vehicles = "\xE8\xBD\xA6\xE8\xBE\x86/";  // "车辆/" in UTF-8
    constexpr std::uint16_t kWindows = 0x001F, kUnix = 0x031E, kMacOs = 0x1314, kNtfs = 0x0A14;
    struct Case {
        const char* what;
        std::string stored;
        std::uint16_t flags;
        std::string central;
        bool decoded;
        std::string name;
        NameSource source;
        std::uint16_t versionMadeBy = kWindows;
    };
    const Case cases[] = {
        // Debian's zip -r writes UTF-8 names with neither flag nor field; host 0 would read 车辆 as 杞﹁締.
        {"made on Unix, UTF-8 without flag or field", vehicles, 0, "", true, vehicles, NameSource::kUnixUtf8, kUnix},
        {"made on macOS, UTF-8 without flag or field", utf8, 0, "", true, utf8, NameSource::kUnixUtf8, kMacOs},
        {"made on Unix, bytes that are not UTF-8: ANSI", "\xE9t\xE9.txt", 0, "", true, "\xC3\xA9t\xC3\xA9.txt",
         NameSource::kAnsiCodePage, kUnix},
        {"made on Unix, a field still wins", gbk, 0, test::UnicodePathField(utf8, gbk), true, utf8,
         NameSource::kUnicodePathField, kUnix},
        {"made on Unix, plain ASCII", "lib/A.lua", 0, "", true, "lib/A.lua", NameSource::kAnsiCodePage, kUnix},
        {"made on Windows, UTF-8 bytes keep the code page", "\xE8\xBD\xA6", 0, "", true, "\xC3\xA8\xC2\xBD\xC2\xA6",
         NameSource::kAnsiCodePage, kWindows},
        {"made on NTFS, UTF-8 bytes keep the code page", "\xE8\xBD\xA6", 0, "", true, "\xC3\xA8\xC2\xBD\xC2\xA6",
         NameSource::kAnsiCodePage, kNtfs},
        {"UTF-8 flag", utf8, 0x0800, "", true, utf8, NameSource::kUtf8Flag},
        {"UTF-8 flag on bytes that are not UTF-8", gbk, 0x0800, "", false, "", NameSource::kUtf8Flag},
        {"UTF-8 flag wins over a field", utf8, 0x0800, test::UnicodePathField("other", utf8), true, utf8,
         NameSource::kUtf8Flag},
        {"Unicode Path field in the central record", gbk, 0, test::UnicodePathField(utf8, gbk), true, utf8,
         NameSource::kUnicodePathField},
        // A local header's field does not name the entry (the central record does; the local header has
        // only to agree with it).
        {"Unicode Path field in the local header only: ANSI", gbk, 0, "", true, "\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83.xml",
         NameSource::kAnsiCodePage},
        {"field behind another block", gbk, 0,
         test::ExtraBlock(0x000A, std::string(32, '\0')) + test::UnicodePathField(utf8, gbk), true, utf8,
         NameSource::kUnicodePathField},
        {"field for other stored bytes: ANSI", "\xE9t\xE9.txt", 0, test::UnicodePathField(utf8, gbk), true,
         "\xC3\xA9t\xC3\xA9.txt", NameSource::kAnsiCodePage},
        {"field holding no UTF-8: ANSI", "\xE9.txt", 0, test::UnicodePathField("\xFF", "\xE9.txt"), true,
         "\xC3\xA9.txt", NameSource::kAnsiCodePage},
        {"ASCII needs no conversion", "lib/A.lua", 0, "", true, "lib/A.lua", NameSource::kAnsiCodePage},
        {"bytes the code page lacks", "\x81\x5C", 0, "", false, "", NameSource::kAnsiCodePage},
    };
    for (const Case& c : cases) {
        std::string name = "unchanged";
        NameSource source{};
        const bool decoded = DecodeEntryName(c.stored, c.flags, c.versionMadeBy, c.central, fs, &name, &source);
        EXPECT_EQ(decoded, c.decoded) << c.what;
        EXPECT_EQ(source, c.source) << c.what;
        if (c.decoded) {
            EXPECT_EQ(name, c.name) << c.what;
        }
    }
}

TEST(EntryNames, ValidUtf8AndPrintableForms) {
    // Overlong forms matter because C0 AE would otherwise decode to 2E, a dot that a byte-wise
    // path check misses. F4 90 80 80 would be U+110000, one past the last code point; the final
    // two rows are a sequence cut short and a lone continuation byte.
    const std::pair<const char*, bool> utf8[] = {
        {"plain", true},
        {"\xE4\xBD\xA0", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAE", false},      // overlong '.'
        {"\xE0\x80\xAE", false},  // overlong '.'
        {"\xED\xA0\x80", false},  // surrogate
        {"\xF4\x90\x80\x80", false},
        {"\xE4\xBD", false},
        {"\x80", false},
    };
    for (const auto& [text, valid] : utf8) {
        EXPECT_EQ(IsValidUtf8(text), valid) << PrintableName(text);
    }
    // C4 and E3 lack the continuation bytes they call for, so each is escaped singly. 01 is valid
    // UTF-8 but a control character, so it is escaped too, while the complete E4 BD A0 stays
    // readable.
    EXPECT_EQ(PrintableName("a\xC4\xE3/\x01\xE4\xBD\xA0"), "a\\xC4\\xE3/\\x01\xE4\xBD\xA0");
}

}  // namespace
}  // namespace lumo
