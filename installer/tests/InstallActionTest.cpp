// The install action against an in-memory platform: the steps, what is left in the scripts folder after
// a success or a failure, and what the user is told.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FaultInjection.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "install/InstallAction.h"
#include "install/InstallNames.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ZipEntry.h"
#include "zip/ZipIndex.h"

namespace lumo {
namespace {

using test::BuildZip;
using test::File;
using test::Folder;
using test::Native;

std::span<const std::uint8_t> Bytes(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

constexpr FileTimes kOldTimes{130000000000000000ULL, 130000000000000001ULL, 130000000000000002ULL};

// The pack's next version: lib/A.lua changed (of the same size, and made later, as a new version's file
// is), the rest as it was.
std::string UpdatedPack() {
    test::TestEntry changed = File("lib/A.lua", "return 2\n");
    changed.dosTime = test::kDefaultDosTime + (1u << 16);  // a day later
    return BuildZip({Folder("lib/"), changed, Folder("empty/"), File("LUMOVIP.lua", "print('lumo')\n")});
}

class InstallActionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs.appDataFolder = Native("C:\\Users\\player\\AppData\\Roaming\\");
        for (const char* folder : {"C:", "C:\\Users", "C:\\Users\\player", "C:\\Users\\player\\AppData",
                                   "C:\\Users\\player\\AppData\\Roaming"}) {
            fs.AddFolder(Native(folder));
        }
    }

    void AddStand() { fs.AddFolder(Native("C:\\Users\\player\\AppData\\Roaming\\Stand")); }
    void AddScriptsDir() {
        AddStand();
        fs.AddFolder(scriptsDir);
    }
    std::string InScripts(const char* relative) const { return scriptsDir + Native(relative); }

    InstallOutcome Install(const std::string& payload, const InstallCallbacks& callbacks = {}) {
        InstallAction action(fs, Bytes(payload), options);
        const InstallOutcome outcome = action.Run(callbacks);
        message = action.Describe(outcome);
        return outcome;
    }

    // Names left under the scripts folder that the install keeps for itself, but for its record.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        for (const auto& [path, node] : fs.Nodes()) {
            if (!path.starts_with(scriptsDir + kPathSeparator)) {
                continue;
            }
            if ((path.find(".lumo-") != std::string::npos && !path.ends_with(kRecordName)) ||
                path.ends_with(kArchiveFileName)) {
                found.push_back(path);
            }
        }
        return found;
    }

    MemoryFileSystem fs;
    InstallOptions options;
    InstallMessage message;
    const std::string scriptsDir = Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts");
    const std::string archivePath = Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts\\Lumo.zip");
    const std::string reservedArchivePath =
        Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts\\.lumo-archive.zip");
    const std::string pack = BuildZip(
        {Folder("lib/"), File("lib/A.lua", "return 1\n"), Folder("empty/"), File("LUMOVIP.lua", "print('lumo')\n")});
};

TEST_F(InstallActionTest, PathsAreBuiltUnderTheApplicationDataFolder) {
    for (const char* appData : {"C:\\Users\\player\\AppData\\Roaming\\", "C:\\Users\\player\\AppData\\Roaming"}) {
        const InstallPaths paths = MakeInstallPaths(Native(appData));
        EXPECT_EQ(paths.appDataDir, Native("C:\\Users\\player\\AppData\\Roaming\\"));
        EXPECT_EQ(paths.standDir, Native("C:\\Users\\player\\AppData\\Roaming\\Stand"));
        EXPECT_EQ(paths.scriptsDir, scriptsDir);
        EXPECT_EQ(paths.archivePath, archivePath);
    }
}

TEST_F(InstallActionTest, InstallsTheTreeLeavesNothingOfItsOwnAndSaysSo) {
    AddScriptsDir();
    std::vector<InstallPhase> phases;
    std::vector<int> percents;
    InstallCallbacks callbacks;
    callbacks.phase = [&](InstallPhase phase) { phases.push_back(phase); };
    callbacks.progress = [&](const ExtractProgressEvent& e) -> std::optional<bool> {
        percents.push_back(e.percent);
        return false;  // only seen: an install is never cut short by its progress display
    };
    options.threads = 1;
    const InstallOutcome outcome = Install(pack, callbacks);
    EXPECT_EQ(outcome.problem, InstallProblem::kNone);
    EXPECT_EQ(outcome.extractResult, ExtractResult::kDone);
    EXPECT_FALSE(outcome.waited);
    EXPECT_FALSE(outcome.recovered);
    ASSERT_NE(fs.Find(InScripts("\\lib\\A.lua")), nullptr);
    EXPECT_EQ(fs.Find(InScripts("\\lib\\A.lua"))->data, "return 1\n");
    ASSERT_NE(fs.Find(InScripts("\\empty")), nullptr);
    EXPECT_TRUE(fs.Find(InScripts("\\empty"))->isFolder);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(fs.OpenCount(), 0u);
    EXPECT_EQ(phases,
              (std::vector<InstallPhase>{InstallPhase::kWriting, InstallPhase::kExtracting, InstallPhase::kFinishing}));
    EXPECT_EQ(percents, (std::vector<int>{0, 25, 50, 75, 100}));
    EXPECT_EQ(outcome.filesInstalled, 2u);
    EXPECT_EQ(message.text, "安装完成\r\n\r\n脚本已安装到：\r\n" + scriptsDir + "\r\n\r\n共写入 2 个文件。");
    EXPECT_EQ(message.caption, "信息：");
    EXPECT_EQ(message.icon, MessageIcon::kNone);
}

