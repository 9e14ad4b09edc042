// Starting a pool's threads without letting a refusal end the program: std::thread throws when the
// system cannot make one, and the pools that call this run in noexcept code. A pool runs with the
// threads it got; the calling thread is always one of them.
#pragma once

#include <thread>
#include <utility>
#include <vector>

namespace lumo {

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
