// A file system held in memory, for the unit tests and the fuzz target: it can run out of space on
// request and reports every path about to be created or changed, so a caller can watch where
// extraction writes.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "FileSystem.h"

namespace lumo {

class MemoryFileSystem final : public FileSystem {
  public:
    // The error codes this file system reports (the POSIX numbers, for familiarity).
    static constexpr std::uint32_t kNotFound = 2;
    static constexpr std::uint32_t kIoError = 5;
    static constexpr std::uint32_t kAccessDenied = 13;
    static constexpr std::uint32_t kIsFolder = 21;
    static constexpr std::uint32_t kNoSpace = 28;

    struct Node {
        bool isFolder = false;
        std::string data;
        std::uint32_t attributes = kAttrNormal;
        FileTimes times;
    };

    void AddFolder(std::string path);
    void AddFile(std::string path, std::string data, std::uint32_t attributes = kAttrNormal);
    [[nodiscard]] const Node* Find(std::string_view path) const;
    [[nodiscard]] const std::map<std::string, Node, std::less<>>& Nodes() const noexcept { return nodes_; }

    // Called with every path that is about to be created or changed.
    std::function<void(std::string_view path)> onChange;
    // Writes that would take the total past this many bytes fail as if the disk were full.
    std::uint64_t spaceLeft = std::numeric_limits<std::uint64_t>::max();
    // Reads that reach this offset of a file fail as if the disk had a bad sector there.
    std::uint64_t failReadsAt = std::numeric_limits<std::uint64_t>::max();
    // Whether written bytes are kept, or only counted.
    bool keepData = true;
    std::uint64_t bytesWritten = 0;
    std::string appDataFolder;
    std::function<bool(std::string_view bytes, std::string* utf8)> ansiDecoder;
    std::vector<std::string> messages;

    bool Query(std::string_view path, PathInfo* info) noexcept override;
    FsStatus CreateFolder(std::string_view path) noexcept override;
    NativeFile OpenForReading(std::string_view path) noexcept override;
    FsStatus CreateForWriting(std::string_view path, std::uint32_t attributes, NativeFile* file) noexcept override;
    bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override;
    bool FileSize(NativeFile file, std::uint64_t* size) noexcept override;
    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override;
    bool FinishExtractedFile(NativeFile file, const FileTimes& times) noexcept override;
    void Close(NativeFile file) noexcept override;
    bool RemoveFile(std::string_view path) noexcept override;
    std::uint32_t LastError() const noexcept override { return lastError_; }
    std::string ErrorText(std::uint32_t code) const override;
    std::string AppDataFolder() override { return appDataFolder; }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) noexcept override;
    // `ansiDecoder` when set; else Latin-1, except that 0x80-0x9F do not decode, so callers meet both outcomes.
    bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const override;

  private:
    [[nodiscard]] bool ParentExists(std::string_view path) const;
    Node* FindOpen(NativeFile file) noexcept;

    std::map<std::string, Node, std::less<>> nodes_;
    std::map<NativeFile, std::string> open_;
    NativeFile next_ = 100;
    std::uint32_t lastError_ = 0;
};

}  // namespace lumo
