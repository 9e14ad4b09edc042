// The file and folder operations on POSIX systems, for the native build and its tools.
//
// How the Windows notions map here:
// - attributes: a file without the owner-write bit is read-only, and as on Windows it is neither
//   replaced nor deleted (even for root, who could); new files get 0666 less the umask. Hidden, system
//   and archive do not exist (names that begin with a dot are what hides a file here).
// - times: the last-access and last-write times are set; a creation time cannot be set on POSIX.
// - moves never replace: renameat2 with RENAME_NOREPLACE, or a look first where the file system has no
//   such rename.
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <clocale>
#include <cwctype>
#include <string>

#include "platform/ParentFolder_posix.h"
#include "platform/PathRules.h"
#include "text/Utf8.h"

namespace lumo {
namespace {

// Implements both interfaces as thin layers over system calls, with descriptors as file handles.
// Errors travel in errno, which LastError reads back, so methods set or restore it themselves
// where a check of their own or a later call would leave the wrong code. Small helpers convert
// times and mode bits on the way in and out. The name folding near the end stands apart from the
// file calls and gives names a common upper-case form for comparison.
constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;  // 1970-01-01 in 100 ns since 1601

// 11644473600 is the number of seconds from 1601 to 1970. An earlier time would wrap around in the
// unsigned result, so it becomes 0, "no time". One second and 500 ns after 1970 gives the epoch
// constant plus 10000005.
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
        // UTIME_OMIT makes the system leave this one time alone, which is what 0 means in
        // FileTimes.
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    // For a time before 1970 the unsigned subtraction wraps, and the cast turns it into the
    // negative count it stands for.
    const auto units = static_cast<std::int64_t>(fileTime - kUnixEpochInFileTime);
    std::int64_t seconds = units / 10000000LL;
    std::int64_t rest = units % 10000000LL;
    // Division rounds towards zero, but tv_nsec must not be negative. One unit before 1970 gives 0
    // seconds and rest -1, which becomes -1 seconds and 999999900 ns.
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

bool IsNotFound(int error) noexcept {
    // ENOTDIR means that something on the way is not a folder, so nothing can exist at the path.
    return error == ENOENT || error == ENOTDIR;
}

std::uint32_t AttributesOf(const struct stat& st) noexcept {
    std::uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
    if ((st.st_mode & S_IWUSR) == 0) {
        attributes |= kAttrReadOnly;
    }
    // kAttrNormal stands alone: it is given only when no other bit is set, as for a writable file.
    return attributes == 0 ? kAttrNormal : attributes;
}

// The mode that read-only, or its absence, gives.
mode_t ModeFor(mode_t mode, std::uint32_t attributes) noexcept {
    // Read-only takes the write bit from everyone, but its absence gives it back to the owner
    // alone: 0664 becomes 0444, and 0444 then becomes 0644.
    return (attributes & kAttrReadOnly) != 0 ? static_cast<mode_t>(mode & ~static_cast<mode_t>(0222))
                                             : static_cast<mode_t>(mode | S_IWUSR);
}

// A rename changes the folder's entries, not the file's data, so it is the folder that must be
// synced.
bool SyncFolder(const std::string& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// One object serves both interfaces, and its single LastError overrides both, since either kind of
// call leaves its code in the thread's errno.
class PosixFiles final : public FileOperations, public FolderOperations {
  public:
    // File operations.

    NativeFile OpenForReading(std::string_view path) noexcept override {
        const int fd = ::open(Terminated(path).c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? kNoFile : fd;
    }

    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override {
        *file = kNoFile;
        const std::string name = Terminated(path);
        // A new file (the common case) costs one call; only a name in use needs a closer look.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            // Never written through a link: whatever the link leads to is not this file.
            struct stat st {};
            if (::lstat(name.c_str(), &st) != 0) {
                return FsStatus::kFailed;
            }
            if (S_ISLNK(st.st_mode)) {
                errno = ELOOP;
                return FsStatus::kFailed;
            }
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return FsStatus::kFailed;
            }
            // Checked by hand because open would let root truncate the file.
            if ((st.st_mode & S_IWUSR) == 0) {
                errno = EACCES;
                return FsStatus::kFailed;
            }
            // O_NOFOLLOW refuses a link put there since the lstat, and O_CREAT covers a file
            // removed since then.
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        }
        if (fd < 0) {
            // With O_CREAT a missing file is no error, so ENOENT points to a missing folder on the
            // way.
            return errno == ENOENT ? FsStatus::kParentMissing : FsStatus::kFailed;
        }
        *file = fd;
        return FsStatus::kOk;
    }

    // pread may return less than asked before the end, so the loop goes on until the block is full
    // or a read gives 0. Asking for 65536 bytes at offset 65536 of a 70000-byte file sets `got` to
    // 4464 and succeeds. After a failure `got` holds what was read until then.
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
        // EINTR means that the signal came before anything was written, so repeating the whole
        // block cannot write part of it twice.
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

    // fdatasync also writes the metadata needed to read the data back, such as a changed size, but
    // need not write the file's times.
    bool Flush(NativeFile file) noexcept override { return ::fdatasync(ToFd(file)) == 0; }

    // Only starts the write-back; the Barrier's syncfs waits for it and flushes the device.
    bool WriteOut(NativeFile file) noexcept override {
#ifdef __linux__
        // Offset 0 with length 0 means the whole file, up to its end.
        return ::sync_file_range(ToFd(file), 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
#else
        (void)file;
        return false;
#endif
    }

    bool Barrier(NativeFile file) noexcept override {
#ifdef __linux__
        // fdatasync reports a write error of this file; syncfs then covers the whole file system
        // it is on, and so the files handed over before.
        return ::fdatasync(ToFd(file)) == 0 && ::syncfs(ToFd(file)) == 0;
#else
        // WriteOut hands nothing over on these systems, so this file is the only one to sync.
        return ::fsync(ToFd(file)) == 0;
#endif
    }

    bool Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept override {
        struct stat st {};
        if (::fstat(ToFd(file), &st) != 0) {
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            return true;
        }
        // futimens takes the access time first, then the write time. The creation time is dropped.
        const timespec both[2] = {ToTimespec(times.access), ToTimespec(times.write)};
        if (::futimens(ToFd(file), both) != 0) {
            return false;
        }
        // The mask 07777 removes the file type, so that only permission bits are compared, and an
        // unchanged mode costs no further call.
        const mode_t mode = ModeFor(st.st_mode & 07777, attributes);
        return mode == (st.st_mode & 07777) || ::fchmod(ToFd(file), mode) == 0;
    }

    void Close(NativeFile file) noexcept override {
        ::close(ToFd(file));
    }

    // Folder operations.

    // The link itself, as on Windows: a link is never followed here. `isFolder` says what it leads to,
    // as List does.
    FsStatus Query(std::string_view path, PathInfo* info) noexcept override {
        const std::string name = Terminated(path);
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) {
            return IsNotFound(errno) ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        if (info != nullptr) {
            // Found as itself, a dangling link too; the rest is what it leads to, as a listing says.
            info->isLink = S_ISLNK(st.st_mode);
            // For a dangling link stat fails, and st keeps describing the link itself, which is
            // then no folder.
            if (struct stat target{}; info->isLink && ::stat(name.c_str(), &target) == 0) {
                st = target;
            }
            info->isFolder = S_ISDIR(st.st_mode);
            info->size = static_cast<std::uint64_t>(st.st_size);
            info->attributes = AttributesOf(st);
            info->times.creation = 0;
            info->times.access = ToFileTime(st.st_atim);
            info->times.write = ToFileTime(st.st_mtim);
        }
        return FsStatus::kOk;
    }

    FsStatus CreateFolder(std::string_view path) noexcept override {
        if (::mkdir(Terminated(path).c_str(), 0777) == 0) {
            return FsStatus::kOk;
        }
        // EEXIST comes for anything under the name, a file or a dangling link included, so
        // kAlreadyExists does not prove that a folder is there.
        switch (errno) {
            case EEXIST:
                return FsStatus::kAlreadyExists;
            case ENOENT:
                return FsStatus::kParentMissing;
            default:
                return FsStatus::kFailed;
        }
    }

    // unlink asks for write permission on the folder, not on the file, so a read-only file would
    // go without complaint. The lstat first is what makes the refusal possible.
    FsStatus RemoveFile(std::string_view path) noexcept override {
        const std::string name = Terminated(path);
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) {
            return IsNotFound(errno) ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return FsStatus::kFailed;
        }
        // Only regular files are held to the write bit; a link's own mode says nothing about what
        // it leads to.
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
            errno = EACCES;
            return FsStatus::kFailed;
        }
        if (::unlink(name.c_str()) != 0) {
            return IsNotFound(errno) ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        return FsStatus::kOk;
    }

    FsStatus RemoveFolder(std::string_view path) noexcept override {
        const std::string name = Terminated(path);
        struct stat st {};
        // rmdir refuses a link with ENOTDIR, which the mapping below would report as kNotFound.
        // The link is unlinked instead, and the folder it leads to stays untouched.
        if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return ::unlink(name.c_str()) == 0 ? FsStatus::kOk : FsStatus::kFailed;
        }
        if (::rmdir(name.c_str()) != 0) {
            return IsNotFound(errno) ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        return FsStatus::kOk;
    }

    FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override {
        const std::string source = Terminated(from);
        const std::string target = Terminated(to);
        // RENAME_NOREPLACE checks and renames in one step, so no file can appear at the target in
        // between and be lost.
        int rc = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call.
        // EINVAL also means a folder moved into itself; the plain rename then fails the same way.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // No such rename here: look first. The install lock keeps other installs away meanwhile.
            struct stat st {};
            // rc stays nonzero here, so the EEXIST set below reaches the mapping and becomes
            // kAlreadyExists.
            if (::lstat(target.c_str(), &st) == 0) {
                errno = EEXIST;
            } else {
                rc = ::rename(source.c_str(), target.c_str());
            }
        }
        if (rc != 0) {
            const int error = errno;
            struct stat st {};
            if (error == EEXIST || error == ENOTEMPTY) {
                return FsStatus::kAlreadyExists;
            }
            if (error == EXDEV) {
                return FsStatus::kOtherVolume;
            }
            if (error == ENOENT) {
                // ENOENT does not say which side is missing. If the source is still there, it must
                // be a folder on the way to the target. The lstat may change errno, so it is put
                // back for LastError.
                const bool sourceThere = ::lstat(source.c_str(), &st) == 0;
                errno = error;
                return sourceThere ? FsStatus::kParentMissing : FsStatus::kNotFound;
            }
            return FsStatus::kFailed;
        }
        if (durable) {
            const std::string targetFolder = ParentOf(target);
            const std::string sourceFolder = ParentOf(source);
            // The new name is recorded in one folder and the removal of the old one in the other,
            // so both are synced, once if they are the same. The rename is already done here:
            // kFailed from this point does not mean that the file is at its old path.
            if (!SyncFolder(targetFolder) || (sourceFolder != targetFolder && !SyncFolder(sourceFolder))) {
                return FsStatus::kFailed;
            }
        }
        return FsStatus::kOk;
    }

