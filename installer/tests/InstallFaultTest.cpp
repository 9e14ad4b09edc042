// Fault injection over a whole install, exhaustively, on a small pack (nested folders, an older version of
// the pack installed, the user's own files beside it; and again with part of the pack already in place,
// so that files are skipped, and the last install's backup beside it): every file-system call of the
// install is made to fail in turn, alone, or as the moment the process dies. After each run the scripts
// folder is exactly as it was before (names, contents, attributes, times) or exactly installed; after a
// death, the next install repairs what was left, and the install after any of it succeeds. Serial, so
// that the k-th call is the same call every time; a last sweep runs the writer pool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "InstallAction.h"
#include "MemoryFileSystem.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "ZipEntry.h"

namespace lumo {
namespace {

using test::File;
using test::Folder;
using test::Native;
using Tree = std::map<std::string, MemoryFileSystem::Node, std::less<>>;

constexpr FileTimes kOld{131000000000000000ULL, 131000000000000005ULL, 131000000000000009ULL};
const std::uint64_t kPackTime = DosTimeToFileTime(test::kDefaultDosTime);
const FileTimes kPackTimes{kPackTime, kPackTime, kPackTime};

std::string MakePack() {
    std::vector<test::TestEntry> entries = {
        Folder("LumoLuaScript/"),
        File("LumoLuaScript/main.lua", "require 'lib.a0'\n"),
        Folder("LumoLuaScript/lib/"),
        Folder("LumoLuaScript/lib/deep/"),
        Folder("LumoLuaScript/empty/"),
        File("README.txt", "Lumo\n"),
        Folder("LumoSCRIPTS/"),
        File("LumoSCRIPTS/conf/settings.ini", "[lumo]\nvolume=3\n"),
        File("Lumo\xE4\xB8\xAD\xE6\x96\x87.lua", "-- chinese name\n"),
    };
    entries.back().flags = 0x0800;
    test::TestEntry vip = File("LUMOVIP.lua", "print('vip')\n");
    vip.externalAttributes = 0x21;  // read-only, as packs made on Windows carry it
    entries.push_back(vip);
    for (unsigned i = 0; i < 4; ++i) {
        entries.push_back(File("LumoLuaScript/lib/a" + std::to_string(i) + ".lua", test::TextBytes(200 + 50 * i, i)));
        entries.push_back(File("LumoLuaScript/vehicles/car" + std::to_string(i) + ".xml", "<car/>"));
    }
    for (int i = 0; i < 3; ++i) {
        entries.push_back(File("LumoLuaScript/lib/deep/d" + std::to_string(i) + ".lua", "return " + std::to_string(i)));
        entries.push_back(File("LumoSCRIPTS/s" + std::to_string(i) + ".lua", "-- s"));
    }
    entries.push_back(File("LumoLuaScript/lib/big.lua", test::TextBytes(150000, 99)));
    return test::BuildZip(entries);
}

// The parameter: part of the pack is already in place as the pack has it.
class InstallFaults : public ::testing::TestWithParam<bool> {
  protected:
    const std::string pack = MakePack();
    const std::string roaming = Native("C:\\Users\\player\\AppData\\Roaming");
    const std::string scripts = Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts");

    std::string In(const char* relative) const { return scripts + Native(relative); }

