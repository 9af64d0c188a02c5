/* The stock list's column widths, kept in table column_widths of the store's
 * database (one row per column: its index and its width in pixels at 96 DPI),
 * so the widths the user set come back at the next start. Uses the store's open
 * connection; with the store closed every call fails and changes nothing. UI
 * thread only (as the store). */
#ifndef QUOTARION_STOCKS_COLUMN_STORE_H
#define QUOTARION_STOCKS_COLUMN_STORE_H

#define COLUMN_STORE_MAX 16

/* Reads the stored widths into widths[0..capacity) by column index, setting
 * *count to one past the highest index read (0 when nothing is stored; columns
 * without a row below it get -1). Rows with an index outside 0..capacity-1 are
 * ignored. 1 on success; 0 when the store is closed or the table cannot be
 * read, with *count 0. */
int ColumnStoreLoad(int *widths, int capacity, int *count);

/* Replaces the stored widths with widths[0..count), in one transaction: on
 * failure the earlier rows stay. 1 on success, else 0. */
int ColumnStoreSave(const int *widths, int count);

#endif