// Over an older install: changed pack files are replaced, a read-only one too, and it ends writable;
// the user's own files stay untouched.
TEST_F(InstallActionTest, ASecondRunReplacesPackFilesReadOnlyOnesTooAndKeepsTheUsersOwn) {
    AddScriptsDir();
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        options.threads = threads;
        ASSERT_EQ(Install(pack).problem, InstallProblem::kNone);
        fs.AddFile(InScripts("\\lib\\A.lua"), "edited by the user");
        fs.AddFile(InScripts("\\LUMOVIP.lua"), "left read-only by an older installer", kAttrReadOnly);
        fs.AddFile(InScripts("\\lib\\mine.lua"), "the user's own", kAttrNormal, kOldTimes);
        ASSERT_EQ(Install(pack).problem, InstallProblem::kNone) << message.text;
        EXPECT_EQ(fs.Find(InScripts("\\lib\\A.lua"))->data, "return 1\n");
        EXPECT_EQ(fs.Find(InScripts("\\LUMOVIP.lua"))->data, "print('lumo')\n");
        EXPECT_EQ(fs.Find(InScripts("\\LUMOVIP.lua"))->attributes, kAttrNormal);
        const MemoryFileSystem::Node* mine = fs.Find(InScripts("\\lib\\mine.lua"));
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(mine->data, "the user's own");
        EXPECT_EQ(mine->times.write, kOldTimes.write);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
}

// Whatever stood under a pack file's name, it ends with exactly the pack's content, times and
// attributes; only one that differed is written (and kept in the backup), serially and in the pool.
TEST_F(InstallActionTest, EachFileAlreadyThereEndsAsThePackHasIt) {
    const std::uint64_t t = DosTimeToFileTime(test::kDefaultDosTime);
    const FileTimes packTimes{t, t, t};
    struct Case {
        const char* what;
        bool there;
        std::string data;
        std::uint32_t attributes;
        FileTimes times;
        bool upToDate;
    };
    const Case cases[] = {
        {"identical", true, "return 1\n", kAttrNormal, packTimes, true},
        {"same size, other content and times", true, "return 2\n", kAttrNormal, kOldTimes, false},
        {"other size", true, "return 10\n", kAttrNormal, packTimes, false},
        {"missing", false, "", kAttrNormal, {}, false},
        {"identical, read-only", true, "return 1\n", kAttrReadOnly, packTimes, true},
        {"identical, other times", true, "return 1\n", kAttrNormal, kOldTimes, true},
        {"identical, read-only, hidden, other times", true, "return 1\n", kAttrReadOnly | kAttrHidden, kOldTimes, true},
    };
    const std::string path = InScripts("\\lib\\A.lua");
    const std::string backup = scriptsDir + std::string(kBackupFolderSuffix) + Native("\\2027-01-04 13.58.06");
    const std::string kept = backup + Native("\\lib\\A.lua");
    for (const unsigned threads : {1u, 4u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            fs.Reset();
            SetUp();
            AddScriptsDir();
            options.threads = threads;
            fs.AddFile(InScripts("\\LUMOVIP.lua"), "print('lumo')\n", kAttrNormal, packTimes);
            fs.AddFolder(InScripts("\\lib"));
            if (c.there) {
                fs.AddFile(path, c.data, c.attributes, c.times);
            }
            test::FaultInjection tracing(fs, fs);
            tracing.record = true;
            InstallAction action(Platform(tracing, tracing, fs), Bytes(pack), options);
            const InstallOutcome outcome = action.Run();
            message = action.Describe(outcome);
            const auto calls = [&tracing](const std::string& what, const std::string& at) {
                std::size_t n = 0;
                for (const std::string& line : tracing.Trace()) {
                    n += line.find(" " + what + " ") != std::string::npos && line.ends_with(at) ? 1 : 0;
                }
                return n;
            };
            ASSERT_EQ(outcome.problem, InstallProblem::kNone) << message.text;
            const MemoryFileSystem::Node* node = fs.Find(path);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(*node, (MemoryFileSystem::Node{false, "return 1\n", kAttrNormal, packTimes, {}, {}}));
            EXPECT_EQ(outcome.filesUpToDate, c.upToDate ? 2u : 1u);  // LUMOVIP.lua is up to date each time
            EXPECT_EQ(outcome.filesInstalled, c.upToDate ? 0u : 1u);
            const bool replaced = c.there && !c.upToDate;
            EXPECT_EQ(outcome.filesBackedUp, replaced ? 1u : 0u);
            EXPECT_EQ(outcome.backupDir, replaced ? backup : "");
            if (replaced) {
                ASSERT_NE(fs.Find(kept), nullptr);
                EXPECT_EQ(fs.Find(kept)->data, c.data);
            } else {
                EXPECT_EQ(fs.Find(kept), nullptr);
            }
            // Nothing written for an up-to-date file, and its times and attributes set only when they
            // differed.
            const bool finished = c.upToDate && (c.times != packTimes || c.attributes != kAttrNormal);
            EXPECT_EQ(calls("CreateForWriting", Native("\\lib\\A.lua")) > 0, !c.upToDate);
            EXPECT_EQ(calls("SetTimesAndAttributes", path), finished ? 1u : 0u);
            EXPECT_EQ(Leftovers(), std::vector<std::string>{});
            EXPECT_EQ(fs.OpenCount(), 0u);
        }
    }
}

