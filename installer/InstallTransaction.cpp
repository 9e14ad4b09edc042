// The staged install's commit, its undo, and the repair after a kill.
#include "InstallTransaction.h"

#include <algorithm>
#include <thread>

#include "ZipExtractor.h"

namespace lumo {
namespace {

constexpr std::string_view kJournalHeader = "lumo-journal 1\n";
constexpr std::string_view kJournalEnd = "end\n";

std::string Join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && !IsPathSeparator(path.back())) {
        path += kPathSeparator;
    }
    path += name;
    return path;
}

bool Gone(FsStatus status) noexcept {
    return status == FsStatus::kOk || status == FsStatus::kNotFound;
}

// One journal line per moved path; only '%', CR and LF need escaping.
std::string Escape(std::string_view path) {
    std::string out;
    for (const char c : path) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '\n':
                out += "%0A";
                break;
            case '\r':
                out += "%0D";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool Unescape(std::string_view line, std::string* path) {
    path->clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            *path += line[i];
            continue;
        }
        const std::string_view code = line.substr(i + 1, 2);
        if (code == "25") {
            *path += '%';
        } else if (code == "0A") {
            *path += '\n';
        } else if (code == "0D") {
            *path += '\r';
        } else {
            return false;
        }
        i += 2;
    }
    return !path->empty();
}

}  // namespace

InstallTransaction::InstallTransaction(const Platform& platform, std::string scriptsDir, RetryPolicy retry)
    : files_(platform.files),
      folders_(platform.folders),
      scriptsDir_(std::move(scriptsDir)),
      stagingDir_(Join(scriptsDir_, kStagingFolderName)),
      asideDir_(Join(scriptsDir_, kAsideFolderName)),
      retry_(retry) {
    retry_.attempts = std::max(retry_.attempts, 1);
}

std::string InstallTransaction::InScripts(std::string_view relative) const {
    return Join(scriptsDir_, relative);
}

std::string InstallTransaction::InStaging(std::string_view relative) const {
    return relative.empty() ? stagingDir_ : Join(stagingDir_, relative);
}

std::string InstallTransaction::InAside(std::string_view relative) const {
    return relative.empty() ? asideDir_ : Join(asideDir_, relative);
}

std::string InstallTransaction::Journal(std::string_view name) const {
    return Join(scriptsDir_, name);
}

std::string InstallTransaction::VisiblePath(std::string_view path) const {
    for (const std::string* hidden : {&stagingDir_, &asideDir_}) {
        if (path.size() > hidden->size() + 1 && path.substr(0, hidden->size()) == *hidden &&
            IsPathSeparator(path[hidden->size()])) {
            return scriptsDir_ + std::string(path.substr(hidden->size()));
        }
    }
    return std::string(path);
}

bool InstallTransaction::Fail(TransactionFailure* failure, TransactionStep step, std::string path,
                              std::uint32_t systemError) const {
    if (failure != nullptr && failure->step == TransactionStep::kNone) {
        failure->step = step;
        failure->path = VisiblePath(path);
        failure->systemError = systemError;
    }
    return false;
}

bool InstallTransaction::CreateHiddenFolder(const std::string& path) {
    const FsStatus status = folders_.CreateFolder(path);
    if (status != FsStatus::kOk) {
        return false;
    }
    // Hidden only to keep it out of the user's way; a folder that stays visible does no harm.
    (void)folders_.SetAttributes(path, kAttrHidden);
    return true;
}

bool InstallTransaction::CreateStaging(TransactionFailure* failure) {
    if (!CreateHiddenFolder(stagingDir_)) {
        return Fail(failure, TransactionStep::kStagingNotCreated, stagingDir_, folders_.LastError());
    }
    return true;
}

bool InstallTransaction::DiscardStaging(TransactionFailure* failure) {
    return RemoveTree(stagingDir_, failure);
}

