/* The price alerts' tables; see alert_store.h. Every statement is built from
 * numbers and from texts written as quoted literals (StoreFormatQuoted), so no
 * ticker or text can end an SQL string. */
#include "stocks/alert_store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/text.h"
#include "stocks/store.h"
#include "stocks/store_text.h"

// Keeps the alerts and their firing history in two SQL tables through StoreExec, building every
// statement with snprintf from numbers and quoted literals. AlertStoreSave writes whole rows,
// AlertStoreSaveState writes only the state, and AlertStoreDelete removes rows. AlertStoreLoad
// first deletes rows whose stock no longer matches by key and ticker, then hands the rest in key
// order to the caller's handler through AlertRow. AlertStoreAddHistory writes a batch of firings
// and trims the history in one transaction, and AlertStoreLoadHistory reads it back newest first
// through HistoryRow. The two small context structs carry the caller's handler and pointer through
// StoreExec's row callback.
int AlertStoreCreateTables(char *errorText)
{
    return StoreExec("create table if not exists " ALERT_TABLE
                     " (stock INTEGER PRIMARY KEY, ticker TEXT, above INTEGER, below INTEGER, move INTEGER,"
                     " aboveRest INTEGER, belowRest INTEGER, moveRest INTEGER, moveClose INTEGER);"
                     "create table if not exists " ALERT_HISTORY_TABLE
                     " (id INTEGER PRIMARY KEY, time INTEGER, ticker TEXT, alert TEXT, price TEXT);",
                     NULL, NULL, errorText);
}

int AlertStoreSave(int64_t key, const AlertRule *rule, const AlertState *state, char *errorText)
{
    char sql[512];
    // insert or replace works on the primary key stock, so a second save for the same key replaces
    // the row. Flags are stored as 0 or 1 whatever nonzero value the state holds.
    snprintf(sql, sizeof sql,
             "insert or replace into " ALERT_TABLE
             " select iKey, ticker, %lld, %lld, %lld, %d, %d, %d, %lld from stocks where iKey=%lld limit 1;",
             (long long)rule->above, (long long)rule->below, (long long)rule->move,
             state->aboveResting ? 1 : 0, state->belowResting ? 1 : 0, state->moveResting ? 1 : 0,
             (long long)state->moveClose, (long long)key);
    return StoreExec(sql, NULL, NULL, errorText);
}

int AlertStoreSaveState(int64_t key, const AlertState *state, char *errorText)
{
    char sql[256];
    // The resting flags are normalised to 0 or 1, as in AlertStoreSave.
    snprintf(sql, sizeof sql,
             "update " ALERT_TABLE " set aboveRest=%d, belowRest=%d, moveRest=%d, moveClose=%lld where stock=%lld;",
             state->aboveResting ? 1 : 0, state->belowResting ? 1 : 0, state->moveResting ? 1 : 0,
             (long long)state->moveClose, (long long)key);
    return StoreExec(sql, NULL, NULL, errorText);
}

int AlertStoreDelete(int64_t key, char *errorText)
{
    char sql[96];
    snprintf(sql, sizeof sql, "delete from " ALERT_TABLE " where stock=%lld;", (long long)key);
    return StoreExec(sql, NULL, NULL, errorText);
}

// Pairs the caller's handler with its pointer, since StoreExec's row callback takes a single
// context pointer.
struct LoadContext {
    AlertRowHandler handler;
    void *context;
};

static int64_t Number(const char *value)
{
    // A NULL column reads as 0, and strtoll stops at the first non-digit, so text that is not a
    // number also reads as 0.
    return value ? strtoll(value, NULL, 10) : 0;
}

