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
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "TestSupport.h"
#include "TreeStates.h"
#include "ZipBuilder.h"
#include "install/InstallAction.h"
#include "install/InstallNames.h"
#include "install/PackContents.h"
#include "platform/PathRules.h"
#include "testing/MemoryFileSystem.h"
#include "zip/ZipEntry.h"
#include "zip/ZipIndex.h"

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

// Where the scripts folder is: as usual; on a volume of its own (a link or junction to another drive),
// so that the backup is copied; with the backup folder's first names taken by a file and a folder of the
// user's.
enum class Surroundings { kUsual, kOtherVolume, kNamesTaken };

const char* SurroundingsName(Surroundings where) {
    switch (where) {
        case Surroundings::kUsual:
            return "as usual";
        case Surroundings::kOtherVolume:
            return "on another volume";
        case Surroundings::kNamesTaken:
            return "the backup's names taken";
    }
    return "?";
}

// How a sweep's installs run: with the platform's patience (PatientFolders, its waits skipped) or
// without, and with a scanner that holds each file written until it has refused a few moves or deletions.
struct Sweep {
    InstallOptions options;
    bool patient = false;
    unsigned scannerHolds = 0;
    Surroundings where = Surroundings::kUsual;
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

    Sweep Options(bool patient, unsigned threads = 1, unsigned scannerHolds = 0,
                  Surroundings where = Surroundings::kUsual) const {
        Sweep run;
        run.options.threads = threads;
        run.patient = patient;
        run.scannerHolds = scannerHolds;
        run.where = where;
        return run;
    }

    void Prepare(MemoryFileSystem& fs, const Sweep& run, bool scriptsDir = true) const {
        MakeBefore(fs, scriptsDir);
        fs.scanner.refusals = run.scannerHolds;
        const std::string backup = scripts + std::string(kBackupFolderSuffix);
        if (run.where == Surroundings::kOtherVolume) {
            fs.AddVolume(scripts);
        } else if (run.where == Surroundings::kNamesTaken) {
            if (!GetParam().partlyInPlace) {
                fs.AddFile(backup, "the user's file named as the backup", kAttrNormal, kOld);
            }
            fs.AddFolder(backup + " (2)");
            fs.AddFile(backup + Native(" (2)\\notes.txt"), "the user's folder named as the backup", kAttrNormal, kOld);
        }
    }