FsStatus InstallTransaction::Move(const std::string& from, const std::string& to, bool durable) {
    FsStatus status = FsStatus::kFailed;
    for (int attempt = 0; attempt < retry_.attempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(retry_.pause);
        }
        status = folders_.Move(from, to, durable);
        if (status != FsStatus::kFailed) {
            break;
        }
    }
    return status;
}

// The staged paths to move, in order: the top-most staged file or folder under which nothing already
// in the scripts folder has to be kept. A staged folder whose name is a folder there too is merged.
bool InstallTransaction::Plan(std::vector<std::string>* moves, TransactionFailure* failure) {
    moves->clear();
    std::vector<std::string> folders{std::string()};
    std::vector<FolderItem> items;
    while (!folders.empty()) {
        const std::string relative = std::move(folders.back());
        folders.pop_back();
        if (folders_.List(InStaging(relative), &items) != FsStatus::kOk) {
            return Fail(failure, TransactionStep::kNotExamined, InStaging(relative), folders_.LastError());
        }
        std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
        std::vector<std::string> merged;
        for (const FolderItem& item : items) {
            const std::string child = relative.empty() ? item.name : Join(relative, item.name);
            if (relative.empty() && IsReservedName(item.name)) {
                return Fail(failure, TransactionStep::kUnexpected, InStaging(child), 0);
            }
            PathInfo there;
            const FsStatus status = folders_.Query(InScripts(child), &there);
            if (status == FsStatus::kOk && there.isFolder && item.isFolder && !item.isLink) {
                merged.push_back(child);
            } else if (status == FsStatus::kOk && there.isFolder) {
                // Files are replaced, folders merged: a whole folder is never thrown away for a file.
                return Fail(failure, TransactionStep::kFolderInTheWay, InScripts(child), 0);
            } else if (status == FsStatus::kOk || status == FsStatus::kNotFound) {
                moves->push_back(child);
            } else {
                return Fail(failure, TransactionStep::kNotExamined, InScripts(child), folders_.LastError());
            }
        }
        // Onto the stack last first, so that they come off it in name order.
        folders.insert(folders.end(), merged.rbegin(), merged.rend());
    }
    return true;
}

bool InstallTransaction::WriteJournal(const std::vector<std::string>& moves, TransactionFailure* failure) {
    std::string text(kJournalHeader);
    for (const std::string& move : moves) {
        text += Escape(move);
        text += '\n';
    }
    text += kJournalEnd;
    const std::string draft = Journal(kJournalDraftName);
    NativeFile raw = kNoFile;
    if (files_.CreateForWriting(draft, &raw) != FsStatus::kOk) {
        return Fail(failure, TransactionStep::kJournalNotWritten, draft, files_.LastError());
    }
    ScopedFile file(files_, raw);
    // On the disk before its name says "commit": after a power cut the journal is whole or absent.
    if (!files_.Write(file.Get(), text.data(), text.size()) || !files_.Flush(file.Get()) ||
        !files_.Finish(file.Get(), FileTimes{}, kAttrHidden)) {
        const std::uint32_t error = files_.LastError();
        file.Close();
        (void)folders_.RemoveFile(draft);
        return Fail(failure, TransactionStep::kJournalNotWritten, draft, error);
    }
    file.Close();
    if (Move(draft, Journal(kCommitJournalName), true) != FsStatus::kOk) {
        const std::uint32_t error = folders_.LastError();
        (void)folders_.RemoveFile(draft);
        return Fail(failure, TransactionStep::kJournalNotWritten, draft, error);
    }
    return true;
}

