// The commit's plan over small trees in memory: which staged folders move whole and which are merged,
// what each move replaces, the order, and the trees no plan may take.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "TestSupport.h"
#include "install/CommitPlan.h"
#include "install/InstallNames.h"
#include "testing/MemoryFileSystem.h"

namespace lumo {
namespace {

using test::Native;
using Rules = MemoryFileSystem::Rules;

const std::string kScripts = Native("C:\\Lua Scripts");
const std::string kStaging = kScripts + kPathSeparator + std::string(kStagingFolderName);

// A tree as Windows paths below its root; a folder ends with a backslash.
void AddTree(MemoryFileSystem& fs, const std::string& root, const std::vector<const char*>& paths) {
    for (const char* path : paths) {
        std::string full = root + kPathSeparator + Native(path);
        if (full.back() == kPathSeparator) {
            full.pop_back();
            fs.AddFolder(full);
        } else {
            fs.AddFile(full, "old or new");
        }
    }
}

void AddTrees(MemoryFileSystem& fs, const std::vector<const char*>& scripts, const std::vector<const char*>& staged) {
    fs.AddFolder("C:");
    fs.AddFolder(kScripts);
    fs.AddFolder(kStaging);
    AddTree(fs, kScripts, scripts);
    AddTree(fs, kStaging, staged);
}

// A move as the table writes it: "lib\" is a folder, " over" says it replaces what stands there.
std::string Written(const PlannedMove& move) {
    std::string text = move.relative;
    std::replace(text.begin(), text.end(), kPathSeparator, '\\');
    return text + (move.folder ? "\\" : "") + (move.replaces ? " over" : "");
}

std::vector<std::string> Written(const std::vector<PlannedMove>& moves) {
    std::vector<std::string> out;
    for (const PlannedMove& move : moves) {
        out.push_back(Written(move));
    }
    return out;
}

TEST(CommitPlan, WholeFoldersOnlyWhereNothingButThePacksWouldGoWithThem) {
    struct Case {
        const char* what;
        Rules rules;
        std::vector<const char*> scripts;  // what the scripts folder holds before
        std::vector<const char*> staged;   // what the extraction staged (files already in place are not)
        std::vector<std::string> whole;    // the plan with whole folders where possible
        std::vector<std::string> merged;   // the plan path by path
    };
    const Case cases[] = {
        {"a new folder", Rules::kPortable, {}, {"new\\", "new\\a.lua"}, {"new\\"}, {"new\\"}},
        {"a folder whose files all differ",
         Rules::kPortable,
         {"lib\\", "lib\\a.lua", "lib\\b.lua"},
         {"lib\\", "lib\\a.lua", "lib\\b.lua"},
         {"lib\\ over"},
         {"lib\\a.lua over", "lib\\b.lua over"}},
        {"a folder with one file up to date, so not staged",
         Rules::kPortable,
         {"lib\\", "lib\\a.lua", "lib\\b.lua"},
         {"lib\\", "lib\\a.lua"},
         {"lib\\a.lua over"},
         {"lib\\a.lua over"}},
        {"a folder with a file of the user's",
         Rules::kPortable,
         {"lib\\", "lib\\a.lua", "lib\\mine.lua"},
         {"lib\\", "lib\\a.lua", "lib\\new.lua"},
         {"lib\\a.lua over", "lib\\new.lua"},
         {"lib\\a.lua over", "lib\\new.lua"}},
        {"a file of the user's deep down keeps every folder above it merged",
         Rules::kPortable,
         {"a\\", "a\\x.lua", "a\\b\\", "a\\b\\y.lua", "a\\b\\mine.lua"},
         {"a\\", "a\\x.lua", "a\\b\\", "a\\b\\y.lua"},
         {"a\\x.lua over", "a\\b\\y.lua over"},
         {"a\\x.lua over", "a\\b\\y.lua over"}},
        {"a nested mix, each folder's moves before those of the folders merged in it",
         Rules::kPortable,
         {"cars\\", "cars\\car.xml", "cars\\mine.xml", "cars\\old\\", "cars\\old\\o.xml", "lib\\", "lib\\a.lua",
          "lib\\deep\\", "lib\\deep\\d.lua", "mine.lua", "top.lua"},
         {"cars\\", "cars\\car.xml", "cars\\fresh\\", "cars\\fresh\\f.xml", "cars\\old\\", "cars\\old\\o.xml", "lib\\",
          "lib\\a.lua", "lib\\deep\\", "lib\\deep\\d.lua", "lib\\new\\", "lib\\new\\x.lua", "top.lua"},
         {"lib\\ over", "top.lua over", "cars\\car.xml over", "cars\\fresh\\", "cars\\old\\ over"},
         {"top.lua over", "cars\\car.xml over", "cars\\fresh\\", "cars\\old\\o.xml over", "lib\\a.lua over",
          "lib\\new\\", "lib\\deep\\d.lua over"}},
        {"folders with nothing staged below them move nothing",
         Rules::kPortable,
         {"empty\\", "lib\\", "lib\\deep\\"},
         {"empty\\", "lib\\", "lib\\deep\\"},
         {},
         {}},
        {"a file where the pack has a folder",
         Rules::kPortable,
         {"lib"},
         {"lib\\", "lib\\a.lua"},
         {"lib\\ over"},
         {"lib\\ over"}},
        {"a folder of the pack's in other capitals, where names ignore case",
         Rules::kWindows,
         {"LIB\\", "LIB\\A.LUA"},
         {"lib\\", "lib\\a.lua"},
         {"lib\\ over"},
         {"lib\\a.lua over"}},
        {"the same where case counts: another folder",
         Rules::kPortable,
         {"LIB\\", "LIB\\A.LUA"},
         {"lib\\", "lib\\a.lua"},
         {"lib\\"},
         {"lib\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const FolderMoves how : {FolderMoves::kWholeWherePossible, FolderMoves::kMerged}) {
            MemoryFileSystem fs(c.rules);
            AddTrees(fs, c.scripts, c.staged);
            const auto before = fs.Nodes();
            TransactionFailure failure;
            const auto plan = PlanCommit(fs, kStaging, kScripts, how, &failure);
            ASSERT_TRUE(plan.has_value()) << failure.path;
            EXPECT_EQ(Written(*plan), how == FolderMoves::kMerged ? c.merged : c.whole)
                << (how == FolderMoves::kMerged ? "path by path" : "whole folders");
            EXPECT_EQ(fs.Nodes(), before) << "a plan only looks";
        }
    }
}

TEST(CommitPlan, TreesNoPlanTakes) {
    struct Case {
        const char* what;
        std::vector<const char*> scripts;
        std::vector<const char*> staged;
        std::size_t failingCall;  // 0: none fails
        TransactionStep step;
        std::string path;
    };
    const Case cases[] = {
        {"a folder where the pack has a file",
         {"lib\\", "lib\\x.lua\\"},
         {"lib\\", "lib\\x.lua"},
         0,
         TransactionStep::kFolderInTheWay,
         kScripts + Native("\\lib\\x.lua")},
        {"one of the installer's own names staged",
         {},
         {".lumo-aside\\"},
         0,
         TransactionStep::kUnexpected,
         kStaging + Native("\\.lumo-aside")},
        {"the staging folder cannot be listed", {}, {"a.lua"}, 1, TransactionStep::kNotExamined, kStaging},
        {"the scripts folder cannot be listed",
         {},
         {"a.lua"},
         2,
         TransactionStep::kNotExamined,
         kScripts + kPathSeparator},
        {"a folder below cannot be listed",
         {"lib\\"},
         {"lib\\", "lib\\a.lua"},
         3,
         TransactionStep::kNotExamined,
         kStaging + Native("\\lib")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const FolderMoves how : {FolderMoves::kWholeWherePossible, FolderMoves::kMerged}) {
            MemoryFileSystem fs;
            AddTrees(fs, c.scripts, c.staged);
            test::FaultInjection faults(fs, fs);
            if (c.failingCall != 0) {
                faults.FailOnly(c.failingCall);
            }
            TransactionFailure failure;
            EXPECT_FALSE(PlanCommit(faults, kStaging, kScripts, how, &failure).has_value());
            EXPECT_EQ(failure.step, c.step);
            EXPECT_EQ(failure.path, c.path);
            EXPECT_EQ(failure.systemError, c.failingCall != 0 ? test::FaultInjection::kInjectedError : 0u);
        }
    }
}

}  // namespace
}  // namespace lumo
