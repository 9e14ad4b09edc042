// Extract on the real file system, with archives built in the test: results, events, the tree it
// leaves, and where it refuses to write, serially and by the writer pool, which must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "ZipBuilder.h"
#include "install/InstallNames.h"
#include "platform/FolderTree.h"
#include "platform/PathRules.h"
#include "testing/FileDecorators.h"
#include "testing/MemoryFileSystem.h"
#include "zip/FileCloser.h"
#include "zip/ZipExtractor.h"
#include "zip/ZipIndex.h"

namespace lumo {
namespace {

using test::BuildZip;
using test::File;
using test::Folder;
using test::TestEntry;

struct Outcome {
    ExtractResult result = ExtractResult::kBadArgs;
    std::vector<int> percents;
    ExtractFailure failure;
};

// Serial, and a pool larger than any test archive needs.
constexpr unsigned kModes[] = {1, 4};

// Runs Extract, recording every event; the handler answers false when it sees `stopAfter`.
Outcome Extracting(ZipExtractor& extractor, std::optional<std::string_view> archive,
                   std::optional<std::string_view> target, unsigned threads = 1,
                   std::optional<std::uint32_t> stopAfter = std::nullopt, ReservedNameCheck reserved = nullptr) {
    Outcome outcome;
    ExtractOptions options;
    options.threads = threads;
    options.reservedName = reserved;
    outcome.result = extractor.Extract(
        archive, target,
        [&](const ExtractProgressEvent& e) -> std::optional<bool> {
            outcome.percents.push_back(e.percent);
            if (stopAfter && e.current == *stopAfter) {
                return false;
            }
            return e.current % 2 == 0 ? std::optional<bool>(true) : std::nullopt;  // both mean "go on"
        },
        options);
    outcome.failure = extractor.LastFailure();
    return outcome;
}

FsStatus Query(std::string_view path, PathInfo* info = nullptr) {
    return SystemPlatform().folders.Query(path, info);
}

class ZipExtractorTest : public ::testing::Test {
  protected:
    // Writes an archive next to (not inside) the target folder.
    std::string Archive(const std::vector<TestEntry>& entries, const test::ArchiveOptions& options = {}) {
        const std::string path = temp_ / ("archive" + std::to_string(++archives_) + ".zip");
        test::WriteFileBytes(path, BuildZip(entries, options));
        return path;
    }

