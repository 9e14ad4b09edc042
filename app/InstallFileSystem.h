// The file system the install writes through: the system's own in the program; test builds link a
// stand-in instead.
#pragma once

#include "FileSystem.h"

namespace lumo {

[[nodiscard]] FileSystem& InstallFileSystem() noexcept;

}  // namespace lumo
