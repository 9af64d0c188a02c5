/* The commands that change the monitored stocks, each keeping the store, the
 * records and the rows of the stock list view in step: loading the stored rows
 * when the panel opens, adding a stock through the add-stock dialog, and removing
 * the focused row. UI thread only. */
#ifndef QUOTARION_UI_STOCK_COMMANDS_H
#define QUOTARION_UI_STOCK_COMMANDS_H

#include <windows.h>

#include "stocks/stock_item.h"

/* Sent (not posted) by StockRemove to the stock list view's parent once a stock
 * is gone from the store, the list and the rows, and the request text is
 * rebuilt: the panel then resets the history chart and repaints itself. No
 * parameters; the result is ignored. */
#define WM_STOCK_REMOVED (WM_APP + 1)

/* The store's row handler while the panel loads: appends a copy and its row, then
 * lets one waiting message of the main window through. A copy that cannot be
 * allocated, or a row beyond the first QUOTE_REQUEST_MAX_TICKERS, is left out
 * silently (it stays in the store). UI thread. */
void StockLoadHandler(StockItem *item);

/* The add-stock command: dialog, capitals, duplicate test, room test, store,
 * list, row, request text. The ticker is stored and shown in capitals. A
 * ticker already listed in any letter case is reported ("ZQ01 is already in
 * the list", naming the listed row) and nothing is added; so are a full list
 * and a store that refuses. UI thread. */
void StockAdd(void);

/* The remove-stock command for the focused row: store, row, record, request
 * text, then WM_STOCK_REMOVED to the list view's parent. Nothing happens without
 * a focused row; when the store cannot delete, a message box gives its error
 * text and the stock stays in the store, the list and the view. UI thread. */
void StockRemove(void);

#endif
