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
 * difference would otherwise be some four billion milliseconds).
 *
 * A job is a history (year) of one symbol, a quote of one symbol (the chart
 * endpoint, or Finnhub's quote), or a batch of quotes (Yahoo's spark endpoint).
 * The cache's clock (NowMs) is the real one unless a benchmark or test gives
 * its own; ticks are its milliseconds cut to 32 bits, compared by differences. */
#include "service/live/svc_live.h"

#include <windows.h>
#include <stdlib.h>
#include <time.h>
#include <string.h>

#include "base/text.h"
#include "service/common/svc_logqueue.h"
#include "service/common/svc_text.h"
#include "service/common/svc_time.h"
#include "service/live/svc_fetch.h"
#include "service/live/svc_provider.h"
#include "service/live/svc_stream.h"
#include "service/live/svc_stream_rules.h"

#define LIVE_BUDGET_MAX 6000       /* requests a minute an option may allow at most */
#define WORKER_IDLE_MS 250         /* the worker looks for due work at least this often (real time) */
#define WORKER_GATHER_MS 20        /* after a wake-up, the worker waits this long for more new tickers */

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
    char reason[SVC_EXCHANGE_SIZE];  /* while failing: why, in a few words, for a ticker's empty record */
    int batch;                  /* symbols a quote request (1: per ticker); guarded by csLive */
    int batchFull;              /* the batch asked for; set once at start */
    DWORD batchTick;            /* while batch < batchFull: when it grows back */
    int batchErrors;            /* batches answered 5xx in a row */
    int fallback;               /* 1 until fallbackTick: per-ticker requests after a failed batch */
    DWORD fallbackTick;
};

