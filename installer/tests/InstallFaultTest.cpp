// Fault injection over a whole install, exhaustively, on a small pack (nested folders, an older version of
// the pack installed, the user's own files beside it; and again with part of the pack already in place,
// so that files are skipped, and the last install's backup beside it): every file-system call of the
// install is made to fail in turn, alone, or as the moment the process dies. After each run the scripts
// folder is exactly as it was before (names, contents, attributes, times) or exactly installed; after a
// death, the next install repairs what was left, and the install after any of it succeeds. Serial, so
// that the k-th call is the same call every time; a last sweep runs the writer pool. Each sweep runs
// under the portable rules and under Windows' (MemoryFileSystem::Rules::kWindows: names without case,
// delete pending, sharing, folder renames refused while a file in them is open, path limits).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "TestSupport.h"
#include "TreeStates.h"
#include "ZipBuilder.h"
#include "install/InstallAction.h"
#include "platform/PathRules.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ZipEntry.h"

namespace lumo {
namespace {

using test::File;
using test::Folder;
using test::InstalledButTimes;
using test::Native;
using test::StateOf;
using test::Tree;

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

// How a sweep's installs run: with the platform's patience (PatientFolders, its waits skipped) or
// without, and with a scanner that holds each file written until it has refused a few moves or deletions.
struct Sweep {
    InstallOptions options;
    bool patient = false;
    unsigned scannerHolds = 0;
};

// A transient refusal of the double, or the injected failure, so that a patient run absorbs one.
bool TransientHere(PatientFolders::Call call, std::string_view path, std::uint32_t error) noexcept {
    return error == test::FaultInjection::kInjectedError || MemoryFileSystem::IsTransient(call, path, error);
}

void NoWait(std::chrono::milliseconds /*pause*/) noexcept {}

// The parameter: the rules of the double, and whether part of the pack is already in place as the pack
// has it.
struct FaultParam {
    MemoryFileSystem::Rules rules;
    bool partlyInPlace;
};

class InstallFaults : public ::testing::TestWithParam<FaultParam> {
  protected:
    const MemoryFileSystem::Rules rules = GetParam().rules;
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
        if (!GetParam().partlyInPlace) {
            return;
        }
        // Already as the pack has them (some with other times, one read-only), then one of the same
        // size with other content; and in the folder that went aside whole, one that now keeps it merged.
        fs.AddFile(In("\\README.txt"), "Lumo\n", kAttrNormal, kPackTimes);
        fs.AddFile(In("\\LumoLuaScript\\lib\\a1.lua"), test::TextBytes(250, 1), kAttrNormal, kPackTimes);
        fs.AddFile(In("\\LumoLuaScript\\lib\\a2.lua"), test::TextBytes(300, 2), kAttrReadOnly, kOld);
        fs.AddFile(In("\\LumoLuaScript\\lib\\a3.lua"), test::TextBytes(350, 7), kAttrNormal, kOld);
        fs.AddFile(In("\\LumoLuaScript\\lib\\big.lua"), test::TextBytes(150000, 99), kAttrNormal, kPackTimes);
        fs.AddFile(In("\\LumoLuaScript\\vehicles\\car1.xml"), "<car/>", kAttrNormal, kOld);
        fs.AddFile(In("\\LumoSCRIPTS\\s1.lua"), "-- s", kAttrNormal, kPackTimes);
        fs.AddFolder(scripts + std::string(kBackupFolderSuffix));
        fs.AddFile(scripts + std::string(kBackupFolderSuffix) + Native("\\main.lua"), "the last install's", kAttrNormal,
                   kOld);
    }

    Sweep Options(bool patient, unsigned threads = 1, unsigned scannerHolds = 0) const {
        Sweep run;
        run.options.threads = threads;
        run.patient = patient;
        run.scannerHolds = scannerHolds;
        return run;
    }

    void Prepare(MemoryFileSystem& fs, const Sweep& run, bool scriptsDir = true) const {
        MakeBefore(fs, scriptsDir);
        fs.scanner.refusals = run.scannerHolds;
    }

    // One install, through the faults.
    InstallOutcome Install(MemoryFileSystem& fs, test::FaultInjection& faults, const Sweep& run,
                           InstallMessage* message = nullptr) const {
        PatientFolders patient(faults, TransientHere, NoWait);
        InstallAction action(Platform(faults, run.patient ? static_cast<FolderOperations&>(patient) : faults, fs),
                             Bytes(), run.options);
        const InstallOutcome outcome = action.Run();
        if (message != nullptr) {
            *message = action.Describe(outcome);
        }
        return outcome;
    }

    bool Repair(MemoryFileSystem& fs, test::FaultInjection& faults, const Sweep& run) const {
        PatientFolders patient(faults, TransientHere, NoWait);
        return InstallAction(Platform(faults, run.patient ? static_cast<FolderOperations&>(patient) : faults, fs),
                             Bytes(), run.options)
            .Repair();
    }

