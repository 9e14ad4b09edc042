// The names the install keeps for itself in a scripts folder: its archive file, its staging and aside
// folders, its journals and its record, and the test that keeps a pack's entries off them.
#pragma once

#include <string_view>

namespace lumo {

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

// IsReservedName, or a first segment that is kArchiveFileName as Windows compares it: what the
// extractor must refuse for the install (ExtractOptions::reservedName), since an entry of the archive's
// name would be written over it while it is read, and deleted with it after the install.
[[nodiscard]] bool IsInstallerName(std::string_view entryName);

}  // namespace lumo
