// The one rule for what a pack may hold, as "--verify" (CheckArchive), the extractor and the install
// apply it. Each row's archive is made here as the tool named in it writes such an archive; every row
// runs through --verify and through the extractor, serially and by the pool, under both rule sets of
// the double, and all of them must give the row's refusal (the same entry, step and detail) or its tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "TestSupport.h"
#include "ZipBuilder.h"
#include "install/InstallAction.h"
#include "install/InstallNames.h"
#include "platform/PathRules.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ArchiveCheck.h"
#include "zip/PackRule.h"
#include "zip/ZipExtractor.h"

namespace lumo {
namespace {

using test::BuildZip;
using test::File;
using test::Folder;
using test::TestEntry;
using test::UnixFile;
using test::UnixFolder;
using Rules = MemoryFileSystem::Rules;

constexpr std::uint32_t kUnixLink = 0120777u << 16;

// A symbolic link as Info-ZIP's zip -y stores it on Linux: the target as stored data, mode 0120777.
TestEntry UnixLink(std::string name, std::string target) {
    TestEntry entry = UnixFile(std::move(name), std::move(target));
    entry.method = 0;
    entry.externalAttributes = kUnixLink;
    return entry;
}

TestEntry Utf8File(std::string name, std::string data = "") {
    TestEntry entry = File(std::move(name), std::move(data));
    entry.flags = 0x0800;  // as bsdtar and 7-Zip write non-ASCII names
    return entry;
}

// WinZip AES-256 (AE-2): method 99 and the encryption flag, a 0x9901 field in both headers (vendor
// version 2, "AE", strength 3, the real method), no CRC-32, and salt, verifier, data and MAC as stored.
TestEntry WinZipAes(std::string name) {
    TestEntry entry = File(std::move(name), "return 1");
    entry.method = 99;
    entry.flags = 0x0001;
    entry.statedCrc = 0;
    entry.storedBytes = test::NoiseBytes(16 + 2 + 8 + 10, 99);
    const std::string field = test::ExtraBlock(0x9901, std::string("\x02\x00"
                                                                   "AE"
                                                                   "\x03\x08\x00",
                                                                   7));
    entry.centralExtra = field;
    entry.localExtra = field;
    return entry;
}

struct Expected {
    ExtractStep step = ExtractStep::kNone;  // kNone: the pack passes and extracts to `tree`
    std::int64_t entry = -1;                // the refused entry; -1 for the archive as a whole
    NameProblem name = NameProblem::kNone;
    ReadError read = ReadError::kNone;
    std::int64_t other = -1;  // the earlier entry a refused name clashes with
    bool upFront = true;      // refused before anything is written
};

Expected Refused(ExtractStep step, std::int64_t entry) {
    return {step, entry};
}
Expected RefusedName(NameProblem name, std::int64_t entry) {
    return {ExtractStep::kNameRefused, entry, name};
}
Expected Clash(ExtractStep step, std::int64_t entry, std::int64_t other) {
    return {step, entry, NameProblem::kNone, ReadError::kNone, other};
}
// Found when the walk reads the entry's local header: the entries before it may be written.
Expected LyingLocalHeader(std::int64_t entry) {
    return {ExtractStep::kEntryHeaderBad, entry, NameProblem::kNone, ReadError::kLocalNameDiffers, -1, false};
}

// What a refusal says, for the table's printout and the failure messages.
std::string Summary(const ExtractFailure& f) {
    return f.step == ExtractStep::kNone ? "extracted" : DescribeFailure(f, MemoryServices(false));
}

// The files and folders under `root`, folders ending in a slash, as the double keys them.
std::vector<std::string> TreeOf(const MemoryFileSystem& fs, std::string_view root) {
    std::string prefix = std::string(root) + kPathSeparator;
    if (fs.GetRules() == Rules::kWindows) {
        prefix = FoldName(prefix);
    }
    std::vector<std::string> tree;
    for (const auto& [key, node] : fs.Nodes()) {
        if (key.starts_with(prefix)) {
            std::string relative = key.substr(prefix.size());
            std::replace(relative.begin(), relative.end(), kPathSeparator, '/');
            tree.push_back(relative + (node.isFolder ? "/" : ""));
        }
    }
    return tree;
}

struct Row {
    const char* what;
    std::string archive;
    Expected expected;
    std::vector<std::string> tree = {};  // sorted, as the double lists it under portable rules
};

std::vector<Row> Rows() {
    TestEntry ffAttributes = UnixFile("empty", "");
    ffAttributes.method = 0;
    ffAttributes.externalAttributes = (0100644u << 16) | 0xFF;  // libzip's testfile-ef: every DOS bit set
    TestEntry sevenZipLink = UnixLink("lib/up", "..");          // 7-Zip: deflated, its Unix-extension bit
    sevenZipLink.method = 8;
    sevenZipLink.externalAttributes = kUnixLink | 0x8020;
    TestEntry traditional = File("secret.lua", "return 1");
    traditional.flags = 0x0001;
    traditional.storedBytes = test::NoiseBytes(12 + 10, 7);  // the 12-byte encryption header, then data
    TestEntry localField = File("test", "x");                // the local Unicode Path field names "extra3"
    localField.localExtra = test::UnicodePathField("extra3", "test");
    TestEntry localName = File("test", "x");  // same length, other bytes: minizip alone would take it
    localName.localName = "tesu";
    const std::string gbkCar = "\xB3\xB5.xml";  // 车.xml in GBK, as Info-ZIP writes it on Windows
    TestEntry bothFields = File(gbkCar, "<car/>");
    bothFields.centralExtra = test::UnicodePathField("\xE8\xBD\xA6.xml", gbkCar);
    bothFields.localExtra = bothFields.centralExtra;
    TestEntry staleField = File("old.lua", "o");  // a field written for another name, then renamed
    staleField.centralExtra = test::UnicodePathField("new.lua", "other.lua");
    const std::string sound = BuildZip({Folder("lib/"), File("lib/A.lua", "a")});
    return {
        {"a sound pack made on Windows",
         BuildZip({Folder("lib/"), File("lib/A.lua", "a"), File("LUMOVIP.lua", "m")}),
         {},
         {"LUMOVIP.lua", "lib/", "lib/A.lua"}},
        {"zip -r on Linux: kinds from the Unix modes",
         BuildZip({UnixFolder("lib/"), UnixFile("lib/A.lua", "a"), ffAttributes}),
         {},
         {"empty", "lib/", "lib/A.lua"}},
        {"zip -y on Linux: a symlink, mode 0120777",
         BuildZip({UnixFile("ok.txt", "ok"), UnixLink("insecure.link", "../outside")}),
         Refused(ExtractStep::kLinkEntry, 1)},
        {"7-Zip: a deflated symlink to ..", BuildZip({UnixFolder("lib/"), sevenZipLink}),
         Refused(ExtractStep::kLinkEntry, 1)},
        {"a FIFO made on Linux", BuildZip({[] {
             TestEntry e = UnixFile("fifo", "");
             e.externalAttributes = 0010644u << 16;
             return e;
         }()}),
         Refused(ExtractStep::kSpecialEntry, 0)},
        {"WinZip AES-256, method 99 with its 0x9901 field", BuildZip({File("ok.txt", "ok"), WinZipAes("secret.lua")}),
         Refused(ExtractStep::kEntryEncrypted, 1)},
        {"traditional PKWARE encryption", BuildZip({File("ok.txt", "ok"), traditional}),
         Refused(ExtractStep::kEntryEncrypted, 1)},
        {"bzip2 (method 12)",
         BuildZip({File("ok.txt", "ok"),
                   [] {
                       TestEntry e = File("b.lua", "b");
                       e.method = 12;
                       e.storedBytes = "BZh9";
                       return e;
                   }()}),
         {ExtractStep::kEntryUnsupported, 1, NameProblem::kNone, ReadError::kUnsupportedMethod}},
        {"Info-ZIP on Windows: GBK, Unicode Path fields in both headers",
         BuildZip({bothFields}),
         {},
         {"\xE8\xBD\xA6.xml"}},
        {"a stale central Unicode Path field: the stored name counts", BuildZip({staleField}), {}, {"old.lua"}},
        {"a local Unicode Path field naming another file", BuildZip({File("ok.txt", "ok"), localField}),
         LyingLocalHeader(1)},
        {"a local name of other bytes than the central one", BuildZip({File("ok.txt", "ok"), localName}),
         LyingLocalHeader(1)},
        {"a backslash: arc\\test", BuildZip({File("ok.txt", "ok"), File("arc\\test", "x")}),
         RefusedName(NameProblem::kBackslash, 1)},
        {"an exact duplicate", BuildZip({File("a.lua", "1"), File("ok.txt", "ok"), File("a.lua", "2")}),
         Clash(ExtractStep::kDuplicateName, 2, 0)},
        {"a.lua and A.lua", BuildZip({File("a.lua", "1"), File("A.lua", "2")}),
         Clash(ExtractStep::kNameDiffersOnlyInCase, 1, 0)},
        {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 and \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 (UTF-8 "
         "flag)",
         BuildZip({Utf8File("\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2"),
                   Utf8File("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82")}),
         Clash(ExtractStep::kNameDiffersOnlyInCase, 1, 0)},
        {"a folder entry and a file of one name", BuildZip({Folder("Maps/"), File("maps", "x")}),
         Clash(ExtractStep::kNameDiffersOnlyInCase, 1, 0)},
        {"a file where a later entry needs a folder", BuildZip({File("sub", "x"), File("SUB/x.lua", "y")}),
         Clash(ExtractStep::kNameNeededAsFolder, 1, 0)},
        {"a.lua:stream", BuildZip({File("a.lua", "1"), File("a.lua:stream", "2")}),
         RefusedName(NameProblem::kStreamName, 1)},
        {"a trailing dot", BuildZip({File("a.lua.", "1")}), RefusedName(NameProblem::kTrailingDotOrSpace, 0)},
        {"a trailing space in a folder", BuildZip({File("lib /a.lua", "1")}),
         RefusedName(NameProblem::kTrailingDotOrSpace, 0)},
        {"a control character", BuildZip({File("a\x01.lua", "1")}), RefusedName(NameProblem::kControlCharacter, 0)},
        {"a character Windows forbids", BuildZip({File("a|b.lua", "1")}),
         RefusedName(NameProblem::kForbiddenCharacter, 0)},
        {"a device name", BuildZip({File("lib/aux.lua", "1")}), RefusedName(NameProblem::kDeviceName, 0)},
        {"an empty segment", BuildZip({File("lib//a.lua", "1")}), RefusedName(NameProblem::kEmptySegment, 0)},
        {"a way out of the target", BuildZip({File("ok.txt", "ok"), File("../evil.lua", "1")}),
         RefusedName(NameProblem::kParentSegment, 1)},
        {"the installer's own names", BuildZip({File("ok.txt", "ok"), File(".lumo-staging/x.lua", "1")}),
         Refused(ExtractStep::kNameReserved, 1)},
        {"the archive file's own name", BuildZip({File("lumo.ZIP", "1")}), Refused(ExtractStep::kNameReserved, 0)},
        {"data before the archive (a program's stub)", "MZ" + std::string(62, '\0') + sound,
         Refused(ExtractStep::kDataBeforeArchive, -1)},
        {"an empty archive", BuildZip({}), Refused(ExtractStep::kEmptyArchive, -1)},
    };
}

void ExpectFailure(const ExtractFailure& f, const Expected& e, const std::string& who) {
    EXPECT_EQ(f.step, e.step) << who << ": " << Summary(f);
    EXPECT_EQ(f.entryIndex, e.entry) << who << ": " << Summary(f);
    EXPECT_EQ(f.nameProblem, e.name) << who << ": " << Summary(f);
    EXPECT_EQ(f.readError, e.read) << who << ": " << Summary(f);
    EXPECT_EQ(f.otherIndex, e.other) << who << ": " << Summary(f);
}

TEST(PackRule, VerifyAndTheExtractorAgreeOnEveryRow) {
    int rows = 0;
    int refused = 0;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        ++rows;
        refused += row.expected.step != ExtractStep::kNone ? 1 : 0;
        std::string verdicts;
        for (const Rules rules : {Rules::kPortable, Rules::kWindows}) {
            MemoryFileSystem fs(rules);
            fs.AddFile("p.zip", row.archive);
            const std::string where = rules == Rules::kWindows ? "Windows rules" : "portable rules";

            // --verify: the first fault it lists is the extractor's failure; the archive's whole fault
            // is its archive problem.
            const ArchiveCheckReport report = CheckArchive(fs, "p.zip", IsInstallerName);
            ExtractFailure verified;
            if (!report.archiveProblem.empty()) {
                EXPECT_EQ(report.archiveProblem, DescribeExtractStep(row.expected.step)) << where;
                verified.step = row.expected.step;
            } else if (!report.faults.empty()) {
                verified = report.faults.front();
            }
            EXPECT_EQ(report.Passed(), row.expected.step == ExtractStep::kNone)
                << where << ": " << (report.problems.empty() ? report.archiveProblem : report.problems.front());
            ExpectFailure(verified, row.expected, "--verify, " + where);

            for (const unsigned threads : {1u, 4u}) {
                const std::string who = "the extractor, " + where + ", threads " + std::to_string(threads);
                MemoryFileSystem out(rules);
                out.AddFile("p.zip", row.archive);
                ZipExtractor extractor(out);
                ExtractOptions options;
                options.threads = threads;
                options.reservedName = IsInstallerName;
                const ExtractResult result = extractor.Extract("p.zip", "t", {}, options);
                EXPECT_EQ(result,
                          row.expected.step == ExtractStep::kNone ? ExtractResult::kDone : ExtractResult::kFailed)
                    << who;
                ExpectFailure(extractor.LastFailure(), row.expected, who);
                EXPECT_EQ(Summary(extractor.LastFailure()), Summary(verified)) << who;
                if (row.expected.step == ExtractStep::kNone) {
                    std::vector<std::string> tree = row.tree;
                    for (std::string& item : tree) {
                        item = rules == Rules::kWindows ? FoldName(item) : item;
                    }
                    std::sort(tree.begin(), tree.end());
                    EXPECT_EQ(TreeOf(out, "t"), tree) << who;
                } else if (row.expected.upFront) {
                    EXPECT_EQ(out.Find("t"), nullptr) << who << ": written before the refusal";
                    EXPECT_FALSE(extractor.StartedWriting()) << who;
                }
            }
            if (rules == Rules::kPortable) {
                verdicts = Summary(verified);
            }
        }
        std::printf("[ pack rule ] %s: %s\n", row.what, verdicts.c_str());
    }
    std::printf(
        "[ pack rule ] %d rows, %d refused, %d extracted; --verify and the extractor (serial and pool, "
        "portable and Windows rules) agree on each\n",
        rows, refused, rows - refused);
}

// The install refuses such a pack as the pack's fault: nothing in the scripts folder changes, and the
// box says what is wrong with which file and to download the installer again.
TEST(PackRule, TheInstallRefusesSuchAPackAsThePacksFault) {
    const struct {
        const char* what;
        std::string pack;
        ExtractStep step;
        const char* reason;
    } cases[] = {
        {"a.lua and A.lua", BuildZip({File("a.lua", "1"), File("A.lua", "2")}), ExtractStep::kNameDiffersOnlyInCase,
         "只是大小写不同的文件（a.lua）"},
        {"a.lua:stream", BuildZip({File("a.lua", "1"), File("a.lua:stream", "2")}), ExtractStep::kNameRefused, "冒号"},
        {"a symlink", BuildZip({UnixFile("ok.txt", "ok"), UnixLink("insecure.link", "../outside")}),
         ExtractStep::kLinkEntry, "符号链接"},
        {"WinZip AES", BuildZip({WinZipAes("secret.lua")}), ExtractStep::kEntryEncrypted, "已加密"},
        {"data before the archive", "MZ" + std::string(62, '\0') + BuildZip({File("a.lua", "1")}),
         ExtractStep::kDataBeforeArchive, "前面还有别的数据"},
    };
    const std::string scripts = test::Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts");
    for (const Rules rules : {Rules::kPortable, Rules::kWindows}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            MemoryFileSystem fs(rules);
            fs.appDataFolder = test::Native("C:\\Users\\player\\AppData\\Roaming\\");
            for (const char* folder :
                 {"C:", "C:\\Users", "C:\\Users\\player", "C:\\Users\\player\\AppData",
                  "C:\\Users\\player\\AppData\\Roaming", "C:\\Users\\player\\AppData\\Roaming\\Stand",
                  "C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts"}) {
                fs.AddFolder(test::Native(folder));
            }
            fs.AddFile(scripts + kPathSeparator + "a.lua", "the user's own");
            const auto before = fs.Nodes();
            InstallAction action(fs, std::span(reinterpret_cast<const std::uint8_t*>(c.pack.data()), c.pack.size()),
                                 InstallOptions{});
            const InstallOutcome outcome = action.Run();
            const InstallMessage message = action.Describe(outcome);
            EXPECT_EQ(outcome.problem, InstallProblem::kExtractionFailed);
            EXPECT_EQ(outcome.extractFailure.step, c.step);
            EXPECT_EQ(fs.Nodes(), before);
            EXPECT_NE(message.text.find("没有任何改动"), std::string::npos) << message.text;
            EXPECT_NE(message.text.find(c.reason), std::string::npos) << message.text;
            EXPECT_NE(message.text.find("请重新下载安装程序"), std::string::npos) << message.text;
        }
    }
}

}  // namespace
}  // namespace lumo
