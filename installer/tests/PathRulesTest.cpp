// The path rules shared by the extractor and the in-memory file system. Windows paths; the POSIX build
// runs the same table with slashes.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/PathRules.h"
#ifndef _WIN32
#include "platform/ParentFolder_posix.h"
#endif

namespace lumo {
namespace {

TEST(PathRules, ParentAndTrailingSeparators) {
    struct Case {
        const char* path;
        const char* parent;  // the path up to ParentLength
        const char* trimmed;
    };
    const Case cases[] = {
        {R"(C:\t\lib\A.lua)", R"(C:\t\lib)", R"(C:\t\lib\A.lua)"},
        {R"(C:\t\lib\\A.lua)", R"(C:\t\lib)", R"(C:\t\lib\\A.lua)"},  // a doubled separator goes whole
        {R"(C:\t/lib)", R"(C:\t)", R"(C:\t/lib)"},                    // either slash on Windows
        {R"(C:\t\lib\)", R"(C:\t\lib)", R"(C:\t\lib)"},               // trailing separators: trim before asking
        {R"(C:\t\\\)", R"(C:\t)", R"(C:\t)"},
        {R"(C:\A.lua)", "C:", R"(C:\A.lua)"},
        {R"(\A.lua)", "", R"(\A.lua)"},  // right under the root: no parent to make
        {R"(\)", "", R"(\)"},            // the root keeps its separator
        {R"(\\)", "", R"(\)"},
        {"A.lua", "", "A.lua"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const std::string path = test::Native(c.path);
        EXPECT_EQ(path.substr(0, ParentLength(path)), test::Native(c.parent)) << c.path;
        EXPECT_EQ(TrimTrailingSeparators(path), test::Native(c.trimmed)) << c.path;
    }
}

TEST(PathRules, OnlyADriveLetterAndColonIsABareDrive) {
    EXPECT_EQ(IsBareDrive("C:"), kPathSeparator == '\\');  // a drive only where there are drives
    for (const char* path : {"C:\\", "C:x", "C", "", "CC:", ":"}) {
        EXPECT_FALSE(IsBareDrive(path)) << path;
    }
}

#ifndef _WIN32
// The folder the POSIX install lock is taken on and a durable move syncs: the scripts folder's parent
// however the path is spelt, and never an empty path.
TEST(PathRules, PosixParentOf) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/Stand/Lua Scripts", "/home/u/Stand"},
        {"/home/u/Stand/Lua Scripts//", "/home/u/Stand"},
        {"/home/u/Stand//Lua Scripts", "/home/u/Stand"},
        {"/Lua Scripts", "/"},
        {"//Lua Scripts", "/"},
        {"/", "/"},
        {"Lua Scripts", "."},
        {"Stand/Lua Scripts", "Stand"},
    };
    for (const auto& [path, parent] : cases) {
        EXPECT_EQ(ParentOf(path), parent) << path;
    }
}
#endif

}  // namespace
}  // namespace lumo
