// For the install benchmark: the program as shipped, except that the environment may set the writer
// pool's size (LUMO_INSTALL_THREADS; 1 is the serial install), a pause after every file close in
// microseconds (LUMO_CLOSE_DELAY_US) and that staged files are not flushed (LUMO_INSTALL_NO_FLUSH=1).
// The shipped program reads none of this.
#include <cstdlib>

#include "InstallFileSystem.h"

namespace lumo {

namespace {

unsigned long FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::strtoul(value, nullptr, 10);
}

}  // namespace

InstallEnvironment InstallSetup() noexcept {
    const Platform system = SystemPlatform();
    InstallOptions options;
    options.threads = static_cast<unsigned>(FromEnvironment("LUMO_INSTALL_THREADS"));
    options.flushFiles = FromEnvironment("LUMO_INSTALL_NO_FLUSH") == 0;
    const unsigned long delay = FromEnvironment("LUMO_CLOSE_DELAY_US");
    if (delay == 0) {
        return {system, options};
    }
    static DelayedCloseFiles slow(system.files, std::chrono::microseconds(delay));
    return {Platform(slow, system.folders, system.services), options};
}

}  // namespace lumo
