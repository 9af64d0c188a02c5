/* The one-year history; see history.h.
 *
 * Threads: HistoryRequest and HistoryReset run on the user-interface thread, the
 * socket events on the I/O thread. The history lock (srwHistory) guards hHistoryConn,
 * szHistoryTicker and the current generation. A connection's final event clears
 * hHistoryConn under the lock before the socket layer frees the entry, so a
 * thread that finds hHistoryConn set under the lock may still close it. The
 * gathering buffer belongs to the I/O thread; the generation whose answer it
 * holds is noted when that connection comes up, so a connection that never came
 * up can never parse an earlier answer again.
 *
 * A click empties the chart at once (axes only, labels 0.00): whatever follows,
 * the year on screen is never another row's. Only an answer whose connection the
 * service closed gracefully is drawn; one cut by a reset stays undrawn, and so
 * does one that declares a Content-Length and got fewer body bytes (under Wine a
 * reset after data can arrive as a graceful end). While
 * the service's address is not known yet, the click does not look it up itself
 * (that can take seconds): the timer thread does, and the request goes on from
 * there on the UI thread. */
#include "market/history.h"

#include <commctrl.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "base/ui_call.h"
#include "market/chart_text.h"
#include "market/receive_buffer.h"
#include "market/service.h"
#include "res/resource.h"
#include "stocks/request.h"
#include "timer/timer.h"

HistoryData HistorySeries = {{0}, 0, HISTORY_MAX_VALUES};

static SRWLOCK srwHistory = SRWLOCK_INIT;
static SockHandle hHistoryConn;               /* guarded by srwHistory */
static char szHistoryTicker[16];              /* guarded by srwHistory */
static HWND hHistoryPanel;                    /* UI thread: the panel of the last request */
static char acHistoryBuf[HISTORY_BUFFER_SIZE];  /* I/O thread */
static volatile int32_t nHistoryBytes;        /* I/O thread */
static volatile long nHistoryGen;  /* generation of the current request; 0 before the first */
static long nGatherGen;            /* I/O thread: generation whose answer acHistoryBuf holds */
static volatile long nHistoryCutGen;  /* generation the watchdog cut: never parsed */
static int nChartState = CHART_STATE_IDLE;  /* UI thread: what the chart holds */
static char szChartTicker[sizeof szHistoryTicker];  /* UI thread: the ticker it is about */

/* A parsed answer on its way to the user-interface thread. */
struct HistoryResult {
    long generation;
    HistoryData data;
};

/* UI thread: the chart's empty state, shown at once: no series (axes only), both
 * labels 0.00, the panel repainted. */
static void HistoryShowEmpty(HWND panel)
{
    memset(HistorySeries.values, 0, sizeof HistorySeries.values);
    HistorySeries.maxValue = 0;
    HistorySeries.count = HISTORY_MAX_VALUES;
    if (!panel)
        return;
    char text[64];
    FormatPriceLabel(0, text, sizeof text);
    SetDlgItemTextA(panel, IDC_PRICE_TOP, text);
    SetDlgItemTextA(panel, IDC_PRICE_MIDDLE, text);
    RedrawWindow(panel, NULL, NULL, RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ERASENOW);
}

/* UI thread: what the chart holds now; repaints the panel so its line follows. */
static void HistorySetState(int state)
{
    nChartState = state;
    if (hHistoryPanel)
        RedrawWindow(hHistoryPanel, NULL, NULL, RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ERASENOW);
}

/* UI thread: the request of the generation got no answer it could draw. */
static void HistoryFailed(intptr_t generation)
{
    if ((long)generation == nHistoryGen)
        HistorySetState(CHART_STATE_UNAVAILABLE);
}

void HistoryChartText(char *out, size_t size)
{
    ChartEmptyText(nChartState, szChartTicker, out, size);
}

/* Timer thread: a request still open HISTORY_WATCHDOG_MS after it began is
 * given up, so a service that accepts and never answers cannot leave the chart
 * waiting for ever; whatever it gathered is never drawn. */
static void HistoryWatchdog(intptr_t generation)
{
    AcquireSRWLockExclusive(&srwHistory);
    if ((long)generation == nHistoryGen && hHistoryConn) {
        InterlockedExchange(&nHistoryCutGen, (long)generation);
        SockClose(hHistoryConn);  /* its final event says the request failed */
        hHistoryConn = NULL;
    }
    ReleaseSRWLockExclusive(&srwHistory);
}

