// All or nothing in the scripts folder. The pack is extracted into a hidden staging folder inside it
// (the same volume, so every later step is a rename); the commit then moves each staged file or folder
// into place, after moving what stood there into a hidden kept-aside folder. Only when every move has
// succeeded does the kept-aside folder go (see Backup below); a failure before that moves everything
// back.
//
// Files are replaced (a read-only one too), folders merged; a file where the pack has a folder is
// replaced by the folder, but a folder where the pack has a file makes the commit fail.
//
// Nothing the user owns is ever deleted. The installer deletes only what it can prove is its own: what
// this run wrote, a file whose bytes are shown to be the pack's (its size and CRC-32, or the beginning
// of its bytes for a file whose writing was cut short), its own empty folders, and its journals once
// done. Everything else that has to leave the scripts folder is moved where the user sees it: into the
// backup, or into the set-aside folder. Prune is the one way anything goes.
//
// Backup: the kept-aside files that are neither the new pack's nor what the last install put in place
// (its record, kRecordName) were changed by the user, or are of unknown origin; they go into a new
// folder of their own, named by the local time ("2027-01-04 13.58.06"), inside the installer's own
// backup folder beside the scripts folder ("Lua Scripts 备份", known by its mark; a name taken by
// anything else makes it "Lua Scripts 备份 (2)", and so on). Earlier backups are never touched. Where the
// scripts folder is on another volume than its parent (a link or junction to another drive), the files
// are copied there, flushed, and only then removed; if that cannot be done, they stay on their own
// volume, in a visible folder inside the scripts folder, which the box names.
//
// A journal, written and flushed before the first move, lists what the commit moves (Journal.h). Its
// name is its state, changed by an atomic rename: ".lumo-commit" while moving forward, ".lumo-undo"
// while moving back. After a kill the next install finds the folder in one of these states and finishes
// the job:
// - no journal: the kill came before the commit, or after it in the clean-up: the staging folder's
//   files that are shown to be the pack's go, the kept-aside files are backed up;
// - ".lumo-commit": the move forward is completed along the journal's list (a commit whose moves were
//   all made is complete, whatever the user did since); where it cannot be completed (a file held), the
//   journal's moves are undone instead;
// - ".lumo-undo": the move back is completed from the journal's list. A path is moved back out of place
//   only when what stands there is shown to be the pack's; anything else stays, and what was kept aside
//   for it goes into the backup.
// Every step looks at the folder before it acts, so the recovery may itself be cut short and repeated.
// Nothing found is trusted further than it can be checked: a journal is followed only as Journal.h says,
// and one that fails is not followed at all: it goes aside, with the staging and kept-aside folders and
// anything under the installer's names that is not what it should be (a link), into a visible folder
// beside the scripts folder ("Lua Scripts 未完成的安装", or " (2)" and so on), and the install goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/CommitPlan.h"
#include "install/Journal.h"
#include "install/PackContents.h"
#include "install/TransactionFailure.h"
#include "platform/Platform.h"

namespace lumo {

// Appended to the scripts folder's name for the backup folder beside it.
inline constexpr std::string_view kBackupFolderSuffix = " 备份";
// The mark inside the backup folder that says it is the installer's own.
inline constexpr std::string_view kBackupMarkName = ".lumo-backups";
// Appended to the scripts folder's name for the set-aside folder beside it.
inline constexpr std::string_view kSetAsideSuffix = " 未完成的安装";

// A file the extraction wrote into the staging folder, as the pack says it must be there: its path
// below the staging folder (the platform's separators) and its size.
struct StagedFile {
    std::string relative;
    std::uint64_t size = 0;
};

class InstallTransaction {
  public:
    // `threads`: how many moves and deletions run at once (0: as many as the extraction's writer pool;
    // 1: one after the other, in order). `pack`: what proves a file found on the disk to be the pack's;
    // without it nothing found is deleted. A scanner's moment of hold is waited out by the platform
    // (PatientFolders), not here.
    InstallTransaction(const Platform& platform, std::string scriptsDir, unsigned threads = 1,
                       const PackContents* pack = nullptr);

