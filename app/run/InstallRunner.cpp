#include "run/InstallRunner.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ThreadStart.h"

namespace lumo {

void InstallRunner::Hold() noexcept {
    const std::lock_guard<std::mutex> lock(holdMutex_);
    held_ = true;
}

void InstallRunner::Release(bool cancel) noexcept {
    {
        // Both at once: held steps that wake up see the cancel.
        const std::lock_guard<std::mutex> lock(holdMutex_);
        cancel_ = cancel_ || cancel;
        held_ = false;
    }
    released_.notify_all();
}

bool InstallRunner::CancelRequested() {
    std::unique_lock<std::mutex> lock(holdMutex_);
    released_.wait(lock, [this] { return !held_; });
    return cancel_;
}

InstallRunner::~InstallRunner() {
    GoOn();
    // The window closes during the steps only once they have ended (cancelled or finished); this only
    // covers the process ending.
    if (thread_.joinable()) {
        thread_.join();
    }
}

InstallStart InstallRunner::Start(HWND notify) {
    if (thread_.joinable()) {
        return InstallStart::kRunningAlready;
    }
    notify_ = notify;
    phase_ = static_cast<int>(InstallPhase::kWriting);
    done_ = 0;
    total_ = 0;
    bytesDone_ = 0;
    bytesTotal_ = 0;
    messagePending_ = false;
    {
        const std::lock_guard<std::mutex> lock(holdMutex_);
        held_ = false;
        cancel_ = false;
    }
    std::vector<std::thread> started;
    const bool running = TryStartThread(started, [this] {
        InstallCallbacks callbacks;
        callbacks.phase = [this](InstallPhase phase) {
            phase_ = static_cast<int>(phase);
            Notify(true);
        };
        callbacks.progress = [this](const ExtractProgressEvent& event) -> std::optional<bool> {
            Count(event);
            return std::nullopt;
        };
        callbacks.activity = [this](const ExtractProgressEvent& event) { Count(event); };
        callbacks.cancelRequested = [this] { return CancelRequested(); };
        outcome_ = action_.Run(callbacks);
        PostMessageW(notify_, kInstallDoneMessage, 0, 0);
    });
    if (!running) {
        return InstallStart::kNoThread;
    }
    thread_ = std::move(started.front());
    return InstallStart::kStarted;
}

void InstallRunner::Count(const ExtractProgressEvent& event) noexcept {
    total_ = event.total;
    done_ = std::min(event.done, event.total);
    bytesTotal_ = event.bytesTotal;
    // Only ever forward, whichever thread's count comes last.
    std::uint64_t seen = bytesDone_.load();
    while (event.bytesDone > seen && !bytesDone_.compare_exchange_weak(seen, event.bytesDone)) {
    }
    Notify(false);
}

void InstallRunner::Notify(bool now) noexcept {
    // A bar moved 30 times a second looks smooth; a message for every file is a round trip to the
    // system (under Wine, to its server) thousands of times over.
    constexpr std::chrono::milliseconds kProgressInterval{33};
    const std::int64_t ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::int64_t interval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kProgressInterval).count();
    if (!now && ticks - lastPosted_.load() < interval) {
        return;
    }
    // One waiting message is enough: the window reads the latest counts when it gets to it.
    if (!messagePending_.exchange(true)) {
        lastPosted_ = ticks;
        PostMessageW(notify_, kInstallProgressMessage, 0, 0);
    }
}

InstallProgress InstallRunner::Progress() noexcept {
    messagePending_ = false;
    return {static_cast<InstallPhase>(phase_.load()), done_.load(), total_.load(), bytesDone_.load(),
            bytesTotal_.load()};
}

InstallOutcome InstallRunner::Finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return outcome_;
}

}  // namespace lumo