bool InstallTransaction::ReadJournal(const std::string& path, std::vector<std::string>* moves,
                                     TransactionFailure* failure) {
    moves->clear();
    ScopedFile file(files_, files_.OpenForReading(path));
    std::uint64_t size = 0;
    if (!file || !files_.FileSize(file.Get(), &size)) {
        return Fail(failure, TransactionStep::kJournalUnreadable, path, files_.LastError());
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    if (!files_.ReadAt(file.Get(), 0, text.data(), text.size(), &got) || got != text.size()) {
        return Fail(failure, TransactionStep::kJournalUnreadable, path, files_.LastError());
    }
    if (!text.starts_with(kJournalHeader) || !text.ends_with(kJournalEnd)) {
        return Fail(failure, TransactionStep::kJournalUnreadable, path, 0);
    }
    const std::string_view body =
        std::string_view(text).substr(kJournalHeader.size(), text.size() - kJournalHeader.size() - kJournalEnd.size());
    std::string move;
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos || !Unescape(body.substr(start, end - start), &move)) {
            return Fail(failure, TransactionStep::kJournalUnreadable, path, 0);
        }
        moves->push_back(move);
        start = end + 1;
    }
    return true;
}

// Each path: what stands there goes aside (if anything does), then the staged one takes its place.
// Paths no longer staged were moved already, by an install that was cut short.
bool InstallTransaction::MoveForward(const std::vector<std::string>& moves, TransactionFailure* failure) {
    bool asideMade = false;
    for (const std::string& move : moves) {
        const std::string target = InScripts(move);
        const std::string aside = InAside(move);
        FsStatus status = Move(target, aside, false);
        if (status == FsStatus::kParentMissing) {
            // The kept-aside folder, or a folder on the way within it, does not exist yet.
            if (!asideMade && !CreateHiddenFolder(asideDir_) && folders_.Query(asideDir_, nullptr) != FsStatus::kOk) {
                return Fail(failure, TransactionStep::kMoveAsideFailed, target, folders_.LastError());
            }
            asideMade = true;
            for (std::size_t at = move.find(kPathSeparator); at != std::string::npos;
                 at = move.find(kPathSeparator, at + 1)) {
                const FsStatus made = folders_.CreateFolder(InAside(move.substr(0, at)));
                if (made != FsStatus::kOk && made != FsStatus::kAlreadyExists) {
                    return Fail(failure, TransactionStep::kMoveAsideFailed, target, folders_.LastError());
                }
            }
            status = Move(target, aside, false);
        }
        if (status != FsStatus::kOk && status != FsStatus::kNotFound) {
            return Fail(failure, TransactionStep::kMoveAsideFailed, target, folders_.LastError());
        }
        if (Move(InStaging(move), target, false) != FsStatus::kOk) {
            return Fail(failure, TransactionStep::kMoveInFailed, target, folders_.LastError());
        }
    }
    return true;
}

// From what is still staged: a path still in the staging folder was not moved in yet; what stands at
// its place is the old one unless the old one is aside already.
bool InstallTransaction::RollForward(TransactionFailure* failure) {
    std::vector<std::string> moves;
    if (!Plan(&moves, failure)) {
        return false;
    }
    for (const std::string& move : moves) {
        const FsStatus there = folders_.Query(InScripts(move), nullptr);
        const FsStatus aside = folders_.Query(InAside(move), nullptr);
        if (there == FsStatus::kFailed || aside == FsStatus::kFailed) {
            return Fail(failure, TransactionStep::kNotExamined, InScripts(move), folders_.LastError());
        }
        if (there == FsStatus::kOk && aside == FsStatus::kOk) {
            return Fail(failure, TransactionStep::kUnexpected, InScripts(move), 0);
        }
    }
    return MoveForward(moves, failure);
}

// Each path, last first: the staged one goes back to the staging folder if it was moved in, then what
// was aside goes back to its place. Goes on past a path that cannot be restored, so that as much as
// possible is back, and says so.
bool InstallTransaction::MoveBack(const std::vector<std::string>& moves, TransactionFailure* failure) {
    bool whole = true;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
        const std::string target = InScripts(*it);
        const std::string staged = InStaging(*it);
        const FsStatus stillStaged = folders_.Query(staged, nullptr);
        if (stillStaged == FsStatus::kNotFound) {
            const FsStatus back = Move(target, staged, false);
            if (back != FsStatus::kOk && back != FsStatus::kNotFound) {
                whole = Fail(failure, TransactionStep::kRestoreFailed, target, folders_.LastError());
                continue;
            }
        } else if (stillStaged != FsStatus::kOk) {
            whole = Fail(failure, TransactionStep::kNotExamined, staged, folders_.LastError());
            continue;
        }
        const FsStatus restored = Move(InAside(*it), target, false);
        if (restored != FsStatus::kOk && restored != FsStatus::kNotFound) {
            whole = Fail(failure, TransactionStep::kRestoreFailed, target, folders_.LastError());
        }
    }
    return whole;
}

