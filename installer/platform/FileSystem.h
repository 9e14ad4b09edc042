// The installer core's file-system seam, in two small interfaces: file operations (open, create, read,
// write, flush, finish, close) and folder operations (query, create, remove, move, list, set attributes).
// One real implementation per platform provides both (FileSystem_win.cpp, FileSystem_posix.cpp); test
// doubles and decorators provide what they need. Paths are UTF-8 on every platform; the Windows
// implementation talks to the wide-character API only, so any name works on any system locale. The
// system's other services are in SystemServices.h, the three together in Platform.h.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumo {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether the file system takes names that differ only in case for the same name.
#ifdef _WIN32
inline constexpr bool kCaseInsensitiveNames = true;
#else
inline constexpr bool kCaseInsensitiveNames = false;
#endif

// True for the characters that end a path component on this platform (Windows takes both slashes).
[[nodiscard]] constexpr bool IsPathSeparator(char c) noexcept {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// Windows file-attribute bits, the vocabulary of the archive's entries. The POSIX layer maps them as
// far as it can: read-only is a missing owner-write bit; hidden, system and archive have no counterpart.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;

// File times in Windows units: 100 ns since 1601-01-01 UTC. 0 means "leave this time as it is".
struct FileTimes {
    std::uint64_t creation = 0;
    std::uint64_t access = 0;
    std::uint64_t write = 0;

    bool operator==(const FileTimes&) const = default;
};

struct PathInfo {
    bool isFolder = false;
    bool isLink = false;  // a symbolic link or junction, examined as itself
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;
    FileTimes times;
};

// One name in a folder listing.
struct FolderItem {
    std::string name;
    bool isFolder = false;
    bool isLink = false;  // a symbolic link or junction: removed as itself, never walked into
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;  // the last-write time, as in FileTimes
};

enum class FsStatus {
    kOk,
    kAlreadyExists,  // something already exists under the name to be created or moved to
    kNotFound,       // nothing exists at the path (or at the source of a move)
    kParentMissing,  // a folder on the way to the new name does not exist
    kOtherVolume,    // a move to another volume, which no rename does (the folder a link to another drive)
    kFailed,         // anything else; LastError() tells what
};

// An open file: a Windows HANDLE or a POSIX descriptor.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// How many written files may be held open at once to be flushed together, where WriteOut cannot be
// done: within the handles and descriptors a process has without asking for more.
#ifdef _WIN32
inline constexpr std::size_t kMaxFilesHeldForFlush = 1024;
#else
inline constexpr std::size_t kMaxFilesHeldForFlush = 256;
#endif

// Every operation of the two interfaces that fails leaves the system's error code for LastError(),
// to be read at once, before any other call on the same thread. The real implementations are
// stateless, so one instance serves every thread.
class FileOperations {
  public:
    virtual ~FileOperations() = default;

    // For reading only; others may read the file too but not write it. The file must exist.
    [[nodiscard]] virtual NativeFile OpenForReading(std::string_view path) noexcept = 0;
    // Creates the file, or truncates an existing one, write-only, shared with nobody, without creating
    // folders. New files are plain and writable; a read-only file is not replaced.
    [[nodiscard]] virtual FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept = 0;
    // Reads up to `size` bytes at `offset`; fewer only at the end of the file. One thread at a time per
    // open file (on Windows the file's position moves).
    [[nodiscard]] virtual bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                                      std::size_t* got) noexcept = 0;
    [[nodiscard]] virtual bool FileSize(NativeFile file, std::uint64_t* size) noexcept = 0;
    // One write request for the whole block; writing fewer bytes than asked is a failure.
    [[nodiscard]] virtual bool Write(NativeFile file, const void* data, std::size_t size) noexcept = 0;
    // Asks the system to put what was written on the disk before it returns.
    [[nodiscard]] virtual bool Flush(NativeFile file) noexcept = 0;
    // Hands what was written to the disk without waiting for the disk's own cache (Windows 8 and later:
    // a flush without the device's sync; POSIX: the write-back started), so that one Barrier later makes
    // it durable. False when the system cannot do that for this file: the caller Flushes it instead,
    // which also tells whether the data could be written at all.
    [[nodiscard]] virtual bool WriteOut(NativeFile file) noexcept = 0;
    // Flushes the file, and with it everything WriteOut handed over on its volume before: once it
    // returns, those files are on the disk as well.
    [[nodiscard]] virtual bool Barrier(NativeFile file) noexcept = 0;
    // Gives a complete disk file its times and attributes through its handle, the last thing done to
    // it, so that nothing is ever left read-only half-written. A device is left alone.
    [[nodiscard]] virtual bool Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept = 0;
    virtual void Close(NativeFile file) noexcept = 0;

    [[nodiscard]] virtual std::uint32_t LastError() const noexcept = 0;
};

