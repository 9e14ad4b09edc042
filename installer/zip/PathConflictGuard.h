// Keeps entries whose paths could touch from running at the same time, so that writers working side by
// side leave the tree the serial walk leaves. Two entries touch when they have the same path (two folders
// excepted: both only make sure the folder is there), or when a file stands on the way to the other.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace lumo {

// The key under which two entry paths count as the same on a case-insensitive file system: folded,
// "/"-separated, without empty or "." segments ("A\\./b//" gives "a/b").
[[nodiscard]] std::string ConflictKey(std::string_view entryName);

// Not thread-safe: the pool calls it under its own lock. Keys are ConflictKey's.
class PathConflictGuard {
  public:
    // True when no running entry could touch this one, which may then Enter.
    [[nodiscard]] bool Admits(const std::string& key, bool folder) const;
    void Enter(const std::string& key, bool folder);
    // Once for each Enter, when that entry has finished.
    void Leave(const std::string& key, bool folder);
    [[nodiscard]] bool Empty() const noexcept { return paths_.empty(); }

  private:
    // What runs at one path, and below it.
    struct Running {
        int files = 0;
        int folders = 0;
        int below = 0;  // running entries whose path lies inside this one
    };

    void Count(const std::string& key, bool folder, int change);

    std::unordered_map<std::string, Running> paths_;  // only paths where something runs
};

}  // namespace lumo
