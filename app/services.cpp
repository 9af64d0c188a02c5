/* The start and stop of the background services; see services.h.
 *
 * The order of both sequences matters: the socket layer stops while the timer
 * thread still runs (a quote refresh firing then is refused by the layer), the
 * timer thread stops before the stock list lock is deleted, and the lock is
 * deleted before the stock list is freed, so no callback ever touches a lock or a
 * record that is gone. */
#include "app/services.h"

#include <windows.h>

#include "base/list.h"
#include "base/run_flags.h"
#include "base/ui_call.h"
#include "market/quote_health.h"
#include "market/receive_buffer.h"
#include "net/sock.h"
#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "timer/timer.h"
#include "ui/notify.h"
#include "ui/stock_rows.h"

int ServicesStart(void)
{
    bShuttingDown = 0;
    bHiddenInTray = 0;

    SockInitParams sinit;
    ZeroMemory(&sinit, sizeof sinit);
    sinit.getBuffer = GetReceiveBuffer;
    sinit.sslEnabled = 0;
    int result = SockStartup(&sinit);

    UiCallInit();
    StockListInit();
    StockSetQuoteHook(StockRowsRefreshPost);  /* before any quote can arrive */
    AlertsSetHook(NotifyAlertsPost);
    QuoteHealthReset(StockRowsRefreshPost);   /* the marker shows in the rows */
    TimerInit();
    return result;
}

void ServicesStop(void)
{
    bShuttingDown = 1;
    SockCleanup();
    TimerStop();
    UiCallDone();  /* calls still queued run while the stock list lock exists */
    StockListDone();
    ListFreeAll(&StockList);
    AlertsSetHook(NULL);
    AlertsReset();
}