// The files an install replaces that the user changed are kept, with their folders, in a new folder of
// the install's own, named by the local time, inside the backup folder beside the scripts folder;
// earlier ones are never touched. A replaced file that is what the last install wrote (its record) is
// the installer's own and goes; an install that keeps nothing makes no folder.
TEST_F(InstallActionTest, EachInstallKeepsWhatTheUserChangedInABackupOfItsOwn) {
    AddScriptsDir();
    const std::string backup = scriptsDir + std::string(kBackupFolderSuffix);
    const auto backupTree = [&] {
        std::map<std::string, std::string> tree;
        for (const auto& [name, node] : fs.Nodes()) {
            if (name.starts_with(backup + kPathSeparator) && !name.ends_with(kBackupMarkName)) {
                tree.emplace(name.substr(backup.size()), node.isFolder ? "/" : node.data);
            }
        }
        return tree;
    };
    const std::string first = Native("\\2027-01-04 13.58.06");
    const std::string second = Native("\\2027-01-05 09.00.00");
    ASSERT_EQ(Install(pack).problem, InstallProblem::kNone);
    EXPECT_EQ(fs.Find(backup), nullptr);

    fs.AddFile(InScripts("\\lib\\A.lua"), "return 1 -- my setting\n");
    fs.AddFile(InScripts("\\lib\\mine.lua"), "the user's own");
    InstallOutcome outcome = Install(pack);
    ASSERT_EQ(outcome.problem, InstallProblem::kNone) << message.text;
    EXPECT_EQ(outcome.filesBackedUp, 1u);
    EXPECT_EQ(outcome.backupDir, backup + first);
    EXPECT_NE(message.text.find(backup + first), std::string::npos) << message.text;
    ASSERT_NE(fs.Find(backup + first), nullptr);
    EXPECT_EQ(fs.Find(backup + first)->attributes & kAttrHidden, 0u);
    const std::map<std::string, std::string> firstEdit = {
        {first, "/"}, {first + Native("\\lib"), "/"}, {first + Native("\\lib\\A.lua"), "return 1 -- my setting\n"}};
    EXPECT_EQ(backupTree(), firstEdit);
    EXPECT_EQ(fs.Find(InScripts("\\lib\\A.lua"))->data, "return 1\n");
    EXPECT_EQ(fs.Find(InScripts("\\lib\\mine.lua"))->data, "the user's own");

    // Nothing replaced: no new folder.
    outcome = Install(pack);
    ASSERT_EQ(outcome.problem, InstallProblem::kNone);
    EXPECT_EQ(outcome.filesBackedUp, 0u);
    EXPECT_EQ(outcome.backupDir, "");
    EXPECT_EQ(backupTree(), firstEdit);

    // Another edit, a day later: a folder of its own beside the first.
    fs.clock = LocalTime{2027, 1, 5, 9, 0, 0};
    fs.AddFile(InScripts("\\LUMOVIP.lua"), "print('mine')\n", kAttrReadOnly);
    outcome = Install(pack);
    ASSERT_EQ(outcome.problem, InstallProblem::kNone);
    EXPECT_EQ(outcome.filesBackedUp, 1u);
    EXPECT_EQ(outcome.backupDir, backup + second);
    std::map<std::string, std::string> both = firstEdit;
    both.emplace(second, "/");
    both.emplace(second + Native("\\LUMOVIP.lua"), "print('mine')\n");
    EXPECT_EQ(backupTree(), both);

    // An update that changes a file the user left as the last install wrote it keeps nothing; one the
    // user changed is kept even where the update does not change it.
    fs.clock = LocalTime{2027, 1, 6, 9, 0, 0};
    fs.AddFile(InScripts("\\LUMOVIP.lua"), "print('edited again')\n");
    const std::string update = UpdatedPack();
    outcome = Install(update);
    ASSERT_EQ(outcome.problem, InstallProblem::kNone) << message.text;
    EXPECT_EQ(outcome.filesBackedUp, 1u);
    both.emplace(Native("\\2027-01-06 09.00.00"), "/");
    both.emplace(Native("\\2027-01-06 09.00.00\\LUMOVIP.lua"), "print('edited again')\n");
    EXPECT_EQ(backupTree(), both);
    EXPECT_EQ(fs.Find(InScripts("\\lib\\A.lua"))->data, "return 2\n");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The record is a hint: one cut short anywhere (a power cut, a full disk), or not written by an install at
// all, is no record, and the update keeps every replaced file it cannot tell from the user's.
TEST_F(InstallActionTest, ARecordCutShortOrNotOursOnlyMakesTheBackupKeepMore) {
    const std::string record = InScripts("\\") + std::string(kRecordName);
    const std::string update = UpdatedPack();
    AddScriptsDir();
    ASSERT_EQ(Install(pack).problem, InstallProblem::kNone);
    const std::string whole = fs.Find(record)->data;
    std::vector<std::string> texts;
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        texts.push_back(whole.substr(0, length));
    }
    std::string foreign = whole;
    foreign.replace(foreign.find(' '), 1, "x");  // a size that is no number
    texts.push_back(foreign);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        fs.Reset();
        SetUp();
        AddScriptsDir();
        ASSERT_EQ(Install(pack).problem, InstallProblem::kNone);
        fs.AddFile(record, text, kAttrHidden);
        const InstallOutcome outcome = Install(update);
        ASSERT_EQ(outcome.problem, InstallProblem::kNone) << message.text;
        // lib/A.lua is as the last install wrote it: only the whole record tells.
        EXPECT_EQ(outcome.filesBackedUp, text == whole ? 0u : 1u);
    }
}

