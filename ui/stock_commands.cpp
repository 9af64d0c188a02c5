/* The add, remove and load commands; see stock_commands.h.
 *
 * Each command changes the store first, then the records and rows under the
 * stock list lock, so the three never disagree: a stock the store refused is
 * never listed, and a record is freed only after its row is gone. Message boxes
 * are shown without the lock, so no other thread waits on an open box. */
#include "ui/stock_commands.h"

#include <commctrl.h>
#include <stdio.h>

#include "base/text.h"
#include "res/resource.h"
#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "stocks/store.h"
#include "ui/add_stock.h"
#include "ui/globals.h"
#include "ui/panel.h"
#include "ui/stock_rows.h"

static void ShowMessage(const char *text)
{
    MessageBoxA(NULL, text, NULL, MB_OK);
}

/* Shows what the store refused: the fixed text, ": " and the store's error text. */
static void ShowStoreError(const char *what, const char *errorText)
{
    char message[256];
    snprintf(message, sizeof message, "%s: %s", what, errorText);
    ShowMessage(message);
}

/* Appends a copy of the record and its row. Caller holds the lock. Null when the
 * copy cannot be allocated. */
static StockItem *AppendStock(const StockItem *item)
{
    ListNode *node = ListAppendCopy(&StockList, item, (int32_t)sizeof *item);
    if (!node)
        return NULL;
    StockItem *record = (StockItem *)node->data;
    record->node = node;
    StockRowInsert(record);
    return record;
}

void StockLoadHandler(StockItem *item)
{
    EnterCriticalSection(&csStockList);
    /* A database written by another program may hold more stocks than one
     * answer carries: the first ones are monitored, the rest stay stored. */
    StockItem *record = StockListIsFull() ? NULL : AppendStock(item);
    LeaveCriticalSection(&csStockList);
    if (!record)
        return;

    /* Let the user interface breathe: one waiting message of the main window per
     * loaded row, so a long load does not freeze the window. */
    MSG msg;
    if (hMainWnd && PeekMessageA(&msg, hMainWnd, 0, 0, PM_NOREMOVE)) {
        BOOL got = GetMessageA(&msg, NULL, 0, 0);
        if (got == 0) {
            PostQuitMessage((int)msg.wParam);  /* give the quit request back to the message loop */
        } else if (got > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

void StockAdd(void)
{
    if (DialogBoxParamA(hInst, MAKEINTRESOURCEA(IDD_ADDSTOCK), hMainWnd, AddStockDlgProc, 0) != 1)
        return;

    StockItem item;
    ZeroMemory(&item, sizeof item);
    /* New tickers are kept in capitals, as exchanges and the service write
     * them; rows stored before stay as they are. */
    for (char *c = szNewTicker; *c; c++) {
        if (*c >= 'a' && *c <= 'z')
            *c = (char)(*c - 'a' + 'A');
    }
    char listed[sizeof item.ticker] = "";
    EnterCriticalSection(&csStockList);
    const StockItem *same = StockFind(szNewTicker);
    if (same)
        CopyTextCut(listed, sizeof listed, same->ticker);
    LeaveCriticalSection(&csStockList);
    if (same) {
        /* The same ticker in any letter case: nothing is added, and the user
         * learns which row already holds it. */
        char message[64];
        snprintf(message, sizeof message, "%s is already in the list", listed);
        ShowMessage(message);
        return;
    }

    /* The dialog refuses such tickers already; this keeps the request line sound
     * whoever calls. */
    if (!TickerIsValid(szNewTicker)) {
        ShowMessage("A ticker may contain only " TICKER_ALLOWED_TEXT ".");
        return;
    }
    /* Refused before anything is stored, so the store never keeps a row the list
     * cannot request. */
    EnterCriticalSection(&csStockList);
    int room = QuoteRequestHasRoom(&StockList, szNewTicker, QUOTE_REQUEST_SIZE);
    LeaveCriticalSection(&csStockList);
    if (!room) {
        ShowMessage("Cannot add another stock: the list is full. Remove a stock first.");
        return;
    }

    CopyTextCut(item.ticker, sizeof item.ticker, szNewTicker);

    char errorText[STORE_ERROR_SIZE] = "";
    if (!StoreInsert(&item, errorText)) {
        ShowStoreError("Failed to add stock entry to database", errorText);
        return;
    }

    EnterCriticalSection(&csStockList);
    StockItem *record = AppendStock(&item);
    LeaveCriticalSection(&csStockList);
    if (!record) {
        /* The stored row stays and comes back at the next start. */
        ShowMessage("Failed to alloc ram for stock item");
        return;
    }
    QuoteRequestBuild();
}

void StockRemove(void)
{
    HWND list = StockListView();
    /* The focused row, selected or not: after a click it is the clicked row. */
    int index;
    StockItem *record = StockRowFocused(&index);
    if (!record)
        return;

    EnterCriticalSection(&csStockList);
    char errorText[STORE_ERROR_SIZE] = "";
    if (!StoreDelete(record, errorText)) {
        /* A read-only or locked database: the stock stays everywhere, and the
         * user learns why it did not go (it would come back at the next start). */
        LeaveCriticalSection(&csStockList);
        ShowStoreError("Failed to remove stock entry from database", errorText);
        return;
    }
    SendMessageA(list, LVM_DELETEITEM, (WPARAM)index, 0);
    AlertsForget(record->iKey);  /* the store deleted its alert with it */
    ListRemove(&StockList, record->node);
    LeaveCriticalSection(&csStockList);

    QuoteRequestBuild();
    /* The chart may show the removed stock: its owner, the panel, resets it and
     * repaints, outside the lock (the history closes its connection). */
    SendMessageA(GetParent(list), WM_STOCK_REMOVED, 0, 0);
}