    // The backup folder a clean run makes.
    std::string BackupOf(const Sweep& run) const {
        const bool taken = run.where == Surroundings::kNamesTaken;
        return scripts + std::string(kBackupFolderSuffix) +
               (taken                      ? " (3)"
                : GetParam().partlyInPlace ? " (2)"
                                           : "") +
               Native("\\2027-01-04 13.58.06");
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

    // The states a run may end in: as before, and installed; and where the clean run put its backup.
    struct Reference {
        Tree before;
        Tree after;
        std::size_t calls = 0;
        std::string backup;  // the clean run's backup folder, as spelt
    };
    Reference Expect(bool scriptsDir, const Sweep& options) const {
        Reference reference;
        MemoryFileSystem fs(rules);
        Prepare(fs, options, scriptsDir);
        reference.before = fs.Nodes();
        test::FaultInjection faults(fs, fs);
        const InstallOutcome outcome = Install(fs, faults, options);
        EXPECT_EQ(outcome.problem, InstallProblem::kNone);
        reference.after = fs.Nodes();
        reference.calls = faults.Calls();
        reference.backup = outcome.backupDir;
        EXPECT_NE(reference.before, reference.after);
        if (scriptsDir) {
            // The last release's backup folder holds files directly and has no mark, and names the user
            // took are the user's: never touched, the new one takes the next name.
            EXPECT_EQ(outcome.backupDir, BackupOf(options));
        }
        if (GetParam().partlyInPlace && scriptsDir) {
            EXPECT_EQ(outcome.filesUpToDate, 6u);
        }
        return reference;
    }

    // Under Windows' rules the keys are folded.
    std::string KeyOf(std::string path) const {
        return rules == MemoryFileSystem::Rules::kWindows ? FoldName(path) : path;
    }

    // The tree without what a run that met a fault may lack and the next install writes anyway: the
    // install's record, the backup folder's own folder and mark (the backups in it are compared).
    Tree Strip(Tree tree, const Reference& clean) const {
        const std::string container = clean.backup.substr(0, ParentLength(clean.backup));
        for (const std::string& own : {scripts + kPathSeparator + std::string(kRecordName), container,
                                       container + kPathSeparator + std::string(kBackupMarkName)}) {
            tree.erase(KeyOf(own));
        }
        return tree;
    }

    // The installed tree as a successful run that met a fault may give it: the clean run's, but that its
    // backup may instead be in the folder left in the scripts folder that the outcome names (no backup
    // could be made), and may hold files besides those the clean run kept, each with the pack's content:
    // files that could not be compared, so were kept. Anything else there gives the clean run's tree,
    // which then does not match.
    Tree Installed(const Tree& tree, const Reference& clean, const InstallOutcome& outcome) const {
        const Tree after = Strip(clean.after, clean);
        if (clean.backup.empty()) {
            return after;
        }
        const auto within = [](const std::string& path, const std::string& root) {
            return path == root || (path.starts_with(root) && path[root.size()] == kPathSeparator);
        };
        const std::string cleanBackup = KeyOf(clean.backup);
        const std::string got = KeyOf(outcome.backupDir.empty() ? outcome.keptInPlaceDir : outcome.backupDir);
        Tree expected = after;
        std::erase_if(expected, [&](const auto& item) { return within(item.first, cleanBackup); });
        for (const auto& [path, node] : Strip(tree, clean)) {
            if (got.empty() || !within(path, got)) {
                continue;
            }
            const std::string relative = path.substr(got.size());
            const auto kept = after.find(cleanBackup + relative);
            const auto installed = after.find(KeyOf(scripts) + relative);
            const bool same = kept != after.end() && kept->second == node;
            const bool packCopy = !node.isFolder && installed != after.end() && installed->second.data == node.data;
            if (!same && !packCopy && !node.isFolder) {
                return after;
            }
            expected.emplace(path, node);
        }
        return expected;
    }

    // A fresh install, with nothing failing, succeeds and leaves exactly the installed tree.
    void ExpectAFreshInstallWorks(MemoryFileSystem& fs, const Tree& after, const Reference& clean,
                                  const Sweep& options) const {
        test::FaultInjection healthy(fs, fs);
        InstallMessage message;
        EXPECT_EQ(Install(fs, healthy, options, &message).problem, InstallProblem::kNone) << message.text;
        EXPECT_TRUE(Strip(fs.Nodes(), clean) == after) << "the fresh install did not give the installed tree";
    }

    struct Failures {
        std::size_t calls = 0;
        std::size_t failed = 0;
    };
    // Every call of the install fails in turn, alone: the folder ends as before or installed, and the next
    // install succeeds.
    Failures FailEachCall(bool scriptsDir, const Sweep& options) const;

    // The numbers of the commit's moves among a clean run's calls: after the journal becomes ".lumo-commit",
    // before it goes, the backup's own apart.
    std::vector<std::size_t> CommitMoveCalls(const Sweep& options) const {
        MemoryFileSystem traced(rules);
        Prepare(traced, options);
        test::FaultInjection tracing(traced, traced);
        tracing.record = true;
        EXPECT_EQ(Install(traced, tracing, options).problem, InstallProblem::kNone);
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
        return moves;
    }
};

// The tree without what the install reported it could not delete: its hidden folders and journal, the
// archive file. (One failed deletion cannot be tried again when retries are off; the next install
// deletes them, which each case checks too.)
Tree Tidied(Tree tree, const InstallOutcome& outcome) {
    std::erase_if(tree, [&outcome](const auto& item) {
        // Under Windows' rules the keys are folded.
        const std::string path = FoldName(item.first);
        return (outcome.leftovers && path.find(FoldName(kPathSeparator + std::string(".lumo-"))) != std::string::npos &&
                !path.ends_with(FoldName(std::string(kRecordName))) &&
                !path.ends_with(FoldName(std::string(kBackupMarkName)))) ||
               (outcome.archiveLeftBehind && path.ends_with(FoldName(kPathSeparator + std::string(kArchiveFileName))));
    });
    return tree;
}

// The paths where a tree differs from the one expected, for the messages.
std::string Differences(const Tree& tree, const Tree& expected) {
    std::string out;
    for (const auto& [path, node] : tree) {
        const auto there = expected.find(path);
        out += there == expected.end() ? "\n  more: " + path : there->second != node ? "\n  other: " + path : "";
    }
    for (const auto& [path, node] : expected) {
        out += tree.count(path) == 0 ? "\n  missing: " + path : "";
    }
    return out;
}

const char* RulesName(MemoryFileSystem::Rules rules) {
    return rules == MemoryFileSystem::Rules::kWindows ? "Windows" : "portable";
}

InstallFaults::Failures InstallFaults::FailEachCall(bool scriptsDir, const Sweep& options) const {
    const Reference clean = Expect(scriptsDir, options);
    const Tree before = Strip(clean.before, clean);
    Failures result;
    result.calls = clean.calls;
    for (std::size_t k = 1; k <= clean.calls; ++k) {
        SCOPED_TRACE("scripts folder " + std::to_string(scriptsDir) + ", patient " + std::to_string(options.patient) +
                     ", scanner " + std::to_string(options.scannerHolds) + ", threads " +
                     std::to_string(options.options.threads) + ", call " + std::to_string(k) + " of " +
                     std::to_string(clean.calls) + " fails");
        MemoryFileSystem fs(rules);
        Prepare(fs, options, scriptsDir);
        test::FaultInjection faults(fs, fs);
        faults.record = true;
        faults.FailOnly(k);
        InstallMessage message;
        const InstallOutcome outcome = Install(fs, faults, options, &message);
        const Tree tree = Strip(Tidied(fs.Nodes(), outcome), clean);
        const bool ok = outcome.problem == InstallProblem::kNone;
        const Tree installed = ok ? Installed(Tidied(fs.Nodes(), outcome), clean, outcome) : Strip(clean.after, clean);
        const std::vector<std::string> trace = faults.Trace();
        EXPECT_TRUE(ok ? tree == installed || InstalledButTimes(tree, before, installed) : tree == before)
            << "ended " << StateOf(tree, before, installed) << ", call: " << (k <= trace.size() ? trace[k - 1] : "")
            << ", box: " << message.text << Differences(tree, ok ? installed : before);
        if (::testing::Test::HasFailure()) {
            return result;
        }
        EXPECT_EQ(fs.OpenCount(), 0u);
        if (!ok) {
            ++result.failed;
            EXPECT_TRUE(message.text.find("没有任何改动") != std::string::npos ||
                        message.text.find("安装没有开始") != std::string::npos)
                << message.text;
        }
        ExpectAFreshInstallWorks(fs, ok ? installed : Strip(clean.after, clean), clean, options);
    }
    return result;
}

TEST_P(InstallFaults, AnyOneFailingCallLeavesTheFolderAsBeforeOrInstalled) {
    for (const bool scriptsDir : {true, false}) {
        // Without patience every failure counts; with it, one failure of a move or a deletion is
        // absorbed, and so is a scanner's hold on each new file. Stand without a scripts folder runs
        // patiently: its folder goes again on a failure.
        const std::vector<Sweep> runs = scriptsDir
                                            ? std::vector<Sweep>{Options(false), Options(true), Options(true, 1, 3),
                                                                 Options(false, 1, 0, Surroundings::kOtherVolume),
                                                                 Options(false, 1, 0, Surroundings::kNamesTaken)}
                                            : std::vector<Sweep>{Options(true)};
        for (const Sweep& options : runs) {
            const Failures swept = FailEachCall(scriptsDir, options);
            ASSERT_FALSE(HasFailure());
            std::printf(
                "[ faults   ] %s rules, scripts folder %d %s, %s, scanner refusing %u times per file: %zu calls failed "
                "one at a time, %zu installs failed and changed nothing, %zu succeeded\n",
                RulesName(rules), scriptsDir ? 1 : 0, SurroundingsName(options.where),
                options.patient ? "patient" : "impatient", options.scannerHolds, swept.calls, swept.failed,
                swept.calls - swept.failed);
        }
    }
}

// A kill at any moment (every call from the k-th on fails and does nothing), then the repair the next
// install begins with: the folder is whole, as before or installed; a repair cut short itself is
// repaired in its turn.
TEST_P(InstallFaults, AnInstallKilledAtAnyCallIsRepairedByTheNextOne) {
    const Sweep options = Options(false);
    const Reference clean = Expect(true, options);
    const Tree before = Strip(clean.before, clean);
    const Tree after = Strip(clean.after, clean);
    const std::size_t calls = clean.calls;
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
        const Tree killed = Strip(fs.Nodes(), clean);
        test::FaultInjection counting(fs, fs);
        ASSERT_TRUE(Repair(fs, counting, options));
        const Tree tree = Strip(fs.Nodes(), clean);
        ASSERT_TRUE(tree == before || tree == after || InstalledButTimes(tree, before, after))
            << "the repair left " << StateOf(tree, before, after) << Differences(tree, after);
        (tree == before ? repairedBack : repairedForward) += 1;
        const std::size_t repairCalls = counting.Calls();
        ExpectAFreshInstallWorks(fs, after, clean, options);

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
            const Tree repaired = Strip(again.Nodes(), clean);
            ASSERT_TRUE(repaired == before || repaired == after || InstalledButTimes(repaired, before, after))
                << "the second repair left " << StateOf(repaired, before, after) << Differences(repaired, after);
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
    const Reference clean = Expect(true, options);
    const Tree before = Strip(clean.before, clean);
    const Tree after = Strip(clean.after, clean);
    const std::vector<std::size_t> moves = CommitMoveCalls(options);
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
            const Tree tree = Strip(fs.Nodes(), clean);
            ASSERT_TRUE(tree == before || tree == after || InstalledButTimes(tree, before, after))
                << "the repair left " << StateOf(tree, before, after);
            ++runs;
        }
    }
    std::printf("[ faults   ] %s rules: %zu commit moves failed, each undo killed at each following call: %zu runs\n",
                RulesName(rules), moves.size(), runs);
}

