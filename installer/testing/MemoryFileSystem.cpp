// The in-memory file system of the tests and the fuzz target.
#include "MemoryFileSystem.h"

#include <algorithm>
#include <cstring>

namespace lumo {
namespace {

std::string_view TrimSeparators(std::string_view path) noexcept {
    while (path.size() > 1 && IsPathSeparator(path.back())) {
        path.remove_suffix(1);
    }
    return path;
}

}  // namespace

void MemoryFileSystem::AddFolder(std::string path) {
    Node node;
    node.isFolder = true;
    node.attributes = kAttrDirectory;
    nodes_[std::string(TrimSeparators(path))] = node;
}

void MemoryFileSystem::AddFile(std::string path, std::string data, std::uint32_t attributes) {
    Node node;
    node.data = std::move(data);
    node.attributes = attributes;
    nodes_[std::move(path)] = std::move(node);
}

const MemoryFileSystem::Node* MemoryFileSystem::Find(std::string_view path) const {
    const auto it = nodes_.find(TrimSeparators(path));
    return it == nodes_.end() ? nullptr : &it->second;
}

bool MemoryFileSystem::ParentExists(std::string_view path) const {
    path = TrimSeparators(path);
    std::size_t cut = path.size();
    while (cut > 0 && !IsPathSeparator(path[cut - 1])) {
        --cut;
    }
    while (cut > 0 && IsPathSeparator(path[cut - 1])) {
        --cut;
    }
    if (cut == 0) {
        return true;  // a relative name, or one right under the root
    }
    const Node* parent = Find(path.substr(0, cut));
    return parent != nullptr && parent->isFolder;
}

MemoryFileSystem::Node* MemoryFileSystem::FindOpen(NativeFile file) noexcept {
    const auto it = open_.find(file);
    if (it == open_.end()) {
        return nullptr;
    }
    const auto node = nodes_.find(it->second);
    return node == nodes_.end() ? nullptr : &node->second;
}

bool MemoryFileSystem::Query(std::string_view path, PathInfo* info) noexcept {
    const Node* node = Find(path);
    if (node == nullptr) {
        lastError_ = kNotFound;
        return false;
    }
    if (info != nullptr) {
        info->isFolder = node->isFolder;
        info->size = node->data.size();
        info->attributes = node->attributes;
        info->times = node->times;
    }
    return true;
}

FsStatus MemoryFileSystem::CreateFolder(std::string_view path) noexcept {
    if (Find(path) != nullptr) {
        return FsStatus::kAlreadyExists;
    }
    if (!ParentExists(path)) {
        lastError_ = kNotFound;
        return FsStatus::kParentMissing;
    }
    if (onChange) {
        onChange(path);
    }
    AddFolder(std::string(path));
    return FsStatus::kOk;
}

NativeFile MemoryFileSystem::OpenForReading(std::string_view path) noexcept {
    const Node* node = Find(path);
    if (node == nullptr || node->isFolder) {
        lastError_ = node == nullptr ? kNotFound : kIsFolder;
        return kNoFile;
    }
    open_[next_] = std::string(TrimSeparators(path));
    return next_++;
}

FsStatus MemoryFileSystem::CreateForWriting(std::string_view path, std::uint32_t attributes,
                                            NativeFile* file) noexcept {
    *file = kNoFile;
    if (const Node* node = Find(path)) {
        if (node->isFolder || (node->attributes & kAttrReadOnly) != 0) {
            lastError_ = node->isFolder ? kIsFolder : kAccessDenied;
            return FsStatus::kFailed;
        }
    } else if (!ParentExists(path)) {
        lastError_ = kNotFound;
        return FsStatus::kParentMissing;
    }
    if (onChange) {
        onChange(path);
    }
    AddFile(std::string(path), {}, attributes);
    open_[next_] = std::string(path);
    *file = next_++;
    return FsStatus::kOk;
}

bool MemoryFileSystem::ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                              std::size_t* got) noexcept {
    const Node* node = FindOpen(file);
    *got = 0;
    if (node == nullptr) {
        lastError_ = kNotFound;
        return false;
    }
    if (offset + size > failReadsAt) {
        lastError_ = kIoError;
        return false;
    }
    if (offset < node->data.size()) {
        *got = static_cast<std::size_t>(std::min<std::uint64_t>(size, node->data.size() - offset));
        std::memcpy(buffer, node->data.data() + offset, *got);
    }
    return true;
}

bool MemoryFileSystem::FileSize(NativeFile file, std::uint64_t* size) noexcept {
    const Node* node = FindOpen(file);
    if (node == nullptr) {
        lastError_ = kNotFound;
        return false;
    }
    *size = node->data.size();
    return true;
}

bool MemoryFileSystem::Write(NativeFile file, const void* data, std::size_t size) noexcept {
    Node* node = FindOpen(file);
    if (node == nullptr) {
        lastError_ = kNotFound;
        return false;
    }
    if (size > spaceLeft) {
        lastError_ = kNoSpace;
        return false;
    }
    spaceLeft -= size;
    bytesWritten += size;
    if (keepData) {
        node->data.append(static_cast<const char*>(data), size);
    }
    return true;
}

bool MemoryFileSystem::FinishExtractedFile(NativeFile file, const FileTimes& times) noexcept {
    Node* node = FindOpen(file);
    if (node == nullptr) {
        lastError_ = kNotFound;
        return false;
    }
    for (auto [from, to] : {std::pair{times.creation, &node->times.creation},
                            std::pair{times.access, &node->times.access}, std::pair{times.write, &node->times.write}}) {
        if (from != 0) {
            *to = from;
        }
    }
    node->attributes = kAttrNormal;
    return true;
}

void MemoryFileSystem::Close(NativeFile file) noexcept {
    open_.erase(file);
}

bool MemoryFileSystem::RemoveFile(std::string_view path) noexcept {
    const auto it = nodes_.find(TrimSeparators(path));
    if (it == nodes_.end() || it->second.isFolder) {
        lastError_ = it == nodes_.end() ? kNotFound : kIsFolder;
        return false;
    }
    if (onChange) {
        onChange(path);
    }
    nodes_.erase(it);
    return true;
}

std::string MemoryFileSystem::ErrorText(std::uint32_t code) const {
    return "memory file system error " + std::to_string(code);
}

void MemoryFileSystem::ShowMessage(std::string_view text, std::string_view caption, MessageIcon /*icon*/) noexcept {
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

}  // namespace lumo
