// Where the history chart puts its points: the usual series land exactly where
// the chart always drew them, and a hostile history (a huge negative price
// against a tiny maximum, the extremes of 64 bits) gives bounded points with no
// overflow on the way. Runs natively under UBSan, which aborts on any overflow.
#include "market/chart_scale.h"
#include "market/chart_text.h"

#include "market/history_parse.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

namespace {

TEST(ChartScale, PointsOfAnOrdinarySeries)
{
    struct Case {
        const char *label;
        int64_t value, maxValue;
        int height, y;
    } cases[] = {
        {"the maximum touches the top edge", 52340, 52340, 100, 0},
        {"half the maximum", 26170, 52340, 100, 50},
        {"zero on the bottom edge", 0, 52340, 100, 100},
        {"three quarters", 15000, 20000, 100, 25},
        {"percent truncated towards zero", 1999, 20000, 100, 91},  // 9.995 % -> 9
        {"height scaled after the percentage", 1, 3, 250, 250 - (250 * 33) / 100},
        {"slightly negative: a little below the edge", -100, 1000, 100, 110},
        {"one hundredth of a huge maximum", 1, HISTORY_PRICE_WHOLE_MAX * 100 + 99, 300, 300},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChartPointY(c.value, c.maxValue, c.height), c.y) << c.label;

    // 252 values across 330 pixels: trunc(330 * (i * 100 / 252) / 100), the last at 328.
    EXPECT_EQ(ChartPointX(0, 252, 330), 0);
    EXPECT_EQ(ChartPointX(100, 252, 330), (int)(330 * ((100 * 100) / 252.0) / 100.0));
    EXPECT_EQ(ChartPointX(251, 252, 330), 328);
    EXPECT_EQ(ChartPointX(365, 366, 1000), 997);
    EXPECT_EQ(ChartPointX(0, 0, 330), 0) << "no values: no division by zero";
}

TEST(ChartScale, HostileValuesStayBoundedWithoutOverflow)
{
    const int64_t kParsedLowest = -(HISTORY_PRICE_WHOLE_MAX * 100 + 99);  // the lowest price the parse gives
    const int kHeights[] = {1, 100, 1080, 32767, 1 << 24, INT32_MAX};
    struct Case {
        const char *label;
        int64_t value, maxValue;
        bool below;  // far below the bottom edge, else far above the top
    } cases[] = {
        {"-10^12 against 0.01", -1000000000000LL * 100, 1, true},
        {"the lowest parsed price against 0.01", kParsedLowest, 1, true},
        {"INT64_MIN against 0.01", INT64_MIN, 1, true},
        {"INT64_MIN against INT64_MAX", INT64_MIN, INT64_MAX, true},
        {"just past the exact range", -(INT64_MAX / 100) - 1, 1, true},
        {"INT64_MAX above a maximum of 0.01", INT64_MAX, 1, false},
    };
    for (const Case &c : cases) {
        for (int h : kHeights) {
            int y = ChartPointY(c.value, c.maxValue, h);
            int64_t scaled = h > (1 << 20) ? (1 << 20) : h;  // taller charts are scaled as 2^20 pixels
            if (c.below) {
                EXPECT_GT(y, scaled) << c.label << ", height " << h;
                EXPECT_LE((int64_t)y, scaled + scaled * CHART_PERCENT_LIMIT / 100) << c.label << ", height " << h;
            } else {
                EXPECT_LT(y, 0) << c.label << ", height " << h;
                EXPECT_GE((int64_t)y, scaled - scaled * CHART_PERCENT_LIMIT / 100) << c.label << ", height " << h;
            }
        }
    }
    // INT64_MIN against INT64_MAX is only -100 %: one chart height under the edge.
    EXPECT_EQ(ChartPointY(INT64_MIN, INT64_MAX, 100), 200);
    // A maximum that is not positive (nothing drawn then) still gives a point.
    EXPECT_EQ(ChartPointY(INT64_MIN, 0, 100), 100);
    EXPECT_EQ(ChartPointY(5, -7, 100), 100);
}

}  // namespace

namespace {

// The empty chart's one line for each state, and a line cut to its buffer.
TEST(ChartText, EachStateSaysWhyInOneLine)
{
    struct Case {
        int state;
        const char *ticker;
        size_t size;
        const char *want;
    } cases[] = {
        {CHART_STATE_IDLE, "", 96, "Click a stock to see its year"},
        {CHART_STATE_IDLE, "GOOG", 96, "Click a stock to see its year"},
        {CHART_STATE_LOADING, "GOOG", 96, ""},
        {CHART_STATE_SHOWN, "GOOG", 96, ""},
        {CHART_STATE_NO_HISTORY, "ZQ9", 96, "No history for ZQ9"},
        {CHART_STATE_NO_HISTORY, nullptr, 96, "No history for "},
        {CHART_STATE_UNAVAILABLE, "ZQ9", 96, "History unavailable: quote service not answering"},
        {CHART_STATE_NO_HISTORY, "ABCDEFGHIJKLMNO", 20, "No history for ABCD"},
        {99, "GOOG", 96, ""},
        {CHART_STATE_UNAVAILABLE, "", 1, ""},
    };
    for (const Case &c : cases) {
        char out[128];
        memset(out, 'x', sizeof out);
        ChartEmptyText(c.state, c.ticker, out, c.size);
        EXPECT_STREQ(out, c.want) << c.state;
        EXPECT_EQ(out[c.size], 'x') << "written past the size";
    }
    ChartEmptyText(CHART_STATE_IDLE, "", nullptr, 10);  // nothing to write into: no crash
}

}  // namespace
