#include <gtest/gtest.h>

#include "window/WindowPlacement.h"

namespace lumo {
namespace {

constexpr int kWidth = 455;
constexpr int kHeight = 670;

struct Case {
    const char* what;
    int dpi;
    ScreenRect monitor;
    ScreenRect work;
    int scale;
    ScreenRect outer;
};

TEST(PlaceOnMonitor, ScalesByTheDpiLoweredOnlyToFitAndKeepsTheWindowInTheWorkArea) {
    const Case cases[] = {
        {"96 DPI on a large screen: as designed, centred",
         96,
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080},
         96,
         {732, 205, 1187, 875}},
        {"a taskbar that does not overlap changes nothing",
         96,
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1040},
         96,
         {732, 205, 1187, 875}},
        {"144 DPI on a large screen: the full scale",
         144,
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080},
         144,
         {618, 37, 1301, 1042}},
        {"125 % on a 1366 x 768 laptop: lowered to fit its height",
         120,
         {0, 0, 1366, 768},
         {0, 0, 1366, 728},
         104,
         {436, 2, 929, 728}},
        {"150 % on 1024 x 768: lowered as far", 144, {0, 0, 1024, 768}, {0, 0, 1024, 768}, 110, {251, 0, 772, 768}},
        {"96 DPI on a 600 px high screen: smaller, not cut off at the top",
         96,
         {0, 0, 800, 600},
         {0, 0, 800, 600},
         86,
         {196, 0, 604, 600}},
        {"a taskbar at the top pushes it down", 96, {0, 0, 1280, 720}, {0, 40, 1280, 720}, 96, {412, 40, 867, 710}},
        {"a second monitor to the left, taskbar on the right",
         96,
         {-1280, 0, 0, 1024},
         {-1280, 0, -60, 1024},
         96,
         {-868, 177, -413, 847}},
        {"too small even at half size: the title bar stays on screen",
         96,
         {0, 0, 320, 240},
         {0, 0, 320, 240},
         48,
         {46, 0, 274, 335}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowPlacement p = PlaceOnMonitor(c.dpi, c.monitor, c.work, kWidth, kHeight);
        EXPECT_EQ(p.scaleDpi, c.scale);
        EXPECT_EQ(p.outer.left, c.outer.left);
        EXPECT_EQ(p.outer.top, c.outer.top);
        EXPECT_EQ(p.outer.right, c.outer.right);
        EXPECT_EQ(p.outer.bottom, c.outer.bottom);
        if (c.scale > 48) {
            // Whole within the work area.
            EXPECT_GE(p.outer.left, c.work.left);
            EXPECT_GE(p.outer.top, c.work.top);
            EXPECT_LE(p.outer.right, c.work.right);
            EXPECT_LE(p.outer.bottom, c.work.bottom);
        }
    }
}

TEST(FittingScale, IsTheLargestThatFitsAfterRounding) {
    // Every work height from just too small for 96 DPI down: the scale found fits, one more would not.
    for (int height = 669; height >= 400; --height) {
        const ScreenRect work{0, 0, 2000, height};
        const int scale = FittingScale(96, work, kWidth, kHeight);
        ASSERT_LE(ScaleDesign(kHeight, scale), height) << height;
        ASSERT_GT(ScaleDesign(kHeight, scale + 1), height) << height;
    }
    EXPECT_EQ(FittingScale(96, {0, 0, 2000, 670}, kWidth, kHeight), 96);
    EXPECT_EQ(FittingScale(144, {0, 0, 2000, 2000}, kWidth, kHeight), 144);
}

TEST(PlaceAt, MovesAWindowBackOnlyAsFarAsNeeded) {
    const ScreenRect work{0, 0, 1366, 728};
    const WindowPlacement inside = PlaceAt(96, 100, 50, work, kWidth, kHeight);
    EXPECT_EQ(inside.outer.left, 100);
    EXPECT_EQ(inside.outer.top, 50);
    const WindowPlacement below = PlaceAt(96, 1200, 300, work, kWidth, kHeight);
    EXPECT_EQ(below.outer.right, 1366);
    EXPECT_EQ(below.outer.bottom, 728);
    // While the user drags it, the place is the user's.
    const WindowPlacement dragged = SizeAt(96, 1200, 300, work, kWidth, kHeight);
    EXPECT_EQ(dragged.outer.left, 1200);
    EXPECT_EQ(dragged.outer.top, 300);
}

}  // namespace
}  // namespace lumo
