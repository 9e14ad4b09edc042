// Puts entries that finish in any order back into archive order, so that the pool raises its progress
// events as the serial walk would: an entry is released once it and every entry before it have finished
// well. A failed entry is never released, and so holds back every entry after it.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace lumo {

class InOrderRelease {
  public:
    // Once for each entry that ran, in any order.
    void Finished(std::uint32_t index, bool ok);
    // The entries released since the last call, in archive order.
    [[nodiscard]] std::vector<std::uint32_t> TakeReleased();

  private:
    std::uint32_t next_ = 0;              // the first entry not released yet
    std::set<std::uint32_t> finishedOk_;  // beyond next_
};

}  // namespace lumo
