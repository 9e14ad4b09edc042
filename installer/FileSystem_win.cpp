// The platform layer on Windows: the wide-character API only, paths converted from UTF-8 at the edge.
#include "FileSystem.h"

#include <shlobj.h>
#include <windows.h>

#include <string>

#include "Utf16.h"

namespace lumo {
namespace {

// UTF-8 to UTF-16; false, with the error the system gives for such text, when it is not UTF-8.
bool Widen(std::string_view text, std::wstring* wide) noexcept {
    if (!Utf8ToUtf16(text, wide)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return true;
}

// UTF-16 from the system to UTF-8; false, with the error set, for a surrogate without its partner, which
// no UTF-8 name could reach again.
bool Narrow(std::wstring_view text, std::string* utf8) noexcept {
    if (!Utf16ToUtf8(text, utf8)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return true;
}

// A path for the wide API; an empty result means the conversion failed and the error is set.
std::wstring WidePath(std::string_view path) noexcept {
    std::wstring wide;
    if (!Widen(path, &wide)) {
        return {};
    }
    if (wide.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
    }
    return wide;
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

// A named mutex: the system releases it (as abandoned) when the process ends, however it ends. A mutex
// belongs to the thread that took it, so the lock is given back on that thread.
class MutexLock final : public InstallLock {
  public:
    explicit MutexLock(HANDLE mutex) noexcept : mutex_(mutex) {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() override {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }

  private:
    HANDLE mutex_;
};

// The mutex's name for a scripts folder: the same for every spelling of the path that Windows takes for
// the same folder (case, slashes, a trailing separator).
std::wstring LockName(const std::wstring& folder) {
    std::wstring key = folder;
    for (wchar_t& c : key) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    while (key.size() > 1 && key.back() == L'\\') {
        key.pop_back();
    }
    if (!key.empty()) {
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, key.data(), static_cast<int>(key.size()), key.data(),
                     static_cast<int>(key.size()));
    }
    // FNV-1a over the UTF-16 units: the name itself may hold no backslash and must stay short.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const wchar_t c : key) {
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ULL;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\LumoInstaller-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

class WindowsPlatform final : public FileOperations, public FolderOperations, public SystemServices {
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
            const DWORD existing = GetFileAttributesW(wide.c_str());
            if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0) {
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
        while (done < size) {
            OVERLAPPED at{};
            const std::uint64_t position = offset + done;
            at.Offset = static_cast<DWORD>(position);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            const std::size_t left = size - done;
            const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
            DWORD read = 0;
            if (!ReadFile(ToHandle(file), out + done, ask, &read, &at)) {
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

    bool Finish(NativeFile file, const FileTimes& times, std::uint32_t attributes) noexcept override {
        if (GetFileType(ToHandle(file)) != FILE_TYPE_DISK) {
            return true;
        }
        // Times and attributes through the open handle: one call instead of SetFileTime plus a
        // SetFileAttributes that would look the path up again. Zero leaves a time unchanged.
        FILE_BASIC_INFO basic{};
        basic.CreationTime = ToLargeInteger(times.creation);
        basic.LastAccessTime = ToLargeInteger(times.access);
        basic.LastWriteTime = ToLargeInteger(times.write);
        basic.FileAttributes = SettableAttributes(attributes);
        return SetFileInformationByHandle(ToHandle(file), FileBasicInfo, &basic, sizeof basic) != 0;
    }

    void Close(NativeFile file) noexcept override { CloseHandle(ToHandle(file)); }

    // Folder operations.

    FsStatus Query(std::string_view path, PathInfo* info) noexcept override {
        const std::wstring wide = WidePath(path);
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
            return IsNotFound(GetLastError()) ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        if (info != nullptr) {
            info->isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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

    FsStatus RemoveFile(std::string_view path) noexcept override {
        const std::wstring wide = WidePath(path);
        if (!wide.empty() && DeleteFileW(wide.c_str())) {
            return FsStatus::kOk;
        }
        return IsNotFound(GetLastError()) ? FsStatus::kNotFound : FsStatus::kFailed;
    }

    FsStatus RemoveFolder(std::string_view path) noexcept override {
        const std::wstring wide = WidePath(path);
        if (!wide.empty() && RemoveDirectoryW(wide.c_str())) {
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
            case ERROR_PATH_NOT_FOUND:
                // Either path may have a folder missing on the way; only the target's can be made.
                return GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES ? FsStatus::kNotFound
                                                                                     : FsStatus::kParentMissing;
            default:
                return FsStatus::kFailed;
        }
    }

    FsStatus List(std::string_view folder, std::vector<FolderItem>* items) override {
        items->clear();
        std::wstring pattern = WidePath(folder);
        if (pattern.empty()) {
            return FsStatus::kFailed;
        }
        if (pattern.back() != L'\\' && pattern.back() != L'/') {
            pattern += L'\\';
        }
        pattern += L'*';
        WIN32_FIND_DATAW data;
        const HANDLE find =
            FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            return IsNotFound(GetLastError()) ? FsStatus::kNotFound : FsStatus::kFailed;
        }
        DWORD error = ERROR_NO_MORE_FILES;
        for (;;) {
            if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) {
                FolderItem item;
                if (!Narrow(data.cFileName, &item.name)) {
                    error = ERROR_NO_UNICODE_TRANSLATION;
                    break;
                }
                item.attributes = data.dwFileAttributes;
                item.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                item.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                item.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
                item.writeTime = ToUint64(data.ftLastWriteTime);
                items->push_back(std::move(item));
            }
            if (!FindNextFileW(find, &data)) {
                error = GetLastError();
                break;
            }
        }
        FindClose(find);
        if (error != ERROR_NO_MORE_FILES) {
            SetLastError(error);
            return FsStatus::kFailed;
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
        const HANDLE file =
            CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        FILE_BASIC_INFO basic{};
        basic.CreationTime = ToLargeInteger(times.creation);
        basic.LastAccessTime = ToLargeInteger(times.access);
        basic.LastWriteTime = ToLargeInteger(times.write);
        basic.FileAttributes = SettableAttributes(attributes);
        const bool set = SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
        const DWORD error = GetLastError();
        CloseHandle(file);
        SetLastError(error);
        return set;
    }

    // System services.

    std::string AppDataFolder() override {
        wchar_t buffer[MAX_PATH + 1] = {};
        if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_APPDATA, FALSE) || buffer[0] == L'\0') {
            return {};
        }
        std::string folder;
        if (!Narrow(buffer, &folder)) {
            return {};
        }
        if (!folder.empty() && folder.back() != '\\') {
            folder += '\\';
        }
        return folder;
    }

    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) noexcept override {
        std::wstring wideText;
        std::wstring wideCaption;
        if (!Widen(text, &wideText) || !Widen(caption, &wideCaption)) {
            return;
        }
        UINT type = MB_OK | MB_TASKMODAL;
        if (icon == MessageIcon::kError) {
            type |= MB_ICONERROR;
        } else if (icon == MessageIcon::kInformation) {
            type |= MB_ICONINFORMATION;
        }
        MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), type);
    }

    bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const override {
        if (bytes.empty()) {
            utf8->clear();
            return true;
        }
        const int size = static_cast<int>(bytes.size());
        const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
        if (length <= 0) {
            return false;
        }
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length) != length) {
            return false;
        }
        return Narrow(wide, utf8);
    }

    std::string ErrorText(std::uint32_t code) const override {
        // The boxes speak Chinese: the system's Chinese text where it has one (a Chinese Windows, or a
        // Western one with the language pack), else its own language rather than nothing.
        constexpr DWORD kFlags =
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
        wchar_t* buffer = nullptr;
        DWORD length = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED),
                                      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length == 0 || buffer == nullptr) {
            buffer = nullptr;
            length = FormatMessageW(kFlags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        }
        if (length == 0 || buffer == nullptr) {
            return "error " + std::to_string(code);
        }
        DWORD end = length;
        while (end > 0 && (buffer[end - 1] == L'\r' || buffer[end - 1] == L'\n' || buffer[end - 1] == L' ')) {
            --end;
        }
        std::string text;
        const bool narrowed = Narrow(std::wstring_view(buffer, end), &text);
        LocalFree(buffer);
        return narrowed ? text : "error " + std::to_string(code);
    }