    // The state before the click: an older version of the pack and the user's own files, or (without
    // `scriptsDir`) Stand without a scripts folder.
    void MakeBefore(MemoryFileSystem& fs, bool scriptsDir = true) const {
        fs.appDataFolder = roaming + kPathSeparator;
        for (const char* folder :
             {"C:", "C:\\Users", "C:\\Users\\player", "C:\\Users\\player\\AppData",
              "C:\\Users\\player\\AppData\\Roaming", "C:\\Users\\player\\AppData\\Roaming\\Stand"}) {
            fs.AddFolder(Native(folder));
        }
        if (!scriptsDir) {
            return;
        }
        fs.AddFolder(scripts);
        fs.AddFile(In("\\LUMOVIP.lua"), "an older vip", kAttrReadOnly, kOld);
        fs.AddFile(In("\\my own.lua"), "the user's", kAttrNormal, kOld);
        fs.AddFolder(In("\\LumoLuaScript"));
        fs.AddFile(In("\\LumoLuaScript\\main.lua"), "an older main", kAttrNormal, kOld);
        fs.AddFolder(In("\\LumoLuaScript\\lib"));
        fs.AddFile(In("\\LumoLuaScript\\lib\\a0.lua"), "an older a0", kAttrNormal, kOld);
        fs.AddFile(In("\\LumoLuaScript\\lib\\old-only.lua"), "gone from the pack", kAttrNormal, kOld);
        fs.AddFile(In("\\LumoLuaScript\\lib\\deep"), "a file where the pack now has a folder", kAttrHidden, kOld);
        fs.AddFolder(In("\\LumoLuaScript\\vehicles"));
        fs.AddFile(In("\\LumoLuaScript\\vehicles\\car0.xml"), "<old/>", kAttrNormal, kOld);
        fs.AddFile(In("\\LumoLuaScript\\vehicles\\mine.xml"), "<mine/>", kAttrNormal, kOld);
        // Only names of the pack in it: it goes aside whole.
        fs.AddFolder(In("\\LumoSCRIPTS"));
        fs.AddFile(In("\\LumoSCRIPTS\\s0.lua"), "an older s0", kAttrNormal, kOld);
        fs.AddFile(In("\\LumoSCRIPTS\\s2.lua"), "an older s2", kAttrReadOnly, kOld);
        fs.AddFolder(In("\\LumoSCRIPTS\\conf"));
        fs.AddFile(In("\\LumoSCRIPTS\\conf\\settings.ini"), "[old]", kAttrNormal, kOld);
        if (!GetParam()) {
            return;
        }
        // Already as the pack has them (some with other times, one read-only), then one of the same
        // size with other content; and in the folder that went aside whole, one that now keeps it merged.
        fs.AddFile(In("\\README.txt"), "Lumo\n", kAttrNormal, kPackTimes);
        fs.AddFile(In("\\LumoLuaScript\\lib\\a1.lua"), test::TextBytes(250, 1), kAttrNormal, kPackTimes);
        fs.AddFile(In("\\LumoLuaScript\\lib\\a2.lua"), test::TextBytes(300, 2), kAttrReadOnly, kOld);
        fs.AddFile(In("\\LumoLuaScript\\lib\\a3.lua"), test::TextBytes(350, 7), kAttrNormal, kPackTimes);
        fs.AddFile(In("\\LumoLuaScript\\lib\\big.lua"), test::TextBytes(150000, 99), kAttrNormal, kPackTimes);
        fs.AddFile(In("\\LumoLuaScript\\vehicles\\car1.xml"), "<car/>", kAttrNormal, kOld);
        fs.AddFile(In("\\LumoSCRIPTS\\s1.lua"), "-- s", kAttrNormal, kPackTimes);
        fs.AddFolder(scripts + std::string(kBackupFolderSuffix));
        fs.AddFile(scripts + std::string(kBackupFolderSuffix) + Native("\\main.lua"), "the last install's", kAttrNormal,
                   kOld);
    }

    InstallOptions Options(int attempts, unsigned threads = 1) const {
        InstallOptions options;
        options.threads = threads;
        options.retry = RetryPolicy{attempts, std::chrono::milliseconds(0)};
        options.archiveRetry = RetryPolicy{attempts, std::chrono::milliseconds(0)};
        return options;
    }

    // One install, through the faults.
    InstallOutcome Install(MemoryFileSystem& fs, test::FaultInjection& faults, const InstallOptions& options,
                           InstallMessage* message = nullptr) const {
        InstallAction action(Platform(faults, faults, fs), Bytes(), options);
        const InstallOutcome outcome = action.Run();
        if (message != nullptr) {
            *message = action.Describe(outcome);
        }
        return outcome;
    }

    std::span<const std::uint8_t> Bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()};
    }

    // The states a run may end in: as before, and installed.
    void Expect(bool scriptsDir, Tree* before, Tree* after, std::size_t* calls, const InstallOptions& options) const {
        MemoryFileSystem fs;
        MakeBefore(fs, scriptsDir);
        *before = fs.Nodes();
        test::FaultInjection faults(fs, fs);
        const InstallOutcome outcome = Install(fs, faults, options);
        ASSERT_EQ(outcome.problem, InstallProblem::kNone);
        *after = fs.Nodes();
        *calls = faults.Calls();
        ASSERT_NE(*before, *after);
        if (GetParam() && scriptsDir) {
            ASSERT_EQ(outcome.filesUpToDate, 6u);
            ASSERT_FALSE(outcome.backupDir.empty());
        }
    }

