// The in-memory platform of the tests and the fuzz target.
#include "testing/MemoryFileSystem.h"

#include <algorithm>
#include <cstring>

#include "platform/PathRules.h"
#include "text/Utf8.h"

namespace lumo {
namespace {

// As the system keeps GetLastError and errno: one per thread.
thread_local std::uint32_t lastError = 0;

bool Fail(std::uint32_t error) noexcept {
    lastError = error;
    return false;
}

FsStatus Fail(FsStatus status, std::uint32_t error) noexcept {
    lastError = error;
    return status;
}

// True when `path` is `root` itself or lies below it.
bool IsWithin(std::string_view path, std::string_view root) noexcept {
    return path.size() >= root.size() && path.substr(0, root.size()) == root &&
           (path.size() == root.size() || IsPathSeparator(path[root.size()]));
}

}  // namespace

void MemoryFileSystem::Reset() {
    const std::lock_guard<std::mutex> guard(mutex_);
    nodes_.clear();
    open_.clear();
    held_.clear();
    scanned_.clear();
    pending_.clear();
    scanner = Scanner{};
    longPathForm = true;
    longestPath_ = 0;
    onChange = nullptr;
    spaceLeft = std::numeric_limits<std::uint64_t>::max();
    failReadsAt = std::numeric_limits<std::uint64_t>::max();
    keepData = true;
    bytesWritten = 0;
    volumes_.clear();
    writeOutWorks = true;
    powerCuts = false;
    undo_.clear();
    ResetServices();
}

bool MemoryFileSystem::IsTransient(PatientFolders::Call call, std::string_view /*path*/, std::uint32_t error) noexcept {
    switch (error) {
        case kInUse:
            return true;
        case kAccessDenied:
            return call != PatientFolders::Call::kRemoveFile;
        case kNotEmpty:
            return call == PatientFolders::Call::kRemoveFolder;
        default:
            return false;
    }
}

std::string MemoryFileSystem::Key(std::string_view path) const {
    const std::string_view trimmed = TrimTrailingSeparators(path);
    return rules_ == Rules::kWindows ? FoldName(trimmed) : std::string(trimmed);
}

const MemoryFileSystem::Node* MemoryFileSystem::FindKey(std::string_view key) const {
    const auto it = nodes_.find(key);
    return it == nodes_.end() ? nullptr : &it->second;
}

void MemoryFileSystem::NewNode(const std::string& key, std::string_view path, Node node) {
    if (rules_ == Rules::kWindows) {
        const std::string_view trimmed = TrimTrailingSeparators(path);
        std::size_t cut = ParentLength(trimmed);
        while (cut < trimmed.size() && IsPathSeparator(trimmed[cut])) {
            ++cut;
        }
        node.name = std::string(trimmed.substr(cut));
    }
    nodes_[key] = std::move(node);
}

void MemoryFileSystem::AddFolder(std::string path) {
    Node node;
    node.isFolder = true;
    node.attributes = kAttrDirectory;
    const std::lock_guard<std::mutex> guard(mutex_);
    NewNode(Key(path), path, std::move(node));
}

void MemoryFileSystem::AddFile(std::string path, std::string data, std::uint32_t attributes, FileTimes times) {
    Node node;
    node.data = std::move(data);
    node.attributes = attributes;
    node.times = times;
    const std::lock_guard<std::mutex> guard(mutex_);
    NewNode(Key(path), path, std::move(node));
}

const MemoryFileSystem::Node* MemoryFileSystem::Find(std::string_view path) const {
    return FindKey(Key(path));
}

void MemoryFileSystem::Hold(std::string path) {
    const std::lock_guard<std::mutex> guard(mutex_);
    held_.insert(Key(path));
}

void MemoryFileSystem::Release(std::string_view path) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (const auto it = held_.find(Key(path)); it != held_.end()) {
        held_.erase(it);
    }
}

