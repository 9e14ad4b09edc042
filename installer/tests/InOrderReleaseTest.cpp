// Entries finishing in any order are released in archive order, each as soon as every entry before it
// has finished well, and never past a failed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "zip/InOrderRelease.h"

namespace lumo {
namespace {

TEST(InOrderRelease, ShuffledCompletionsComeOutInArchiveOrderUpToTheFirstFailure) {
    constexpr std::uint32_t kEntries = 60;
    const std::optional<std::uint32_t> failures[] = {std::nullopt, 0, 1, 29, kEntries - 1};
    for (const std::optional<std::uint32_t> failed : failures) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(testing::Message()
                         << "failed " << (failed ? static_cast<int>(*failed) : -1) << ", seed " << seed);
            std::vector<std::uint32_t> order(kEntries);
            std::iota(order.begin(), order.end(), 0u);
            std::mt19937 random(seed);
            std::shuffle(order.begin(), order.end(), random);

            InOrderRelease release;
            std::vector<bool> finishedOk(kEntries, false);
            std::vector<std::uint32_t> released;
            for (const std::uint32_t index : order) {
                const bool ok = index != failed;
                release.Finished(index, ok);
                finishedOk[index] = ok;
                const std::vector<std::uint32_t> now = release.TakeReleased();
                released.insert(released.end(), now.begin(), now.end());
                // Exactly the unbroken run of entries finished well from the first one.
                const auto firstOpen = std::find(finishedOk.begin(), finishedOk.end(), false) - finishedOk.begin();
                ASSERT_EQ(released.size(), static_cast<std::size_t>(firstOpen));
            }
            for (std::size_t i = 0; i < released.size(); ++i) {
                EXPECT_EQ(released[i], i);
            }
            EXPECT_EQ(released.size(), failed.value_or(kEntries));
            EXPECT_TRUE(release.TakeReleased().empty());
        }
    }
}

}  // namespace
}  // namespace lumo
