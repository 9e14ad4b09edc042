// Which entries the pool may run side by side: one running entry against one that asks to start, the
// count of entries at a path, and the key that makes two spellings one path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zip/PathConflictGuard.h"

namespace lumo {
namespace {

TEST(PathConflictGuard, AdmitsOnlyWhatCannotTouchARunningEntry) {
    const struct {
        const char* runningKey;
        bool runningFolder;
        const char* key;
        bool folder;
        bool admitted;
    } cases[] = {
        {"a/f", false, "a/f", false, false},  // one file written twice
        {"a/d", true, "a/d", true, true},     // both only make sure the folder is there
        {"a/d", false, "a/d", true, false},   // a folder where a file runs
        {"a/d", true, "a/d", false, false},   // a file where a folder runs
        {"a", false, "a/f", false, false},    // a file on the way to a file
        {"a", false, "a/b/c", true, false},   // a file on the way to a folder, further down
        {"a/b", false, "a", false, false},    // a file where a running entry needs a folder
        {"a/b/c", false, "a", false, false},  // the same, further up
        {"a/b", false, "a", true, true},      // a folder on the way to a running file
        {"a", true, "a/f", false, true},      // a file inside a running folder
        {"a/f", false, "a/g", false, true},   // two files side by side
        {"ab", false, "ab2/f", false, true},  // a longer name is no path inside "ab"
        {"ab/f", false, "a", false, true},    // nor a shorter one on the way
        {"a/b/f", false, "b", false, true},   // a segment's name elsewhere in the path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runningKey) + (c.runningFolder ? " (folder)" : " (file)") + " running, " + c.key +
                     (c.folder ? " (folder)" : " (file)") + " asks");
        PathConflictGuard guard;
        ASSERT_TRUE(guard.Admits(c.runningKey, c.runningFolder));
        guard.Enter(c.runningKey, c.runningFolder);
        EXPECT_EQ(guard.Admits(c.key, c.folder), c.admitted);
        guard.Leave(c.runningKey, c.runningFolder);
        EXPECT_TRUE(guard.Empty());
        EXPECT_TRUE(guard.Admits(c.key, c.folder)) << "still held once the running entry left";
    }
}

// An entry blocks until the last of the entries that hold it has left.
TEST(PathConflictGuard, HoldsUntilEveryEntryAtThePathHasLeft) {
    PathConflictGuard guard;
    guard.Enter("a/d", true);
    guard.Enter("a/d", true);
    guard.Enter("a/d/f", false);
    EXPECT_FALSE(guard.Admits("a/d", false));
    EXPECT_FALSE(guard.Admits("a", false));
    guard.Leave("a/d", true);
    EXPECT_FALSE(guard.Admits("a/d", false)) << "one folder entry is still running";
    guard.Leave("a/d", true);
    EXPECT_FALSE(guard.Admits("a/d", false)) << "a file inside it is still running";
    EXPECT_TRUE(guard.Admits("a/d", true));
    guard.Leave("a/d/f", false);
    EXPECT_TRUE(guard.Admits("a/d", false));
    EXPECT_TRUE(guard.Admits("a", false));
    EXPECT_TRUE(guard.Empty());
}

// Spellings that Windows opens as one path have one key; different paths keep different keys.
TEST(PathConflictGuard, KeysAreOnePerPathAsWindowsSeesIt) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Scripts/Main.lua", "scripts\\MAIN.LUA", true},
        {"a/./b", "a//b/", true},
        {"dir. /f", "dir/f", true},  // trailing dots and spaces go
        {"a:stream/b", "a/b", true},
        {"\xC3\xA4.lua", "\xC3\x84.lua", true},  // a with diaeresis, small and capital
        {"a/b", "ab", false},
        {"a/b", "a/c", false},
        {"a b", "ab", false},
        {"a/b", "b/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(ConflictKey(c.a) == ConflictKey(c.b), c.same) << ConflictKey(c.a) << " | " << ConflictKey(c.b);
    }
    // "/" between the segments, whatever separated them, so that the guard finds the folders on the way.
    const std::string key = ConflictKey("x\\y//z/");
    EXPECT_EQ(key.find('\\'), std::string::npos) << key;
    EXPECT_EQ(std::count(key.begin(), key.end(), '/'), 2) << key;
}

}  // namespace
}  // namespace lumo