    test::TempFolder temp_;
    std::string target_ = temp_ / "Stand/Lua Scripts";
    ZipExtractor extractor_;
    int archives_ = 0;
};

TEST_F(ZipExtractorTest, ResultsAndEventsFollowTheFailureTable) {
    const std::vector<TestEntry> three = {File("a.txt", "a"), File("b.txt", "b"), File("c.txt", "c")};
    struct Case {
        const char* what;
        std::function<void(std::optional<std::string>& archive, std::optional<std::string>& target)> setUp;
        ExtractResult result;
        std::vector<int> percents;
        ExtractStep step;
        std::optional<std::uint32_t> stopAfter = std::nullopt;
    };
    const Case cases[] = {
        {"all entries done",
         [&](auto& a, auto&) { a = Archive(three); },
         ExtractResult::kDone,
         {0, 33, 66, 100},
         ExtractStep::kNone},
        {"a handler asks to stop",
         [&](auto& a, auto&) { a = Archive(three); },
         ExtractResult::kDone,
         {0, 33},
         ExtractStep::kNone,
         1},
        {"the end record counts no entries",
         [&](auto& a, auto&) { a = Archive({File("a.txt", "a")}, {.statedCount = 0, .omitEndRecord = false}); },
         ExtractResult::kFailed,
         {0},
         ExtractStep::kArchiveUnreadable},
        {"an empty archive: its end record alone",
         [&](auto& a, auto&) { a = Archive({}); },
         ExtractResult::kFailed,
         {0},
         ExtractStep::kEmptyArchive},
        {"an argument is absent",
         [&](auto& a, auto& t) { a = Archive(three), t.reset(); },
         ExtractResult::kBadArgs,
         {},
         ExtractStep::kMissingArgument},
        {"the target folder is empty",
         [&](auto& a, auto& t) { a = Archive(three), t = ""; },
         ExtractResult::kBadArgs,
         {0},
         ExtractStep::kEmptyTarget},
        {"nothing at the archive path",
         [&](auto& a, auto&) { a = temp_ / "none.zip"; },
         ExtractResult::kBadArgs,
         {0},
         ExtractStep::kArchiveMissing},
        {"the target cannot be created",
         [&](auto& a, auto& t) {
             a = Archive(three);
             test::WriteFileBytes(temp_ / "file", "x");
             t = temp_ / "file/sub";
         },
         ExtractResult::kFailed,
         {100},  // after the central directory was read through
         ExtractStep::kTargetNotCreated},
        {"not a ZIP file",
         [&](auto& a, auto&) {
             a = temp_ / "notes.txt";
             test::WriteFileBytes(*a, std::string(100, 'x'));
         },
         ExtractResult::kFailed,
         {0},
         ExtractStep::kNotZipFile},
        {"the archive path is a folder",
         [&](auto& a, auto&) { a = temp_.Path(); },
         ExtractResult::kFailed,
         {0},
         ExtractStep::kNotZipFile},
        {"a ZIP start but no central directory",
         [&](auto& a, auto&) { a = Archive(three, {.statedCount = std::nullopt, .omitEndRecord = true}); },
         ExtractResult::kFailed,
         {0},
         ExtractStep::kArchiveUnreadable},
        {"an entry name is refused, before anything is written",
         [&](auto& a, auto&) {
             a = Archive({File("a.txt", "a"), File("../b", "b")});
         },
         ExtractResult::kFailed,
         {100},
         ExtractStep::kNameRefused},
        {"an existing read-only file is not replaced",
         [&](auto& a, auto&) {
             a = Archive({File("a.txt", "a"), File("b.txt", "new")});
             ASSERT_TRUE(CreateFolderWithParents(SystemPlatform().folders, target_));
             test::WriteFileBytes(target_ + kPathSeparator + "b.txt", "old");
             std::filesystem::permissions(test::FsPath(target_ + kPathSeparator + "b.txt"),
                                          std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
         },
         ExtractResult::kFailed,
         {0, 100},
         ExtractStep::kFileNotCreated},
        {"a folder entry's folder cannot be created",
         [&](auto& a, auto&) {
             a = Archive({File("a.txt", "a"), Folder("b.txt/sub/")});
             ASSERT_TRUE(CreateFolderWithParents(SystemPlatform().folders, target_));
             test::WriteFileBytes(target_ + kPathSeparator + "b.txt", "a file of the user's");
         },
         ExtractResult::kFailed,
         {0, 100},
         ExtractStep::kFolderNotCreated},
    };
    for (const unsigned threads : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            std::optional<std::string> archive;
            std::optional<std::string> target = target_;
            c.setUp(archive, target);
            const Outcome o = Extracting(extractor_, archive, target, threads, c.stopAfter);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(o.percents, c.percents);
            EXPECT_EQ(o.failure.step, c.step) << extractor_.DescribeLastFailure();
            if (c.result == ExtractResult::kBadArgs || !extractor_.StartedWriting()) {
                EXPECT_EQ(Query(target_), FsStatus::kNotFound) << "a folder was created";
            }
            if (c.stopAfter) {
                // The pool may have finished entries past the stop before the answer came; none is
                // started after it.
                std::vector<std::string> tree = test::ListTree(target_);
                if (threads > 1) {
                    std::erase(tree, "c.txt");
                }
                EXPECT_EQ(tree, (std::vector<std::string>{"a.txt", "b.txt"}));
            }
            std::error_code error;
            std::filesystem::permissions(test::FsPath(target_ + kPathSeparator + "b.txt"),
                                         std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                         error);
            std::filesystem::remove_all(test::FsPath(target_));
        }
    }
}

TEST_F(ZipExtractorTest, ExtractsTheTreeWithPlainAttributesAndTimes) {
    TestEntry readOnly = File("lib/LumoSCRIPTS/A.lua", "return 1");
    readOnly.externalAttributes = 0x21;
    TestEntry hidden = File("lib/hidden.txt", "h");
    hidden.externalAttributes = 0x26;
    TestEntry stamped = File("LumoLuaScript/config.ini", "x=1");
    stamped.localExtra = test::TimestampField(1, {1600000000});
    TestEntry big = File("LumoLuaScript/big.txt", test::TextBytes(300000, 4));
    TestEntry picture = File("LumoLuaScript/p.png", test::NoiseBytes(70000, 5));
    picture.method = 0;
    const std::vector<TestEntry> entries = {
        Folder("lib/"),
        Folder("lib/LumoSCRIPTS/"),
        readOnly,
        hidden,
        File("LUMOVIP.lua", "main"),
        stamped,
        big,
        picture,
        Folder("LumoLuaScript/empty/"),
        File("deep/er/x.xml", "<x/>"),  // its folders have no entries of their own
    };
    const std::string archive = Archive(entries);
    for (const unsigned threads : kModes) {
        SCOPED_TRACE(threads);
        std::filesystem::remove_all(test::FsPath(target_));
        // An existing file is replaced; an existing folder, and what it holds, stays.
        ASSERT_TRUE(CreateFolderWithParents(SystemPlatform().folders, target_ + kPathSeparator + "lib"));
        test::WriteFileBytes(target_ + kPathSeparator + "lib" + kPathSeparator + "keep.txt", "kept");
        test::WriteFileBytes(target_ + kPathSeparator + "LUMOVIP.lua", std::string(5000, 'o'));

        // A trailing separator on the target changes nothing.
        ExtractOptions options;
        options.threads = threads;
        ASSERT_EQ(extractor_.Extract(archive, target_ + kPathSeparator, {}, options), ExtractResult::kDone)
            << extractor_.DescribeLastFailure();
        const std::vector<std::string> expected = {
            "LUMOVIP.lua",
            "LumoLuaScript/",
            "LumoLuaScript/big.txt",
            "LumoLuaScript/config.ini",
            "LumoLuaScript/empty/",
            "LumoLuaScript/p.png",
            "deep/",
            "deep/er/",
            "deep/er/x.xml",
            "lib/",
            "lib/LumoSCRIPTS/",
            "lib/LumoSCRIPTS/A.lua",
            "lib/hidden.txt",
            "lib/keep.txt",
        };
        EXPECT_EQ(test::ListTree(target_), expected);
        for (const TestEntry& e : entries) {
            if (e.name.back() == '/') {
                continue;
            }
            const std::string path = ToOutputPath(target_, e.name);
            PathInfo info;
            ASSERT_EQ(Query(path, &info), FsStatus::kOk) << e.name;
            // Windows reports exactly "normal"; Wine reports "archive" on every file, whatever was set.
            EXPECT_EQ(info.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory), 0u) << e.name;
            const std::uint64_t write =
                e.localExtra.empty() ? DosTimeToFileTime(e.dosTime) : UnixTimeToFileTime(1600000000);
            EXPECT_EQ(info.times.write, write) << e.name;
            EXPECT_EQ(info.times.access, DosTimeToFileTime(e.dosTime)) << e.name;
            EXPECT_TRUE(test::ReadFileBytes(path) == e.data) << e.name;
        }
        EXPECT_EQ(test::ReadFileBytes(target_ + kPathSeparator + "lib" + kPathSeparator + "keep.txt"), "kept");
    }
}

// Compared with the real file system's files: only a plain file with the entry's size and CRC-32 is
// up to date; a link to identical content, a folder under the name and other content are written. Its
// times and attributes are then set in place, a read-only file's too.
TEST_F(ZipExtractorTest, OnlyPlainFilesWithTheSameContentAreUpToDate) {
    const std::string big = test::TextBytes(300000, 8);
    const std::vector<TestEntry> entries = {
        File("same.lua", big),          File("lib/read-only.lua", "return 1"), File("lib/other.lua", "return 2"),
        File("lib/folder.lua", "x"),    File("lib/link.lua", "linked"),        File("new/n.lua", "n"),
        File("stamped.lua", "stamped"),
    };
    const std::string archive = Archive(entries);
    const std::string existing = temp_ / "existing";
    const FileTimes packTimes{DosTimeToFileTime(test::kDefaultDosTime), DosTimeToFileTime(test::kDefaultDosTime),
                              DosTimeToFileTime(test::kDefaultDosTime)};
    FolderOperations& folders = SystemPlatform().folders;
    ASSERT_TRUE(CreateFolderWithParents(SystemPlatform().folders,
                                        existing + kPathSeparator + "lib" + kPathSeparator + "folder.lua"));
    test::WriteFileBytes(existing + kPathSeparator + "same.lua", big);
    test::WriteFileBytes(existing + kPathSeparator + "stamped.lua", "stamped");
    test::WriteFileBytes(existing + kPathSeparator + "lib" + kPathSeparator + "read-only.lua", "return 1");
    test::WriteFileBytes(existing + kPathSeparator + "lib" + kPathSeparator + "other.lua", "return 3");
    ASSERT_TRUE(folders.SetTimesAndAttributes(existing + kPathSeparator + "stamped.lua", packTimes, kAttrNormal));
    ASSERT_TRUE(
        folders.SetAttributes(existing + kPathSeparator + "lib" + kPathSeparator + "read-only.lua", kAttrReadOnly));
#ifndef _WIN32
    test::WriteFileBytes(temp_ / "linked", "linked");
    std::filesystem::create_symlink(test::FsPath(temp_ / "linked"),
                                    test::FsPath(existing + kPathSeparator + "lib" + kPathSeparator + "link.lua"));
#endif
    for (const unsigned threads : kModes) {
        SCOPED_TRACE(threads);
        std::filesystem::remove_all(test::FsPath(target_));
        ExtractOptions options;
        options.threads = threads;
        options.compareWith = existing;
        ASSERT_EQ(extractor_.Extract(archive, target_, {}, options), ExtractResult::kDone)
            << extractor_.DescribeLastFailure();
        std::vector<std::pair<std::string, bool>> upToDate;
        for (const UpToDateFile& file : extractor_.UpToDate()) {
            upToDate.emplace_back(file.path.substr(existing.size() + 1), file.needsFinish);
            EXPECT_EQ(file.times, packTimes);
        }
        const std::string sep(1, kPathSeparator);
        EXPECT_EQ(upToDate, (std::vector<std::pair<std::string, bool>>{
                                {"same.lua", true}, {"lib" + sep + "read-only.lua", true}, {"stamped.lua", false}}));
        EXPECT_EQ(extractor_.FilesWritten(), 4u);
        EXPECT_EQ(test::ListTree(target_), (std::vector<std::string>{"lib/", "lib/folder.lua", "lib/link.lua",
                                                                     "lib/other.lua", "new/", "new/n.lua"}));
    }
    const std::string readOnly = existing + kPathSeparator + "lib" + kPathSeparator + "read-only.lua";
    ASSERT_TRUE(folders.SetTimesAndAttributes(readOnly, packTimes, kAttrNormal));
    PathInfo info;
    ASSERT_EQ(Query(readOnly, &info), FsStatus::kOk);
    EXPECT_EQ(info.attributes & kAttrReadOnly, 0u);
    EXPECT_EQ(info.times.write, packTimes.write);
    EXPECT_EQ(test::ReadFileBytes(readOnly), "return 1");
}

TEST_F(ZipExtractorTest, NeverWritesOutsideTheTargetFolder) {
    const std::string hostile[] = {
        "../evil.txt",
        "a/../../evil.txt",
        "a\\..\\..\\evil.txt",
        "a/..\\..\\evil.txt",
        "/evil.txt",
        "\\evil.txt",
        "//server/share/evil",
        "C:evil.txt",
        "C:\\evil.txt",
        "c:/evil.txt",
        "..",
        "a/../..",
        "x/..\\..",
        "nul",
        "com1.txt",
        std::string("ok\0/../../evil.txt", 18),
    };
    for (const std::string& name : hostile) {
        SCOPED_TRACE(test::Native(name));
        test::TempFolder base;
        const std::string target = base / "t";
        for (const bool asFolder : {false, true}) {
            TestEntry bad = asFolder ? Folder(name + "/") : File(name, "evil");
            const Outcome o =
                Extracting(extractor_, Archive({File("ok.txt", "ok"), bad, File("after.txt", "no")}), target);
            EXPECT_EQ(o.result, ExtractResult::kFailed);
            EXPECT_EQ(o.failure.step, ExtractStep::kNameRefused);
            EXPECT_EQ(o.failure.entryIndex, 1);
            // Refused by the central directory: not even the entry before it, nor the target, is written.
            EXPECT_EQ(test::ListTree(base.Path()), std::vector<std::string>{});
        }
    }
}

// The walk used to end quietly at a damaged entry and report success: its count comes from the central
// directory, so a bad entry in the middle is a failure. One the central directory already shows is
// refused before anything is written; a damaged local header only when the walk reaches it.
TEST_F(ZipExtractorTest, BadEntryInTheMiddleIsAFailureNotTheEnd) {
    TestEntry badHeader = File("b.txt", "b");
    badHeader.localSignature = 0;
    TestEntry bzip2 = File("b.txt", "b");
    bzip2.method = 12;
    TestEntry encrypted = File("b.txt", "b");
    encrypted.flags = 1;
    const struct {
        TestEntry entry;
        ExtractStep step;
        std::vector<int> percents;
        std::vector<std::string> tree;
    } cases[] = {
        {badHeader, ExtractStep::kEntryHeaderBad, {0, 100}, {"a.txt"}},
        {bzip2, ExtractStep::kEntryUnsupported, {100}, {}},
        {encrypted, ExtractStep::kEntryEncrypted, {100}, {}},
    };
    for (const auto& c : cases) {
        const Outcome o = Extracting(extractor_, Archive({File("a.txt", "a"), c.entry, File("c.txt", "c")}), target_);
        EXPECT_EQ(o.result, ExtractResult::kFailed);
        EXPECT_EQ(o.percents, c.percents);
        EXPECT_EQ(o.failure.step, c.step);
        EXPECT_EQ(o.failure.entryIndex, 1);
        EXPECT_EQ(o.failure.entryName, "b.txt");  // not "a.txt", the entry read before it
        EXPECT_EQ(test::ListTree(target_), c.tree);
        std::filesystem::remove_all(test::FsPath(target_));
    }
}

// Data that fails its CRC-32 used to count as installed.
TEST_F(ZipExtractorTest, CorruptDataIsAFailedEntry) {
    TestEntry corrupt = File("b.txt", "bbbb");
    corrupt.statedCrc = test::Crc32("bbbc");
    const Outcome o = Extracting(extractor_, Archive({File("a.txt", "a"), corrupt, File("c.txt", "c")}), target_);
    EXPECT_EQ(o.result, ExtractResult::kFailed);
    EXPECT_EQ(o.percents, (std::vector<int>{0, 100}));
    EXPECT_EQ(o.failure.step, ExtractStep::kCrcMismatch);
    EXPECT_EQ(o.failure.outputPath, ToOutputPath(target_, "b.txt"));
    EXPECT_EQ(test::ListTree(target_), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A name longer than a path component may be fails whole; it is never cut to fit.
TEST_F(ZipExtractorTest, LongNameFailsRatherThanBeingTruncated) {
    const std::string name = std::string(300, 'n') + ".txt";
    const Outcome o = Extracting(extractor_, Archive({File("a.txt", "a"), File(name, "n")}), target_);
    EXPECT_EQ(o.result, ExtractResult::kFailed);
    EXPECT_EQ(o.failure.step, ExtractStep::kFileNotCreated);
    EXPECT_EQ(o.failure.entryName, name);
    EXPECT_NE(o.failure.systemError, 0u);
    EXPECT_EQ(test::ListTree(target_), std::vector<std::string>{"a.txt"});
}

TEST_F(ZipExtractorTest, NamesComeFromTheUtf8FlagOrTheUnicodePathField) {
    const std::string gbkOld = "\xBE\xC9.xml";                    // "旧.xml" in GBK
    const std::string utf8New = "\xE6\x96\xB0.xml";               // "新.xml"
    const std::string utf8Car = "\xE8\xBD\xA6/\xE8\xBD\xA6.xml";  // "车/车.xml"
    TestEntry flagged = File(utf8Car, "car");
    flagged.flags = 0x0800;
    TestEntry field = File(gbkOld, "field");
    field.centralExtra = test::UnicodePathField(utf8New, gbkOld);
    ASSERT_EQ(extractor_.Extract(Archive({flagged, field}), target_), ExtractResult::kDone)
        << extractor_.DescribeLastFailure();
    EXPECT_EQ(test::ListTree(target_), (std::vector<std::string>{utf8New, "\xE8\xBD\xA6/", utf8Car}));
}

// On a code-page-936 system a GBK trail byte can be 0x5C; checked byte by byte it would read as a
// backslash, so "乗..乗" looked like a ".." segment between two. The checks run on the decoded name. (In memory, with
// the system's own ANSI decoding: Wine cannot create non-ASCII names under the locale that gives 936.)
TEST(ZipExtractor, GbkTrailByte5CIsNoSeparator) {
    std::string decoded;
    if (!SystemPlatform().services.AnsiToUtf8("\xC4\xE3", &decoded) || decoded != "\xE4\xBD\xA0") {
        GTEST_SKIP() << "the ANSI code page here is not 936";
    }
    MemoryFileSystem fs;
    fs.ansiDecoder = [](std::string_view bytes, std::string* utf8) {
        return SystemPlatform().services.AnsiToUtf8(bytes, utf8);
    };
    fs.AddFile("a.zip", BuildZip({File("\x81\x5C..\x81\x5C.xml", "x")}));  // "乗..乗.xml"
    fs.AddFolder("t");
    ZipExtractor extractor(fs);
    ASSERT_EQ(extractor.Extract("a.zip", "t"), ExtractResult::kDone) << extractor.DescribeLastFailure();
    const MemoryFileSystem::Node* file = fs.Find(ToOutputPath("t", "\xE4\xB9\x97..\xE4\xB9\x97.xml"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->data, "x");
}

TEST_F(ZipExtractorTest, WriteFailureNamesTheEntryAndTheSystemError) {
    MemoryFileSystem fs;
    fs.AddFile("a.zip", BuildZip({File("a.txt", "a"), File("big.bin", test::NoiseBytes(100000, 2))}));
    fs.AddFolder("t");
    fs.spaceLeft = 50000;
    ZipExtractor extractor(fs);
    const Outcome o = Extracting(extractor, "a.zip", "t");
    EXPECT_EQ(o.result, ExtractResult::kFailed);
    EXPECT_EQ(o.failure.step, ExtractStep::kWriteFailed);
    EXPECT_EQ(o.failure.entryName, "big.bin");
    EXPECT_EQ(o.failure.outputPath, ToOutputPath("t", "big.bin"));
    EXPECT_EQ(o.failure.systemError, MemoryFileSystem::kNoSpace);
    EXPECT_EQ(extractor.DescribeLastFailure(), "entry 1 \"big.bin\": writing the file failed (" +
                                                   ToOutputPath("t", "big.bin") +
                                                   "): memory file system error 28 (system error 28)");
}

// The names the caller reserves (the installer's own) are refused before anything is written; without
// a check the extractor reserves none, and writes such an entry as any other.
TEST_F(ZipExtractorTest, ReservedNamesAreRefusedWhereTheCallerReservesThem) {
    const std::string archive = Archive({File("ok.txt", "ok"), File(".Lumo-Aside/x.lua", "x")});
    for (const unsigned threads : kModes) {
        SCOPED_TRACE(threads);
        const Outcome o = Extracting(extractor_, archive, target_, threads, std::nullopt, IsInstallerName);
        EXPECT_EQ(o.result, ExtractResult::kFailed);
        EXPECT_EQ(o.failure.step, ExtractStep::kNameReserved);
        EXPECT_EQ(o.failure.entryIndex, 1);
        EXPECT_EQ(Query(target_), FsStatus::kNotFound);

        EXPECT_EQ(Extracting(extractor_, archive, target_, threads).result, ExtractResult::kDone);
        EXPECT_EQ(Query(temp_ / "Stand/Lua Scripts/.Lumo-Aside/x.lua"), FsStatus::kOk);
        std::filesystem::remove_all(test::FsPath(target_));
    }
}

// File operations that put another archive in place of the one being extracted at the first file the
// extraction creates, after the pack rule has passed the first one.
class ArchiveSwappedAtFirstFile final : public ForwardingFiles {
  public:
    ArchiveSwappedAtFirstFile(MemoryFileSystem& fs, std::string archive, std::string replacement)
        : ForwardingFiles(fs), fs_(fs), archive_(std::move(archive)), replacement_(std::move(replacement)) {}
    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override {
        std::call_once(swapped_, [this] { fs_.AddFile(archive_, replacement_); });
        return real_.CreateForWriting(path, file);
    }

  private:
    MemoryFileSystem& fs_;
    std::string archive_;
    std::string replacement_;
    std::once_flag swapped_;
};

// Each entry's name is checked again as it is read for writing, whatever became of the archive since
// the pack rule passed it: a reserved name is refused there too, as Windows would resolve it (case,
// trailing dots), and only where the caller reserves it.
TEST(ZipExtractor, ReservedNamesAreRefusedAgainAsEachEntryIsWritten) {
    // A central directory of several times the reader's cached blocks (64 KiB), so that the walk reads
    // the last record from the file again; the two archives differ in that entry's name alone.
    std::vector<TestEntry> entries;
    for (int i = 0; i < 2000; ++i) {
        entries.push_back(
            File("a-folder-whose-long-name-makes-the-directory-large/f" + std::to_string(10000 + i) + ".lua", "x"));
    }
    entries.push_back(File("abcdefghijkl/x.lua", "x"));
    const std::string passed = BuildZip(entries);
    entries.back().name = ".LUMO-ASIDE./x.lua";
    const std::string swapped = BuildZip(entries);
    ASSERT_EQ(swapped.size(), passed.size());
    const auto last = static_cast<std::int64_t>(entries.size() - 1);
    for (const bool reserving : {true, false}) {
        for (const unsigned threads : kModes) {
            SCOPED_TRACE(std::string(reserving ? "reserving" : "reserving nothing") + ", threads " +
                         std::to_string(threads));
            MemoryFileSystem fs;
            fs.AddFile("a.zip", passed);
            ArchiveSwappedAtFirstFile files(fs, "a.zip", swapped);
            ZipExtractor extractor(Platform(files, fs, fs));
            ExtractOptions options;
            options.threads = threads;
            if (reserving) {
                options.reservedName = IsInstallerName;
            }
            const ExtractResult result = extractor.Extract("a.zip", "t", {}, options);
            EXPECT_TRUE(extractor.StartedWriting());
            if (reserving) {
                EXPECT_EQ(result, ExtractResult::kFailed);
                EXPECT_EQ(extractor.LastFailure().step, ExtractStep::kNameReserved);
                EXPECT_EQ(extractor.LastFailure().entryIndex, last);
                EXPECT_EQ(extractor.LastFailure().entryName, ".LUMO-ASIDE./x.lua");
                EXPECT_EQ(fs.Find(ToOutputPath("t", ".LUMO-ASIDE./x.lua")), nullptr);
            } else {
                EXPECT_EQ(result, ExtractResult::kDone);
                EXPECT_NE(fs.Find(ToOutputPath("t", ".LUMO-ASIDE./x.lua")), nullptr);
            }
        }
    }
}

// The pool gives what the serial walk gives: the same result, the same first failure in archive order,
// the same events in the same order and, after a success, the same tree with the same contents; and the
// same refusal where entries share a name or a file stands where another entry needs a folder.
// Given the index of the archive as it was written, the extractor checks and hands out by it and reads
// from the file only what it writes: an entry the file now tells otherwise fails as a damaged record and
// is not written; a file of another size than the index's is read as it is, by its own directory.
TEST_F(ZipExtractorTest, AnArchiveChangedSinceItsIndexFailsWhereItDiffers) {
    const std::vector<TestEntry> written = {File("a.txt", "aaaa"), File("b.txt", "bbbb"), File("c.txt", "cccc")};
    const std::string path = Archive(written);
    const std::optional<ZipIndex> index = ZipIndex::Read(SystemPlatform().files, SystemPlatform().services, path);
    ASSERT_TRUE(index.has_value());
    struct Case {
        const char* what;
        std::vector<TestEntry> now;
        ExtractResult result;
        ExtractStep step;
    };
    const Case cases[] = {
        {"as indexed", written, ExtractResult::kDone, ExtractStep::kNone},
        {"a file's bytes changed, its size kept",
         {File("a.txt", "aaaa"), File("b.txt", "bxbb"), File("c.txt", "cccc")},
         ExtractResult::kFailed,
         ExtractStep::kEntryHeaderBad},
        {"another size",
         {File("a.txt", "aaaa"), File("b.txt", "bbbbb"), File("c.txt", "cccc")},
         ExtractResult::kDone,
         ExtractStep::kNone},
    };
    for (const unsigned threads : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            test::WriteFileBytes(path, BuildZip(c.now));
            std::filesystem::remove_all(target_);
            ExtractOptions options;
            options.threads = threads;
            options.index = &*index;
            EXPECT_EQ(extractor_.Extract(path, target_, {}, options), c.result);
            EXPECT_EQ(extractor_.LastFailure().step, c.step) << extractor_.DescribeLastFailure();
            const std::string b = target_ + kPathSeparator + "b.txt";
            if (c.result == ExtractResult::kDone) {
                EXPECT_EQ(test::ReadFileBytes(b), c.now[1].data);
            } else {
                EXPECT_EQ(extractor_.LastFailure().entryIndex, 1);
                EXPECT_EQ(extractor_.LastFailure().entryName, "b.txt");
                EXPECT_EQ(Query(b), FsStatus::kNotFound);
            }
        }
    }
}

TEST_F(ZipExtractorTest, ThePoolAgreesWithTheSerialWalk) {
    std::vector<TestEntry> tree;
    for (int folder = 0; folder < 12; ++folder) {
        const std::string name = "LumoLuaScript/part" + std::to_string(folder) + "/";
        if (folder % 3 != 0) {
            tree.push_back(Folder(name));  // the others come only with their files
        }
        for (int file = 0; file < 25; ++file) {
            tree.push_back(File(name + "f" + std::to_string(file) + ".lua",
                                test::TextBytes(static_cast<std::size_t>(100 + 37 * file),
                                                static_cast<std::uint32_t>(folder * 100 + file))));
        }
    }
    const auto with = [&tree](std::size_t at, std::vector<TestEntry> inserted) {
        std::vector<TestEntry> entries = tree;
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
        return entries;
    };
    TestEntry corrupt = File("LumoLuaScript/part4/bad.lua", "bad data");
    corrupt.statedCrc = test::Crc32("other data");
    TestEntry alsoCorrupt = corrupt;
    alsoCorrupt.name = "LumoLuaScript/part9/bad.lua";
    std::vector<TestEntry> twoCorrupt = with(200, {alsoCorrupt});
    twoCorrupt.insert(twoCorrupt.begin() + 60, corrupt);
    const struct {
        const char* what;
        std::vector<TestEntry> entries;
    } cases[] = {
        {"a tree of folders and files", tree},
        // Names that clash are refused by both before anything is written.
        {"a name twice", with(tree.size(), {File("LumoLuaScript/part1/f3.lua", "the later copy"),
                                            File("top.lua", "one"), File("top.lua", "two")})},
        {"a file where a later entry needs a folder", with(40, {File("clash", "a file"), File("clash/x.lua", "x")})},
        {"a folder where a later entry is a file", with(40, {Folder("clash/"), File("clash", "a file")})},
        {"a file inside a folder entry's name", with(40, {File("clash", "a file"), Folder("clash/sub/")})},
        {"two corrupt entries: the first one counts", twoCorrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = Archive(c.entries);
        std::map<unsigned, Outcome> outcomes;
        std::map<unsigned, std::vector<std::pair<std::string, std::string>>> trees;
        for (const unsigned threads : kModes) {
            test::TempFolder out;
            outcomes[threads] = Extracting(extractor_, archive, out.Path(), threads);
            for (const std::string& item : test::ListTree(out.Path())) {
                trees[threads].emplace_back(item, item.back() == '/' ? "" : test::ReadFileBytes(out / item));
            }
        }
        const Outcome& serial = outcomes[1];
        const Outcome& pooled = outcomes[4];
        EXPECT_EQ(pooled.result, serial.result);
        EXPECT_EQ(pooled.percents, serial.percents);
        EXPECT_EQ(pooled.failure.step, serial.failure.step);
        EXPECT_EQ(pooled.failure.entryIndex, serial.failure.entryIndex);
        EXPECT_EQ(pooled.failure.outputPath.empty(), serial.failure.outputPath.empty());
        if (serial.result == ExtractResult::kDone) {
            EXPECT_EQ(trees[4], trees[1]);
        }
    }
}

// Reads and writes that take their time, as on a busy disk, so that a long entry lasts.
class SlowWrites final : public ForwardingFiles {
  public:
    explicit SlowWrites(FileOperations& real) noexcept : ForwardingFiles(real) {}
    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return real_.Write(file, data, size);
    }
};

// The byte count moves during a long entry (a bar would move), never goes back, and ends at the
// archive's size; events and activity come on the calling thread.
TEST(ZipExtractor, ProgressCountsBytesForwardsThroughALongEntry) {
    for (const unsigned threads : kModes) {
        SCOPED_TRACE(threads);
        MemoryFileSystem fs;
        const std::string archive = BuildZip({File("small.lua", "x"), File("big.bin", test::NoiseBytes(1 << 20, 7)),
                                              File("after.lua", "y"), File("last.lua", "z")});
        fs.AddFile("a.zip", archive);
        fs.AddFolder("t");
        SlowWrites slow(fs);
        ZipExtractor extractor(Platform(slow, fs, fs));
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<ExtractProgressEvent> seen;
        int during = 0;
        ExtractOptions options;
        options.threads = threads;
        options.activity = [&](const ExtractProgressEvent& e) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            during += e.bytesDone > 0 && e.bytesDone < e.bytesTotal ? 1 : 0;
            seen.push_back(e);
        };
        const ExtractResult result = extractor.Extract(
            "a.zip", "t",
            [&](const ExtractProgressEvent& e) -> std::optional<bool> {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                seen.push_back(e);
                return std::nullopt;
            },
            options);
        ASSERT_EQ(result, ExtractResult::kDone);
        EXPECT_GE(during, 3) << "no progress during the long entry";
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone) << i;
            EXPECT_GE(seen[i].done, seen[i - 1].done) << i;
        }
        EXPECT_EQ(seen.back().bytesDone, archive.size());
        EXPECT_EQ(seen.back().bytesTotal, archive.size());
        EXPECT_EQ(seen.back().percent, 100);
    }
}