    std::span<const std::uint8_t> Bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()};
    }

    // The states a run may end in: as before, and installed.
    void Expect(bool scriptsDir, Tree* before, Tree* after, std::size_t* calls, const Sweep& options) const {
        MemoryFileSystem fs(rules);
        Prepare(fs, options, scriptsDir);
        *before = fs.Nodes();
        test::FaultInjection faults(fs, fs);
        const InstallOutcome outcome = Install(fs, faults, options);
        ASSERT_EQ(outcome.problem, InstallProblem::kNone);
        *after = fs.Nodes();
        *calls = faults.Calls();
        ASSERT_NE(*before, *after);
        if (GetParam().partlyInPlace && scriptsDir) {
            ASSERT_EQ(outcome.filesUpToDate, 6u);
            ASSERT_FALSE(outcome.backupDir.empty());
        }
    }

    // A fresh install, with nothing failing, succeeds and leaves exactly the installed tree.
    void ExpectAFreshInstallWorks(MemoryFileSystem& fs, const Tree& after, const Sweep& options) const {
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
        // Under Windows' rules the keys are folded.
        const std::string path = FoldName(item.first);
        return (outcome.leftovers &&
                path.find(FoldName(kPathSeparator + std::string(".lumo-"))) != std::string::npos) ||
               (outcome.archiveLeftBehind && path.ends_with(FoldName(kPathSeparator + std::string(kArchiveFileName))));
    });
    return tree;
}

// The installed tree as a successful run that met a fault may give it. The backup folder is as in the
// clean run; or, when the run reported none (it could not be made: the install is complete without
// it), what was left of the last one; or it holds files besides those the clean run kept, each with the
// pack's content: files that could not be compared, so were replaced. Anything else in it gives the
// clean run's tree, which then does not match.
Tree Installed(const Tree& tree, const Tree& before, const Tree& after, const std::string& scriptsPath,
               const InstallOutcome& outcome, MemoryFileSystem::Rules rules) {
    // Under Windows' rules the keys are folded.
    const auto key = [rules](std::string path) {
        return rules == MemoryFileSystem::Rules::kWindows ? FoldName(path) : path;
    };
    const std::string scripts = key(scriptsPath);
    const std::string backup = key(scriptsPath + std::string(kBackupFolderSuffix));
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

const char* RulesName(MemoryFileSystem::Rules rules) {
    return rules == MemoryFileSystem::Rules::kWindows ? "Windows" : "portable";
}

TEST_P(InstallFaults, AnyOneFailingCallLeavesTheFolderAsBeforeOrInstalled) {
    for (const bool scriptsDir : {true, false}) {
        // Without patience every failure counts; with it, one failure of a move or a deletion is
        // absorbed, and so is a scanner's hold on each new file. Stand without a scripts folder runs
        // patiently: its folder goes again on a failure.
        const std::vector<Sweep> runs = scriptsDir
                                            ? std::vector<Sweep>{Options(false), Options(true), Options(true, 1, 3)}
                                            : std::vector<Sweep>{Options(true)};
        for (const Sweep& options : runs) {
            Tree before;
            Tree after;
            std::size_t calls = 0;
            Expect(scriptsDir, &before, &after, &calls, options);
            std::size_t failed = 0;
            for (std::size_t k = 1; k <= calls; ++k) {
                SCOPED_TRACE("scripts folder " + std::to_string(scriptsDir) + ", patient " +
                             std::to_string(options.patient) + ", scanner " + std::to_string(options.scannerHolds) +
                             ", call " + std::to_string(k) + " of " + std::to_string(calls) + " fails");
                MemoryFileSystem fs(rules);
                Prepare(fs, options, scriptsDir);
                test::FaultInjection faults(fs, fs);
                faults.record = true;
                faults.FailOnly(k);
                InstallMessage message;
                const InstallOutcome outcome = Install(fs, faults, options, &message);
                const Tree tree = Tidied(fs.Nodes(), outcome);
                const bool ok = outcome.problem == InstallProblem::kNone;
                const Tree installed = ok ? Installed(tree, before, after, scripts, outcome, rules) : after;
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
                "[ faults   ] %s rules, scripts folder %d, %s, scanner refusing %u times per file: %zu calls failed "
                "one at a "
                "time, %zu installs failed and changed nothing, %zu succeeded\n",
                RulesName(rules), scriptsDir ? 1 : 0, options.patient ? "patient" : "impatient", options.scannerHolds,
                calls, failed, calls - failed);
        }
    }
}

// A kill at any moment (every call from the k-th on fails and does nothing), then the repair the next
// install begins with: the folder is whole, as before or installed; a repair cut short itself is
// repaired in its turn.
TEST_P(InstallFaults, AnInstallKilledAtAnyCallIsRepairedByTheNextOne) {
    const Sweep options = Options(false);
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
            Prepare(fs, options);
            test::FaultInjection faults(fs, fs);
            faults.DeadFrom(k);
            (void)Install(fs, faults, options);
            fs.CloseEverything();  // what the system does for a process that ended
        };
        MemoryFileSystem fs(rules);
        killAt(fs);
        const Tree killed = fs.Nodes();
        test::FaultInjection counting(fs, fs);
        ASSERT_TRUE(Repair(fs, counting, options));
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
            MemoryFileSystem again(rules);
            killAt(again);
            test::FaultInjection dying(again, again);
            dying.DeadFrom(m);
            (void)Repair(again, dying, options);
            again.CloseEverything();
            test::FaultInjection healthy(again, again);
            ASSERT_TRUE(Repair(again, healthy, options));
            const Tree repaired = again.Nodes();
            ASSERT_TRUE(repaired == before || repaired == after || InstalledButTimes(repaired, before, after))
                << "the second repair left " << StateOf(repaired, before, after);
            ++nested;
        }
    }
    std::printf(
        "[ faults   ] %s rules: killed at each of %zu calls: %zu repaired back to before, %zu completed; %zu repairs "
        "killed and repaired again\n",
        RulesName(rules), calls, repairedBack, repairedForward, nested);
}

