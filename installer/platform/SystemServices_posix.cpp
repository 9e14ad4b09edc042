// The system services on POSIX systems, for the native build and its tools.
//
// How the Windows notions map here:
// - the install lock: flock on the scripts folder's parent, which exists before the scripts folder may.
// - the application-data folder: $XDG_DATA_HOME, else $HOME/.local/share (an absolute path only).
// - the ANSI code page: the archives this installer carries come from Chinese Windows systems, so
//   names without a stated encoding are read as code page 936 (GBK), through iconv.
// - the message box: "caption: text" on stderr.
#include "platform/SystemServices.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "platform/ParentFolder_posix.h"

namespace lumo {
namespace {

// Answers the installer's system requests through the C library, with one stateless object shared
// by all callers. LockInstallTarget() opens and locks a folder, then hands the descriptor to a
// FlockLock, whose lifetime is the lock's. LastError() is simply errno, so it has to be read
// before another call overwrites it.
class FlockLock final : public InstallLock {
  public:
    explicit FlockLock(int fd) noexcept : fd_(fd) {}
    FlockLock(const FlockLock&) = delete;
    FlockLock& operator=(const FlockLock&) = delete;
    // Closing the descriptor also drops the flock, as no duplicate of it is made here.
    ~FlockLock() override { ::close(fd_); }

  private:
    int fd_;
};

class PosixServices final : public SystemServices {
  public:
    std::string AppDataFolder() override {
        std::string folder;
        // An unset, empty or relative value falls through to HOME; if that is no absolute path
        // either, the result stays empty. HOME=/home/u gives /home/u/.local/share/.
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
        // The views need not end in a null character, so their lengths are passed as precisions.
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }

    bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const override {
        iconv_t cd = ::iconv_open("UTF-8", "CP936");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            return false;
        }
        // A GBK character of two bytes takes at most three in UTF-8 and a single byte also at most
        // three, so the buffer cannot run out. Two such characters (4 bytes) get 16 bytes, use 6
        // and leave outLeft at 10, so the resize below keeps 6.
        std::string out(bytes.size() * 3 + 4, '\0');
        std::string in(bytes);
        char* inPtr = in.data();
        std::size_t inLeft = in.size();
        char* outPtr = out.data();
        std::size_t outLeft = out.size();
        const std::size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        ::iconv_close(cd);
        // An invalid sequence or a character cut off at the end fails the whole conversion, and
        // *utf8 keeps its old value.
        if (rc == static_cast<std::size_t>(-1) || inLeft != 0) {
            return false;
        }
        out.resize(out.size() - outLeft);
        *utf8 = std::move(out);
        return true;
    }

    std::string ErrorText(std::uint32_t code) const override {
        return std::generic_category().message(static_cast<int>(code));
    }

    ErrorKind KindOf(std::uint32_t code) const noexcept override {
        switch (static_cast<int>(code)) {
            case ENOSPC:
            case EDQUOT:
                return ErrorKind::kNoSpace;
            case EBUSY:
            case ETXTBSY:
                return ErrorKind::kInUse;
            case EPERM:
            case EACCES:
            case EROFS:
                return ErrorKind::kDenied;
            default:
                return ErrorKind::kOther;
        }
    }

    std::unique_ptr<InstallLock> LockInstallTarget(std::string_view scriptsDir,
                                                   const std::function<void()>& waiting) override {
        // Each call opens the folder anew, because flock conflicts between separate opens even
        // within one process; that is what makes two threads exclude each other. Scripts folders
        // with the same parent share one lock.
        const int fd = ::open(ParentOf(scriptsDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        // Tried without blocking first, so that `waiting` is called only when another holder is
        // really there.
        int rc = ::flock(fd, LOCK_EX | LOCK_NB);
        if (rc != 0 && errno == EWOULDBLOCK) {
            if (waiting) {
                waiting();
            }
            // A signal can interrupt the blocking call before the lock is granted, so it is
            // repeated.
            do {
                rc = ::flock(fd, LOCK_EX);
            } while (rc != 0 && errno == EINTR);
        }
        if (rc != 0) {
            // close() may change errno, which the caller reads through LastError(), so the flock
            // error is put back afterwards.
            const int error = errno;
            ::close(fd);
            errno = error;
            return nullptr;
        }
        return std::make_unique<FlockLock>(fd);
    }

    bool FreeSpace(std::string_view folder, std::uint64_t* bytes) override {
        struct statvfs volume {};
        if (::statvfs(std::string(folder).c_str(), &volume) != 0) {
            return false;
        }
        *bytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
        return true;
    }

    LocalTime Now() const override {
        const std::time_t now = std::time(nullptr);
        struct tm local {};
        if (::localtime_r(&now, &local) == nullptr) {
            // All fields are 0 here, and month 0 and day 0 tell it from a real date.
            return {};
        }
        // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    }

    std::uint32_t LastError() const noexcept override { return static_cast<std::uint32_t>(errno); }
};

}  // namespace

SystemServices& TheSystemServices() noexcept {
    static PosixServices services;
    return services;
}

}  // namespace lumo
