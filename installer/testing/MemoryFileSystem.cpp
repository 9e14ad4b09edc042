// The in-memory platform of the tests and the fuzz target.
#include "MemoryFileSystem.h"

#include <algorithm>
#include <cstring>

#include "PathRules.h"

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

class MemoryFileSystem::Lock final : public InstallLock {
  public:
    Lock(MemoryFileSystem& fs, std::string key) : fs_(fs), key_(std::move(key)) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() override {
        {
            const std::lock_guard<std::mutex> guard(fs_.lockMutex_);
            fs_.locked_.erase(key_);
        }
        fs_.lockReleased_.notify_all();
    }

  private:
    MemoryFileSystem& fs_;
    std::string key_;
};

void MemoryFileSystem::Reset() {
    const std::lock_guard<std::mutex> guard(mutex_);
    nodes_.clear();
    links_ = 0;
    open_.clear();
    held_.clear();
    onChange = nullptr;
    spaceLeft = std::numeric_limits<std::uint64_t>::max();
    failReadsAt = std::numeric_limits<std::uint64_t>::max();
    keepData = true;
    bytesWritten = 0;
    appDataFolder.clear();
    ansiDecoder = nullptr;
    messages.clear();
}

void MemoryFileSystem::AddFolder(std::string path) {
    Node node;
    node.isFolder = true;
    node.attributes = kAttrDirectory;
    const std::lock_guard<std::mutex> guard(mutex_);
    nodes_[std::string(TrimTrailingSeparators(path))] = node;
}

void MemoryFileSystem::AddFile(std::string path, std::string data, std::uint32_t attributes, FileTimes times) {
    Node node;
    node.data = std::move(data);
    node.attributes = attributes;
    node.times = times;
    const std::lock_guard<std::mutex> guard(mutex_);
    nodes_[std::move(path)] = std::move(node);
}

void MemoryFileSystem::AddLink(std::string path, std::string target) {
    Node node;
    node.linkTarget = std::move(target);
    const std::lock_guard<std::mutex> guard(mutex_);
    nodes_[std::move(path)] = std::move(node);
    ++links_;
}

std::string MemoryFileSystem::Resolve(std::string_view path, bool followLast) const {
    std::string resolved(TrimTrailingSeparators(path));
    if (links_ == 0) {
        return resolved;
    }
    // At most as many hops as Linux follows.
    for (int hops = 0; hops < 40; ++hops) {
        bool replaced = false;
        for (std::size_t end = 0; end != std::string::npos && !replaced;) {
            end = resolved.find_first_of(kPathSeparator == '\\' ? "\\/" : "/", end + 1);
            if (end == std::string::npos && !followLast) {
                break;
            }
            const std::string prefix = resolved.substr(0, end);
            const auto it = nodes_.find(prefix);
            if (it != nodes_.end() && !it->second.linkTarget.empty()) {
                resolved = it->second.linkTarget + (end == std::string::npos ? "" : resolved.substr(end));
                replaced = true;
            }
        }
        if (!replaced) {
            break;
        }
    }
    return resolved;
}

const MemoryFileSystem::Node* MemoryFileSystem::Find(std::string_view path) const {
    const auto it = nodes_.find(TrimTrailingSeparators(path));
    return it == nodes_.end() ? nullptr : &it->second;
}

void MemoryFileSystem::Hold(std::string path) {
    const std::lock_guard<std::mutex> guard(mutex_);
    held_.insert(std::move(path));
}

void MemoryFileSystem::Release(std::string_view path) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (const auto it = held_.find(path); it != held_.end()) {
        held_.erase(it);
    }
}

void MemoryFileSystem::CloseEverything() {
    const std::lock_guard<std::mutex> guard(mutex_);
    open_.clear();
}

std::size_t MemoryFileSystem::OpenCount() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return open_.size();
}

bool MemoryFileSystem::ParentExists(std::string_view path) const {
    path = TrimTrailingSeparators(path);
    const std::size_t cut = ParentLength(path);
    if (cut == 0) {
        return true;  // a relative name, or one right under the root
    }
    const Node* parent = Find(path.substr(0, cut));
    return parent != nullptr && parent->isFolder;
}

