/* The price alerts in memory; see alerts.h.
 *
 * One fixed table (no more alerts than stocks one request carries) and the
 * firings waiting for the user-interface thread, both under srwAlerts. The
 * store is written only by AlertsSet and AlertsCommit, on the user-interface
 * thread, with the lock released. */
#include "stocks/alerts.h"

#include <windows.h>
#include <string.h>

#include "base/text.h"
#include "stocks/alert_store.h"
#include "stocks/request.h"
#include "stocks/stocks.h"
#include "stocks/store.h"

namespace {

// Holds the monitored alerts in a fixed array shared by quote checking and committing, all under
// srwAlerts. AlertsLoad fills the array from the store, keeping only stocks found in StockList;
// AlertsSet and AlertsForget change it after the store has been written. Each quote goes through
// AlertsCheckQuote, which updates the matching entry's state, marks it dirty and queues firings in
// aPending. AlertsAnswerEnd then calls the hook when anything is due. AlertsCommit takes the dirty
// states and pending firings under the lock and writes them to the store after releasing it.
// AlertsRequestFormat builds a quote request for the stocks that have alerts.
struct AlertEntry {
    int64_t key;
    char ticker[TICKER_SIZE];
    AlertRule rule;
    AlertState state;
    int dirty;  /* the state changed since it was last written */
};

#define ALERTS_MAX QUOTE_REQUEST_MAX_TICKERS
// Leaves room for all three conditions of every alert to fire between two commits.
#define ALERTS_PENDING_MAX (ALERTS_MAX * 3)

SRWLOCK srwAlerts = SRWLOCK_INIT;
AlertEntry aAlerts[ALERTS_MAX];          /* guarded by srwAlerts */
int nAlerts;                             /* guarded by srwAlerts */
AlertFiring aPending[ALERTS_PENDING_MAX];  /* guarded by srwAlerts */
int nPending;                            /* guarded by srwAlerts */
int bChangedSinceCommit;                 /* guarded by srwAlerts */
AlertsHook pfnAlertsHook;                /* set before any quote arrives */

/* The entry of a key, or null. Caller holds the lock. */
AlertEntry *FindKey(int64_t key)
{
    // Linear search. Keys stay unique because every insertion checks FindKey first.
    for (int i = 0; i < nAlerts; i++) {
        if (aAlerts[i].key == key)
            return &aAlerts[i];
    }
    return NULL;
}

void RemoveAt(int index)
{
    // Order is not kept: the last entry moves into the freed slot. The caller holds the lock
    // exclusively and index is below nAlerts.
    aAlerts[index] = aAlerts[nAlerts - 1];
    nAlerts--;
}

}  // namespace

void AlertsSetHook(AlertsHook hook)
{
    pfnAlertsHook = hook;
}

void AlertsReset(void)
{
    // Clears memory only; the store is not touched.
    AcquireSRWLockExclusive(&srwAlerts);
    nAlerts = 0;
    nPending = 0;
    bChangedSinceCommit = 0;
    ReleaseSRWLockExclusive(&srwAlerts);
}

static void LoadRow(int64_t key, const AlertRule *rule, const AlertState *state, void *context)
{
    (void)context;
    if (!AlertRuleIsSet(rule))
        return;
    // The ticker comes from the stock list rather than the stored row, so quotes are matched by
    // the ticker the list holds now.
    char ticker[TICKER_SIZE] = "";
    EnterCriticalSection(&csStockList);
    for (ListNode *node = ListFirst(&StockList); node; node = ListNext(node)) {
        const StockItem *item = (const StockItem *)node->data;
        if (item->iKey == key) {
            memcpy(ticker, item->ticker, sizeof ticker);
            break;
        }
    }
    // csStockList is released before srwAlerts is taken, so this function never holds both locks
    // at once.
    LeaveCriticalSection(&csStockList);
    if (!ticker[0])
        return;  /* stored, but not monitored (beyond the list's room) */
    AcquireSRWLockExclusive(&srwAlerts);
    // A duplicate key or a full table drops the row silently.
    if (nAlerts < ALERTS_MAX && !FindKey(key)) {
        AlertEntry *entry = &aAlerts[nAlerts++];
        memset(entry, 0, sizeof *entry);
        entry->key = key;
        memcpy(entry->ticker, ticker, sizeof entry->ticker);
        entry->rule = *rule;
        entry->state = *state;
    }
    ReleaseSRWLockExclusive(&srwAlerts);
}

