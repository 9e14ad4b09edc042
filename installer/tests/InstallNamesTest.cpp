// The names the install keeps for itself in a scripts folder, as Windows would compare an entry's first
// segment with them.
#include <gtest/gtest.h>

#include "install/InstallNames.h"
#include "platform/PathRules.h"

namespace lumo {
namespace {

// No entry may reach the names the install keeps for itself, however Windows would spell them; the same
// names deeper down are ordinary ones. The extractor also keeps entries off the archive's own name.
TEST(InstallNames, ReservedAtTheTopAsWindowsComparesNames) {
    const struct {
        const char* name;
        bool reserved;   // IsReservedName
        bool installer;  // IsInstallerName: reserved, or the archive's name
    } cases[] = {
        {".lumo-staging/x.lua", true, true},
        {".LUMO-STAGING/x.lua", true, true},
        {".lumo-aside", true, true},
        {".lumo-journal", true, true},
        {".lumo-commit", true, true},
        {".lumo-undo/", true, true},
        {".lumo-archive.zip", true, true},
        {".lumo-archive", true, true},
        {".lumo-installed", true, true},
        {"./.lumo-staging/x.lua", true, true},
        {".lumo-staging. /x.lua", true, true},
        {".lumo-commit:stream", true, true},
        {".\\.lumo-undo", true, true},  // a backslash separates too
        // A long s, whose simple upper case is S: reserved wherever the platform's folding says so.
        {".lumo-\xC5\xBFtaging/x.lua", SameName("\xC5\xBF", "S"), SameName("\xC5\xBF", "S")},
        {"sub/.lumo-staging/x.lua", false, false},
        {".lumo-stagingx/x.lua", false, false},
        {"lumo-staging/x.lua", false, false},
        {"", false, false},
        {"./", false, false},
        // The archive's own name.
        {"Lumo.zip", false, true},
        {"lumo.ZIP", false, true},
        {"LUMO.ZIP/x.lua", false, true},
        {"Lumo.zip.", false, true},
        {"Lumo.zip:stream", false, true},
        {"./Lumo.zip", false, true},
        {"sub/Lumo.zip", false, false},
        {"Lumo.zi", false, false},
        {"Lumo.zipx", false, false},
        {"Lumo_zip", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsReservedName(c.name), c.reserved) << c.name;
        EXPECT_EQ(IsInstallerName(c.name), c.installer) << c.name;
    }
}

}  // namespace
}  // namespace lumo
