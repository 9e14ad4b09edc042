#include "zip/PathConflictGuard.h"

#include "platform/PathRules.h"
#include "zip/EntryName.h"

namespace lumo {
namespace {

// Calls `visit` with each folder on the way to `key` ("a" and "a/b" for "a/b/c"), outermost first.
template <typename Visit>
void ForEachAncestor(const std::string& key, Visit&& visit) {
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        visit(key.substr(0, slash));
    }
}

}  // namespace

std::string ConflictKey(std::string_view entryName) {
    std::string key;
    ForEachSegment(entryName, [&key](std::string_view part) {
        if (const std::string_view segment = ResolvedSegment(part); !segment.empty()) {
            if (!key.empty()) {
                key += '/';
            }
            key += segment;
        }
        return true;
    });
    return FoldName(key);
}

bool PathConflictGuard::Admits(const std::string& key, bool folder) const {
    if (const auto at = paths_.find(key); at != paths_.end()) {
        const Running& running = at->second;
        // A file at the same path touches anything; a file of ours touches whatever runs at or inside it.
        if (running.files > 0 || (!folder && (running.folders > 0 || running.below > 0))) {
            return false;
        }
    }
    bool fileOnTheWay = false;
    ForEachAncestor(key, [this, &fileOnTheWay](const std::string& ancestor) {
        const auto at = paths_.find(ancestor);
        fileOnTheWay = fileOnTheWay || (at != paths_.end() && at->second.files > 0);
    });
    return !fileOnTheWay;
}

void PathConflictGuard::Enter(const std::string& key, bool folder) {
    Count(key, folder, +1);
}

void PathConflictGuard::Leave(const std::string& key, bool folder) {
    Count(key, folder, -1);
}

void PathConflictGuard::Count(const std::string& key, bool folder, int change) {
    const auto count = [this](const std::string& path, int Running::*field, int by) {
        Running& running = paths_[path];
        running.*field += by;
        if (running.files == 0 && running.folders == 0 && running.below == 0) {
            paths_.erase(path);
        }
    };
    count(key, folder ? &Running::folders : &Running::files, change);
    ForEachAncestor(key, [&](const std::string& ancestor) { count(ancestor, &Running::below, change); });
}

}  // namespace lumo
