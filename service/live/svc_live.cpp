/* The live cache and its worker; see svc_live.h.
 *
 * Upstreams: the quote provider, and for Finnhub a second one (Yahoo) for the
 * histories its free tier lacks; with Yahoo alone one upstream serves both. Each
 * upstream has its own budget (the times of its requests in the last minute) and
 * its own back-off. The worker picks one job at a time under csLive, marks the
 * entry as just tried (so a second job for the same ticker cannot start: that is
 * the coalescing), makes the request without the lock, and files the result under
 * the lock again, finding the entry anew in case it was dropped meanwhile.
 * Every tick stamp is taken and compared with csLive held, so no stamp another
 * thread filed is later than the "now" it is compared with (an unsigned
 * difference would otherwise be some four billion milliseconds). */
#include "service/live/svc_live.h"

#include <windows.h>
#include <stdlib.h>
#include <time.h>
#include <string.h>

#include "service/live/svc_fetch.h"
#include "service/live/svc_provider.h"

#define LIVE_BUDGET_MAX 6000       /* requests a minute an option may allow at most */
#define WORKER_IDLE_MS 250         /* the worker looks for due work at least this often */

enum { STATE_NONE = 0, STATE_OK = 1, STATE_UNKNOWN = 2 };

struct Upstream {
    const char *name;           /* set once at start */
    int provider;               /* set once at start */
    SvcFetcher fetcher;         /* worker thread only (after start) */
    DWORD *sent;                /* ring of request ticks in the last minute; guarded by csLive */
    uint32_t sentFirst, sentCount;
    uint32_t budget;            /* set once at start */
    uint32_t failures;          /* in a row; guarded by csLive */
    DWORD retryTick;            /* no request before this while failing */
    int failing;
};

struct Entry {
    int used;
    char symbol[SVC_SYMBOL_SIZE];
    DWORD askedTick;            /* a client's last ask */
    int quoteState;             /* STATE_* */
    SvcQuote quote;             /* valid in STATE_OK */
    DWORD quoteTick;            /* last quote request, 0 before the first */
    char exchange[SVC_EXCHANGE_SIZE];  /* the exchange named by a history answer, for quotes that lack one */
    int historyState;
    SvcHistory *history;        /* owned; valid in STATE_OK */
    DWORD historyTick;          /* last history request */
    DWORD historyOkTick;        /* when the year was last read */
    int historyWanted;          /* a client waits for it, or it is stale */
};

/* All guarded by csLive, except where said. */
static CRITICAL_SECTION csLive;
static Entry *aEntries;                 /* LIVE_ENTRIES, allocated at start */
static Upstream aUpstreams[2];
static int nHistoryUpstream;            /* 0 or 1; set once at start */
static LiveStats sLiveStats;

/* Set once by LiveStart, read by the worker. */
static LiveOptions sLiveOptions;
static char acHeader[LIVE_KEY_SIZE + 32];  /* Finnhub's key header; wiped at stop */
static DWORD nRefreshMs;
static HANDLE hWake, hWorker;
static volatile long bWorkerStop;
static int bLiveStarted;

