/* The mark of a stock row with a price alert; see alert_mark.h. */
#include "ui/alert_mark.h"

#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "ui/dpi.h"
#include "ui/stock_rows.h"

int AlertMarkWanted(const NMLVCUSTOMDRAW *draw)
{
    // The custom draw record's item spec is the row index; a row without a record gets no mark.
    const StockItem *item = StockRowRecord(draw->nmcd.hdr.hwndFrom, (int)draw->nmcd.dwItemSpec);
    if (!item)
        return 0;
    // The key is read under csStockList because the record is shared with other threads.
    EnterCriticalSection(&csStockList);
    int64_t key = item->iKey;
    LeaveCriticalSection(&csStockList);
    return AlertsHas(key);
}

BOOL AlertMarkRect(HWND list, int index, RECT *mark)
{
    RECT cell;
    ZeroMemory(&cell, sizeof cell);
    // For LVM_GETSUBITEMRECT, top carries the column index and left the part of the cell wanted.
    cell.top = 0;  /* the Ticker column */
    cell.left = LVIR_LABEL;
    if (!SendMessageA(list, LVM_GETSUBITEMRECT, (WPARAM)index, (LPARAM)&cell))
        return FALSE;
    int dpi = WindowDpi(list);
    // At 96 DPI the mark is 7 pixels wide and sits 4 pixels from the cell's right edge.
    int size = DpiScale(7, dpi);
    int gap = DpiScale(4, dpi);
    mark->right = cell.right - gap;
    mark->left = mark->right - size;
    // Centred vertically: a cell from 20 to 37 gives a mark from 25 to 32.
    mark->top = cell.top + (cell.bottom - cell.top - size) / 2;
    mark->bottom = mark->top + size;
    return TRUE;
}

void AlertMarkDraw(const NMLVCUSTOMDRAW *draw)
{
    RECT mark;
    if (!AlertMarkRect(draw->nmcd.hdr.hwndFrom, (int)draw->nmcd.dwItemSpec, &mark))
        return;
    HDC dc = draw->nmcd.hdc;
    HBRUSH brush = CreateSolidBrush(ALERT_MARK_COLOUR);
    HPEN pen = CreatePen(PS_SOLID, 1, ALERT_MARK_COLOUR);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Ellipse(dc, mark.left, mark.top, mark.right, mark.bottom);
    // The previous brush and pen go back into the DC before deletion, so the DC never holds a
    // deleted object.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}
