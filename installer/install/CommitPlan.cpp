// The commit's plan: the folders in both trees listed and compared, then the moves, top down.
#include "install/CommitPlan.h"

#include <algorithm>
#include <map>

#include "install/InstallNames.h"
#include "platform/PathRules.h"

namespace lumo {

std::string NameKey(const FolderOperations& folders, std::string_view name) {
    return folders.IgnoresCase() ? FoldName(name) : std::string(name);
}

namespace {

// A folder that both trees have, with its listing on each side.
struct FolderInBoth {
    std::string relative;            // empty for the two roots
    std::vector<FolderItem> staged;  // in name order
    std::vector<FolderItem> there;
    std::vector<std::size_t> inside;  // the folders in both right below it, further on in the list
    bool onlyPackNames = true;        // nothing in the old one that the staged one lacks
    bool stagesSomething = false;     // a staged file or a new folder right in it
};

bool ByName(const FolderItem& a, const FolderItem& b) {
    return a.name < b.name;
}

// Whether each folder may move whole: its own names and those of every folder in both below it are the
// pack's, and something is staged in it or below it. One whose files are all already in place (skipped,
// so not staged) may not; one with nothing staged below it at all is merged, which moves nothing, where
// moving it whole would move two empty trees. The roots never move.
std::vector<bool> MayMoveWhole(const std::vector<FolderInBoth>& folders) {
    std::vector<bool> clean(folders.size());
    std::vector<bool> content(folders.size());
    // Children come after their parents: from the end, each is decided before its parent.
    for (std::size_t i = folders.size(); i-- > 1;) {
        clean[i] = folders[i].onlyPackNames;
        content[i] = folders[i].stagesSomething;
        for (const std::size_t child : folders[i].inside) {
            clean[i] = clean[i] && clean[child];
            content[i] = content[i] || content[child];
        }
    }
    std::vector<bool> whole(folders.size(), false);
    for (std::size_t i = 1; i < folders.size(); ++i) {
        whole[i] = clean[i] && content[i];
    }
    return whole;
}

class Planner {
  public:
    Planner(FolderOperations& folders, const std::string& stagingDir, const std::string& scriptsDir,
            TransactionFailure* failure)
        : folders_(folders), stagingDir_(stagingDir), scriptsDir_(scriptsDir), failure_(failure) {}

    // The folders in both trees, each listed on both sides, parents before children; the roots first.
    std::optional<std::vector<FolderInBoth>> ListFoldersInBoth();
    // The moves, from the top down; a folder in both moves whole where `whole` says so, else is merged.
    std::optional<std::vector<PlannedMove>> Moves(const std::vector<FolderInBoth>& inBoth,
                                                  const std::vector<bool>& whole);

  private:
    [[nodiscard]] std::string InStaging(std::string_view relative) const {
        return relative.empty() ? stagingDir_ : JoinPath(stagingDir_, relative);
    }
    [[nodiscard]] std::string InScripts(std::string_view relative) const { return JoinPath(scriptsDir_, relative); }
    std::nullopt_t Fail(TransactionStep step, std::string path, std::uint32_t systemError) const {
        if (failure_ != nullptr && failure_->step == TransactionStep::kNone) {
            *failure_ = TransactionFailure{step, std::move(path), systemError};
        }
        return std::nullopt;
    }

