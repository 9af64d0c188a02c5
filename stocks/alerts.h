/* The price alerts in memory: each alerted stock's rule and state, checked on
 * every quote the quote cycle applies, and the firings of one answer handed to
 * the user interface together.
 *
 * The table has its own lock (srwAlerts), the innermost of the program: it is
 * taken under the stock list lock (the hidden window's request, the rows'
 * drawing) and never holds any other lock itself.
 *
 * The I/O thread checks each applied quote (AlertsCheckQuote) and, at the end
 * of the answer (AlertsAnswerEnd), calls the alert hook when something fired or
 * a state changed; the hook posts AlertsCommit to the user-interface thread,
 * which writes the states and the history to the store and receives the
 * firings for one notification. Everything else is for the user-interface
 * thread, which owns the store. */
#ifndef QUOTARION_STOCKS_ALERTS_H
#define QUOTARION_STOCKS_ALERTS_H

#include <stddef.h>
#include <stdint.h>

#include "stocks/alert_rules.h"
#include "stocks/stock_item.h"

/* Called on the I/O thread at the end of an answer that fired an alert or
 * changed a state; must not block (it posts to the user-interface thread). */
typedef void (*AlertsHook)(void);

/* Sets the hook (null: none). Main thread, before any quote can arrive. */
void AlertsSetHook(AlertsHook hook);

/* Replaces the table with the alerts stored for the listed stocks (their
 * tickers taken from StockList). UI thread, after the stocks are loaded. On
 * failure the table is empty and the error text says why. */
int AlertsLoad(char *errorText);

/* Empties the table (and drops firings not yet committed). Any thread. */
void AlertsReset(void);

/* The stock's alert into *rule; 1 when it has one, else 0 and *rule zero. Any
 * thread. */
int AlertsGet(int64_t key, AlertRule *rule);

/* 1 when the stock has an alert. Any thread. */
int AlertsHas(int64_t key);

/* Number of alerted stocks. Any thread. */
int AlertsCount(void);

/* Sets a stock's alert (a rule with no condition clears it): store first, then
 * the table; a condition whose limit is new or changed is armed. UI thread. On
 * failure both stay as they were. */
int AlertsSet(int64_t key, const char *ticker, const AlertRule *rule, char *errorText);

/* Drops a removed stock's alert from the table (the store deleted its row with
 * the stock's). UI thread. */
void AlertsForget(int64_t key);

/* Checks one applied quote against its stock's alert: a quote with a ticker
 * that has an alert and a price (text of the Price cell) that reads as a
 * number. Firings wait for AlertsAnswerEnd. I/O thread. */
void AlertsCheckQuote(const StockItem *quote);

/* The answer is complete: calls the hook when a check fired or changed a
 * state since the last commit. I/O thread. */
void AlertsAnswerEnd(void);

/* Writes the changed states and the history of the firings waiting, and copies
 * at most capacity of those firings (of stocks whose alert is still set) into
 * out; returns how many. A failed write is tried again at the next commit; the
 * firings are handed over anyway, so no alert stops silently. UI thread. */
int AlertsCommit(AlertFiring *out, int capacity, int64_t now);

/* The quote request naming only the alerted stocks of StockList (the hidden
 * window's), in QuoteRequestFormat's form; an empty text and 0 when no listed
 * stock has an alert. Takes the stock list lock. Any thread. */
int AlertsRequestFormat(char *out, size_t size);

#endif
