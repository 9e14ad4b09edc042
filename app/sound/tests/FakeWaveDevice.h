// A scripted wave output device for the player's tests. It holds the buffers it is handed in order, gives
// them back when the test says so (or by itself, one after another, like a device playing them), writes
// down every call, and writes down every misuse that winmm would refuse or that breaks the player's rules.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sound/WaveDevice.h"

namespace lumo::fake {

using namespace std::chrono_literals;

// The fake's locks, conditions and threads hold no kernel handles once they are done (winpthreads' ones
// would), so that the tests can count the handles a player leaves behind.
class SlimMutex {
  public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* Native() { return &lock_; }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class SlimCondition {
  public:
    void NotifyAll() { WakeAllConditionVariable(&condition_); }

    template <typename Predicate>
    bool WaitFor(std::unique_lock<SlimMutex>& hold, std::chrono::milliseconds limit, Predicate done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            SleepConditionVariableSRW(&condition_, hold.mutex()->Native(), static_cast<DWORD>(left.count()), 0);
        }
        return true;
    }

    template <typename Predicate>
    void Wait(std::unique_lock<SlimMutex>& hold, Predicate done) {
        while (!done()) {
            SleepConditionVariableSRW(&condition_, hold.mutex()->Native(), INFINITE, 0);
        }
    }

  private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

// A Win32 thread running `work`, joined when it goes.
class Thread {
  public:
    explicit Thread(std::function<void()> work)
        : work_(std::move(work)), handle_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() { Join(); }

    void Join() {
        if (handle_ != nullptr) {
            WaitForSingleObject(handle_, INFINITE);
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

  private:
    static DWORD WINAPI Run(void* self) {
        static_cast<Thread*>(self)->work_();
        return 0;
    }

    std::function<void()> work_;
    HANDLE handle_;
};

// A RIFF/WAVE file laid out like the shipped sound (16-bit stereo at 44,100 Hz, an INFO list between the
// format and the samples) whose sample data counts frames: every 4-byte frame holds its own index, so a
// buffer tells where in the data it came from.
std::vector<std::uint8_t> CountingWave(std::uint32_t dataBytes);

// Frames that count on, one after another, from `offset` bytes into the sample data.
struct Run {
    std::uint32_t offset;
    std::uint32_t length;  // in bytes
};

struct Write {
    const WAVEHDR* header;
    std::uint32_t offset;  // where in the sample data the buffer starts
    std::uint32_t length;
    std::size_t queuedBefore;  // buffers the device still held when this one came
    bool countsOn;             // the buffer holds the frames that follow `offset`, and only those
    std::vector<Run> runs;     // what the buffer holds, in order: one run where countsOn
};

// How the devices made from now on behave.
struct Script {
    UINT devices = 1;
    MMRESULT openResult = MMSYSERR_NOERROR;
    // Below zero: buffers come back only when the test gives them back. Otherwise the device gives back
    // its oldest buffer this long after it became the oldest, from a thread of its own.
    int playMs = -1;
    // How many buffers the device gives back by itself; those after are held until the test or a reset
    // takes them.
    std::size_t playLimit = SIZE_MAX;
    HANDLE closeGate = nullptr;  // when set, close waits for this event first
    // When set, the write that makes `gatedWrite` writes holds the caller until this event is set.
    HANDLE writeGate = nullptr;
    std::size_t gatedWrite = 0;
    // Whether the device tells where it is playing: the bytes of the buffers it has played, that is given
    // back other than by a reset.
    bool tellsPosition = false;
};

// What one device saw, kept after the player has deleted the device.
class Record {
  public:
    // Gives back the oldest `count` queued buffers (all of them with SIZE_MAX) on the caller's thread.
    void GiveBack(std::size_t count);
    [[nodiscard]] bool WaitForWrites(std::size_t count, std::chrono::milliseconds limit = 5s);
    [[nodiscard]] bool WaitUntilClosed(std::chrono::milliseconds limit = 5s);

    [[nodiscard]] std::vector<Write> Writes() const;
    // One letter per call: o open, p prepare, u unprepare, w write, z pause, r reset, c close.
    [[nodiscard]] std::string Calls() const;
    [[nodiscard]] std::vector<std::string> Faults() const;
    [[nodiscard]] std::size_t Queued() const;
    [[nodiscard]] bool Open() const;
    [[nodiscard]] bool Closed() const;
    [[nodiscard]] std::chrono::steady_clock::time_point LastWriteTime() const;
    [[nodiscard]] std::chrono::steady_clock::time_point PauseTime() const;
    // What the device played: the bytes of every buffer given back other than by a reset, in order, as
    // they were when given back.
    [[nodiscard]] std::vector<std::uint8_t> Heard() const;

  private:
    friend class Device;

    void Fault(std::string what);  // with mutex_ held
    void Deliver(UINT message, WAVEHDR* header);
    [[nodiscard]] bool InCompletionRoutine() const { return deliveringThread_ == GetCurrentThreadId(); }

    mutable SlimMutex mutex_;
    SlimCondition changed_;
    // Held while the completion routine runs, as a device thread would; close waits for it.
    SlimMutex deliveryMutex_;
    std::atomic<DWORD> deliveringThread_{0};  // the thread in the completion routine, 0 for none

    WaveOutProc routine_ = nullptr;
    DWORD_PTR instance_ = 0;
    std::deque<WAVEHDR*> queue_;
    std::vector<WAVEHDR*> prepared_;
    std::vector<Write> writes_;
    std::string calls_;
    std::vector<std::string> faults_;
    bool open_ = false;
    bool closed_ = false;
    bool paused_ = false;
    bool closing_ = false;
    bool resetting_ = false;  // buffers given back now were not played
    std::vector<std::uint8_t> heard_;
    std::chrono::steady_clock::time_point lastWrite_{};
    std::chrono::steady_clock::time_point pause_{};
};

// Starts a fresh world: `script` for the devices to come, and no records.
void Reset(const Script& script = {});
// Changes the script for the devices to come, keeping the records.
void UseScript(const Script& script);
// The factory for WavePlayerSetup.
std::unique_ptr<WaveDevice> MakeDevice() noexcept;
// The record of every device made since Reset, in the order made.
std::vector<std::shared_ptr<Record>> Devices();

}  // namespace lumo::fake
