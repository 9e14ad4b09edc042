// What the install writes through and how: the system's own platform and the installer's defaults in
// the program; test and benchmark builds link a stand-in instead.
#pragma once

#include "FileSystem.h"
#include "InstallAction.h"

namespace lumo {

struct InstallEnvironment {
    Platform platform;
    InstallOptions options;
};

[[nodiscard]] InstallEnvironment InstallSetup() noexcept;

}  // namespace lumo
