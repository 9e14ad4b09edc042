#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "window/ProgressPanel.h"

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
        {"the next file, the same percentage", Extracting(2, 4), 12000, false},
        {"more bytes, long after the last news", Extracting(2, 500), 12000, true},
        {"the phase after, too soon", finishing, 12100, false},
        {"the phase after, a quarter second on", finishing, 12250, true},
    };
    for (const auto& step : steps) {
        panel.Show(step.progress);
        EXPECT_EQ(panel.TakeNews(step.at), step.news) << step.what;
    }
}

// The text and the bar tell the same story: the share of the archive's bytes.
TEST(ProgressPanel, CountsBytesAsTheBarDoes) {
    ProgressPanel panel;
    panel.Show(Extracting(1, 400));  // one file of ten, 40 % of the bytes
    EXPECT_EQ(panel.Percent(), 40);
    EXPECT_EQ(panel.Text(), L"正在解压 40%");
    panel.Show(Extracting(10, 1000));
    EXPECT_EQ(panel.Forms(), (std::vector<std::wstring>{L"正在解压 100%", L"解压 100%"}));
}

// Every text the panel can show, at the DPIs users have, in the font it is drawn with (under Wine, the
// face the font mapper picks for Chinese): the form drawn fits the panel's inner width, and is a form
// chosen on purpose, never a clipped one.
TEST(ProgressPanel, EveryTextFitsThePanelAtEachDpi) {
    std::vector<std::vector<std::wstring>> texts;
    for (const InstallPhase phase : {InstallPhase::kWaiting, InstallPhase::kRecovering, InstallPhase::kWriting,
                                     InstallPhase::kExtracting, InstallPhase::kFinishing}) {
        ProgressPanel panel;
        InstallProgress progress;
        progress.phase = phase;
        // The widest counts the sample pack gives: every byte and every file.
        progress.done = progress.total = 4385;
        progress.bytesDone = progress.bytesTotal = 47'000'000;
        panel.Show(progress);
        texts.push_back(panel.Forms());
    }
    for (const PanelNote note : {PanelNote::kCancelling, PanelNote::kFinishingFirst}) {
        ProgressPanel panel;
        panel.Note(note);
        texts.push_back(panel.Forms());
    }
    for (const UINT dpi : {96u, 120u, 144u, 192u}) {
        HFONT font = ProgressPanel::CreateTextFont(dpi);
        ASSERT_NE(font, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, font);
        const int width = ProgressPanel::TextWidth(dpi);
        for (const std::vector<std::wstring>& forms : texts) {
            const std::wstring drawn = ProgressPanel::Fitting(forms, font, width);
            SIZE size{};
            ASSERT_TRUE(GetTextExtentPoint32W(dc, drawn.c_str(), static_cast<int>(drawn.size()), &size));
            const auto form = std::find(forms.begin(), forms.end(), drawn) - forms.begin();
            std::printf("%3u DPI, text %d of %d: form %d of %d, %ld of %d px\n", dpi,
                        static_cast<int>(&forms - texts.data()) + 1, static_cast<int>(texts.size()),
                        static_cast<int>(form) + 1, static_cast<int>(forms.size()), size.cx, width);
            EXPECT_LE(size.cx, width) << dpi << " DPI, form " << form;
        }
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(font);
    }
}

}  // namespace
}  // namespace lumo
