/* The live cache: quotes and histories of a live provider, kept per ticker and
 * refreshed by one background worker, so that the program's polling never
 * reaches the provider.
 *
 * A client's quote answer is built from the cache and never waits: a ticker
 * asked for the first time is queued at once and shows from the next poll. The
 * worker refreshes the tickers that clients asked for recently (an entry
 * unasked for LIVE_FORGET_MS is dropped), the one refreshed longest ago first,
 * and never more requests to a provider than its budget allows in any minute;
 * many clients asking for the same tickers cost the provider nothing more.
 *
 * Yahoo's quotes are asked in batches of up to LiveOptions.batch symbols (the
 * spark endpoint); a symbol a batch leaves out is asked alone (the chart
 * endpoint), which is how an unknown symbol is found; so are all the symbols
 * of a batch that names none of them, unless one of them was named by a batch
 * before (then the batch failed). A batch refused for its size (400, 413, 414)
 * halves the batch, which grows back to its full size LIVE_FALLBACK_MS after
 * the last refusal. 429, a server error (5xx) and no answer back off as for any
 * request; a second server error in a row, or a batch that fails otherwise
 * (another status, a page that is not the spark envelope), puts the provider on
 * per-ticker requests for LIVE_FALLBACK_MS, with one log line.
 *
 * The budget goes where prices move: a ticker whose market is open (by the
 * answer's currentTradingPeriod for Yahoo, by the US hours for Finnhub, open
 * while not known) is due every refresh interval; once its regular session is
 * over it is asked once after the close, then at most every
 * LIVE_CLOSED_REFRESH_MS, and at once when its next session opens. A history a
 * client waits for goes before every routine refresh (and is given up once no
 * client asked for it within LIVE_HISTORY_WAIT_MS and one refresh interval, so a
 * year that keeps failing is not asked for ever), and batched refreshes
 * leave LIVE_CLICK_RESERVE requests of each minute's budget to such histories
 * and are spread evenly over the minute (one per 60 s / the rest of the
 * budget), never spent in one burst.
 * Unknown symbols, and unknown histories, are asked again after
 * LIVE_UNKNOWN_RECHECK_MS. A provider that fails (429, 5xx, no
 * answer, a page that is not its JSON, an error object) is left alone for a
 * growing delay, or as long as its Retry-After says; meanwhile every cached quote
 * stays as it was, with its own market time. One log line is written when a
 * provider starts failing and one when it answers again.
 *
 * Prices a provider streams (svc_stream: Yahoo's streamer, Finnhub's trade
 * stream) come in through LiveStreamPrice at once, on the stream's threads. A
 * ticker fed by a healthy stream (a price within LIVE_STREAM_SILENCE_MS, its
 * connection not lost) is polled only every LIVE_STREAM_POLL_MS, for the
 * fields the stream lacks; the budget saved stays for the others and for
 * clicks. The worker tells the stream which symbols to stream, with their
 * markets, after each look for work.
 *
 * Threads: LiveQuote and LiveHistory may be called from any thread (the server's
 * I/O thread and pump) and only take csLive for a copy; the worker alone talks
 * to the providers, outside the lock, and writes the log lines (formatted
 * under the lock into a log queue, svc_logqueue) after releasing it. The log
 * queue's add is the only lock taken while holding csLive, so csLive fits below
 * every other lock of the service but that innermost one. */
#ifndef QUOTARION_SERVICE_SVC_LIVE_H
#define QUOTARION_SERVICE_SVC_LIVE_H

#include <stdint.h>
#include <stdio.h>

#include "service/data/svc_records.h"
#include "service/live/svc_provider.h"

#define LIVE_ENTRIES 1024                 /* tickers cached at once; more are not fetched */
#define LIVE_FORGET_MS (5 * 60 * 1000)    /* an entry nobody asked for this long is dropped */
#define LIVE_HISTORY_WAIT_MS 8000         /* a history request waits this long for the provider */
#define LIVE_HISTORY_MAX_AGE_MS (15 * 60 * 1000) /* older cached years are served and refreshed */
#define LIVE_UNKNOWN_RECHECK_MS (10 * 60 * 1000) /* an unknown symbol is asked again after this */
#define LIVE_YAHOO_BUDGET 20              /* requests a minute: 1,200 an hour, far below reported blocks */
#define LIVE_FINNHUB_BUDGET 50            /* requests a minute: its free tier allows 60 */
#define LIVE_REFRESH_S 15                 /* a quote is refreshed at most this often */
#define LIVE_KEY_SIZE 128
#define LIVE_BATCH 20                     /* Yahoo symbols of one quote request */
#define LIVE_FALLBACK_MS (10 * 60 * 1000) /* per-ticker requests (or halved batches) this long after a
                                            failed (or refused) batch */
#define LIVE_CLOSED_REFRESH_MS (15 * 60 * 1000) /* a closed market's ticker is asked at most this often */
#define LIVE_CLICK_RESERVE 2              /* requests a minute kept for histories (budgets of 10 or more) */
#define LIVE_STREAM_POLL_MS (5 * 60 * 1000)    /* a ticker fed by a stream is polled this often */
#define LIVE_STREAM_SILENCE_MS (2 * 60 * 1000) /* a streamed ticker without a price this long is polled */
#define LIVE_STREAM_EARLY_MS (5 * 60 * 1000)   /* a stream opens this long before its market does */