TEST_F(InstallActionTest, WithoutStandNothingIsCreatedAndTheFolderIsNamed) {
    const auto before = fs.Nodes();
    std::vector<std::string> changed;
    fs.onChange = [&](std::string_view path) { changed.emplace_back(path); };
    const InstallOutcome outcome = Install(pack);
    EXPECT_EQ(outcome.problem, InstallProblem::kScriptsDirMissing);
    EXPECT_EQ(fs.Nodes(), before);
    EXPECT_TRUE(changed.empty()) << changed.front();
    EXPECT_EQ(message.caption, "错误");
    EXPECT_EQ(message.icon, MessageIcon::kError);
    EXPECT_NE(message.text.find(scriptsDir), std::string::npos) << message.text;
    EXPECT_NE(message.text.find("请先安装 Stand"), std::string::npos);
}

// Stand is installed but has no "Lua Scripts" yet: that one folder is made. If the install fails, it
// goes again.
TEST_F(InstallActionTest, StandWithoutAScriptsFolderGetsOneOnlyForAnInstallThatWorks) {
    AddStand();
    const auto before = fs.Nodes();
    std::string corrupt = pack;
    corrupt.resize(corrupt.size() - 10);  // the end of the central directory is gone
    EXPECT_EQ(Install(corrupt).problem, InstallProblem::kExtractionFailed);
    EXPECT_EQ(fs.Nodes(), before);

    ASSERT_EQ(Install(pack).problem, InstallProblem::kNone) << message.text;
    ASSERT_NE(fs.Find(InScripts("\\lib\\A.lua")), nullptr);
    EXPECT_TRUE(message.text.starts_with("安装完成\r\n")) << message.text;
}