int AlertsLoad(char *errorText)
{
    // The first reset lets rows be appended to an empty table. The second reset clears a partly
    // loaded table when the store fails.
    AlertsReset();
    if (AlertStoreLoad(LoadRow, NULL, errorText))
        return 1;
    AlertsReset();
    return 0;
}

int AlertsGet(int64_t key, AlertRule *rule)
{
    AcquireSRWLockShared(&srwAlerts);
    AlertEntry *entry = FindKey(key);
    if (entry)
        *rule = entry->rule;
    else
        memset(rule, 0, sizeof *rule);
    ReleaseSRWLockShared(&srwAlerts);
    return entry != NULL;
}

int AlertsHas(int64_t key)
{
    AcquireSRWLockShared(&srwAlerts);
    int has = FindKey(key) != NULL;
    ReleaseSRWLockShared(&srwAlerts);
    return has;
}

int AlertsCount(void)
{
    AcquireSRWLockShared(&srwAlerts);
    int count = nAlerts;
    ReleaseSRWLockShared(&srwAlerts);
    return count;
}

int AlertsSet(int64_t key, const char *ticker, const AlertRule *rule, char *errorText)
{
    if (!AlertRuleIsSet(rule)) {
        // The store is deleted first; if that fails, memory keeps the alert, so the two stay in
        // step.
        if (!AlertStoreDelete(key, errorText))
            return 0;
        AlertsForget(key);
        return 1;
    }
    AlertRule oldRule;
    AlertState oldState;
    memset(&oldRule, 0, sizeof oldRule);
    memset(&oldState, 0, sizeof oldState);
    AcquireSRWLockShared(&srwAlerts);
    AlertEntry *old = FindKey(key);
    if (old) {
        oldRule = old->rule;
        oldState = old->state;
    }
    // The table counts as full only for a new key; replacing an existing alert always has room.
    int full = !old && nAlerts == ALERTS_MAX;
    ReleaseSRWLockShared(&srwAlerts);
    if (full) {
        CopyTextCut(errorText, STORE_ERROR_SIZE, "too many alerts");
        return 0;
    }
    // Computed outside the lock from copies. With no old entry both copies are zero, so every set
    // limit starts armed.
    AlertState state = AlertStateForNewRule(&oldRule, &oldState, rule);
    // The store is written with the lock released; on failure memory is left unchanged.
    if (!AlertStoreSave(key, rule, &state, errorText))
        return 0;
    AcquireSRWLockExclusive(&srwAlerts);
    // Looked up again, because the entry may have been removed or added while the lock was
    // released.
    AlertEntry *entry = FindKey(key);
    if (!entry && nAlerts < ALERTS_MAX) {
        entry = &aAlerts[nAlerts++];
        memset(entry, 0, sizeof *entry);
        entry->key = key;
    }
    if (entry) {
        CopyTextCut(entry->ticker, sizeof entry->ticker, ticker);
        entry->rule = *rule;
        entry->state = state;
        // dirty is cleared because the state just saved is the one now in memory.
        entry->dirty = 0;
    }
    ReleaseSRWLockExclusive(&srwAlerts);
    return 1;
}

void AlertsForget(int64_t key)
{
    AcquireSRWLockExclusive(&srwAlerts);
    for (int i = 0; i < nAlerts; i++) {
        if (aAlerts[i].key == key) {
            RemoveAt(i);
            break;
        }
    }
    ReleaseSRWLockExclusive(&srwAlerts);
}

