// The installer core's one platform layer: files, folders, times, attributes, the application-data
// folder, the message box and the system's ANSI code page. Paths are UTF-8 on every platform; the
// Windows implementation talks to the wide-character API only, so any name works on any system locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace lumo {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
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
};

struct PathInfo {
    bool isFolder = false;
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;
    FileTimes times;
};

enum class FsStatus {
    kOk,
    kAlreadyExists,  // folders only: something already exists under that name
    kParentMissing,  // a folder on the way does not exist
    kFailed,         // anything else; LastError() tells what
};

// An open file: a Windows HANDLE or a POSIX descriptor.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

enum class MessageIcon { kNone, kError, kInformation };

// Every operation that fails leaves the system's error code for LastError(), to be read at once,
// before any other call on the same thread.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // False when nothing exists at the path (or it cannot be examined).
    [[nodiscard]] virtual bool Query(std::string_view path, PathInfo* info) noexcept = 0;
    [[nodiscard]] virtual FsStatus CreateFolder(std::string_view path) noexcept = 0;

    // For reading only; others may read the file too but not write it. The file must exist.
    [[nodiscard]] virtual NativeFile OpenForReading(std::string_view path) noexcept = 0;
    // Creates the file or truncates an existing one (as CREATE_ALWAYS does), write-only, no sharing,
    // without creating folders. A read-only file is not replaced. `attributes` are the new file's.
    [[nodiscard]] virtual FsStatus CreateForWriting(std::string_view path, std::uint32_t attributes,
                                                    NativeFile* file) noexcept = 0;
    // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
    [[nodiscard]] virtual bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                                      std::size_t* got) noexcept = 0;
    [[nodiscard]] virtual bool FileSize(NativeFile file, std::uint64_t* size) noexcept = 0;
    // One write request for the whole block; writing fewer bytes than asked is a failure.
    [[nodiscard]] virtual bool Write(NativeFile file, const void* data, std::size_t size) noexcept = 0;
    // Gives a freshly written disk file its times and plain "normal" attributes; a device is left alone.
    [[nodiscard]] virtual bool FinishExtractedFile(NativeFile file, const FileTimes& times) noexcept = 0;
    virtual void Close(NativeFile file) noexcept = 0;
    [[nodiscard]] virtual bool RemoveFile(std::string_view path) noexcept = 0;

    [[nodiscard]] virtual std::uint32_t LastError() const noexcept = 0;
    // The system's own words for an error code, in UTF-8.
    [[nodiscard]] virtual std::string ErrorText(std::uint32_t code) const = 0;

    // The per-user application-data folder, ending with a separator; empty when the system cannot tell.
    [[nodiscard]] virtual std::string AppDataFolder() = 0;
    // Task-modal, no owner, a single OK button; waits until it is closed.
    virtual void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) noexcept = 0;
    // Bytes in the system's ANSI code page to UTF-8; false when they are not valid in it.
    [[nodiscard]] virtual bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const = 0;
};

// The real file system of this platform. Stateless, so one instance serves every thread.
[[nodiscard]] FileSystem& SystemFileSystem() noexcept;

// Owns an open file of a FileSystem and closes it on every way out.
class ScopedFile {
  public:
    ScopedFile() noexcept = default;
    ScopedFile(FileSystem& fs, NativeFile file) noexcept : fs_(&fs), file_(file) {}
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    ScopedFile(ScopedFile&& other) noexcept : fs_(other.fs_), file_(other.Detach()) {}
    ScopedFile& operator=(ScopedFile&& other) noexcept {
        if (this != &other) {
            Close();
            fs_ = other.fs_;
            file_ = other.Detach();
        }
        return *this;
    }
    ~ScopedFile() { Close(); }

    [[nodiscard]] NativeFile Get() const noexcept { return file_; }
    explicit operator bool() const noexcept { return file_ != kNoFile; }
    void Close() noexcept {
        if (file_ != kNoFile) {
            fs_->Close(file_);
            file_ = kNoFile;
        }
    }
    [[nodiscard]] NativeFile Detach() noexcept { return std::exchange(file_, kNoFile); }

  private:
    FileSystem* fs_ = nullptr;
    NativeFile file_ = kNoFile;
};

}  // namespace lumo