// What a user, or a scanner, does between a run that was cut short (or one that finished but left its
// journal, which a scanner held past the platform's patience) and the next run.
enum class Between {
    kAddsAScript,
    kDeletesAPackFile,
    kAddsAScriptAndDeletesAPackFile,
    kEditsAPackFile,
    kRemovesAStagedFile,
    kHoldsTheJournal
};

const char* BetweenName(Between act) {
    switch (act) {
        case Between::kAddsAScript:
            return "adds a script into pack folders";
        case Between::kDeletesAPackFile:
            return "deletes a pack file";
        case Between::kAddsAScriptAndDeletesAPackFile:
            return "adds a script and deletes a pack file";
        case Between::kEditsAPackFile:
            return "edits a pack file";
        case Between::kRemovesAStagedFile:
            return "removes a staged file";
        case Between::kHoldsTheJournal:
            return "holds the journal";
    }
    return "?";
}

// After each of them, at every moment the run before was cut short, in each of the surroundings: every
// byte the user wrote (an older version's files among them, whose origin no record tells) is still in a
// file the user can see, and the next install succeeds and leaves the whole pack (one held journal may
// make it fail first, changing nothing; once let go, it succeeds).
TEST_P(InstallFaults, WhatTheUserDoesBetweenRunsLosesNothing) {
    if (kPathSeparator == '\\' && (rules != MemoryFileSystem::Rules::kWindows || GetParam().partlyInPlace)) {
        GTEST_SKIP() << "the native build runs it: the double is the same there, and under Wine the tens of "
                        "thousands of installs take minutes; here once, under Windows' rules";
    }
    const std::optional<ZipIndex> index = ZipIndex::Read(Bytes(), MemoryServices(false));
    ASSERT_TRUE(index.has_value());
    const std::optional<PackContents> packed = PackContents::Read(*index, Bytes(), MemoryServices(false), false);
    ASSERT_TRUE(packed.has_value());
    std::set<std::string> packData;
    {
        MemoryFileSystem fs(rules);
        Prepare(fs, Options(false));
        ASSERT_EQ(InstallAction(fs, Bytes(), Options(false).options).Run().problem, InstallProblem::kNone);
        for (const auto& [relative, file] : packed->Files()) {
            packData.insert(fs.Find(scripts + kPathSeparator + relative)->data);
        }
    }
    const auto complete = [&](MemoryFileSystem& fs) {
        for (const auto& [relative, file] : packed->Files()) {
            std::uint64_t size = 0;
            std::uint32_t crc = 0;
            if (!MeasureFile(fs, scripts + kPathSeparator + relative, &size, &crc) || size != file.size ||
                crc != file.crc32) {
                return false;
            }
        }
        return true;
    };
    const std::string journals[] = {scripts + kPathSeparator + std::string(kCommitJournalName),
                                    scripts + kPathSeparator + std::string(kUndoJournalName)};
    for (const Surroundings where : {Surroundings::kUsual, Surroundings::kOtherVolume, Surroundings::kNamesTaken}) {
        const Sweep options = Options(false, 1, 0, where);
        const Reference clean = Expect(true, options);
        std::multiset<std::string> users;
        for (const auto& [path, node] : clean.before) {
            if (!node.isFolder && packData.count(node.data) == 0) {
                users.insert(node.data);
            }
        }
        // How the run before ended: it finished, but a scanner held its journal; it was killed at any call;
        // a commit move failed and the undo that followed was killed at any of its calls.
        std::vector<std::pair<std::string, std::function<void(MemoryFileSystem&)>>> endings;
        endings.emplace_back("the journal held", [&](MemoryFileSystem& fs) {
            fs.Hold(journals[0]);
            EXPECT_EQ(InstallAction(fs, Bytes(), options.options).Run().problem, InstallProblem::kNone);
            EXPECT_NE(fs.Find(journals[0]), nullptr);
            fs.Release(journals[0]);
        });
        const auto cutShort = [&](std::size_t fail, std::size_t dead) {
            return [this, fail, dead, &options](MemoryFileSystem& fs) {
                test::FaultInjection faults(fs, fs);
                faults.FailThenDeadFrom(fail, dead);
                (void)Install(fs, faults, options);
                fs.CloseEverything();
            };
        };
        for (std::size_t k = 1; k <= clean.calls; ++k) {
            endings.emplace_back("killed at call " + std::to_string(k), cutShort(0, k));
        }
        const std::vector<std::size_t> moves = CommitMoveCalls(options);
        std::size_t undos = 0;
        for (const std::size_t j : {moves.front(), moves[moves.size() / 2], moves.back()}) {
            for (std::size_t k = j + 1; k <= j + 2 * moves.size() + 12; ++k, ++undos) {
                endings.emplace_back("move " + std::to_string(j) + " failed, undo killed at " + std::to_string(k),
                                     cutShort(j, k));
            }
        }
        std::size_t runs = 0;
        std::size_t heldFirst = 0;
        for (const auto& [ending, end] : endings) {
            for (const Between act :
                 {Between::kAddsAScript, Between::kDeletesAPackFile, Between::kAddsAScriptAndDeletesAPackFile,
                  Between::kEditsAPackFile, Between::kRemovesAStagedFile, Between::kHoldsTheJournal}) {
                SCOPED_TRACE(std::string(SurroundingsName(where)) + ", " + ending + ", then the user " +
                             BetweenName(act));
                MemoryFileSystem fs(rules);
                Prepare(fs, options);
                end(fs);
                std::multiset<std::string> mine = users;
                const auto replace = [&](const std::string& path, const char* data) {
                    if (const MemoryFileSystem::Node* old = fs.Find(path); old != nullptr && !old->isFolder) {
                        if (const auto it = mine.find(old->data); it != mine.end()) {
                            mine.erase(it);
                        }
                    }
                    if (data != nullptr) {
                        fs.AddFile(path, data);
                        mine.insert(data);
                    }
                };
                const auto isFolder = [&fs](const std::string& path) {
                    const MemoryFileSystem::Node* node = fs.Find(path);
                    return node != nullptr && node->isFolder;
                };
                const auto add = [&] {
                    for (const char* folder : {"\\LumoLuaScript\\lib", "\\LumoSCRIPTS"}) {
                        if (isFolder(In(folder))) {
                            replace(In(folder) + Native("\\added.lua"), folder);
                        }
                    }
                };
                const auto remove = [&] {
                    replace(In("\\LumoLuaScript\\main.lua"), nullptr);
                    (void)fs.RemoveFile(In("\\LumoLuaScript\\main.lua"));
                };
                switch (act) {
                    case Between::kAddsAScript:
                        add();
                        break;
                    case Between::kDeletesAPackFile:
                        remove();
                        break;
                    case Between::kAddsAScriptAndDeletesAPackFile:
                        add();
                        remove();
                        break;
                    case Between::kEditsAPackFile:
                        if (isFolder(In("\\LumoSCRIPTS"))) {
                            replace(In("\\LumoSCRIPTS\\s0.lua"), "-- s0 as the user edited it");
                        }
                        break;
                    case Between::kRemovesAStagedFile:
                        for (const auto& [path, node] : fs.Nodes()) {
                            if (!node.isFolder && FoldName(path).find(FoldName(".lumo-staging")) != std::string::npos) {
                                (void)fs.RemoveFile(path);
                                break;
                            }
                        }
                        break;
                    case Between::kHoldsTheJournal:
                        for (const std::string& journal : journals) {
                            fs.Hold(journal);
                        }
                        break;
                }
                test::FaultInjection healthy(fs, fs);
                InstallMessage message;
                InstallOutcome outcome = Install(fs, healthy, options, &message);
                if (act == Between::kHoldsTheJournal) {
                    for (const std::string& journal : journals) {
                        fs.Release(journal);
                    }
                    if (outcome.problem != InstallProblem::kNone) {
                        ++heldFirst;
                        outcome = Install(fs, healthy, options, &message);
                    }
                }
                ASSERT_EQ(outcome.problem, InstallProblem::kNone) << message.text;
                ASSERT_TRUE(complete(fs));
                std::multiset<std::string> seen = test::VisibleContents(fs);
                for (const std::string& data : mine) {
                    const auto it = seen.find(data);
                    ASSERT_NE(it, seen.end()) << "lost: " << data;
                    seen.erase(it);
                }
                ++runs;
            }
        }
        std::printf(
            "[ between  ] %s rules, %s: 1 run that left its journal held, %zu killed at each call, %zu undos killed "
            "at each call, then each of 6 acts of the user: %zu next installs succeeded with every byte of the "
            "user's visible (%zu of them only once the held journal was let go)\n",
            RulesName(rules), SurroundingsName(where), clean.calls, undos, runs, heldFirst);
    }
}