void MemoryFileSystem::ReleaseScanner() {
    const std::lock_guard<std::mutex> guard(mutex_);
    scanned_.clear();
    for (const auto& [key, until] : pending_) {
        nodes_.erase(key);
    }
    pending_.clear();
}

void MemoryFileSystem::CloseEverything() {
    const std::lock_guard<std::mutex> guard(mutex_);
    open_.clear();
}

std::size_t MemoryFileSystem::OpenCount() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return open_.size();
}

std::size_t MemoryFileSystem::LongestPath() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return longestPath_;
}

void MemoryFileSystem::Tick() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (--it->second == 0) {
            nodes_.erase(it->first);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

bool MemoryFileSystem::ScannerRefuses(std::string_view key) {
    bool refused = false;
    for (auto it = scanned_.begin(); it != scanned_.end();) {
        if (IsWithin(it->first, key)) {
            refused = true;
            if (--it->second == 0) {
                it = scanned_.erase(it);
                continue;
            }
        }
        ++it;
    }
    return refused;
}

bool MemoryFileSystem::Takes(std::string_view path) {
    if (rules_ != Rules::kWindows) {
        return true;
    }
    std::size_t units = 0;
    std::size_t name = 0;
    for (std::size_t at = 0; at < path.size();) {
        char32_t c = 0;
        if (!NextCodePoint(path, &at, &c)) {
            ++at;
        }
        const std::size_t width = c >= 0x10000 ? 2 : 1;
        units += width;
        name = IsPathSeparator(static_cast<char>(c)) && c < 0x80 ? 0 : name + width;
        if (name > kMaxName) {
            return Fail(kPathTooLong);
        }
    }
    longestPath_ = std::max(longestPath_, units);
    return units <= (longPathForm ? kMaxLongPath : kMaxShortPath) || Fail(kPathTooLong);
}

bool MemoryFileSystem::ParentExists(std::string_view key) const {
    const std::size_t cut = ParentLength(key);
    if (cut == 0) {
        return true;  // a relative name, or one right under the root
    }
    const Node* parent = FindKey(key.substr(0, cut));
    return parent != nullptr && parent->isFolder && !Pending(key.substr(0, cut));
}

bool MemoryFileSystem::Pending(std::string_view key) const {
    return pending_.find(key) != pending_.end();
}

bool MemoryFileSystem::InUse(std::string_view key) const {
    for (const auto& [handle, file] : open_) {
        if (IsWithin(file.path, key)) {
            return true;
        }
    }
    return std::any_of(held_.begin(), held_.end(), [key](const std::string& held) { return IsWithin(held, key); });
}

MemoryFileSystem::Node* MemoryFileSystem::FindOpen(NativeFile file, bool forWriting) noexcept {
    const auto it = open_.find(file);
    if (it == open_.end() || (forWriting && !it->second.writing)) {
        lastError = kAccessDenied;
        return nullptr;
    }
    const auto node = nodes_.find(it->second.path);
    if (node == nodes_.end()) {
        lastError = kNotFound;
        return nullptr;
    }
    return &node->second;
}

void MemoryFileSystem::Changing(std::string_view path) const {
    if (onChange) {
        onChange(path);
    }
}

MemoryFileSystem::Node* MemoryFileSystem::ChangeableNode(std::string_view path) {
    if (!Takes(path)) {
        return nullptr;
    }
    const std::string key = Key(path);
    const auto it = nodes_.find(key);
    if (it == nodes_.end() || Pending(key)) {
        (void)Fail(it == nodes_.end() ? kNotFound : kAccessDenied);
        return nullptr;
    }
    Changing(path);
    ChangingDetails(key);
    return &it->second;
}

NativeFile MemoryFileSystem::OpenForReading(std::string_view path) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Tick();
    if (!Takes(path)) {
        return kNoFile;
    }
    const std::string key = Key(path);
    const Node* node = FindKey(key);
    if (node == nullptr || node->isFolder || Pending(key)) {
        lastError = node == nullptr ? kNotFound : node->isFolder ? kIsFolder : kAccessDenied;
        return kNoFile;
    }
    const bool writing = std::any_of(open_.begin(), open_.end(), [&key](const auto& item) {
        return item.second.writing && item.second.path == key;
    });
    if (std::any_of(held_.begin(), held_.end(), [&key](const std::string& h) { return IsWithin(h, key); }) ||
        (rules_ == Rules::kWindows && writing)) {
        lastError = kInUse;
        return kNoFile;
    }
    open_[next_] = OpenFile{key, false, std::string(path)};
    return next_++;
}

