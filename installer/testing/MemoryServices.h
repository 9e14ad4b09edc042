// The system services of the in-memory platform, of which MemoryFileSystem is made: they answer what a
// test sets, keep the messages they were asked to show, and lock scripts folders within the process.
// Safe to use from several threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemServices.h"

namespace lumo {

class MemoryServices : public SystemServices {
  public:
    // `ignoresCase`: two spellings of a folder that differ only in case (FoldName) are one to the lock.
    // The error codes of the in-memory platform (the POSIX numbers, for familiarity; 32 as on Windows),
    // on every platform alike: so a test's expectations do not depend on where it runs.
    static constexpr std::uint32_t kNotFound = 2;
    static constexpr std::uint32_t kNotSameDevice = 18;
    static constexpr std::uint32_t kIoError = 5;
    static constexpr std::uint32_t kAccessDenied = 13;
    static constexpr std::uint32_t kExists = 17;
    static constexpr std::uint32_t kIsFolder = 21;
    static constexpr std::uint32_t kNoSpace = 28;
    static constexpr std::uint32_t kInUse = 32;
    static constexpr std::uint32_t kNotEmpty = 39;
    static constexpr std::uint32_t kPathTooLong = 206;

    explicit MemoryServices(bool ignoresCase) noexcept : ignoresCase_(ignoresCase) {}

    // What FreeSpace reports, whatever the disk has: a disk can fill up after it was asked.
    std::uint64_t freeSpace = std::numeric_limits<std::uint64_t>::max();
    std::string appDataFolder;
    std::function<bool(std::string_view bytes, std::string* utf8)> ansiDecoder;
    // What Now() answers.
    static constexpr LocalTime kFirstClock{2027, 1, 4, 13, 58, 6};
    LocalTime clock = kFirstClock;
    // Each box shown, as "caption: text".
    std::vector<std::string> messages;

    // Back to the answers of a new one; locks held stay held.
    void ResetServices();

    std::string AppDataFolder() override { return appDataFolder; }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) noexcept override;
    // `ansiDecoder` when set; else Latin-1, except that 0x80-0x9F do not decode, so callers meet both outcomes.
    bool AnsiToUtf8(std::string_view bytes, std::string* utf8) const override;
    std::string ErrorText(std::uint32_t code) const override;
    ErrorKind KindOf(std::uint32_t code) const noexcept override;
    std::unique_ptr<InstallLock> LockInstallTarget(std::string_view scriptsDir,
                                                   const std::function<void()>& waiting) override;
    // `freeSpace`, or false when it is 0 (the system could not tell).
    bool FreeSpace(std::string_view folder, std::uint64_t* bytes) override;
    LocalTime Now() const override { return clock; }
    // Nothing here fails; MemoryFileSystem reports its own errors through this too.
    std::uint32_t LastError() const noexcept override { return 0; }

  private:
    class Lock;

    const bool ignoresCase_;
    std::mutex messagesMutex_;
    std::mutex lockMutex_;
    std::condition_variable lockReleased_;
    std::set<std::string, std::less<>> locked_;
};

}  // namespace lumo