bool MemoryFileSystem::InUse(std::string_view path) const {
    path = TrimTrailingSeparators(path);
    for (const auto& [handle, file] : open_) {
        if (IsWithin(file.path, path)) {
            return true;
        }
    }
    return std::any_of(held_.begin(), held_.end(), [path](const std::string& held) { return IsWithin(held, path); });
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

NativeFile MemoryFileSystem::OpenForReading(std::string_view path) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string resolved = Resolve(path, true);
    path = resolved;
    const Node* node = Find(path);
    if (node == nullptr || node->isFolder) {
        lastError = node == nullptr ? kNotFound : kIsFolder;
        return kNoFile;
    }
    if (std::any_of(held_.begin(), held_.end(), [path](const std::string& h) { return IsWithin(h, path); })) {
        lastError = kInUse;
        return kNoFile;
    }
    open_[next_] = OpenFile{std::string(TrimTrailingSeparators(path)), false};
    return next_++;
}

FsStatus MemoryFileSystem::CreateForWriting(std::string_view path, NativeFile* file) noexcept {
    *file = kNoFile;
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string resolved = Resolve(path, false);
    path = resolved;
    if (const Node* node = Find(path)) {
        if (!node->linkTarget.empty()) {
            return Fail(FsStatus::kFailed, kAccessDenied);  // never written through a link
        }
        if (node->isFolder || (node->attributes & kAttrReadOnly) != 0) {
            return Fail(FsStatus::kFailed, node->isFolder ? kIsFolder : kAccessDenied);
        }
        if (InUse(path)) {
            return Fail(FsStatus::kFailed, kInUse);
        }
    } else if (!ParentExists(path)) {
        return Fail(FsStatus::kParentMissing, kNotFound);
    }
    Changing(path);
    Node node;
    nodes_[std::string(TrimTrailingSeparators(path))] = node;
    open_[next_] = OpenFile{std::string(TrimTrailingSeparators(path)), true};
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
    return true;
}

bool MemoryFileSystem::Flush(NativeFile file) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    return FindOpen(file, true) != nullptr;
}

bool MemoryFileSystem::Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Node* node = FindOpen(file, true);
    if (node == nullptr) {
        return false;
    }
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
    open_.erase(file);
}