/* UI thread: opens the connection of a request whose address is known, unless
 * a newer click or a reset has made the request stale meanwhile. */
static void HistoryConnect(long generation, const char *address)
{
    AcquireSRWLockShared(&srwHistory);
    int current = generation == nHistoryGen;
    ReleaseSRWLockShared(&srwHistory);
    if (!current)
        return;
    /* The socket layer stores the handle before the entry becomes visible to the
     * I/O thread, so every event of this generation finds it set. */
    int result = SockConnect(generation, address, SERVICE_PORT, HistorySocketEvent, &hHistoryConn);
    if (result == SOCK_OK || result == SOCK_CONNECT_PENDING || result == SOCK_CONNECT_FAILED)
        TimerAdd(HISTORY_WATCHDOG_MS, generation, HistoryWatchdog);  /* a final event will come */
    else
        HistoryFailed(generation);  /* no connection, so no event either */
}

/* UI thread: the address is known now; the request it waited for goes on. */
static void HistoryResume(intptr_t generation)
{
    char address[SERVICE_ADDR_SIZE];
    if (ServiceAddrGet(address))
        HistoryConnect((long)generation, address);
}

/* Timer thread: looks the service up for a click that found no address. A failed
 * look-up leaves the chart empty, as a failed connection does; the next click (or
 * quote cycle) tries again. */
static void HistoryLookup(intptr_t generation)
{
    if ((long)generation != nHistoryGen)
        return;  /* a newer click or a reset: nothing to fetch for this one */
    char address[SERVICE_ADDR_SIZE];
    if (ServiceAddrLookup(address))
        UiCallPost(HistoryResume, generation);
    else
        UiCallPost(HistoryFailed, generation);
}

void HistoryRequest(HWND panel)
{
    hHistoryPanel = panel;
    HWND list = GetDlgItem(panel, IDC_STOCKLIST);
    int index = (int)SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_FOCUSED, 0));
    if (index < 0)
        return;
    char ticker[16];
    memset(ticker, 0, sizeof ticker);
    LVITEMA cell;
    ZeroMemory(&cell, sizeof cell);
    cell.iSubItem = 0;
    cell.pszText = ticker;
    cell.cchTextMax = (int)sizeof ticker;
    SendMessageA(list, LVM_GETITEMTEXTA, (WPARAM)index, (LPARAM)&cell);

    AcquireSRWLockExclusive(&srwHistory);
    if (hHistoryConn) {
        SockClose(hHistoryConn);  /* abandoned: its later events are ignored */
        hHistoryConn = NULL;
    }
    long generation = ++nHistoryGen;
    memcpy(szHistoryTicker, ticker, sizeof szHistoryTicker);
    ReleaseSRWLockExclusive(&srwHistory);
    memcpy(szChartTicker, ticker, sizeof szChartTicker);
    nChartState = CHART_STATE_LOADING;
    HistoryShowEmpty(panel);

    /* A ticker another program stored may hold what the request line cannot
     * carry (a line break would add header lines): such a row is never asked for,
     * as its quotes are not. */
    if (!ticker[0] || !TickerIsValid(ticker)) {
        HistorySetState(CHART_STATE_NO_HISTORY);
        return;
    }
    char address[SERVICE_ADDR_SIZE];
    if (ServiceAddrGet(address))
        HistoryConnect(generation, address);
    else
        TimerAdd(0, generation, HistoryLookup);  /* not armed (timer stopped): the chart stays empty */
}

static void HistoryConnected(long generation)
{
    AcquireSRWLockExclusive(&srwHistory);
    if (generation != nHistoryGen || !hHistoryConn) {
        ReleaseSRWLockExclusive(&srwHistory);
        return;  /* abandoned while connecting */
    }
    char request[256];
    snprintf(request, sizeof request, HISTORY_REQUEST_FORMAT, szHistoryTicker);
    memset(acHistoryBuf, 0, sizeof acHistoryBuf);
    nHistoryBytes = 0;
    nGatherGen = generation;
    int32_t sent = 0;
    int result = SockSend(hHistoryConn, request, (int32_t)strlen(request), &sent);
    if (result != SOCK_OK || sent != (int32_t)strlen(request)) {
        /* Nothing (or only part) went out and nobody would send the rest. */
        SockClose(hHistoryConn);
        hHistoryConn = NULL;
        nGatherGen = 0;
    }
    ReleaseSRWLockExclusive(&srwHistory);
}

