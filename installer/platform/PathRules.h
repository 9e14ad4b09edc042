// How a path of this platform divides into folder and name: the rules the extractor walks by and the
// in-memory file system of the tests keeps, so that the stand-in cannot drift from what it stands in for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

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

// `name` below `folder`, with one separator between them; `name` alone below an empty folder. Defined in
// FolderTree.cpp, beside the walk that joins the most.
[[nodiscard]] std::string JoinPath(std::string_view folder, std::string_view name);

// A name (or a path) in upper case as this platform compares names without case, one character at a
// time, so that two names are one on a case-insensitive file system exactly when their keys are equal.
// On Windows that is the system's own upper-case table, the one CompareStringOrdinal ignores case by and
// close to the one NTFS keeps, for each UTF-16 unit. Elsewhere (the native tools, which check packs for
// Windows) it is the simple upper-case mapping of Unicode, every script included. Bytes that are not
// UTF-8 stay as they are, so they still compare byte for byte. Defined with the platform layer.
[[nodiscard]] std::string FoldName(std::string_view utf8);

// FoldName's quick way for the names most packs hold: upper-cases the ASCII letters of `text` in place;
// false when it holds a byte beyond ASCII, which then needs the platform's table.
[[nodiscard]] inline bool FoldAscii(std::string& text) noexcept {
    bool ascii = true;
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
        }
    }
    return ascii;
}

[[nodiscard]] inline bool SameName(std::string_view a, std::string_view b) {
    return a == b || FoldName(a) == FoldName(b);
}

}  // namespace lumo
