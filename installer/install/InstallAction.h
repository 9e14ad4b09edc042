// The install: write the payload as "Stand\Lua Scripts\Lumo.zip" under the user's application-data
// folder (under a reserved name instead when the user has a Lumo.zip of their own there, which is never
// touched), extract into a staging folder there the files that are not already in place as the pack has
// them, check the staged files against the pack, put the staged tree in place all or nothing, delete the
// archive, and tell the user truthfully how that went.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/InstallTransaction.h"
#include "install/PackContents.h"
#include "platform/Platform.h"
#include "zip/EntryName.h"
#include "zip/ExtractResult.h"
#include "zip/ZipExtractor.h"
#include "zip/ZipIndex.h"

namespace lumo {

// The paths of one install, built from the application-data folder as the system reports it.
struct InstallPaths {
    std::string appDataDir;   // ends with a separator; empty when the system cannot tell
    std::string standDir;     // appDataDir + Stand
    std::string archivePath;  // appDataDir + Stand\Lua Scripts\Lumo.zip; in an outcome, the file the run wrote
    std::string scriptsDir;   // appDataDir + Stand\Lua Scripts, no trailing separator
};

[[nodiscard]] InstallPaths MakeInstallPaths(std::string appDataDir);

enum class InstallProblem {
    kNone,
    kAppDataUnknown,      // the system could not name the application-data folder
    kScriptsDirMissing,   // Stand's own folder does not exist: Stand is not installed
    kScriptsDirUnusable,  // the scripts folder cannot be examined or created, or the install not begun
    kRecoveryFailed,      // what an interrupted install left could not be completed or undone
    kArchiveNotWritten,   // the payload could not be written whole; nothing was extracted
    kExtractionFailed,    // the extraction failed at an entry; nothing in the folder changed
    kCommitFailed,        // the staged files could not all be put in place; everything was put back
    kUndoIncomplete,      // ... and not everything could be put back; the next install will
    kNotEnoughSpace,      // the volume has less room than the install needs; nothing was written
    kCancelled,           // the user stopped it before the commit; the folder is as it was
    kStagedFileRemoved,   // an extracted file vanished or changed before the commit, twice; nothing changed
};

enum class InstallPhase { kWaiting, kRecovering, kWriting, kExtracting, kFinishing };

struct InstallOutcome {
    InstallProblem problem = InstallProblem::kNone;
    InstallPaths paths;
    std::string problemPath;        // the folder or file concerned, for the problems that have one
    std::uint32_t systemError = 0;  // the system's error code behind the problem, 0 when none
    std::uint64_t bytesNeeded = 0;  // what the install takes on the volume (see SpaceNeeded)
    std::uint64_t bytesFree = 0;    // what the volume had free before it began; 0 when unknown
    ExtractResult extractResult = ExtractResult::kBadArgs;
    ExtractFailure extractFailure;  // its path as the file will be known in the scripts folder
    TransactionFailure transactionFailure;
    bool waited = false;             // another install held the folder first
    bool recovered = false;          // an interrupted install was completed or undone first
    bool archiveLeftBehind = false;  // the archive file could not be deleted afterwards
    bool leftovers = false;          // hidden leftovers could not be deleted (the next install will)
    std::size_t filesInstalled = 0;  // written and put in place
    std::size_t filesUpToDate = 0;   // already identical, left as they were
    std::size_t filesBackedUp = 0;   // replaced files kept in backup folders
    std::string backupDir;           // the newest backup folder, empty when none
    std::string keptInPlaceDir;      // replaced files no backup could be made of stay here; empty when none
    std::string setAsideDir;         // where the repair put what it could not reason about; empty when none
};

struct InstallMessage {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::kNone;
};

struct InstallCallbacks {
    std::function<void(InstallPhase)> phase;  // on the install's thread, as each phase begins
    ExtractProgress progress;                 // the extraction's events (only seen; a stop is not asked)
    ExtractActivity activity;
    // Asked between the steps and after each extracted entry; true stops the install there and undoes
    // it (kCancelled). Once the commit has begun it is no longer asked: the commit is finished.
    std::function<bool()> cancelRequested;
};

struct InstallOptions {
    unsigned threads = 0;    // the extraction's writer pool; 1 is serial
    bool flushFiles = true;  // every staged file on the disk before the commit moves it
};

class InstallAction {
  public:
    InstallAction(const Platform& platform, std::span<const std::uint8_t> payload, InstallOptions options = {}) noexcept
        : platform_(platform), payload_(payload), options_(options) {}

    // The steps, in this order, all under the install lock of the scripts folder: repair what an
    // interrupted install left; create "Lua Scripts" if Stand has none; write the payload with one write
    // request; extract it into the staging folder; commit; delete the archive file. Touches no window,
    // so it may run on any thread.
    [[nodiscard]] InstallOutcome Run(const InstallCallbacks& callbacks = {});

    // Only the repair, under the lock; true when nothing was left or all of it was dealt with.
    [[nodiscard]] bool Repair();

    // What to tell the user: "安装完成" only when the pack is in place; otherwise what failed, where, that
    // nothing was changed (when so), and what the user can do.
    [[nodiscard]] InstallMessage Describe(const InstallOutcome& outcome) const;

    // What the install takes on the scripts folder's volume: the archive file, and every file of the pack
    // rounded up to whole clusters. What it keeps aside is moved there by a rename on the same volume and
    // costs nothing; nor does the commit, which only renames.
    [[nodiscard]] std::uint64_t SpaceNeeded() const;
    // The same for an install over the folder listed: the archive, and only the files that the listing
    // shows missing or different in size or last-write time (one that differs in content alone is
    // written all the same; a disk that fills up then is handled all or nothing).
    [[nodiscard]] std::uint64_t SpaceNeeded(ExistingTree& existing) const { return Measure(existing).bytes; }

    // The task-modal box without owner.
    void Report(const InstallOutcome& outcome) const;

  private:
    class Steps;

    // What an install over the folder listed writes, as its listing shows it.
    struct Writes {
        std::uint64_t bytes = 0;  // SpaceNeeded's
        std::size_t inPlace = 0;  // files whose size, write time and attributes are already the pack's
        bool nothing = false;     // every file so, every folder there: the pack is installed already
    };
    [[nodiscard]] Writes Measure(ExistingTree& existing) const;
    [[nodiscard]] bool WritePayload(const std::string& archivePath, std::uint32_t* error) noexcept;
    [[nodiscard]] bool DeleteArchive(const std::string& archivePath) noexcept;
    // Gives the files left in place the pack's times and attributes where they differ.
    void FinishInPlace(const std::vector<UpToDateFile>& files);
    // Deletes what a run cut short left of the archive: the payload under the reserved name, and a
    // "Lumo.zip" that the mark says, and its bytes show, is the install's own. False when one stays.
    [[nodiscard]] bool DeleteOldArchives(const InstallPaths& paths);
    // The payload's index and what it says the pack holds, read once, the first time anyone asks (from
    // whichever thread); nullptr when the payload cannot be read (the extraction then says why).
    void ReadPack() const;
    [[nodiscard]] const ZipIndex* Index() const;
    [[nodiscard]] const PackContents* Pack() const;

    struct Lazy {
        std::once_flag once;
        std::optional<ZipIndex> index;
        std::optional<PackContents> pack;
    };

    Platform platform_;
    std::span<const std::uint8_t> payload_;
    InstallOptions options_;
    std::shared_ptr<Lazy> lazy_ = std::make_shared<Lazy>();
};

}  // namespace lumo
