/* The chart following the selection; see chart_follow.h. */
#include "ui/chart_follow.h"

#include "market/history.h"
#include "res/resource.h"

/* The panel's timer that ends the settle wait; ids of the panel's own timers
 * come from the control range so they never meet another unit's. */
#define CHART_FOLLOW_TIMER IDC_CHART_FOLLOW_TIMER

static LPARAM lAskedRow;   /* item data (the record) of the row last asked for */
static int bFollowPending;

/* The focused row's item data, or 0 without one. */
static LPARAM FocusedRow(HWND panel, HWND *list)
{
    *list = GetDlgItem(panel, IDC_STOCKLIST);
    int index = (int)SendMessageA(*list, LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_FOCUSED, 0));
    if (index < 0)
        return 0;
    LVITEMA row;
    ZeroMemory(&row, sizeof row);
    row.mask = LVIF_PARAM;
    row.iItem = index;
    SendMessageA(*list, LVM_GETITEMA, 0, (LPARAM)&row);
    return row.lParam;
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
    HWND list;
    LPARAM row = FocusedRow(panel, &list);
    if (!row || row == lAskedRow)
        return;
    /* The selected row is the focused one after a keyboard move. */
    if (!(SendMessageA(list, LVM_GETITEMSTATE,
                       (WPARAM)SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_FOCUSED, 0)),
                       LVIS_SELECTED) & LVIS_SELECTED))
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
    HWND list;
    LPARAM row = FocusedRow(panel, &list);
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