void AlertsCheckQuote(const StockItem *quote)
{
    int64_t price = 0, change = 0;
    /* A row without a price (the service says why in its Exchange cell) is
     * never checked. */
    if (!quote->price[0] || !AlertReadQuoteNumber(quote->price, &price))
        return;
    // The change is optional. Without it only Move % is skipped, and the price conditions are
    // still checked.
    int hasChange = AlertReadQuoteNumber(quote->change, &change);
    AcquireSRWLockExclusive(&srwAlerts);
    for (int i = 0; i < nAlerts; i++) {
        AlertEntry *entry = &aAlerts[i];
        // Tickers match ignoring ASCII case. The break below means only the first matching entry
        // is checked.
        if (!AsciiEqualIgnoreCase(entry->ticker, quote->ticker))
            continue;
        AlertRule rule = entry->rule;
        if (!hasChange)
            rule.move = 0;  /* no previous close to measure a move from */
        int changed = 0;
        int fired = AlertCheck(&rule, &entry->state, price, change, &changed);
        if (changed) {
            entry->dirty = 1;
            bChangedSinceCommit = 1;
        }
        for (int condition = ALERT_ABOVE; condition <= ALERT_MOVE; condition <<= 1) {
            // Once aPending is full, further firings are dropped, although the state already
            // records them as fired.
            if (!(fired & condition) || nPending == ALERTS_PENDING_MAX)
                continue;
            AlertFiring *firing = &aPending[nPending++];
            memset(firing, 0, sizeof *firing);
            firing->key = entry->key;
            memcpy(firing->ticker, entry->ticker, sizeof firing->ticker);
            AlertFormatCondition(firing->condition, sizeof firing->condition, condition, &entry->rule);
            CopyTextCut(firing->price, sizeof firing->price, quote->price);
            CopyTextCut(firing->change, sizeof firing->change, quote->change);
            CopyTextCut(firing->lastTx, sizeof firing->lastTx, quote->lastTx);
        }
        break;
    }
    ReleaseSRWLockExclusive(&srwAlerts);
}

void AlertsAnswerEnd(void)
{
    AcquireSRWLockShared(&srwAlerts);
    // The hook is called outside the lock, so it may take srwAlerts itself.
    int due = bChangedSinceCommit || nPending > 0;
    ReleaseSRWLockShared(&srwAlerts);
    if (due && pfnAlertsHook)
        pfnAlertsHook();
}

int AlertsCommit(AlertFiring *out, int capacity, int64_t now)
{
    struct Changed {
        int64_t key;
        AlertState state;
    };
    // Static buffers keep these arrays off the stack and rely on a single caller at a time.
    static Changed changed[ALERTS_MAX];  /* UI thread only */
    static AlertFiring firings[ALERTS_PENDING_MAX];
    int nChanged = 0, nFirings = 0;

    // Dirty flags, pending firings and bChangedSinceCommit are cleared under the lock before the
    // writes, so quotes arriving during the writes mark their changes anew.
    AcquireSRWLockExclusive(&srwAlerts);
    for (int i = 0; i < nAlerts; i++) {
        if (aAlerts[i].dirty) {
            changed[nChanged].key = aAlerts[i].key;
            changed[nChanged].state = aAlerts[i].state;
            nChanged++;
            aAlerts[i].dirty = 0;
        }
    }
    /* Firings of an alert cleared or removed meanwhile are dropped. */
    for (int i = 0; i < nPending; i++) {
        if (FindKey(aPending[i].key))
            firings[nFirings++] = aPending[i];
    }
    nPending = 0;
    bChangedSinceCommit = 0;
    ReleaseSRWLockExclusive(&srwAlerts);

    char errorText[STORE_ERROR_SIZE];
    for (int i = 0; i < nChanged; i++) {
        if (!AlertStoreSaveState(changed[i].key, &changed[i].state, errorText)) {
            AcquireSRWLockExclusive(&srwAlerts);
            AlertEntry *entry = FindKey(changed[i].key);
            if (entry) {
                // Re-marked so the next commit writes the entry's state as it is then.
                entry->dirty = 1;  /* written at the next commit */
                bChangedSinceCommit = 1;
            }
            ReleaseSRWLockExclusive(&srwAlerts);
        }
    }
    if (nFirings > 0)
        AlertStoreAddHistory(firings, nFirings, now, errorText);
    // out receives at most capacity firings; the rest reach only the history.
    int count = nFirings < capacity ? nFirings : capacity;
    memcpy(out, firings, (size_t)count * sizeof *out);
    return count;
}

int AlertsRequestFormat(char *out, size_t size)
{
    List alerted;
    ListClear(&alerted);
    EnterCriticalSection(&csStockList);
    for (ListNode *node = ListFirst(&StockList); node; node = ListNext(node)) {
        const StockItem *item = (const StockItem *)node->data;
        // AlertsHas takes srwAlerts while csStockList is held, so the order here is the stock list
        // first, then the alerts.
        if (AlertsHas(item->iKey))
            ListAppendCopy(&alerted, item, (int32_t)sizeof *item);
    }
    LeaveCriticalSection(&csStockList);
    int count = QuoteRequestFormat(out, size, &alerted);
    ListFreeAll(&alerted);
    return count;
}
