// Folder chains made top down from the deepest folder that exists, and trees listed breadth first, with
// explicit lists in place of recursion.
#include "platform/FolderTree.h"

#include <utility>

#include "platform/PathRules.h"

namespace lumo {

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && !IsPathSeparator(path.back())) {
        path += kPathSeparator;
    }
    path += name;
    return path;
}

bool MakeFolderChain(FolderOperations& folders, std::string_view path) noexcept {
    return folders.Query(path, nullptr) == FsStatus::kOk || CreateFolderWithParents(folders, path);
}

bool CreateFolderWithParents(FolderOperations& folders, std::string_view path) noexcept {
    const std::string_view folder = TrimTrailingSeparators(path);
    if (folder.empty()) {
        return false;
    }
    if (IsBareDrive(folder)) {
        return true;
    }
    FsStatus status = folders.CreateFolder(folder);
    if (status == FsStatus::kOk || status == FsStatus::kAlreadyExists) {
        return true;
    }
    if (status != FsStatus::kParentMissing) {
        return false;
    }
    // Walk up to the deepest folder that exists (or can be made), then create the rest downwards. No
    // recursion: a hostile name may hold thousands of segments.
    std::vector<std::size_t> missing{folder.size()};
    for (std::size_t end = folder.size();;) {
        end = ParentLength(folder.substr(0, end));
        if (end == 0 || IsBareDrive(folder.substr(0, end))) {
            break;  // the root of the path, which exists if anything does
        }
        status = folders.CreateFolder(folder.substr(0, end));
        if (status == FsStatus::kOk || status == FsStatus::kAlreadyExists) {
            break;
        }
        if (status != FsStatus::kParentMissing) {
            return false;
        }
        missing.push_back(end);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        status = folders.CreateFolder(folder.substr(0, *it));
        if (status != FsStatus::kOk && status != FsStatus::kAlreadyExists) {
            return false;
        }
    }
    return true;
}

bool WalkTree(FolderOperations& folders, const std::string& root, std::vector<TreeItem>* inside,
              std::vector<TreeItem>* rest) {
    inside->assign(1, TreeItem{root, {}, 0, true, false, 0});
    rest->clear();
    std::vector<FolderItem> items;
    for (std::size_t next = 0; next < inside->size(); ++next) {
        const std::string folder = (*inside)[next].path;
        const std::string relative = (*inside)[next].relative;
        const FsStatus listed = folders.List(folder, &items);
        if (listed == FsStatus::kNotFound) {
            continue;
        }
        if (listed != FsStatus::kOk) {
            return false;
        }
        for (const FolderItem& item : items) {
            TreeItem found{JoinPath(folder, item.name),
                           JoinPath(relative, item.name),
                           item.attributes,
                           item.isFolder,
                           item.isLink,
                           next};
            (item.isFolder && !item.isLink ? *inside : *rest).push_back(std::move(found));
        }
    }
    return true;
}

}  // namespace lumo
