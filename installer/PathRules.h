// How a path of this platform divides into folder and name: the rules the extractor walks by and the
// in-memory file system of the tests keeps, so that the stand-in cannot drift from what it stands in for.
#pragma once

#include <cstddef>
#include <string_view>

#include "FileSystem.h"

namespace lumo {

// "C:" alone on Windows: a drive, which exists without being made and has no parent.
[[nodiscard]] constexpr bool IsBareDrive(std::string_view path) noexcept {
    return kPathSeparator == '\\' && path.size() == 2 && path[1] == ':';
}

// The path without separators at its end, except a root made of separators only ("/" stays "/").
[[nodiscard]] constexpr std::string_view TrimTrailingSeparators(std::string_view path) noexcept {
    while (path.size() > 1 && IsPathSeparator(path.back())) {
        path.remove_suffix(1);
    }
    return path;
}

// Length of the parent folder's path within `path` (without the separators before the last name), 0
// when there is none (a bare name, or one right under the root).
[[nodiscard]] constexpr std::size_t ParentLength(std::string_view path) noexcept {
    std::size_t cut = path.size();
    while (cut > 0 && !IsPathSeparator(path[cut - 1])) {
        --cut;
    }
    while (cut > 0 && IsPathSeparator(path[cut - 1])) {
        --cut;
    }
    return cut;
}

}  // namespace lumo
