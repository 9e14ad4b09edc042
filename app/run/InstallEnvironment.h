// What the install writes through and how. The program's entry point passes the system's own platform
// with the installer's defaults; test and benchmark programs pass their own.
#pragma once

#include "install/InstallAction.h"
#include "platform/Platform.h"

namespace lumo {

struct InstallEnvironment {
    Platform platform;
    InstallOptions options;
};

// The system's platform and the installer's default options: what the shipped program installs with.
[[nodiscard]] InstallEnvironment SystemInstallEnvironment() noexcept;

}  // namespace lumo
