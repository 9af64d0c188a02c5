/* The monitored stocks in memory; see stocks.h.
 *
 * Nothing here touches a window: a quote applied on the I/O thread only calls the
 * hook the user interface set at start-up, which queues a refresh of the rows on
 * the user-interface thread. */
#include "stocks/stocks.h"

#include <string.h>

#include "base/text.h"

List StockList;
CRITICAL_SECTION csStockList;
char acQuoteRequest[QUOTE_REQUEST_SIZE];

/* Set on the main thread before any thread that applies quotes starts. */
static StockQuoteHook pfnQuoteHook;

void StockListInit(void)
{
    InitializeCriticalSection(&csStockList);
}

void StockListDone(void)
{
    DeleteCriticalSection(&csStockList);
    pfnQuoteHook = NULL;
}

void StockSetQuoteHook(StockQuoteHook hook)
{
    pfnQuoteHook = hook;
}

int StockListIsFull(void)
{
    int count = 0;
    for (ListNode *node = ListFirst(&StockList); node; node = ListNext(node)) {
        if (++count >= QUOTE_REQUEST_MAX_TICKERS)
            return 1;
    }
    return 0;
}

StockItem *StockFind(const char *ticker)
{
    EnterCriticalSection(&csStockList);
    for (ListNode *node = ListFirst(&StockList); node; node = ListNext(node)) {
        StockItem *item = (StockItem *)node->data;
        if (AsciiEqualIgnoreCase(item->ticker, ticker)) {
            LeaveCriticalSection(&csStockList);
            return item;
        }
    }
    LeaveCriticalSection(&csStockList);
    return NULL;
}

void QuoteRequestBuild(void)
{
    EnterCriticalSection(&csStockList);
    QuoteRequestFormat(acQuoteRequest, sizeof acQuoteRequest, &StockList);
    LeaveCriticalSection(&csStockList);
}

void StockApplyQuote(const StockItem *parsed)
{
    EnterCriticalSection(&csStockList);
    StockItem *found = StockFind(parsed->ticker);
    if (!found) {
        LeaveCriticalSection(&csStockList);
        return;
    }
    memcpy(found->exchange, parsed->exchange, sizeof found->exchange);
    memcpy(found->price, parsed->price, sizeof found->price);
    memcpy(found->change, parsed->change, sizeof found->change);
    memcpy(found->lastTx, parsed->lastTx, sizeof found->lastTx);
    memcpy(found->ccol, parsed->ccol, sizeof found->ccol);
    LeaveCriticalSection(&csStockList);
    /* The list view belongs to the UI thread: the hook queues the refresh there,
     * once for any number of quotes applied meanwhile. */
    if (pfnQuoteHook)
        pfnQuoteHook();
}
