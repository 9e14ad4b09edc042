// The platform layer on POSIX systems, for the native build and its tools.
//
// How the Windows notions map here:
// - attributes: a file without the owner-write bit is read-only, and like on Windows it is not replaced
//   (even for root, who could write it); new files get 0666 less the umask. Hidden, system and archive
//   do not exist, so the reset to "normal" after extraction needs no call.
// - times: the last-access and last-write times are set; a creation time cannot be set on POSIX.
// - the application-data folder: $XDG_DATA_HOME, else $HOME/.local/share (an absolute path only).
// - the ANSI code page: the archives this installer carries come from Chinese Windows systems, so
//   names without a stated encoding are read as code page 936 (GBK), through iconv.
// - the message box: "caption: text" on stderr.
#include "FileSystem.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace lumo {
namespace {

constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;  // 1970-01-01 in 100 ns since 1601

std::uint64_t ToFileTime(const timespec& t) noexcept {
    if (t.tv_sec < -11644473600LL) {
        return 0;
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(t.tv_sec) * 10000000LL +
                                      static_cast<std::int64_t>(t.tv_nsec / 100)) +
           kUnixEpochInFileTime;
}

timespec ToTimespec(std::uint64_t fileTime) noexcept {
    timespec t{};
    if (fileTime == 0) {
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    const auto units = static_cast<std::int64_t>(fileTime - kUnixEpochInFileTime);
    std::int64_t seconds = units / 10000000LL;
    std::int64_t rest = units % 10000000LL;
    if (rest < 0) {
        rest += 10000000LL;
        --seconds;
    }
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(rest * 100);
    return t;
}

// The API takes std::string_view; the system wants NUL-terminated text.
std::string Terminated(std::string_view path) {
    return std::string(path);
}

int ToFd(NativeFile file) noexcept {
    return static_cast<int>(file);
}

class PosixFileSystem final : public FileSystem {
  public:
    bool Query(std::string_view path, PathInfo* info) noexcept override {
        struct stat st {};
        if (::stat(Terminated(path).c_str(), &st) != 0) {
            return false;
        }
        if (info != nullptr) {
            info->isFolder = S_ISDIR(st.st_mode);
            info->size = static_cast<std::uint64_t>(st.st_size);
            info->attributes = info->isFolder ? kAttrDirectory : 0;
            if ((st.st_mode & S_IWUSR) == 0) {
                info->attributes |= kAttrReadOnly;
            }
            if (info->attributes == 0) {
                info->attributes = kAttrNormal;
            }
            info->times.creation = 0;
            info->times.access = ToFileTime(st.st_atim);
            info->times.write = ToFileTime(st.st_mtim);
        }
        return true;
    }

    FsStatus CreateFolder(std::string_view path) noexcept override {
        if (::mkdir(Terminated(path).c_str(), 0777) == 0) {
            return FsStatus::kOk;
        }
        switch (errno) {
            case EEXIST:
                return FsStatus::kAlreadyExists;
            case ENOENT:
                return FsStatus::kParentMissing;
            default:
                return FsStatus::kFailed;
        }
    }

    NativeFile OpenForReading(std::string_view path) noexcept override {
        const int fd = ::open(Terminated(path).c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? kNoFile : fd;
    }

    FsStatus CreateForWriting(std::string_view path, std::uint32_t /*attributes*/, NativeFile* file) noexcept override {
        *file = kNoFile;
        const std::string name = Terminated(path);
        // A new file (the common case) costs one call; only a name in use needs a closer look.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            struct stat st {};
            if (::stat(name.c_str(), &st) != 0) {
                return FsStatus::kFailed;
            }
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return FsStatus::kFailed;
            }
            if ((st.st_mode & S_IWUSR) == 0) {
                errno = EACCES;
                return FsStatus::kFailed;
            }
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        }
        if (fd < 0) {
            return errno == ENOENT ? FsStatus::kParentMissing : FsStatus::kFailed;
        }
        *file = fd;
        return FsStatus::kOk;
    }

    bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override {
        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(ToFd(file), out + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                *got = done;
                return false;
            }
            if (n == 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        *got = done;
        return true;
    }

    bool FileSize(NativeFile file, std::uint64_t* size) noexcept override {
        struct stat st {};
        if (::fstat(ToFd(file), &st) != 0) {
            return false;
        }
        *size = static_cast<std::uint64_t>(st.st_size);
        return true;
    }

    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override {
        ssize_t n;
        do {
            n = ::write(ToFd(file), data, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            return false;
        }
        if (static_cast<std::size_t>(n) != size) {
            errno = ENOSPC;  // a regular file takes less only when the disk or a limit is reached
            return false;
        }
        return true;
    }

    bool FinishExtractedFile(NativeFile file, const FileTimes& times) noexcept override {
        const timespec both[2] = {ToTimespec(times.access), ToTimespec(times.write)};
        return ::futimens(ToFd(file), both) == 0;
    }

    void Close(NativeFile file) noexcept override { ::close(ToFd(file)); }

    bool RemoveFile(std::string_view path) noexcept override { return ::unlink(Terminated(path).c_str()) == 0; }

    std::uint32_t LastError() const noexcept override { return static_cast<std::uint32_t>(errno); }

    std::string ErrorText(std::uint32_t code) const override {
        return std::generic_category().message(static_cast<int>(code));
    }

    std::string AppDataFolder() override {
        std::string folder;
        if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
            folder = data;
        } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
            folder = home;
            if (folder.back() != '/') {
                folder += '/';
            }
            folder += ".local/share";
        }
        if (!folder.empty() && folder.back() != '/') {
            folder += '/';
        }
        return folder;
    }

    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon /*icon*/) noexcept override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }

    bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const override {
        iconv_t cd = ::iconv_open("UTF-8", "CP936");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            return false;
        }
        std::string out(bytes.size() * 3 + 4, '\0');
        std::string in(bytes);
        char* inPtr = in.data();
        std::size_t inLeft = in.size();
        char* outPtr = out.data();
        std::size_t outLeft = out.size();
        const std::size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        ::iconv_close(cd);
        if (rc == static_cast<std::size_t>(-1) || inLeft != 0) {
            return false;
        }
        out.resize(out.size() - outLeft);
        *utf8 = std::move(out);
        return true;
    }
};

}  // namespace

FileSystem& SystemFileSystem() noexcept {
    static PosixFileSystem fs;
    return fs;
}

}  // namespace lumo
