/* Screen-scale arithmetic; see dpi_scale.h. */
#include "ui/dpi_scale.h"

#include <stdint.h>

/* a x b / c rounded half away from zero, in 64 bits so no product overflows. */
static int MulDivRound(int a, int b, int c)
{
    int64_t product = (int64_t)a * b;
    int64_t half = c / 2;
    // Rounds the magnitude, so negatives mirror positives: with c 96, 5 x 144 = 720, (720 + 48) /
    // 96 = 8, and -720 gives -8.
    int64_t q = product >= 0 ? (product + half) / c : -((-product + half) / c);
    // A quotient beyond int's range saturates instead of wrapping.
    if (q > INT32_MAX)
        return INT32_MAX;
    if (q < INT32_MIN)
        return INT32_MIN;
    return (int)q;
}

int DpiScale(int size, int dpi)
{
    if (dpi <= 0 || dpi == DPI_DESIGN)
        return size;
    return MulDivRound(size, dpi, DPI_DESIGN);
}

int DpiDialogUnitsToPixels(int units, int vertical)
{
    // Horizontal units are quarters of the base width, vertical ones eighths of the base height:
    // 10 units give 15 pixels across and 16 down.
    return vertical ? MulDivRound(units, DPI_DIALOG_BASE_Y, 8) : MulDivRound(units, DPI_DIALOG_BASE_X, 4);
}

int DpiNearestSize(int wanted, const int *sizes, int count)
{
    int best = 0;
    int64_t bestDistance = -1;
    for (int i = 0; i < count; i++) {
        int64_t distance = (int64_t)sizes[i] - wanted;
        if (distance < 0)
            distance = -distance;
        // A bestDistance of -1 marks no pick yet; a tie keeps the larger, so wanted 40 among 32
        // and 48 gives 48 in either order.
        if (bestDistance < 0 || distance < bestDistance || (distance == bestDistance && sizes[i] > best)) {
            best = sizes[i];
            bestDistance = distance;
        }
    }
    return best;
}

DpiRect DpiChangedWindowRect(const DpiRect &suggested, int panelLeft, int panelTop, int panelWidth,
                             int panelHeight)
{
    DpiRect rect;
    rect.left = suggested.left;
    rect.top = suggested.top;
    // Only the suggestion's corner is kept; its size is replaced by the panel's offset plus its
    // size.
    rect.right = suggested.left + panelLeft + panelWidth;
    rect.bottom = suggested.top + panelTop + panelHeight;
    return rect;
}

/* One axis of DpiPlaceInArea: the new start of a span of the given length. */
static int PlaceSpan(int start, int length, int areaStart, int areaEnd, int centre)
{
    if (centre)
        start = areaStart + ((areaEnd - areaStart) - length) / 2;
    if (start + length > areaEnd)
        start = areaEnd - length;
    // Tested after the far edge, so a span longer than the area starts at areaStart: length 1000
    // in 0..800 gives -200, then 0.
    if (start < areaStart)
        start = areaStart;
    return start;
}

DpiRect DpiPlaceInArea(const DpiRect &window, const DpiRect &area, int centre)
{
    int width = window.right - window.left;
    int height = window.bottom - window.top;
    DpiRect placed;
    placed.left = PlaceSpan(window.left, width, area.left, area.right, centre);
    placed.top = PlaceSpan(window.top, height, area.top, area.bottom, centre);
    placed.right = placed.left + width;
    placed.bottom = placed.top + height;
    return placed;
}
