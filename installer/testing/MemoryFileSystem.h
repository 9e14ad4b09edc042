// A platform held in memory, for the unit tests and the fuzz target. It behaves as Windows does where
// that matters to an installer: a read-only file is neither replaced nor deleted, moves never replace,
// and a file that is open (here, or "held" by another program) can be neither moved nor deleted, nor can
// a folder around it be moved. Links are kept as POSIX keeps symbolic links: examined, removed and
// moved as themselves, followed on the way to anything below them. It can run out of space, fail reads at an offset,
// and reports every path about to be created or changed. Safe to use from several threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FileSystem.h"

namespace lumo {

class MemoryFileSystem final : public FileOperations, public FolderOperations, public SystemServices {
  public:
    // The error codes this file system reports (the POSIX numbers, for familiarity; 32 as on Windows).
    static constexpr std::uint32_t kNotFound = 2;
    static constexpr std::uint32_t kIoError = 5;
    static constexpr std::uint32_t kAccessDenied = 13;
    static constexpr std::uint32_t kExists = 17;
    static constexpr std::uint32_t kIsFolder = 21;
    static constexpr std::uint32_t kNoSpace = 28;
    static constexpr std::uint32_t kInUse = 32;
    static constexpr std::uint32_t kNotEmpty = 39;

    struct Node {
        bool isFolder = false;
        std::string data;
        std::uint32_t attributes = kAttrNormal;
        FileTimes times;
        std::string linkTarget;  // a link when not empty: the path it leads to

        bool operator==(const Node&) const = default;
    };

    // Back to empty, as newly made (the install locks excepted).
    void Reset();
    void AddFolder(std::string path);
    void AddFile(std::string path, std::string data, std::uint32_t attributes = kAttrNormal, FileTimes times = {});
    // A symbolic link at `path` to `target` (an absolute path of this file system).
    void AddLink(std::string path, std::string target);
    // The node at the path, or nullptr. Not guarded: tests that run work in parallel look afterwards.
    [[nodiscard]] const Node* Find(std::string_view path) const;
    [[nodiscard]] const std::map<std::string, Node, std::less<>>& Nodes() const noexcept { return nodes_; }
    // Another program opens the file without sharing it, or lets go of it again.
    void Hold(std::string path);
    void Release(std::string_view path);
    // What the system does for a process that was killed: every file it had open is closed.
    void CloseEverything();
    [[nodiscard]] std::size_t OpenCount() const;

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

    // File operations.
    NativeFile OpenForReading(std::string_view path) noexcept override;
    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override;
    bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override;
    bool FileSize(NativeFile file, std::uint64_t* size) noexcept override;
    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override;
    bool Flush(NativeFile file) noexcept override;
    bool Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept override;
    void Close(NativeFile file) noexcept override;

    // Folder operations.
    FsStatus Query(std::string_view path, PathInfo* info) noexcept override;
    FsStatus CreateFolder(std::string_view path) noexcept override;
    FsStatus RemoveFile(std::string_view path) noexcept override;
    FsStatus RemoveFolder(std::string_view path) noexcept override;
    FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override;
    FsStatus List(std::string_view folder, std::vector<FolderItem>* items) override;
    bool SetAttributes(std::string_view path, std::uint32_t attributes) noexcept override;

    // System services.
    std::string AppDataFolder() override { return appDataFolder; }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) noexcept override;
    // `ansiDecoder` when set; else Latin-1, except that 0x80-0x9F do not decode, so callers meet both outcomes.
    bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const override;
    std::string ErrorText(std::uint32_t code) const override;
    std::unique_ptr<InstallLock> LockInstallTarget(std::string_view scriptsDir,
                                                   const std::function<void()>& waiting) override;

    std::uint32_t LastError() const noexcept override;

  private:
    class Lock;
    struct OpenFile {
        std::string path;
        bool writing = false;
    };

    // The path with every link on the way replaced by where it leads; the last name too with `followLast`.
    [[nodiscard]] std::string Resolve(std::string_view path, bool followLast) const;
    [[nodiscard]] bool ParentExists(std::string_view path) const;
    [[nodiscard]] bool InUse(std::string_view path) const;  // open or held, itself or anything below it
    Node* FindOpen(NativeFile file, bool forWriting) noexcept;
    void Changing(std::string_view path) const;

    mutable std::mutex mutex_;
    std::map<std::string, Node, std::less<>> nodes_;
    std::map<NativeFile, OpenFile> open_;
    std::multiset<std::string, std::less<>> held_;
    NativeFile next_ = 100;
    std::size_t links_ = 0;  // none: paths need no resolving

    std::mutex lockMutex_;
    std::condition_variable lockReleased_;
    std::set<std::string, std::less<>> locked_;
};

}  // namespace lumo
