#include <gtest/gtest.h>

#include "ProgressPanel.h"

namespace lumo {
namespace {

InstallProgress Extracting(std::uint32_t done, std::uint64_t bytesDone = 0) {
    InstallProgress progress;
    progress.phase = InstallPhase::kExtracting;
    progress.done = done;
    progress.total = 10;
    progress.bytesDone = bytesDone;
    progress.bytesTotal = 1000;
    return progress;
}

TEST(ProgressPanel, TellsAScreenReaderOfNewTextAFewTimesASecondAtMost) {
    ProgressPanel panel;
    panel.Show({});
    panel.Announced(10000);
    InstallProgress finishing;
    finishing.phase = InstallPhase::kFinishing;
    const struct {
        const char* what;
        InstallProgress progress;
        ULONGLONG at;
        bool news;
    } steps[] = {
        {"new text, too soon", Extracting(1), 10100, false},
        {"the same text, a quarter second on", Extracting(1), 10250, true},
        {"nothing new", Extracting(1), 11000, false},
        {"more bytes, the same text", Extracting(1, 500), 12000, false},
        {"the next file, long after the last news", Extracting(2), 12000, true},
        {"the phase after, too soon", finishing, 12100, false},
        {"the phase after, a quarter second on", finishing, 12250, true},
    };
    for (const auto& step : steps) {
        panel.Show(step.progress);
        EXPECT_EQ(panel.TakeNews(step.at), step.news) << step.what;
    }
}

}  // namespace
}  // namespace lumo