FsStatus MemoryFileSystem::CreateForWriting(std::string_view path, NativeFile* file) noexcept {
    *file = kNoFile;
    const std::lock_guard<std::mutex> guard(mutex_);
    Tick();
    if (!Takes(path)) {
        return FsStatus::kFailed;
    }
    const std::string key = Key(path);
    if (const Node* node = FindKey(key)) {
        if (node->isFolder || (node->attributes & kAttrReadOnly) != 0 || Pending(key)) {
            return Fail(FsStatus::kFailed, node->isFolder ? kIsFolder : kAccessDenied);
        }
        if (InUse(key)) {
            return Fail(FsStatus::kFailed, kInUse);
        }
    } else if (!ParentExists(key)) {
        return Fail(FsStatus::kParentMissing, kNotFound);
    }
    Changing(path);
    ChangingTree(key);
    Node node;
    node.atRisk.data = true;
    if (const Node* old = FindKey(key)) {
        node.name = old->name;  // truncated in place: the old spelling stays, as on Windows
        nodes_[key] = node;
    } else {
        NewNode(key, path, node);
    }
    open_[next_] = OpenFile{key, true, std::string(path)};
    *file = next_++;
    return FsStatus::kOk;
}

bool MemoryFileSystem::ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                              std::size_t* got) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const Node* node = FindOpen(file, false);
    *got = 0;
    if (node == nullptr) {
        return false;
    }
    if (offset + size > failReadsAt) {
        return Fail(kIoError);
    }
    if (offset < node->data.size()) {
        *got = static_cast<std::size_t>(std::min<std::uint64_t>(size, node->data.size() - offset));
        std::memcpy(buffer, node->data.data() + offset, *got);
    }
    return true;
}

bool MemoryFileSystem::FileSize(NativeFile file, std::uint64_t* size) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const Node* node = FindOpen(file, false);
    if (node == nullptr) {
        return false;
    }
    *size = node->data.size();
    return true;
}

bool MemoryFileSystem::Write(NativeFile file, const void* data, std::size_t size) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Node* node = FindOpen(file, true);
    if (node == nullptr) {
        return false;
    }
    if (size > spaceLeft) {
        return Fail(kNoSpace);
    }
    spaceLeft -= size;
    bytesWritten += size;
    if (keepData) {
        node->data.append(static_cast<const char*>(data), size);
    }
    node->atRisk = {true, false};
    return true;
}

bool MemoryFileSystem::Flush(NativeFile file) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Node* node = FindOpen(file, true);
    if (node == nullptr) {
        return false;
    }
    node->atRisk = {};
    return true;
}

bool MemoryFileSystem::WriteOut(NativeFile file) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Node* node = FindOpen(file, true);
    if (node == nullptr || !writeOutWorks) {
        return false;
    }
    node->atRisk.writtenOut = true;
    return true;
}

bool MemoryFileSystem::Barrier(NativeFile file) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Node* node = FindOpen(file, true);
    if (node == nullptr) {
        return false;
    }
    node->atRisk = {};
    for (auto& [key, each] : nodes_) {
        if (each.atRisk.writtenOut) {
            each.atRisk = {};
        }
    }
    Durable();
    return true;
}