// A move fails part-way through the commit, and the undo that follows is cut short at each of its calls:
// the repair finishes the undo (or, if even its first step was lost, completes the install).
TEST_P(InstallFaults, AnUndoCutShortIsFinishedByTheNextInstall) {
    const Sweep options = Options(false);
    Tree before;
    Tree after;
    std::size_t calls = 0;
    Expect(true, &before, &after, &calls, options);
    // The commit's moves, found in a clean run's calls: after the journal becomes ".lumo-commit".
    MemoryFileSystem traced(rules);
    Prepare(traced, options);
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
            MemoryFileSystem fs(rules);
            Prepare(fs, options);
            test::FaultInjection faults(fs, fs);
            faults.FailThenDeadFrom(j, k);
            (void)Install(fs, faults, options);
            fs.CloseEverything();
            test::FaultInjection healthy(fs, fs);
            ASSERT_TRUE(Repair(fs, healthy, options));
            const Tree tree = fs.Nodes();
            ASSERT_TRUE(tree == before || tree == after || InstalledButTimes(tree, before, after))
                << "the repair left " << StateOf(tree, before, after);
            ++runs;
        }
    }
    std::printf("[ faults   ] %s rules: %zu commit moves failed, each undo killed at each following call: %zu runs\n",
                RulesName(rules), moves.size(), runs);
}

// The writer pool: which call is the k-th varies from run to run, but never the outcome's shape.
TEST_P(InstallFaults, WithTheWriterPoolToo) {
    if (rules == MemoryFileSystem::Rules::kWindows && kPathSeparator == '\\') {
        GTEST_SKIP() << "the native build runs it: the double is the same there, and under Wine starting the "
                        "pool's threads for each of the hundreds of installs takes minutes";
    }
    const Sweep options = Options(false, 4);
    Tree before;
    Tree after;
    std::size_t calls = 0;
    Expect(true, &before, &after, &calls, options);
    for (std::size_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + " fails");
        MemoryFileSystem fs(rules);
        Prepare(fs, options);
        test::FaultInjection faults(fs, fs);
        faults.record = true;
        faults.FailOnly(k);
        InstallMessage message;
        const InstallOutcome outcome = Install(fs, faults, options, &message);
        const Tree tree = Tidied(fs.Nodes(), outcome);
        const bool ok = outcome.problem == InstallProblem::kNone;
        const Tree installed = ok ? Installed(tree, before, after, scripts, outcome, rules) : after;
        ASSERT_TRUE(ok ? tree == installed || InstalledButTimes(tree, before, installed) : tree == before)
            << "ended " << StateOf(tree, before, installed) << ", call: " << faults.Trace()[k - 1];
        EXPECT_EQ(fs.OpenCount(), 0u);
        ExpectAFreshInstallWorks(fs, ok ? installed : after, options);
    }
}

