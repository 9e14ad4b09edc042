#include "InstallFileSystem.h"

namespace lumo {

InstallEnvironment InstallSetup() noexcept {
    return {SystemPlatform(), InstallOptions{}};
}

}  // namespace lumo
