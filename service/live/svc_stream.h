/* The live providers' price streams: the WebSocket connections that push
 * prices to the quote service, their subscriptions, and what happens when one
 * stalls.
 *
 * The live cache says which symbols it wants streamed (SvcStreamWant, with
 * each one's market: open, about to open, closed) and takes each streamed
 * price through one callback (apply); the stream never reads the cache. Yahoo
 * takes at most SVC_STREAM_PER_CONNECTION symbols on a connection, so its
 * symbols are spread over as many connections as they need (a symbol keeps its
 * connection while it is wanted, a new one goes to the first with room);
 * Finnhub takes every symbol of one key on one connection. A connection is
 * open only while one of its symbols' markets is open or about to open.
 *
 * The one rule a reader must know: a connection that gives no frame for
 * SVC_STREAM_STALL_MS while one of its markets is open (counted from the later
 * of its last frame and the moment a market of it was seen open), or that
 * closes or fails, has stalled: its symbols are handed back to polling at once
 * (lost), and it is opened again after its own growing, jittered delay
 * (svc_stream_rules), its symbols subscribed anew. A handshake answered 429,
 * 5xx or not at all is such a failure of that connection alone (never sooner
 * than its Retry-After); only 401 and 403 turn every connection off for
 * SVC_STREAM_REFUSED_MS, after which they come back spread out. A frame stamped
 * more than SVC_STREAM_AHEAD_MS ahead of the clock is dropped and counted.
 * Every interval runs on the cache's clock, so tests and benchmarks pass
 * minutes in seconds. One log line when the stream stops and one when it
 * streams again, never one per frame.
 *
 * Threads: each connection has a thread of its own, which talks to the
 * provider with no lock held and takes csStream only to read or file its
 * state. apply is called on WinHTTP's threads and lost on the connection's,
 * with no lock of this unit held; once lost is called for a connection's
 * symbols, no price of that connection is applied any more, and no frame
 * touches a connection after SvcStreamStop. Log lines are added to the log
 * queue under csStream (its lock is the innermost) and never written by this
 * unit's threads (the cache's worker writes them), but at start and stop.
 * SvcStreamWant and SvcStreamStatusAdd may be called from any thread and
 * never wait for the network; neither may be called once SvcStreamStop has
 * begun. */
#ifndef QUOTARION_SERVICE_SVC_STREAM_H
#define QUOTARION_SERVICE_SVC_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "service/common/svc_logqueue.h"
#include "service/common/svc_text.h"
#include "service/live/svc_provider.h"
#include "service/live/svc_stream_rules.h"

#define SVC_STREAM_PER_CONNECTION 50             /* Yahoo symbols on one connection */
#define SVC_STREAM_SYMBOLS 1024                  /* symbols streamed at most (the cache's tickers) */
#define SVC_STREAM_CONNECTIONS 21                /* connections at most: SVC_STREAM_SYMBOLS / 50, rounded up */
#define SVC_STREAM_KEY_SIZE 128
#define SVC_STREAM_YAHOO_URL "wss://streamer.finance.yahoo.com/?version=2"
#define SVC_STREAM_FINNHUB_URL "wss://ws.finnhub.io"

/* A wanted symbol's market. */
enum { SVC_MARKET_CLOSED = 0, SVC_MARKET_OPEN = 1, SVC_MARKET_OPENING = 2 /* about to open */ };

struct SvcStreamWanted {
    char symbol[SVC_SYMBOL_SIZE];
    int market;                   /* SVC_MARKET_* */
};

