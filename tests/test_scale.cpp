// Screen-scale arithmetic (pure): design sizes at 96 DPI scaled to a screen's
// DPI, dialog units of the design's dialogs, the nearest picture size, and where
// the main window goes when Windows moves it to a monitor of another DPI (a
// change Wine cannot make, so its arithmetic is tested here).
#include "ui/dpi_scale.h"

#include <gtest/gtest.h>

#include <limits.h>

TEST(Scale, SizesScaleByDpiOver96RoundedAsMulDiv)
{
    struct Case {
        int size, dpi, want;
    } cases[] = {
        {540, 96, 540},  {540, 144, 810}, {540, 192, 1080}, {540, 120, 675},
        {1, 144, 2},     // 1.5 rounds away from zero, as MulDiv does
        {1, 120, 1},     // 1.25
        {5, 144, 8},     // 7.5
        {-11, 144, -17}, // a character height (negative) scales alike
        {0, 192, 0},     {10, 0, 10}, {10, -5, 10},  // no DPI known: unchanged
        {INT_MAX, 192, INT_MAX},                     // clamped, no overflow
        {INT_MIN, 192, INT_MIN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DpiScale(c.size, c.dpi), c.want) << c.size << " at " << c.dpi;
}

TEST(Scale, DialogUnitsAreTheDesignFontsPixelsAt96Dpi)
{
    // The panel's template (356 x 316), a price label (37 x 10), at 6 x 13 base units.
    EXPECT_EQ(DpiDialogUnitsToPixels(356, 0), 534);
    EXPECT_EQ(DpiDialogUnitsToPixels(316, 1), 514);  // 513.5 rounds up
    EXPECT_EQ(DpiDialogUnitsToPixels(37, 0), 56);    // 55.5
    EXPECT_EQ(DpiDialogUnitsToPixels(10, 1), 16);    // 16.25
    EXPECT_EQ(DpiDialogUnitsToPixels(0, 1), 0);
}

TEST(Scale, NearestPictureSizeTiesGoToTheLarger)
{
    const int toolbar[] = {32, 48, 64};
    struct Case {
        int wanted, want;
    } cases[] = {{32, 32}, {40, 48}, {39, 32}, {48, 48}, {56, 64}, {60, 64}, {120, 64}, {8, 32}};
    for (const Case &c : cases)
        EXPECT_EQ(DpiNearestSize(c.wanted, toolbar, 3), c.want) << c.wanted;
    const int unordered[] = {64, 16, 32};
    EXPECT_EQ(DpiNearestSize(20, unordered, 3), 16);
    EXPECT_EQ(DpiNearestSize(24, unordered, 3), 32);
    EXPECT_EQ(DpiNearestSize(24, unordered, 0), 0);
}

TEST(Scale, MovedToAnotherDpiTheWindowTakesTheSuggestedCornerAndFitsThePanel)
{
    // A window of 540 x 560 (panel 534 x 514 at 3, 43 in it) moved from a 96-DPI
    // to a 144-DPI monitor: Windows suggests 810 x 840 at (2000, 100); the panel
    // laid out again is 801 x 771, now at 4, 62 of the window (frame, caption and
    // menu at 144 DPI). The window ends on the panel's lower right corner.
    DpiRect suggested = {2000, 100, 2810, 940};
    DpiRect rect = DpiChangedWindowRect(suggested, 4, 62, 801, 771);
    EXPECT_EQ(rect.left, 2000);
    EXPECT_EQ(rect.top, 100);
    EXPECT_EQ(rect.right, 2000 + 4 + 801);
    EXPECT_EQ(rect.bottom, 100 + 62 + 771);

    // Back to 96 DPI, at a negative position (a monitor left of the main one).
    DpiRect back = DpiChangedWindowRect({-700, -20, -160, 540}, 3, 43, 534, 514);
    EXPECT_EQ(back.left, -700);
    EXPECT_EQ(back.top, -20);
    EXPECT_EQ(back.right - back.left, 537);
    EXPECT_EQ(back.bottom - back.top, 557);
}
