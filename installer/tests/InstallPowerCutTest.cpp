// Power cuts over a whole install, exhaustively, on a small pack (an older version of it installed, the
// user's own file beside it, part of the pack already in place). The double keeps on its "disk" only
// what a flush or a barrier made durable (MemoryFileSystem::PowerCut): the power goes at each call of
// the install in turn, files not surely on the disk come back empty or cut short, and of the changes not
// yet durable none, the newest half or all are undone. Then the repair runs, as the next start does:
// the folder is exactly as before or exactly installed, and the install after it succeeds. Serial, so
// that the k-th call is the same every time; with WriteOut done and with it refused (then every staged
// file is flushed in one pass before the journal), under the portable rules and under Windows'.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "TestSupport.h"
#include "TreeStates.h"
#include "ZipBuilder.h"
#include "install/InstallAction.h"
#include "install/InstallNames.h"
#include "install/InstallTransaction.h"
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

std::string MakePack() {
    std::vector<test::TestEntry> entries = {
        Folder("Lumo/"),
        File("Lumo/main.lua", "require 'lib.a'\n"),
        Folder("Lumo/lib/"),
        File("Lumo/lib/a.lua", test::TextBytes(300, 1)),
        File("Lumo/lib/b.lua", test::TextBytes(4000, 2)),
        File("Lumo/lib/same.lua", "-- already right\n"),
        File("Lumo/new/c.lua", "-- new in this version\n"),
        File("README.txt", "Lumo\n"),
    };
    return test::BuildZip(entries);
}

struct CutParam {
    MemoryFileSystem::Rules rules;
    bool writeOutWorks;
};

class InstallPowerCuts : public ::testing::TestWithParam<CutParam> {
  protected:
    const std::string pack = MakePack();
    const std::string roaming = Native("C:\\Users\\player\\AppData\\Roaming");
    const std::string scripts = Native("C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts");

    std::string In(const char* relative) const { return scripts + Native(relative); }

    void MakeBefore(MemoryFileSystem& fs) const {
        fs.powerCuts = true;
        fs.writeOutWorks = GetParam().writeOutWorks;
        fs.appDataFolder = roaming + kPathSeparator;
        for (const char* folder : {"C:", "C:\\Users", "C:\\Users\\player", "C:\\Users\\player\\AppData",
                                   "C:\\Users\\player\\AppData\\Roaming", "C:\\Users\\player\\AppData\\Roaming\\Stand",
                                   "C:\\Users\\player\\AppData\\Roaming\\Stand\\Lua Scripts"}) {
            fs.AddFolder(Native(folder));
        }
        const std::uint64_t t = DosTimeToFileTime(test::kDefaultDosTime);
        fs.AddFile(In("\\mine.lua"), "the user's", kAttrNormal, kOld);
        fs.AddFolder(In("\\Lumo"));
        fs.AddFile(In("\\Lumo\\main.lua"), "an older main", kAttrNormal, kOld);
        fs.AddFolder(In("\\Lumo\\lib"));
        fs.AddFile(In("\\Lumo\\lib\\a.lua"), test::TextBytes(300, 9), kAttrNormal, kOld);  // same size
        fs.AddFile(In("\\Lumo\\lib\\same.lua"), "-- already right\n", kAttrNormal, FileTimes{t, t, t});
        fs.AddFile(In("\\Lumo\\lib\\old-only.lua"), "gone from the pack", kAttrNormal, kOld);
    }

    InstallOutcome Install(MemoryFileSystem& fs, test::FaultInjection& faults) const {
        InstallOptions options;
        options.threads = 1;
        InstallAction action(Platform(faults, faults, fs),
                             {reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()}, options);
        return action.Run();
    }

    bool Repair(MemoryFileSystem& fs) const {
        InstallOptions options;
        options.threads = 1;
        return InstallAction(fs, {reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()}, options).Repair();
    }
};

// The tree without the install's two hints, whose bytes no flush keeps: the record of what the last
// install put in place (cut short or gone, it is no record, and the next backup only keeps more) and the
// backup folder's mark (empty, it marks all the same).
Tree WithoutHints(Tree tree) {
    // Under Windows' rules the keys are folded: so are the names looked for.
    std::erase_if(tree, [](const auto& item) {
        const std::string path = FoldName(item.first);
        return path.ends_with(FoldName(std::string(1, kPathSeparator) + std::string(kRecordName))) ||
               path.ends_with(FoldName(std::string(1, kPathSeparator) + std::string(kBackupMarkName)));
    });
    return tree;
}