// The writer pool: which call is the k-th varies from run to run, but never the outcome's shape.
TEST_P(InstallFaults, WithTheWriterPoolToo) {
    if (rules == MemoryFileSystem::Rules::kWindows && kPathSeparator == '\\') {
        GTEST_SKIP() << "the native build runs it: the double is the same there, and under Wine starting the "
                        "pool's threads for each of the hundreds of installs takes minutes";
    }
    (void)FailEachCall(true, Options(false, 4));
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
    std::vector<test::TestEntry> armenianEntries = {test::Folder("\xD5\xA1\xD5\xA2/"),
                                                    test::File("\xD5\xA1\xD5\xA2/x.lua", "x")};
    for (test::TestEntry& entry : armenianEntries) {
        entry.flags = 0x0800;  // UTF-8 names
    }
    const std::string armenianPack = test::BuildZip(armenianEntries);
    struct Case {
        const char* what;
        std::function<void(MemoryFileSystem&)> arrange;
        bool installs;
        std::function<void(MemoryFileSystem&)> check;
        const std::string* pack = nullptr;  // the usual one when not given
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
         },
         &armenianPack},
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFileSystem fs(rules);
        c.arrange(fs);
        const Tree before = fs.Nodes();
        const std::string& bytes = c.pack != nullptr ? *c.pack : pack;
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
