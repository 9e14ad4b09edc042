// The commit's plan: which staged files and folders move into the scripts folder, and in what order. A
// staged folder whose name is a folder in the scripts folder too either moves whole as well, the old one
// going aside whole, when everything in the old one is of the pack (nothing of the user's or of an older
// version would go with it); or the two are merged, path by path below it. Renaming a folder is one move
// where its files would be thousands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/TransactionFailure.h"
#include "platform/FileSystem.h"
#include "platform/PathRules.h"

namespace lumo {

// One rename of the commit: the staged file or folder at `relative` takes the same place in the scripts
// folder.
struct PlannedMove {
    std::string relative;   // below both folders, with the platform's separators
    bool replaces = false;  // something stands at its place now, to go aside first
    bool folder = false;    // a whole folder moves

    bool operator==(const PlannedMove&) const = default;
};

enum class FolderMoves {
    kWholeWherePossible,  // a folder in both trees moves whole where nothing but the pack's would go with it
    kMerged,              // folders in both trees are always merged, path by path below them
};

// Two names for the same file? As the file system compares them.
[[nodiscard]] std::string NameKey(const FolderOperations& folders, std::string_view name);

// The moves, in order: a folder's own in name order, then those below each folder merged in it. Fails
// (nullopt, `failure` set) where a folder stands where the pack has a file, where the staging folder
// holds what no extraction makes (a link, one of the installer's own names), or where a folder cannot be
// listed; `failure`'s path is the one found, under the staging folder for a staged one.
[[nodiscard]] std::optional<std::vector<PlannedMove>> PlanCommit(FolderOperations& folders,
                                                                 const std::string& stagingDir,
                                                                 const std::string& scriptsDir, FolderMoves how,
                                                                 TransactionFailure* failure);

}  // namespace lumo
