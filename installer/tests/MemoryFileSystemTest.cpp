// The test double's two sets of rules, side by side: where Windows differs from POSIX, Rules::kWindows
// does what Windows does, so that the sweeps run on it cover what Wine does not show.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestSupport.h"
#include "testing/MemoryFileSystem.h"

namespace lumo {
namespace {

using test::Native;
using Rules = MemoryFileSystem::Rules;

// Handed to PatientFolders in place of a real pause, so a row that retries costs no time.
void NoWait(std::chrono::milliseconds /*pause*/) noexcept {}

// An outcome: the status, and the error when it failed.
struct Outcome {
    bool ok;
    // 0 whenever ok is true, so that rows can compare both fields without caring what an earlier
    // call left behind.
    std::uint32_t error;
};

TEST(MemoryFileSystem, KeepsWindowsRulesWhereTheyDifferFromPosix) {
    // Two such names stay well under the 255-unit limit for one name, yet nested they make a long
    // path: 3 + 120 + 1 + 120 + 1 + 5 = 250 characters for deep. The rows below append 30 more,
    // giving 280, which is past 259 through total length alone.
    const std::string longName(120, 'n');
    const std::string deep = Native("C:\\") + longName + kPathSeparator + longName + kPathSeparator + "x.lua";
    struct Case {
        const char* what;
        // Brings the file system into the row's starting state. Kept apart from act because only
        // what act returns is compared with the expected outcomes.
        std::function<void(MemoryFileSystem&)> arrange;
        std::function<Outcome(MemoryFileSystem&)> act;
        Outcome portable;
        Outcome windows;
    };
    // With keepOpen the handle is dropped without Close, so the file counts as open for as long as
    // this file system lives. A failed ASSERT leaves only this lambda: the row still goes on to
    // act, though the test is marked as failed.
    const auto write = [](MemoryFileSystem& fs, const std::string& path, bool keepOpen) {
        NativeFile file = kNoFile;
        ASSERT_EQ(fs.CreateForWriting(path, &file), FsStatus::kOk);
        if (!keepOpen) {
            fs.Close(file);
        }
    };
    // The operation is evaluated as the argument s before this body runs, so LastError is read
    // after it. On success the error is given as 0 and LastError is not consulted.
    const auto status = [](MemoryFileSystem& fs, FsStatus s) {
        return Outcome{s == FsStatus::kOk, s == FsStatus::kOk ? 0 : fs.LastError()};
    };
    // The lambdas capture write, status, longName and deep by reference, which holds because the
    // table is used only within this test. Some titles read on from the row above, but no state
    // carries over: a row must arrange everything it needs.
    const Case cases[] = {
        {"a name in another case is the same name",
         [](MemoryFileSystem& fs) { fs.AddFile(Native("C:\\Lib\\File.lua"), "x"); },
         [&](MemoryFileSystem& fs) { return status(fs, fs.Query(Native("C:\\LIB\\file.LUA"), nullptr)); },
         {false, MemoryFileSystem::kNotFound},
         {true, 0}},
        {"an Armenian name in another case too",
         [](MemoryFileSystem& fs) { fs.AddFolder(Native("C:\\\xD4\xB1\xD4\xB2")); },  // "ԱԲ"
         [&](MemoryFileSystem& fs) { return status(fs, fs.CreateFolder(Native("C:\\\xD5\xA1\xD5\xA2"))); },
         {true, 0},
         {false, MemoryFileSystem::kExists}},
        {"renaming a folder with a file open in it",
         [&](MemoryFileSystem& fs) { write(fs, Native("C:\\d\\f"), true); },
         [&](MemoryFileSystem& fs) { return status(fs, fs.Move(Native("C:\\d"), Native("C:\\e"), false)); },
         {false, MemoryFileSystem::kInUse},
         {false, MemoryFileSystem::kAccessDenied}},
        {"reading a file open for writing, shared with nobody",
         [&](MemoryFileSystem& fs) { write(fs, Native("C:\\d\\f"), true); },
         [](MemoryFileSystem& fs) {
             // OpenForReading gives a handle, not an FsStatus, so the outcome is built by hand
             // with the same convention: error 0 on success.
             const NativeFile file = fs.OpenForReading(Native("C:\\d\\f"));
             return Outcome{file != kNoFile, file != kNoFile ? 0 : fs.LastError()};
         },
         {true, 0},
         {false, MemoryFileSystem::kInUse}},
        {"a deleted file that a scanner still has open keeps its name",
         [&](MemoryFileSystem& fs) {
             // With delete sharing the deletion itself succeeds, as the ASSERT below checks. The
             // difference shows only afterwards: under Windows' rules the name stays taken and
             // creating it again is denied, while under portable rules it is free at once.
             fs.scanner = {.refusals = 3, .sharesDelete = true, .quarantine = nullptr};
             write(fs, Native("C:\\d\\f"), false);
             ASSERT_EQ(fs.RemoveFile(Native("C:\\d\\f")), FsStatus::kOk);
         },
         [&](MemoryFileSystem& fs) {
             NativeFile file = kNoFile;
             return status(fs, fs.CreateForWriting(Native("C:\\d\\f"), &file));
         },
         {true, 0},
         {false, MemoryFileSystem::kAccessDenied}},
        {"and its folder is not empty meanwhile",
         [&](MemoryFileSystem& fs) {
             fs.scanner = {.refusals = 3, .sharesDelete = true, .quarantine = nullptr};
             write(fs, Native("C:\\d\\f"), false);
             ASSERT_EQ(fs.RemoveFile(Native("C:\\d\\f")), FsStatus::kOk);
         },
         [&](MemoryFileSystem& fs) { return status(fs, fs.RemoveFolder(Native("C:\\d"))); },
         {true, 0},
         {false, MemoryFileSystem::kNotEmpty}},
        {"until the scanner lets go",
         [&](MemoryFileSystem& fs) {
             // Two refusals instead of the three above, and one query is already spent in this
             // step. By the query in act the scanner is expected to be done, so both rule sets
             // report the name as not found.
             fs.scanner = {.refusals = 2, .sharesDelete = true, .quarantine = nullptr};
             write(fs, Native("C:\\d\\f"), false);
             ASSERT_EQ(fs.RemoveFile(Native("C:\\d\\f")), FsStatus::kOk);
             (void)fs.Query(Native("C:\\d\\f"), nullptr);
         },
         [&](MemoryFileSystem& fs) { return status(fs, fs.Query(Native("C:\\d\\f"), nullptr)); },
         {false, MemoryFileSystem::kNotFound},
         {false, MemoryFileSystem::kNotFound}},
        {"a scanner without delete sharing refuses the deletion",
         [&](MemoryFileSystem& fs) {
             // Only the count is set, so sharesDelete keeps its default. That default is the case
             // without sharing, in which RemoveFile fails under both rule sets.
             fs.scanner.refusals = 2;
             write(fs, Native("C:\\d\\f"), false);
         },
         [&](MemoryFileSystem& fs) { return status(fs, fs.RemoveFile(Native("C:\\d\\f"))); },
         {false, MemoryFileSystem::kInUse},
         {false, MemoryFileSystem::kInUse}},
        {"which the platform's patience waits out",
         [&](MemoryFileSystem& fs) {
             // Five refusals must be outlasted inside one call to Move, since act calls it once
             // and expects success.
             fs.scanner.refusals = 5;
             write(fs, Native("C:\\d\\f"), false);
         },
         [&](MemoryFileSystem& fs) {
             // IsTransient tells the wrapper which errors deserve another try. The status is still
             // read from fs, the file system underneath, where the last error is kept.
             PatientFolders patient(fs, MemoryFileSystem::IsTransient, NoWait);
             return status(fs, patient.Move(Native("C:\\d"), Native("C:\\e"), false));
         },
         {true, 0},
         {true, 0}},
        {"a scanner that takes a file away",
         [&](MemoryFileSystem& fs) {
             // The predicate picks files by the end of their path, hence the name f.lua here
             // instead of f. Creating the file succeeds; it is the later query that no longer
             // finds it.
             fs.scanner.quarantine = [](std::string_view path) { return path.ends_with(".lua"); };
             write(fs, Native("C:\\d\\f.lua"), false);
         },
         [&](MemoryFileSystem& fs) { return status(fs, fs.Query(Native("C:\\d\\f.lua"), nullptr)); },
         {false, MemoryFileSystem::kNotFound},
         {false, MemoryFileSystem::kNotFound}},
        {"a path beyond 259 characters without the long form",
         [&](MemoryFileSystem& fs) {
             // Without the long form the limit on the whole path applies under Windows' rules. The
             // next row makes the same 280-character path but leaves this setting at its default,
             // and there it succeeds.
             fs.longPathForm = false;
             fs.AddFolder(Native("C:\\") + longName);
             fs.AddFolder(Native("C:\\") + longName + kPathSeparator + longName);
         },
         [&](MemoryFileSystem& fs) {
             NativeFile file = kNoFile;
             return status(fs, fs.CreateForWriting(deep + std::string(30, 'x'), &file));
         },
         {true, 0},
         {false, MemoryFileSystem::kPathTooLong}},
        {"and in it",
         [&](MemoryFileSystem& fs) {
             fs.AddFolder(Native("C:\\") + longName);
             fs.AddFolder(Native("C:\\") + longName + kPathSeparator + longName);
         },
         [&](MemoryFileSystem& fs) {
             NativeFile file = kNoFile;
             return status(fs, fs.CreateForWriting(deep + std::string(30, 'x'), &file));
         },
         {true, 0},
         {true, 0}},
        {"a name beyond 255 UTF-16 units, in any form",
         [](MemoryFileSystem& fs) { fs.AddFolder(Native("C:\\d")); },
         [&](MemoryFileSystem& fs) { return status(fs, fs.CreateFolder(Native("C:\\d\\") + std::string(256, 'n'))); },
         {true, 0},
         {false, MemoryFileSystem::kPathTooLong}},
    };
    for (const Case& c : cases) {
        for (const Rules rules : {Rules::kPortable, Rules::kWindows}) {
            const bool windows = rules == Rules::kWindows;
            // A new file system for each row and rule set, so open files, scanner counts and the
            // last error cannot leak from one run into the next.
            MemoryFileSystem fs(rules);
            fs.AddFolder("C:");
            fs.AddFolder(Native("C:\\d"));
            c.arrange(fs);
            const Outcome got = c.act(fs);
            const Outcome& expected = windows ? c.windows : c.portable;
            EXPECT_EQ(got.ok, expected.ok) << c.what << (windows ? ", Windows" : ", portable");
            EXPECT_EQ(got.error, expected.error) << c.what << (windows ? ", Windows" : ", portable");
        }
    }
}

// Under Windows' rules a name keeps the spelling it was made with, whatever spelling finds it.
TEST(MemoryFileSystem, WindowsRulesKeepTheSpellingOfEachName) {
    MemoryFileSystem fs(Rules::kWindows);
    fs.AddFolder("C:");
    ASSERT_EQ(fs.CreateFolder(Native("C:\\Lib")), FsStatus::kOk);
    NativeFile file = kNoFile;
    // The parent is spelled LIB though it was made as Lib: the lookup ignores case, and only the
    // new last name, Main.lua, is recorded as written.
    ASSERT_EQ(fs.CreateForWriting(Native("C:\\LIB\\Main.lua"), &file), FsStatus::kOk);
    fs.Close(file);
    ASSERT_EQ(fs.CreateForWriting(Native("C:\\lib\\MAIN.LUA"), &file), FsStatus::kOk);  // replaced in place
    fs.Close(file);
    // The source is found as lib, while the target is a new name and so takes the spelling given
    // here.
    ASSERT_EQ(fs.Move(Native("C:\\lib"), Native("C:\\Scripts"), false), FsStatus::kOk);
    std::vector<FolderItem> items;
    ASSERT_EQ(fs.List("C:", &items), FsStatus::kOk);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Scripts");
    ASSERT_EQ(fs.List(Native("C:\\SCRIPTS"), &items), FsStatus::kOk);
    // One item, although the file was created under two spellings: the second creation hit the
    // same entry. The vector is also reused, so the count shows that List does not append to old
    // contents.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Main.lua");
    // Source and target are one name under these rules, so the move must not be refused because
    // the target exists, and it must still change the stored spelling.
    ASSERT_EQ(fs.Move(Native("C:\\Scripts"), Native("C:\\scripts"), false), FsStatus::kOk);  // only the case
    ASSERT_EQ(fs.List("C:", &items), FsStatus::kOk);
    EXPECT_EQ(items[0].name, "scripts");
    EXPECT_TRUE(fs.IgnoresCase());
    EXPECT_FALSE(MemoryFileSystem().IgnoresCase());
}

// The double's install lock takes the spellings of one folder as one, as its rules compare names: a second
// lock of the same folder waits (here, the wait lets the first go), another folder's does not.
// A folder given as a volume of its own, as a scripts folder that is a link to another drive: no move
// goes between it and the rest, either way; within each, moves go as ever.
TEST(MemoryFileSystem, NoMoveGoesBetweenVolumes) {
    MemoryFileSystem fs;
    fs.AddFolder("C:");
    fs.AddFolder("C:/Stand");
    fs.AddFolder("C:/Stand/Lua Scripts");
    fs.AddFile("C:/Stand/Lua Scripts/a.lua", "a");
    fs.AddFile("C:/Stand/b.lua", "b");
    // Only the folder is marked; a.lua, already inside it, then belongs to the new volume as well,
    // as the next move shows.
    fs.AddVolume("C:/Stand/Lua Scripts");
    EXPECT_EQ(fs.Move("C:/Stand/Lua Scripts/a.lua", "C:/Stand/a.lua", false), FsStatus::kOtherVolume);
    EXPECT_EQ(fs.LastError(), MemoryFileSystem::kNotSameDevice);
    EXPECT_EQ(fs.Move("C:/Stand/b.lua", "C:/Stand/Lua Scripts/b.lua", false), FsStatus::kOtherVolume);
    // Finding a.lua at its old path also shows that the refused move above left it in place; the
    // same goes for b.lua in the next move.
    EXPECT_EQ(fs.Move("C:/Stand/Lua Scripts/a.lua", "C:/Stand/Lua Scripts/c.lua", false), FsStatus::kOk);
    EXPECT_EQ(fs.Move("C:/Stand/b.lua", "C:/b.lua", false), FsStatus::kOk);
    EXPECT_EQ(fs.Find("C:/Stand/Lua Scripts/c.lua")->data, "a");
    EXPECT_EQ(fs.Find("C:/b.lua")->data, "b");
}

TEST(MemoryServices, TheLockTakesEverySpellingOfAFolderAsOne) {
    const struct {
        bool ignoresCase;
        const char* other;
        // Whether the second lock must wait for the first. For example, "lua scripts" against "Lua
        // Scripts" is another folder when case counts, so no wait; a trailing backslash makes no
        // difference either way.
        bool waits;
    } cases[] = {
        {false, R"(C:\a\Lua Scripts)", true},  {false, R"(C:\a\Lua Scripts\)", true},
        {false, R"(C:\a\lua scripts)", false}, {true, R"(C:\a\LUA scripts\)", true},
        {true, R"(C:\b\Lua Scripts)", false},
    };
    for (const auto& c : cases) {
        // Declared before both locks, so it is destroyed after them.
        MemoryServices services(c.ignoresCase);
        std::unique_ptr<InstallLock> first = services.LockInstallTarget(Native(R"(C:\a\Lua Scripts)"), {});
        ASSERT_NE(first, nullptr);
        bool waited = false;
        // The callback runs only if the folder is already held. It notes the wait and releases the
        // first lock, without which the second could not be granted. In rows that do not wait,
        // both locks are held at the same time.
        const auto second = services.LockInstallTarget(Native(c.other), [&] {
            waited = true;
            first.reset();
        });
        EXPECT_NE(second, nullptr) << c.other;
        EXPECT_EQ(waited, c.waits) << c.other << (c.ignoresCase ? ", ignoring case" : "");
    }
}

}  // namespace
}  // namespace lumo