bool MemoryFileSystem::Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Node* node = FindOpen(file, true);
    if (node == nullptr) {
        return false;
    }
    ChangingDetails(open_[file].path);
    for (auto [from, to] : {std::pair{times.creation, &node->times.creation},
                            std::pair{times.access, &node->times.access}, std::pair{times.write, &node->times.write}}) {
        if (from != 0) {
            *to = from;
        }
    }
    attributes &= kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    node->attributes = attributes == 0 ? kAttrNormal : attributes;
    return true;
}

void MemoryFileSystem::Close(NativeFile file) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const auto it = open_.find(file);
    if (it == open_.end()) {
        return;
    }
    const OpenFile closed = it->second;
    open_.erase(it);
    if (!closed.writing || nodes_.find(closed.path) == nodes_.end()) {
        return;
    }
    if (scanner.quarantine && scanner.quarantine(closed.spelt)) {
        Changing(closed.spelt);
        ChangingTree(closed.path);
        nodes_.erase(closed.path);
    } else if (scanner.refusals > 0) {
        scanned_[closed.path] = scanner.refusals;
    }
}

FsStatus MemoryFileSystem::Query(std::string_view path, PathInfo* info) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Tick();
    if (!Takes(path)) {
        return FsStatus::kFailed;
    }
    const std::string key = Key(path);
    const Node* node = FindKey(key);
    if (node == nullptr) {
        return Fail(FsStatus::kNotFound, kNotFound);
    }
    if (Pending(key)) {
        return Fail(FsStatus::kFailed, kAccessDenied);
    }
    if (info != nullptr) {
        info->isFolder = node->isFolder;
        info->isLink = false;
        info->size = node->data.size();
        info->attributes = node->attributes;
        info->times = node->times;
    }
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::CreateFolder(std::string_view path) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Tick();
    if (!Takes(path)) {
        return FsStatus::kFailed;
    }
    const std::string key = Key(path);
    if (FindKey(key) != nullptr) {
        return Pending(key) ? Fail(FsStatus::kFailed, kAccessDenied) : Fail(FsStatus::kAlreadyExists, kExists);
    }
    if (!ParentExists(key)) {
        return Fail(FsStatus::kParentMissing, kNotFound);
    }
    Changing(path);
    ChangingTree(key);
    Node node;
    node.isFolder = true;
    node.attributes = kAttrDirectory;
    NewNode(key, path, std::move(node));
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::RemoveFile(std::string_view path) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Tick();
    if (!Takes(path)) {
        return FsStatus::kFailed;
    }
    const std::string key = Key(path);
    const auto it = nodes_.find(key);
    if (it == nodes_.end()) {
        return Fail(FsStatus::kNotFound, kNotFound);
    }
    if (it->second.isFolder || (it->second.attributes & kAttrReadOnly) != 0 || Pending(key)) {
        return Fail(FsStatus::kFailed, it->second.isFolder ? kIsFolder : kAccessDenied);
    }
    if (InUse(key)) {
        return Fail(FsStatus::kFailed, kInUse);
    }
    const auto scan = scanned_.find(key);
    if (scan != scanned_.end() && !scanner.sharesDelete && ScannerRefuses(key)) {
        return Fail(FsStatus::kFailed, kInUse);
    }
    Changing(path);
    ChangingTree(key);
    if (scan != scanned_.end() && rules_ == Rules::kWindows) {
        pending_[key] = scan->second;  // the name goes when the scanner lets go
        scanned_.erase(scan);
    } else {
        nodes_.erase(it);
        scanned_.erase(key);
    }
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::RemoveFolder(std::string_view path) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Tick();
    if (!Takes(path)) {
        return FsStatus::kFailed;
    }
    const std::string folder = Key(path);
    const auto it = nodes_.find(folder);
    if (it == nodes_.end()) {
        return Fail(FsStatus::kNotFound, kNotFound);
    }
    if (!it->second.isFolder) {
        return Fail(FsStatus::kFailed, kNotEmpty);
    }
    for (auto next = std::next(it); next != nodes_.end() && next->first.starts_with(folder); ++next) {
        if (IsWithin(next->first, folder)) {
            return Fail(FsStatus::kFailed, kNotEmpty);
        }
    }
    if (InUse(folder)) {
        return Fail(FsStatus::kFailed, kInUse);
    }
    Changing(path);
    ChangingTree(folder);
    nodes_.erase(it);
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::Move(std::string_view from, std::string_view to, bool durable) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Tick();
    if (!Takes(from) || !Takes(to)) {
        return FsStatus::kFailed;
    }
    const std::string source = Key(from);
    const std::string target = Key(to);
    const Node* moving = FindKey(source);
    if (moving == nullptr) {
        return Fail(FsStatus::kNotFound, kNotFound);
    }
    if (Pending(source) || Pending(target)) {
        return Fail(FsStatus::kFailed, kAccessDenied);
    }
    if (VolumeOf(source) != VolumeOf(target)) {
        return Fail(FsStatus::kOtherVolume, kNotSameDevice);
    }
    // The same name in another case is a rename in place, as Windows does it.
    const bool respelling = rules_ == Rules::kWindows && source == target;
    if (FindKey(target) != nullptr && !respelling) {
        return Fail(FsStatus::kAlreadyExists, kExists);
    }
    if (!ParentExists(target)) {
        return Fail(FsStatus::kParentMissing, kNotFound);
    }
    if ((IsWithin(target, source) && !respelling) || InUse(source) || ScannerRefuses(source)) {
        // Windows refuses to rename a folder with a file open in it with access denied.
        const bool folderInUse = moving->isFolder && rules_ == Rules::kWindows;
        return Fail(FsStatus::kFailed, IsWithin(target, source) || folderInUse ? kAccessDenied : kInUse);
    }
    Changing(from);
    Changing(to);
    if (powerCuts) {
        // One change: what leaves and what arrives are undone together.
        Changed([leaving = SavedTree(source), arriving = respelling ? Undo([] {}) : SavedTree(target)] {
            arriving();
            leaving();
        });
    }
    std::vector<std::pair<std::string, Node>> moved;
    for (auto it = nodes_.lower_bound(source); it != nodes_.end() && it->first.starts_with(source);) {
        if (IsWithin(it->first, source)) {
            moved.emplace_back(target + it->first.substr(source.size()), std::move(it->second));
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [key, node] : moved) {
        const bool root = key == target;
        nodes_[key] = std::move(node);
        if (root) {
            NewNode(key, to, nodes_[key]);
        }
    }
    if (durable) {
        Durable();
    }
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::List(std::string_view folder, std::vector<FolderItem>* items) {
    items->clear();
    const std::lock_guard<std::mutex> guard(mutex_);
    Tick();
    if (!Takes(folder)) {
        return FsStatus::kFailed;
    }
    const std::string root = Key(folder);
    const Node* node = FindKey(root);
    if (node == nullptr || !node->isFolder) {
        return Fail(node == nullptr ? FsStatus::kNotFound : FsStatus::kFailed, node == nullptr ? kNotFound : kIsFolder);
    }
    for (auto it = nodes_.upper_bound(root); it != nodes_.end() && it->first.starts_with(root); ++it) {
        const std::string_view path = it->first;
        if (path.size() <= root.size() + 1 || !IsPathSeparator(path[root.size()])) {
            continue;
        }
        const std::string_view name = path.substr(root.size() + 1);
        if (std::any_of(name.begin(), name.end(), [](char c) { return IsPathSeparator(c); })) {
            continue;
        }
        FolderItem item;
        item.name = rules_ == Rules::kWindows ? it->second.name : std::string(name);
        item.isFolder = it->second.isFolder;
        item.attributes = it->second.attributes;
        item.size = it->second.data.size();
        item.writeTime = it->second.times.write;
        items->push_back(std::move(item));
    }
    return FsStatus::kOk;
}

bool MemoryFileSystem::SetAttributes(std::string_view path, std::uint32_t attributes) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Tick();
    Node* node = ChangeableNode(path);
    if (node == nullptr) {
        return false;
    }
    attributes &= kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    if (node->isFolder) {
        node->attributes = kAttrDirectory | attributes;
    } else {
        node->attributes = attributes == 0 ? kAttrNormal : attributes;
    }
    return true;
}