    std::unique_ptr<InstallLock> LockInstallTarget(std::string_view scriptsDir,
                                                   const std::function<void()>& waiting) override {
        const std::wstring folder = WidePath(scriptsDir);
        if (folder.empty()) {
            return nullptr;
        }
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, LockName(folder).c_str());
        if (mutex == nullptr) {
            return nullptr;
        }
        DWORD waited = WaitForSingleObject(mutex, 0);
        if (waited == WAIT_TIMEOUT) {
            if (waiting) {
                waiting();
            }
            waited = WaitForSingleObject(mutex, INFINITE);
        }
        // Abandoned: the last holder ended without letting go (killed, say); what it left is repaired
        // under this lock.
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            const DWORD error = GetLastError();
            CloseHandle(mutex);
            SetLastError(error);
            return nullptr;
        }
        return std::make_unique<MutexLock>(mutex);
    }

    bool FreeSpace(std::string_view folder, std::uint64_t* bytes) override {
        // The figure for this user, quotas included.
        ULARGE_INTEGER available{};
        const std::wstring wide = WidePath(folder);
        if (wide.empty() || !GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
            return false;
        }
        *bytes = available.QuadPart;
        return true;
    }

    std::uint32_t LastError() const noexcept override { return GetLastError(); }
};

}  // namespace

Platform SystemPlatform() noexcept {
    static WindowsPlatform platform;
    return Platform(platform);
}

}  // namespace lumo
