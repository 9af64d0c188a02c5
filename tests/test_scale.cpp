// Screen-scale arithmetic (pure): design sizes at 96 DPI scaled to a screen's
// DPI, dialog units of the design's dialogs, the nearest picture size, and where
// the main window goes when Windows moves it to a monitor of another DPI (a
// change Wine cannot make, so its arithmetic is tested here).
#include "ui/dpi_scale.h"
#include "ui/column_fit.h"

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

TEST(Scale, PlacedWithinTheWorkAreaCentredOrMovedOnlyAsFarAsItMust)
{
    // 192 DPI on a 1920 x 1440 screen: the window fitted to its panel is
    // 1071 x 1105, still at the corner that centred the 540 x 662 it was made at.
    const DpiRect screen = {0, 0, 1920, 1440};
    const DpiRect taskbarBelow = {0, 0, 1920, 1400};
    const DpiRect leftMonitor = {-1280, -200, 0, 824};
    struct Case {
        const char *label;
        DpiRect window, area;
        int centre;
        DpiRect want;
    } cases[] = {
        {"grown at creation: centred", {690, 389, 1761, 1494}, screen, 1, {424, 167, 1495, 1272}},
        {"centred above a taskbar", {690, 389, 1761, 1494}, taskbarBelow, 1, {424, 147, 1495, 1252}},
        {"odd room rounds as CenterWindow", {0, 0, 537, 557}, {0, 0, 1280, 1024}, 1, {371, 233, 908, 790}},
        {"on a monitor left of the main one", {-900, 0, -363, 557}, leftMonitor, 1, {-909, 33, -372, 590}},
        {"larger than the area: its top left corner", {50, 60, 2050, 1560}, screen, 1, {0, 0, 2000, 1500}},
        {"moved: inside stays where it is", {40, 30, 1111, 1135}, screen, 0, {40, 30, 1111, 1135}},
        {"moved: off the bottom right, pushed back", {1500, 900, 2571, 2005}, screen, 0, {849, 335, 1920, 1440}},
        {"moved: off the top left, pushed back", {-30, -10, 507, 547}, screen, 0, {0, 0, 537, 557}},
        {"moved: larger than the area", {-50, 300, 2000, 1800}, screen, 0, {0, 0, 2050, 1500}},
    };
    for (const Case &c : cases) {
        DpiRect r = DpiPlaceInArea(c.window, c.area, c.centre);
        EXPECT_EQ(r.left, c.want.left) << c.label;
        EXPECT_EQ(r.top, c.want.top) << c.label;
        EXPECT_EQ(r.right, c.want.right) << c.label;
        EXPECT_EQ(r.bottom, c.want.bottom) << c.label;
    }
}

// Stored column widths are used only when there is one for each column, the
// data columns are wide enough to find again and none is wider than the list.
TEST(Scale, StoredColumnWidthsFitOnlyWhenEachColumnHasAUsableOne)
{
    const int ok[7] = {60, 100, 90, 90, 140, 80, 0};
    const int zeroData[7] = {60, 0, 90, 90, 140, 80, 0};
    const int narrow[7] = {60, COLUMN_FIT_MIN_WIDTH - 1, 90, 90, 140, 80, 0};
    const int least[7] = {COLUMN_FIT_MIN_WIDTH, COLUMN_FIT_MIN_WIDTH, 8, 8, 8, 0, 0};
    const int wide[7] = {60, 100, 90, 90, 600, 80, 0};
    const int negative[7] = {60, 100, 90, 90, 140, -1, 0};
    const int huge[7] = {60, 100, 90, 90, 140, 80, INT_MAX};
    struct Case {
        const char *label;
        const int *stored;
        int storedCount, columnCount, listWidth, fits;
    } cases[] = {
        {"the usual widths", ok, 7, 7, 520, 1},
        {"the narrowest allowed", least, 7, 7, 520, 1},
        {"a data column at 0", zeroData, 7, 7, 520, 0},
        {"a data column narrower than the least", narrow, 7, 7, 520, 0},
        {"a column wider than the list", wide, 7, 7, 520, 0},
        {"a negative width", negative, 7, 7, 520, 0},
        {"a huge width", huge, 7, 7, 520, 0},
        {"fewer widths than columns", ok, 6, 7, 520, 0},
        {"more widths than columns", ok, 7, 6, 520, 0},
        {"nothing stored", ok, 0, 7, 520, 0},
        {"no array", nullptr, 7, 7, 520, 0},
        {"a list too narrow for anything", ok, 7, 7, COLUMN_FIT_MIN_WIDTH - 1, 0},
        {"exactly the list's width", wide, 7, 7, 600, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ColumnWidthsFit(c.stored, c.storedCount, c.columnCount, 5, c.listWidth), c.fits) << c.label;
}