    FsStatus List(std::string_view folder, std::vector<FolderItem>* items) override {
        // Cleared before anything can fail, so names from an earlier listing never remain. After a
        // failure midway the list holds only the names read until then.
        items->clear();
        DIR* dir = ::opendir(Terminated(folder).c_str());
        if (dir == nullptr) {
            return IsNotFound(errno) ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        const int dirFd = ::dirfd(dir);
        FsStatus status = FsStatus::kOk;
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it must be 0 before each call.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) {
                    status = FsStatus::kFailed;
                }
                break;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") {
                continue;
            }
            struct stat st {};
            // Looked up relative to the open folder, so no full path has to be built for each
            // name.
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (IsNotFound(errno)) {
                    continue;  // gone since it was listed
                }
                status = FsStatus::kFailed;
                break;
            }
            FolderItem item;
            item.name = std::string(name);
            item.isLink = S_ISLNK(st.st_mode);
            item.isFolder = S_ISDIR(st.st_mode);
            if (item.isLink) {
                struct stat target {};
                // Without the flag, fstatat follows the link. A dangling one fails here and counts
                // as no folder.
                item.isFolder = ::fstatat(dirFd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            }
            item.attributes = AttributesOf(st);
            item.size = static_cast<std::uint64_t>(st.st_size);
            item.writeTime = ToFileTime(st.st_mtim);
            items->push_back(std::move(item));
        }
        // closedir may change errno, which the caller reads through LastError after a failure.
        const int error = errno;
        ::closedir(dir);
        errno = error;
        return status;
    }

    bool SetAttributes(std::string_view path, std::uint32_t attributes) noexcept override {
        const std::string name = Terminated(path);
        struct stat st {};
        // stat and chmod both follow a link, so the mode changed is that of the file it leads to.
        // Of the attribute bits only read-only has an effect.
        if (::stat(name.c_str(), &st) != 0) {
            return false;
        }
        const mode_t mode = ModeFor(st.st_mode & 07777, attributes);
        return mode == (st.st_mode & 07777) || ::chmod(name.c_str(), mode) == 0;
    }

    bool SetTimesAndAttributes(std::string_view path, const FileTimes& times,
                               std::uint32_t attributes) noexcept override {
        const std::string name = Terminated(path);
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) {
            return false;
        }
        const timespec both[2] = {ToTimespec(times.access), ToTimespec(times.write)};
        if (::utimensat(AT_FDCWD, name.c_str(), both, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        const mode_t mode = ModeFor(st.st_mode & 07777, attributes);
        // A link gets its times but no mode: chmod would follow it and change the target.
        return S_ISLNK(st.st_mode) || mode == (st.st_mode & 07777) || ::chmod(name.c_str(), mode) == 0;
    }

    std::uint32_t LastError() const noexcept override {
        return static_cast<std::uint32_t>(errno);
    }
};

