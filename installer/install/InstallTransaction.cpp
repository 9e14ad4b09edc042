// The staged install's commit, its undo, the backup of what it replaced, and the repair after a kill.
#include "install/InstallTransaction.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "install/InstallNames.h"
#include "platform/FolderTree.h"
#include "platform/PathRules.h"
#include "platform/ThreadStart.h"

namespace lumo {
namespace {

// Inside the set-aside folder, the kept-aside and staging folders under names that say what they hold.
constexpr std::string_view kSetAsideOldFiles = "原来的文件";
constexpr std::string_view kSetAsideNewFiles = "新版本的文件";
// Inside the scripts folder, kept-aside files for which no backup could be made, followed by the time.
constexpr std::string_view kKeptInPlacePrefix = "被替换的文件 ";
constexpr std::string_view kBackupMark = "lumo backups\n";

bool Gone(FsStatus status) noexcept {
    return status == FsStatus::kOk || status == FsStatus::kNotFound;
}

// "2027-01-04 13.58.06": sorts as it reads, and takes no character a file name may not.
std::string Stamp(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d.%02d.%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// The n-th of a series of names: the name, then "name (2)", "name (3)" ..., without end.
std::string Numbered(const std::string& name, std::size_t n) {
    return n <= 1 ? name : name + " (" + std::to_string(n) + ")";
}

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

InstallTransaction::InstallTransaction(const Platform& platform, std::string scriptsDir, unsigned threads,
                                       const PackContents* pack)
    : platform_(platform),
      files_(platform_.files),
      folders_(platform_.folders),
      pack_(pack),
      scriptsDir_(std::move(scriptsDir)),
      stagingDir_(JoinPath(scriptsDir_, kStagingFolderName)),
      asideDir_(JoinPath(scriptsDir_, kAsideFolderName)),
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

std::string InstallTransaction::Beside(std::string_view suffix, std::size_t n) const {
    return Numbered(std::string(TrimTrailingSeparators(scriptsDir_)) + std::string(suffix), n);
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
    // This run made the folder, and wrote everything in it.
    return Prune(
        stagingDir_, [](const std::string&, const std::string&) { return true; }, failure);
}

std::optional<std::vector<PlannedMove>> InstallTransaction::Plan(FolderMoves how, TransactionFailure* failure) {
    TransactionFailure planning;
    std::optional<std::vector<PlannedMove>> plan = PlanCommit(folders_, stagingDir_, scriptsDir_, how, &planning);
    if (!plan) {
        (void)Fail(failure, planning.step, planning.path, planning.systemError);
    }
    return plan;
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

bool InstallTransaction::ForEachOrFail(std::size_t count,
                                       const std::function<bool(std::size_t, TransactionFailure*)>& work,
                                       TransactionFailure* failure, std::size_t* failedAt) {
    std::vector<TransactionFailure> failures(count);
    const std::size_t failed = ForEach(count, [&](std::size_t i) { return work(i, &failures[i]); });
    if (failedAt != nullptr) {
        *failedAt = failed;
    }
    if (failed == count) {
        return true;
    }
    if (failure != nullptr && failure->step == TransactionStep::kNone) {
        *failure = failures[failed];
    }
    return false;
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
    std::size_t failed = 0;
    const bool moved = ForEachOrFail(
        moves.size(),
        [&](std::size_t i, TransactionFailure* its) {
            const std::string& relative = moves[i].relative;
            const std::string target = InScripts(relative);
            if (moves[i].replaces && folders_.Move(target, InAside(relative), false) != FsStatus::kOk) {
                return Fail(its, TransactionStep::kMoveAsideFailed, target, folders_.LastError());
            }
            if (folders_.Move(InStaging(relative), target, false) != FsStatus::kOk) {
                return Fail(its, TransactionStep::kMoveInFailed, target, folders_.LastError());
            }
            return true;
        },
        failure, &failed);
    if (!moved && refused != nullptr) {
        *refused = &moves[failed];
    }
    return moved;
}

// Along the journal's moves, from whatever point the commit reached: a path still staged was not moved
// in yet, and what stands at its place is the old one unless the old one is aside already. A path no
// longer staged was moved in; if it is gone from its place too, the user or a scanner took it away
// since, which the install that follows puts right: a commit whose moves were all made is complete.
// Refuses, to be undone instead, what would not give the pack: a link in the staging folder, a folder
// where the pack has a file, something at a place whose old one is aside.
bool InstallTransaction::RollForward(const std::vector<std::string>& moves, TransactionFailure* failure) {
    std::vector<PlannedMove> pending;
    for (const std::string& move : moves) {
        PathInfo staged;
        PathInfo there;
        const FsStatus stagedStatus = folders_.Query(InStaging(move), &staged);
        if (stagedStatus == FsStatus::kNotFound) {
            continue;  // moved in already
        }
        const FsStatus thereStatus = folders_.Query(InScripts(move), &there);
        const FsStatus asideStatus = folders_.Query(InAside(move), nullptr);
        for (const auto& [status, path] :
             {std::pair{stagedStatus, InStaging(move)}, std::pair{thereStatus, InScripts(move)},
              std::pair{asideStatus, InAside(move)}}) {
            if (status != FsStatus::kOk && status != FsStatus::kNotFound) {
                return Fail(failure, TransactionStep::kNotExamined, path, folders_.LastError());
            }
        }
        if (staged.isLink || (thereStatus == FsStatus::kOk && asideStatus == FsStatus::kOk) ||
            (thereStatus == FsStatus::kOk && there.isFolder && !there.isLink && !staged.isFolder)) {
            return Fail(failure, TransactionStep::kUnexpected, InScripts(move), 0);
        }
        pending.push_back(PlannedMove{move, thereStatus == FsStatus::kOk, staged.isFolder});
    }
    return MoveForward(pending, failure, nullptr);
}

bool InstallTransaction::AllPacks(const std::string& path, const std::string& relative) {
    PathInfo info;
    if (pack_ == nullptr || folders_.Query(path, &info) != FsStatus::kOk || info.isLink) {
        return false;
    }
    if (!info.isFolder) {
        return pack_->Holds(files_, path, relative, false);
    }
    std::vector<TreeItem> inside;
    std::vector<TreeItem> rest;
    if (!WalkTree(folders_, path, &inside, &rest)) {
        return false;
    }
    return std::all_of(rest.begin(), rest.end(), [&](const TreeItem& item) {
        return !item.link && !item.folder && pack_->Holds(files_, item.path, JoinPath(relative, item.relative), false);
    });
}

// Each path, last first: the staged one goes back to the staging folder if it was moved in, then what
// was aside goes back to its place. Goes on past a path that cannot be restored, so that as much as
// possible is back, and says so. What stands in place and is not shown to be the pack's stays where it
// is, and what was kept aside for it stays aside, for the backup.
bool InstallTransaction::MoveBack(const std::vector<std::string>& moves, bool ours, TransactionFailure* failure) {
    bool whole = true;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
        const std::string target = InScripts(*it);
        const std::string staged = InStaging(*it);
        const FsStatus stillStaged = folders_.Query(staged, nullptr);
        if (stillStaged == FsStatus::kNotFound) {
            const FsStatus there = ours ? FsStatus::kOk : folders_.Query(target, nullptr);
            if (there != FsStatus::kOk && there != FsStatus::kNotFound) {
                whole = Fail(failure, TransactionStep::kNotExamined, target, folders_.LastError());
                continue;
            }
            if (there == FsStatus::kOk && !ours && !AllPacks(target, *it)) {
                continue;
            }
            const FsStatus back = there == FsStatus::kOk ? folders_.Move(target, staged, false) : FsStatus::kNotFound;
            if (back != FsStatus::kOk && back != FsStatus::kNotFound) {
                whole = Fail(failure, TransactionStep::kRestoreFailed, target, folders_.LastError());
                continue;
            }
        } else if (stillStaged != FsStatus::kOk) {
            whole = Fail(failure, TransactionStep::kNotExamined, staged, folders_.LastError());
            continue;
        }
        const FsStatus restored = folders_.Move(InAside(*it), target, false);
        if (restored != FsStatus::kOk && restored != FsStatus::kNotFound && restored != FsStatus::kAlreadyExists) {
            whole = Fail(failure, TransactionStep::kRestoreFailed, target, folders_.LastError());
        }
    }
    return whole;
}

bool InstallTransaction::Undo(const std::vector<std::string>& moves, bool ours, TransactionFailure* failure) {
    const std::string commit = Journal(kCommitJournalName);
    const std::string undo = Journal(kUndoJournalName);
    // If even this rename fails, the journal still says "commit" and an interrupted undo would be rolled
    // forward instead: a whole install either way, never a mix.
    const bool renamed = folders_.Move(commit, undo, true) == FsStatus::kOk;
    if (!MoveBack(moves, ours, failure)) {
        return false;
    }
    const std::string journal = renamed ? undo : commit;
    return Gone(folders_.RemoveFile(journal)) ||
           Fail(failure, TransactionStep::kCleanupFailed, journal, folders_.LastError());
}

bool InstallTransaction::Prune(const std::string& root, const Owned& owned, TransactionFailure* failure, bool* left) {
    if (left != nullptr) {
        *left = false;
    }
    PathInfo info;
    const FsStatus status = folders_.Query(root, &info);
    if (status == FsStatus::kNotFound) {
        return true;
    }
    if (status != FsStatus::kOk) {
        return Fail(failure, TransactionStep::kCleanupFailed, root, folders_.LastError());
    }
    // The root too is examined as itself: a link there is not walked into.
    std::vector<TreeItem> folders;
    std::vector<TreeItem> files;
    if (!info.isFolder || info.isLink) {
        folders.push_back(TreeItem{root, {}, 0, true, false, 0});  // never removed: it is the file's place
        files.push_back(TreeItem{root, {}, info.attributes, info.isFolder, info.isLink, 0});
    } else if (!WalkTree(folders_, root, &folders, &files)) {
        return Fail(failure, TransactionStep::kCleanupFailed, root, folders_.LastError());
    }
    std::vector<char> stays(files.size(), 0);
    const bool removed = ForEachOrFail(
        files.size(),
        [&](std::size_t i, TransactionFailure* its) {
            const TreeItem& file = files[i];
            if (file.link || file.folder || !owned(file.path, file.relative)) {
                stays[i] = 1;
                return true;
            }
            // Windows deletes no read-only file: the mark goes first.
            if ((file.attributes & kAttrReadOnly) != 0 && !folders_.SetAttributes(file.path, kAttrNormal)) {
                return Fail(its, TransactionStep::kCleanupFailed, file.path, folders_.LastError());
            }
            return Gone(folders_.RemoveFile(file.path)) ||
                   Fail(its, TransactionStep::kCleanupFailed, file.path, folders_.LastError());
        },
        failure);
    if (!removed) {
        return false;
    }
    // Then the folders, the deepest first, but none with something in it that stays.
    std::vector<char> keep(folders.size(), 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (stays[i] != 0) {
            keep[files[i].parent] = 1;
        }
    }
    const bool rootIsFile = !info.isFolder || info.isLink;
    for (std::size_t i = folders.size(); i-- > 0;) {
        if (keep[i] != 0 || rootIsFile) {
            keep[folders[i].parent] = 1;
            continue;
        }
        if ((folders[i].attributes & kAttrReadOnly) != 0) {
            (void)folders_.SetAttributes(folders[i].path, kAttrNormal);
        }
        if (!Gone(folders_.RemoveFolder(folders[i].path))) {
            return Fail(failure, TransactionStep::kCleanupFailed, folders[i].path, folders_.LastError());
        }
    }
    const bool anyLeft = keep[0] != 0 || (rootIsFile && stays[0] != 0);
    if (left != nullptr) {
        *left = anyLeft;
    }
    return !anyLeft;
}

bool InstallTransaction::CopyTree(const std::string& from, const std::string& to) {
    const auto copyFile = [&](const std::string& source, const std::string& target) {
        PathInfo info;
        if (folders_.Query(source, &info) != FsStatus::kOk || info.isLink || info.isFolder) {
            return false;
        }
        ScopedFile in(files_, files_.OpenForReading(source));
        NativeFile raw = kNoFile;
        if (!in || files_.CreateForWriting(target, &raw) != FsStatus::kOk) {
            return false;
        }
        ScopedFile out(files_, raw);
        constexpr std::size_t kChunk = 1u << 20;
        const auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
        std::uint64_t at = 0;
        for (std::size_t got = kChunk; got == kChunk; at += got) {
            if (!files_.ReadAt(in.Get(), at, buffer.get(), kChunk, &got) ||
                (got > 0 && !files_.Write(out.Get(), buffer.get(), got))) {
                return false;
            }
        }
        // On the disk before the original goes.
        return at == info.size && files_.Flush(out.Get()) &&
               files_.Finish(out.Get(), info.times,
                             info.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));
    };
    PathInfo info;
    if (folders_.Query(from, &info) != FsStatus::kOk || info.isLink) {
        return false;
    }
    if (!info.isFolder) {
        return copyFile(from, to);
    }
    std::vector<TreeItem> inside;
    std::vector<TreeItem> rest;
    if (!WalkTree(folders_, from, &inside, &rest) || folders_.CreateFolder(to) != FsStatus::kOk) {
        return false;
    }
    for (std::size_t i = 1; i < inside.size(); ++i) {
        if (folders_.CreateFolder(JoinPath(to, inside[i].relative)) != FsStatus::kOk) {
            return false;
        }
    }
    return std::all_of(rest.begin(), rest.end(), [&](const TreeItem& item) {
        return !item.link && !item.folder && copyFile(item.path, JoinPath(to, item.relative));
    });
}

FsStatus InstallTransaction::Relocate(const std::string& from, const std::string& to) {
    const FsStatus moved = folders_.Move(from, to, true);
    if (moved != FsStatus::kOtherVolume) {
        return moved;
    }
    const Owned copied = [](const std::string&, const std::string&) { return true; };
    if (const FsStatus there = folders_.Query(to, nullptr); there != FsStatus::kNotFound) {
        return there == FsStatus::kOk ? FsStatus::kAlreadyExists : FsStatus::kFailed;
    }
    if (!CopyTree(from, to)) {
        // What was copied is this run's own: the originals are all where they were.
        TransactionFailure ignored;
        (void)Prune(to, copied, &ignored);
        return FsStatus::kFailed;
    }
    // Every file is now on the disk at `to`: the originals may go, and are tried twice, since what stays
    // is copied again by the next run. One that will not go is left where it was.
    TransactionFailure ignored;
    if (!Prune(from, copied, &ignored)) {
        (void)Prune(from, copied, &ignored);
    }
    return FsStatus::kOk;
}

void InstallTransaction::Backup() {
    PathInfo info;
    if (QueryOwn(folders_, asideDir_, &info) != FsStatus::kOk || !info.isFolder || info.isLink) {
        return;
    }
    if (!recordRead_) {
        record_ = InstallRecord::Read(platform_, Journal(kRecordName));
        recordRead_ = true;
    }
    // What the new pack or the last install wrote is the installer's: it goes.
    const Owned ours = [this](const std::string& path, const std::string& relative) {
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        if (!MeasureFile(files_, path, &size, &crc)) {
            return false;
        }
        const PackContents::File* packs = pack_ == nullptr ? nullptr : pack_->FindFile(relative);
        return (packs != nullptr && packs->size == size && packs->crc32 == crc) || record_.Wrote(relative, size, crc);
    };
    // What stays (or could not be deleted) is the backup.
    TransactionFailure ignored;
    if (Prune(asideDir_, ours, &ignored)) {
        return;
    }
    std::vector<TreeItem> inside;
    std::vector<TreeItem> files;
    if (!WalkTree(folders_, asideDir_, &inside, &files) || files.empty()) {
        return;
    }
    const std::size_t count = files.size();
    // Visible before it moves, and once more where it went if that failed: no backup is left hidden.
    const auto show = [this](const std::string& path) {
        if (PathInfo there; folders_.Query(path, &there) == FsStatus::kOk && (there.attributes & kAttrHidden) != 0) {
            (void)folders_.SetAttributes(path, kAttrNormal);
        }
    };
    show(asideDir_);
    // The installer's own backup folder: one it made (with its mark), or a free name for a new one, which
    // is made whole under a hidden name first and then given its name, so that a run cut short never
    // leaves it without its mark.
    const auto marked = [this](const std::string& dir) {
        PathInfo there;
        PathInfo mark;
        return folders_.Query(dir, &there) == FsStatus::kOk && there.isFolder && !there.isLink &&
               QueryOwn(folders_, JoinPath(dir, kBackupMarkName), &mark) == FsStatus::kOk && !mark.isFolder &&
               !mark.isLink;
    };
    const std::string making = Beside(std::string(kBackupFolderSuffix) + std::string(kBackupMarkName), 1);
    const auto make = [&] {
        const FsStatus made = folders_.CreateFolder(making);
        if (made == FsStatus::kOk) {
            (void)folders_.SetAttributes(making, kAttrHidden);
        } else if (made != FsStatus::kAlreadyExists) {
            return false;
        }
        if (marked(making)) {
            return true;
        }
        NativeFile raw = kNoFile;
        if (files_.CreateForWriting(JoinPath(making, kBackupMarkName), &raw) != FsStatus::kOk) {
            return false;
        }
        ScopedFile file(files_, raw);
        return files_.Write(file.Get(), kBackupMark.data(), kBackupMark.size()) &&
               files_.Finish(file.Get(), FileTimes{}, kAttrHidden);
    };
    std::string container;
    for (std::size_t n = 1; container.empty(); ++n) {
        const std::string dir = Beside(kBackupFolderSuffix, n);
        const FsStatus status = folders_.Query(dir, nullptr);
        if (status == FsStatus::kOk) {
            container = marked(dir) ? dir : std::string();
            continue;
        }
        if (status != FsStatus::kNotFound) {
            break;
        }
        const FsStatus named = make() ? folders_.Move(making, dir, true) : FsStatus::kFailed;
        if (named == FsStatus::kOk) {
            container = dir;
        } else if (named != FsStatus::kAlreadyExists) {
            // What was begun goes: nothing but its mark can be in it.
            (void)Prune(
                making, [](const std::string&, const std::string& relative) { return relative == kBackupMarkName; },
                &ignored);
            break;
        }
    }
    if (!container.empty()) {
        show(container);  // made hidden, and perhaps cut short before it was shown
    }
    const std::string stamp = Stamp(platform_.services.Now());
    for (std::size_t n = 1; !container.empty(); ++n) {
        const std::string dir = Numbered(JoinPath(container, stamp), n);
        const FsStatus moved = Relocate(asideDir_, dir);
        if (moved == FsStatus::kOk) {
            show(dir);
            backupDir_ = dir;
            backedUp_ += count;
            return;
        }
        if (moved != FsStatus::kAlreadyExists) {
            break;
        }
    }
    // No backup: the files stay on their own volume, visible, under a name that says what they are.
    for (std::size_t n = 1;; ++n) {
        const std::string dir = Numbered(InScripts(std::string(kKeptInPlacePrefix) + stamp), n);
        const FsStatus moved = folders_.Move(asideDir_, dir, true);
        if (moved == FsStatus::kAlreadyExists) {
            continue;
        }
        keptInPlaceDir_ = moved == FsStatus::kOk ? dir : asideDir_;
        show(keptInPlaceDir_);
        return;
    }
}

void InstallTransaction::Complete() {
    Backup();
    if (pack_ != nullptr) {
        (void)InstallRecord::Write(platform_, Journal(kRecordName), *pack_);
    }
}

bool InstallTransaction::Tidy(const Owned& staged, TransactionFailure* failure) {
    Findings found;
    if (!Look(&found, failure)) {
        return false;
    }
    std::vector<std::pair<std::string, std::string_view>> setAside;
    // Anything under the installer's names that is not what it should be is set aside as it is.
    if (found.aside.Link()) {
        setAside.emplace_back(asideDir_, kSetAsideOldFiles);
    } else if (found.aside.There()) {
        Backup();
    }
    if (found.staging.Link()) {
        setAside.emplace_back(stagingDir_, kSetAsideNewFiles);
    } else if (bool left = false; !Prune(stagingDir_, staged, failure, &left)) {
        if (!left) {
            return false;
        }
        setAside.emplace_back(stagingDir_, kSetAsideNewFiles);
    }
    const std::string draft = Journal(kJournalDraftName);
    if (found.draft.Link()) {
        setAside.emplace_back(draft, kJournalDraftName);
    } else if (found.draft.There() && !Gone(folders_.RemoveFile(draft))) {
        return Fail(failure, TransactionStep::kCleanupFailed, draft, folders_.LastError());
    }
    return setAside.empty() || SetAside(setAside, failure);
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
    std::string failedAt;
    std::uint32_t error = 0;
    if (!WriteJournal(platform_, Journal(kJournalDraftName), Journal(kCommitJournalName), journal, &failedAt, &error)) {
        (void)Fail(&pass.failure, TransactionStep::kJournalNotWritten, failedAt, error);
        return pass;
    }
    const PlannedMove* refused = nullptr;
    if (MoveForward(*plan, &pass.failure, &refused)) {
        // Every move made: from here on the install is complete, whatever happens to the clean-up.
        Complete();
        TransactionFailure ignored;
        leftovers_ = !Gone(folders_.RemoveFile(Journal(kCommitJournalName))) ||
                     !Tidy([](const std::string&, const std::string&) { return true; }, &ignored);
        pass.result = CommitResult::kCommitted;
        return pass;
    }
    if (TransactionFailure restore; !Undo(journal, true, &restore)) {
        pass.result = CommitResult::kUndoIncomplete;
        pass.failure = restore;
        return pass;
    }
    pass.folderRefused = refused != nullptr && refused->replaces && refused->folder;
    return pass;
}

InstallTransaction::CommitResult InstallTransaction::Commit(TransactionFailure* failure) {
    leftovers_ = false;
    const Owned nothing = [](const std::string&, const std::string&) { return false; };
    CommitPass pass = TryCommit(FolderMoves::kWholeWherePossible);
    // A folder that would not move whole (a file in it held open, a folder some program stands in) may
    // still be merged path by path, which also names the file concerned. All was put back: the
    // kept-aside folder holds nothing but its own empty folders.
    TransactionFailure ignored;
    if (pass.folderRefused && Prune(asideDir_, nothing, &ignored)) {
        pass = TryCommit(FolderMoves::kMerged);
    }
    if (pass.result == CommitResult::kUndone) {
        leftovers_ = !Tidy([](const std::string&, const std::string&) { return true; }, &ignored);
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

bool InstallTransaction::Look(Findings* found, TransactionFailure* failure) {
    for (const auto& [path, into] :
         {std::pair{Journal(kUndoJournalName), &found->undo}, std::pair{Journal(kCommitJournalName), &found->commit},
          std::pair{Journal(kJournalDraftName), &found->draft}, std::pair{stagingDir_, &found->staging},
          std::pair{asideDir_, &found->aside}}) {
        into->status = QueryOwn(folders_, path, &into->info);
        if (into->status != FsStatus::kOk && into->status != FsStatus::kNotFound) {
            return Fail(failure, TransactionStep::kNotExamined, path, folders_.LastError());
        }
    }
    return true;
}

bool InstallTransaction::Recover(TransactionFailure* failure, bool* foundAny) {
    setAsideDir_.clear();
    const std::string undo = Journal(kUndoJournalName);
    const std::string commit = Journal(kCommitJournalName);
    const std::string draft = Journal(kJournalDraftName);
    Findings found;
    if (!Look(&found, failure)) {
        return false;
    }
    const bool any = found.undo.There() || found.commit.There() || found.draft.There() || found.staging.There() ||
                     found.aside.There();
    if (foundAny != nullptr) {
        *foundAny = any;
    }
    if (!any) {
        return true;
    }
    const std::vector<std::pair<std::string, std::string_view>> everything = {
        // The user's old files first and the journals last: cut short, the journal still says what is left.
        {asideDir_, kSetAsideOldFiles}, {stagingDir_, kSetAsideNewFiles}, {draft, kJournalDraftName},
        {commit, kCommitJournalName},   {undo, kUndoJournalName},
    };
    if (found.undo.There() || found.commit.There()) {
        // A journal is followed only as far as the folder is as the install left it: its staging folder
        // there and no link under the installer's names; its paths the pack's (Journal.h).
        std::vector<std::string> moves;
        JournalRead read = JournalRead::kUntrusted;
        if (!(found.undo.There() && found.commit.There()) && !found.staging.Link() && !found.aside.Link() &&
            found.staging.There()) {
            std::string failedAt;
            std::uint32_t error = 0;
            const std::string& journal = found.undo.There() ? undo : commit;
            read = ReadJournal(platform_, journal, JournalRoots{scriptsDir_, stagingDir_, asideDir_}, pack_, &moves,
                               &failedAt, &error);
            if (read == JournalRead::kFailed) {
                return Fail(failure,
                            failedAt == journal ? TransactionStep::kJournalUnreadable : TransactionStep::kNotExamined,
                            failedAt, error);
            }
        }
        if (read == JournalRead::kUntrusted) {
            return SetAside(everything, failure);
        }
        if (found.undo.There()) {
            if (!MoveBack(moves, false, failure)) {
                return false;
            }
        } else if (TransactionFailure forward; RollForward(moves, &forward)) {
            Complete();
        } else if (!Undo(moves, false, failure)) {
            // Neither way through (a file held on each side): the journal says "undo", and the next
            // attempt goes on with it.
            return false;
        }
        for (const std::string* journal : {&undo, &commit}) {
            if (!Gone(folders_.RemoveFile(*journal))) {
                return Fail(failure, TransactionStep::kCleanupFailed, *journal, folders_.LastError());
            }
        }
    }
    // Without a journal, what is left is the unfinished work of an install before its commit, or the
    // clean-up after one: the staged files shown to be the pack's go, the kept-aside ones are backed up.
    // What cannot go (a held file) is set aside instead, if it can be.
    const Owned packs = [this](const std::string& path, const std::string& relative) {
        return pack_ != nullptr && pack_->Holds(files_, path, relative, true);
    };
    TransactionFailure tidy;
    if (Tidy(packs, &tidy)) {
        return true;
    }
    if (TransactionFailure ignored; SetAside({everything.begin(), everything.begin() + 3}, &ignored)) {
        return true;
    }
    if (failure != nullptr && failure->step == TransactionStep::kNone) {
        *failure = tidy;
    }
    return false;
}

bool InstallTransaction::SetAside(const std::vector<std::pair<std::string, std::string_view>>& items,
                                  TransactionFailure* failure) {
    // Beside the scripts folder, under the first free name: never inside it, where Stand may list it.
    std::string dir;
    FsStatus made = FsStatus::kAlreadyExists;
    for (std::size_t n = 1; made == FsStatus::kAlreadyExists; ++n) {
        dir = Beside(kSetAsideSuffix, n);
        made = folders_.CreateFolder(dir);
    }
    if (made != FsStatus::kOk) {
        return Fail(failure, TransactionStep::kSetAsideFailed, dir, folders_.LastError());
    }
    bool movedAny = false;
    for (const auto& [from, name] : items) {
        const std::string to = JoinPath(dir, name);
        const FsStatus moved = Relocate(from, to);
        if (moved == FsStatus::kNotFound) {
            continue;
        }
        if (moved != FsStatus::kOk) {
            const std::uint32_t error = folders_.LastError();
            if (!movedAny) {
                (void)folders_.RemoveFolder(dir);
            }
            return Fail(failure, TransactionStep::kSetAsideFailed, from, error);
        }
        movedAny = true;
        // Seen by the user: no longer hidden (a link keeps what it has, so that its target does too).
        if (PathInfo info; folders_.Query(to, &info) == FsStatus::kOk && !info.isLink) {
            (void)folders_.SetAttributes(to, kAttrNormal);
        }
    }
    if (!movedAny) {
        (void)folders_.RemoveFolder(dir);
        return true;
    }
    setAsideDir_ = dir;
    return true;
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
    const bool examined = ForEachOrFail(
        folders.size(),
        [&](std::size_t f, TransactionFailure* its) {
            const auto& [folder, indexes] = *folders[f];
            std::vector<FolderItem> items;
            const FsStatus listed = folders_.List(InStaging(folder), &items);
            if (listed != FsStatus::kOk && listed != FsStatus::kNotFound) {
                return Fail(its, TransactionStep::kNotExamined, InStaging(folder), folders_.LastError());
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
                        return Fail(its, TransactionStep::kNotExamined, InStaging(relative), folders_.LastError());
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
        },
        failure);
    if (!examined) {
        return false;
    }
    const auto bad = std::find(good.begin(), good.end(), 0);
    if (bad == good.end()) {
        return true;
    }
    *wrong = VisiblePath(InStaging(expected[static_cast<std::size_t>(bad - good.begin())].relative));
    return false;
}

}  // namespace lumo
