#include "run/InstallRunner.h"

#include <algorithm>

namespace lumo {

void InstallRunner::Pause() noexcept {
    const std::lock_guard<std::mutex> lock(pauseMutex_);
    paused_ = true;
}

void InstallRunner::Resume() noexcept {
    {
        const std::lock_guard<std::mutex> lock(pauseMutex_);
        paused_ = false;
    }
    pauseChanged_.notify_all();
}

InstallRunner::~InstallRunner() {
    Resume();
    // The window closes during the steps only once they have ended (cancelled or finished); this only
    // covers the process ending.
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool InstallRunner::Start(HWND notify) {
    if (thread_.joinable()) {
        return false;
    }
    notify_ = notify;
    phase_ = static_cast<int>(InstallPhase::kWriting);
    done_ = 0;
    total_ = 0;
    bytesDone_ = 0;
    bytesTotal_ = 0;
    messagePending_ = false;
    cancel_ = false;
    Resume();
    thread_ = std::thread([this] {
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
        callbacks.cancelRequested = [this] {
            std::unique_lock<std::mutex> lock(pauseMutex_);
            pauseChanged_.wait(lock, [this] { return !paused_; });
            return cancel_.load();
        };
        outcome_ = action_.Run(callbacks);
        PostMessageW(notify_, kInstallDoneMessage, 0, 0);
    });
    return true;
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
