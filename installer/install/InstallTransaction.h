// All or nothing in the scripts folder. The pack is extracted into a hidden staging folder inside it
// (the same volume, so every later step is a rename); the commit then moves each staged file or folder
// into place, after moving what stood there into a hidden kept-aside folder. Only when every move has
// succeeded does the kept-aside folder go: renamed to the visible backup folder beside the scripts
// folder ("Lua Scripts 备份", replacing the last install's) when it holds any file, else deleted; a
// failure before that moves everything back.
//
// Files are replaced (a read-only one too), folders merged; a file where the pack has a folder is
// replaced by the folder, but a folder where the pack has a file makes the commit fail.
//
// A journal, written and flushed before the first move, lists what the commit moves. Its name is its
// state, changed by an atomic rename: ".lumo-commit" while moving forward, ".lumo-undo" while moving
// back. After a kill the next install finds the folder in one of these states and finishes the job:
// - no journal: the kill came before the commit; the staging folder (and a kept-aside folder left by a
//   clean-up that was cut short) is deleted;
// - ".lumo-commit": the move forward is completed along the journal's list, the kept-aside folder
//   becomes the backup, then the rest is cleaned up; where it cannot be completed (a file held, a staged
//   file gone), the journal's moves are undone instead;
// - ".lumo-undo": the move back is completed from the journal's list, then cleaned up.
// Every step looks at the folder before it acts, so the recovery may itself be cut short and repeated.
// Nothing found is trusted further than it can be checked: every root is examined as itself (a link
// under one of the installer's names is removed as a link), a journal's paths pass the checks of a pack
// entry's name and may not run through a link, and a journal that fails any check is not followed at
// all: it goes aside, with the staging and kept-aside folders, into a visible folder beside the scripts
// folder ("Lua Scripts 未完成的安装"), and the install goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/CommitPlan.h"
#include "install/TransactionFailure.h"
#include "platform/Platform.h"

namespace lumo {

// Appended to the scripts folder's name for the backup folder beside it.
inline constexpr std::string_view kBackupFolderSuffix = " 备份";

// A file the extraction wrote into the staging folder, as the pack says it must be there: its path
// below the staging folder (the platform's separators) and its size.
struct StagedFile {
    std::string relative;
    std::uint64_t size = 0;
};

class InstallTransaction {
  public:
    // `threads`: how many moves and deletions run at once (0: as many as the extraction's writer pool;
    // 1: one after the other, in order).
    // A scanner's moment of hold is waited out by the platform (PatientFolders), not here.
    InstallTransaction(const Platform& platform, std::string scriptsDir, unsigned threads = 1);

    [[nodiscard]] const std::string& ScriptsDir() const noexcept { return scriptsDir_; }
    [[nodiscard]] const std::string& StagingDir() const noexcept { return stagingDir_; }
    // A path under the staging folder as it will be known in the scripts folder; others unchanged.
    [[nodiscard]] std::string VisiblePath(std::string_view path) const;

    // Creates the (hidden) staging folder, which must not exist yet.
    [[nodiscard]] bool CreateStaging(TransactionFailure* failure);
    // Deletes the staging folder with whatever it holds, after a failed extraction.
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
    // The backup folder beside the scripts folder, and how many files the last Commit (or the Recover
    // that completed one) kept in it: 0 when it replaced none, or the backup could not be made.
    [[nodiscard]] const std::string& BackupDir() const noexcept { return backupDir_; }
    [[nodiscard]] std::size_t FilesBackedUp() const noexcept { return backedUp_; }

    // Whether an interrupted install left anything (or the folder cannot be examined): a few lookups.
    [[nodiscard]] bool Interrupted();
    // Completes or undoes what an interrupted install left, as described above; a move forward that
    // cannot be completed is undone instead. What cannot be reasoned about (a journal that cannot be
    // read or trusted, links under the installer's names beside a journal, a commit whose staging folder
    // is gone) is set aside whole, never deleted, in a visible folder next to the scripts folder (see
    // SetAsideDir). `found` tells whether there was anything. False when it cannot: the folder is then
    // left for the next attempt.
    [[nodiscard]] bool Recover(TransactionFailure* failure, bool* found = nullptr);
    // Where the last Recover set leftovers aside; empty when it did not.
    [[nodiscard]] const std::string& SetAsideDir() const noexcept { return setAsideDir_; }

    // Deletes a file or a folder tree, read-only files included, links as themselves; true when nothing
    // is left.
    [[nodiscard]] bool RemoveTree(const std::string& path, TransactionFailure* failure);

  private:
    [[nodiscard]] std::string InScripts(std::string_view relative) const;
    [[nodiscard]] std::string InStaging(std::string_view relative) const;
    [[nodiscard]] std::string InAside(std::string_view relative) const;
    [[nodiscard]] std::string Journal(std::string_view name) const;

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
    bool WriteJournal(const std::vector<std::string>& moves, TransactionFailure* failure);
    enum class JournalRead { kRead, kUntrusted, kFailed };
    // kUntrusted: not a whole journal of ours, or a path in it is not one an install could have written
    // (see TrustedPath); kFailed: the file could not be read now (`failure`).
    JournalRead ReadJournal(const std::string& path, std::vector<std::string>* moves, TransactionFailure* failure);
    // A path passes the checks of a pack entry's name, and no folder on its way in the scripts, staging
    // or kept-aside folder is a link. `checked`: the folders seen already.
    JournalRead TrustedPath(const std::string& relative, std::vector<std::string>* checked,
                            TransactionFailure* failure);
    // Moves the journals, staging and kept-aside folders into a new visible folder (setAsideDir_).
    bool SetAside(TransactionFailure* failure);
    // `refused` (when given): the move that failed, if one did rather than the kept-aside folder's making.
    bool MoveForward(const std::vector<PlannedMove>& moves, TransactionFailure* failure, const PlannedMove** refused);
    // work(i) for each i below `count`, by up to threads_ threads (in order with one); no new i is begun
    // once one has failed. The lowest i that failed, or `count`.
    std::size_t ForEach(std::size_t count, const std::function<bool(std::size_t)>& work);
    // The journal's moves still to be done, done; false when one cannot be (then to be undone).
    bool RollForward(const std::vector<std::string>& moves, TransactionFailure* failure);
    bool MoveBack(const std::vector<std::string>& moves, TransactionFailure* failure);
    bool CleanUp(TransactionFailure* failure);
    // After every move forward, while the journal still says "commit": the kept-aside folder becomes
    // the backup folder if it holds a file. Nothing set aside leaves the last backup as it is.
    void KeepAsideAsBackup();
    // Moves back and removes the journal; the staging folder stays. `failure`: what could not be undone.
    bool Undo(const std::vector<std::string>& moves, TransactionFailure* failure);

    bool CreateHiddenFolder(const std::string& path);
    [[nodiscard]] bool Fail(TransactionFailure* failure, TransactionStep step, std::string path,
                            std::uint32_t systemError) const;

    FileOperations& files_;
    FolderOperations& folders_;
    std::string scriptsDir_;
    std::string stagingDir_;
    std::string asideDir_;
    std::string backupDir_;
    unsigned threads_;
    bool leftovers_ = false;
    std::size_t backedUp_ = 0;
    std::string setAsideDir_;
};

}  // namespace lumo
