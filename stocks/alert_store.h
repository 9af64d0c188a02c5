/* The price alerts in the stock store's database, in two tables of their own
 * beside table stocks (which they never change, so an older Quotarion still
 * opens the file):
 *
 *   alerts (stock INTEGER PRIMARY KEY, ticker, above, below, move, aboveRest,
 *           belowRest, moveRest, moveClose)   one row per stock with an alert,
 *           keyed by the stock's iKey, with its ticker (another program may
 *           remove a stock and add another that gets the same key);
 *           numbers in ten-thousandths;
 *   alert_history (id INTEGER PRIMARY KEY, time, ticker, alert, price)
 *           the firings, time in seconds since 1970 (UTC), at most
 *           ALERT_HISTORY_KEPT rows.
 *
 * Through the store's connection: user-interface thread only. Each function
 * returns 1 on success; on failure 0 with the store's 128-byte error text
 * written and nothing changed. No Windows types. */
#ifndef QUOTARION_STOCKS_ALERT_STORE_H
#define QUOTARION_STOCKS_ALERT_STORE_H

#include <stdint.h>

#include "stocks/alert_rules.h"

#define ALERT_TABLE "alerts"
#define ALERT_HISTORY_TABLE "alert_history"
#define ALERT_HISTORY_KEPT 1000

/* Creates both tables when missing. StoreOpen calls it. */
int AlertStoreCreateTables(char *errorText);

/* Writes a stock's alert and state, replacing its row, with the stock's ticker
 * from table stocks; nothing (and success) when no stock has the key, so no
 * alert outlives its stock. */
int AlertStoreSave(int64_t key, const AlertRule *rule, const AlertState *state, char *errorText);

/* Writes the state of an alert that is stored; nothing for one that is not. */
int AlertStoreSaveState(int64_t key, const AlertState *state, char *errorText);

/* Deletes a stock's alert; a key without one still succeeds. */
int AlertStoreDelete(int64_t key, char *errorText);

/* Receives each stored alert; copies what it keeps. */
typedef void (*AlertRowHandler)(int64_t key, const AlertRule *rule, const AlertState *state, void *context);

/* Hands over every alert whose stock is stored under its key and ticker, after
 * deleting the others (another program may have removed the stock, or given
 * its key to another). */
int AlertStoreLoad(AlertRowHandler handler, void *context, char *errorText);

/* Adds the firings to the history at the time given, then keeps only the newest
 * ALERT_HISTORY_KEPT rows; all in one transaction. */
int AlertStoreAddHistory(const AlertFiring *firings, int count, int64_t time, char *errorText);

/* Receives history rows, newest first. */
typedef void (*AlertHistoryHandler)(int64_t time, const char *ticker, const char *alert, const char *price,
                                    void *context);

/* Hands over the newest limit rows of the history, newest first. */
int AlertStoreLoadHistory(int limit, AlertHistoryHandler handler, void *context, char *errorText);

#endif
