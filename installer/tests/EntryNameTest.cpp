// The name checks that stand before every disk call, and the one archive-name-to-path conversion.
#include <gtest/gtest.h>

#include "EntryName.h"
#include "TestSupport.h"

namespace lumo {
namespace {

TEST(CheckEntryName, RefusesEveryWayOutOfTheTargetFolder) {
    struct Case {
        std::string name;
        NameProblem expected;
    };
    const Case cases[] = {
        {"lib/LumoSCRIPTS/A.lua", NameProblem::kNone},
        {"LumoLuaScript/", NameProblem::kNone},
        {"a..b/..c/d..", NameProblem::kNone},  // dots inside names are fine
        {"...", NameProblem::kNone},
        {"./a.txt", NameProblem::kNone},
        {"a//b.txt", NameProblem::kNone},
        {"console.lua", NameProblem::kNone},  // "CON" only as a whole base name
        {"COM10.txt", NameProblem::kNone},
        {"\xE4\xB9\x97../x.xml", NameProblem::kNone},  // one segment: a character then two dots
        {"ab:c.txt", NameProblem::kNone},              // a stream name at worst, inside the target
        {"", NameProblem::kEmpty},
        {std::string("a\0/../../x", 10), NameProblem::kNulCharacter},
        {"/etc/passwd", NameProblem::kAbsolute},
        {"\\Windows\\win.ini", NameProblem::kAbsolute},
        {"//server/share/x", NameProblem::kAbsolute},
        {"\\\\?\\C:\\x", NameProblem::kAbsolute},
        {"C:x.txt", NameProblem::kDriveQualified},
        {"C:\\x.txt", NameProblem::kDriveQualified},
        {"c:/x.txt", NameProblem::kDriveQualified},
        {"\xC3\xA9:x", NameProblem::kDriveQualified},  // the second character, not the second byte
        {"..", NameProblem::kParentSegment},
        {"../x.txt", NameProblem::kParentSegment},
        {"a/../../x.txt", NameProblem::kParentSegment},
        {"a\\..\\..\\x.txt", NameProblem::kParentSegment},
        {"a/..\\..\\x.txt", NameProblem::kParentSegment},
        {"a/b/..", NameProblem::kParentSegment},
        {"CON", NameProblem::kDeviceName},
        {"scripts/nul.lua", NameProblem::kDeviceName},
        {"Com1.txt", NameProblem::kDeviceName},
        {"lpt9", NameProblem::kDeviceName},
        {"aux .txt", NameProblem::kDeviceName},
        {"prn/x.txt", NameProblem::kDeviceName},
        {"CONOUT$", NameProblem::kDeviceName},
        {"com\xC2\xB9", NameProblem::kDeviceName},
        // A device name followed by ":" and anything is the device as well, stream syntax included.
        {"NUL:x", NameProblem::kDeviceName},
        {"AUX:x", NameProblem::kDeviceName},
        {"COM1:x", NameProblem::kDeviceName},
        {"sub/NUL:x", NameProblem::kDeviceName},
        {"NUL::$DATA", NameProblem::kDeviceName},
        {"nul :x.txt", NameProblem::kDeviceName},
        {"NULL:x", NameProblem::kNone},
        {"con1:x", NameProblem::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckEntryName(c.name), c.expected) << '"' << c.name << '"';
    }
}

TEST(ToOutputPath, JoinsWithOneSeparatorAndConvertsBothSlashes) {
    // Windows paths; the POSIX build runs the same table with slashes.
    struct Case {
        const char* target;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {R"(C:\Users\u\AppData\Roaming\Stand\Lua Scripts)", "lib/A.lua",
         R"(C:\Users\u\AppData\Roaming\Stand\Lua Scripts\lib\A.lua)"},
        {R"(C:\Users\u\AppData\Roaming\Stand\Lua Scripts\)", "lib/A.lua",
         R"(C:\Users\u\AppData\Roaming\Stand\Lua Scripts\lib\A.lua)"},
        {R"(C:\t)", "LumoLuaScript/maps/", R"(C:\t\LumoLuaScript\maps\)"},
        {R"(C:\t)", R"(a\b.txt)", R"(C:\t\a\b.txt)"},
        {R"(Stand\Lua Scripts)", "LUMOVIP.lua", R"(Stand\Lua Scripts\LUMOVIP.lua)"},
        {R"(C:\t)", "\xE8\xBD\xA6/\xE8\xBD\xA6.xml", "C:\\t\\\xE8\xBD\xA6\\\xE8\xBD\xA6.xml"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToOutputPath(test::Native(c.target), c.name), test::Native(c.expected))
            << c.target << " + " << c.name;
    }
}

}  // namespace
}  // namespace lumo
