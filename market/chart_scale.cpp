/* The history chart's point arithmetic; see chart_scale.h. */
#include "market/chart_scale.h"

/* The chart's heights are window sizes; clamping them keeps height * percent far
 * inside 64 bits and the result inside an int. */
static const int64_t nMaxHeight = 1 << 20;

int ChartPointX(int32_t index, int32_t count, int width)
{
    if (count <= 0)
        return 0;
    double p = (double)(index * 100) / count;
    return (int)(width * p / 100.0);
}

/* The value's whole percentage of maxValue, truncated towards zero and clamped to
 * -CHART_PERCENT_LIMIT..CHART_PERCENT_LIMIT, with no step able to overflow. */
static int64_t ChartPercent(int64_t value, int64_t maxValue)
{
    if (maxValue <= 0)
        return 0;
    const int64_t limit = INT64_MAX / 100;
    double q;
    if (value >= -limit && value <= limit) {
        /* value * 100 fits: the chart's usual truncating integer division. */
        int64_t exact = (value * 100) / maxValue;
        if (exact > CHART_PERCENT_LIMIT)
            return CHART_PERCENT_LIMIT;
        if (exact < -CHART_PERCENT_LIMIT)
            return -CHART_PERCENT_LIMIT;
        return exact;
    }
    /* A value this far from zero: its percentage only decides on which side of
     * the chart it is clipped, so double precision is plenty. */
    q = (double)value * 100.0 / (double)maxValue;
    if (q > CHART_PERCENT_LIMIT)
        return CHART_PERCENT_LIMIT;
    if (q < -CHART_PERCENT_LIMIT)
        return -CHART_PERCENT_LIMIT;
    return (int64_t)q;
}

int ChartPointY(int64_t value, int64_t maxValue, int height)
{
    int64_t h = height;
    if (h > nMaxHeight)
        h = nMaxHeight;
    if (h < -nMaxHeight)
        h = -nMaxHeight;
    int64_t q = ChartPercent(value, maxValue);
    return (int)(h - (h * q) / 100);
}