struct SvcStreamOptions {
    int provider;                 /* SVC_PROVIDER_YAHOO or SVC_PROVIDER_FINNHUB */
    const char *url;              /* ws:// or wss:// address, or null for the provider's own; Finnhub's key
                                     is added to it as ?token=KEY */
    char key[SVC_STREAM_KEY_SIZE]; /* Finnhub's key; copied, wiped here and at SvcStreamStop, never logged */
    int64_t (*clock)(void);       /* the cache's clock: milliseconds since 1970, UTC; any thread */
    uint32_t clockSpeed;          /* how many times faster than real time that clock runs (0 or 1: real) */
    /* A streamed price: the provider's symbol, the price in cents, its time
     * (ms, UTC) and the previous close the frame names (cents, or SVC_MISSING).
     * Returns 1 when it was applied, 0 when ignored (older than the quote held,
     * or no quote held yet). */
    int (*apply)(const char *symbol, int64_t cents, int64_t timeMs, int64_t previousClose, void *context);
    /* Symbols no longer fed by a stream (their connection stalled, closed or was refused). */
    void (*lost)(const char (*symbols)[SVC_SYMBOL_SIZE], int count, void *context);
    SvcLogQueue *log;             /* the log's queue: lines are added under csStream; the caller writes them
                                     (SvcLogQueueFlush) from a thread of its own, often */
    void *context;
    const char *wsModule;         /* null: winhttp.dll; tests name a library without WebSocket calls */
};

/* Starts the stream: no connection opens before SvcStreamWant names a symbol.
 * Returns 1, or 0 with a reason in why (an address that is not ws:// or
 * wss://, Finnhub without a key, no memory), nothing left running and the key
 * wiped either way. When WinHTTP has no WebSocket calls (before Windows 8) it
 * returns 1 all the same, logs that once and streams nothing: the cache polls
 * as it always did. Call once, from the thread that stops it. */
int SvcStreamStart(const SvcStreamOptions *options, char *why, size_t whySize);

/* Stops every connection (closing each within a few seconds, whatever the
 * server does), ends their threads and wipes the key. Does nothing when not
 * started. */
void SvcStreamStop(void);

/* The symbols to stream now (count of them, at most SVC_STREAM_SYMBOLS; more
 * are left out), each with its market. A symbol no longer named is
 * unsubscribed; a new one is subscribed; a connection whose symbols' markets
 * are all closed is closed, and opens again when one is about to open. Costs a
 * comparison when nothing changed. Any thread; never waits for the network. */
void SvcStreamWant(const SvcStreamWanted *wanted, int count);

/* Counters of the stream since its start, for /status, tests and the benchmark. */
struct SvcStreamStats {
    uint32_t frames;        /* messages received */
    uint32_t applied;       /* prices the cache took */
    uint32_t older;         /* prices the cache left (older than its quote, or no quote yet) */
    uint32_t notRegular;    /* Yahoo prices outside the regular session: counted, not applied */
    uint32_t malformed;     /* messages that do not read: dropped */
    uint32_t badPrice;      /* prices not finite, 0 or less: dropped */
    uint32_t badTime;       /* prices without a time: dropped */
    uint32_t ahead;         /* prices stamped more than SVC_STREAM_AHEAD_MS ahead of the clock: dropped */
    uint32_t notSubscribed; /* prices for a symbol not subscribed on that connection: dropped */
    uint32_t connects;      /* handshakes that succeeded */
    uint32_t stalls;        /* connections that stalled, closed or failed */
    int connections;        /* connections streaming now */
};
void SvcStreamGetStats(SvcStreamStats *stats);

/* Appends the stream's state to a JSON document, as the value of a key the
 * caller wrote: {"name":..,"state":..,"until":..,"frames":..,...,
 * "connections":[{"state":"streaming","symbols":[..],"framesLastMinute":N,
 * "lastFrameAgeSeconds":S},...]} with states "connecting" (opening, or open
 * with no frame yet), "streaming" (a frame came since it opened), "stalled"
 * (waiting to reopen), "reconnecting" (opening again after a fault, or open
 * again with no frame yet), "off" and "refused"; the stream's state is the worst
 * of its wanted connections' (and "unavailable" without WebSocket calls).
 * Appends null when not started. Any thread. */
void SvcStreamStatusAdd(SvcText *text);

#endif
