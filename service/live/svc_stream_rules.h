/* The price streams' rules of time, as pure functions: which frame times are
 * believed, when a silent connection has stalled, how long a connection waits
 * after a failed handshake, how polls of streamed tickers are spaced, and when
 * a shown price is stale. No <windows.h>: tested natively by tables.
 *
 * Every time is milliseconds of the cache's clock (since 1970, UTC). Threads:
 * any; nothing here keeps state. */
#ifndef QUOTARION_SERVICE_SVC_STREAM_RULES_H
#define QUOTARION_SERVICE_SVC_STREAM_RULES_H

#include <stdint.h>

#define SVC_STREAM_AHEAD_MS (3 * 60 * 1000)     /* a frame stamped further ahead of the clock is dropped */
#define SVC_STREAM_STALL_MS 60000               /* no frame this long with a market open: stalled */
#define SVC_STREAM_RETRY_FIRST_MS 1000          /* first delay before a stalled connection reopens */
#define SVC_STREAM_RETRY_CAP_MS (5 * 60 * 1000) /* growing delays stop here */
#define SVC_STREAM_REFUSED_MS (30 * 60 * 1000)  /* no streaming this long after a refusal that waiting cannot mend */
#define SVC_STREAM_SPREAD_MS (60 * 1000)        /* reconnections after a pause are spread over this */
#define SVC_STALE_MS (2 * 60 * 1000)            /* an open market's price not renewed this long is stale */

/* 1 when a frame's time can be believed at now: after 1970 and at most
 * SVC_STREAM_AHEAD_MS ahead of the clock; 0 when it is to be dropped. */
int SvcStreamTimeOk(int64_t timeMs, int64_t nowMs);

/* How long (ms) a connection may stay silent before it has stalled: the
 * silence counts from the later of its last frame (or its opening, before the
 * first frame) and the moment one of its markets was seen open (openSinceMs; 0
 * while none is open). Returns -1 while no market of it is open (it cannot
 * stall then), 0 once it has stalled, else the time left. */
int64_t SvcStreamStallLeftMs(int64_t nowMs, int64_t aliveMs, int64_t openSinceMs);

/* What a handshake's answer means for a connection. */
enum {
    SVC_STREAM_RETRY = 0,   /* this connection waits *delayMs, then tries again; the others go on */
    SVC_STREAM_REFUSED = 1  /* the provider refuses (401, 403): no streaming for SVC_STREAM_REFUSED_MS */
};

/* The delay after a failure of a connection: its failures in a row (1 for the
 * first), the handshake's status (0: none came, or the connection broke),
 * the Retry-After it gave in seconds (-1: none) and a random number (any
 * value; it jitters the delay by up to a quarter either way, so that many
 * connections do not come back in one burst). Growing from
 * SVC_STREAM_RETRY_FIRST_MS, capped at SVC_STREAM_RETRY_CAP_MS, never shorter
 * than Retry-After (itself capped at SVC_STREAM_REFUSED_MS). Returns
 * SVC_STREAM_REFUSED for 401 and 403 (*delayMs then SVC_STREAM_REFUSED_MS),
 * else SVC_STREAM_RETRY. */
int SvcStreamRetry(uint32_t failures, int status, int32_t retryAfterS, uint32_t random, int64_t *delayMs);

/* Where in SVC_STREAM_SPREAD_MS a connection reconnects after a pause (a
 * refusal's): its share by index among count connections, jittered by random
 * within that share. */
int64_t SvcStreamSpreadMs(int index, int count, uint32_t random);

/* The least time (ms) between two polls of tickers a stream feeds: fed
 * tickers, polled every intervalMs in requests of perRequest symbols (1 when
 * the provider is asked per ticker, whatever batch it would use otherwise),
 * shared out evenly. 0 when none is fed. */
uint32_t SvcFedPollSpacingMs(uint32_t fed, uint32_t perRequest, uint32_t intervalMs);

/* How stale a shown price is, in whole minutes (at least 1), or 0 when it is
 * not: its market open (marketOpen 1; a closed or unknown market is never
 * stale) and its last renewal (renewedMs: the last poll or streamed price
 * that gave it; 0 when none) more than SVC_STALE_MS before now. */
int SvcStaleMinutes(int marketOpen, int64_t renewedMs, int64_t nowMs);

#endif