// Writes that fail for one entry's file. The files of later entries are begun only once that failure has
// happened, and a moment later, so that the pool has seen it: those begun then were taken before.
class OneFileFails final : public ForwardingFiles {
  public:
    OneFileFails(FileOperations& real, int failing) : ForwardingFiles(real), failing_(failing) {}
    std::atomic<int> begunAfter{0};

    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override {
        const int index = std::stoi(std::string(path.substr(path.rfind('f') + 1)));
        if (index > failing_) {
            while (!failed_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++begunAfter;
        }
        const FsStatus status = real_.CreateForWriting(path, file);
        if (status == FsStatus::kOk && index == failing_) {
            failingFile_ = *file;
        }
        return status;
    }
    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override {
        if (file == failingFile_) {
            failed_ = true;
            return false;
        }
        return real_.Write(file, data, size);
    }

  private:
    int failing_;
    std::atomic<NativeFile> failingFile_{kNoFile};
    std::atomic<bool> failed_{false};
};

// After a failure no new entry is started: only the entries the other writers had already taken.
TEST(ZipExtractor, AfterAFailureNoNewWorkStarts) {
    std::vector<TestEntry> entries;
    for (int i = 0; i < 200; ++i) {
        entries.push_back(
            File(std::string("f").append(std::to_string(i)), std::string("data ").append(std::to_string(i))));
    }
    MemoryFileSystem fs;
    fs.AddFile("a.zip", BuildZip(entries));
    fs.AddFolder("t");
    OneFileFails files(fs, 30);
    ZipExtractor extractor(Platform(files, fs, fs));
    ExtractOptions options;
    options.threads = 4;
    ASSERT_EQ(extractor.Extract("a.zip", "t", {}, options), ExtractResult::kFailed);
    EXPECT_EQ(extractor.LastFailure().entryIndex, 30);
    EXPECT_EQ(extractor.LastFailure().step, ExtractStep::kWriteFailed);
    EXPECT_LT(files.begunAfter, static_cast<int>(options.threads)) << "entries kept being started after the failure";
    EXPECT_EQ(fs.OpenCount(), 0u);
}

// Holds two entries after the stopping one in the middle of their work until the handler has answered
// stop: entry 3's file is begun only once those of entries 4 and 5 have been, and theirs go on only
// after the answer. Each wait gives up after a while, so that a fault shows as a failed test, not a hang.
class RunningThroughTheStop final : public ForwardingFiles {
  public:
    explicit RunningThroughTheStop(FileOperations& real) noexcept : ForwardingFiles(real) {}
    std::atomic<bool> stopped{false};
    std::atomic<int> begunLater{0};

    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override {
        const int index = std::stoi(std::string(path.substr(path.rfind('f') + 1)));
        if (index == 3) {
            WaitFor([this] { return begunLater == 2; });
        } else if (index == 4 || index == 5) {
            ++begunLater;
            WaitFor([this] { return stopped.load(); });
        }
        return real_.CreateForWriting(path, file);
    }

