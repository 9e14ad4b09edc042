#include "InstallFileSystem.h"

namespace lumo {

FileSystem& InstallFileSystem() noexcept { return SystemFileSystem(); }

}  // namespace lumo
