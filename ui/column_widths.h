/* The stock list's column widths across restarts: the widths the user set are
 * saved when the panel closes (and after each drag of a column's edge) and put
 * back when it opens, scaled to the screen's DPI. The design's widths stay when
 * nothing is stored or what is stored does not fit the list (column_fit.h).
 * UI thread only; the store must be open. */
#ifndef QUOTARION_UI_COLUMN_WIDTHS_H
#define QUOTARION_UI_COLUMN_WIDTHS_H

#include <windows.h>

/* The data columns (Ticker to Last Tx), which may never be kept narrower than
 * COLUMN_FIT_MIN_WIDTH. */
#define COLUMN_WIDTHS_SHOWN 5

/* Sets the list's columnCount columns to the stored widths when they fit;
 * else leaves the widths it has. 1 when stored widths were used. */
int ColumnWidthsRestore(HWND list, int columnCount, int dpi);

/* Stores the list's columnCount widths (at 96 DPI). 1 on success; a failure
 * keeps what was stored before. */
int ColumnWidthsSave(HWND list, int columnCount, int dpi);

#endif
