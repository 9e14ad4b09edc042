// The states an exhaustive sweep accepts a folder in, for the messages and the checks of the fault, kill
// and power-cut sweeps: as before, installed, or installed but for the times of files left in place.
#pragma once

#include <map>
#include <string>

#include "testing/MemoryFileSystem.h"

namespace lumo::test {

using Tree = std::map<std::string, MemoryFileSystem::Node, std::less<>>;

// Installed, except that files left in place because their content was already the pack's may still have
// their old times and attributes: a process killed (or a power cut) after the commit before it set them,
// or a call that set them failing (the content and the place are right all the same). The next install
// sets them.
inline bool InstalledButTimes(const Tree& tree, const Tree& before, const Tree& after) {
    if (tree.size() != after.size()) {
        return false;
    }
    for (const auto& [path, node] : after) {
        const auto there = tree.find(path);
        const auto was = before.find(path);
        if (there == tree.end() || (there->second != node && (was == before.end() || there->second != was->second ||
                                                              was->second.data != node.data))) {
            return false;
        }
    }
    return true;
}

// Which of the two states a tree is in, for the messages.
inline const char* StateOf(const Tree& tree, const Tree& before, const Tree& after) {
    return tree == before ? "before" : tree == after ? "installed" : "a mix";
}

}  // namespace lumo::test
