// A lock and a condition variable that stay inside the process: on Windows a slim reader/writer lock and
// a condition variable, whose uncontended and contended paths alike need no kernel object; elsewhere the
// standard ones. (This toolchain's std::mutex and std::condition_variable wait on semaphores through
// winpthreads: every wait and every wake is a kernel call, under Wine a round trip to its server.) Used
// as std::mutex and std::condition_variable are, with std::lock_guard and std::unique_lock.
#pragma once

#include <chrono>
#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace lumo {

class Mutex {
  public:
    Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

#ifdef _WIN32
    void lock() noexcept;
    void unlock() noexcept;
    [[nodiscard]] bool try_lock() noexcept;
#else
    void lock() {
        mutex_.lock();
    }
    void unlock() {
        mutex_.unlock();
    }
    [[nodiscard]] bool try_lock() {
        return mutex_.try_lock();
    }
#endif

  private:
    friend class ConditionVariable;
#ifdef _WIN32
    void* lock_ = nullptr;  // an SRWLOCK, statically initialised as SRWLOCK_INIT is
#else
    std::mutex mutex_;
#endif
};

class ConditionVariable {
  public:
    ConditionVariable() noexcept = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    void notify_one() noexcept;
    void notify_all() noexcept;
    // The lock held on entry and on return, as with the standard one; a wake may be spurious.
    void wait(std::unique_lock<Mutex>& lock);
    template <typename Ready>
    void wait(std::unique_lock<Mutex>& lock, Ready ready) {
        while (!ready()) {
            wait(lock);
        }
    }
    // False when the time ran out.
    bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout);

  private:
#ifdef _WIN32
    void* condition_ = nullptr;  // a CONDITION_VARIABLE, as CONDITION_VARIABLE_INIT
#else
    std::condition_variable condition_;
#endif
};

#ifndef _WIN32
inline void ConditionVariable::notify_one() noexcept {
    condition_.notify_one();
}
inline void ConditionVariable::notify_all() noexcept {
    condition_.notify_all();
}
inline void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
    std::unique_lock<std::mutex> inner(lock.mutex()->mutex_, std::adopt_lock);
    condition_.wait(inner);
    (void)inner.release();
}
inline bool ConditionVariable::wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> inner(lock.mutex()->mutex_, std::adopt_lock);
    const bool woken = condition_.wait_for(inner, timeout) == std::cv_status::no_timeout;
    (void)inner.release();
    return woken;
}
#endif

}  // namespace lumo