    // A fresh install, with nothing failing, succeeds and leaves exactly the installed tree.
    void ExpectAFreshInstallWorks(MemoryFileSystem& fs, const Tree& after, const InstallOptions& options) const {
        test::FaultInjection healthy(fs, fs);
        InstallMessage message;
        EXPECT_EQ(Install(fs, healthy, options, &message).problem, InstallProblem::kNone) << message.text;
        EXPECT_TRUE(fs.Nodes() == after) << "the fresh install did not give the installed tree";
    }
};

// The tree without what the install reported it could not delete: its hidden folders and journal, the
// archive file. (One failed deletion cannot be tried again when retries are off; the next install
// deletes them, which each case checks too.)
Tree Tidied(Tree tree, const InstallOutcome& outcome) {
    std::erase_if(tree, [&outcome](const auto& item) {
        const std::string& path = item.first;
        return (outcome.leftovers && path.find(kPathSeparator + std::string(".lumo-")) != std::string::npos) ||
               (outcome.archiveLeftBehind && path.ends_with(kPathSeparator + std::string(kArchiveFileName)));
    });
    return tree;
}

// The installed tree as a successful run that met a fault may give it. The backup folder is as in the
// clean run; or, when the run reported none (it could not be made: the install is complete without
// it), what was left of the last one; or it holds files besides those the clean run kept, each with the
// pack's content: files that could not be compared, so were replaced. Anything else in it gives the
// clean run's tree, which then does not match.
Tree Installed(const Tree& tree, const Tree& before, const Tree& after, const std::string& scripts,
               const InstallOutcome& outcome) {
    const std::string backup = scripts + std::string(kBackupFolderSuffix);
    const auto inBackup = [&backup](const std::string& path) {
        return path == backup || (path.starts_with(backup) && path[backup.size()] == kPathSeparator);
    };
    Tree expected = after;
    std::erase_if(expected, [&](const auto& item) { return inBackup(item.first); });
    for (const auto& [path, node] : tree) {
        if (!inBackup(path)) {
            continue;
        }
        const Tree& source = outcome.backupDir.empty() ? before : after;
        const auto kept = source.find(path);
        const auto installed = after.find(scripts + path.substr(backup.size()));
        const bool same = kept != source.end() && kept->second == node;
        const bool packCopy = !outcome.backupDir.empty() && !node.isFolder && installed != after.end() &&
                              installed->second.data == node.data;
        if (!same && !packCopy && !(node.isFolder && !outcome.backupDir.empty())) {
            return after;
        }
        expected.emplace(path, node);
    }
    return expected;
}

// Installed, except that files left in place because their content was already the pack's may still have
// their old times and attributes: a process killed after the commit before it set them, or a call that
// set them failing (the content and the place are right all the same). The next
// install sets them (each case checks that it gives the installed tree).
bool InstalledButTimes(const Tree& tree, const Tree& before, const Tree& after) {
    if (tree.size() != after.size()) {
        return false;
    }
    for (const auto& [path, node] : after) {
        const auto there = tree.find(path);
        const auto was = before.find(path);
        if (there == tree.end() || (there->second != node && (was == before.end() || there->second != was->second ||
                                                              was->second.data != node.data))) {
            return false;
        }
    }
    return true;
}

// Which of the two states a tree is in, for the messages.
const char* StateOf(const Tree& tree, const Tree& before, const Tree& after) {
    return tree == before ? "before" : tree == after ? "installed" : "a mix";
}

