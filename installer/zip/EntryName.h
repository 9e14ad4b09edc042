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
    // What Windows cannot hold as it is: the rest of CheckPackName's refusals.
    kBackslash,           // no separator in a ZIP name, yet one on Windows: "arc\test" would be two names
    kEmptySegment,        // "a//b", "./a": Windows would give the entry another name than it has
    kControlCharacter,    // below 0x20, or DEL
    kStreamName,          // a colon: "a.lua:stream" is a stream of "a.lua" on NTFS
    kForbiddenCharacter,  // < > " | ? *
    kTrailingDotOrSpace,  // Windows drops them: "a.lua." would be "a.lua"
};

// Each problem in plain words; a new value must be worded here, or this does not compile.
[[nodiscard]] constexpr std::string_view DescribeNameProblem(NameProblem problem) noexcept {
    switch (problem) {
        case NameProblem::kNone:
            return "the name is fine";
        case NameProblem::kUndecodable:
            return "the name is not valid text in its encoding";
        case NameProblem::kEmpty:
            return "the name is empty";
        case NameProblem::kNulCharacter:
            return "the name contains a NUL character";
        case NameProblem::kAbsolute:
            return "the name is an absolute path";
        case NameProblem::kDriveQualified:
            return "the name begins with a drive";
        case NameProblem::kParentSegment:
            return "the name contains a \"..\" segment";
        case NameProblem::kDeviceName:
            return "the name contains a Windows device name";
        case NameProblem::kBackslash:
            return "the name contains a backslash";
        case NameProblem::kEmptySegment:
            return "the name has an empty or \".\" segment";
        case NameProblem::kControlCharacter:
            return "the name contains a control character";
        case NameProblem::kStreamName:
            return "the name contains ':', which names a stream of another file on Windows";
        case NameProblem::kForbiddenCharacter:
            return "the name contains one of < > \" | ? *, which Windows does not allow in names";
        case NameProblem::kTrailingDotOrSpace:
            return "a segment of the name ends in a space or a dot, which Windows drops";
    }
    return "the name is refused";
}

// Either slash separates the segments of an entry name, on every platform.
[[nodiscard]] constexpr bool IsNameSeparator(char c) noexcept {
    return c == '/' || c == '\\';
}

// Hands each segment of an entry name to `visit`, in order, empty ones included ("a//b" has three);
// stops at the first for which it answers false. The one place entry names are split.
template <typename Visit>
constexpr void ForEachSegment(std::string_view name, Visit&& visit) {
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = start;
        while (end < name.size() && !IsNameSeparator(name[end])) {
            ++end;
        }
        if (!visit(name.substr(start, end - start))) {
            return;
        }
        start = end + 1;
    }
}

// Checks a decoded (UTF-8) name for a way out of the target folder. Both slashes separate segments, so
// "a\..\x" is refused on every platform; the checks run on decoded text, so a double-byte character's
// trail byte 0x5C is no separator. Never returns the values after kDeviceName.
[[nodiscard]] NameProblem CheckEntryName(std::string_view name) noexcept;

// The name rule of a pack: CheckEntryName, then whatever Windows could not hold as it is (a backslash,
// empty and "." segments, control characters, stream names, the characters Windows forbids, trailing
// dots and spaces). On every platform: a pack is made for Windows, and one rule makes every tool agree.
// A folder's name may end in one slash.
[[nodiscard]] NameProblem CheckPackName(std::string_view name) noexcept;

// The target folder, one separator unless it already ends with one, then the name with both slashes
// turned into the platform's separator.
[[nodiscard]] std::string ToOutputPath(std::string_view targetFolder, std::string_view name);

// True for the reserved Windows device names, alone or followed by "." or ":" and anything ("nul",
// "Com1.txt", "AUX:x").
[[nodiscard]] bool IsDeviceName(std::string_view segment) noexcept;

// A segment as Windows resolves it: the name before any stream (":x"), without trailing dots and spaces.
[[nodiscard]] std::string_view ResolvedSegment(std::string_view segment) noexcept;

// Names a caller keeps for itself in the target folder: true for an entry name that it reserves, which
// is then refused (ExtractStep::kNameReserved). None (nullptr) reserves no name.
using ReservedNameCheck = bool (*)(std::string_view entryName);

}  // namespace lumo