    FolderOperations& folders_;
    const std::string& stagingDir_;
    const std::string& scriptsDir_;
    TransactionFailure* failure_;
};

std::optional<std::vector<FolderInBoth>> Planner::ListFoldersInBoth() {
    std::vector<FolderInBoth> inBoth(1);
    for (std::size_t next = 0; next < inBoth.size(); ++next) {
        const std::string relative = inBoth[next].relative;
        std::vector<FolderItem> staged;
        std::vector<FolderItem> there;
        if (folders_.List(InStaging(relative), &staged) != FsStatus::kOk) {
            return Fail(TransactionStep::kNotExamined, InStaging(relative), folders_.LastError());
        }
        if (folders_.List(relative.empty() ? scriptsDir_ : InScripts(relative), &there) != FsStatus::kOk) {
            return Fail(TransactionStep::kNotExamined, InScripts(relative), folders_.LastError());
        }
        std::sort(staged.begin(), staged.end(), ByName);
        std::map<std::string, const FolderItem*> stagedByKey;
        for (const FolderItem& item : staged) {
            // The extraction makes no links: one in the staging folder was put there by something else.
            if ((relative.empty() && IsReservedName(item.name)) || item.isLink) {
                return Fail(TransactionStep::kUnexpected, InStaging(JoinPath(relative, item.name)), 0);
            }
            stagedByKey.emplace(NameKey(folders_, item.name), &item);
        }
        for (const FolderItem& item : there) {
            if (relative.empty() && IsReservedName(item.name)) {
                continue;  // the install's own, the staging folder among them
            }
            const auto match = stagedByKey.find(NameKey(folders_, item.name));
            if (match == stagedByKey.end() || item.isLink || (item.isFolder && !match->second->isFolder)) {
                // Not the pack's, or a folder the pack would have replaced by a file.
                inBoth[next].onlyPackNames = false;
            } else if (item.isFolder && match->second->isFolder) {
                inBoth[next].inside.push_back(inBoth.size());
                FolderInBoth child;
                child.relative = JoinPath(relative, match->second->name);
                inBoth.push_back(std::move(child));
            }
        }
        FolderInBoth& listed = inBoth[next];
        const std::size_t stagedFolders = static_cast<std::size_t>(
            std::count_if(staged.begin(), staged.end(), [](const FolderItem& item) { return item.isFolder; }));
        listed.stagesSomething = stagedFolders < staged.size() || stagedFolders > listed.inside.size();
        listed.staged = std::move(staged);
        listed.there = std::move(there);
    }
    return inBoth;
}

std::optional<std::vector<PlannedMove>> Planner::Moves(const std::vector<FolderInBoth>& inBoth,
                                                       const std::vector<bool>& whole) {
    std::vector<PlannedMove> moves;
    std::vector<std::size_t> todo{0};
    while (!todo.empty()) {
        const FolderInBoth& folder = inBoth[todo.back()];
        todo.pop_back();
        std::map<std::string, const FolderItem*> thereByKey;
        for (const FolderItem& item : folder.there) {
            thereByKey.emplace(NameKey(folders_, item.name), &item);
        }
        std::map<std::string, std::size_t> insideByName;
        for (const std::size_t child : folder.inside) {
            const std::string& relative = inBoth[child].relative;
            insideByName.emplace(relative.substr(relative.rfind(kPathSeparator) + 1), child);
        }
        std::vector<std::size_t> merged;
        for (const FolderItem& item : folder.staged) {
            const std::string relative = JoinPath(folder.relative, item.name);
            const auto there = thereByKey.find(NameKey(folders_, item.name));
            bool present = there != thereByKey.end();
            bool folderThere = present && there->second->isFolder && !there->second->isLink;
            if (!present) {
                // Not in the listing as folded here; the system's own comparison has the last word.
                PathInfo info;
                const FsStatus status = folders_.Query(InScripts(relative), &info);
                if (status != FsStatus::kOk && status != FsStatus::kNotFound) {
                    return Fail(TransactionStep::kNotExamined, InScripts(relative), folders_.LastError());
                }
                present = status == FsStatus::kOk;
                folderThere = present && info.isFolder && !info.isLink;
            }
            if (folderThere && !item.isFolder) {
                // Files are replaced, folders merged: a whole folder is never thrown away for a file.
                return Fail(TransactionStep::kFolderInTheWay, InScripts(relative), 0);
            }
            if (folderThere && item.isFolder) {
                const auto inside = insideByName.find(item.name);
                if (inside == insideByName.end()) {
                    // A folder there that the listing did not show under a name of the pack.
                    return Fail(TransactionStep::kUnexpected, InScripts(relative), 0);
                }
                if (!whole[inside->second]) {
                    merged.push_back(inside->second);
                    continue;
                }
            }
            moves.push_back(PlannedMove{relative, present, item.isFolder});
        }
        // Onto the stack last first, so that they come off it in name order.
        todo.insert(todo.end(), merged.rbegin(), merged.rend());
    }
    return moves;
}

}  // namespace

std::optional<std::vector<PlannedMove>> PlanCommit(FolderOperations& folders, const std::string& stagingDir,
                                                   const std::string& scriptsDir, FolderMoves how,
                                                   TransactionFailure* failure) {
    Planner planner(folders, stagingDir, scriptsDir, failure);
    const std::optional<std::vector<FolderInBoth>> inBoth = planner.ListFoldersInBoth();
    if (!inBoth) {
        return std::nullopt;
    }
    const std::vector<bool> whole =
        how == FolderMoves::kWholeWherePossible ? MayMoveWhole(*inBoth) : std::vector<bool>(inBoth->size(), false);
    return planner.Moves(*inBoth, whole);
}

}  // namespace lumo
