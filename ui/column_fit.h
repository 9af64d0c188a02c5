/* Whether stored column widths fit the list they are for.
 * Pure: no Windows headers. */
#ifndef QUOTARION_UI_COLUMN_FIT_H
#define QUOTARION_UI_COLUMN_FIT_H

/* The narrowest a shown column may be kept, at 96 DPI: narrower, a user could
 * no longer find it to widen it again. */
#define COLUMN_FIT_MIN_WIDTH 8

/* 1 when the stored widths (pixels at 96 DPI) can be used for a list of
 * columnCount columns whose client width at 96 DPI is listWidth: one width for
 * each column (storedCount == columnCount), the first shownCount columns (the
 * ones holding data) each from COLUMN_FIT_MIN_WIDTH to listWidth, every other
 * from 0 to listWidth. Else 0, and the design's widths are used. A null array,
 * a count below 1 or a list width below COLUMN_FIT_MIN_WIDTH never fits. */
int ColumnWidthsFit(const int *stored, int storedCount, int columnCount, int shownCount, int listWidth);

#endif