  private:
    template <typename Done>
    static void WaitFor(Done done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// The handler's stop ends the pool's walk as it ends the serial one: entries already running when it
// came finish, but raise no event, and the failure of one of them does not count, as the serial walk
// would never have reached it.
TEST(ZipExtractor, EntriesRunningAtTheStopRaiseNoEventAndCannotFail) {
    std::vector<TestEntry> entries;
    for (int i = 0; i < 10; ++i) {
        entries.push_back(File("f" + std::to_string(i), "data " + std::to_string(i)));
    }
    entries[5].statedCrc = test::Crc32("other data");
    MemoryFileSystem fs;
    fs.AddFile("a.zip", BuildZip(entries));
    fs.AddFolder("t");
    RunningThroughTheStop files(fs);
    ZipExtractor extractor(Platform(files, fs, fs));
    ExtractOptions options;
    options.threads = 4;
    std::vector<std::uint32_t> events;
    const ExtractResult result = extractor.Extract(
        "a.zip", "t",
        [&](const ExtractProgressEvent& e) -> std::optional<bool> {
            events.push_back(e.current);
            if (e.current == 3) {
                files.stopped = true;
                return false;
            }
            return true;
        },
        options);
    ASSERT_EQ(files.begunLater, 2) << "entries 4 and 5 were not running at the stop";
    EXPECT_EQ(result, ExtractResult::kDone) << extractor.DescribeLastFailure();
    EXPECT_EQ(extractor.LastFailure().step, ExtractStep::kNone);
    EXPECT_EQ(events, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(fs.OpenCount(), 0u);
}

// Counts the calls that put files on the disk, and fails the `failing`-th flush (0: none).
class CountingFlushes final : public ForwardingFiles {
  public:
    CountingFlushes(FileOperations& real, int failing) noexcept : ForwardingFiles(real), failing_(failing) {}
    std::atomic<int> writtenOut{0};
    std::atomic<int> flushed{0};

    bool WriteOut(NativeFile file) noexcept override {
        ++writtenOut;
        return real_.WriteOut(file);
    }
    bool Flush(NativeFile file) noexcept override {
        if (++flushed == failing_) {
            refused_ = true;
            return false;
        }
        return real_.Flush(file);
    }
    std::uint32_t LastError() const noexcept override {
        return refused_ ? MemoryFileSystem::kIoError : real_.LastError();
    }

  private:
    int failing_;
    std::atomic<bool> refused_{false};
};

// Every file written is on the disk when the extraction returns: each written out where the system can,
// else all flushed in one pass (in groups of kMaxFilesHeldForFlush, the rest at the end), serially and
// in the pool. A flush that fails fails the extraction, every file closed all the same.
TEST(ZipExtractor, WrittenFilesAreOnTheDiskWhenTheExtractionReturns) {
    std::vector<TestEntry> entries;
    for (std::size_t i = 0; i < kMaxFilesHeldForFlush + 40; ++i) {
        std::string name = "d";
        name.append(std::to_string(i % 7)).append("/f").append(std::to_string(i));
        entries.push_back(File(name, std::string("data ").append(std::to_string(i))));
    }
    entries.push_back(File("d1/late.lua", "late"));
    const int files = static_cast<int>(entries.size());
    for (const unsigned threads : {1u, 4u}) {
        for (const bool writeOutWorks : {true, false}) {
            for (const int failing : {0, 7}) {
                if (failing != 0 && writeOutWorks) {
                    continue;
                }
                SCOPED_TRACE("threads " + std::to_string(threads) + ", write-out " + std::to_string(writeOutWorks) +
                             ", failing flush " + std::to_string(failing));
                MemoryFileSystem fs(MemoryFileSystem::Rules::kWindows);
                fs.writeOutWorks = writeOutWorks;
                fs.AddFile("a.zip", BuildZip(entries));
                fs.AddFolder("t");
                CountingFlushes counting(fs, failing);
                ZipExtractor extractor(Platform(counting, fs, fs));
                ExtractOptions options;
                options.threads = threads;
                options.flushFiles = true;
                const ExtractResult result = extractor.Extract("a.zip", "t", {}, options);
                EXPECT_EQ(fs.OpenCount(), 0u);
                if (failing != 0) {
                    EXPECT_EQ(result, ExtractResult::kFailed);
                    EXPECT_EQ(extractor.LastFailure().step, ExtractStep::kWriteFailed);
                    EXPECT_EQ(extractor.LastFailure().systemError, MemoryFileSystem::kIoError);
                    EXPECT_GE(extractor.LastFailure().entryIndex, 0);
                    continue;
                }
                ASSERT_EQ(result, ExtractResult::kDone) << extractor.DescribeLastFailure();
                for (const auto& [path, node] : fs.Nodes()) {
                    EXPECT_FALSE(node.atRisk.data && !node.atRisk.writtenOut) << path << " is not on the disk";
                }
                // Once refused, WriteOut is not asked again (each closer may have asked once before it knew):
                // the rest go to the one flush.
                if (writeOutWorks) {
                    EXPECT_EQ(counting.writtenOut.load(), files);
                } else {
                    EXPECT_LE(counting.writtenOut.load(), static_cast<int>(std::max(threads, 1u)));
                }
                EXPECT_EQ(counting.flushed.load(), writeOutWorks ? 0 : files);
            }
        }
    }
}

// The closer with threads of its own, as the Windows build runs it (natively the writers close their own
// files, CloserThreads): every file handed over is written out, or flushed in a group, and closed by
// Finish; a flush that fails is the failure of the lowest entry it hit, every file closed all the same.
TEST(FileCloser, ItsThreadsPutEveryFileOnTheDiskAndReportTheLowestFailure) {
    const unsigned files = kMaxFilesHeldForFlush + 40;
    for (const bool writeOutWorks : {true, false}) {
        for (const int failing : {0, 7}) {
            if (failing != 0 && writeOutWorks) {
                continue;
            }
            SCOPED_TRACE("write-out " + std::to_string(writeOutWorks) + ", failing flush " + std::to_string(failing));
            MemoryFileSystem fs(MemoryFileSystem::Rules::kWindows);
            fs.writeOutWorks = writeOutWorks;
            fs.AddFolder("t");
            CountingFlushes counting(fs, failing);
            std::optional<FileCloser::Failure> failed;
            {
                FileCloser closer(counting, true, 3);
                for (unsigned i = 0; i < files; ++i) {
                    const std::string path = "t" + std::string(1, kPathSeparator) + "f" + std::to_string(i);
                    NativeFile file = kNoFile;
                    ASSERT_EQ(fs.CreateForWriting(path, &file), FsStatus::kOk);
                    ASSERT_TRUE(fs.Write(file, "data", 4));
                    closer.Hand(file, i, path);
                }
                failed = closer.Finish();
            }
            EXPECT_EQ(fs.OpenCount(), 0u);
            for (const auto& [path, node] : fs.Nodes()) {
                EXPECT_FALSE(failing == 0 && node.atRisk.data && !node.atRisk.writtenOut)
                    << path << " is not on the disk";
            }
            EXPECT_EQ(counting.flushed.load(), writeOutWorks ? 0 : static_cast<int>(files));
            EXPECT_EQ(failed.has_value(), failing != 0);
        }
    }
}

}  // namespace
}  // namespace lumo
