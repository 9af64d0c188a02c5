/* The quote refresh cycle; see quote.h.
 *
 * The chain keeps at most one quote connection: the timer thread opens it, the
 * I/O thread serves it and, on its final event, arms the next cycle. Each
 * connection carries its own generation number as userData; the watchdog (timer
 * thread) closes a connection only while it is still the current one, and the
 * final event clears hQuoteConn under the quote lock before the socket layer
 * frees the entry, so the watchdog never touches a dead handle. */
#include "market/quote.h"

#include <windows.h>
#include <string.h>

#include "base/run_flags.h"
#include "market/quote_health.h"
#include "market/quote_scan.h"
#include "market/receive_buffer.h"
#include "market/service.h"
#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "timer/timer.h"

static SockHandle hQuoteConn;             /* the current quote connection; cleared under srwQuote */
static volatile int32_t nQuoteBytes;      /* I/O thread: bytes gathered of the current answer */
static SRWLOCK srwQuote = SRWLOCK_INIT;   /* guards hQuoteConn against the watchdog */
static volatile long nQuoteGen;           /* generation of the current quote connection */
static char acQuoteBuf[QUOTE_BUFFER_SIZE];  /* I/O thread only */
/* The hidden window's request, naming only the alerted stocks, and whether the
 * current connection sends it: written by the timer thread before it opens the
 * connection, read by the I/O thread once it is up (one connection at a time). */
static char acAlertRequest[QUOTE_REQUEST_SIZE];
static volatile long bAlertsOnly;
static volatile long bQuoteCycleGood;     /* the current cycle got a readable answer */

static void QuoteArmNext(void)
{
    TimerAdd(QUOTE_REFRESH_MS, 0, QuoteRefreshTimer);
}

void QuoteRefreshStart(void)
{
    QuoteArmNext();
}

static void QuoteWatchdog(intptr_t generation)
{
    AcquireSRWLockExclusive(&srwQuote);
    if (generation == nQuoteGen && hQuoteConn)
        SockClose(hQuoteConn);  /* its closed event then arms the next cycle */
    ReleaseSRWLockExclusive(&srwQuote);
}

void QuoteRefreshTimer(intptr_t argument)
{
    (void)argument;
    EnterCriticalSection(&csStockList);
    int empty = !ListFirst(&StockList);
    int hidden = bHiddenInTray;
    LeaveCriticalSection(&csStockList);
    /* Hidden in the notification area, the cycle asks only for the stocks that
     * have a price alert, and for nothing when none has. */
    int alertsOnly = !empty && hidden && AlertsRequestFormat(acAlertRequest, sizeof acAlertRequest) > 0;
    /* Nothing to fetch: no connection and no name look-up either. */
    if (empty || (hidden && !alertsOnly)) {
        QuoteArmNext();
        return;
    }

    /* The look-up (only while the address is unknown) blocks this thread, never
     * the window, and holds no lock. Without an address there is nothing to
     * connect to: the next cycle tries again. */
    char address[SERVICE_ADDR_SIZE];
    if (!ServiceAddrLookup(address)) {
        QuoteHealthNote(0);
        QuoteArmNext();
        return;
    }
    nQuoteBytes = 0;
    bAlertsOnly = alertsOnly;
    InterlockedExchange(&bQuoteCycleGood, 0);

    long generation = InterlockedIncrement(&nQuoteGen);
    int result = SockConnect(generation, address, SERVICE_PORT, QuoteSocketEvent, &hQuoteConn);
    if (result == SOCK_OK || result == SOCK_CONNECT_PENDING || result == SOCK_CONNECT_FAILED) {
        /* A connection exists and will end with exactly one final event. */
        TimerAdd(QUOTE_WATCHDOG_MS, generation, QuoteWatchdog);
    } else if (!bShuttingDown) {
        /* No connection, so no event will ever arm the next cycle: arm it here. */
        QuoteHealthNote(0);
        QuoteArmNext();
    }
}

/* Sends the whole request text; 1 when every byte went out. A send the socket
 * cannot take now, or takes only in part without taking the rest, counts as a
 * failure: nobody would ever send the remainder, and the service would wait. */
static int QuoteSendRequest(SockHandle conn, const char *text, int32_t length)
{
    int32_t done = 0;
    while (done < length) {
        int32_t sent = 0;
        int result = SockSend(conn, text + done, length - done, &sent);
        if (result != SOCK_OK || sent <= 0)
            return 0;
        done += sent;
    }
    return 1;
}

static void QuoteConnected(void)
{
    EnterCriticalSection(&csStockList);
    const char *request = bAlertsOnly ? acAlertRequest : acQuoteRequest;
    int32_t length = (int32_t)strnlen(request, QUOTE_REQUEST_SIZE);
    if (length != 0 && QuoteSendRequest(hQuoteConn, request, length)) {
        LeaveCriticalSection(&csStockList);
        return;  /* now wait for the answer and for the service to close */
    }
    /* Nothing to ask (the last stock was removed meanwhile) or the send failed:
     * give up on this connection; its closed event arms the next cycle. */
    AcquireSRWLockExclusive(&srwQuote);
    if (hQuoteConn) {
        SockClose(hQuoteConn);
        hQuoteConn = NULL;
    }
    ReleaseSRWLockExclusive(&srwQuote);
    LeaveCriticalSection(&csStockList);
}

static void QuoteApplyRecord(const StockItem *record, void *context)
{
    (void)context;
    StockApplyQuote(record);
    AlertsCheckQuote(record);
}

void QuoteReceive(int32_t length)
{
    if (length <= 0)
        return;
    size_t count = (size_t)nQuoteBytes;
    int scanned = -1;
    int gathered = QuoteReceiveBlock(acQuoteBuf, sizeof acQuoteBuf, &count, acReceiveBuffer, (size_t)length,
                                     QuoteApplyRecord, NULL, &scanned);
    nQuoteBytes = (int32_t)count;
    /* One notification for all the alerts this answer fired. */
    if (gathered == QUOTE_GATHER_COMPLETE)
        AlertsAnswerEnd();
    /* An answer that ended and holds the quote list (even an empty one) means
     * the service answers; anything else leaves the cycle a failure. */
    if (gathered == QUOTE_GATHER_COMPLETE && scanned >= 0)
        InterlockedExchange(&bQuoteCycleGood, 1);
}

intptr_t QuoteSocketEvent(intptr_t userData, int event, intptr_t info1, intptr_t info2, intptr_t info3)
{
    (void)info2;
    (void)info3;
    switch (event) {
    case SOCK_EV_CONNECTED:
        if (userData == nQuoteGen)
            QuoteConnected();
        break;
    case SOCK_EV_DATA:
        if (userData == nQuoteGen)
            QuoteReceive((int32_t)info1);
        break;
    case SOCK_EV_CLOSED:
    case SOCK_EV_CONNECT_FAILED:
        AcquireSRWLockExclusive(&srwQuote);
        int current = userData == nQuoteGen;
        if (current)
            hQuoteConn = NULL;
        ReleaseSRWLockExclusive(&srwQuote);
        if (current && !bShuttingDown)
            QuoteHealthNote((int)bQuoteCycleGood);
        QuoteArmNext();
        break;
    }
    return 0;
}
