#include "InstallRunner.h"

namespace lumo {

InstallRunner::~InstallRunner() {
    // The window never lets itself close while the steps run; this only covers the process ending.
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
    messagePending_ = false;
    thread_ = std::thread([this] {
        outcome_ = action_.Run([this](const ExtractProgressEvent& event) -> std::optional<bool> {
            phase_ = static_cast<int>(event.current >= event.total ? InstallPhase::kFinishing : InstallPhase::kExtracting);
            total_ = event.total;
            done_ = event.current >= event.total ? event.total : event.current + 1;
            Notify();
            return std::nullopt;
        });
        PostMessageW(notify_, kInstallDoneMessage, 0, 0);
    });
    return true;
}

void InstallRunner::Notify() noexcept {
    // One waiting message is enough: the window reads the latest counts when it gets to it.
    if (!messagePending_.exchange(true)) {
        PostMessageW(notify_, kInstallProgressMessage, 0, 0);
    }
}

InstallProgress InstallRunner::Progress() noexcept {
    messagePending_ = false;
    return {static_cast<InstallPhase>(phase_.load()), done_.load(), total_.load()};
}

InstallOutcome InstallRunner::Finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return outcome_;
}

}  // namespace lumo
