/* The price streams' rules of time; see svc_stream_rules.h. */
#include "service/live/svc_stream_rules.h"

int SvcStreamTimeOk(int64_t timeMs, int64_t nowMs)
{
    return timeMs > 0 && timeMs <= nowMs + SVC_STREAM_AHEAD_MS;
}

int64_t SvcStreamStallLeftMs(int64_t nowMs, int64_t aliveMs, int64_t openSinceMs)
{
    // With no market open the connection cannot stall, whatever its last frame.
    if (openSinceMs <= 0)
        return -1;
    int64_t from = aliveMs > openSinceMs ? aliveMs : openSinceMs;
    int64_t left = SVC_STREAM_STALL_MS - (nowMs - from);
    // Clamped to the window: a clock behind from would otherwise give more than the full stall
    // time.
    return left < 0 ? 0 : left > SVC_STREAM_STALL_MS ? SVC_STREAM_STALL_MS : left;
}

int SvcStreamRetry(uint32_t failures, int status, int32_t retryAfterS, uint32_t random, int64_t *delayMs)
{
    if (status == 401 || status == 403) {
        *delayMs = SVC_STREAM_REFUSED_MS;
        return SVC_STREAM_REFUSED;
    }
    int shift = failures > 1 ? (int)(failures - 1) : 0;
    // Failures 0 count as 1; failure 4 gives 1000 << 3 = 8000 ms, and from 20 on the cap is taken
    // without shifting.
    int64_t delay = shift >= 20 ? SVC_STREAM_RETRY_CAP_MS : (int64_t)SVC_STREAM_RETRY_FIRST_MS << shift;
    if (delay > SVC_STREAM_RETRY_CAP_MS)
        delay = SVC_STREAM_RETRY_CAP_MS;
    // Jitter of 750 to 1250 per mille: 8000 ms with random 0 becomes 6000.
    delay = delay * (750 + (int64_t)(random % 501)) / 1000;
    delay = delay < SVC_STREAM_RETRY_FIRST_MS ? SVC_STREAM_RETRY_FIRST_MS
            : delay > SVC_STREAM_RETRY_CAP_MS ? SVC_STREAM_RETRY_CAP_MS
                                              : delay;
    if (retryAfterS >= 0) {
        int64_t asked = (int64_t)retryAfterS * 1000;
        asked = asked > SVC_STREAM_REFUSED_MS ? SVC_STREAM_REFUSED_MS : asked;
        // Retry-After only lengthens: 120 s gives 120000 ms over a jittered 6000.
        if (asked > delay)
            delay = asked;
    }
    *delayMs = delay;
    return SVC_STREAM_RETRY;
}

int64_t SvcStreamSpreadMs(int index, int count, uint32_t random)
{
    if (count < 1)
        count = 1;
    if (index < 0)
        index = 0;
    int64_t share = SVC_STREAM_SPREAD_MS / count;
    // With count 4 the share is 15000, so index 5 lands at 15000 plus up to 14999; a zero share
    // (count over 60000) skips the modulo.
    return share * (index % count) + (share > 0 ? (int64_t)(random % (uint32_t)share) : 0);
}

uint32_t SvcFedPollSpacingMs(uint32_t fed, uint32_t perRequest, uint32_t intervalMs)
{
    if (fed == 0)
        return 0;
    if (perRequest < 1)
        perRequest = 1;
    uint32_t requests = (fed + perRequest - 1) / perRequest;
    // 25 fed in requests of 10 is 3 requests; 60000 ms gives 20000 between them.
    return intervalMs / requests;
}

int SvcStaleMinutes(int marketOpen, int64_t renewedMs, int64_t nowMs)
{
    if (!marketOpen || renewedMs <= 0)
        return 0;
    int64_t age = nowMs - renewedMs;
    if (age <= SVC_STALE_MS)
        return 0;
    // Truncates: 5.5 minutes gives 5, and the check above guarantees at least 2.
    return (int)(age / 60000);
}