TEST_P(InstallPowerCuts, APowerCutAtAnyCallLeavesTheOldTreeOrTheNewOneAfterTheRepair) {
    const MemoryFileSystem::Rules rules = GetParam().rules;
    Tree before;
    Tree after;
    std::size_t calls = 0;
    {
        MemoryFileSystem fs(rules);
        MakeBefore(fs);
        before = fs.Nodes();
        test::FaultInjection counting(fs, fs);
        ASSERT_EQ(Install(fs, counting).problem, InstallProblem::kNone);
        after = WithoutHints(fs.Nodes());
        calls = counting.Calls();
    }
    enum class Undone { kNone, kNewestHalf, kAll };
    std::size_t back = 0;
    std::size_t forward = 0;
    std::size_t lost = 0;  // changes undone, over the whole sweep
    for (std::size_t k = 1; k <= calls; ++k) {
        for (const Undone undone : {Undone::kNone, Undone::kNewestHalf, Undone::kAll}) {
            const bool cutShort = k % 2 == 0;
            SCOPED_TRACE("power cut at call " + std::to_string(k) + " of " + std::to_string(calls) + ", undone " +
                         std::to_string(static_cast<int>(undone)) + (cutShort ? ", cut short" : ", emptied"));
            MemoryFileSystem fs(rules);
            MakeBefore(fs);
            test::FaultInjection faults(fs, fs);
            faults.record = true;
            faults.DeadFrom(k);
            (void)Install(fs, faults);
            const std::size_t atRisk = fs.ChangesAtRisk();
            const std::size_t undo = undone == Undone::kNone ? 0 : undone == Undone::kAll ? atRisk : atRisk / 2;
            fs.PowerCut(cutShort, undo);
            lost += undo;
            ASSERT_TRUE(Repair(fs));
            const Tree tree = WithoutHints(fs.Nodes());
            ASSERT_TRUE(tree == before || tree == after || InstalledButTimes(tree, before, after))
                << "the repair left " << StateOf(tree, before, after) << "; the cut came at "
                << (k <= faults.Trace().size() ? faults.Trace()[k - 1] : std::string("the end"));
            (tree == before ? back : forward) += 1;
            test::FaultInjection healthy(fs, fs);
            ASSERT_EQ(Install(fs, healthy).problem, InstallProblem::kNone);
            EXPECT_TRUE(WithoutHints(fs.Nodes()) == after) << "the next install did not give the installed tree";
        }
    }
    std::printf(
        "[ power    ] %s rules, WriteOut %s: cut at each of %zu calls, 3 ways each: %zu repaired back to before, "
        "%zu to installed; %zu changes undone in all\n",
        rules == MemoryFileSystem::Rules::kWindows ? "Windows" : "portable",
        GetParam().writeOutWorks ? "done" : "refused", calls, back, forward, lost);
}

// Without the barrier the model shows what goes wrong: data only written out, never followed by a
// barrier, is lost with the power, and the newest changes are undone in the reverse of their order.
TEST(MemoryFileSystemPowerCut, KeepsOnlyWhatAFlushOrABarrierMadeDurable) {
    MemoryFileSystem fs;
    fs.powerCuts = true;
    fs.AddFolder("d");
    const auto write = [&fs](const char* path, const char* data, bool flush, bool writeOut) {
        NativeFile file = kNoFile;
        ASSERT_EQ(fs.CreateForWriting(path, &file), FsStatus::kOk);
        ASSERT_TRUE(fs.Write(file, data, std::strlen(data)));
        if (flush) {
            ASSERT_TRUE(fs.Flush(file));
        }
        if (writeOut) {
            ASSERT_TRUE(fs.WriteOut(file));
        }
        fs.Close(file);
    };
    write("d/flushed", "flushed data", true, false);
    write("d/out", "written out", false, true);
    write("d/plain", "only written", false, false);
    fs.PowerCut(true, 0);
    EXPECT_EQ(fs.Find("d/flushed")->data, "flushed data");
    EXPECT_EQ(fs.Find("d/out")->data, "writt") << "no barrier came after it";
    EXPECT_EQ(fs.Find("d/plain")->data, "only w");

    write("d/out", "written out", false, true);
    NativeFile journal = kNoFile;
    ASSERT_EQ(fs.CreateForWriting("d/journal", &journal), FsStatus::kOk);
    ASSERT_TRUE(fs.Barrier(journal));
    fs.Close(journal);
    EXPECT_EQ(fs.ChangesAtRisk(), 0u) << "the barrier made every change durable";
    ASSERT_EQ(fs.Move("d/out", "d/moved", false), FsStatus::kOk);
    ASSERT_EQ(fs.CreateFolder("d/sub"), FsStatus::kOk);
    ASSERT_EQ(fs.Move("d/moved", "d/sub/deeper", false), FsStatus::kOk);
    ASSERT_EQ(fs.ChangesAtRisk(), 3u);
    fs.PowerCut(false, 1);
    EXPECT_NE(fs.Find("d/moved"), nullptr) << "the newest move undone";
    EXPECT_NE(fs.Find("d/sub"), nullptr) << "the one before kept";
    EXPECT_EQ(fs.Find("d/moved")->data, "written out");
    ASSERT_EQ(fs.Move("d/moved", "d/durable", true), FsStatus::kOk);
    fs.PowerCut(false);
    EXPECT_NE(fs.Find("d/durable"), nullptr) << "a durable move keeps itself and what came before it";
}

INSTANTIATE_TEST_SUITE_P(Cut, InstallPowerCuts,
                         ::testing::Values(CutParam{MemoryFileSystem::Rules::kPortable, true},
                                           CutParam{MemoryFileSystem::Rules::kPortable, false},
                                           CutParam{MemoryFileSystem::Rules::kWindows, true},
                                           CutParam{MemoryFileSystem::Rules::kWindows, false}),
                         [](const ::testing::TestParamInfo<CutParam>& param) {
                             return std::string(param.param.rules == MemoryFileSystem::Rules::kWindows ? "Windows"
                                                                                                       : "Portable") +
                                    (param.param.writeOutWorks ? "WrittenOut" : "FlushedInOnePass");
                         });

}  // namespace
}  // namespace lumo