// The payload that cannot be written whole: nothing is extracted, not even from an older archive that
// could not be replaced, and the folder is as it was.
TEST_F(InstallActionTest, APayloadThatCannotBeWrittenExtractsNothing) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::uint32_t error;
    };
    // Whether the box names the file depends on what the platform's code means: the table of reasons
    // checks that.
    const Case cases[] = {
        {"the disk is full", [&] { fs.spaceLeft = pack.size() / 2; }, MemoryFileSystem::kNoSpace},
        // The user's own Lumo.zip stays: the payload goes under the reserved name, where these are.
        {"a read-only file under the reserved archive name is in the way",
         [&] {
             fs.AddFile(archivePath, "the user's own archive");
             fs.AddFile(reservedArchivePath, BuildZip({File("LUMOVIP.lua", "an old pack")}), kAttrReadOnly);
         },
         MemoryFileSystem::kAccessDenied},
        {"a file under the reserved archive name is held by another program",
         [&] {
             fs.AddFile(archivePath, "the user's own archive");
             fs.AddFile(reservedArchivePath, BuildZip({File("LUMOVIP.lua", "an old pack")}));
             fs.Hold(reservedArchivePath);
         },
         MemoryFileSystem::kInUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs.Reset();
        SetUp();
        AddScriptsDir();
        fs.AddFile(InScripts("\\LUMOVIP.lua"), "the user's copy", kAttrNormal, kOldTimes);
        c.setUp();
        const auto before = fs.Nodes();
        const InstallOutcome outcome = Install(pack);
        EXPECT_EQ(outcome.problem, InstallProblem::kArchiveNotWritten);
        EXPECT_EQ(outcome.systemError, c.error);
        EXPECT_EQ(fs.Nodes(), before);
        EXPECT_TRUE(message.text.starts_with(c.error == MemoryFileSystem::kNoSpace
                                                 ? "安装失败：磁盘空间不足。\r\n"
                                                 : "安装失败：无法写入安装文件。\r\n"))
            << message.text;
        // The file is named where it is the cause (a full disk is none).
        if (c.error != MemoryFileSystem::kNoSpace) {
            EXPECT_NE(message.text.find(outcome.paths.archivePath), std::string::npos) << message.text;
        }
        EXPECT_NE(message.text.find(fs.ErrorText(c.error)), std::string::npos) << message.text;
        EXPECT_NE(message.text.find("没有任何改动"), std::string::npos) << message.text;
        EXPECT_EQ(message.caption, "错误");
    }
}

// Whatever fails once the archive is written, the folder ends as it was before: names, contents,
// attributes, times; the box names the file as the user knows it and says nothing was changed.
TEST_F(InstallActionTest, AFailureLeavesTheFolderAsItWas) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
        InstallProblem problem;
        const char* named;
        const char* says;
    };
    const Case cases[] = {
        {"a pack file held open by the game", [&] { fs.Hold(InScripts("\\lib\\A.lua")); },
         InstallProblem::kCommitFailed, "\\lib\\A.lua", "无法替换"},
        {"the disk fills up while extracting", [&] { fs.spaceLeft = pack.size() + 5; },
         InstallProblem::kExtractionFailed, nullptr, "memory file system error 28"},
        {"a folder stands where the pack has a file", [&] { fs.AddFolder(InScripts("\\LUMOVIP.lua")); },
         InstallProblem::kCommitFailed, "\\LUMOVIP.lua", "同名的文件夹"},
    };
    for (const unsigned threads : {1u, 4u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            fs.Reset();
            SetUp();
            options.threads = threads;
            AddScriptsDir();
            fs.AddFolder(InScripts("\\lib"));
            fs.AddFile(InScripts("\\lib\\A.lua"), "an older version", kAttrReadOnly, kOldTimes);
            fs.AddFile(InScripts("\\mine.lua"), "the user's own", kAttrNormal, kOldTimes);
            c.setUp();
            const auto before = fs.Nodes();
            const InstallOutcome outcome = Install(pack);
            EXPECT_EQ(outcome.problem, c.problem);
            EXPECT_EQ(fs.Nodes(), before);
            EXPECT_EQ(fs.OpenCount(), 0u);
            if (c.named != nullptr) {
                EXPECT_NE(message.text.find(InScripts(c.named)), std::string::npos) << message.text;
            }
            EXPECT_EQ(message.text.find(".lumo-"), std::string::npos) << message.text;
            EXPECT_NE(message.text.find("没有任何改动"), std::string::npos) << message.text;
            EXPECT_NE(message.text.find(c.says), std::string::npos) << message.text;
        }
    }
}