static int AlertRow(void *context, int count, char **values, char **names)
{
    (void)names;
    // A row with fewer than the 8 selected columns is skipped.
    if (count < 8)
        return 0;
    LoadContext *load = (LoadContext *)context;
    AlertRule rule = {Number(values[1]), Number(values[2]), Number(values[3])};
    // The != 0 tests turn stored flags into 0 or 1.
    AlertState state = {Number(values[4]) != 0, Number(values[5]) != 0, Number(values[6]) != 0, Number(values[7])};
    /* A limit another program wrote below 0 is no limit. */
    if (rule.above < 0)
        rule.above = 0;
    if (rule.below < 0)
        rule.below = 0;
    if (rule.move < 0)
        rule.move = 0;
    load->handler(Number(values[0]), &rule, &state, load->context);
    return 0;
}

int AlertStoreLoad(AlertRowHandler handler, void *context, char *errorText)
{
    // The cleanup runs before the select, so the handler never sees a row whose key now belongs to
    // another ticker. If the cleanup fails, nothing is loaded.
    if (!StoreExec("delete from " ALERT_TABLE " where not exists (select 1 from stocks where stocks.iKey = "
                   ALERT_TABLE ".stock and stocks.ticker = " ALERT_TABLE ".ticker);",
                   NULL, NULL, errorText))
        return 0;
    LoadContext load = {handler, context};
    return StoreExec("select stock, above, below, move, aboveRest, belowRest, moveRest, moveClose from " ALERT_TABLE
                     " order by stock;",
                     AlertRow, &load, errorText);
}

int AlertStoreAddHistory(const AlertFiring *firings, int count, int64_t time, char *errorText)
{
    /* One row is at most 3 quoted texts of 32 bytes (doubled quotes: 64) and a
     * number; a statement for every firing of a full answer. */
    size_t size = 256 + (size_t)count * 320;
    char *sql = (char *)malloc(size);
    if (!sql) {
        CopyTextCut(errorText, STORE_ERROR_SIZE, "out of memory");
        return 0;
    }
    // used counts the characters snprintf reported, and each statement is appended at sql + used.
    size_t used = (size_t)snprintf(sql, size, "begin;");
    for (int i = 0; i < count; i++) {
        char ticker[40], alert[72], price[72];
        StoreFormatQuoted(ticker, sizeof ticker, firings[i].ticker);
        StoreFormatQuoted(alert, sizeof alert, firings[i].condition);
        StoreFormatQuoted(price, sizeof price, firings[i].price);
        used += (size_t)snprintf(sql + used, size - used,
                                 "insert into " ALERT_HISTORY_TABLE " (time, ticker, alert, price) values (%lld, %s, %s, %s);",
                                 (long long)time, ticker, alert, price);
    }
    // The trim runs inside the same transaction, after the inserts, and keeps the
    // ALERT_HISTORY_KEPT rows with the highest ids.
    snprintf(sql + used, size - used,
             "delete from " ALERT_HISTORY_TABLE " where id not in (select id from " ALERT_HISTORY_TABLE
             " order by id desc limit %d); commit;",
             ALERT_HISTORY_KEPT);
    int result = StoreExec(sql, NULL, NULL, errorText);
    // The buffer is freed whatever StoreExec returned.
    free(sql);
    return result;
}

struct HistoryContext {
    AlertHistoryHandler handler;
    void *context;
};

static int HistoryRow(void *context, int count, char **values, char **names)
{
    (void)names;
    if (count < 4)
        return 0;
    HistoryContext *history = (HistoryContext *)context;
    // NULL columns are passed as empty text, so the handler never receives a null pointer.
    history->handler(Number(values[0]), values[1] ? values[1] : "", values[2] ? values[2] : "",
                     values[3] ? values[3] : "", history->context);
    return 0;
}

int AlertStoreLoadHistory(int limit, AlertHistoryHandler handler, void *context, char *errorText)
{
    char sql[160];
    snprintf(sql, sizeof sql, "select time, ticker, alert, price from " ALERT_HISTORY_TABLE " order by id desc limit %d;",
             limit);
    HistoryContext history = {handler, context};
    return StoreExec(sql, HistoryRow, &history, errorText);
}