TEST_P(InstallFaults, AnyOneFailingCallLeavesTheFolderAsBeforeOrInstalled) {
    for (const bool scriptsDir : {true, false}) {
        // Without retries every failure counts; with them, one failure of a move or a deletion is
        // absorbed. Stand without a scripts folder runs with them: its folder goes again on a failure.
        for (const int attempts : scriptsDir ? std::vector<int>{1, 3} : std::vector<int>{3}) {
            const InstallOptions options = Options(attempts);
            Tree before;
            Tree after;
            std::size_t calls = 0;
            Expect(scriptsDir, &before, &after, &calls, options);
            std::size_t failed = 0;
            for (std::size_t k = 1; k <= calls; ++k) {
                SCOPED_TRACE("scripts folder " + std::to_string(scriptsDir) + ", attempts " + std::to_string(attempts) +
                             ", call " + std::to_string(k) + " of " + std::to_string(calls) + " fails");
                MemoryFileSystem fs;
                MakeBefore(fs, scriptsDir);
                test::FaultInjection faults(fs, fs);
                faults.record = true;
                faults.FailOnly(k);
                InstallMessage message;
                const InstallOutcome outcome = Install(fs, faults, options, &message);
                const Tree tree = Tidied(fs.Nodes(), outcome);
                const bool ok = outcome.problem == InstallProblem::kNone;
                const Tree installed = ok ? Installed(tree, before, after, scripts, outcome) : after;
                ASSERT_TRUE(ok ? tree == installed || InstalledButTimes(tree, before, installed) : tree == before)
                    << "ended " << StateOf(tree, before, installed) << ", call: " << faults.Trace()[k - 1]
                    << ", box: " << message.text;
                EXPECT_EQ(fs.OpenCount(), 0u);
                if (!ok) {
                    ++failed;
                    EXPECT_TRUE(message.text.find("没有任何改动") != std::string::npos ||
                                message.text.find("安装没有开始") != std::string::npos)
                        << message.text;
                }
                ExpectAFreshInstallWorks(fs, ok ? installed : after, options);
            }
            std::printf(
                "[ faults   ] scripts folder %d, %d attempts: %zu calls failed one at a time, %zu installs "
                "failed and changed nothing, %zu succeeded\n",
                scriptsDir ? 1 : 0, attempts, calls, failed, calls - failed);
        }
    }
}

// A kill at any moment (every call from the k-th on fails and does nothing), then the repair the next
// install begins with: the folder is whole, as before or installed; a repair cut short itself is
// repaired in its turn.
TEST_P(InstallFaults, AnInstallKilledAtAnyCallIsRepairedByTheNextOne) {
    const InstallOptions options = Options(1);
    Tree before;
    Tree after;
    std::size_t calls = 0;
    Expect(true, &before, &after, &calls, options);
    std::size_t repairedBack = 0;
    std::size_t repairedForward = 0;
    std::size_t nested = 0;
    for (std::size_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE("killed at call " + std::to_string(k) + " of " + std::to_string(calls));
        const auto killAt = [&](MemoryFileSystem& fs) {
            MakeBefore(fs);
            test::FaultInjection faults(fs, fs);
            faults.DeadFrom(k);
            (void)Install(fs, faults, options);
            fs.CloseEverything();  // what the system does for a process that ended
        };
        MemoryFileSystem fs;
        killAt(fs);
        const Tree killed = fs.Nodes();
        test::FaultInjection counting(fs, fs);
        ASSERT_TRUE(InstallAction(Platform(counting, counting, fs), Bytes(), options).Repair());
        const Tree tree = fs.Nodes();
        ASSERT_TRUE(tree == before || tree == after || InstalledButTimes(tree, before, after))
            << "the repair left " << StateOf(tree, before, after);
        (tree == before ? repairedBack : repairedForward) += 1;
        const std::size_t repairCalls = counting.Calls();
        ExpectAFreshInstallWorks(fs, after, options);

        // The repair killed in its turn, at each of its calls, then repaired once more. Only where there
        // is more to repair than a look around.
        if (killed == before || repairCalls <= 8) {
            continue;
        }
        for (std::size_t m = 1; m <= repairCalls; ++m) {
            SCOPED_TRACE("and the repair killed at its call " + std::to_string(m));
            MemoryFileSystem again;
            killAt(again);
            test::FaultInjection dying(again, again);
            dying.DeadFrom(m);
            (void)InstallAction(Platform(dying, dying, again), Bytes(), options).Repair();
            again.CloseEverything();
            test::FaultInjection healthy(again, again);
            ASSERT_TRUE(InstallAction(Platform(healthy, healthy, again), Bytes(), options).Repair());
            const Tree repaired = again.Nodes();
            ASSERT_TRUE(repaired == before || repaired == after || InstalledButTimes(repaired, before, after))
                << "the second repair left " << StateOf(repaired, before, after);
            ++nested;
        }
    }
    std::printf(
        "[ faults   ] killed at each of %zu calls: %zu repaired back to before, %zu completed; %zu repairs "
        "killed and repaired again\n",
        calls, repairedBack, repairedForward, nested);
}

