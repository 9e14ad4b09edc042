// The install: write the payload as "Stand\Lua Scripts\Lumo.zip" under the user's application-data
// folder, extract it there, delete it, and tell the user truthfully how that went.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ExtractResult.h"
#include "FileSystem.h"
#include "ZipExtractor.h"

namespace lumo {

// The paths of one install, built from the application-data folder as the system reports it.
struct InstallPaths {
    std::string appDataDir;   // ends with a separator; empty when the system cannot tell
    std::string archivePath;  // appDataDir + Stand\Lua Scripts\Lumo.zip
    std::string scriptsDir;   // appDataDir + Stand\Lua Scripts, no trailing separator
};

[[nodiscard]] InstallPaths MakeInstallPaths(std::string appDataDir);

enum class InstallProblem {
    kNone,
    kAppDataUnknown,     // the system could not name the application-data folder
    kScriptsDirMissing,  // Stand's "Lua Scripts" folder does not exist
    kArchiveNotWritten,  // the payload could not be written whole
    kExtractionFailed,   // the extraction failed or stopped at an entry
};

struct InstallOutcome {
    InstallProblem problem = InstallProblem::kNone;
    InstallPaths paths;
    std::uint32_t writeError = 0;  // the system's error code when the payload was not written
    int extractResult = kExtractBadArgs;
    ExtractFailure extractFailure;
    bool archiveLeftBehind = false;  // the archive file could not be deleted afterwards
};

struct InstallMessage {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::kNone;
};

class InstallAction {
  public:
    InstallAction(FileSystem& fs, std::span<const std::uint8_t> payload) noexcept : fs_(fs), payload_(payload) {}

    // The steps, in this order: write the payload with one write request, extract it into the scripts
    // folder, delete the archive file. Never creates the scripts folder itself. Touches no window, so it
    // may run on any thread; `progress` sees the extraction's events.
    [[nodiscard]] InstallOutcome Run(const ExtractProgress& progress = {});

    // What to tell the user: "安装完成" only when the payload was written whole and extracted; otherwise
    // what failed, where, and what the user can do.
    [[nodiscard]] InstallMessage Describe(const InstallOutcome& outcome) const;

    // The task-modal box without owner.
    void Report(const InstallOutcome& outcome) const;

  private:
    [[nodiscard]] bool WritePayload(const std::string& archivePath, std::uint32_t* error) noexcept;
    [[nodiscard]] bool DeleteArchive(const std::string& archivePath) noexcept;

    FileSystem& fs_;
    std::span<const std::uint8_t> payload_;
};

}  // namespace lumo
