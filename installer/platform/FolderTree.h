// Whole trees of folders over the folder operations: making a folder with the chain above it, and
// listing everything below one. Neither recurses (a hostile name may hold thousands of segments) and
// neither goes through a link or junction, which is examined as itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace lumo {

// Makes sure the folder exists, creating whatever is missing of its chain.
[[nodiscard]] bool MakeFolderChain(FolderOperations& folders, std::string_view path) noexcept;
// Creates the folder and, where needed, its missing parents. An existing folder (or anything else
// already under that name) counts as success; so does a bare drive ("C:").
[[nodiscard]] bool CreateFolderWithParents(FolderOperations& folders, std::string_view path) noexcept;

// One item of a tree listed by WalkTree: its path, its path below the root, and the folder it is in.
struct TreeItem {
    std::string path;
    std::string relative;
    std::uint32_t attributes = 0;
    bool folder = false;
    bool link = false;
    std::size_t parent = 0;  // in the folders' list; the root's own is itself
};

// The folders below `root`, a plain folder, in `inside` (the root first, each folder after its parent,
// so that read backwards every folder comes after everything in it), and everything else in `rest`: files
// and links, which are never walked into. One listing per folder; a folder gone before it is listed counts
// as empty. False when a folder cannot be listed (LastError() tells why).
[[nodiscard]] bool WalkTree(FolderOperations& folders, const std::string& root, std::vector<TreeItem>* inside,
                            std::vector<TreeItem>* rest);

}  // namespace lumo