FsStatus MemoryFileSystem::Query(std::string_view path, PathInfo* info) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string resolved = Resolve(path, false);
    const Node* node = Find(resolved);
    if (node == nullptr) {
        return Fail(FsStatus::kNotFound, kNotFound);
    }
    if (info != nullptr) {
        info->isLink = !node->linkTarget.empty();
        if (const Node* target = info->isLink ? Find(Resolve(resolved, true)) : nullptr) {
            node = target;
        }
        info->isFolder = node->isFolder;
        info->size = node->data.size();
        info->attributes = node->attributes;
        info->times = node->times;
    }
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::CreateFolder(std::string_view path) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string resolved = Resolve(path, false);
    path = resolved;
    if (Find(path) != nullptr) {
        return Fail(FsStatus::kAlreadyExists, kExists);
    }
    if (!ParentExists(path)) {
        return Fail(FsStatus::kParentMissing, kNotFound);
    }
    Changing(path);
    Node node;
    node.isFolder = true;
    node.attributes = kAttrDirectory;
    nodes_[std::string(TrimTrailingSeparators(path))] = node;
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::RemoveFile(std::string_view path) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string resolved = Resolve(path, false);
    path = resolved;
    const auto it = nodes_.find(TrimTrailingSeparators(path));
    if (it == nodes_.end()) {
        return Fail(FsStatus::kNotFound, kNotFound);
    }
    if (!it->second.linkTarget.empty()) {
        Changing(path);
        nodes_.erase(it);
        --links_;
        return FsStatus::kOk;
    }
    if (it->second.isFolder || (it->second.attributes & kAttrReadOnly) != 0) {
        return Fail(FsStatus::kFailed, it->second.isFolder ? kIsFolder : kAccessDenied);
    }
    if (InUse(path)) {
        return Fail(FsStatus::kFailed, kInUse);
    }
    Changing(path);
    nodes_.erase(it);
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::RemoveFolder(std::string_view path) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string resolved = Resolve(path, false);
    path = resolved;
    const std::string_view folder = TrimTrailingSeparators(path);
    const auto it = nodes_.find(folder);
    if (it == nodes_.end()) {
        return Fail(FsStatus::kNotFound, kNotFound);
    }
    if (!it->second.linkTarget.empty()) {
        Changing(path);
        nodes_.erase(it);
        --links_;
        return FsStatus::kOk;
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
    nodes_.erase(it);
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::Move(std::string_view from, std::string_view to, bool /*durable*/) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string source = Resolve(from, false);
    const std::string target = Resolve(to, false);
    from = source;
    to = target;
    if (Find(source) == nullptr) {
        return Fail(FsStatus::kNotFound, kNotFound);
    }
    if (Find(target) != nullptr) {
        return Fail(FsStatus::kAlreadyExists, kExists);
    }
    if (!ParentExists(target)) {
        return Fail(FsStatus::kParentMissing, kNotFound);
    }
    if (IsWithin(target, source) || InUse(source)) {
        return Fail(FsStatus::kFailed, IsWithin(target, source) ? kAccessDenied : kInUse);
    }
    Changing(from);
    Changing(to);
    std::vector<std::pair<std::string, Node>> moved;
    for (auto it = nodes_.lower_bound(source); it != nodes_.end() && it->first.starts_with(source);) {
        if (IsWithin(it->first, source)) {
            moved.emplace_back(target + it->first.substr(source.size()), std::move(it->second));
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [path, node] : moved) {
        nodes_[path] = std::move(node);
    }
    return FsStatus::kOk;
}

FsStatus MemoryFileSystem::List(std::string_view folder, std::vector<FolderItem>* items) {
    items->clear();
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string resolved = Resolve(folder, true);
    const std::string_view root = resolved;
    const Node* node = Find(root);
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
        item.name = std::string(name);
        item.isLink = !it->second.linkTarget.empty();
        const Node* target = item.isLink ? Find(Resolve(path, true)) : &it->second;
        item.isFolder = target != nullptr && target->isFolder;
        item.attributes = it->second.attributes;
        item.size = it->second.data.size();
        items->push_back(std::move(item));
    }
    return FsStatus::kOk;
}

bool MemoryFileSystem::SetAttributes(std::string_view path, std::uint32_t attributes) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string resolved = Resolve(path, false);
    path = resolved;
    const auto it = nodes_.find(TrimTrailingSeparators(path));
    if (it == nodes_.end()) {
        return Fail(kNotFound);
    }
    Changing(path);
    attributes &= kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    if (it->second.isFolder) {
        it->second.attributes = kAttrDirectory | attributes;
    } else {
        it->second.attributes = attributes == 0 ? kAttrNormal : attributes;
    }
    return true;
}

void MemoryFileSystem::ShowMessage(std::string_view text, std::string_view caption, MessageIcon /*icon*/) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    messages.push_back(std::string(caption) + ": " + std::string(text));
}

bool MemoryFileSystem::AnsiToUtf8(std::string_view bytes, std::string* utf8) const {
    if (ansiDecoder) {
        return ansiDecoder(bytes, utf8);
    }
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xA0) {
            return false;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    *utf8 = std::move(out);
    return true;
}

std::string MemoryFileSystem::ErrorText(std::uint32_t code) const {
    return "memory file system error " + std::to_string(code);
}

std::unique_ptr<InstallLock> MemoryFileSystem::LockInstallTarget(std::string_view scriptsDir,
                                                                 const std::function<void()>& waiting) {
    std::string key(TrimTrailingSeparators(scriptsDir));
    std::unique_lock<std::mutex> guard(lockMutex_);
    if (locked_.count(key) != 0) {
        if (waiting) {
            guard.unlock();
            waiting();
            guard.lock();
        }
        lockReleased_.wait(guard, [&] { return locked_.count(key) == 0; });
    }
    locked_.insert(key);
    return std::make_unique<Lock>(*this, std::move(key));
}

std::uint32_t MemoryFileSystem::LastError() const noexcept {
    return lastError;
}

}  // namespace lumo