// The C.UTF-8 locale's character classes: the whole of Unicode's simple case mappings, whatever locale
// the process runs under. Made once, kept for the life of the process.
locale_t UnicodeLocale() noexcept {
    // Systems spell this locale's name in two ways, so both are tried. If neither exists the
    // result is null, and FoldName then leaves letters outside ASCII as they are.
    static const locale_t locale = [] {
        locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return made != static_cast<locale_t>(nullptr)
                   ? made
                   : ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

}  // namespace

bool IsTransientRefusal(PatientFolders::Call /*call*/, std::string_view /*path*/, std::uint32_t error) noexcept {
    // The kind of call and the path make no difference here. Any other error makes PatientFolders
    // give up at once, without a wait.
    return error == EBUSY || error == ETXTBSY;
}

std::string FoldName(std::string_view utf8) {
    std::string out(utf8);
    if (FoldAscii(out)) {
        return out;
    }
    // Starts again from utf8, since FoldAscii was given `out` to work on. The bytes C3 A9 (é)
    // become C3 89 (É) when the locale was found.
    out.clear();
    const locale_t locale = UnicodeLocale();
    for (std::size_t at = 0; at < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        if (byte < 0x80) {
            // Done by arithmetic, so the process's locale has no say in how ASCII letters fold.
            out += byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : utf8[at];
            ++at;
            continue;
        }
        char32_t c;
        if (!NextCodePoint(utf8, &at, &c)) {
            // Moving on by one byte keeps the loop going after a broken sequence, and names that
            // differ in such bytes stay different.
            out += utf8[at++];  // not text: kept as it is
            continue;
        }
        if (locale != static_cast<locale_t>(nullptr)) {
            c = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), locale));
        }
        AppendUtf8(c, &out);
    }
    return out;
}

namespace {

// Made on first use, which C++ guarantees to happen once even with several threads, so code that
// runs before main can call it too.
PosixFiles& TheFiles() noexcept {
    static PosixFiles files;
    return files;
}

}  // namespace

FileOperations& SystemFiles() noexcept {
    return TheFiles();
}

FolderOperations& SystemFoldersAtOnce() noexcept {
    return TheFiles();
}

}  // namespace lumo