struct LiveOptions {
    int provider;               /* SVC_PROVIDER_YAHOO or SVC_PROVIDER_FINNHUB */
    const char *providerUrl;    /* base address, or null for the provider's own */
    const char *historyUrl;     /* Yahoo's base address for Finnhub's histories, or null for providerUrl
                                 * (when set) or else Yahoo's own */
    char key[LIVE_KEY_SIZE];    /* Finnhub's key; copied, never logged, wiped at LiveStop */
    uint32_t budgetPerMinute;   /* 0: the provider's default */
    uint32_t refreshSeconds;    /* 0: LIVE_REFRESH_S */
    uint32_t batch;             /* Yahoo symbols a request, 1 to SVC_SPARK_MAX (1: no batches); 0: LIVE_BATCH */
    FILE *log;                  /* state-change lines, or null; written by the worker with no lock
                                   held, so a log that blocks stalls only the worker */
    /* The cache's clock, for benchmarks and tests: clockSpeed N > 1 runs it N
     * times as fast as the real one (every interval above shrinks by N);
     * clock, when set, is the clock itself (milliseconds since 1970, UTC; it must
     * never go back and may be called from any thread). Both 0 for real time. */
    uint32_t clockSpeed;
    int64_t clockStartMs;       /* where that clock starts (ms since 1970, UTC); 0: now */
    int64_t (*clock)(void);
    /* The provider's price stream: its address (null: the provider's own, or
     * none at all when providerUrl is set, so a run pointed at a local address
     * never reaches a real one), or noStream to poll only. */
    const char *streamUrl;
    int noStream;
};

enum { LIVE_FOUND = 1, LIVE_UNKNOWN = 0, LIVE_PENDING = 2 };

/* Opens the providers and starts the worker. Returns 1, or 0 with a reason in
 * why (a base address that is not http(s), Finnhub without a key, no thread);
 * nothing is left running then. Call once, from the thread that stops it. */
int LiveStart(const LiveOptions *options, char *why, size_t whySize);

/* Stops the worker (waiting for a request in flight, at most its time-outs),
 * closes the providers and frees the cache. Does nothing when not started. */
void LiveStop(void);

/* The cached quote of a ticker as asked (its record's ticker and id are the
 * asked ticker's). Returns 1 with the quote (a ticker that once had a price
 * keeps its last one, whatever the provider does since; while its market is
 * open and neither a poll nor the stream renewed it for SVC_STALE_MS, its
 * exchange says "stale N min" instead, price and trade time kept); SVC_QUOTE_REASON when
 * it has none and quote->exchange says why (svc_records.h): "unknown symbol",
 * or while the provider fails "unreachable", "refused (429)" (its status),
 * "fails (503)" or "unreadable"; 0 when there is none yet and nothing went
 * wrong (asked for the first time). Either
 * way the ticker counts as asked for. Any thread; never waits for the
 * provider. */
int LiveQuote(const char *ticker, SvcQuote *quote);

/* The cached year of a ticker: LIVE_FOUND (history filled), LIVE_UNKNOWN (the
 * provider does not know it, or it cannot be asked) or LIVE_PENDING (asked of
 * the provider; ask again later). Any thread; never waits. */
int LiveHistory(const char *ticker, SvcHistory *history);

/* A price the stream gives for a provider symbol: cents, its time (ms since
 * 1970, UTC) and the previous close the stream names (cents, or SVC_MISSING).
 * Applied at once when the ticker has a polled quote whose market time is not
 * later (a price never goes back in time) and the time is not more than
 * SVC_STREAM_AHEAD_MS ahead of the cache's clock (a market time is never set in
 * the future): price and market time, shown in the zone of the ticker's polled
 * answers; exchange, zone and previous close stay the polled answer's (on a
 * new trading day, one the market is in by the clock, the previous close
 * becomes the last price before it, or the stream's). A poll's answer replaces
 * a streamed price whose time is in the future. Returns 1 when applied, 0 when
 * ignored. Any thread; takes csLive for the update alone. */
int LiveStreamPrice(const char *symbol, int64_t cents, int64_t timeMs, int64_t previousClose);

/* The stream no longer feeds these symbols (their connection stalled, closed
 * or was refused): they are polled at their full pace again, at once. Any
 * thread. */
void LiveStreamLost(const char (*symbols)[SVC_SYMBOL_SIZE], int count);

/* Counters for tests and the benchmark. */
struct LiveStats {
    uint32_t requests;   /* requests made to providers */
    uint32_t failures;   /* of them, failed */
    int32_t entries;     /* tickers cached */
    int backingOff;      /* 1 while the quote provider is being left alone */
    int fallback;        /* 1 while Yahoo's quotes are asked per ticker after a failed batch */
    uint32_t batch;      /* symbols of a quote request now (halved after a refusal for size, for
                            LIVE_FALLBACK_MS) */
    uint32_t idle;       /* times the worker looked and found nothing to ask now: nothing due, or the
                            provider left alone meanwhile (tests wait on it) */
};
void LiveGetStats(LiveStats *stats);

/* The state of the cache as a small JSON document, for GET /status: each
 * upstream with its state ("ok", "backing off" with until when, "per-ticker"
 * with until when) and the requests of the last minute against its budget, the
 * stream (svc_stream's SvcStreamStatusAdd; null when streaming is off), and per
 * ticker its last successful fetch, the age of the price shown (from the poll
 * or the frame that gave it last), its stale minutes (null when not stale, as
 * LiveQuote judges), its market ("open", "closed" or "unknown"), whether the
 * provider knows it and where its price comes from now ("stream" or "poll").
 * Returns a malloc'd,
 * zero-terminated text (the caller frees it), or null without memory or when
 * not started. Any thread; never waits for the provider. */
char *LiveStatusJson(void);

#endif