class FolderOperations {
  public:
    virtual ~FolderOperations() = default;

    // kOk with `info` filled (when given), kNotFound, or kFailed when the path cannot be examined.
    [[nodiscard]] virtual FsStatus Query(std::string_view path, PathInfo* info) noexcept = 0;
    // kAlreadyExists when anything is there already.
    [[nodiscard]] virtual FsStatus CreateFolder(std::string_view path) noexcept = 0;
    // Deletes a file (or a link). As on Windows, a read-only file is not deleted.
    [[nodiscard]] virtual FsStatus RemoveFile(std::string_view path) noexcept = 0;
    // Deletes an empty folder (or a link to one).
    [[nodiscard]] virtual FsStatus RemoveFolder(std::string_view path) noexcept = 0;
    // Renames a file or a whole folder on the same volume, read-only or not; never replaces anything
    // (kAlreadyExists) and never copies (kOtherVolume). `durable`: on the disk before it returns, not just
    // in the cache.
    [[nodiscard]] virtual FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept = 0;
    // The names in a folder, without "." and "..", in no particular order.
    [[nodiscard]] virtual FsStatus List(std::string_view folder, std::vector<FolderItem>* items) = 0;
    // Read-only and hidden are the bits every platform knows of; the others are kept where they exist.
    [[nodiscard]] virtual bool SetAttributes(std::string_view path, std::uint32_t attributes) noexcept = 0;
    // What Finish gives a file, for one already complete: its times (0 leaves one as it is) and its
    // attributes, a read-only file's too, without opening it for its data. A link is set as itself.
    [[nodiscard]] virtual bool SetTimesAndAttributes(std::string_view path, const FileTimes& times,
                                                     std::uint32_t attributes) noexcept = 0;
    // Whether names that differ only in case (FoldName, PathRules.h) are one name here.
    [[nodiscard]] virtual bool IgnoresCase() const noexcept { return kCaseInsensitiveNames; }

    [[nodiscard]] virtual std::uint32_t LastError() const noexcept = 0;
};

// Folder operations that hand every call to other ones: the base of a decorator that changes a few calls
// and passes the rest on unchanged (PatientFolders below; the tests' and the tools' decorators).
class ForwardingFolders : public FolderOperations {
  public:
    explicit ForwardingFolders(FolderOperations& real) noexcept : real_(real) {}

    FsStatus Query(std::string_view path, PathInfo* info) noexcept override { return real_.Query(path, info); }
    FsStatus CreateFolder(std::string_view path) noexcept override { return real_.CreateFolder(path); }
    FsStatus RemoveFile(std::string_view path) noexcept override { return real_.RemoveFile(path); }
    FsStatus RemoveFolder(std::string_view path) noexcept override { return real_.RemoveFolder(path); }
    FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override {
        return real_.Move(from, to, durable);
    }
    FsStatus List(std::string_view folder, std::vector<FolderItem>* items) override {
        return real_.List(folder, items);
    }
    bool SetAttributes(std::string_view path, std::uint32_t attributes) noexcept override {
        return real_.SetAttributes(path, attributes);
    }
    bool SetTimesAndAttributes(std::string_view path, const FileTimes& times,
                               std::uint32_t attributes) noexcept override {
        return real_.SetTimesAndAttributes(path, times, attributes);
    }
    bool IgnoresCase() const noexcept override { return real_.IgnoresCase(); }
    std::uint32_t LastError() const noexcept override { return real_.LastError(); }

  protected:
    FolderOperations& real_;
};

// This system's file operations, and its folder operations without the patience that SystemPlatform()
// (Platform.h) puts over them: every refusal at once, for the layer's own tests.
[[nodiscard]] FileOperations& SystemFiles() noexcept;
[[nodiscard]] FolderOperations& SystemFoldersAtOnce() noexcept;

