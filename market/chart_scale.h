/* Where the history chart puts a value: the arithmetic of its points, apart from
 * the drawing, so it builds natively and runs under the sanitizers. No Windows
 * headers.
 *
 * A series from the network can hold anything the price parse lets through (a
 * price of -10^12 against a maximum of 0.01), so every step is done in 64 bits
 * and the percentage is clamped before it is scaled to pixels: a point far
 * outside the chart lands a bounded distance outside it and is clipped, and no
 * intermediate overflows. Values between 0 and the maximum give exactly the
 * chart's usual points. */
#ifndef QUOTARION_MARKET_CHART_SCALE_H
#define QUOTARION_MARKET_CHART_SCALE_H

#include <stdint.h>

/* Furthest percentage of the maximum a point is drawn at, either way: a value
 * further below zero is drawn as if it were -CHART_PERCENT_LIMIT percent (a
 * hundred chart heights under the bottom edge, which a line from a visible point
 * leaves almost vertically, as it would for the exact point). */
#define CHART_PERCENT_LIMIT 10000

/* x of point index of count in a chart width pixels wide: the index's percentage
 * of count in double precision, scaled to the width and truncated (0 when count
 * is not positive). index and count are at most a few hundred. Cannot fail; any
 * thread. */
int ChartPointX(int32_t index, int32_t count, int width);

/* y of a value in a chart height pixels high whose top edge stands for maxValue
 * and whose bottom edge for zero: the value's whole percentage of maxValue
 * (truncated towards zero, then clamped to +-CHART_PERCENT_LIMIT), scaled to the
 * height and truncated. Any value and height give a y that fits an int with room
 * to spare; maxValue <= 0 puts every value on the bottom edge. Cannot fail; any
 * thread. */
int ChartPointY(int64_t value, int64_t maxValue, int height);

#endif
