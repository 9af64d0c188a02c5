/* The one-year history of the clicked stock: one HTTP/1.0 connection per click,
 * the CSV answer's closing prices turned into HistorySeries, the top and middle
 * price labels, and a repaint of the panel so the chart draws it.
 *
 * Every request carries its own generation number as the connection's userData;
 * events of any other generation (an abandoned connection) are ignored, so a
 * late event can neither clear the current connection nor parse a stale answer.
 * The answer is parsed on the I/O thread into a private copy and handed whole to
 * the user-interface thread by a posted message: the chart's paint never sees a
 * half-filled series. HistorySeries is written and read on the UI thread only. */
#ifndef QUOTARION_MARKET_HISTORY_H
#define QUOTARION_MARKET_HISTORY_H

#include <windows.h>
#include <stdint.h>

#include "market/history_parse.h"
#include "net/sock.h"

#define HISTORY_BUFFER_SIZE 32000

/* A request still open this long after its connect is given up. */
#define HISTORY_WATCHDOG_MS 15000

extern HistoryData HistorySeries;        /* UI thread only */

/* Fetches the history of the focused row of the panel's stock list view; nothing
 * when no row has the focus. Abandons the previous request and empties the chart
 * at once (axes only, labels 0.00) until this row's answer is drawn; the answer's
 * labels and repaint go to this panel. A ticker the quote request would refuse is
 * not asked for (the chart stays empty). Never blocks on a name look-up: while
 * the service's address is unknown, the timer thread looks it up and the request
 * goes on afterwards on this thread. UI thread. */
void HistoryRequest(HWND panel);

/* The history connection's SockCallback. I/O thread. */
intptr_t HistorySocketEvent(intptr_t userData, int event, intptr_t info1, intptr_t info2, intptr_t info3);

/* Gathers length bytes from the shared receive buffer into the answer buffer; an
 * answer that would overflow it is dropped whole. I/O thread. */
void HistoryReceive(int32_t length);

/* The answer gathered so far (the buffer, HISTORY_BUFFER_SIZE bytes) and in
 * *count how many of its bytes hold it. For tests and diagnostics: the I/O thread
 * writes them, so read them there or while no history connection runs. */
const char *HistoryGathered(int32_t *count);

/* Parses the gathered answer (after its header end) and hands it to the UI
 * thread; 1 when it did, 0 when the answer had no whole body (nothing handed
 * on). I/O thread, on the graceful close of the current connection (an answer
 * cut by a reset is never parsed). */
int HistoryComplete(void);

/* The chart's one line while it has no year to draw (chart_text.h): "Click a
 * stock to see its year" before any request and after a reset, "No history for
 * TICKER" when the answer held no year (or the ticker cannot be asked for),
 * "History unavailable: quote service not answering" when the request got no
 * whole answer (no address, no connection, a cut answer, none within
 * HISTORY_WATCHDOG_MS); empty while a year is on its way and once one is drawn.
 * UI thread. */
void HistoryChartText(char *out, size_t size);

/* Parses a CSV body into a new series and posts it to the UI thread, which
 * shows it unless a newer request or a reset made it stale. I/O thread. */
void HistoryParse(const char *body, int32_t length);

/* Back to the start state whichever stock was shown: closes the connection,
 * forgets any answer in flight, empties the series (count 366, maxValue 0) and,
 * when panel is not null, sets its two price labels to 0.00 and repaints it.
 * UI thread. */
void HistoryReset(HWND panel);

#endif
