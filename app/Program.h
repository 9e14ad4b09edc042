// The life of the process: start-up, the message loop, the quit rule and shutdown.
#pragma once

#include "run/InstallEnvironment.h"

namespace lumo {

// What the entry point hands the program: everything it uses that a test or benchmark build replaces.
struct ProgramServices {
    InstallEnvironment install;  // what the install writes through and how
};

// Runs the program on the calling (user-interface) thread; returns the process exit code.
int RunProgram(const ProgramServices& services) noexcept;

}  // namespace lumo
