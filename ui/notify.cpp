/* The price alerts' notification; see notify.h. */
#include "ui/notify.h"

#include <commctrl.h>
#include <string.h>
#include <time.h>

#include "base/text.h"
#include "base/ui_call.h"
#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "ui/globals.h"
#include "ui/main_window.h"
#include "ui/stock_rows.h"

// Tests may swap this pointer to record the balloon instead of calling the shell.
NotifyShellFn pfnNotifyShell = Shell_NotifyIconA;

/* Set while a NotifyAlertsNow is queued. */
static volatile long bNotifyPending;
/* The stock the shown balloon names first ("" when it names none). UI thread. */
static char acBalloonTicker[TICKER_SIZE];

static void NotifyAlertsCall(intptr_t argument)
{
    (void)argument;
    // Cleared before the call, so an answer that ends while NotifyAlertsNow runs queues another
    // call instead of being lost.
    InterlockedExchange(&bNotifyPending, 0);
    NotifyAlertsNow();
}

void NotifyAlertsPost(void)
{
    // Only the caller that turns the flag from 0 to 1 posts: three answers ending before the UI
    // thread runs give one post and one commit of all their firings; a failed post resets the flag
    // so a later call can try again.
    if (InterlockedExchange(&bNotifyPending, 1) == 0 && !UiCallPost(NotifyAlertsCall, 0))
        InterlockedExchange(&bNotifyPending, 0);
}

void NotifyFillAlerts(NOTIFYICONDATAA *record, HWND window, const AlertFiring *firings, int count)
{
    char title[ALERT_NOTICE_TITLE_SIZE], text[ALERT_NOTICE_TEXT_SIZE];
    AlertFormatNotice(firings, count, title, text);
    // TrayIconFill sets no icon flag, so the shell keeps the icon it shows; the title it copies
    // from the tip is replaced next.
    TrayIconFill(record, window, WM_TRAY_CALLBACK, TRAY_ICON_ID, NULL, TRAY_TIP, text);
    CopyTextCut(record->szInfoTitle, sizeof record->szInfoTitle, title);
    record->dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
}

void NotifyAlertsNow(void)
{
    static AlertFiring firings[QUOTE_REQUEST_MAX_TICKERS * 3];
    int count = AlertsCommit(firings, (int)(sizeof firings / sizeof firings[0]), (int64_t)time(NULL));
    /* The rows' marks may have changed (an alert cleared meanwhile, say). */
    if (StockListView())
        InvalidateRect(StockListView(), NULL, FALSE);
    // The firings are committed and the rows repainted even without a main window; a balloon
    // follows only when something fired.
    if (count == 0 || !hMainWnd)
        return;
    NOTIFYICONDATAA record;
    NotifyFillAlerts(&record, hMainWnd, firings, count);
    // The ticker is kept only when the shell took the balloon, so a click selects the first
    // firing's row.
    if (pfnNotifyShell(NIM_MODIFY, &record))
        CopyTextCut(acBalloonTicker, sizeof acBalloonTicker, firings[0].ticker);
}

void NotifyForget(void)
{
    acBalloonTicker[0] = '\0';
}

void NotifyBalloonClicked(void)
{
    RestoreFromTray();
    // Empty after NotifyForget or before any alert balloon: the click only restores the window.
    if (!acBalloonTicker[0])
        return;
    StockItem *record = StockFind(acBalloonTicker);
    HWND list = StockListView();
    if (!record || !list)
        return;
    LVFINDINFOA find;
    ZeroMemory(&find, sizeof find);
    find.flags = LVFI_PARAM;
    find.lParam = (LPARAM)record;
    // Rows are found by their lParam, the StockItem pointer, searching from the start; a row no
    // longer listed gives -1.
    int index = (int)SendMessageA(list, LVM_FINDITEMA, (WPARAM)-1, (LPARAM)&find);
    if (index < 0)
        return;
    StockRowSelect(list, index);
    SendMessageA(list, LVM_ENSUREVISIBLE, (WPARAM)index, FALSE);
    SetFocus(list);
}