// Folder operations that wait out a transient hold. A virus scanner or an indexer opens a file for a
// moment after it was written or moved, and Windows then refuses to move or delete it (a sharing
// violation, access denied, a folder not yet empty because a deleted file in it is still open). Such a
// refusal is tried again after 10, 20, 40 ... ms (at most 250 ms apart), for about two seconds of waits
// in all, before it counts. The waits are counted, not timed, so a test with a wait that returns at once
// sees the same calls.
class PatientFolders final : public ForwardingFolders {
  public:
    enum class Call { kMove, kRemoveFile, kRemoveFolder };
    // Whether a refusal of `call` on `path` with `error` may pass by itself.
    using IsTransient = bool (*)(Call call, std::string_view path, std::uint32_t error) noexcept;
    using Wait = void (*)(std::chrono::milliseconds pause) noexcept;

    static constexpr std::chrono::milliseconds kFirstPause{10};
    static constexpr std::chrono::milliseconds kLongestPause{250};
    static constexpr std::chrono::milliseconds kPatience{2000};

    static void Sleep(std::chrono::milliseconds pause) noexcept { std::this_thread::sleep_for(pause); }

    PatientFolders(FolderOperations& real, IsTransient transient, Wait wait = Sleep) noexcept
        : ForwardingFolders(real), transient_(transient), wait_(wait) {}

    FsStatus RemoveFile(std::string_view path) noexcept override {
        return Patiently(Call::kRemoveFile, path, [&] { return real_.RemoveFile(path); });
    }
    FsStatus RemoveFolder(std::string_view path) noexcept override {
        return Patiently(Call::kRemoveFolder, path, [&] { return real_.RemoveFolder(path); });
    }
    FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override {
        return Patiently(Call::kMove, from, [&] { return real_.Move(from, to, durable); });
    }

  private:
    // The last call's error is the one LastError() reads: nothing runs after it.
    template <typename Attempt>
    FsStatus Patiently(Call call, std::string_view path, const Attempt& attempt) noexcept {
        FsStatus status = attempt();
        std::chrono::milliseconds pause = kFirstPause;
        for (std::chrono::milliseconds waited{0};
             status == FsStatus::kFailed && waited < kPatience && transient_(call, path, real_.LastError());
             waited += pause, pause = std::min(pause * 2, kLongestPause)) {
            wait_(pause);
            status = attempt();
        }
        return status;
    }

    IsTransient transient_;
    Wait wait_;
};

// This platform's transient refusals: on Windows a sharing or lock violation, access denied (except for
// deleting a read-only file or a folder, refused for good) and, for a folder, "not empty"; on POSIX EBUSY
// and ETXTBSY.
[[nodiscard]] bool IsTransientRefusal(PatientFolders::Call call, std::string_view path, std::uint32_t error) noexcept;

#ifdef _WIN32
// The path as the Windows layer hands it to the system: full, in the "\\?\" form (empty when it cannot
// be made). For the tests.
[[nodiscard]] std::string LongPathForm(std::string_view path);
#endif

// Owns an open file and closes it on every way out.
class ScopedFile {
  public:
    ScopedFile() noexcept = default;
    ScopedFile(FileOperations& files, NativeFile file) noexcept : files_(&files), file_(file) {}
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    ScopedFile(ScopedFile&& other) noexcept : files_(other.files_), file_(other.Detach()) {}
    ScopedFile& operator=(ScopedFile&& other) noexcept {
        if (this != &other) {
            Close();
            files_ = other.files_;
            file_ = other.Detach();
        }
        return *this;
    }
    ~ScopedFile() { Close(); }

    [[nodiscard]] NativeFile Get() const noexcept { return file_; }
    explicit operator bool() const noexcept { return file_ != kNoFile; }
    void Close() noexcept {
        if (file_ != kNoFile) {
            files_->Close(file_);
            file_ = kNoFile;
        }
    }
    [[nodiscard]] NativeFile Detach() noexcept { return std::exchange(file_, kNoFile); }

  private:
    FileOperations* files_ = nullptr;
    NativeFile file_ = kNoFile;
};

}  // namespace lumo
