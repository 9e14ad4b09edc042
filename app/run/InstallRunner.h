// Runs the install steps on a thread of their own, so the window keeps painting, moving and answering,
// and tells the window how far they have come through posted messages.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "install/InstallAction.h"
#include "run/InstallEnvironment.h"
#include "system/WindowMessages.h"

namespace lumo {

// What a start came to.
enum class InstallStart {
    kStarted,
    kRunningAlready,  // nothing new: the steps were running
    kNoThread,        // the system gave no thread to run them on; nothing was done
};

struct InstallProgress {
    InstallPhase phase = InstallPhase::kWriting;
    std::uint32_t done = 0;        // entries finished
    std::uint32_t total = 0;       // entries in the archive, 0 until known
    std::uint64_t bytesDone = 0;   // of the archive's bytes; never goes down
    std::uint64_t bytesTotal = 0;  // 0 until known
};

class InstallRunner {
  public:
    InstallRunner(const InstallEnvironment& environment, std::span<const std::uint8_t> payload) noexcept
        : action_(environment.platform, payload, environment.options) {}
    InstallRunner(const InstallRunner&) = delete;
    InstallRunner& operator=(const InstallRunner&) = delete;
    ~InstallRunner();

    // Starts the steps on a thread of their own, unless they are running already.
    [[nodiscard]] InstallStart Start(HWND notify);
    [[nodiscard]] bool Running() const noexcept { return thread_.joinable(); }
    // What the window should show now; also allows the next progress message.
    [[nodiscard]] InstallProgress Progress() noexcept;
    // After kInstallDoneMessage: waits for the thread (it is ending) and hands back the outcome.
    [[nodiscard]] InstallOutcome Finish();
    // Holds the steps at their next question (between steps, after an entry) while the user is asked
    // whether to cancel, so that the answer applies to the install as it was when asked. The commit, once
    // begun, is not held.
    void Hold() noexcept;
    // Lets them go on.
    void GoOn() noexcept { Release(false); }
    // Lets them go on, told to stop and undo what they did: they end with kCancelled unless the commit had
    // begun (it is then finished).
    void Cancel() noexcept { Release(true); }
    // The phase the steps are in now; from kFinishing on, a cancel comes too late.
    [[nodiscard]] InstallPhase Phase() const noexcept { return static_cast<InstallPhase>(phase_.load()); }
    // The box, shown on the calling (user-interface) thread.
    void Report(const InstallOutcome& outcome) const { action_.Report(outcome); }

  private:
    void Release(bool cancel) noexcept;
    // The steps' question: waits while they are held, then says whether to stop.
    [[nodiscard]] bool CancelRequested();
    // `now`: a new phase, told at once; counts reach the window at most every kProgressInterval.
    void Notify(bool now) noexcept;
    void Count(const ExtractProgressEvent& event) noexcept;

    InstallAction action_;
    HWND notify_ = nullptr;
    std::thread thread_;
    InstallOutcome outcome_;
    std::atomic<int> phase_{static_cast<int>(InstallPhase::kWriting)};
    std::atomic<std::uint32_t> done_{0};
    std::atomic<std::uint32_t> total_{0};
    std::atomic<std::uint64_t> bytesDone_{0};
    std::atomic<std::uint64_t> bytesTotal_{0};
    std::atomic<bool> messagePending_{false};
    std::atomic<std::int64_t> lastPosted_{0};  // steady_clock ticks
    std::mutex holdMutex_;                     // guards held_ and cancel_
    std::condition_variable released_;
    bool held_ = false;
    bool cancel_ = false;
};

}  // namespace lumo