bool MemoryFileSystem::SetTimesAndAttributes(std::string_view path, const FileTimes& times,
                                             std::uint32_t attributes) noexcept {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        Node* node = ChangeableNode(path);
        if (node == nullptr) {
            return false;
        }
        for (auto [from, to] :
             {std::pair{times.creation, &node->times.creation}, std::pair{times.access, &node->times.access},
              std::pair{times.write, &node->times.write}}) {
            if (from != 0) {
                *to = from;
            }
        }
    }
    return SetAttributes(path, attributes);
}

// Volumes.

void MemoryFileSystem::AddVolume(std::string root) {
    const std::lock_guard<std::mutex> guard(mutex_);
    volumes_.push_back(Key(root));
}

std::size_t MemoryFileSystem::VolumeOf(std::string_view key) const {
    std::size_t volume = 0;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < volumes_.size(); ++i) {
        if (IsWithin(key, volumes_[i]) && volumes_[i].size() >= longest) {
            volume = i + 1;
            longest = volumes_[i].size();
        }
    }
    return volume;
}

std::uint32_t MemoryFileSystem::LastError() const noexcept {
    return lastError;
}

// The power-cut model.

void MemoryFileSystem::Changed(Undo undo) {
    undo_.push_back(std::move(undo));
}

void MemoryFileSystem::ChangingDetails(const std::string& key) {
    const Node* node = powerCuts ? FindKey(key) : nullptr;
    if (node == nullptr) {
        return;
    }
    Changed([this, key, attributes = node->attributes, times = node->times, name = node->name] {
        if (const auto it = nodes_.find(key); it != nodes_.end()) {
            it->second.attributes = attributes;
            it->second.times = times;
            it->second.name = name;
        }
    });
}

