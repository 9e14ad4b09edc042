// What the installer asks of the system beside its files: the application-data folder, the message box,
// the ANSI code page, error texts and their kinds, the install lock, free space and the clock. One real
// implementation per platform (SystemServices_win.cpp, SystemServices_posix.cpp); the tests' double is
// MemoryFileSystem. Text is UTF-8 on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumo {

enum class MessageIcon { kNone, kError, kInformation };

// What a system error code means for what the user can do about it.
enum class ErrorKind {
    kOther,
    kNoSpace,  // the disk or the user's quota is full
    kInUse,    // another program has the file open or locked
    kDenied,   // no right to write there, or the medium is write-protected
};

// A moment on the local clock, to the second, as the user's calendar gives it.
struct LocalTime {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Held while an install works on its scripts folder; released when destroyed, or by the system when the
// process ends, however it ends.
class InstallLock {
  public:
    virtual ~InstallLock() = default;
};

// A call that fails leaves the system's error code for LastError(), to be read at once, before any other
// call on the same thread. The real implementations are stateless, so one instance serves every thread.
class SystemServices {
  public:
    virtual ~SystemServices() = default;

    // The per-user application-data folder, ending with a separator; empty when the system cannot tell.
    [[nodiscard]] virtual std::string AppDataFolder() = 0;
    // Task-modal, no owner, a single OK button; waits until it is closed.
    virtual void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) noexcept = 0;
    // Bytes in the system's ANSI code page to UTF-8; false when they are not valid in it.
    [[nodiscard]] virtual bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const = 0;
    // The system's own words for an error code, in UTF-8, in Chinese where the system has them.
    [[nodiscard]] virtual std::string ErrorText(std::uint32_t code) const = 0;
    // What kind of error the code is (the codes of this system's file and folder operations).
    [[nodiscard]] virtual ErrorKind KindOf(std::uint32_t code) const noexcept = 0;
    // Waits until no other install, in this process or another, works on `scriptsDir`, then holds it.
    // `waiting` is called once, before the wait, when there is one. nullptr (LastError() tells why) when
    // the lock cannot be made at all.
    [[nodiscard]] virtual std::unique_ptr<InstallLock> LockInstallTarget(std::string_view scriptsDir,
                                                                         const std::function<void()>& waiting) = 0;
    // The bytes free to this user on the volume that holds `folder`; false when the system cannot tell.
    [[nodiscard]] virtual bool FreeSpace(std::string_view folder, std::uint64_t* bytes) = 0;
    // The local time now (a backup folder is named by it).
    [[nodiscard]] virtual LocalTime Now() const = 0;

    [[nodiscard]] virtual std::uint32_t LastError() const noexcept = 0;
};

// This system's services (SystemPlatform() hands them out with the file and folder operations).
[[nodiscard]] SystemServices& TheSystemServices() noexcept;

}  // namespace lumo
