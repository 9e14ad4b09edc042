#include "InstallFileSystem.h"

namespace lumo {

InstallEnvironment SystemInstallEnvironment() noexcept {
    return {SystemPlatform(), InstallOptions{}};
}

}  // namespace lumo
