// What stands in a folder under each entry's name, from one listing per folder, made the first time
// anyone asks about a name in it: what the extraction compares with, and what the space check counts
// by. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/FileSystem.h"
#include "platform/Sync.h"

namespace lumo {

class ExistingTree {
  public:
    enum class Kind { kNothing, kFile, kFolder, kOther };
    struct Found {
        Kind kind = Kind::kNothing;
        std::uint64_t size = 0;
        std::uint32_t attributes = 0;
        std::uint64_t writeTime = 0;
    };

    ExistingTree(FolderOperations& folders, std::string root) : folders_(folders), root_(std::move(root)) {}

    [[nodiscard]] const std::string& Root() const noexcept { return root_; }
    // By the entry's name ("/"-separated). A link, or a name on the way that two names share here, is
    // kOther: never compared through.
    [[nodiscard]] Found Look(std::string_view entryName);

  private:
    // By ListingKey; an item whose key two names share has an empty name.
    using Listing = std::unordered_map<std::string, FolderItem>;
    struct Folder {
        Listing items;
        bool ready = false;  // listed; until then, another thread is listing it
    };

    // With the lock, which is let go while the folder is listed, so that threads list folders side by
    // side (under Wine each listing is a few round trips to its server).
    const Listing& ListingOf(const std::string& folder, const std::string& key, std::unique_lock<Mutex>& lock);

    FolderOperations& folders_;
    const std::string root_;
    Mutex mutex_;
    ConditionVariable listed_;
    std::unordered_map<std::string, Folder> listings_;  // its elements stay where they are as it grows
};

}  // namespace lumo
