// The staged install's commit, its undo, and the repair after a kill.
#include "install/InstallTransaction.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "platform/PathRules.h"
#include "platform/ThreadStart.h"
#include "zip/EntryName.h"

namespace lumo {
namespace {

constexpr std::string_view kJournalHeader = "lumo-journal 1\n";
constexpr std::string_view kJournalEnd = "end\n";
// Far more than any pack's paths take; a larger file is no journal of ours.
constexpr std::uint64_t kMaxJournalSize = 64u << 20;
// The set-aside folder, next to the scripts folder: the user sees it, and Stand never loads from it.
constexpr std::string_view kSetAsideSuffix = " 未完成的安装";
// Inside it, the kept-aside and staging folders under names that say what they hold.
constexpr std::string_view kSetAsideOldFiles = "原来的文件";
constexpr std::string_view kSetAsideNewFiles = "新版本的文件";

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

InstallTransaction::InstallTransaction(const Platform& platform, std::string scriptsDir, unsigned threads)
    : files_(platform.files),
      folders_(platform.folders),
      scriptsDir_(std::move(scriptsDir)),
      stagingDir_(JoinPath(scriptsDir_, kStagingFolderName)),
      asideDir_(JoinPath(scriptsDir_, kAsideFolderName)),
      backupDir_(std::string(TrimTrailingSeparators(scriptsDir_)) + std::string(kBackupFolderSuffix)),
      threads_(threads == 0 ? DefaultThreads() : threads) {}

std::string InstallTransaction::InScripts(std::string_view relative) const {
    return JoinPath(scriptsDir_, relative);
}

std::string InstallTransaction::InStaging(std::string_view relative) const {
    return relative.empty() ? stagingDir_ : JoinPath(stagingDir_, relative);
}

std::string InstallTransaction::InAside(std::string_view relative) const {
    return relative.empty() ? asideDir_ : JoinPath(asideDir_, relative);
}

std::string InstallTransaction::Journal(std::string_view name) const {
    return JoinPath(scriptsDir_, name);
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

namespace {

// What stands at one of the installer's own paths, counted as there only under its exact spelling: where
// names ignore case, a user's ".LUMO-STAGING" answers to ".lumo-staging" too, and is not ours to touch.
FsStatus QueryOwn(FolderOperations& folders, const std::string& path, PathInfo* info = nullptr) {
    const FsStatus status = folders.Query(path, info);
    if (status != FsStatus::kOk || !folders.IgnoresCase()) {
        return status;
    }
    const std::size_t parent = ParentLength(path);
    std::string_view name(path);
    name.remove_prefix(parent);
    while (!name.empty() && IsPathSeparator(name.front())) {
        name.remove_prefix(1);
    }
    std::vector<FolderItem> items;
    if (folders.List(path.substr(0, parent), &items) != FsStatus::kOk) {
        return FsStatus::kFailed;
    }
    const bool exact =
        std::any_of(items.begin(), items.end(), [name](const FolderItem& item) { return item.name == name; });
    return exact ? FsStatus::kOk : FsStatus::kNotFound;
}

}  // namespace

std::optional<std::vector<PlannedMove>> InstallTransaction::Plan(FolderMoves how, TransactionFailure* failure) {
    TransactionFailure planning;
    std::optional<std::vector<PlannedMove>> plan = PlanCommit(folders_, stagingDir_, scriptsDir_, how, &planning);
    if (!plan) {
        (void)Fail(failure, planning.step, planning.path, planning.systemError);
    }
    return plan;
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
    // On the disk before its name says "commit": after a power cut the journal is whole or absent. Its
    // full flush is the one barrier of the install: the staged files the extraction wrote out are on the
    // disk with it, before the first move.
    if (!files_.Write(file.Get(), text.data(), text.size()) || !files_.Barrier(file.Get()) ||
        !files_.Finish(file.Get(), FileTimes{}, kAttrHidden)) {
        const std::uint32_t error = files_.LastError();
        file.Close();
        (void)folders_.RemoveFile(draft);
        return Fail(failure, TransactionStep::kJournalNotWritten, draft, error);
    }
    file.Close();
    if (folders_.Move(draft, Journal(kCommitJournalName), true) != FsStatus::kOk) {
        const std::uint32_t error = folders_.LastError();
        (void)folders_.RemoveFile(draft);
        return Fail(failure, TransactionStep::kJournalNotWritten, draft, error);
    }
    return true;
}

InstallTransaction::JournalRead InstallTransaction::ReadJournal(const std::string& path,
                                                                std::vector<std::string>* moves,
                                                                TransactionFailure* failure) {
    moves->clear();
    PathInfo info;
    const FsStatus status = folders_.Query(path, &info);
    if (status != FsStatus::kOk) {
        (void)Fail(failure, TransactionStep::kJournalUnreadable, path, folders_.LastError());
        return JournalRead::kFailed;
    }
    if (info.isLink || info.isFolder || info.size > kMaxJournalSize) {
        return JournalRead::kUntrusted;
    }
    ScopedFile file(files_, files_.OpenForReading(path));
    std::uint64_t size = 0;
    if (!file || !files_.FileSize(file.Get(), &size)) {
        (void)Fail(failure, TransactionStep::kJournalUnreadable, path, files_.LastError());
        return JournalRead::kFailed;
    }
    if (size > kMaxJournalSize) {
        return JournalRead::kUntrusted;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    if (!files_.ReadAt(file.Get(), 0, text.data(), text.size(), &got) || got != text.size()) {
        (void)Fail(failure, TransactionStep::kJournalUnreadable, path, files_.LastError());
        return JournalRead::kFailed;
    }
    file.Close();
    if (!text.starts_with(kJournalHeader) || !text.ends_with(kJournalEnd)) {
        return JournalRead::kUntrusted;
    }
    const std::string_view body =
        std::string_view(text).substr(kJournalHeader.size(), text.size() - kJournalHeader.size() - kJournalEnd.size());
    std::string move;
    std::vector<std::string> checked;
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos || !Unescape(body.substr(start, end - start), &move)) {
            return JournalRead::kUntrusted;
        }
        if (const JournalRead trusted = TrustedPath(move, &checked, failure); trusted != JournalRead::kRead) {
            return trusted;
        }
        moves->push_back(move);
        start = end + 1;
    }
    return JournalRead::kRead;
}

InstallTransaction::JournalRead InstallTransaction::TrustedPath(const std::string& relative,
                                                                std::vector<std::string>* checked,
                                                                TransactionFailure* failure) {
    // As a pack entry's name: nothing that leads out of the folder or to a device, none of the
    // installer's own names; and in the form this platform's journal writes it.
    if (CheckEntryName(relative) != NameProblem::kNone || IsReservedName(relative) ||
        ToOutputPath("", relative) != relative) {
        return JournalRead::kUntrusted;
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = relative.find(kPathSeparator, start);
        const std::string_view segment = std::string_view(relative).substr(start, end - start);
        if (segment.empty() || segment == "." || end == std::string::npos) {
            return segment.empty() || segment == "." ? JournalRead::kUntrusted : JournalRead::kRead;
        }
        // Each folder on the way, once, in the three trees the moves touch.
        std::string folder = relative.substr(0, end);
        if (!std::binary_search(checked->begin(), checked->end(), folder)) {
            for (const std::string& path : {InScripts(folder), InStaging(folder), InAside(folder)}) {
                PathInfo info;
                const FsStatus status = folders_.Query(path, &info);
                if (status == FsStatus::kOk && info.isLink) {
                    return JournalRead::kUntrusted;
                }
                if (status != FsStatus::kOk && status != FsStatus::kNotFound) {
                    (void)Fail(failure, TransactionStep::kNotExamined, path, folders_.LastError());
                    return JournalRead::kFailed;
                }
            }
            checked->insert(std::upper_bound(checked->begin(), checked->end(), folder), std::move(folder));
        }
        start = end + 1;
    }
}

std::size_t InstallTransaction::ForEach(std::size_t count, const std::function<bool(std::size_t)>& work) {
    if (threads_ <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!work(i)) {
                return i;
            }
        }
        return count;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{count};
    const auto run = [&] {
        for (;;) {
            const std::size_t i = next++;
            if (i >= count || i > failed.load()) {
                return;
            }
            if (!work(i)) {
                std::size_t seen = failed.load();
                while (i < seen && !failed.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t extra = std::min<std::size_t>(threads_, count) - 1;
    helpers.reserve(extra);
    // As many helpers as the system gives; this thread does the work alone if it gives none.
    for (std::size_t i = 0; i < extra && TryStartThread(helpers, run); ++i) {
    }
    run();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return failed.load();
}

// Each path: what stood there goes aside, then the staged one takes its place. The paths are apart from
// one another, so the writer pool moves them, each path's two moves in their order.
bool InstallTransaction::MoveForward(const std::vector<PlannedMove>& moves, TransactionFailure* failure,
                                     const PlannedMove** refused) {
    // The kept-aside folder's own tree first, parents before children.
    std::vector<std::string> parents;
    for (const PlannedMove& move : moves) {
        for (std::size_t at = move.relative.find(kPathSeparator); move.replaces && at != std::string::npos;
             at = move.relative.find(kPathSeparator, at + 1)) {
            parents.push_back(move.relative.substr(0, at));
        }
    }
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    // A folder there already is one a repair finds: the kept-aside folder of the interrupted commit,
    // which must be a plain folder of ours. The error reported is the creation's own.
    const auto makeAside = [&](const std::string& path) {
        const FsStatus made = folders_.CreateFolder(path);
        if (made == FsStatus::kAlreadyExists) {
            PathInfo info;
            return (QueryOwn(folders_, path, &info) == FsStatus::kOk && info.isFolder && !info.isLink) ||
                   Fail(failure, TransactionStep::kUnexpected, path, 0);
        }
        if (made != FsStatus::kOk) {
            return Fail(failure, TransactionStep::kMoveAsideFailed, path, folders_.LastError());
        }
        if (path == asideDir_) {
            (void)folders_.SetAttributes(path, kAttrHidden);  // out of the user's way; visible does no harm
        }
        return true;
    };
    const bool replacesAny =
        std::any_of(moves.begin(), moves.end(), [](const PlannedMove& move) { return move.replaces; });
    if (replacesAny && !makeAside(asideDir_)) {
        return false;
    }
    for (const std::string& parent : parents) {
        if (!makeAside(InAside(parent))) {
            return false;
        }
    }
    std::vector<TransactionFailure> failures(moves.size());
    const std::size_t failed = ForEach(moves.size(), [&](std::size_t i) {
        const std::string& relative = moves[i].relative;
        const std::string target = InScripts(relative);
        if (moves[i].replaces && folders_.Move(target, InAside(relative), false) != FsStatus::kOk) {
            return Fail(&failures[i], TransactionStep::kMoveAsideFailed, target, folders_.LastError());
        }
        if (folders_.Move(InStaging(relative), target, false) != FsStatus::kOk) {
            return Fail(&failures[i], TransactionStep::kMoveInFailed, target, folders_.LastError());
        }
        return true;
    });
    if (failed < moves.size()) {
        if (failure != nullptr && failure->step == TransactionStep::kNone) {
            *failure = failures[failed];
        }
        if (refused != nullptr) {
            *refused = &moves[failed];
        }
        return false;
    }
    return true;
}

// Along the journal's moves, from whatever point the commit reached: a path still staged was not moved
// in yet, and what stands at its place is the old one unless the old one is aside already. Refuses, to
// be undone instead, what would not give the pack: a staged path that is gone from both places, a link
// in the staging folder, a folder where the pack has a file, something at a place whose old one is aside.
bool InstallTransaction::RollForward(const std::vector<std::string>& moves, TransactionFailure* failure) {
    std::vector<PlannedMove> pending;
    for (const std::string& move : moves) {
        PathInfo staged;
        PathInfo there;
        const FsStatus stagedStatus = folders_.Query(InStaging(move), &staged);
        const FsStatus thereStatus = folders_.Query(InScripts(move), &there);
        const FsStatus asideStatus = folders_.Query(InAside(move), nullptr);
        for (const auto& [status, path] :
             {std::pair{stagedStatus, InStaging(move)}, std::pair{thereStatus, InScripts(move)},
              std::pair{asideStatus, InAside(move)}}) {
            if (status != FsStatus::kOk && status != FsStatus::kNotFound) {
                return Fail(failure, TransactionStep::kNotExamined, path, folders_.LastError());
            }
        }
        if (stagedStatus == FsStatus::kNotFound) {
            if (thereStatus == FsStatus::kNotFound) {
                return Fail(failure, TransactionStep::kUnexpected, InScripts(move), 0);
            }
            continue;  // moved in already
        }
        if (staged.isLink || (thereStatus == FsStatus::kOk && asideStatus == FsStatus::kOk) ||
            (thereStatus == FsStatus::kOk && there.isFolder && !there.isLink && !staged.isFolder)) {
            return Fail(failure, TransactionStep::kUnexpected, InScripts(move), 0);
        }
        pending.push_back(PlannedMove{move, thereStatus == FsStatus::kOk, staged.isFolder});
    }
    return MoveForward(pending, failure, nullptr);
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
            const FsStatus back = folders_.Move(target, staged, false);
            if (back != FsStatus::kOk && back != FsStatus::kNotFound) {
                whole = Fail(failure, TransactionStep::kRestoreFailed, target, folders_.LastError());
                continue;
            }
        } else if (stillStaged != FsStatus::kOk) {
            whole = Fail(failure, TransactionStep::kNotExamined, staged, folders_.LastError());
            continue;
        }
        const FsStatus restored = folders_.Move(InAside(*it), target, false);
        if (restored != FsStatus::kOk && restored != FsStatus::kNotFound) {
            whole = Fail(failure, TransactionStep::kRestoreFailed, target, folders_.LastError());
        }
    }
    return whole;
}

void InstallTransaction::KeepAsideAsBackup() {
    backedUp_ = 0;
    PathInfo info;
    if (folders_.Query(asideDir_, &info) != FsStatus::kOk || !info.isFolder) {
        return;
    }
    std::size_t files = 0;
    std::vector<std::string> todo{asideDir_};
    std::vector<FolderItem> items;
    while (!todo.empty()) {
        const std::string folder = std::move(todo.back());
        todo.pop_back();
        if (folders_.List(folder, &items) != FsStatus::kOk) {
            return;
        }
        for (const FolderItem& item : items) {
            if (item.isFolder && !item.isLink) {
                todo.push_back(JoinPath(folder, item.name));
            } else {
                ++files;
            }
        }
    }
    // Visible before it moves, so that the backup is never left hidden; the old backup goes only when
    // the new one is about to take its place. Whatever fails, the kept-aside folder is deleted as before.
    TransactionFailure ignored;
    if (files == 0 || !folders_.SetAttributes(asideDir_, kAttrNormal) || !RemoveTree(backupDir_, &ignored) ||
        folders_.Move(asideDir_, backupDir_, true) != FsStatus::kOk) {
        return;
    }
    backedUp_ = files;
}

bool InstallTransaction::CleanUp(TransactionFailure* failure) {
    bool clean = true;
    const std::string draft = Journal(kJournalDraftName);
    const std::string* const owned[] = {&draft, &stagingDir_, &asideDir_};
    for (const std::string* own : owned) {
        const FsStatus there = QueryOwn(folders_, *own);
        if (there == FsStatus::kNotFound) {
            continue;
        }
        if (there != FsStatus::kOk) {
            clean = Fail(failure, TransactionStep::kCleanupFailed, *own, folders_.LastError());
        } else if (own != &draft) {
            clean = RemoveTree(*own, failure) && clean;
        } else if (!Gone(folders_.RemoveFile(draft))) {
            clean = Fail(failure, TransactionStep::kCleanupFailed, draft, folders_.LastError());
        }
    }
    return clean;
}

bool InstallTransaction::Undo(const std::vector<std::string>& moves, TransactionFailure* failure) {
    const std::string commit = Journal(kCommitJournalName);
    const std::string undo = Journal(kUndoJournalName);
    // If even this rename fails, the journal still says "commit" and an interrupted undo would be rolled
    // forward instead: a whole install either way, never a mix.
    const bool renamed = folders_.Move(commit, undo, true) == FsStatus::kOk;
    if (!MoveBack(moves, failure)) {
        return false;
    }
    const std::string journal = renamed ? undo : commit;
    return Gone(folders_.RemoveFile(journal)) ||
           Fail(failure, TransactionStep::kCleanupFailed, journal, folders_.LastError());
}

InstallTransaction::CommitPass InstallTransaction::TryCommit(FolderMoves how) {
    CommitPass pass;
    const std::optional<std::vector<PlannedMove>> plan = Plan(how, &pass.failure);
    if (!plan) {
        return pass;
    }
    std::vector<std::string> journal;
    journal.reserve(plan->size());
    for (const PlannedMove& move : *plan) {
        journal.push_back(move.relative);
    }
    if (!WriteJournal(journal, &pass.failure)) {
        return pass;
    }
    const PlannedMove* refused = nullptr;
    if (MoveForward(*plan, &pass.failure, &refused)) {
        // Every move made: from here on the install is complete, whatever happens to the clean-up.
        KeepAsideAsBackup();
        TransactionFailure ignored;
        leftovers_ = !Gone(folders_.RemoveFile(Journal(kCommitJournalName))) || !CleanUp(&ignored);
        pass.result = CommitResult::kCommitted;
        return pass;
    }
    if (TransactionFailure restore; !Undo(journal, &restore)) {
        pass.result = CommitResult::kUndoIncomplete;
        pass.failure = restore;
        return pass;
    }
    pass.folderRefused = refused != nullptr && refused->replaces && refused->folder;
    return pass;
}

InstallTransaction::CommitResult InstallTransaction::Commit(TransactionFailure* failure) {
    leftovers_ = false;
    backedUp_ = 0;
    CommitPass pass = TryCommit(FolderMoves::kWholeWherePossible);
    // A folder that would not move whole (a file in it held open, a folder some program stands in) may
    // still be merged path by path, which also names the file concerned.
    TransactionFailure ignored;
    if (pass.folderRefused && RemoveTree(asideDir_, &ignored)) {
        pass = TryCommit(FolderMoves::kMerged);
    }
    if (pass.result == CommitResult::kUndone) {
        leftovers_ = !CleanUp(&ignored);
    }
    if (pass.result != CommitResult::kCommitted) {
        *failure = pass.failure;
    }
    return pass.result;
}

bool InstallTransaction::Interrupted() {
    for (const std::string& path :
         {Journal(kUndoJournalName), Journal(kCommitJournalName), Journal(kJournalDraftName), stagingDir_, asideDir_}) {
        if (QueryOwn(folders_, path) != FsStatus::kNotFound) {
            return true;
        }
    }
    return false;
}

bool InstallTransaction::Recover(TransactionFailure* failure, bool* foundAny) {
    setAsideDir_.clear();
    const std::string undo = Journal(kUndoJournalName);
    const std::string commit = Journal(kCommitJournalName);
    const std::string draft = Journal(kJournalDraftName);
    // What is there, each examined as itself.
    struct Found {
        const std::string* path;
        FsStatus status;
        PathInfo info;
    };
    Found found[] = {{&undo, FsStatus::kFailed, {}},
                     {&commit, FsStatus::kFailed, {}},
                     {&stagingDir_, FsStatus::kFailed, {}},
                     {&asideDir_, FsStatus::kFailed, {}},
                     {&draft, FsStatus::kFailed, {}}};
    bool any = false;
    for (Found& f : found) {
        f.status = QueryOwn(folders_, *f.path, &f.info);
        if (f.status != FsStatus::kOk && f.status != FsStatus::kNotFound) {
            return Fail(failure, TransactionStep::kNotExamined, *f.path, folders_.LastError());
        }
        any = any || f.status == FsStatus::kOk;
    }
    if (foundAny != nullptr) {
        *foundAny = any;
    }
    if (!any) {
        return true;
    }
    const FsStatus undoStatus = found[0].status;
    const FsStatus commitStatus = found[1].status;
    const FsStatus stagingStatus = found[2].status;
    const bool linked = (stagingStatus == FsStatus::kOk && found[2].info.isLink) ||
                        (found[3].status == FsStatus::kOk && found[3].info.isLink);
    // A journal is followed only as far as the folder is as the install left it: its staging folder
    // there and no link under the installer's names; its paths as an install writes them.
    bool untrusted = false;
    if (undoStatus == FsStatus::kOk || commitStatus == FsStatus::kOk) {
        const bool both = undoStatus == FsStatus::kOk && commitStatus == FsStatus::kOk;
        std::vector<std::string> moves;
        JournalRead read = JournalRead::kUntrusted;
        if (!both && !linked && stagingStatus == FsStatus::kOk) {
            read = ReadJournal(undoStatus == FsStatus::kOk ? undo : commit, &moves, failure);
        }
        if (read == JournalRead::kFailed) {
            return false;
        }
        untrusted = read == JournalRead::kUntrusted;
        if (!untrusted) {
            if (undoStatus == FsStatus::kOk) {
                if (!MoveBack(moves, failure)) {
                    return false;
                }
            } else if (TransactionFailure forward; RollForward(moves, &forward)) {
                KeepAsideAsBackup();
            } else if (!Undo(moves, failure)) {
                // Neither way through (a file held on each side): the journal says "undo", and the
                // next attempt goes on with it.
                return false;
            }
            for (const std::string* journal : {&undo, &commit}) {
                if (!Gone(folders_.RemoveFile(*journal))) {
                    return Fail(failure, TransactionStep::kCleanupFailed, *journal, folders_.LastError());
                }
            }
        }
    }
    if (untrusted) {
        return SetAside(failure);
    }
    // Without a journal, what is left is the unfinished work of an install before its commit, or the
    // clean-up after one: all of it goes, links as links. What will not go (a link this system does not
    // delete as itself: Wine follows a link to a folder even in RemoveDirectory) is set aside instead.
    TransactionFailure cleanup;
    if (CleanUp(&cleanup)) {
        return true;
    }
    if (TransactionFailure ignored; SetAside(&ignored)) {
        return true;
    }
    if (failure != nullptr && failure->step == TransactionStep::kNone) {
        *failure = cleanup;
    }
    return false;
}

bool InstallTransaction::SetAside(TransactionFailure* failure) {
    const std::string_view scripts = TrimTrailingSeparators(scriptsDir_);
    std::size_t nameAt = scripts.size();
    while (nameAt > 0 && !IsPathSeparator(scripts[nameAt - 1])) {
        --nameAt;
    }
    // Beside the scripts folder; inside it where that is another volume (the scripts folder a link).
    const std::string beside =
        std::string(scripts.substr(0, nameAt)) + std::string(scripts.substr(nameAt)) + std::string(kSetAsideSuffix);
    const std::string inside = JoinPath(scriptsDir_, kSetAsideSuffix.substr(1));
    // The user's old files first and the journals last: cut short, the journal still says what is left.
    const std::pair<std::string, std::string_view> items[] = {
        {asideDir_, kSetAsideOldFiles},
        {stagingDir_, kSetAsideNewFiles},
        {Journal(kJournalDraftName), kJournalDraftName},
        {Journal(kCommitJournalName), kCommitJournalName},
        {Journal(kUndoJournalName), kUndoJournalName},
    };
    std::string failedAt;
    std::uint32_t error = 0;
    for (const std::string* base : {&beside, &inside}) {
        std::string dir;
        FsStatus made = FsStatus::kAlreadyExists;
        for (int n = 1; n <= 100 && made == FsStatus::kAlreadyExists; ++n) {
            dir = n == 1 ? *base : *base + " (" + std::to_string(n) + ")";
            made = folders_.CreateFolder(dir);
        }
        if (made != FsStatus::kOk) {
            failedAt = dir;
            error = folders_.LastError();
            continue;
        }
        bool movedAny = false;
        bool whole = true;
        for (const auto& [from, name] : items) {
            const std::string to = JoinPath(dir, name);
            const FsStatus moved = folders_.Move(from, to, true);
            if (moved == FsStatus::kNotFound) {
                continue;
            }
            if (moved != FsStatus::kOk) {
                failedAt = from;
                error = folders_.LastError();
                whole = false;
                break;
            }
            movedAny = true;
            // Seen by the user: no longer hidden (a link keeps what it has, so that its target does too).
            if (PathInfo info; folders_.Query(to, &info) == FsStatus::kOk && !info.isLink) {
                (void)folders_.SetAttributes(to, kAttrNormal);
            }
        }
        if (whole) {
            setAsideDir_ = dir;
            return true;
        }
        if (movedAny) {
            break;
        }
        (void)folders_.RemoveFolder(dir);
    }
    return Fail(failure, TransactionStep::kSetAsideFailed, failedAt, error);
}

bool InstallTransaction::CheckStaged(const std::vector<StagedFile>& expected, std::string* wrong,
                                     TransactionFailure* failure) {
    // Folder by folder, from one listing each: a few hundred calls for thousands of files.
    std::map<std::string, std::vector<std::size_t>> byFolder;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& relative = expected[i].relative;
        const std::size_t cut = relative.rfind(kPathSeparator);
        byFolder[cut == std::string::npos ? std::string() : relative.substr(0, cut)].push_back(i);
    }
    std::vector<const std::pair<const std::string, std::vector<std::size_t>>*> folders;
    for (const auto& folder : byFolder) {
        folders.push_back(&folder);
    }
    std::vector<char> good(expected.size(), 0);
    std::vector<TransactionFailure> failures(folders.size());
    const std::size_t failed = ForEach(folders.size(), [&](std::size_t f) {
        const auto& [folder, indexes] = *folders[f];
        std::vector<FolderItem> items;
        const FsStatus listed = folders_.List(InStaging(folder), &items);
        if (listed != FsStatus::kOk && listed != FsStatus::kNotFound) {
            return Fail(&failures[f], TransactionStep::kNotExamined, InStaging(folder), folders_.LastError());
        }
        std::map<std::string, const FolderItem*> byName;
        for (const FolderItem& item : items) {
            byName.emplace(NameKey(folders_, item.name), &item);
        }
        for (const std::size_t i : indexes) {
            const std::string& relative = expected[i].relative;
            const std::string name = relative.substr(folder.empty() ? 0 : folder.size() + 1);
            PathInfo info;
            if (const auto it = byName.find(NameKey(folders_, name)); it != byName.end()) {
                info.isFolder = it->second->isFolder;
                info.isLink = it->second->isLink;
                info.size = it->second->size;
            } else if (listed == FsStatus::kOk) {
                // Not in the listing as folded here; the system's own comparison has the last word.
                const FsStatus status = folders_.Query(InStaging(relative), &info);
                if (status != FsStatus::kOk && status != FsStatus::kNotFound) {
                    return Fail(&failures[f], TransactionStep::kNotExamined, InStaging(relative), folders_.LastError());
                }
                if (status == FsStatus::kNotFound) {
                    continue;
                }
            } else {
                continue;
            }
            good[i] = !info.isFolder && !info.isLink && info.size == expected[i].size ? 1 : 0;
        }
        return true;
    });
    if (failed < folders.size()) {
        if (failure != nullptr && failure->step == TransactionStep::kNone) {
            *failure = failures[failed];
        }
        return false;
    }
    const auto bad = std::find(good.begin(), good.end(), 0);
    if (bad == good.end()) {
        return true;
    }
    *wrong = VisiblePath(InStaging(expected[static_cast<std::size_t>(bad - good.begin())].relative));
    return false;
}

bool InstallTransaction::RemoveTree(const std::string& root, TransactionFailure* failure) {
    PathInfo info;
    const FsStatus status = folders_.Query(root, &info);
    if (status == FsStatus::kNotFound) {
        return true;
    }
    if (status != FsStatus::kOk) {
        return Fail(failure, TransactionStep::kCleanupFailed, root, folders_.LastError());
    }
    // Everything in it first, folder by folder; links go as themselves, never walked into.
    struct Item {
        std::string path;
        std::uint32_t attributes;
        bool folder;
        bool link;
    };
    std::vector<Item> files;
    std::vector<Item> folders;
    // The root too is examined as itself: a link there goes as a link, what it leads to untouched.
    if (info.isFolder && !info.isLink) {
        folders.push_back({root, info.attributes, true, false});
    } else {
        files.push_back({root, info.attributes, info.isFolder, info.isLink});
    }
    std::vector<FolderItem> items;
    for (std::size_t next = 0; next < folders.size(); ++next) {
        const std::string folder = folders[next].path;
        const FsStatus listed = folders_.List(folder, &items);
        if (listed == FsStatus::kNotFound) {
            continue;
        }
        if (listed != FsStatus::kOk) {
            return Fail(failure, TransactionStep::kCleanupFailed, folder, folders_.LastError());
        }
        for (const FolderItem& item : items) {
            Item found{JoinPath(folder, item.name), item.attributes, item.isFolder, item.isLink};
            (item.isFolder && !item.isLink ? folders : files).push_back(std::move(found));
        }
    }
    std::vector<TransactionFailure> failures(files.size());
    const std::size_t failed = ForEach(files.size(), [&](std::size_t i) {
        const Item& file = files[i];
        // Windows deletes no read-only file: the mark goes first (never through a link).
        if (!file.link && (file.attributes & kAttrReadOnly) != 0 && !folders_.SetAttributes(file.path, kAttrNormal)) {
            return Fail(&failures[i], TransactionStep::kCleanupFailed, file.path, folders_.LastError());
        }
        const FsStatus removed = file.folder ? folders_.RemoveFolder(file.path) : folders_.RemoveFile(file.path);
        return Gone(removed) || Fail(&failures[i], TransactionStep::kCleanupFailed, file.path, folders_.LastError());
    });
    if (failed < files.size()) {
        if (failure != nullptr && failure->step == TransactionStep::kNone) {
            *failure = failures[failed];
        }
        return false;
    }
    // Then the folders, the deepest first.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if ((it->attributes & kAttrReadOnly) != 0) {
            (void)folders_.SetAttributes(it->path, kAttrNormal);
        }
        if (!Gone(folders_.RemoveFolder(it->path))) {
            return Fail(failure, TransactionStep::kCleanupFailed, it->path, folders_.LastError());
        }
    }
    return true;
}

}  // namespace lumo
