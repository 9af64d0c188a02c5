/* The monitored stocks in memory: the records, their lock, the look-up by ticker,
 * the quote request text and the application of a quote.
 *
 * StockList holds copies of StockItem records (each knows its own node); every
 * row of the stock list view carries its record's address as item data
 * (ui/stock_rows.h). The stock list lock guards the list, every field of every
 * record in it and the quote request text; it is re-entrant and is taken before
 * any lock of the socket layer, never after one.
 *
 * Quotes arrive on the socket layer's I/O thread: StockApplyQuote copies them
 * into the record under the lock, then calls the quote hook, with which the user
 * interface queues one refresh of the rows on its own thread (one for any number
 * of quotes arriving meanwhile). That
 * thread walks the rows, whose item data are live records (records are freed
 * only there, after their row), so a stock removed meanwhile is never read or
 * written and no row ever shows another stock's quote. */
#ifndef QUOTARION_STOCKS_STOCKS_H
#define QUOTARION_STOCKS_STOCKS_H

#include <windows.h>

#include "base/list.h"
#include "stocks/request.h"
#include "stocks/stock_item.h"

extern List StockList;               /* guarded by csStockList */
extern CRITICAL_SECTION csStockList;
extern char acQuoteRequest[QUOTE_REQUEST_SIZE];  /* guarded by csStockList */

/* Start-up and shutdown (main thread, through ServicesStart and ServicesStop):
 * the stock list lock. Cannot fail. StockListDone also clears the quote hook. */
void StockListInit(void);
void StockListDone(void);

/* Called by StockApplyQuote after each applied quote, on the thread that applied
 * it, once the lock is released; must not block. */
typedef void (*StockQuoteHook)(void);

/* Sets the quote hook (null: none). Main thread, at start-up before any
 * connection can deliver a quote (ServicesStart sets the rows' refresh, before
 * the timer starts); the threads that apply quotes only read it. */
void StockSetQuoteHook(StockQuoteHook hook);

/* 1 when StockList holds QUOTE_REQUEST_MAX_TICKERS records (or more), so no
 * further stock may join it; else 0. Caller holds the lock. */
int StockListIsFull(void);

/* First record whose ticker equals the text ignoring ASCII case, or null. Takes
 * and releases the lock; a caller that keeps using the record holds it itself.
 * Any thread. */
StockItem *StockFind(const char *ticker);

/* Rebuilds acQuoteRequest from StockList (empty when the list is empty), under
 * the lock. Any thread; cannot fail. */
void QuoteRequestBuild(void);

/* Copies a parsed quote into the first record with its ticker (any case), then
 * calls the quote hook (which has its row refreshed on the user-interface
 * thread). A quote for a ticker that is not listed changes nothing and calls no
 * hook. Any thread (the I/O thread in the program). */
void StockApplyQuote(const StockItem *parsed);

#endif
