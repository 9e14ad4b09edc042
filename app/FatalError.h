// The one report of an error the program cannot recover from: a box, then shutdown, exit code -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumo {

inline constexpr std::uint32_t kFatalExitCode = 0xFFFFFFFFu;

// The text of the box, as UTF-16, built into `out` (at most `capacity` characters with the NUL) without
// touching the heap, because it also reports a heap that is out of memory. Returns the length.
std::size_t FormatFatalErrorText(std::string_view text, std::int32_t code, std::int32_t windowId,
                                 std::int32_t controlId, wchar_t* out, std::size_t capacity) noexcept;

// What the program releases at the end of a fatal error, before the process ends. Runs on whatever
// thread raised the error, and may find another fatal error under way only on that thread.
class FatalShutdownHook {
  public:
    virtual void OnFatalError() noexcept = 0;

  protected:
    virtual ~FatalShutdownHook() = default;
};

// Registers the hook the box runs (nullptr: none, as before start-up, when there is nothing to release).
void SetFatalShutdownHook(FatalShutdownHook* hook) noexcept;

// Shows the box (caption "错误", error icon, OK, no owner), runs the registered shutdown hook and ends
// the process with kFatalExitCode. `text` is UTF-8.
[[noreturn]] void FatalError(std::string_view text, std::int32_t code, std::int32_t windowId,
                             std::int32_t controlId) noexcept;

// A request for `size` bytes of program memory failed.
[[noreturn]] void AllocationFailed(std::size_t size) noexcept;

}  // namespace lumo