// A move fails part-way through the commit, and the undo that follows is cut short at each of its calls:
// the repair finishes the undo (or, if even its first step was lost, completes the install).
TEST_P(InstallFaults, AnUndoCutShortIsFinishedByTheNextInstall) {
    const InstallOptions options = Options(1);
    Tree before;
    Tree after;
    std::size_t calls = 0;
    Expect(true, &before, &after, &calls, options);
    // The commit's moves, found in a clean run's calls: after the journal becomes ".lumo-commit".
    MemoryFileSystem traced;
    MakeBefore(traced);
    test::FaultInjection tracing(traced, traced);
    tracing.record = true;
    ASSERT_EQ(Install(traced, tracing, options).problem, InstallProblem::kNone);
    const std::vector<std::string> trace = tracing.Trace();
    std::vector<std::size_t> moves;
    bool committing = false;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].find("Move") != std::string::npos && trace[i].ends_with(std::string(kCommitJournalName))) {
            committing = true;
        } else if (trace[i].find("RemoveFile") != std::string::npos &&
                   trace[i].ends_with(std::string(kCommitJournalName))) {
            break;
        } else if (committing && trace[i].find(" Move ") != std::string::npos &&
                   trace[i].find(std::string(kBackupFolderSuffix)) == std::string::npos) {
            moves.push_back(i + 1);
        }
    }
    ASSERT_GT(moves.size(), 10u);
    std::size_t runs = 0;
    for (const std::size_t j : moves) {
        for (std::size_t k = j + 1; k <= j + 2 * moves.size() + 12; ++k) {
            SCOPED_TRACE("call " + std::to_string(j) + " fails, killed at " + std::to_string(k));
            MemoryFileSystem fs;
            MakeBefore(fs);
            test::FaultInjection faults(fs, fs);
            faults.FailThenDeadFrom(j, k);
            (void)Install(fs, faults, options);
            fs.CloseEverything();
            test::FaultInjection healthy(fs, fs);
            ASSERT_TRUE(InstallAction(Platform(healthy, healthy, fs), Bytes(), options).Repair());
            const Tree tree = fs.Nodes();
            ASSERT_TRUE(tree == before || tree == after || InstalledButTimes(tree, before, after))
                << "the repair left " << StateOf(tree, before, after);
            ++runs;
        }
    }
    std::printf("[ faults   ] %zu commit moves failed, each undo killed at each following call: %zu runs\n",
                moves.size(), runs);
}

// The writer pool: which call is the k-th varies from run to run, but never the outcome's shape.
TEST_P(InstallFaults, WithTheWriterPoolToo) {
    const InstallOptions options = Options(1, 4);
    Tree before;
    Tree after;
    std::size_t calls = 0;
    Expect(true, &before, &after, &calls, options);
    for (std::size_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + " fails");
        MemoryFileSystem fs;
        MakeBefore(fs);
        test::FaultInjection faults(fs, fs);
        faults.record = true;
        faults.FailOnly(k);
        InstallMessage message;
        const InstallOutcome outcome = Install(fs, faults, options, &message);
        const Tree tree = Tidied(fs.Nodes(), outcome);
        const bool ok = outcome.problem == InstallProblem::kNone;
        const Tree installed = ok ? Installed(tree, before, after, scripts, outcome) : after;
        ASSERT_TRUE(ok ? tree == installed || InstalledButTimes(tree, before, installed) : tree == before)
            << "ended " << StateOf(tree, before, installed) << ", call: " << faults.Trace()[k - 1];
        EXPECT_EQ(fs.OpenCount(), 0u);
        ExpectAFreshInstallWorks(fs, ok ? installed : after, options);
    }
}

INSTANTIATE_TEST_SUITE_P(Before, InstallFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("PartlyInPlace") : std::string("OlderVersion");
                         });

}  // namespace
}  // namespace lumo
