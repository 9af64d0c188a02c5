/* Stored column widths against the list; see column_fit.h. */
#include "ui/column_fit.h"

int ColumnWidthsFit(const int *stored, int storedCount, int columnCount, int shownCount, int listWidth)
{
    // A list narrower than the minimum could hold no shown column.
    if (!stored || columnCount < 1 || storedCount != columnCount || listWidth < COLUMN_FIT_MIN_WIDTH)
        return 0;
    for (int i = 0; i < columnCount; i++) {
        // With shownCount 5, width 0 passes for column 5 but not for column 4.
        int least = i < shownCount ? COLUMN_FIT_MIN_WIDTH : 0;
        if (stored[i] < least || stored[i] > listWidth)
            return 0;
    }
    return 1;
}