void HistoryReceive(int32_t length)
{
    if (length <= 0)
        return;
    if ((int64_t)nHistoryBytes + length > HISTORY_BUFFER_SIZE) {
        nHistoryBytes = 0;
        memset(acHistoryBuf, 0, sizeof acHistoryBuf);
        return;
    }
    memcpy(acHistoryBuf + nHistoryBytes, acReceiveBuffer, (size_t)length);
    nHistoryBytes += length;
}

const char *HistoryGathered(int32_t *count)
{
    *count = nHistoryBytes;
    return acHistoryBuf;
}

/* UI thread: publishes a parsed history whole, unless a newer click or a reset
 * made it stale. */
static void HistoryApply(intptr_t argument)
{
    HistoryResult *result = (HistoryResult *)argument;
    if (result->generation == nHistoryGen) {
        HistorySeries = result->data;
        nChartState = HistorySeries.count > 0 && HistorySeries.maxValue > 0 ? CHART_STATE_SHOWN
                                                                              : CHART_STATE_NO_HISTORY;
        char text[64];
        FormatPriceLabel(HistorySeries.maxValue, text, sizeof text);
        SetDlgItemTextA(hHistoryPanel, IDC_PRICE_TOP, text);
        FormatPriceLabel(HistorySeries.maxValue / 2, text, sizeof text);
        SetDlgItemTextA(hHistoryPanel, IDC_PRICE_MIDDLE, text);
        RedrawWindow(hHistoryPanel, NULL, NULL, RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ERASENOW);
    }
    free(result);
}

void HistoryParse(const char *body, int32_t length)
{
    HistoryResult *result = (HistoryResult *)malloc(sizeof *result);
    if (!result)
        return;
    result->generation = nGatherGen;
    HistoryParseBody(body, (size_t)length, &result->data);
    if (!UiCallPost(HistoryApply, (intptr_t)result))
        free(result);
}

int HistoryComplete(void)
{
    if (nHistoryBytes == 0)
        return 0;
    size_t bodyOffset = 0;
    if (!HistoryFindBody(acHistoryBuf, (size_t)nHistoryBytes, &bodyOffset))
        return 0;
    /* An answer that declares its length is drawn only when all of it came: a
     * reset that Wine reports as a graceful end cannot pass for a whole year. */
    size_t bodyLength = 0;
    if (!HistoryBodyLength(acHistoryBuf, bodyOffset, (size_t)nHistoryBytes, &bodyLength))
        return 0;
    HistoryParse(acHistoryBuf + bodyOffset, (int32_t)bodyLength);
    return 1;
}

intptr_t HistorySocketEvent(intptr_t userData, int event, intptr_t info1, intptr_t info2, intptr_t info3)
{
    (void)info2;
    (void)info3;
    long generation = (long)userData;
    switch (event) {
    case SOCK_EV_CONNECTED:
        HistoryConnected(generation);
        break;
    case SOCK_EV_DATA:
        if (generation == nHistoryGen && generation == nGatherGen)
            HistoryReceive((int32_t)info1);
        break;
    case SOCK_EV_CLOSED:
    case SOCK_EV_CONNECT_FAILED: {
        AcquireSRWLockExclusive(&srwHistory);
        int current = generation == nHistoryGen;
        if (current)
            hHistoryConn = NULL;
        ReleaseSRWLockExclusive(&srwHistory);
        /* Only an answer the service ended with a graceful close is whole: one cut
         * by a reset (info1 1) or by the watchdog would draw part of the year as
         * if it were all. */
        int parsed = 0;
        if (event == SOCK_EV_CLOSED && info1 == 0 && current && generation == nGatherGen &&
            generation != nHistoryCutGen)
            parsed = HistoryComplete();
        if (generation == nGatherGen)
            nGatherGen = 0;  /* an answer is parsed at most once */
        /* Nothing to draw: the chart says the service did not answer. */
        if (current && !parsed)
            UiCallPost(HistoryFailed, generation);
        break;
    }
    }
    return 0;
}

void HistoryReset(HWND panel)
{
    AcquireSRWLockExclusive(&srwHistory);
    if (hHistoryConn) {
        SockClose(hHistoryConn);
        hHistoryConn = NULL;
    }
    ++nHistoryGen;  /* whatever is in flight is now stale */
    ReleaseSRWLockExclusive(&srwHistory);
    nChartState = CHART_STATE_IDLE;
    szChartTicker[0] = 0;
    HistoryShowEmpty(panel);
}
