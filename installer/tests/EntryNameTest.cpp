// The name checks that stand before every disk call, and the one archive-name-to-path conversion.
#include <gtest/gtest.h>

#include <cstdio>

#include "TestSupport.h"
#include "platform/PathRules.h"
#include "zip/EntryName.h"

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

// The pack's name rule: CheckEntryName's refusals first, then what Windows cannot hold as it is.
TEST(CheckPackName, RefusesWhatWindowsCannotHoldAsItIs) {
    struct Case {
        std::string name;
        NameProblem expected;
    };
    const Case cases[] = {
        {"lib/LumoSCRIPTS/A.lua", NameProblem::kNone},
        {"LumoLuaScript/maps/", NameProblem::kNone},  // a folder's one slash
        {"a..b/c d.lua", NameProblem::kNone},
        {"\xE8\xBD\xA6/\xE8\xBD\xA6.xml", NameProblem::kNone},
        {"a/../x", NameProblem::kParentSegment},  // CheckEntryName's word comes first
        {"nul:x", NameProblem::kDeviceName},
        {"arc\\test", NameProblem::kBackslash},
        {"lib\\", NameProblem::kBackslash},
        {"a//b", NameProblem::kEmptySegment},
        {"./a.lua", NameProblem::kEmptySegment},
        {"a/./b", NameProblem::kEmptySegment},
        {"lib//", NameProblem::kEmptySegment},
        {"a\x1F.lua", NameProblem::kControlCharacter},
        {"a\x7F.lua", NameProblem::kControlCharacter},
        {"a.lua:stream", NameProblem::kStreamName},
        {"ab:c.txt", NameProblem::kStreamName},
        {"lib/a.lua::$DATA", NameProblem::kStreamName},
        {"a<b", NameProblem::kForbiddenCharacter},
        {"a>b", NameProblem::kForbiddenCharacter},
        {"a\"b", NameProblem::kForbiddenCharacter},
        {"a|b", NameProblem::kForbiddenCharacter},
        {"a?b", NameProblem::kForbiddenCharacter},
        {"a*b", NameProblem::kForbiddenCharacter},
        {"a.lua.", NameProblem::kTrailingDotOrSpace},
        {"a.lua ", NameProblem::kTrailingDotOrSpace},
        {"lib./a.lua", NameProblem::kTrailingDotOrSpace},
        {"lib /", NameProblem::kTrailingDotOrSpace},
        {"...", NameProblem::kTrailingDotOrSpace},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckPackName(c.name), c.expected) << '"' << c.name << '"';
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

// Names folded as the platform compares them. The Windows build asks the system (under Wine, Wine's
// tables); the native one, which checks packs for Windows, uses Unicode's simple upper case. They agree
// on every script a pack's names are likely to use; the two letters whose simple upper case is ASCII
// are the system's to say, so the Windows build only prints them.
TEST(FoldName, FoldsEveryScriptAsThePlatformComparesNames) {
    struct Case {
        const char* what;
        std::string text;
        std::string folded;
        bool bothPlatforms;
    };
    const Case cases[] = {
        {"ASCII", "Lib/a.lua", "LIB/A.LUA", true},
        {"Latin-1: à, ÿ, þ; × is no letter", "\xC3\xA0\xC3\xBF\xC3\xBE\xC3\x97", "\xC3\x80\xC5\xB8\xC3\x9E\xC3\x97",
         true},
        {"Latin Extended-A: ā", "\xC4\x81", "\xC4\x80", true},
        {"Greek: σ", "\xCF\x83", "\xCE\xA3", true},
        {"Greek: final ς", "\xCF\x82", "\xCE\xA3", false},
        {"Cyrillic: ё, ж", "\xD1\x91\xD0\xB6", "\xD0\x81\xD0\x96", true},
        {"Armenian: ա, բ", "\xD5\xA1\xD5\xA2", "\xD4\xB1\xD4\xB2", true},
        {"full-width a", "\xEF\xBD\x81", "\xEF\xBC\xA1", true},
        {"sharp s has no single upper case and stays",
         "stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E",
         true},
        {"Turkish capital I with dot stays", "\xC4\xB0", "\xC4\xB0", true},
        {"Turkish dotless i", "\xC4\xB1", "I", false},
        {"long s", "\xC5\xBF", "S", false},
        {"outside the BMP: unchanged", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
        {"bytes that are not UTF-8 stay as they are",
         "a\xFF"
         "b\xC3",
         "A\xFF"
         "B\xC3",
         true},
    };
    for (const Case& c : cases) {
        const std::string folded = FoldName(c.text);
        if (c.bothPlatforms || kPathSeparator == '/') {
            EXPECT_EQ(folded, c.folded) << c.what;
        } else {
            std::printf("[ folding  ] %s: the system gives \"%s\" (Unicode's simple upper case: \"%s\")\n", c.what,
                        folded.c_str(), c.folded.c_str());
        }
        EXPECT_TRUE(SameName(c.text, c.folded) || !c.bothPlatforms) << c.what;
    }
    EXPECT_FALSE(SameName("strasse",
                          "stra\xC3\x9F"
                          "e"));
    EXPECT_FALSE(SameName("\xD5\xA1", "\xD5\xA2"));
}

}  // namespace
}  // namespace lumo