// Folder operations through which a file becomes held by another program the moment it is moved in.
class HeldOnceMovedIn final : public ForwardingFolders {
  public:
    HeldOnceMovedIn(MemoryFileSystem& fs, std::string path) : ForwardingFolders(fs), fs_(fs), path_(std::move(path)) {}
    FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override {
        const FsStatus status = fs_.Move(from, to, durable);
        if (status == FsStatus::kOk && to == path_ && from.find(".lumo-staging") != std::string_view::npos) {
            fs_.Hold(path_);
        }
        return status;
    }

  private:
    MemoryFileSystem& fs_;
    std::string path_;
};

// The commit fails, and then one of the new files cannot be taken back: the user is told that not
// everything could be put back, and that nothing is lost; once the file is free, the next run puts the
// folder back as it was before it installs.
TEST_F(InstallActionTest, AnUndoThatCannotFinishIsFinishedByTheNextRun) {
    AddScriptsDir();
    options.threads = 1;
    fs.AddFile(InScripts("\\LUMOVIP.lua"), "an older version", kAttrNormal, kOldTimes);
    fs.AddFolder(InScripts("\\lib"));
    fs.AddFile(InScripts("\\lib\\A.lua"), "an older A", kAttrNormal, kOldTimes);
    fs.AddFile(InScripts("\\lib\\mine.lua"), "the user's own", kAttrNormal, kOldTimes);
    const auto before = fs.Nodes();
    fs.Hold(InScripts("\\lib\\A.lua"));  // the commit fails here, after LUMOVIP.lua is in place
    HeldOnceMovedIn folders(fs, InScripts("\\LUMOVIP.lua"));
    InstallAction action(Platform(fs, folders, fs), Bytes(pack), options);
    const InstallOutcome outcome = action.Run();
    message = action.Describe(outcome);
    EXPECT_EQ(outcome.problem, InstallProblem::kUndoIncomplete);
    EXPECT_NE(message.text.find(InScripts("\\LUMOVIP.lua")), std::string::npos) << message.text;
    EXPECT_NE(message.text.find("没有丢失"), std::string::npos) << message.text;
    EXPECT_NE(message.text.find("再运行一次本程序"), std::string::npos) << message.text;

    fs.Release(InScripts("\\LUMOVIP.lua"));
    fs.Release(InScripts("\\lib\\A.lua"));
    EXPECT_TRUE(InstallAction(fs, Bytes(pack), options).Repair());
    EXPECT_EQ(fs.Nodes(), before);
    const InstallOutcome again = Install(pack);
    EXPECT_EQ(again.problem, InstallProblem::kNone) << message.text;
    EXPECT_FALSE(again.recovered);
    EXPECT_EQ(fs.Find(InScripts("\\LUMOVIP.lua"))->data, "print('lumo')\n");
    EXPECT_EQ(fs.Find(InScripts("\\lib\\mine.lua"))->data, "the user's own");
}