// What only Windows' rules bring: a folder named as the pack's in another case, in a script the old
// hand-made folding did not know, is the pack's folder and is merged; folders of the user's named like
// the installer's own in another case are left alone (the install then fails, changing nothing); a
// scripts folder so deep that staged paths pass 259 characters while the final ones do not installs
// through the long path form, and without it fails cleanly.
TEST_P(InstallFaults, WindowsRulesOfNamesAndLengths) {
    if (rules != MemoryFileSystem::Rules::kWindows || GetParam().partlyInPlace) {
        GTEST_SKIP() << "Windows' rules only, once";
    }
    const std::string deepRoaming = Native("C:\\") + std::string(206, 'r');
    const std::string deepScripts = deepRoaming + Native("\\Stand\\Lua Scripts");
    struct Case {
        const char* what;
        std::function<void(MemoryFileSystem&)> arrange;
        bool installs;
        std::function<void(MemoryFileSystem&)> check;
    };
    const std::string armenian = "\xD4\xB1\xD4\xB2";  // "ԱԲ"; the pack has "աբ"
    const Case cases[] = {
        {"a folder of the pack's in Armenian capitals",
         [&](MemoryFileSystem& fs) {
             MakeBefore(fs);
             fs.AddFolder(scripts + kPathSeparator + armenian);
             fs.AddFile(scripts + kPathSeparator + armenian + Native("\\mine.lua"), "the user's");
         },
         true,
         [&](MemoryFileSystem& fs) {
             std::vector<FolderItem> items;
             ASSERT_EQ(fs.List(scripts + kPathSeparator + armenian, &items), FsStatus::kOk);
             EXPECT_EQ(items.size(), 2u) << "merged: the user's file and the pack's";
         }},
        {"the user's own \".LUMO-STAGING\"",
         [&](MemoryFileSystem& fs) {
             MakeBefore(fs);
             fs.AddFolder(In("\\.LUMO-STAGING"));
             fs.AddFile(In("\\.LUMO-STAGING\\notes.txt"), "the user's");
         },
         false, nullptr},
        {"the user's own \".Lumo-Aside\"",
         [&](MemoryFileSystem& fs) {
             MakeBefore(fs);
             fs.AddFolder(In("\\.Lumo-Aside"));
             fs.AddFile(In("\\.Lumo-Aside\\notes.txt"), "the user's");
         },
         false, nullptr},
        {"staged paths beyond 259 characters, through the long form",
         [&](MemoryFileSystem& fs) {
             fs.appDataFolder = deepRoaming + kPathSeparator;
             fs.AddFolder("C:");
             fs.AddFolder(deepRoaming);
             fs.AddFolder(deepRoaming + Native("\\Stand"));
             fs.AddFolder(deepScripts);
         },
         true,
         [&](MemoryFileSystem& fs) {
             EXPECT_GT(fs.LongestPath(), MemoryFileSystem::kMaxShortPath);
             for (const auto& [key, node] : fs.Nodes()) {
                 EXPECT_LE(key.size(), MemoryFileSystem::kMaxShortPath) << "a final path is short enough";
             }
         }},
        {"the same without it",
         [&](MemoryFileSystem& fs) {
             fs.longPathForm = false;
             fs.appDataFolder = deepRoaming + kPathSeparator;
             fs.AddFolder("C:");
             fs.AddFolder(deepRoaming);
             fs.AddFolder(deepRoaming + Native("\\Stand"));
             fs.AddFolder(deepScripts);
         },
         false, nullptr},
    };
    std::vector<test::TestEntry> armenianEntries = {test::Folder("\xD5\xA1\xD5\xA2/"),
                                                    test::File("\xD5\xA1\xD5\xA2/x.lua", "x")};
    for (test::TestEntry& entry : armenianEntries) {
        entry.flags = 0x0800;  // UTF-8 names
    }
    const std::string armenianPack = test::BuildZip(armenianEntries);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFileSystem fs(rules);
        c.arrange(fs);
        const Tree before = fs.Nodes();
        const std::string& bytes =
            std::string_view(c.what).find("Armenian") != std::string_view::npos ? armenianPack : pack;
        InstallAction action(Platform(fs), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        const InstallOutcome outcome = action.Run();
        EXPECT_EQ(outcome.problem == InstallProblem::kNone, c.installs) << action.Describe(outcome).text;
        if (!c.installs) {
            EXPECT_TRUE(fs.Nodes() == before) << "changed: " << action.Describe(outcome).text;
        } else if (c.check) {
            c.check(fs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Before, InstallFaults,
                         ::testing::Values(FaultParam{MemoryFileSystem::Rules::kPortable, false},
                                           FaultParam{MemoryFileSystem::Rules::kPortable, true},
                                           FaultParam{MemoryFileSystem::Rules::kWindows, false},
                                           FaultParam{MemoryFileSystem::Rules::kWindows, true}),
                         [](const ::testing::TestParamInfo<FaultParam>& param) {
                             return std::string(param.param.rules == MemoryFileSystem::Rules::kWindows ? "Windows"
                                                                                                       : "Portable") +
                                    (param.param.partlyInPlace ? "PartlyInPlace" : "OlderVersion");
                         });

}  // namespace
}  // namespace lumo
