// The in-process lock and condition variable on Windows (Sync.h).
#include "platform/Sync.h"

#include <windows.h>

#include <algorithm>

namespace lumo {
namespace {

// Forwards the calls of Mutex and ConditionVariable to the Win32 slim lock and condition variable
// functions, which work directly on the one-pointer members that the two classes hold. The helpers
// only change the pointer's type, so nothing is allocated, and no destructor has anything to free.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "Sync.h keeps each in one pointer, zero as the static initialiser has it");

PSRWLOCK Srw(void** slot) noexcept {
    return reinterpret_cast<PSRWLOCK>(slot);
}

PCONDITION_VARIABLE Condition(void** slot) noexcept {
    return reinterpret_cast<PCONDITION_VARIABLE>(slot);
}

}  // namespace

void Mutex::lock() noexcept {
    AcquireSRWLockExclusive(Srw(&lock_));
}

void Mutex::unlock() noexcept {
    ReleaseSRWLockExclusive(Srw(&lock_));
}

bool Mutex::try_lock() noexcept {
    return TryAcquireSRWLockExclusive(Srw(&lock_)) != 0;
}

void ConditionVariable::notify_one() noexcept {
    WakeConditionVariable(Condition(&condition_));
}

void ConditionVariable::notify_all() noexcept {
    WakeAllConditionVariable(Condition(&condition_));
}

// The final 0 says the lock is held exclusively, which must match how Mutex::lock() takes it.
void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
    (void)SleepConditionVariableSRW(Condition(&condition_), Srw(&lock.mutex()->lock_), INFINITE, 0);
}

bool ConditionVariable::wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout) {
    // A negative timeout becomes 0 first: cast directly, -5 would turn into 4294967291 ms, a wait
    // of almost 50 days.
    const auto ms = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
    return SleepConditionVariableSRW(Condition(&condition_), Srw(&lock.mutex()->lock_), ms, 0) != 0;
}

}  // namespace lumo
