// The folder a POSIX path names its last part in, shared by the POSIX platform files: "." for a bare name,
// "/" for a name right under the root; separators at the end are no part of the name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumo {

[[nodiscard]] inline std::string ParentOf(std::string_view path) {
    std::size_t cut = path.size();
    while (cut > 1 && path[cut - 1] == '/') {
        --cut;
    }
    while (cut > 0 && path[cut - 1] != '/') {
        --cut;
    }
    while (cut > 1 && path[cut - 1] == '/') {
        --cut;
    }
    return cut == 0 ? std::string(".") : std::string(path.substr(0, cut));
}

}  // namespace lumo
