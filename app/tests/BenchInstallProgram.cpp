// For the install benchmark: the program as shipped, except that the environment may set the writer
// pool's size (LUMO_INSTALL_THREADS; 1 is the serial install), a pause after every file close in
// microseconds (LUMO_CLOSE_DELAY_US) and that staged files are not flushed (LUMO_INSTALL_NO_FLUSH=1).
// The shipped program reads none of this.
#include <windows.h>

#include <chrono>
#include <cstdlib>

#include "Program.h"
#include "run/InstallEnvironment.h"
#include "testing/FileDecorators.h"

namespace {

unsigned long FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::strtoul(value, nullptr, 10);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const lumo::Platform system = lumo::SystemPlatform();
    lumo::InstallOptions options;
    options.threads = static_cast<unsigned>(FromEnvironment("LUMO_INSTALL_THREADS"));
    options.flushFiles = FromEnvironment("LUMO_INSTALL_NO_FLUSH") == 0;
    const unsigned long delay = FromEnvironment("LUMO_CLOSE_DELAY_US");
    if (delay == 0) {
        return lumo::RunProgram(lumo::ProgramServices{{system, options}});
    }
    lumo::DelayedCloseFiles slow(system.files, std::chrono::microseconds(delay));
    return lumo::RunProgram(lumo::ProgramServices{{lumo::Platform(slow, system.folders, system.services), options}});
}
