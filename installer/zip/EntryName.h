// Entry names on their way to the disk: the checks a decoded name must pass before any disk call, and
// the one helper that turns an archive name into a path under the target folder.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

enum class NameProblem {
    kNone,
    kUndecodable,  // the stored bytes are not valid in their encoding
    kEmpty,
    kNulCharacter,    // would cut the path short at the system call
    kAbsolute,        // begins with a slash or a backslash
    kDriveQualified,  // a colon as the second character ("C:x", "C:\x")
    kParentSegment,   // a ".." segment, with either slash as the separator
    kDeviceName,      // CON, NUL, COM1 ...: Windows would open the device instead of a file
};

// Either slash separates the segments of an entry name, on every platform.
[[nodiscard]] constexpr bool IsNameSeparator(char c) noexcept {
    return c == '/' || c == '\\';
}

// Checks a decoded (UTF-8) name. Both slashes separate segments, so "a\..\x" is refused on every
// platform; the checks run on decoded text, so a double-byte character's trail byte 0x5C is no separator.
[[nodiscard]] NameProblem CheckEntryName(std::string_view name) noexcept;

[[nodiscard]] std::string_view DescribeNameProblem(NameProblem problem) noexcept;

// The target folder, one separator unless it already ends with one, then the name with both slashes
// turned into the platform's separator.
[[nodiscard]] std::string ToOutputPath(std::string_view targetFolder, std::string_view name);

// True for the reserved Windows device names, alone or followed by "." or ":" and anything ("nul",
// "Com1.txt", "AUX:x").
[[nodiscard]] bool IsDeviceName(std::string_view segment) noexcept;

}  // namespace lumo