bool InstallTransaction::CleanUp(TransactionFailure* failure) {
    bool clean = true;
    if (const std::string draft = Journal(kJournalDraftName); !Gone(Remove(draft))) {
        clean = Fail(failure, TransactionStep::kCleanupFailed, draft, folders_.LastError());
    }
    if (!RemoveTree(stagingDir_, failure)) {
        clean = false;
    }
    if (!RemoveTree(asideDir_, failure)) {
        clean = false;
    }
    return clean;
}

FsStatus InstallTransaction::Remove(const std::string& path) {
    FsStatus status = FsStatus::kFailed;
    for (int attempt = 0; attempt < retry_.attempts && !Gone(status); ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(retry_.pause);
        }
        status = folders_.RemoveFile(path);
    }
    return status;
}

InstallTransaction::CommitResult InstallTransaction::Undo(const std::vector<std::string>& moves) {
    const std::string commit = Journal(kCommitJournalName);
    const std::string undo = Journal(kUndoJournalName);
    // If even this rename fails, the journal still says "commit" and an interrupted undo would be rolled
    // forward instead: a whole install either way, never a mix.
    const bool renamed = Move(commit, undo, true) == FsStatus::kOk;
    TransactionFailure ignored;
    if (!MoveBack(moves, &ignored) || !Gone(Remove(renamed ? undo : commit))) {
        return CommitResult::kUndoIncomplete;
    }
    leftovers_ = !CleanUp(&ignored);
    return CommitResult::kUndone;
}

InstallTransaction::CommitResult InstallTransaction::Commit(TransactionFailure* failure) {
    leftovers_ = false;
    std::vector<std::string> moves;
    TransactionFailure ignored;
    if (!Plan(&moves, failure) || !WriteJournal(moves, failure)) {
        leftovers_ = !CleanUp(&ignored);
        return CommitResult::kUndone;
    }
    if (!MoveForward(moves, failure)) {
        return Undo(moves);
    }
    // Every move made: from here on the install is complete, whatever happens to the clean-up.
    leftovers_ = !Gone(Remove(Journal(kCommitJournalName))) || !CleanUp(&ignored);
    return CommitResult::kCommitted;
}

bool InstallTransaction::Interrupted() {
    for (const std::string& path :
         {Journal(kUndoJournalName), Journal(kCommitJournalName), Journal(kJournalDraftName), stagingDir_, asideDir_}) {
        if (folders_.Query(path, nullptr) != FsStatus::kNotFound) {
            return true;
        }
    }
    return false;
}

bool InstallTransaction::Recover(TransactionFailure* failure, bool* found) {
    const std::string undo = Journal(kUndoJournalName);
    const std::string commit = Journal(kCommitJournalName);
    bool any = false;
    const auto present = [&](const std::string& path, FsStatus* status) {
        *status = folders_.Query(path, nullptr);
        any = any || *status == FsStatus::kOk;
        return *status == FsStatus::kOk;
    };
    FsStatus status = FsStatus::kFailed;
    std::string journal;
    if (present(undo, &status)) {
        std::vector<std::string> moves;
        if (!ReadJournal(undo, &moves, failure) || !MoveBack(moves, failure)) {
            return false;
        }
        journal = undo;
    } else if (status != FsStatus::kNotFound) {
        return Fail(failure, TransactionStep::kNotExamined, undo, folders_.LastError());
    } else if (present(commit, &status)) {
        if (!RollForward(failure)) {
            return false;
        }
        journal = commit;
    } else if (status != FsStatus::kNotFound) {
        return Fail(failure, TransactionStep::kNotExamined, commit, folders_.LastError());
    }
    if (!journal.empty() && !Gone(Remove(journal))) {
        return Fail(failure, TransactionStep::kCleanupFailed, journal, folders_.LastError());
    }
    // Without a journal, what is left is the unfinished work of an install before its commit, or the
    // clean-up after one: all of it goes.
    for (const std::string* leftover : {&stagingDir_, &asideDir_}) {
        FsStatus there = FsStatus::kFailed;
        if (!present(*leftover, &there) && there != FsStatus::kNotFound) {
            return Fail(failure, TransactionStep::kNotExamined, *leftover, folders_.LastError());
        }
    }
    if (!present(Journal(kJournalDraftName), &status) && status != FsStatus::kNotFound) {
        return Fail(failure, TransactionStep::kNotExamined, Journal(kJournalDraftName), folders_.LastError());
    }
    if (found != nullptr) {
        *found = any;
    }
    return !any || CleanUp(failure);
}

