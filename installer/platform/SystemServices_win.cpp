// The system services on Windows: the shell's application-data folder, a task-modal message box, the
// ANSI code page through MultiByteToWideChar, FormatMessage's texts, a named mutex per scripts folder as
// the install lock, GetDiskFreeSpaceEx and the local clock.
#include "platform/SystemServices.h"

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <utility>

#include "platform/ScopedWin.h"
#include "platform/WideApi_win.h"
#include "text/Utf16.h"

namespace lumo {
namespace {

// A named mutex: the system releases it (as abandoned) when the process ends, however it ends. A mutex
// belongs to the thread that took it, so the lock is given back on that thread.
class MutexLock final : public InstallLock {
  public:
    explicit MutexLock(ScopedHandle mutex) noexcept : mutex_(std::move(mutex)) {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() override { ReleaseMutex(mutex_.Get()); }

  private:
    ScopedHandle mutex_;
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

class WindowsServices final : public SystemServices {
  public:
    std::string AppDataFolder() override {
        wchar_t buffer[MAX_PATH + 1] = {};
        if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_APPDATA, FALSE) || buffer[0] == L'\0') {
            return {};
        }
        std::string folder;
        if (!Utf16ToUtf8(std::wstring_view(buffer), &folder)) {
            FailUntranslatable();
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
        if (!Utf8ToUtf16(text, &wideText) || !Utf8ToUtf16(caption, &wideCaption)) {
            FailUntranslatable();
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
        return Utf16ToUtf8(std::wstring_view(wide), utf8) || FailUntranslatable();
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
        const bool narrowed = Utf16ToUtf8(std::wstring_view(buffer, end), &text) || FailUntranslatable();
        LocalFree(buffer);
        return narrowed ? text : "error " + std::to_string(code);
    }

    ErrorKind KindOf(std::uint32_t code) const noexcept override {
        switch (code) {
            case ERROR_HANDLE_DISK_FULL:
            case ERROR_DISK_FULL:
                return ErrorKind::kNoSpace;
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_USER_MAPPED_FILE:
                return ErrorKind::kInUse;
            case ERROR_ACCESS_DENIED:
            case ERROR_WRITE_PROTECT:
                return ErrorKind::kDenied;
            default:
                return ErrorKind::kOther;
        }
    }

    std::unique_ptr<InstallLock> LockInstallTarget(std::string_view scriptsDir,
                                                   const std::function<void()>& waiting) override {
        const std::wstring folder = WidePath(scriptsDir);
        if (folder.empty()) {
            return nullptr;
        }
        ScopedHandle mutex(CreateMutexW(nullptr, FALSE, LockName(folder).c_str()));
        if (!mutex) {
            return nullptr;
        }
        DWORD waited = WaitForSingleObject(mutex.Get(), 0);
        if (waited == WAIT_TIMEOUT) {
            if (waiting) {
                waiting();
            }
            waited = WaitForSingleObject(mutex.Get(), INFINITE);
        }
        // Abandoned: the last holder ended without letting go (killed, say); what it left is repaired
        // under this lock.
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            const DWORD error = GetLastError();
            mutex.Close();
            SetLastError(error);
            return nullptr;
        }
        return std::make_unique<MutexLock>(std::move(mutex));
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

    LocalTime Now() const override {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    }

    std::uint32_t LastError() const noexcept override { return GetLastError(); }
};

}  // namespace

SystemServices& TheSystemServices() noexcept {
    static WindowsServices services;
    return services;
}

}  // namespace lumo
