// The count behind MayStartThread, which only tests set (testing/ThreadRefusal.h).
#include "platform/ThreadStart.h"

#include <atomic>

namespace lumo {

namespace {

// How many more threads may be made before the "system" refuses; negative: no limit.
std::atomic<int> threadsBeforeRefusal{-1};

}  // namespace

// Declared for the tests in testing/ThreadRefusal.h, above this layer.
void SetThreadsBeforeRefusal(int threads) noexcept;

void SetThreadsBeforeRefusal(int threads) noexcept {
    threadsBeforeRefusal = threads;
}

bool MayStartThread() noexcept {
    for (int left = threadsBeforeRefusal.load(); left >= 0;) {
        if (left == 0) {
            return false;
        }
        if (threadsBeforeRefusal.compare_exchange_weak(left, left - 1)) {
            break;
        }
    }
    return true;
}

}  // namespace lumo
