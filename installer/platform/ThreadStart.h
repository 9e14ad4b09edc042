// Starting a pool's threads without letting a refusal end the program: std::thread throws when the
// system cannot make one, and the pools that call this run in noexcept code. A pool runs with the
// threads it got; the calling thread is always one of them.
#pragma once

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace lumo {

// A pool of workers that mostly wait (on the disk, a scanner's look at each file closed, the Wine
// server) takes one per processor by default, at least 2 (so that the waits overlap even on one core)
// and at most 8: under Wine more crowd the window's own calls to the server (with 32, a close request's
// question once took over 8 s to show during an install).
inline constexpr unsigned kDefaultMaxThreads = 8;

[[nodiscard]] inline unsigned DefaultThreads() noexcept {
    return std::clamp(std::thread::hardware_concurrency(), 2u, kDefaultMaxThreads);
}

// The threads that close what `writers` write. On Windows a virus scanner looks at each file inside
// CloseHandle (1 to 10 ms), so the closes go to threads of their own: half as many as the writers, a close
// being one call where a writer makes several, and every thread more crowding Wine's server (with 8
// writers and 8 closers, the cancel question once took over 8 s to show on a loaded machine). Elsewhere a
// close takes microseconds, and handing it to another thread costs more than it saves (the sample pack
// natively: 0.10 s with 4 closers, 0.07 s without): the writers close their own.
[[nodiscard]] constexpr unsigned CloserThreads(unsigned writers) noexcept {
#ifdef _WIN32
    return (writers + 1) / 2;
#else
    static_cast<void>(writers);
    return 0;
#endif
}

// Whether the system may be asked for one more thread: false only where a test plays a system that has
// none left to give (testing/ThreadRefusal.h).
[[nodiscard]] bool MayStartThread() noexcept;

// Adds a thread running `work` to `threads`; false when it could not be made.
template <typename Work>
[[nodiscard]] bool TryStartThread(std::vector<std::thread>& threads, Work&& work) noexcept {
    if (!MayStartThread()) {
        return false;
    }
    try {
        threads.emplace_back(std::forward<Work>(work));
        return true;
    } catch (...) {  // std::system_error from the system, or no memory for the vector
        return false;
    }
}

}  // namespace lumo
