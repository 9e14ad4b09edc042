// Entry names on their way to the disk: the checks a decoded name must pass before any disk call, the
// one helper that turns an archive name into a path under the target folder, and the names the
// installer keeps for itself in a scripts folder, which the extractor refuses and the transaction uses.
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

// A segment as Windows resolves it: the name before any stream (":x"), without trailing dots and spaces.
[[nodiscard]] std::string_view ResolvedSegment(std::string_view segment) noexcept;

// The name the install gives the archive file inside the scripts folder while it extracts it.
inline constexpr std::string_view kArchiveFileName = "Lumo.zip";

// Names the installer keeps for its own use in a scripts folder: an entry whose first segment is one
// of them is refused, so that no pack can ever reach them.
inline constexpr std::string_view kStagingFolderName = ".lumo-staging";
inline constexpr std::string_view kAsideFolderName = ".lumo-aside";
inline constexpr std::string_view kJournalDraftName = ".lumo-journal";
inline constexpr std::string_view kCommitJournalName = ".lumo-commit";
inline constexpr std::string_view kUndoJournalName = ".lumo-undo";
// The payload's name while the user has a "Lumo.zip" of their own there, and the mark that says a
// "Lumo.zip" there is the install's own, left by a run cut short.
inline constexpr std::string_view kArchiveDraftName = ".lumo-archive.zip";
inline constexpr std::string_view kArchiveMarkName = ".lumo-archive";
// What the last install put in place (names, sizes, CRC-32), which the next one's backup goes by.
inline constexpr std::string_view kRecordName = ".lumo-installed";
inline constexpr std::string_view kReservedNames[] = {kStagingFolderName, kAsideFolderName, kJournalDraftName,
                                                      kCommitJournalName, kUndoJournalName, kArchiveDraftName,
                                                      kArchiveMarkName,   kRecordName};

// True when the entry name's first segment is one of kReservedNames as Windows would compare it:
// ignoring case, trailing dots and spaces, and any stream name after a colon; "." and empty segments
// before it do not count.
[[nodiscard]] bool IsReservedName(std::string_view entryName) noexcept;

}  // namespace lumo
