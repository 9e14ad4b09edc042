// The pack check: sound packs pass, and each fault fails with a message that names the entry.
#include <gtest/gtest.h>

#include "ZipBuilder.h"
#include "install/InstallNames.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ArchiveCheck.h"

namespace lumo {
namespace {

using test::File;
using test::Folder;
using test::TestEntry;

TestEntry Utf8File(std::string name) {
    TestEntry entry = File(std::move(name), "");
    entry.flags = 0x0800;
    return entry;
}

TEST(ArchiveCheck, PassesASoundPackAndCountsIt) {
    TestEntry gbk = File("v/\xB3\xB5.xml", "<car/>");
    gbk.centralExtra = test::UnicodePathField("v/\xE8\xBD\xA6.xml", gbk.name);
    MemoryFileSystem fs;
    fs.AddFile("p.zip", test::BuildZip({Folder("v/"), gbk, File("v/a.lua", "abc"), Folder("empty/")}));
    const ArchiveCheckReport report = CheckArchive(fs, "p.zip", IsInstallerName);
    EXPECT_TRUE(report.Passed()) << (report.problems.empty() ? report.archiveProblem : report.problems[0]);
    EXPECT_EQ(report.entries, 4u);
    EXPECT_EQ(report.folders, 2u);
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(report.bytes, 9u);
}

TEST(ArchiveCheck, FailsEachFaultNamingTheEntry) {
    TestEntry corrupt = File("x.txt", "abc");
    corrupt.statedCrc = 1;
    TestEntry bzip2 = File("x.txt", "abc");
    bzip2.method = 12;
    TestEntry overlapping = File("x.txt", "abc");  // its data would run on through the next local header
    overlapping.method = 0;
    overlapping.statedCompressedSize = 3 + 20;
    TestEntry folderWithData = Folder("d/");
    folderWithData.data = "lost";
    struct Case {
        const char* what;
        std::vector<TestEntry> entries;
        std::string message;  // a part of the problem line
    };
    const Case cases[] = {
        {"CRC-32", {corrupt}, "entry 1 \"x.txt\": the entry's data is corrupt (CRC-32 mismatch)"},
        {"method",
         {bzip2},
         "entry 1 \"x.txt\": the entry is stored in a way that cannot be extracted: the entry uses a compression "
         "method"},
        {"overlapping data",
         {overlapping, File("y.txt", "y")},
         "entry 1 \"x.txt\": the entry's header is damaged: the entry's data overlaps"},
        {"folder with data",
         {folderWithData},
         "entry 1 \"d/\": the entry's header is damaged: the folder entry carries data"},
        {"more than 1,000 times its size",
         {File("zeros.bin", std::string(8 << 20, '\0'))},
         "more than 1000 times its size"},
        {"undecodable name",
         {File("\x81.txt", "")},
         "entry 1 \"\\x81.txt\": the entry's name is refused: the name is not valid text"},
        {"parent segment", {File("a/../x", "")}, "\"..\" segment"},
        {"backslash", {File("a\\x", "")}, "backslash"},
        {"empty segment", {File("a//x", "")}, "empty"},
        {"trailing dot", {File("a./x", "")}, "ends in a space or a dot"},
        {"trailing space", {File("a ", "")}, "ends in a space or a dot"},
        {"forbidden character", {File("a?.txt", "")}, "Windows does not allow"},
        {"control character", {File("a\x01.txt", "")}, "control character"},
        {"device name", {File("aux.lua", "")}, "device name"},
        {"the archive's own name", {File("LUMO.ZIP", "")}, "reserved for the installer's own files"},
        {"same name ignoring case",
         {File("A.lua", ""), File("a.LUA", "")},
         "entry 2 \"a.LUA\": another entry has the same name as Windows compares names (ignoring case): entry 1 "
         "\"A.lua\""},
        {"folder and file of one name", {Folder("Maps/"), File("maps", "")}, "(ignoring case): entry 1 \"Maps/\""},
        {"non-ASCII case", {Utf8File("\xC3\x84.txt"), Utf8File("\xC3\xA4.txt")}, "the same name"},
    };
    for (const Case& c : cases) {
        std::vector<TestEntry> entries = {File("first.txt", "1")};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        MemoryFileSystem fs;
        fs.AddFile("p.zip", test::BuildZip(entries));
        const ArchiveCheckReport report = CheckArchive(fs, "p.zip", IsInstallerName);
        EXPECT_FALSE(report.Passed()) << c.what;
        ASSERT_EQ(report.problems.size(), 1u) << c.what;
        EXPECT_NE(report.problems[0].find(c.message), std::string::npos) << c.what << ": " << report.problems[0];
    }
    MemoryFileSystem fs;
    fs.AddFile("p.zip", std::string(64, 'x'));
    EXPECT_FALSE(CheckArchive(fs, "p.zip", IsInstallerName).archiveProblem.empty());
    fs.AddFile("q.zip", test::BuildZip({File("a", ""), File("b", ""), File("c", "")},
                                       {.statedCount = 1, .omitEndRecord = false}));
    EXPECT_NE(CheckArchive(fs, "q.zip", IsInstallerName).archiveProblem.find("entry count"), std::string::npos);
}

TEST(ArchiveCheck, CountsNamesByRuleAndWarnsWhenAPackMixesThem) {
    const std::string car = "\xE8\xBD\xA6";  // 车 in UTF-8
    TestEntry flagged = Utf8File("f/" + car + ".xml");
    TestEntry field = File("v/\xB3\xB5.xml", "");  // 车 in GBK, with its Unicode Path field
    field.centralExtra = test::UnicodePathField("v/" + car + ".xml", field.name);
    TestEntry ansi = File("a/\xE9t\xE9.txt", "");  // read in the ANSI code page, Latin-1 here
    struct Case {
        const char* what;
        std::vector<TestEntry> entries;
        NameRuleCounts expected;
        bool warns;
    };
    const Case cases[] = {
        {"made with zip -r on Linux",
         {test::UnixFolder(car + "/"), test::UnixFile(car + "/" + car + ".xml", "x"), test::UnixFile("a.lua", "")},
         {.ascii = 1, .utf8Flag = 0, .unicodePathField = 0, .unixUtf8 = 2, .ansiCodePage = 0},
         false},
        {"made on Windows with Unicode Path fields",
         {Folder("v/"), field, File("v/a.lua", "")},
         {.ascii = 2, .utf8Flag = 0, .unicodePathField = 1, .unixUtf8 = 0, .ansiCodePage = 0},
         false},
        {"UTF-8 flag and the ANSI code page mixed",
         {flagged, ansi, File("x.txt", "")},
         {.ascii = 1, .utf8Flag = 1, .unicodePathField = 0, .unixUtf8 = 0, .ansiCodePage = 1},
         true},
        {"Unix UTF-8 and a Unicode Path field mixed",
         {test::UnixFile(car + ".xml", ""), field},
         {.ascii = 0, .utf8Flag = 0, .unicodePathField = 1, .unixUtf8 = 1, .ansiCodePage = 0},
         true},
    };
    for (const Case& c : cases) {
        MemoryFileSystem fs;
        fs.AddFile("p.zip", test::BuildZip(c.entries));
        const ArchiveCheckReport report = CheckArchive(fs, "p.zip", IsInstallerName);
        EXPECT_TRUE(report.Passed()) << c.what << ": " << (report.problems.empty() ? "" : report.problems[0]);
        EXPECT_EQ(report.names.ascii, c.expected.ascii) << c.what;
        EXPECT_EQ(report.names.utf8Flag, c.expected.utf8Flag) << c.what;
        EXPECT_EQ(report.names.unicodePathField, c.expected.unicodePathField) << c.what;
        EXPECT_EQ(report.names.unixUtf8, c.expected.unixUtf8) << c.what;
        EXPECT_EQ(report.names.ansiCodePage, c.expected.ansiCodePage) << c.what;
        EXPECT_EQ(report.warnings.size(), c.warns ? 1u : 0u) << c.what;
    }
}

// Names a case-insensitive file system takes for one: each pair cannot both be made, and the problem
// names both entries; names that only look alike pass.
TEST(ArchiveCheck, RefusesNamesThatClashOnWindows) {
    struct Case {
        const char* what;
        std::vector<TestEntry> entries;
        std::vector<std::string> named;  // empty: the pack passes
    };
    const Case cases[] = {
        {"a file where another entry needs a folder",
         {File("sub", "x"), File("sub/x.lua", "y")},
         {"\"sub\"", "\"sub/x.lua\""}},
        {"the same, the file listed last", {File("sub/x.lua", "y"), File("sub", "x")}, {"\"sub\"", "\"sub/x.lua\""}},
        {"the same, deeper and in another case",
         {File("Lib/Deep", "x"), File("lib/deep/a/b.lua", "y")},
         {"\"Lib/Deep\"", "\"lib/deep/a/b.lua\""}},
        {"the folder an Armenian name in another case needs",
         {Utf8File("\xD5\xA1\xD5\xA2"), Utf8File("\xD4\xB1\xD4\xB2/x.lua")},
         {"\"\xD5\xA1\xD5\xA2\"", "\"\xD4\xB1\xD4\xB2/x.lua\""}},
        {"a folder entry and a file of one name in two cases", {Folder("sub/"), File("SUB", "x")}, {"\"SUB\""}},
        {"two files differing in Cyrillic case",
         {Utf8File("\xD0\x81.lua"), Utf8File("\xD1\x91.lua")},
         {"\"\xD1\x91.lua\""}},
        {"a file and a folder of names that only begin alike", {File("sub", "x"), File("subway/x.lua", "y")}, {}},
        {"a folder entry with files in it", {Folder("sub/"), File("sub/x.lua", "y"), File("SUB/y.lua", "z")}, {}},
        {"sharp s is no double s",
         {Utf8File("stra\xC3\x9F"
                   "e"),
          Utf8File("strasse")},
         {}},
    };
    for (const Case& c : cases) {
        MemoryFileSystem fs;
        fs.AddFile("p.zip", test::BuildZip(c.entries));
        const ArchiveCheckReport report = CheckArchive(fs, "p.zip", IsInstallerName);
        std::string all;
        for (const std::string& problem : report.problems) {
            all += problem + "\n";
        }
        EXPECT_EQ(report.Passed(), c.named.empty()) << c.what << ": " << all;
        for (const std::string& name : c.named) {
            EXPECT_NE(all.find(name), std::string::npos) << c.what << ": " << all;
        }
    }
}

}  // namespace
}  // namespace lumo
