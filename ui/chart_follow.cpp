/* The chart following the selection; see chart_follow.h. */
#include "ui/chart_follow.h"

#include "market/history.h"
#include "res/resource.h"
#include "ui/stock_rows.h"

/* The panel's timer that ends the settle wait; ids of the panel's own timers
 * come from the control range so they never meet another unit's. */
#define CHART_FOLLOW_TIMER IDC_CHART_FOLLOW_TIMER

static LPARAM lAskedRow;   /* item data (the record) of the row last asked for */
static int bFollowPending;

/* The focused row's record as the row's item data, or 0 without one;
 * *selected says whether that row is also selected. */
static LPARAM FocusedRow(int *selected)
{
    int index;
    StockItem *record = StockRowFocused(&index);
    *selected = record && (SendMessageA(StockListView(), LVM_GETITEMSTATE, (WPARAM)index, LVIS_SELECTED) &
                           LVIS_SELECTED) != 0;
    return (LPARAM)record;
}

static void ChartFollowStop(HWND panel)
{
    if (bFollowPending)
        KillTimer(panel, CHART_FOLLOW_TIMER);
    bFollowPending = 0;
}

static void CALLBACK ChartFollowSettled(HWND panel, UINT message, UINT_PTR id, DWORD time)
{
    (void)message;
    (void)id;
    (void)time;
    ChartFollowStop(panel);
    /* The selected row is the focused one after a keyboard move. */
    int selected;
    LPARAM row = FocusedRow(&selected);
    if (!row || row == lAskedRow || !selected)
        return;
    lAskedRow = row;
    HistoryRequest(panel);
}

void ChartFollowChanged(HWND panel, const NMLISTVIEW *change)
{
    if (change->iItem < 0 || !(change->uChanged & LVIF_STATE))
        return;
    if (!(change->uNewState & LVIS_SELECTED) || (change->uOldState & LVIS_SELECTED))
        return;
    bFollowPending = SetTimer(panel, CHART_FOLLOW_TIMER, CHART_FOLLOW_SETTLE_MS, ChartFollowSettled) != 0;
}

void ChartFollowClick(HWND panel)
{
    ChartFollowStop(panel);
    int selected;
    LPARAM row = FocusedRow(&selected);
    if (row)
        lAskedRow = row;
    HistoryRequest(panel);
}

void ChartFollowForget(HWND panel)
{
    ChartFollowStop(panel);
    lAskedRow = 0;
}

int ChartFollowPending(void)
{
    return bFollowPending;
}
