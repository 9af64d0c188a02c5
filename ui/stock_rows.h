/* The rows of the stock list view, one per record of StockList: the row's item
 * data is its record's address, its cells copies of the record's texts (Ticker,
 * Exchange, Price, Change, Last Tx, RowId). The list view belongs to the
 * user-interface thread; other threads only queue a refresh of the rows. */
#ifndef QUOTARION_UI_STOCK_ROWS_H
#define QUOTARION_UI_STOCK_ROWS_H

#include <windows.h>

#include "stocks/stock_item.h"

/* The stock list view (the panel's list; a test's list view in tests), null
 * before the panel has set up its columns. UI thread. */
HWND StockListView(void);

/* Appends the record's row (ticker, item data, key in column RowId). UI thread,
 * under the lock. A row the list view refuses is left out; the record stays. */
void StockRowInsert(StockItem *item);

/* Sets the row's Exchange, Price, Change and Last Tx cells from the record.
 * UI thread; a record that is no longer in StockList is ignored. */
void StockRowRefresh(StockItem *item);

/* The record a row carries as its item data; null for a row without one or no
 * row. UI thread (records are freed only there, after their row). */
StockItem *StockRowRecord(HWND list, int index);

/* The focused row of the stock list view, selected or not (after a click, the
 * clicked row), and its record; null (and *index -1) when no row has the
 * focus. UI thread. */
StockItem *StockRowFocused(int *index);

/* Selects the row and gives it the focus. UI thread. */
void StockRowSelect(HWND list, int index);

/* Queues one refresh of every row on the UI thread; while one is queued, further
 * calls add nothing. Any thread; when the queue refuses, nothing is queued and
 * the next call tries again. */
void StockRowsRefreshPost(void);

#endif
