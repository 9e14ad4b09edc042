// For a test build of the installer whose install lasts long enough to watch: the system's platform,
// with a fixed pause after every file it closes, as a virus scanner that looks at each new file does on
// a user's machine, and a pool of a fixed size, so that the install lasts about as long on any machine.
#include <windows.h>

#include <chrono>

#include "Program.h"
#include "run/InstallEnvironment.h"
#include "testing/FileDecorators.h"

namespace {

constexpr auto kPausePerFile = std::chrono::milliseconds(10);
constexpr unsigned kWriters = 4;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const lumo::Platform system = lumo::SystemPlatform();
    lumo::DelayedCloseFiles slow(system.files, kPausePerFile);
    lumo::InstallOptions options;
    options.threads = kWriters;
    return lumo::RunProgram(lumo::ProgramServices{{lumo::Platform(slow, system.folders, system.services), options}});
}