    [[nodiscard]] const std::string& StagingDir() const noexcept { return stagingDir_; }
    // A path under the staging folder as it will be known in the scripts folder; others unchanged.
    [[nodiscard]] std::string VisiblePath(std::string_view path) const;

    // Creates the (hidden) staging folder, which must not exist yet.
    [[nodiscard]] bool CreateStaging(TransactionFailure* failure);
    // Deletes the staging folder with what this run wrote into it, after a failed extraction.
    [[nodiscard]] bool DiscardStaging(TransactionFailure* failure);

    enum class CommitResult {
        kCommitted,       // the staged tree is in place
        kUndone,          // it failed, and the folder is as it was before (`failure` tells why)
        kUndoIncomplete,  // it failed and could not be put back whole (`failure` tells where); the next install will
    };
    // Before the commit: every expected file is in the staging folder, a plain file of its size. False
    // with `wrong` set to the first one that is not (as the path will be known in the scripts folder),
    // or with `failure` set when the folder cannot be examined.
    [[nodiscard]] bool CheckStaged(const std::vector<StagedFile>& expected, std::string* wrong,
                                   TransactionFailure* failure);

    // Puts the staged tree in place. The staging folder is gone afterwards unless the undo is incomplete.
    [[nodiscard]] CommitResult Commit(TransactionFailure* failure);
    // After Commit: hidden leftovers (staging, kept-aside, journal) could not be deleted; the next
    // install deletes them.
    [[nodiscard]] bool LeftoversRemain() const noexcept { return leftovers_; }
    // The newest backup folder that this transaction's Commit or Recover made, and how many files went
    // into backups in all; empty and 0 when none.
    [[nodiscard]] const std::string& BackupDir() const noexcept { return backupDir_; }
    [[nodiscard]] std::size_t FilesBackedUp() const noexcept { return backedUp_; }
    // Where kept-aside files stay, visible, because no backup could be made of them (the backup folder
    // is on another volume and the copy failed); empty when none.
    [[nodiscard]] const std::string& KeptInPlaceDir() const noexcept { return keptInPlaceDir_; }

    // Whether an interrupted install left anything (or the folder cannot be examined): a few lookups.
    [[nodiscard]] bool Interrupted();
    // Completes or undoes what an interrupted install left, as described above. What cannot be reasoned
    // about is set aside, never deleted (see SetAsideDir). `found` tells whether there was anything.
    // False when it cannot: the folder is then left for the next attempt.
    [[nodiscard]] bool Recover(TransactionFailure* failure, bool* found = nullptr);
    // Where the last Recover set leftovers aside; empty when it did not.
    [[nodiscard]] const std::string& SetAsideDir() const noexcept { return setAsideDir_; }

  private:
    // Whether the file at `path` (`relative` below the tree being pruned) is the installer's to delete.
    using Owned = std::function<bool(const std::string& path, const std::string& relative)>;
    // What the installer's folders are found to be.
    struct Found {
        FsStatus status = FsStatus::kNotFound;
        PathInfo info;
        [[nodiscard]] bool There() const noexcept { return status == FsStatus::kOk; }
        [[nodiscard]] bool Link() const noexcept { return There() && info.isLink; }
    };
    struct Findings {
        Found undo, commit, draft, staging, aside;
    };

    [[nodiscard]] std::string InScripts(std::string_view relative) const;
    [[nodiscard]] std::string InStaging(std::string_view relative) const;
    [[nodiscard]] std::string InAside(std::string_view relative) const;
    [[nodiscard]] std::string Journal(std::string_view name) const;
    // A name beside the scripts folder: its own name and `suffix`, then " (2)", " (3)" ... for the n-th.
    [[nodiscard]] std::string Beside(std::string_view suffix, std::size_t n) const;