TEST_F(InstallActionTest, ACorruptPayloadIsNotCalledInstalled) {
    AddScriptsDir();
    std::string corrupt = pack;
    corrupt.resize(corrupt.size() - 10);
    const InstallOutcome outcome = Install(corrupt);
    EXPECT_EQ(outcome.problem, InstallProblem::kExtractionFailed);
    EXPECT_NE(message.text, "安装完成");
    EXPECT_NE(message.text.find("重新下载"), std::string::npos) << message.text;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(InstallActionTest, AnUnknownApplicationDataFolderIsReportedAndNothingTouched) {
    fs.appDataFolder.clear();
    std::vector<std::string> changed;
    fs.onChange = [&](std::string_view path) { changed.emplace_back(path); };
    const InstallOutcome outcome = Install(pack);
    EXPECT_EQ(outcome.problem, InstallProblem::kAppDataUnknown);
    EXPECT_TRUE(changed.empty());
    EXPECT_NE(message.text.find("%APPDATA%"), std::string::npos);
    EXPECT_EQ(message.caption, "错误");
}

// Two installs of the same folder at once: the second waits for the first, says so, then installs too.
TEST_F(InstallActionTest, ASecondInstallWaitsForTheFirst) {
    AddScriptsDir();
    std::promise<void> firstHolds;
    std::promise<void> secondWaiting;
    InstallCallbacks first;
    first.phase = [&](InstallPhase phase) {
        if (phase == InstallPhase::kWriting) {
            // The first holds the folder; it goes on only once the second is seen waiting.
            firstHolds.set_value();
            EXPECT_EQ(secondWaiting.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        }
    };
    InstallCallbacks second;
    std::vector<InstallPhase> secondPhases;
    second.phase = [&](InstallPhase phase) {
        secondPhases.push_back(phase);
        if (phase == InstallPhase::kWaiting) {
            secondWaiting.set_value();
        }
    };
    InstallOutcome outcomes[2];
    std::thread one([&] { outcomes[0] = InstallAction(fs, Bytes(pack), options).Run(first); });
    firstHolds.get_future().wait();
    std::thread two([&] { outcomes[1] = InstallAction(fs, Bytes(pack), options).Run(second); });
    one.join();
    two.join();
    EXPECT_EQ(outcomes[0].problem, InstallProblem::kNone);
    EXPECT_EQ(outcomes[1].problem, InstallProblem::kNone);
    EXPECT_FALSE(outcomes[0].waited);
    EXPECT_TRUE(outcomes[1].waited);
    ASSERT_FALSE(secondPhases.empty());
    EXPECT_EQ(secondPhases.front(), InstallPhase::kWaiting);
    EXPECT_EQ(fs.Find(InScripts("\\lib\\A.lua"))->data, "return 1\n");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The system's reasons end with a full stop, Chinese or Western; none is left before "（错误代码 N）".
TEST_F(InstallActionTest, TheReasonHasNoDoubledPunctuation) {
    class Wordy final : public SystemServices {
      public:
        explicit Wordy(MemoryFileSystem& fs) : fs_(fs) {}
        std::string text;
        std::string AppDataFolder() override { return fs_.AppDataFolder(); }
        void ShowMessage(std::string_view t, std::string_view c, MessageIcon i) noexcept override {
            fs_.ShowMessage(t, c, i);
        }
        bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const override {
            return fs_.AnsiToUtf8(bytes, utf8);
        }
        std::string ErrorText(std::uint32_t) const override { return text; }
        ErrorKind KindOf(std::uint32_t code) const noexcept override { return fs_.KindOf(code); }
        std::unique_ptr<InstallLock> LockInstallTarget(std::string_view dir,
                                                       const std::function<void()>& waiting) override {
            return fs_.LockInstallTarget(dir, waiting);
        }
        bool FreeSpace(std::string_view folder, std::uint64_t* bytes) override { return fs_.FreeSpace(folder, bytes); }
        LocalTime Now() const override { return fs_.Now(); }
        std::uint32_t LastError() const noexcept override { return fs_.LastError(); }

      private:
        MemoryFileSystem& fs_;
    };
    AddScriptsDir();
    fs.spaceLeft = 10;
    Wordy wordy(fs);
    const std::pair<const char*, const char*> cases[] = {
        {"磁盘空间不足。\r\n", "原因：磁盘空间不足（错误代码 28）"},
        {"There is not enough space on the disk.\r\n", "原因：There is not enough space on the disk（错误代码 28）"},
        {"磁盘已满", "原因：磁盘已满（错误代码 28）"},
    };
    for (const auto& [text, expected] : cases) {
        wordy.text = text;
        InstallAction action(Platform(fs, fs, wordy), Bytes(pack), options);
        const InstallMessage shown = action.Describe(action.Run());
        EXPECT_NE(shown.text.find(expected), std::string::npos) << shown.text;
        EXPECT_EQ(shown.text.find("。（"), std::string::npos) << shown.text;
    }
}

TEST_F(InstallActionTest, TheBoxIsShownThroughThePlatform) {
    AddScriptsDir();
    InstallAction action(fs, Bytes(pack), options);
    action.Report(action.Run());
    ASSERT_EQ(fs.messages.size(), 1u);
    EXPECT_NE(fs.messages[0].find("安装完成"), std::string::npos) << fs.messages[0];
}

}  // namespace
}  // namespace lumo

namespace lumo {
namespace {

// A cancel asked at the k-th question, for every k: before the commit the folder ends exactly as before
// (no archive, no staging folder, no scripts folder that was not there); once the commit has begun it is
// no longer asked, and the install completes.
TEST_F(InstallActionTest, ACancelBeforeTheCommitLeavesTheFolderAsItWas) {
    const std::string bigger = BuildZip({Folder("lib/"), File("lib/A.lua", "return 1\n"), File("lib/B.lua", "b"),
                                         File("lib/C.lua", "c"), File("LUMOVIP.lua", "print('lumo')\n")});
    for (const bool withScripts : {true, false}) {
        for (const unsigned threads : {1u, 4u}) {
            bool completed = false;
            for (int k = 0; !completed; ++k) {
                SCOPED_TRACE("scripts folder " + std::to_string(withScripts) + ", threads " + std::to_string(threads) +
                             ", cancelled at question " + std::to_string(k));
                ASSERT_LT(k, 100);
                fs.Reset();
                SetUp();
                options.threads = threads;
                if (withScripts) {
                    AddScriptsDir();
                    fs.AddFile(InScripts("\\LUMOVIP.lua"), "the user's copy", kAttrNormal, kOldTimes);
                } else {
                    AddStand();
                }
                const auto before = fs.Nodes();
                int asked = 0;
                bool committing = false;
                InstallCallbacks callbacks;
                callbacks.phase = [&](InstallPhase phase) { committing = phase == InstallPhase::kFinishing; };
                callbacks.cancelRequested = [&] {
                    EXPECT_FALSE(committing);
                    return asked++ >= k;
                };
                const InstallOutcome outcome = Install(bigger, callbacks);
                if (outcome.problem == InstallProblem::kNone) {
                    completed = true;
                    EXPECT_EQ(fs.Find(InScripts("\\LUMOVIP.lua"))->data, "print('lumo')\n");
                } else {
                    EXPECT_EQ(outcome.problem, InstallProblem::kCancelled) << message.text;
                    EXPECT_EQ(fs.Nodes(), before);
                    EXPECT_FALSE(outcome.archiveLeftBehind);
                    EXPECT_FALSE(outcome.leftovers);
                }
                EXPECT_EQ(fs.OpenCount(), 0u);
                EXPECT_EQ(Leftovers(), std::vector<std::string>{});
            }
        }
    }
}

// The index reads only the bytes it is given: a pack cut short anywhere is not read, or read within what
// is left, and never past its end (the sanitizer build checks the reads).
TEST_F(InstallActionTest, APackCutShortIsNotIndexedPastItsEnd) {
    const std::string withComment = pack.substr(0, pack.size() - 2) + std::string("\x05\x00", 2) + "12345";
    for (const std::string& whole : {pack, withComment}) {
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            const std::optional<ZipIndex> index = ZipIndex::Read(cut, fs);
            if (index) {
                EXPECT_LE(index->Size().files, 2u) << length;
            }
        }
        const std::optional<ZipIndex> full = ZipIndex::Read(Bytes(whole), fs);
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(full->Size().bytes, 9u + 14u);
    }
}

// The space check reads the pack's directory as the extraction does: a pack in Zip64 records is measured
// as any other, not taken for the size of its archive alone.
TEST_F(InstallActionTest, AZip64PackIsMeasuredLikeAnyOther) {
    const std::string zip64 = test::BuildZip64({File("a.lua", "123456789"), File("b/c.lua", "abcdefghijklmn")});
    EXPECT_EQ(InstallAction(fs, Bytes(zip64), options).SpaceNeeded(), zip64.size() + 2 * kClusterSize);
}

// Too little room on the volume: said before anything is written, with both figures; exactly enough
// installs. What counts: the archive and each file rounded up to a cluster.
TEST_F(InstallActionTest, TooLittleSpaceIsFoundBeforeAnythingIsWritten) {
    const std::optional<ZipIndex> index = ZipIndex::Read(Bytes(pack), fs);
    ASSERT_TRUE(index.has_value());
    const std::optional<PackSize> size = index->Size();
    EXPECT_EQ(size->files, 2u);
    EXPECT_EQ(size->bytes, 9u + 14u);
    EXPECT_EQ(size->onDisk, 2 * kClusterSize);
    const std::uint64_t needed = pack.size() + 2 * kClusterSize;
    EXPECT_EQ(InstallAction(fs, Bytes(pack), options).SpaceNeeded(), needed);

    for (const bool withScripts : {true, false}) {
        SCOPED_TRACE(withScripts);
        fs.Reset();
        SetUp();
        withScripts ? AddScriptsDir() : AddStand();
        fs.freeSpace = needed - 1;
        std::vector<std::string> changed;
        fs.onChange = [&](std::string_view path) { changed.emplace_back(path); };
        const InstallOutcome outcome = Install(pack);
        EXPECT_EQ(outcome.problem, InstallProblem::kNotEnoughSpace);
        EXPECT_EQ(outcome.bytesNeeded, needed);
        EXPECT_EQ(outcome.bytesFree, needed - 1);
        EXPECT_EQ(changed, std::vector<std::string>{});
        EXPECT_TRUE(message.text.starts_with("安装失败：磁盘空间不足。")) << message.text;

        fs.onChange = nullptr;
        fs.freeSpace = needed;
        EXPECT_EQ(Install(pack).problem, InstallProblem::kNone) << message.text;
    }
    // A system that cannot tell does not stop the install.
    fs.freeSpace = 0;
    EXPECT_EQ(Install(pack).problem, InstallProblem::kNone) << message.text;
}

}  // namespace
}  // namespace lumo
