/* The rows of the stock list view; see stock_rows.h.
 *
 * Quotes are applied on the I/O thread, which never touches the list view: it
 * queues one refresh of all rows for the user-interface thread, which reads each
 * row's record through its item data. Records are freed only on that thread,
 * after their row is gone, so a row's item data always points to a live record. */
#include "ui/stock_rows.h"

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include "base/ui_call.h"
#include "market/quote_health.h"
#include "stocks/stocks.h"
#include "ui/panel.h"

/* Set while a refresh of the rows is queued for the UI thread: however many
 * quotes arrive meanwhile, one queued refresh shows them all. */
static volatile long bRowsRefreshPending;

HWND StockListView(void)
{
    return StockListColumns.listWindow;
}

void StockRowInsert(StockItem *item)
{
    HWND list = StockListView();
    LVITEMA row;
    ZeroMemory(&row, sizeof row);
    row.mask = LVIF_TEXT | LVIF_PARAM;
    row.iItem = 65535;  /* the list view places it after the last row */
    row.pszText = item->ticker;
    row.lParam = (LPARAM)item;
    int index = (int)SendMessageA(list, LVM_INSERTITEMA, 0, (LPARAM)&row);
    if (index < 0)
        return;
    char key[64];
    snprintf(key, sizeof key, "%lld", (long long)item->iKey);
    LVITEMA cell;
    ZeroMemory(&cell, sizeof cell);
    cell.iSubItem = 5;
    cell.pszText = key;
    SendMessageA(list, LVM_SETITEMTEXTA, (WPARAM)index, (LPARAM)&cell);
}

/* Copies the four quote texts of a live record into the cells of its row, every
 * one on every refresh, and repaints the Change cell when the record's colour
 * code differs from the one it was last repainted for: the colour can change
 * while every text stays the same, and the list view repaints nothing for a text
 * it already shows. Repainting it on every refresh instead would keep the window
 * painting for as long as quotes stream in. UI thread. */
static void SetRowTexts(HWND list, int index, StockItem *item)
{
    char texts[4][QUOTE_TEXT_SIZE];
    int recolour;
    EnterCriticalSection(&csStockList);
    memcpy(texts[0], item->exchange, QUOTE_TEXT_SIZE);
    memcpy(texts[1], item->price, QUOTE_TEXT_SIZE);
    memcpy(texts[2], item->change, QUOTE_TEXT_SIZE);
    memcpy(texts[3], item->lastTx, QUOTE_TEXT_SIZE);
    recolour = strcmp(item->ccol, item->shownCcol) != 0;
    if (recolour)
        memcpy(item->shownCcol, item->ccol, CCOL_SIZE);
    LeaveCriticalSection(&csStockList);
    /* A silent service: the row keeps its last price, change and trade time,
     * and its Exchange cell says why they do not move. */
    if (QuoteHealthSilent())
        snprintf(texts[0], sizeof texts[0], "%s", QUOTE_HEALTH_SILENT_TEXT);
    for (int i = 0; i < 4; i++) {
        LVITEMA cell;
        ZeroMemory(&cell, sizeof cell);
        cell.iSubItem = i + 1;
        cell.pszText = texts[i];
        SendMessageA(list, LVM_SETITEMTEXTA, (WPARAM)index, (LPARAM)&cell);
    }
    if (!recolour)
        return;
    RECT change;
    ZeroMemory(&change, sizeof change);
    change.top = 3;  /* the Change column */
    change.left = LVIR_BOUNDS;
    if (SendMessageA(list, LVM_GETSUBITEMRECT, (WPARAM)index, (LPARAM)&change))
        InvalidateRect(list, &change, FALSE);
}

/* UI thread: the posted half of StockRowsRefreshPost, refreshing every row from
 * the record it carries (records are freed only on this thread, after their row). */
static void StockRowsRefreshCall(intptr_t argument)
{
    (void)argument;
    InterlockedExchange(&bRowsRefreshPending, 0);
    HWND list = StockListView();
    int rows = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
    for (int index = 0; index < rows; index++) {
        LVITEMA row;
        ZeroMemory(&row, sizeof row);
        row.mask = LVIF_PARAM;
        row.iItem = index;
        SendMessageA(list, LVM_GETITEMA, 0, (LPARAM)&row);
        if (row.lParam)
            StockRowRefresh((StockItem *)row.lParam);
    }
}

StockItem *StockRowRecord(HWND list, int index)
{
    LVITEMA row;
    ZeroMemory(&row, sizeof row);
    row.mask = LVIF_PARAM;
    row.iItem = index;
    if (index < 0 || !SendMessageA(list, LVM_GETITEMA, 0, (LPARAM)&row))
        return NULL;
    return (StockItem *)row.lParam;
}

StockItem *StockRowFocused(int *index)
{
    HWND list = StockListView();
    *index = list ? (int)SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_FOCUSED, 0)) : -1;
    StockItem *record = *index >= 0 ? StockRowRecord(list, *index) : NULL;
    if (!record)
        *index = -1;
    return record;
}

void StockRowSelect(HWND list, int index)
{
    LVITEMA state;
    ZeroMemory(&state, sizeof state);
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, (WPARAM)index, (LPARAM)&state);
}

void StockRowsRefreshPost(void)
{
    if (InterlockedExchange(&bRowsRefreshPending, 1) == 0 && !UiCallPost(StockRowsRefreshCall, 0))
        InterlockedExchange(&bRowsRefreshPending, 0);
}

/* 1 when the record is one of StockList's. Caller holds the lock. */
static int StockIsListed(const StockItem *item)
{
    for (ListNode *node = ListFirst(&StockList); node; node = ListNext(node)) {
        if ((const StockItem *)node->data == item)
            return 1;
    }
    return 0;
}

void StockRowRefresh(StockItem *item)
{
    EnterCriticalSection(&csStockList);
    int listed = StockIsListed(item);
    LeaveCriticalSection(&csStockList);
    if (!listed)
        return;
    HWND list = StockListView();
    LVFINDINFOA find;
    ZeroMemory(&find, sizeof find);
    find.flags = LVFI_PARAM;
    find.lParam = (LPARAM)item;
    int index = (int)SendMessageA(list, LVM_FINDITEMA, (WPARAM)-1, (LPARAM)&find);
    if (index >= 0)
        SetRowTexts(list, index, item);
}
