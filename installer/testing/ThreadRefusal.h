// For the tests: a system that gives only so many more threads and then refuses, as one short of memory
// or of handles does (TryStartThread then says false).
#pragma once

namespace lumo {

// How many more threads may be made before a refusal; negative: no limit (platform/ThreadStart.cpp).
void SetThreadsBeforeRefusal(int threads) noexcept;

// Gives `threads` more threads during its scope, then refuses; no limit again once it ends.
class ThreadRefusal {
  public:
    explicit ThreadRefusal(int threads) noexcept { SetThreadsBeforeRefusal(threads); }
    ThreadRefusal(const ThreadRefusal&) = delete;
    ThreadRefusal& operator=(const ThreadRefusal&) = delete;
    ~ThreadRefusal() { SetThreadsBeforeRefusal(-1); }
};

}  // namespace lumo
