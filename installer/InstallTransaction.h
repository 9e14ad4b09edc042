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
// - ".lumo-commit": the move forward is completed from what is still staged, the kept-aside folder
//   becomes the backup, then the rest is cleaned up;
// - ".lumo-undo": the move back is completed from the journal's list, then cleaned up.
// Every step looks at the folder before it acts, so the recovery may itself be cut short and repeated.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "FileSystem.h"

namespace lumo {

// Appended to the scripts folder's name for the backup folder beside it.
inline constexpr std::string_view kBackupFolderSuffix = " 备份";

enum class TransactionStep {
    kNone,
    kStagingNotCreated,  // the staging folder could not be made
    kNotExamined,        // a folder could not be listed, or a path could not be looked at
    kFolderInTheWay,     // a folder stands where the pack has a file
    kJournalNotWritten,
    kMoveAsideFailed,  // what stood at a pack path could not be moved aside
    kMoveInFailed,     // a staged file or folder could not be moved into place
    kRestoreFailed,    // moving back: a file could not be put back where it was
    kJournalUnreadable,
    kUnexpected,  // a path is not as any install would leave it: something else changed the folder
    kCleanupFailed,
};

struct TransactionFailure {
    TransactionStep step = TransactionStep::kNone;
    std::string path;  // in the scripts folder, as the user knows it
    std::uint32_t systemError = 0;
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
    // Completes or undoes what an interrupted install left, as described above. `found` tells whether
    // there was anything. False when it cannot: the folder is then left for the next attempt.
    [[nodiscard]] bool Recover(TransactionFailure* failure, bool* found = nullptr);

    // Deletes a file or a folder tree, read-only files included, links as themselves; true when nothing
    // is left.
    [[nodiscard]] bool RemoveTree(const std::string& path, TransactionFailure* failure);

  private:
    [[nodiscard]] std::string InScripts(std::string_view relative) const;
    [[nodiscard]] std::string InStaging(std::string_view relative) const;
    [[nodiscard]] std::string InAside(std::string_view relative) const;
    [[nodiscard]] std::string Journal(std::string_view name) const;

    // The paths that move whole, in order; `existed[i]`: something stands at the i-th now, to go aside;
    // `folders[i]`: the i-th is a folder. Without `wholeFolders`, folders in both trees are always merged.
    bool Plan(bool wholeFolders, std::vector<std::string>* moves, std::vector<char>* existed,
              std::vector<char>* folders, TransactionFailure* failure);
    bool WriteJournal(const std::vector<std::string>& moves, TransactionFailure* failure);
    bool ReadJournal(const std::string& path, std::vector<std::string>* moves, TransactionFailure* failure);
    // `failedAt`: the index of the move that failed.
    bool MoveForward(const std::vector<std::string>& moves, const std::vector<char>& existed,
                     TransactionFailure* failure, std::size_t* failedAt);
    // work(i) for each i below `count`, by up to threads_ threads (in order with one); no new i is begun
    // once one has failed. The lowest i that failed, or `count`.
    std::size_t ForEach(std::size_t count, const std::function<bool(std::size_t)>& work);
    bool RollForward(TransactionFailure* failure);
    bool MoveBack(const std::vector<std::string>& moves, TransactionFailure* failure);
    bool CleanUp(TransactionFailure* failure);
    // After every move forward, while the journal still says "commit": the kept-aside folder becomes
    // the backup folder if it holds a file. Nothing set aside leaves the last backup as it is.
    void KeepAsideAsBackup();
    // Moves back and removes the journal; the staging folder stays. `failure`: what could not be undone.
    bool Undo(const std::vector<std::string>& moves, TransactionFailure* failure);

    // A move or a file's deletion.
    FsStatus Move(const std::string& from, const std::string& to, bool durable);
    FsStatus Remove(const std::string& path);
    bool CreateHiddenFolder(const std::string& path);
    bool RemoveTreeOnce(const std::string& path, TransactionFailure* failure);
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
};

}  // namespace lumo
