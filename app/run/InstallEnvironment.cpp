#include "run/InstallEnvironment.h"

namespace lumo {

InstallEnvironment SystemInstallEnvironment() noexcept {
    return {SystemPlatform(), InstallOptions{}};
}

}  // namespace lumo
