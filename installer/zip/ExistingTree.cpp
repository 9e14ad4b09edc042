/*
 * Answers what already stands on disk under an entry's name by walking the name one segment at a
 * time, from the root down, through folder listings kept in memory. Look holds the one mutex for
 * the whole walk; ListingOf lets it go only to read a folder from disk or to wait for the thread
 * that is reading it. A listing is filled once and not changed afterwards, so the references
 * handed out stay good.
 */
#include "zip/ExistingTree.h"

#include <vector>

#include "platform/PathRules.h"
#include "zip/EntryName.h"

namespace lumo {
namespace {

// Two names for the same file in a listing? Where this folding differs from the file system's, a file
// only looks missing and is written again: it costs time, never a wrong skip.
std::string ListingKey(std::string_view name, bool ignoreCase) {
    return ignoreCase ? FoldName(name) : std::string(name);
}

}  // namespace

ExistingTree::Found ExistingTree::Look(std::string_view entryName) {
    std::vector<std::string_view> segments;
    ForEachSegment(entryName, [&segments](std::string_view segment) {
        // Dropping empty and "." segments makes "a//./b/" walk as a, then b. A name with nothing
        // left is kOther.
        if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        return true;
    });
    if (segments.empty()) {
        return {Kind::kOther};
    }
    std::string folder(root_);
    std::string key;
    std::unique_lock<Mutex> lock(mutex_);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Listing& listing = ListingOf(folder, key, lock);
        const auto item = listing.find(ListingKey(segments[i], folders_.IgnoresCase()));
        if (item == listing.end()) {
            return {Kind::kNothing};
        }
        const bool last = i + 1 == segments.size();
        const FolderItem& found = item->second;
        if (found.isLink || found.name.empty()) {
            return {Kind::kOther};
        }
        if (last) {
            if (found.isFolder) {
                return {Kind::kFolder};
            }
            return {Kind::kFile, found.size, found.attributes, found.writeTime};
        }
        if (!found.isFolder) {
            return {Kind::kOther};
        }
        // The path takes the name as the folder spells it, the key its folded form, so "Data/x"
        // and "DATA/y" share one listing where case is ignored.
        folder += kPathSeparator;
        folder += found.name;
        key += '/';
        key += item->first;
    }
    return {Kind::kOther};
}

const ExistingTree::Listing& ExistingTree::ListingOf(const std::string& folder, const std::string& key,
                                                     std::unique_lock<Mutex>& lock) {
    // Whichever thread adds the element does the listing; others find it present and wait for
    // ready. The root's key is the empty string.
    auto [it, added] = listings_.try_emplace(key);
    Folder& found = it->second;
    if (!added) {
        listed_.wait(lock, [&found] { return found.ready; });
        return found.items;
    }
    lock.unlock();
    std::vector<FolderItem> items;
    Listing listing;
    // A folder that cannot be listed holds nothing to compare with: its files are written.
    if (folders_.List(folder, &items) == FsStatus::kOk) {
        for (FolderItem& item : items) {
            std::string itemKey = ListingKey(item.name, folders_.IgnoresCase());
            // A taken key leaves item unmoved. With "A.TXT" stored, "a.txt" then blanks the stored
            // name, and Look answers kOther for both.
            auto [slot, fresh] = listing.try_emplace(std::move(itemKey), std::move(item));
            if (!fresh) {
                slot->second = FolderItem{};
            }
        }
    }
    lock.lock();
    // Other threads may have added folders meanwhile: a rehash spoils the iterator, but not the
    // reference.
    found.items = std::move(listing);
    found.ready = true;
    listed_.notify_all();
    return found.items;
}

}  // namespace lumo
