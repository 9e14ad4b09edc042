// The file and folder operations on Windows: the wide-character API only, paths converted from UTF-8 at
// the edge.
#include "platform/FileSystem.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/PathRules.h"
#include "platform/ScopedWin.h"
#include "platform/WideApi_win.h"
#include "text/Utf16.h"
#include "text/Utf8.h"

namespace lumo {
namespace {

// The form of a path that the wide API takes at any length (up to 32,767 UTF-16 units, 255 per name):
// "\\?\C:\..." or "\\?\UNC\server\share\...". The prefix turns off the system's own reading of a path
// (either slash, "." and "..", trailing dots and spaces dropped), so the path is first made full by that
// very reading, GetFullPathNameW, and then prefixed: it names what it named without the prefix. A path
// already in that form, and a device ("\\.\..."), are left as they are.
bool ToLongPath(std::wstring wide, std::wstring* out) noexcept {
    const auto startsWith = [](const std::wstring& text, std::wstring_view prefix) {
        return text.size() >= prefix.size() && std::wstring_view(text).substr(0, prefix.size()) == prefix;
    };
    if (startsWith(wide, LR"(\\?\)") || startsWith(wide, LR"(\\.\)")) {
        *out = std::move(wide);
        return true;
    }
    std::wstring full(wide.size() + MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) {
        if (GetLastError() == ERROR_SUCCESS) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        }
        return false;
    }
    full.resize(length);
    if (startsWith(full, LR"(\\.\)") || startsWith(full, LR"(\\?\)")) {
        *out = std::move(full);  // a device name: no file path at all
    } else if (startsWith(full, LR"(\\)")) {
        *out = LR"(\\?\UNC\)" + full.substr(2);
    } else {
        *out = LR"(\\?\)" + full;
    }
    return true;
}

HANDLE ToHandle(NativeFile file) noexcept {
    return reinterpret_cast<HANDLE>(file);
}

std::uint64_t ToUint64(const FILETIME& t) noexcept {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

LARGE_INTEGER ToLargeInteger(std::uint64_t value) noexcept {
    LARGE_INTEGER result;
    result.QuadPart = static_cast<LONGLONG>(value);
    return result;
}

bool IsNotFound(DWORD error) noexcept {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The attributes of what stands at a long-form path, leaving the last error as it was.
DWORD AttributesKeepingError(const std::wstring& wide) noexcept {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    SetLastError(error);
    return attributes;
}

bool IsFolderLink(const std::wstring& wide) noexcept {
    const DWORD a = AttributesKeepingError(wide);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFileLink(const std::wstring& wide) noexcept {
    const DWORD a = AttributesKeepingError(wide);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The attribute bits a program may set; none at all is spelt "normal".
DWORD SettableAttributes(std::uint32_t attributes) noexcept {
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
    const DWORD bits = attributes & kSettable;
    if (bits == 0 || bits == FILE_ATTRIBUTE_NORMAL) {
        return FILE_ATTRIBUTE_NORMAL;
    }
    return bits & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
}

// The pack's times and attributes as SetFileInformationByHandle takes them; a zero time leaves that
// time unchanged.
FILE_BASIC_INFO BasicInfo(const FileTimes& times, std::uint32_t attributes) noexcept {
    FILE_BASIC_INFO basic{};
    basic.CreationTime = ToLargeInteger(times.creation);
    basic.LastAccessTime = ToLargeInteger(times.access);
    basic.LastWriteTime = ToLargeInteger(times.write);
    basic.FileAttributes = SettableAttributes(attributes);
    return basic;
}

// NtFlushBuffersFileEx, from Windows 8 on; looked up once at run time (Wine 8 has none).
using FlushWithFlags = LONG(NTAPI*)(HANDLE file, ULONG flags, PVOID parameters, ULONG size, PIO_STATUS_BLOCK status);
constexpr ULONG kFlushNoSync = 0x00000002;  // FLUSH_FLAGS_NO_SYNC

FlushWithFlags FlushBuffersFileEx() noexcept {
    static const FlushWithFlags flush = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtFlushBuffersFileEx") : nullptr;
        return reinterpret_cast<FlushWithFlags>(reinterpret_cast<void (*)()>(found));
    }();
    return flush;
}

class WindowsFiles final : public FileOperations, public FolderOperations {
  public:
    // File operations.

    NativeFile OpenForReading(std::string_view path) noexcept override {
        const std::wstring wide = WidePath(path);
        if (wide.empty()) {
            return kNoFile;
        }
        const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<NativeFile>(h);
    }

    FsStatus CreateForWriting(std::string_view path, NativeFile* file) noexcept override {
        *file = kNoFile;
        const std::wstring wide = WidePath(path);
        if (wide.empty()) {
            return FsStatus::kFailed;
        }
        // A new file (the common case) costs one call. A name in use is looked at first: Windows refuses to
        // replace a read-only file, but Wine run by root replaces it, and the refusal must hold there too.
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
            // Nor is anything written through a link (a symbolic link or a junction) into its target.
            const DWORD existing = GetFileAttributesW(wide.c_str());
            if (existing != INVALID_FILE_ATTRIBUTES &&
                (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FsStatus::kFailed;
            }
            h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (h == INVALID_HANDLE_VALUE) {
            return GetLastError() == ERROR_PATH_NOT_FOUND ? FsStatus::kParentMissing : FsStatus::kFailed;
        }
        *file = reinterpret_cast<NativeFile>(h);
        return FsStatus::kOk;
    }

    bool ReadAt(NativeFile file, std::uint64_t offset, void* buffer, std::size_t size,
                std::size_t* got) noexcept override {
        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t done = 0;
        // Positioned, then read without an OVERLAPPED: with one, Wine sends its server a completion for
        // every read (in case the handle had a completion port), a round trip per read.
        if (!SetFilePointerEx(ToHandle(file), ToLargeInteger(offset), nullptr, FILE_BEGIN)) {
            *got = 0;
            return false;
        }
        while (done < size) {
            const std::size_t left = size - done;
            const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
            DWORD read = 0;
            if (!ReadFile(ToHandle(file), out + done, ask, &read, nullptr)) {
                if (GetLastError() == ERROR_HANDLE_EOF) {
                    break;
                }
                *got = done;
                return false;
            }
            if (read == 0) {
                break;
            }
            done += read;
        }
        *got = done;
        return true;
    }

    bool FileSize(NativeFile file, std::uint64_t* size) noexcept override {
        LARGE_INTEGER value;
        if (!GetFileSizeEx(ToHandle(file), &value)) {
            return false;
        }
        *size = static_cast<std::uint64_t>(value.QuadPart);
        return true;
    }

    bool Write(NativeFile file, const void* data, std::size_t size) noexcept override {
        DWORD written = 0;
        if (!WriteFile(ToHandle(file), data, static_cast<DWORD>(size), &written, nullptr)) {
            return false;
        }
        if (written != size) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        return true;
    }

    bool Flush(NativeFile file) noexcept override { return FlushFileBuffers(ToHandle(file)) != 0; }

    // The data and the file's metadata go to the disk, without the device's cache flush that makes a
    // full flush slow; the Barrier's full flush later covers them all (NTFS, FAT and exFAT; elsewhere,
    // ReFS say, the call is refused and the caller flushes instead).
    bool WriteOut(NativeFile file) noexcept override {
        const FlushWithFlags flush = FlushBuffersFileEx();
        if (flush == nullptr) {
            return false;
        }
        IO_STATUS_BLOCK status{};
        return flush(ToHandle(file), kFlushNoSync, nullptr, 0, &status) >= 0;
    }

    bool Barrier(NativeFile file) noexcept override { return FlushFileBuffers(ToHandle(file)) != 0; }

    bool Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept override {
        if (GetFileType(ToHandle(file)) != FILE_TYPE_DISK) {
            return true;
        }
        // Times and attributes through the open handle: one call instead of SetFileTime plus a
        // SetFileAttributes that would look the path up again.
        FILE_BASIC_INFO basic = BasicInfo(times, attributes);
        return SetFileInformationByHandle(ToHandle(file), FileBasicInfo, &basic, sizeof basic) != 0;
    }

    void Close(NativeFile file) noexcept override { CloseHandle(ToHandle(file)); }

    // Folder operations.

    // GetFileAttributesExW describes a reparse point itself, never its target: a junction shows as a
    // folder with the reparse-point bit, which is what makes it a link here. Every reparse point counts
    // as one, so nothing walks into what another file system or program put under a name.
    FsStatus Query(std::string_view path, PathInfo* info) noexcept override {
        const std::wstring wide = WidePath(path);
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
            return IsNotFound(GetLastError()) ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        if (info != nullptr) {
            info->isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            info->isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            info->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            info->attributes = data.dwFileAttributes;
            info->times.creation = ToUint64(data.ftCreationTime);
            info->times.access = ToUint64(data.ftLastAccessTime);
            info->times.write = ToUint64(data.ftLastWriteTime);
        }
        return FsStatus::kOk;
    }

    FsStatus CreateFolder(std::string_view path) noexcept override {
        const std::wstring wide = WidePath(path);
        if (wide.empty()) {
            return FsStatus::kFailed;
        }
        if (CreateDirectoryW(wide.c_str(), nullptr)) {
            return FsStatus::kOk;
        }
        switch (GetLastError()) {
            case ERROR_ALREADY_EXISTS:
                return FsStatus::kAlreadyExists;
            case ERROR_PATH_NOT_FOUND:
                return FsStatus::kParentMissing;
            default:
                return FsStatus::kFailed;
        }
    }

    // DeleteFileW removes a file's symbolic link itself, RemoveDirectoryW a junction or a folder's
    // symbolic link itself; neither touches the target. A link of the other kind is taken by the call
    // that fits it.
    FsStatus RemoveFile(std::string_view path) noexcept override {
        const std::wstring wide = WidePath(path);
        if (!wide.empty() && DeleteFileW(wide.c_str())) {
            return FsStatus::kOk;
        }
        if (!wide.empty() && GetLastError() == ERROR_ACCESS_DENIED && IsFolderLink(wide) &&
            RemoveDirectoryW(wide.c_str())) {
            return FsStatus::kOk;
        }
        return IsNotFound(GetLastError()) ? FsStatus::kNotFound : FsStatus::kFailed;
    }

    FsStatus RemoveFolder(std::string_view path) noexcept override {
        const std::wstring wide = WidePath(path);
        if (!wide.empty() && RemoveDirectoryW(wide.c_str())) {
            return FsStatus::kOk;
        }
        if (!wide.empty() && GetLastError() == ERROR_DIRECTORY && IsFileLink(wide) && DeleteFileW(wide.c_str())) {
            return FsStatus::kOk;
        }
        return IsNotFound(GetLastError()) ? FsStatus::kNotFound : FsStatus::kFailed;
    }

    FsStatus Move(std::string_view from, std::string_view to, bool durable) noexcept override {
        const std::wstring source = WidePath(from);
        const std::wstring target = WidePath(to);
        if (source.empty() || target.empty()) {
            return FsStatus::kFailed;
        }
        // No MOVEFILE_REPLACE_EXISTING and no MOVEFILE_COPY_ALLOWED: a rename within the volume or nothing.
        if (MoveFileExW(source.c_str(), target.c_str(), durable ? MOVEFILE_WRITE_THROUGH : 0)) {
            return FsStatus::kOk;
        }
        switch (GetLastError()) {
            case ERROR_ALREADY_EXISTS:
            case ERROR_FILE_EXISTS:
                return FsStatus::kAlreadyExists;
            case ERROR_FILE_NOT_FOUND:
                return FsStatus::kNotFound;
            case ERROR_NOT_SAME_DEVICE:
                return FsStatus::kOtherVolume;
            case ERROR_PATH_NOT_FOUND:
                // Either path may have a folder missing on the way; only the target's can be made.
                return GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES ? FsStatus::kNotFound
                                                                                     : FsStatus::kParentMissing;
            default:
                return FsStatus::kFailed;
        }
    }

    // The folder opened once and read in large pieces, until the system says there are no more: a file
    // system may hand back a piece with room left before the end (a network share does), so a piece's
    // fill says nothing, and a listing cut short would hide a user's file from what the commit plans.
    FsStatus List(std::string_view folder, std::vector<FolderItem>* items) override {
        items->clear();
        const std::wstring wide = WidePath(folder);
        if (wide.empty()) {
            return FsStatus::kFailed;
        }
        ScopedFileHandle dir(CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!dir) {
            return IsNotFound(GetLastError()) ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        constexpr std::size_t kPiece = 64 * 1024;
        std::vector<std::uint64_t> buffer(kPiece / sizeof(std::uint64_t));  // aligned as the entries need
        const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
        FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
        DWORD error = ERROR_NO_MORE_FILES;
        bool more = true;
        while (more) {
            if (!GetFileInformationByHandleEx(dir.Get(), kind, buffer.data(), static_cast<DWORD>(kPiece))) {
                error = GetLastError();
                break;
            }
            kind = FileIdBothDirectoryInfo;
            for (std::size_t at = 0;;) {
                const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(base + at);
                const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
                if (name != L"." && name != L"..") {
                    FolderItem item;
                    // A name with a surrogate without its partner could not be reached again by a UTF-8 path.
                    if (!Utf16ToUtf8(name, &item.name)) {
                        error = ERROR_NO_UNICODE_TRANSLATION;
                        more = false;
                        break;
                    }
                    item.attributes = info->FileAttributes;
                    item.isFolder = (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                    item.isLink = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                    item.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
                    item.writeTime = static_cast<std::uint64_t>(info->LastWriteTime.QuadPart);
                    items->push_back(std::move(item));
                }
                if (info->NextEntryOffset == 0) {
                    break;
                }
                at += info->NextEntryOffset;
            }
        }
        dir.Close();
        if (error == ERROR_INVALID_PARAMETER) {
            error = ERROR_DIRECTORY;  // a file, not a folder
        }
        if (error != ERROR_NO_MORE_FILES) {
            SetLastError(error);
            return error == ERROR_DIRECTORY ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        return FsStatus::kOk;
    }

    bool SetAttributes(std::string_view path, std::uint32_t attributes) noexcept override {
        const std::wstring wide = WidePath(path);
        return !wide.empty() && SetFileAttributesW(wide.c_str(), SettableAttributes(attributes)) != 0;
    }

    bool SetTimesAndAttributes(std::string_view path, const FileTimes& times,
                               std::uint32_t attributes) noexcept override {
        const std::wstring wide = WidePath(path);
        if (wide.empty()) {
            return false;
        }
        // Opened for its attributes only: that is allowed on a read-only file, and it is no access that
        // another program's sharing mode can refuse.
        ScopedFileHandle file(
            CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file) {
            return false;
        }
        FILE_BASIC_INFO basic = BasicInfo(times, attributes);
        const bool set = SetFileInformationByHandle(file.Get(), FileBasicInfo, &basic, sizeof basic) != 0;
        const DWORD error = GetLastError();
        file.Close();
        SetLastError(error);
        return set;
    }

    std::uint32_t LastError() const noexcept override { return GetLastError(); }
};

}  // namespace

bool FailUntranslatable() noexcept {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
}

std::wstring WidePath(std::string_view path) noexcept {
    std::wstring wide;
    if (!Utf8ToUtf16(path, &wide)) {
        FailUntranslatable();
        return {};
    }
    if (wide.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    std::wstring longPath;
    if (!ToLongPath(std::move(wide), &longPath)) {
        return {};
    }
    return longPath;
}

bool IsTransientRefusal(PatientFolders::Call call, std::string_view path, std::uint32_t error) noexcept {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return true;
        case ERROR_ACCESS_DENIED: {
            // What a scanner's handle causes, but also what a read-only file or a folder gets from
            // DeleteFileW for good: those are not waited for. A file whose deletion is pending cannot even
            // be looked at (access denied again): that passes when the last handle to it is closed.
            if (call != PatientFolders::Call::kRemoveFile) {
                return true;
            }
            const std::wstring wide = WidePath(path);
            const DWORD a = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
            const bool pending = a == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_ACCESS_DENIED;
            SetLastError(error);
            return pending ||
                   (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0);
        }
        case ERROR_DIR_NOT_EMPTY:
            // A file deleted inside it that some program still has open keeps its name until closed.
            return call == PatientFolders::Call::kRemoveFolder;
        default:
            return false;
    }
}

std::string FoldName(std::string_view utf8) {
    std::string out(utf8);
    if (FoldAscii(out)) {
        return out;
    }
    // The system's table, one UTF-16 unit at a time; LCMapStringW without LCMAP_LINGUISTIC_CASING uses
    // the file system's casing rules, the same table CompareStringOrdinal ignores case by. Text that
    // is not UTF-8 is mapped in its valid stretches only.
    const auto upper = [](std::string_view text, std::string* to) {
        std::wstring wide;
        std::string mapped;
        if (!Utf8ToUtf16(text, &wide) || wide.empty() ||
            LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), wide.data(),
                         static_cast<int>(wide.size())) == 0 ||
            !Utf16ToUtf8(std::wstring_view(wide), &mapped)) {
            *to += text;
            return;
        }
        *to += mapped;
    };
    std::string folded;
    folded.reserve(out.size());
    std::size_t start = 0;
    for (std::size_t at = 0; at < out.size();) {
        char32_t c;
        const std::size_t before = at;
        if (!NextCodePoint(out, &at, &c)) {
            upper(std::string_view(out).substr(start, before - start), &folded);
            folded += out[at++];
            start = at;
        }
    }
    upper(std::string_view(out).substr(start), &folded);
    return folded;
}

std::string LongPathForm(std::string_view path) {
    std::string utf8;
    const std::wstring wide = WidePath(path);
    return !wide.empty() && Utf16ToUtf8(std::wstring_view(wide), &utf8) ? utf8 : std::string();
}

namespace {

WindowsFiles& TheFiles() noexcept {
    static WindowsFiles files;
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