bool InstallTransaction::RemoveTree(const std::string& path, TransactionFailure* failure) {
    TransactionFailure last;
    for (int attempt = 0; attempt < retry_.attempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(retry_.pause);
        }
        last = TransactionFailure{};
        if (RemoveTreeOnce(path, &last)) {
            return true;
        }
    }
    if (failure != nullptr && failure->step == TransactionStep::kNone) {
        *failure = last;
    }
    return false;
}

bool InstallTransaction::RemoveTreeOnce(const std::string& root, TransactionFailure* failure) {
    const auto removeFile = [&](const std::string& path, std::uint32_t attributes) {
        // Windows deletes no read-only file: clear the mark first.
        if ((attributes & kAttrReadOnly) != 0 && !folders_.SetAttributes(path, kAttrNormal)) {
            return Fail(failure, TransactionStep::kCleanupFailed, path, folders_.LastError());
        }
        return Gone(folders_.RemoveFile(path)) ||
               Fail(failure, TransactionStep::kCleanupFailed, path, folders_.LastError());
    };
    PathInfo info;
    const FsStatus status = folders_.Query(root, &info);
    if (status == FsStatus::kNotFound) {
        return true;
    }
    if (status != FsStatus::kOk) {
        return Fail(failure, TransactionStep::kCleanupFailed, root, folders_.LastError());
    }
    if (!info.isFolder) {
        return removeFile(root, info.attributes);
    }
    struct Pending {
        std::string path;
        std::uint32_t attributes;
        bool listed;
    };
    std::vector<Pending> stack{{root, info.attributes, false}};
    std::vector<FolderItem> items;
    while (!stack.empty()) {
        if (stack.back().listed) {
            const Pending folder = std::move(stack.back());
            stack.pop_back();
            if ((folder.attributes & kAttrReadOnly) != 0) {
                (void)folders_.SetAttributes(folder.path, kAttrNormal);
            }
            if (!Gone(folders_.RemoveFolder(folder.path))) {
                return Fail(failure, TransactionStep::kCleanupFailed, folder.path, folders_.LastError());
            }
            continue;
        }
        stack.back().listed = true;
        const std::string folder = stack.back().path;
        const FsStatus listed = folders_.List(folder, &items);
        if (listed == FsStatus::kNotFound) {
            stack.pop_back();
            continue;
        }
        if (listed != FsStatus::kOk) {
            return Fail(failure, TransactionStep::kCleanupFailed, folder, folders_.LastError());
        }
        for (const FolderItem& item : items) {
            const std::string path = Join(folder, item.name);
            if (item.isLink && item.isFolder) {
                // A link to a folder goes as itself; what it points to is not ours.
                if (!Gone(folders_.RemoveFolder(path))) {
                    return Fail(failure, TransactionStep::kCleanupFailed, path, folders_.LastError());
                }
            } else if (item.isFolder) {
                stack.push_back({path, item.attributes, false});
            } else if (!removeFile(path, item.attributes)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace lumo