struct Entry {
    int used;
    char symbol[SVC_SYMBOL_SIZE];
    DWORD askedTick;            /* a client's last ask */
    int quoteState;             /* STATE_* */
    SvcQuote quote;             /* valid in STATE_OK */
    DWORD quoteTick;            /* last quote request, 0 before the first */
    int64_t quoteUtc;           /* the same request's time, UTC seconds */
    int64_t okUtc;              /* last successful fetch of the quote (0: none), UTC seconds */
    int alone;                  /* left out of a batch: asked alone next, at once */
    int sparkKnown;             /* a batch answer named it once: a batch is expected to name it */
    int64_t sessionStart;       /* the regular session the last answer named, UTC seconds; 0: not known */
    int64_t sessionEnd;
    char exchange[SVC_EXCHANGE_SIZE];  /* the exchange named by a chart answer, for quotes that lack one */
    int chartKnown;             /* a chart answer was read: the fields below hold */
    int32_t chartOffset;        /* its zone offset and label, for batch answers that lack them */
    char chartZone[8];
    SvcQuote chartQuote;        /* its quote, for a batch answer's missing previous close */
    int historyState;
    SvcHistory *history;        /* owned; valid in STATE_OK */
    DWORD historyTick;          /* last history request */
    DWORD historyOkTick;        /* when the year was last read */
    int historyWanted;          /* a client waits for it, or it is stale */
    DWORD historyAskedTick;     /* a client's last ask for the year: the want lapses without one */
    int64_t marketMs;           /* the market time of quote's price, ms UTC: a price never goes back */
    int32_t zoneOffset;         /* the offset of quote's zone (a zone label), for streamed times */
    int streamed;               /* quote's price is a streamed one */
    int64_t renewedMs;          /* the last poll or streamed price that gave quote's price (clock ms; 0: none):
                                   its age, and whether it is stale */
    DWORD streamTick;           /* the last streamed price applied; 0: the stream does not feed it */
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
static int64_t nClockBaseMs;            /* UTC milliseconds at start */
static ULONGLONG nClockBaseTick;        /* GetTickCount64 at start */
static uint32_t nClockSpeed;            /* 1: real time */
static int bStreaming;                  /* the provider's stream was started; set once */
static DWORD nFedPollTick;              /* the last poll asked for a ticker the stream feeds */
static SvcStreamWanted *aWanted;        /* worker only: the symbols the stream is told to stream */

/* The cache's clock: milliseconds since 1970 (UTC). Any thread. */
static int64_t NowMs(void)
{
    if (sLiveOptions.clock)
        return sLiveOptions.clock();
    return nClockBaseMs + (int64_t)(GetTickCount64() - nClockBaseTick) * nClockSpeed;
}

static DWORD Tick(int64_t ms)
{
    return (DWORD)(uint64_t)ms;
}

/* Log lines are formatted under csLive into a log queue and written by LogFlush
 * after it is released: a write can block for as long as the console or pipe
 * behind the log is not read (a QuickEdit selection, a full pipe), and the
 * server's threads must never wait for it in LiveQuote. */
#define LOG_PENDING 8              /* lines waiting for LogFlush; one job makes two at most */
static char acLogPending[LOG_PENDING][SVC_LOG_LINE_SIZE];
static SvcLogQueue sLiveLog;       /* set up by LiveStart, freed by LiveStop */

/* Queues one line for LogFlush. Under csLive. */
static void Log(const char *format, const char *name, const char *detail)
{
    SvcLogQueueAdd(&sLiveLog, format, name, detail);
}

/* Writes the queued lines. The caller holds no lock (the write may block). */
static void LogFlush(void)
{
    SvcLogQueueFlush(&sLiveLog);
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

/* 1 when the market of the entry's last answer is known and open at utc. */
static int MarketKnownOpen(const Entry *e, int64_t utc)
{
    return e->sessionStart != 0 && e->sessionStart <= utc && utc < e->sessionEnd;
}

/* Minutes the shown price is stale (its market open, not renewed for
 * SVC_STALE_MS), or 0. Under csLive. */
static int Stale(const Entry *e, int64_t ms)
{
    return SvcStaleMinutes(MarketKnownOpen(e, ms / 1000), e->renewedMs, ms);
}

int LiveQuote(const char *ticker, SvcQuote *quote)
{
    char symbol[SVC_SYMBOL_SIZE];
    int found = 0;
    if (!bLiveStarted)
        return 0;
    if (!SvcProviderSymbol(ticker, symbol)) {
        /* A ticker no provider symbol can name is never asked: unknown at once. */
        memset(quote, 0, sizeof *quote);
        strcpy(quote->exchange, SVC_REASON_UNKNOWN);
        found = SVC_QUOTE_REASON;
    } else {
        EnterCriticalSection(&csLive);
        DWORD now = Tick(NowMs());
        Entry *entry = FindOrAdd(symbol, now);
        if (entry) {
            entry->askedTick = now;
            /* A ticker that had a price keeps its last one (with its own market
             * time) whatever happened since; one without says why it has none. */
            if (entry->quoteState == STATE_OK || entry->okUtc > 0) {
                *quote = entry->quote;
                if (!quote->exchange[0])
                    strcpy(quote->exchange, entry->exchange);
                /* A price its open market should have renewed says so where the
                 * answer names a reason; the price and its trade time stay. */
                int stale = Stale(entry, NowMs());
                if (stale > 0)
                    _snprintf(quote->exchange, sizeof quote->exchange, "stale %d min", stale);
                quote->exchange[sizeof quote->exchange - 1] = '\0';
                found = 1;
            } else if (entry->quoteState == STATE_UNKNOWN || aUpstreams[0].failing) {
                memset(quote, 0, sizeof *quote);
                strcpy(quote->exchange, entry->quoteState == STATE_UNKNOWN ? SVC_REASON_UNKNOWN : aUpstreams[0].reason);
                found = SVC_QUOTE_REASON;
            }
        }
        LeaveCriticalSection(&csLive);
    }
    if (found) {
        /* The record names the ticker as the program asked for it. */
        CopyTextCut(quote->ticker, sizeof quote->ticker, ticker);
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
    DWORD now = Tick(NowMs());
    Entry *entry = FindOrAdd(symbol, now);
    if (!entry) {
        result = LIVE_UNKNOWN;
    } else {
        entry->askedTick = now;
        entry->historyAskedTick = now;
        /* An unknown year, or in Yahoo mode an unknown quote (the same answer would
         * say so), stays unknown until it is due for a re-check; a click after that
         * asks again. */
        int yearUnknown = entry->historyState == STATE_UNKNOWN &&
                          now - entry->historyTick < LIVE_UNKNOWN_RECHECK_MS;
        int quoteUnknown = nHistoryUpstream == 0 && entry->quoteState == STATE_UNKNOWN &&
                           now - entry->quoteTick < LIVE_UNKNOWN_RECHECK_MS;
        if (entry->historyState == STATE_OK) {
            memcpy(history, entry->history, sizeof *history);
            result = LIVE_FOUND;
            if (now - entry->historyOkTick >= LIVE_HISTORY_MAX_AGE_MS)
                entry->historyWanted = 1;  /* served as it is, refreshed for the next ask */
        } else if (yearUnknown || (quoteUnknown && !entry->historyWanted)) {
            result = LIVE_UNKNOWN;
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
    stats->fallback = aUpstreams[0].fallback;
    stats->batch = (uint32_t)aUpstreams[0].batch;
    LeaveCriticalSection(&csLive);
}

/* Drops the budget's stamps older than a minute. Under csLive. */
static void UpstreamForget(Upstream *up, DWORD now)
{
    while (up->sentCount > 0 && now - up->sent[up->sentFirst] >= 60000) {
        up->sentFirst = (up->sentFirst + 1) % up->budget;
        up->sentCount--;
    }
}

/* 1 when the upstream may be asked now: not backing off, and the budget has
 * room in the last minute beyond reserve requests. Under csLive. */
static int UpstreamReady(Upstream *up, DWORD now, uint32_t reserve)
{
    if (up->failing && (int32_t)(now - up->retryTick) < 0)
        return 0;
    UpstreamForget(up, now);
    return up->sentCount + reserve < up->budget;
}

/* Counts a request against the budget. Under csLive, after UpstreamReady. */
static void UpstreamSpend(Upstream *up, DWORD now)
{
    up->sent[(up->sentFirst + up->sentCount) % up->budget] = now;
    up->sentCount++;
    sLiveStats.requests++;
}

/* Why an upstream fails, in the words of svc_records.h for a ticker's empty
 * record: from the answer's status (0: none came). */
static void UpstreamReason(Upstream *up, int status)
{
    if (status == 0)
        _snprintf(up->reason, sizeof up->reason, SVC_REASON_UNREACHABLE);
    else if (status == 200)
        _snprintf(up->reason, sizeof up->reason, SVC_REASON_UNREADABLE);
    else
        _snprintf(up->reason, sizeof up->reason, status >= 500 ? SVC_REASON_FAILS : SVC_REASON_REFUSED, status);
    up->reason[sizeof up->reason - 1] = '\0';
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
    int batch;           /* a spark request for count symbols */
    int count;           /* symbols */
    DWORD tick;          /* when it was picked */
    char symbols[SVC_SPARK_MAX][SVC_SYMBOL_SIZE];
    DWORD before[SVC_SPARK_MAX];   /* each entry's quoteTick before the pick */
    int64_t beforeUtc[SVC_SPARK_MAX];
};

/* 1 when the market of the entry's last answer is open at utc, or not known. */
static int MarketOpen(const Entry *e, int64_t utc)
{
    return e->sessionStart == 0 || (e->sessionStart <= utc && utc < e->sessionEnd);
}

/* 1 while a stream feeds the entry: a streamed price lately, its connection not lost. Under csLive. */
static int Fed(const Entry *e, DWORD now)
{
    return e->streamTick != 0 && now - e->streamTick < LIVE_STREAM_SILENCE_MS;
}

/* The interval of an entry's routine refresh: seldom while a stream feeds it. Under csLive. */
static DWORD RefreshMs(const Entry *e, DWORD now)
{
    return Fed(e, now) ? LIVE_STREAM_POLL_MS : nRefreshMs;
}

/* How long a quote is overdue, for the oldest-first order: 0 when it is not due.
 * Under csLive. */
static DWORD QuoteDue(const Entry *e, DWORD now, int64_t utc)
{
    if (e->quoteTick == 0)
        return 0xFFFFFFFFu;
    DWORD age = now - e->quoteTick;
    DWORD overdue = age ? age : 1;
    if (e->alone)
        return overdue;
    if (e->quoteState == STATE_UNKNOWN)
        return age >= LIVE_UNKNOWN_RECHECK_MS ? overdue : 0;
    if (age < RefreshMs(e, now))
        return 0;
    if (MarketOpen(e, utc))
        return overdue;
    /* Closed: once after the close, at once when a session opens, else seldom. */
    if ((e->quoteUtc < e->sessionEnd && e->sessionEnd <= utc) ||
        (e->quoteUtc < e->sessionStart && e->sessionStart <= utc) || age >= LIVE_CLOSED_REFRESH_MS)
        return overdue;
    return 0;
}

/* Marks an entry as asked now and adds it to the job. Under csLive. */
static void TakeQuote(Entry *e, Job *job, DWORD now, int64_t utc)
{
    job->before[job->count] = e->quoteTick;
    job->beforeUtc[job->count] = e->quoteUtc;
    strcpy(job->symbols[job->count], e->symbol);
    job->count++;
    e->quoteTick = now ? now : 1;
    e->quoteUtc = utc;
    e->alone = 0;
}

/* Chooses the next request and marks its entries as tried. Under csLive. */
static void PickJob(DWORD now, int64_t utc, Job *job)
{
    job->upstream = -1;
    job->count = 0;
    job->year = job->batch = 0;
    job->tick = now;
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
    if (UpstreamReady(hup, now, 0)) {
        Entry *best = NULL;
        for (int i = 0; i < LIVE_ENTRIES; i++) {
            Entry *e = &aEntries[i];
            if (!e->used || !e->historyWanted)
                continue;
            if (now - e->historyAskedTick >= LIVE_HISTORY_WAIT_MS + nRefreshMs) {
                /* Nobody waits for it any more (a client waits LIVE_HISTORY_WAIT_MS,
                 * asking again meanwhile): a year that keeps failing is not asked
                 * for ever. The next click wants it again. */
                e->historyWanted = 0;
                continue;
            }
            if (e->historyTick != 0 && now - e->historyTick < nRefreshMs)
                continue;  /* just tried: the back-off or the next round tries again */
            /* Oldest first, by age: the stamps are the clock's low 32 bits and wrap. */
            if (!best || now - e->historyTick > now - best->historyTick)
                best = e;
        }
        if (best) {
            best->historyTick = now ? now : 1;
            if (nHistoryUpstream == 0) {
                best->quoteTick = best->historyTick;  /* Yahoo's year brings the quote along */
                best->quoteUtc = utc;
            }
            UpstreamSpend(hup, now);
            job->upstream = nHistoryUpstream;
            job->year = 1;
            job->count = 1;
            strcpy(job->symbols[0], best->symbol);
            return;
        }
    }
    Upstream *qup = &aUpstreams[0];
    if (qup->fallback && (int32_t)(now - qup->fallbackTick) >= 0) {
        qup->fallback = 0;
        Log("provider %s: trying batch requests again%s", qup->name, "");
    }
    if (qup->batch < qup->batchFull && (int32_t)(now - qup->batchTick) >= 0) {
        /* A refusal for size may have had another cause: the batch is not kept
         * small for the whole run (a size really too large is halved again). */
        qup->batch = qup->batchFull;
        char detail[64];
        _snprintf(detail, sizeof detail, "%d symbols a request again", qup->batch);
        detail[sizeof detail - 1] = '\0';
        Log("provider %s: trying %s", qup->name, detail);
    }
    int batching = qup->provider == SVC_PROVIDER_YAHOO && qup->batch > 1 && !qup->fallback;
    /* With batches the budget has room to spare: some of it waits for clicks.
     * Per ticker, every request is needed for the quotes, as it always was. */
    uint32_t reserve = batching && nHistoryUpstream == 0 && qup->budget >= 10 ? LIVE_CLICK_RESERVE : 0;
    if (!UpstreamReady(qup, now, reserve))
        return;
    /* Batches are spread evenly over the minute: a budget spent in one burst
     * would leave every ticker waiting for the burst's minute to pass. */
    uint32_t allowance = qup->budget - reserve;
    if (batching && qup->sentCount > 0 &&
        now - qup->sent[(qup->sentFirst + qup->sentCount - 1) % qup->budget] < 60000u / allowance)
        return;
    /* The polls of tickers a stream feeds are spread over their interval, never
     * in a burst: one request for them per LIVE_STREAM_POLL_MS shared out over
     * the requests they need, counted in the mode used now (per ticker while
     * batches fail, else in batches). */
    uint32_t fed = 0;
    for (int i = 0; i < LIVE_ENTRIES; i++)
        fed += aEntries[i].used && Fed(&aEntries[i], now);
    uint32_t spacing = SvcFedPollSpacingMs(fed, batching ? (uint32_t)qup->batch : 1u, LIVE_STREAM_POLL_MS);
    int fedReady = fed == 0 || now - nFedPollTick >= spacing;
    /* The most overdue quote; with batches, a symbol to be asked alone (left out
     * of a batch, or an unknown one due for its re-check) goes before them. */
    Entry *best = NULL;
    DWORD bestDue = 0;
    for (int pass = batching ? 0 : 1; pass < 2 && !best; pass++) {
        for (int i = 0; i < LIVE_ENTRIES; i++) {
            Entry *e = &aEntries[i];
            if (!e->used || (!fedReady && Fed(e, now)))
                continue;
            if (pass == 0 && !e->alone && e->quoteState != STATE_UNKNOWN)
                continue;
            DWORD due = QuoteDue(e, now, utc);
            if (due > bestDue) {
                best = e;
                bestDue = due;
            }
        }
    }
    if (!best)
        return;
    if (Fed(best, now))
        nFedPollTick = now;
    if (!batching || best->alone || best->quoteState == STATE_UNKNOWN) {
        TakeQuote(best, job, now, utc);
    } else {
        /* A batch: the most overdue first, then (to keep the tickers of open
         * markets in step, at no cost) those of open markets refreshed at least
         * half an interval ago. */
        for (int fill = 0; fill < 2; fill++) {
            while (job->count < qup->batch) {
                Entry *next = NULL;
                DWORD nextDue = 0;
                for (int i = 0; i < LIVE_ENTRIES; i++) {
                    Entry *e = &aEntries[i];
                    if (!e->used || e->alone || e->quoteState == STATE_UNKNOWN || e->quoteTick == (now ? now : 1))
                        continue;
                    DWORD due = QuoteDue(e, now, utc);
                    if (fill == 1 && due == 0 && MarketOpen(e, utc) && now - e->quoteTick >= RefreshMs(e, now) / 2)
                        due = now - e->quoteTick;
                    if (due > nextDue) {
                        next = e;
                        nextDue = due;
                    }
                }
                if (!next)
                    break;
                TakeQuote(next, job, now, utc);
            }
        }
        job->batch = 1;
    }
    UpstreamSpend(qup, now);
    job->upstream = 0;
}

/* Why an answer is a failure, for the log (never the request, which may hold a key). */
static void Describe(const SvcFetchResult *result, int read, char *out, size_t size)
{
    if (result->status == 0)
        _snprintf(out, size, "no answer (error %lu%s)", result->error, SvcFetchErrorText(result->error));
    else if (read == SVC_READ_LIMITED)
        _snprintf(out, size, "HTTP %d, too many requests", result->status);
    else if (result->status != 200)
        _snprintf(out, size, "HTTP %d", result->status);
    else
        _snprintf(out, size, "an answer that is not a quote (HTTP 200)");
    out[size - 1] = '\0';
}

/* Files a quote read from an answer. fromChart: a chart answer (its zone,
 * exchange and quote are kept for batch answers that lack them); facts may be
 * null (Finnhub, whose session is the US one). Under csLive. */
static void FilePolled(Entry *e, const SvcQuote *quote, const SvcChartFacts *facts, int fromChart, int64_t utc)
{
    e->quoteState = STATE_OK;
    e->quote = *quote;
    e->okUtc = utc;
    e->renewedMs = utc * 1000;
    if (facts) {
        e->sessionStart = facts->sessionStart;
        e->sessionEnd = facts->sessionEnd;
    } else {
        SvcUsSession(utc, &e->sessionStart, &e->sessionEnd);
    }
    if (fromChart) {
        if (quote->exchange[0])
            strcpy(e->exchange, quote->exchange);
        if (facts && !(facts->lacks & SVC_LACKS_ZONE)) {
            e->chartKnown = 1;
            e->chartOffset = facts->gmtoffset;
            strcpy(e->chartZone, quote->zone);
            e->chartQuote = *quote;
        }
        return;
    }
    if (!facts || !e->chartKnown)
        return;
    /* A field the batch lacks comes from the ticker's last chart answer. */
    if (facts->lacks & SVC_LACKS_ZONE) {
        int64_t local = facts->tradeUtc + e->chartOffset;
        int64_t day = local / SVC_SECONDS_PER_DAY - (local % SVC_SECONDS_PER_DAY < 0);
        e->quote.tradeDay = (int32_t)day;
        e->quote.tradeSecond = (int32_t)(local - day * SVC_SECONDS_PER_DAY);
        strcpy(e->quote.zone, e->chartZone);
    }
    if ((facts->lacks & SVC_LACKS_PREV_CLOSE) && e->chartQuote.tradeDay == e->quote.tradeDay)
        e->quote.prevClose = e->chartQuote.prevClose;
}

/* FilePolled, and the times streamed prices need: a streamed price later than
 * the polled one stays (a price never goes back in time), with its previous
 * close unless the poll is of the same day; every other field is the poll's.
 * A streamed market time in the future is no reason to keep anything: the
 * poll's answer replaces it. */
static void FileQuote(Entry *e, const SvcQuote *quote, const SvcChartFacts *facts, int fromChart, int64_t utc)
{
    SvcQuote streamed = e->quote;
    int64_t streamedMs = e->marketMs;
    int keep = e->quoteState == STATE_OK && e->streamed && SvcStreamTimeOk(streamedMs, utc * 1000);
    FilePolled(e, quote, facts, fromChart, utc);
    const SvcQuote *q = &e->quote;
    int64_t local = (int64_t)q->tradeDay * SVC_SECONDS_PER_DAY + q->tradeSecond;
    e->marketMs = 1000 * (facts ? facts->tradeUtc : local - SvcEasternOffsetLocal(q->tradeDay, q->tradeSecond));
    e->zoneOffset = (int32_t)(facts ? local - facts->tradeUtc : 0);
    if (keep && e->marketMs < streamedMs) {
        if (e->quote.tradeDay != streamed.tradeDay)
            e->quote.prevClose = streamed.prevClose;
        e->quote.last = streamed.last;
        e->quote.tradeDay = streamed.tradeDay;
        e->quote.tradeSecond = streamed.tradeSecond;
        strcpy(e->quote.zone, streamed.zone);
        e->marketMs = streamedMs;
    } else {
        e->streamed = 0;
    }
}

int LiveStreamPrice(const char *symbol, int64_t cents, int64_t timeMs, int64_t previousClose)
{
    int applied = 0;
    if (!bLiveStarted)
        return 0;
    EnterCriticalSection(&csLive);
    int64_t nowMs = NowMs();
    Entry *e = Find(symbol);
    /* A market time is never set in the future: every later price would count as older. */
    if (e && e->quoteState == STATE_OK && timeMs >= e->marketMs && SvcStreamTimeOk(timeMs, nowMs)) {
        /* Shown in the zone of the polled answers: their offset, or New York's by
         * the date for a quote that names no zone (Finnhub's). */
        int64_t utc = timeMs / 1000;
        int64_t local = utc + (e->quote.zone[0] ? e->zoneOffset : SvcEasternOffset(utc));
        int32_t day = (int32_t)(local / SVC_SECONDS_PER_DAY - (local % SVC_SECONDS_PER_DAY < 0));
        /* The market's day now, in the same zone: a frame starts a new trading
         * day only when the market is in it, never by its own stamp alone. */
        int64_t nowLocal = nowMs / 1000 + (e->quote.zone[0] ? e->zoneOffset : SvcEasternOffset(nowMs / 1000));
        int32_t today = (int32_t)(nowLocal / SVC_SECONDS_PER_DAY - (nowLocal % SVC_SECONDS_PER_DAY < 0));
        if (day > e->quote.tradeDay && day <= today)  /* its previous close is the last price before it */
            e->quote.prevClose = previousClose > 0 ? previousClose : e->quote.last;
        e->quote.last = cents;
        e->quote.tradeDay = day;
        e->quote.tradeSecond = (int32_t)(local - (int64_t)day * SVC_SECONDS_PER_DAY);
        e->marketMs = timeMs;
        e->streamed = 1;
        e->renewedMs = nowMs;
        DWORD now = Tick(nowMs);
        e->streamTick = now ? now : 1;
        applied = 1;
    }
    LeaveCriticalSection(&csLive);
    return applied;
}

void LiveStreamLost(const char (*symbols)[SVC_SYMBOL_SIZE], int count)
{
    if (!bLiveStarted)
        return;
    EnterCriticalSection(&csLive);
    for (int i = 0; i < count; i++) {
        Entry *e = Find(symbols[i]);
        if (e)
            e->streamTick = 0;
    }
    SetEvent(hWake);  /* their polls may be due at once */
    LeaveCriticalSection(&csLive);
}

/* The symbols to stream, with their markets, into aWanted; returns how many.
 * Under csLive. */
static int StreamWanted(int64_t utc)
{
    int n = 0;
    for (int i = 0; i < LIVE_ENTRIES; i++) {
        const Entry *e = &aEntries[i];
        if (!e->used || e->quoteState == STATE_UNKNOWN)
            continue;
        int64_t toOpen = e->sessionStart - utc;
        memcpy(aWanted[n].symbol, e->symbol, SVC_SYMBOL_SIZE);
        aWanted[n++].market = MarketOpen(e, utc)                                    ? SVC_MARKET_OPEN
                              : toOpen > 0 && toOpen <= LIVE_STREAM_EARLY_MS / 1000 ? SVC_MARKET_OPENING
                                                                                    : SVC_MARKET_CLOSED;
    }
    return n;
}

/* A batch's answer. Under csLive; the fetch is done. */
static void FileBatch(const Job *job, Upstream *up, int status, int read, const SvcSparkItem *items,
                      const char *why, int32_t retryAfter, DWORD now, int64_t utc)
{
    int found = 0, known = 0;
    if (read == SVC_READ_OK) {
        for (int i = 0; i < job->count; i++) {
            Entry *e = Find(job->symbols[i]);
            found += items[i].found;
            known += e && e->sparkKnown;
        }
        /* Every symbol left out is not an answer to trust when a batch answered one
         * of them before: the endpoint stopped naming what it knows. A batch of
         * symbols no batch ever named (new ones, unknown ones) is simply asked
         * alone, symbol by symbol, as any left-out symbol is. */
        if (found == 0 && known > 0 && job->count > 1) {
            read = SVC_READ_FAILED;
            why = "an answer naming none of its symbols (HTTP 200)";
        }
    }
    if (read == SVC_READ_OK) {
        UpstreamResult(up, 1, why, retryAfter, now);
        up->batchErrors = 0;
        for (int i = 0; i < job->count; i++) {
            Entry *e = Find(job->symbols[i]);
            if (!e)
                continue;
            if (items[i].found) {
                FileQuote(e, &items[i].quote, &items[i].facts, 0, utc);
                e->sparkKnown = 1;
            } else {
                e->alone = 1;  /* asked alone through the chart endpoint, which knows */
            }
        }
        return;
    }
    if (read == SVC_READ_LIMITED) {
        UpstreamResult(up, 0, why, retryAfter, now);  /* today's back-off */
        return;
    }
    if (status >= 500) {
        /* A server error is the provider failing, as for any request: it backs
         * off. A second in a row may be the batch endpoint's own: then the quotes
         * are asked per ticker too, where the chart endpoint tells. */
        UpstreamResult(up, 0, why, retryAfter, now);
        if (++up->batchErrors < 2)
            return;
    } else {
        UpstreamResult(up, 1, why, retryAfter, now);  /* the provider answered */
    }
    /* Refused for its size, or failed as a batch: the symbols are due again at once. */
    for (int i = 0; i < job->count; i++) {
        Entry *e = Find(job->symbols[i]);
        if (e && e->quoteTick == (job->tick ? job->tick : 1)) {
            e->quoteTick = job->before[i];
            e->quoteUtc = job->beforeUtc[i];
        }
    }
    if (read == SVC_READ_TOO_LARGE) {
        up->batch = up->batch / 2 > 1 ? up->batch / 2 : 1;
        up->batchTick = now + LIVE_FALLBACK_MS;
        char detail[64];
        _snprintf(detail, sizeof detail, "%d symbols a request from now on", up->batch);
        detail[sizeof detail - 1] = '\0';
        Log("provider %s: a batch was refused for its size; %s", up->name, detail);
        return;
    }
    up->fallback = 1;
    up->fallbackTick = now + LIVE_FALLBACK_MS;
    up->batchErrors = 0;
    Log("provider %s: batch requests fail (%s); asking per ticker for 10 minutes", up->name, why);
}

static void RunJob(const Job *job)
{
    char path[SVC_SPARK_PATH_SIZE];
    SvcFetchResult result;
    Upstream *up = &aUpstreams[job->upstream];
    int read = SVC_READ_FAILED;
    SvcQuote quote;
    SvcChartFacts facts;
    SvcSparkItem *items = NULL;
    SvcHistory *history = job->year ? (SvcHistory *)malloc(sizeof(SvcHistory)) : NULL;
    if (job->batch)
        items = (SvcSparkItem *)malloc(sizeof(SvcSparkItem) * SVC_SPARK_MAX);
    if ((job->year && !history) || (job->batch && !items)) {
        free(history);
        free(items);
        return;
    }
    memset(&result, 0, sizeof result);
    memset(&facts, 0, sizeof facts);
    size_t pathLength = job->batch ? SvcSparkPath(job->symbols, job->count, path, sizeof path)
                                   : SvcProviderPath(up->provider, job->symbols[0], job->year, path, sizeof path);
    if (pathLength) {
        SvcFetchGet(&up->fetcher, path, up->provider == SVC_PROVIDER_FINNHUB ? acHeader : NULL, &result);
        if (result.status != 0) {
            if (job->batch)
                read = SvcSparkRead(result.status, result.body, result.length, job->symbols, job->count, items);
            else if (up->provider == SVC_PROVIDER_FINNHUB)
                read = SvcFinnhubRead(result.status, result.body, result.length, &quote);
            else
                read = SvcYahooReadChart(result.status, result.body, result.length, &quote, history, &facts);
        }
    }
    char why[160];
    Describe(&result, read, why, sizeof why);
    int64_t ms = NowMs();
    int32_t retryAfter = SvcParseRetryAfter(result.retryAfter, ms / 1000);

    EnterCriticalSection(&csLive);
    ms = NowMs();
    DWORD now = Tick(ms);
    int64_t utc = ms / 1000;
    if (read != SVC_READ_OK && read != SVC_READ_UNKNOWN)
        UpstreamReason(up, result.status);
    if (job->batch && result.status != 0) {
        FileBatch(job, up, result.status, read, items, why, retryAfter, now, utc);
    } else {
        UpstreamResult(up, read == SVC_READ_OK || read == SVC_READ_UNKNOWN, why, retryAfter, now);
        Entry *entry = Find(job->symbols[0]);
        if (job->batch || !entry || (read != SVC_READ_OK && read != SVC_READ_UNKNOWN)) {
            /* no answer to file */
        } else if (!job->year) {
            if (read == SVC_READ_OK) {
                FileQuote(entry, &quote, up->provider == SVC_PROVIDER_YAHOO ? &facts : NULL,
                          up->provider == SVC_PROVIDER_YAHOO, utc);
            } else {
                entry->quoteState = STATE_UNKNOWN;
            }
        } else {
            entry->historyWanted = 0;
            if (read == SVC_READ_OK) {
                entry->historyState = STATE_OK;
                free(entry->history);
                entry->history = history;
                history = NULL;
                entry->historyOkTick = now;
                if (job->upstream == 0)
                    FileQuote(entry, &quote, &facts, 1, utc);  /* Yahoo's year carries its quote */
                else if (quote.exchange[0])
                    strcpy(entry->exchange, quote.exchange);
            } else {
                /* An unknown year is asked again after the re-check delay; it never
                 * hides a quote that is known. */
                entry->historyState = STATE_UNKNOWN;
                if (job->upstream == 0 && entry->quoteState != STATE_OK)
                    entry->quoteState = STATE_UNKNOWN;
            }
        }
    }
    LeaveCriticalSection(&csLive);
    free(history);
    free(items);
    SvcFetchFree(&result);
}

static DWORD WINAPI LiveWorker(LPVOID unused)
{
    (void)unused;
    DWORD idle = WORKER_IDLE_MS / nClockSpeed;
    if (idle < 10)
        idle = 10;
    Job *job = (Job *)malloc(sizeof(Job));
    if (!job)
        return 1;
    while (!bWorkerStop) {
        EnterCriticalSection(&csLive);
        int64_t ms = NowMs();
        PickJob(Tick(ms), ms / 1000, job);
        if (job->upstream < 0)
            sLiveStats.idle++;
        int wanted = bStreaming ? StreamWanted(ms / 1000) : 0;
        LeaveCriticalSection(&csLive);
        if (bStreaming)
            SvcStreamWant(aWanted, wanted);  /* a comparison when nothing changed */
        LogFlush();
        if (job->upstream >= 0) {
            RunJob(job);
            LogFlush();
        } else if (WaitForSingleObject(hWake, idle) == WAIT_OBJECT_0) {
            /* New tickers: the rest of the same quote request is being added
             * this very moment; a short pause lets them share one batch. */
            Sleep(WORKER_GATHER_MS);
        }
    }
    free(job);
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

static int StreamApply(const char *symbol, int64_t cents, int64_t timeMs, int64_t previousClose, void *context)
{
    (void)context;
    return LiveStreamPrice(symbol, cents, timeMs, previousClose);
}

static void StreamLost(const char (*symbols)[SVC_SYMBOL_SIZE], int count, void *context)
{
    (void)context;
    LiveStreamLost(symbols, count);
}

/* Starts the provider's stream unless it is off: by noStream, or by a provider
 * address of its own without a stream address. Returns 0 with why set when it
 * cannot start. */
static int StartStream(const LiveOptions *options, char *why, size_t whySize)
{
    SvcStreamOptions stream;
    if (options->noStream || (options->providerUrl && !options->streamUrl))
        return 1;
    memset(&stream, 0, sizeof stream);
    stream.provider = options->provider;
    stream.url = options->streamUrl;
    memcpy(stream.key, options->key, sizeof stream.key < sizeof options->key ? sizeof stream.key : sizeof options->key);
    stream.key[sizeof stream.key - 1] = '\0';
    stream.clock = NowMs;
    stream.clockSpeed = nClockSpeed;
    stream.apply = StreamApply;
    stream.lost = StreamLost;
    stream.log = &sLiveLog;
    aWanted = (SvcStreamWanted *)calloc(LIVE_ENTRIES, sizeof(SvcStreamWanted));
    int ok = aWanted && SvcStreamStart(&stream, why, whySize);
    SecureZeroMemory(stream.key, sizeof stream.key);
    if (!ok) {
        if (!aWanted)
            _snprintf(why, whySize, "out of memory");
        free(aWanted);
        aWanted = NULL;
        return 0;
    }
    bStreaming = 1;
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
    SvcLogQueueInit(&sLiveLog, acLogPending, LOG_PENDING, options->log, "(%lu provider log lines lost)");
    const char *url = options->providerUrl ? options->providerUrl : SvcProviderDefaultUrl(options->provider);
    int ok = OpenUpstream(&aUpstreams[0], options->provider, url, budget, why, whySize);
    nHistoryUpstream = 0;
    if (ok && options->provider == SVC_PROVIDER_FINNHUB) {
        /* The provider's address stands for every upstream unless the histories get
         * their own: a run pointed at a local address never reaches a real one. */
        const char *yahoo = options->historyUrl    ? options->historyUrl
                            : options->providerUrl ? options->providerUrl
                                                   : SvcProviderDefaultUrl(SVC_PROVIDER_YAHOO);
        ok = OpenUpstream(&aUpstreams[1], SVC_PROVIDER_YAHOO, yahoo, LIVE_YAHOO_BUDGET, why, whySize);
        nHistoryUpstream = 1;
        _snprintf(acHeader, sizeof acHeader, "X-Finnhub-Token: %s", options->key);
        acHeader[sizeof acHeader - 1] = '\0';
    }
    SecureZeroMemory(sLiveOptions.key, sizeof sLiveOptions.key);
    if (ok) {
        uint32_t batch = options->batch ? options->batch : LIVE_BATCH;
        aUpstreams[0].batch = options->provider == SVC_PROVIDER_YAHOO
                                  ? (int)(batch > SVC_SPARK_MAX ? SVC_SPARK_MAX : batch) : 1;
        aUpstreams[1].batch = 1;
        aUpstreams[0].batchFull = aUpstreams[0].batch;
        aUpstreams[1].batchFull = 1;
    }
    nClockSpeed = options->clockSpeed > 1 ? options->clockSpeed : 1;
    nClockBaseMs = options->clockStartMs > 0 ? options->clockStartMs : (int64_t)time(NULL) * 1000;
    nClockBaseTick = GetTickCount64();
    aEntries = ok ? (Entry *)calloc(LIVE_ENTRIES, sizeof(Entry)) : NULL;
    hWake = ok && aEntries ? CreateEventA(NULL, FALSE, FALSE, NULL) : NULL;
    if (!hWake) {
        if (ok)
            _snprintf(why, whySize, "out of memory");
        SvcLogQueueFree(&sLiveLog);
        CloseUpstreams();
        free(aEntries);
        aEntries = NULL;
        SecureZeroMemory(acHeader, sizeof acHeader);
        return 0;
    }
    InitializeCriticalSection(&csLive);
    bWorkerStop = 0;
    bLiveStarted = 1;
    bStreaming = 0;
    int streamed = StartStream(options, why, whySize);
    hWorker = streamed ? CreateThread(NULL, 0, LiveWorker, NULL, 0, NULL) : NULL;
    if (!hWorker) {
        if (streamed)
            _snprintf(why, whySize, "cannot start the worker thread");
        if (bStreaming)
            SvcStreamStop();
        bStreaming = 0;
        free(aWanted);
        aWanted = NULL;
        bLiveStarted = 0;
        SvcLogQueueFree(&sLiveLog);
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
    if (bStreaming)
        SvcStreamStop();  /* its threads apply prices under csLive: before the cache goes */
    bStreaming = 0;
    free(aWanted);
    aWanted = NULL;
    LogFlush();  /* what its last step queued */
    SvcLogQueueFree(&sLiveLog);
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

static void AddUpstream(SvcText *t, Upstream *up, DWORD now, int64_t utc)
{
    UpstreamForget(up, now);
    SvcTextAdd(t, "{\"name\":\"");
    SvcTextAdd(t, up->name);
    SvcTextAdd(t, "\",\"state\":\"");
    int backingOff = up->failing && (int32_t)(now - up->retryTick) < 0;
    SvcTextAdd(t, backingOff ? "backing off" : up->fallback ? "per-ticker" : "ok");
    SvcTextAdd(t, "\",\"until\":");
    SvcTextAddStamp(t, backingOff ? utc + (int32_t)(up->retryTick - now) / 1000 + 1
                : up->fallback ? utc + (int32_t)(up->fallbackTick - now) / 1000 + 1 : 0);
    SvcTextAdd(t, ",\"batch\":");
    SvcTextAddInt(t, up->batch);
    SvcTextAdd(t, ",\"budgetPerMinute\":");
    SvcTextAddInt(t, (int64_t)up->budget);
    SvcTextAdd(t, ",\"usedLastMinute\":");
    SvcTextAddInt(t, (int64_t)up->sentCount);
    SvcTextAdd(t, "}");
}

char *LiveStatusJson(void)
{
    if (!bLiveStarted)
        return NULL;
    size_t size = 1024 + (size_t)LIVE_ENTRIES * (180 + SVC_SYMBOL_SIZE + 3);  /* a ticker, and its name in the stream's */
    char *out = (char *)malloc(size);
    if (!out)
        return NULL;
    SvcText t;
    SvcTextInit(&t, out, size);
    EnterCriticalSection(&csLive);
    int64_t ms = NowMs();
    DWORD now = Tick(ms);
    int64_t utc = ms / 1000;
    SvcTextAdd(&t, "{\"now\":");
    SvcTextAddStamp(&t, utc);
    SvcTextAdd(&t, ",\"provider\":");
    AddUpstream(&t, &aUpstreams[0], now, utc);
    if (nHistoryUpstream != 0) {
        SvcTextAdd(&t, ",\"historyProvider\":");
        AddUpstream(&t, &aUpstreams[nHistoryUpstream], now, utc);
    }
    SvcTextAdd(&t, ",\"tickers\":[");
    int first = 1;
    for (int i = 0; i < LIVE_ENTRIES; i++) {
        const Entry *e = &aEntries[i];
        if (!e->used)
            continue;
        SvcTextAdd(&t, first ? "\n{\"symbol\":\"" : ",\n{\"symbol\":\"");
        first = 0;
        SvcTextAdd(&t, e->symbol);  /* A-Z 0-9 . - ^ = _ only: nothing to escape */
        SvcTextAdd(&t, "\",\"lastFetch\":");
        SvcTextAddStamp(&t, e->okUtc);
        /* The age of the price shown, from whichever source gave it last. */
        SvcTextAdd(&t, ",\"ageSeconds\":");
        if (e->renewedMs > 0)
            SvcTextAddInt(&t, (ms - e->renewedMs) / 1000);
        else
            SvcTextAdd(&t, "null");
        SvcTextAdd(&t, ",\"staleMinutes\":");
        int stale = Stale(e, ms);
        if (stale > 0)
            SvcTextAddInt(&t, stale);
        else
            SvcTextAdd(&t, "null");
        SvcTextAdd(&t, ",\"market\":\"");
        SvcTextAdd(&t, e->sessionStart == 0 ? "unknown" : MarketOpen(e, utc) ? "open" : "closed");
        SvcTextAdd(&t, "\",\"unknown\":");
        SvcTextAdd(&t, e->quoteState == STATE_UNKNOWN ? "true" : "false");
        SvcTextAdd(&t, ",\"source\":\"");
        SvcTextAdd(&t, Fed(e, now) ? "stream" : "poll");
        SvcTextAdd(&t, "\"}");
    }
    LeaveCriticalSection(&csLive);
    SvcTextAdd(&t, "],\n\"stream\":");
    if (bStreaming)
        SvcStreamStatusAdd(&t);  /* after csLive: the stream's lock is never taken under it */
    else
        SvcTextAdd(&t, "null");
    SvcTextAdd(&t, "}\n");
    if (t.overflow) {
        free(out);
        return NULL;
    }
    return out;
}
