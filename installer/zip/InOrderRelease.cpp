#include "zip/InOrderRelease.h"

namespace lumo {

void InOrderRelease::Finished(std::uint32_t index, bool ok) {
    // A failure is simply never held: next_ cannot pass it.
    if (ok && index >= next_) {
        finishedOk_.insert(index);
    }
}

std::vector<std::uint32_t> InOrderRelease::TakeReleased() {
    std::vector<std::uint32_t> released;
    for (auto it = finishedOk_.begin(); it != finishedOk_.end() && *it == next_; it = finishedOk_.erase(it)) {
        released.push_back(next_++);
    }
    return released;
}

}  // namespace lumo