void MemoryFileSystem::ChangingTree(const std::string& key) {
    if (powerCuts) {
        Changed(SavedTree(key));
    }
}

MemoryFileSystem::Undo MemoryFileSystem::SavedTree(const std::string& key) {
    std::vector<std::pair<std::string, Node>> saved;
    for (auto it = nodes_.lower_bound(key); it != nodes_.end() && it->first.starts_with(key); ++it) {
        if (IsWithin(it->first, key)) {
            saved.emplace_back(*it);
        }
    }
    return [this, key, saved = std::move(saved)] {
        std::erase_if(nodes_, [&key](const auto& item) { return IsWithin(item.first, key); });
        std::erase_if(pending_, [&key](const auto& item) { return IsWithin(item.first, key); });
        for (const auto& [path, node] : saved) {
            nodes_[path] = node;
        }
    };
}

void MemoryFileSystem::Durable() {
    undo_.clear();
}

std::size_t MemoryFileSystem::ChangesAtRisk() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return undo_.size();
}

void MemoryFileSystem::PowerCut(bool cutShort, std::size_t undone) {
    const std::lock_guard<std::mutex> guard(mutex_);
    for (std::size_t n = std::min(undone, undo_.size()); n > 0; --n) {
        undo_.back()();
        undo_.pop_back();
    }
    undo_.clear();
    for (auto& [key, node] : nodes_) {
        if (!node.isFolder && node.atRisk.data) {
            node.data.resize(cutShort ? node.data.size() / 2 : 0);
        }
        node.atRisk = {};
    }
    open_.clear();
    scanned_.clear();
    for (const auto& [key, until] : pending_) {
        nodes_.erase(key);
    }
    pending_.clear();
}

}  // namespace lumo