static void Log(const char *format, const char *name, const char *detail)
{
    SYSTEMTIME st;
    char line[320];
    if (!sLiveOptions.log)
        return;
    GetSystemTime(&st);
    int n = _snprintf(line, sizeof line, "%04u-%02u-%02uT%02u:%02u:%02uZ ", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
    if (n < 0)
        return;
    _snprintf(line + n, sizeof line - n, format, name, detail);
    line[sizeof line - 2] = '\0';
    strcat(line, "\n");
    fputs(line, sLiveOptions.log);
    fflush(sLiveOptions.log);
}

/* Entry of a symbol, or null. Under csLive. */
static Entry *Find(const char *symbol)
{
    for (int i = 0; i < LIVE_ENTRIES; i++) {
        if (aEntries[i].used && strcmp(aEntries[i].symbol, symbol) == 0)
            return &aEntries[i];
    }
    return NULL;
}

/* Entry of a symbol, made when new (the worker is woken then); null when the
 * cache is full. Under csLive. */
static Entry *FindOrAdd(const char *symbol, DWORD now)
{
    Entry *entry = Find(symbol);
    if (entry)
        return entry;
    for (int i = 0; i < LIVE_ENTRIES; i++) {
        if (!aEntries[i].used) {
            entry = &aEntries[i];
            memset(entry, 0, sizeof *entry);
            entry->used = 1;
            strcpy(entry->symbol, symbol);
            entry->askedTick = now;
            sLiveStats.entries++;
            SetEvent(hWake);
            return entry;
        }
    }
    return NULL;
}

int LiveQuote(const char *ticker, SvcQuote *quote)
{
    char symbol[SVC_SYMBOL_SIZE];
    int found = 0;
    if (!bLiveStarted || !SvcProviderSymbol(ticker, symbol))
        return 0;
    EnterCriticalSection(&csLive);
    DWORD now = GetTickCount();
    Entry *entry = FindOrAdd(symbol, now);
    if (entry) {
        entry->askedTick = now;
        if (entry->quoteState == STATE_OK) {
            *quote = entry->quote;
            if (!quote->exchange[0])
                strcpy(quote->exchange, entry->exchange);
            found = 1;
        }
    }
    LeaveCriticalSection(&csLive);
    if (found) {
        /* The record names the ticker as the program asked for it. */
        size_t n = strlen(ticker);
        if (n >= SVC_TICKER_SIZE)
            n = SVC_TICKER_SIZE - 1;
        memcpy(quote->ticker, ticker, n);
        quote->ticker[n] = '\0';
        quote->id = SvcTickerId(ticker);
    }
    return found;
}

int LiveHistory(const char *ticker, SvcHistory *history)
{
    char symbol[SVC_SYMBOL_SIZE];
    int result = LIVE_PENDING;
    if (!bLiveStarted || !SvcProviderSymbol(ticker, symbol))
        return LIVE_UNKNOWN;
    EnterCriticalSection(&csLive);
    DWORD now = GetTickCount();
    Entry *entry = FindOrAdd(symbol, now);
    if (!entry) {
        result = LIVE_UNKNOWN;
    } else {
        entry->askedTick = now;
        if (entry->historyState == STATE_UNKNOWN ||
            (entry->quoteState == STATE_UNKNOWN && nHistoryUpstream == 0)) {
            result = LIVE_UNKNOWN;
        } else if (entry->historyState == STATE_OK) {
            memcpy(history, entry->history, sizeof *history);
            result = LIVE_FOUND;
            if (now - entry->historyOkTick >= LIVE_HISTORY_MAX_AGE_MS)
                entry->historyWanted = 1;  /* served as it is, refreshed for the next ask */
        } else if (!entry->historyWanted) {
            entry->historyWanted = 1;
            SetEvent(hWake);
        }
    }
    LeaveCriticalSection(&csLive);
    return result;
}

void LiveGetStats(LiveStats *stats)
{
    if (!bLiveStarted) {
        memset(stats, 0, sizeof *stats);
        return;
    }
    EnterCriticalSection(&csLive);
    *stats = sLiveStats;
    stats->backingOff = aUpstreams[0].failing;
    LeaveCriticalSection(&csLive);
}

/* 1 when the upstream may be asked now: not backing off, and the budget has
 * room in the last minute. Under csLive. */
static int UpstreamReady(Upstream *up, DWORD now)
{
    if (up->failing && (int32_t)(now - up->retryTick) < 0)
        return 0;
    while (up->sentCount > 0 && now - up->sent[up->sentFirst] >= 60000) {
        up->sentFirst = (up->sentFirst + 1) % up->budget;
        up->sentCount--;
    }
    return up->sentCount < up->budget;
}

/* Counts a request against the budget. Under csLive, after UpstreamReady. */
static void UpstreamSpend(Upstream *up, DWORD now)
{
    up->sent[(up->sentFirst + up->sentCount) % up->budget] = now;
    up->sentCount++;
    sLiveStats.requests++;
}

/* Files an upstream's success or failure; logs only a change of state. Under csLive. */
static void UpstreamResult(Upstream *up, int ok, const char *why, int32_t retryAfterS, DWORD now)
{
    if (ok) {
        if (up->failing)
            Log("provider %s: answering again%s", up->name, "");
        up->failing = 0;
        up->failures = 0;
        return;
    }
    sLiveStats.failures++;
    up->failures++;
    up->retryTick = now + SvcBackoffDelayMs(up->failures, retryAfterS);
    if (!up->failing) {
        up->failing = 1;
        Log("provider %s: %s; backing off, the last quotes stay as they were", up->name, why);
    }
}

struct Job {
    int upstream;        /* -1: nothing to do */
    int year;            /* a history (year) request */
    char symbol[SVC_SYMBOL_SIZE];
};

/* Chooses the next request and marks its entry as tried. Under csLive. */
static void PickJob(DWORD now, Job *job)
{
    job->upstream = -1;
    /* Entries nobody asked for lately are dropped first. */
    for (int i = 0; i < LIVE_ENTRIES; i++) {
        Entry *e = &aEntries[i];
        if (e->used && now - e->askedTick >= LIVE_FORGET_MS) {
            free(e->history);
            memset(e, 0, sizeof *e);
            sLiveStats.entries--;
        }
    }
    /* A history somebody waits for goes first. */
    Upstream *hup = &aUpstreams[nHistoryUpstream];
    if (UpstreamReady(hup, now)) {
        Entry *best = NULL;
        for (int i = 0; i < LIVE_ENTRIES; i++) {
            Entry *e = &aEntries[i];
            if (!e->used || !e->historyWanted || e->historyState == STATE_UNKNOWN)
                continue;
            if (e->historyTick != 0 && now - e->historyTick < nRefreshMs)
                continue;  /* just tried: the back-off or the next round tries again */
            if (!best || e->historyTick < best->historyTick)
                best = e;
        }
        if (best) {
            best->historyTick = now ? now : 1;
            if (nHistoryUpstream == 0)
                best->quoteTick = best->historyTick;  /* Yahoo's year brings the quote along */
            UpstreamSpend(hup, now);
            job->upstream = nHistoryUpstream;
            job->year = 1;
            strcpy(job->symbol, best->symbol);
            return;
        }
    }
    Upstream *qup = &aUpstreams[0];
    if (!UpstreamReady(qup, now))
        return;
    Entry *best = NULL;
    DWORD bestAge = 0;
    for (int i = 0; i < LIVE_ENTRIES; i++) {
        Entry *e = &aEntries[i];
        if (!e->used)
            continue;
        DWORD age = e->quoteTick == 0 ? 0xFFFFFFFFu : now - e->quoteTick;
        DWORD due = e->quoteState == STATE_UNKNOWN ? LIVE_UNKNOWN_RECHECK_MS : nRefreshMs;
        if (e->quoteTick != 0 && age < due)
            continue;
        if (!best || age > bestAge) {
            best = e;
            bestAge = age;
        }
    }
    if (best) {
        best->quoteTick = now ? now : 1;
        UpstreamSpend(qup, now);
        job->upstream = 0;
        job->year = 0;
        strcpy(job->symbol, best->symbol);
    }
}

/* Why an answer is a failure, for the log (never the request, which may hold a key). */
static void Describe(const SvcFetchResult *result, int read, char *out, size_t size)
{
    if (result->status == 0)
        _snprintf(out, size, "no answer (error %lu%s)", result->error,
                  result->error == 12175   ? ", the server's certificate is not trusted"
                  : result->error == 12157 ? ", no secure connection: the server's certificate was refused"
                  : result->error == 12002 ? ", timed out"
                  : result->error == 12007 ? ", the server's name is not found (no network?)"
                  : result->error == 12029 ? ", cannot connect"
                  : result->error == 12030 ? ", the connection was broken"
                                           : "");
    else if (read == SVC_READ_LIMITED)
        _snprintf(out, size, "HTTP %d, too many requests", result->status);
    else if (result->status != 200)
        _snprintf(out, size, "HTTP %d", result->status);
    else
        _snprintf(out, size, "an answer that is not a quote (HTTP 200)");
    out[size - 1] = '\0';
}

static void RunJob(const Job *job)
{
    char path[SVC_PROVIDER_PATH_SIZE];
    SvcFetchResult result;
    Upstream *up = &aUpstreams[job->upstream];
    int read = SVC_READ_FAILED;
    SvcQuote quote;
    SvcHistory *history = job->year ? (SvcHistory *)malloc(sizeof(SvcHistory)) : NULL;
    if (job->year && !history)
        return;
    memset(&result, 0, sizeof result);
    if (SvcProviderPath(up->provider, job->symbol, job->year, path, sizeof path)) {
        SvcFetchGet(&up->fetcher, path, up->provider == SVC_PROVIDER_FINNHUB ? acHeader : NULL, &result);
        if (result.status != 0) {
            read = up->provider == SVC_PROVIDER_FINNHUB
                       ? SvcFinnhubRead(result.status, result.body, result.length, &quote)
                       : SvcYahooRead(result.status, result.body, result.length, &quote, history);
        }
    }
    char why[160];
    Describe(&result, read, why, sizeof why);
    int32_t retryAfter = SvcParseRetryAfter(result.retryAfter, (int64_t)time(NULL));

    EnterCriticalSection(&csLive);
    DWORD now = GetTickCount();
    UpstreamResult(up, read == SVC_READ_OK || read == SVC_READ_UNKNOWN, why, retryAfter, now);
    Entry *entry = Find(job->symbol);
    if (entry && (read == SVC_READ_OK || read == SVC_READ_UNKNOWN)) {
        int state = read == SVC_READ_OK ? STATE_OK : STATE_UNKNOWN;
        int quoteToo = !job->year || job->upstream == 0;  /* Yahoo's year carries its quote */
        if (quoteToo) {
            entry->quoteState = state;
            if (state == STATE_OK)
                entry->quote = quote;
        }
        if (job->year) {
            entry->historyState = state;
            entry->historyWanted = 0;
            if (state == STATE_OK) {
                free(entry->history);
                entry->history = history;
                history = NULL;
                entry->historyOkTick = now;
                strcpy(entry->exchange, quote.exchange);
            }
        }
    }
    LeaveCriticalSection(&csLive);
    free(history);
    SvcFetchFree(&result);
}

static DWORD WINAPI LiveWorker(LPVOID unused)
{
    (void)unused;
    while (!bWorkerStop) {
        Job job;
        EnterCriticalSection(&csLive);
        PickJob(GetTickCount(), &job);
        LeaveCriticalSection(&csLive);
        if (job.upstream < 0)
            WaitForSingleObject(hWake, WORKER_IDLE_MS);
        else
            RunJob(&job);
    }
    return 0;
}

static void CloseUpstreams(void)
{
    for (Upstream &up : aUpstreams) {
        SvcFetchClose(&up.fetcher);
        free(up.sent);
        up.sent = NULL;
    }
}

static int OpenUpstream(Upstream *up, int provider, const char *url, uint32_t budget, char *why, size_t whySize)
{
    memset(up, 0, sizeof *up);
    up->provider = provider;
    up->name = provider == SVC_PROVIDER_FINNHUB ? "finnhub" : "yahoo";
    up->budget = budget;
    up->sent = (DWORD *)calloc(budget, sizeof(DWORD));
    if (!up->sent || !SvcFetchOpen(url, &up->fetcher)) {
        _snprintf(why, whySize, "cannot use %s as the address of %s (an http or https address is needed)", url,
                  up->name);
        why[whySize - 1] = '\0';
        return 0;
    }
    return 1;
}

int LiveStart(const LiveOptions *options, char *why, size_t whySize)
{
    why[0] = '\0';
    if (bLiveStarted) {
        _snprintf(why, whySize, "already started");
        return 0;
    }
    if (options->provider != SVC_PROVIDER_YAHOO && options->provider != SVC_PROVIDER_FINNHUB) {
        _snprintf(why, whySize, "no such provider");
        return 0;
    }
    if (options->provider == SVC_PROVIDER_FINNHUB && !options->key[0]) {
        _snprintf(why, whySize, "finnhub needs a key: put it in QUOTARION_FINNHUB_KEY or a file named by --key-file");
        return 0;
    }
    for (const char *k = options->key; *k; k++) {
        /* The key travels in a request header: a blank or a line end would let it
         * add headers of its own. */
        if ((unsigned char)*k <= 0x20 || (unsigned char)*k >= 0x7f) {
            _snprintf(why, whySize, "the finnhub key holds a character no key has (a blank or a line end?)");
            return 0;
        }
    }
    sLiveOptions = *options;
    uint32_t budget = options->budgetPerMinute ? options->budgetPerMinute
                      : options->provider == SVC_PROVIDER_FINNHUB ? LIVE_FINNHUB_BUDGET
                                                                  : LIVE_YAHOO_BUDGET;
    if (budget > LIVE_BUDGET_MAX)
        budget = LIVE_BUDGET_MAX;
    nRefreshMs = (options->refreshSeconds ? options->refreshSeconds : LIVE_REFRESH_S) * 1000u;
    memset(aUpstreams, 0, sizeof aUpstreams);
    memset(&sLiveStats, 0, sizeof sLiveStats);
    const char *url = options->providerUrl ? options->providerUrl : SvcProviderDefaultUrl(options->provider);
    int ok = OpenUpstream(&aUpstreams[0], options->provider, url, budget, why, whySize);
    nHistoryUpstream = 0;
    if (ok && options->provider == SVC_PROVIDER_FINNHUB) {
        const char *yahoo = options->historyUrl ? options->historyUrl : SvcProviderDefaultUrl(SVC_PROVIDER_YAHOO);
        ok = OpenUpstream(&aUpstreams[1], SVC_PROVIDER_YAHOO, yahoo, LIVE_YAHOO_BUDGET, why, whySize);
        nHistoryUpstream = 1;
        _snprintf(acHeader, sizeof acHeader, "X-Finnhub-Token: %s", options->key);
        acHeader[sizeof acHeader - 1] = '\0';
    }
    SecureZeroMemory(sLiveOptions.key, sizeof sLiveOptions.key);
    aEntries = ok ? (Entry *)calloc(LIVE_ENTRIES, sizeof(Entry)) : NULL;
    hWake = ok && aEntries ? CreateEventA(NULL, FALSE, FALSE, NULL) : NULL;
    if (!hWake) {
        if (ok)
            _snprintf(why, whySize, "out of memory");
        CloseUpstreams();
        free(aEntries);
        aEntries = NULL;
        SecureZeroMemory(acHeader, sizeof acHeader);
        return 0;
    }
    InitializeCriticalSection(&csLive);
    bWorkerStop = 0;
    bLiveStarted = 1;
    hWorker = CreateThread(NULL, 0, LiveWorker, NULL, 0, NULL);
    if (!hWorker) {
        bLiveStarted = 0;
        _snprintf(why, whySize, "cannot start the worker thread");
        DeleteCriticalSection(&csLive);
        CloseHandle(hWake);
        CloseUpstreams();
        free(aEntries);
        aEntries = NULL;
        SecureZeroMemory(acHeader, sizeof acHeader);
        return 0;
    }
    return 1;
}

void LiveStop(void)
{
    if (!bLiveStarted)
        return;
    InterlockedExchange(&bWorkerStop, 1);
    SetEvent(hWake);
    WaitForSingleObject(hWorker, INFINITE);
    CloseHandle(hWorker);
    CloseHandle(hWake);
    bLiveStarted = 0;
    CloseUpstreams();
    for (int i = 0; i < LIVE_ENTRIES; i++)
        free(aEntries[i].history);
    free(aEntries);
    aEntries = NULL;
    DeleteCriticalSection(&csLive);
    SecureZeroMemory(acHeader, sizeof acHeader);
}