    // One try at the commit: plan, journal, move; on a failure, undo.
    struct CommitPass {
        CommitResult result = CommitResult::kUndone;
        TransactionFailure failure;
        // The move that failed put a whole folder in place of something, which path by path may get past.
        bool folderRefused = false;
    };
    CommitPass TryCommit(FolderMoves how);
    // PlanCommit, its failure named as the user knows the path.
    std::optional<std::vector<PlannedMove>> Plan(FolderMoves how, TransactionFailure* failure);
    [[nodiscard]] bool Look(Findings* found, TransactionFailure* failure);
    // `refused` (when given): the move that failed, if one did rather than the kept-aside folder's making.
    [[nodiscard]] bool MoveForward(const std::vector<PlannedMove>& moves, TransactionFailure* failure,
                                   const PlannedMove** refused);
    // work(i) for each i below `count`, by up to threads_ threads (in order with one); no new i is begun
    // once one has failed. The lowest i that failed, or `count`.
    std::size_t ForEach(std::size_t count, const std::function<bool(std::size_t)>& work);
    // The same with each work's own failure: false with the lowest failing one's in `failure` (and its i
    // in `failedAt`).
    [[nodiscard]] bool ForEachOrFail(std::size_t count,
                                     const std::function<bool(std::size_t, TransactionFailure*)>& work,
                                     TransactionFailure* failure, std::size_t* failedAt = nullptr);
    // The journal's moves still to be done, done; false when one cannot be (then to be undone).
    [[nodiscard]] bool RollForward(const std::vector<std::string>& moves, TransactionFailure* failure);
    // Each path, last first, back to where it was. `ours`: the moves were made by this run, so what stands
    // in place is what it moved there; else each is shown to be the pack's before it moves.
    [[nodiscard]] bool MoveBack(const std::vector<std::string>& moves, bool ours, TransactionFailure* failure);
    // Moves back and removes the journal; the staging folder stays. `failure`: what could not be undone.
    [[nodiscard]] bool Undo(const std::vector<std::string>& moves, bool ours, TransactionFailure* failure);
    // After every move forward, while the journal still says "commit": the backup, then the record.
    void Complete();
    // The kept-aside folder: what is shown to be the new pack's or the last install's goes, the rest
    // into a new backup folder (see above).
    void Backup();
    // The clean-up once no journal is left: the draft, the staging folder's files that `staged` owns and
    // its empty folders; the kept-aside files backed up; what stays goes to the set-aside folder.
    [[nodiscard]] bool Tidy(const Owned& staged, TransactionFailure* failure);
    // Deletes each file under `root` (the root too) that `owned` owns and each folder once empty; links
    // are never deleted. True when nothing is left, with `left` (when given) false; `left` true when some
    // of it is not the installer's and stays; false with `failure` when a deletion fails.
    [[nodiscard]] bool Prune(const std::string& root, const Owned& owned, TransactionFailure* failure,
                             bool* left = nullptr);
    // Whether all of what stands at `path` (a file, or a folder with everything in it) is the pack's at
    // `relative`.
    [[nodiscard]] bool AllPacks(const std::string& path, const std::string& relative);
    // Moves `from` to `to`, which must not exist; to another volume by copying it (each file flushed)
    // and then removing what was copied. On a failure `from` is as it was and `to` is not there.
    [[nodiscard]] FsStatus Relocate(const std::string& from, const std::string& to);
    [[nodiscard]] bool CopyTree(const std::string& from, const std::string& to);
    // Moves each of `items` (a path, and the name it takes) into a new visible folder beside the scripts
    // folder (setAsideDir_).
    [[nodiscard]] bool SetAside(const std::vector<std::pair<std::string, std::string_view>>& items,
                                TransactionFailure* failure);

    [[nodiscard]] bool CreateHiddenFolder(const std::string& path);
    [[nodiscard]] bool Fail(TransactionFailure* failure, TransactionStep step, std::string path,
                            std::uint32_t systemError) const;

    Platform platform_;
    FileOperations& files_;
    FolderOperations& folders_;
    const PackContents* pack_;
    std::string scriptsDir_;
    std::string stagingDir_;
    std::string asideDir_;
    unsigned threads_;
    InstallRecord record_;  // the last install's, read before the first backup
    bool recordRead_ = false;
    bool leftovers_ = false;
    std::size_t backedUp_ = 0;
    std::string backupDir_;
    std::string keptInPlaceDir_;
    std::string setAsideDir_;
};

}  // namespace lumo
