// The price streams' rules of time (svc_stream_rules), by tables: the frame
// times believed, the stall timer, the delay after a failed handshake, the
// spread of reconnections, the spacing of polls of streamed tickers and the
// stale verdict.
#include <stdint.h>

#include <gtest/gtest.h>

#include "service/live/svc_stream_rules.h"

namespace {

const int64_t kNow = 1765555200000LL;  // 2025-12-12T16:00:00Z
const int64_t kMin = 60000;

TEST(StreamRules, FrameTimes)
{
    struct Case {
        int64_t timeMs;
        int ok;
    } cases[] = {
        {0, 0},                                 // no time
        {-5, 0},
        {1, 1},                                 // old is the cache's to judge, not the window's
        {kNow - 600000, 1},
        {kNow, 1},
        {kNow + 2 * kMin, 1},                   // a clock a little behind the exchange's
        {kNow + SVC_STREAM_AHEAD_MS, 1},
        {kNow + SVC_STREAM_AHEAD_MS + 1, 0},    // further ahead: dropped
        {kNow + 20 * 60 * kMin, 0},             // tomorrow morning: never applied
        {kNow + 24 * 60 * kMin - 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ok, SvcStreamTimeOk(c.timeMs, kNow)) << c.timeMs - kNow;
}

TEST(StreamRules, StallTimerCountsFromTheLaterOfOpenAndLastFrame)
{
    struct Case {
        int64_t now, alive, openSince, left;
    } cases[] = {
        {kNow, kNow - 10 * kMin, 0, -1},                     // no market open: no stall
        // Opened 5 minutes before the bell, no frame: at the bell the silence starts.
        {kNow, kNow - 5 * kMin, kNow, SVC_STREAM_STALL_MS},
        {kNow + 30000, kNow - 5 * kMin, kNow, 30000},
        {kNow + SVC_STREAM_STALL_MS, kNow - 5 * kMin, kNow, 0},
        {kNow + 2 * kMin, kNow - 5 * kMin, kNow, 0},
        // A frame after the open: the silence counts from it.
        {kNow + 90000, kNow + 60000, kNow, 30000},
        {kNow + 120000, kNow + 60000, kNow, 0},
        // Open for long, the last frame long ago.
        {kNow, kNow - 61000, kNow - 3600000, 0},
        {kNow, kNow - 1000, kNow - 3600000, 59000},
        // A frame stamped (by our clock) after now never makes more than the full time.
        {kNow, kNow + 5000, kNow - 1000, SVC_STREAM_STALL_MS},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.left, SvcStreamStallLeftMs(c.now, c.alive, c.openSince))
            << (c.now - kNow) << " " << (c.alive - kNow) << " " << (c.openSince - kNow);
}

TEST(StreamRules, DelayAfterAStatus)
{
    struct Case {
        uint32_t failures;
        int status;
        int32_t retryAfter;
        int verdict;
        int64_t low, high;  // the delay, jitter included
    } cases[] = {
        {1, 401, -1, SVC_STREAM_REFUSED, SVC_STREAM_REFUSED_MS, SVC_STREAM_REFUSED_MS},
        {1, 403, 10, SVC_STREAM_REFUSED, SVC_STREAM_REFUSED_MS, SVC_STREAM_REFUSED_MS},
        // Waiting may mend these: this connection's own growing delay.
        {1, 503, -1, SVC_STREAM_RETRY, 1000, 1250},
        {1, 502, -1, SVC_STREAM_RETRY, 1000, 1250},
        {1, 429, -1, SVC_STREAM_RETRY, 1000, 1250},
        {1, 0, -1, SVC_STREAM_RETRY, 1000, 1250},       // no answer
        {1, 404, -1, SVC_STREAM_RETRY, 1000, 1250},
        {4, 503, -1, SVC_STREAM_RETRY, 6000, 10000},
        {9, 0, -1, SVC_STREAM_RETRY, 192000, 300000},
        {40, 500, -1, SVC_STREAM_RETRY, 225000, 300000},
        // Retry-After is honoured, beyond the growing delay, up to the refusal's pause.
        {1, 429, 120, SVC_STREAM_RETRY, 120000, 120000},
        {1, 503, 0, SVC_STREAM_RETRY, 1000, 1250},
        {9, 503, 2, SVC_STREAM_RETRY, 192000, 300000},
        {1, 503, 86400, SVC_STREAM_RETRY, SVC_STREAM_REFUSED_MS, SVC_STREAM_REFUSED_MS},
    };
    for (const Case &c : cases) {
        for (uint32_t random : {0u, 250u, 500u, 0xFFFFFFFFu}) {
            int64_t delay = -1;
            EXPECT_EQ(c.verdict, SvcStreamRetry(c.failures, c.status, c.retryAfter, random, &delay)) << c.status;
            EXPECT_GE(delay, c.low) << c.failures << " " << c.status << " " << random;
            EXPECT_LE(delay, c.high) << c.failures << " " << c.status << " " << random;
        }
    }
    // The jitter spreads connections that failed together.
    int64_t a = 0, b = 0;
    SvcStreamRetry(5, 503, -1, 0, &a);
    SvcStreamRetry(5, 503, -1, 500, &b);
    EXPECT_LT(a, b);
}

TEST(StreamRules, ReconnectionsAfterAPauseAreSpread)
{
    // Each connection reconnects in its own share of the spread.
    struct Case {
        int index, count;
        uint32_t random;
        int64_t low, high;
    } cases[] = {
        {0, 1, 0, 0, 0},
        {0, 1, 12345, 0, SVC_STREAM_SPREAD_MS - 1},
        {0, 3, 0, 0, 0},
        {1, 3, 0, SVC_STREAM_SPREAD_MS / 3, SVC_STREAM_SPREAD_MS / 3},
        {2, 3, 0xFFFFFFFFu, 2 * (SVC_STREAM_SPREAD_MS / 3), SVC_STREAM_SPREAD_MS - 1},
        {20, 21, 7, 20 * (SVC_STREAM_SPREAD_MS / 21), SVC_STREAM_SPREAD_MS - 1},
        {5, 0, 0, 0, 0},  // nonsense count: no spread, no fault
    };
    for (const Case &c : cases) {
        int64_t at = SvcStreamSpreadMs(c.index, c.count, c.random);
        EXPECT_GE(at, c.low) << c.index << "/" << c.count;
        EXPECT_LE(at, c.high) << c.index << "/" << c.count;
    }
}

TEST(StreamRules, FedPollSpacingCountsTheRequestsOfTheModeUsed)
{
    struct Case {
        uint32_t fed, perRequest, interval, spacing;
    } cases[] = {
        {0, 20, 300000, 0},
        {1, 20, 300000, 300000},
        {20, 20, 300000, 300000},
        {21, 20, 300000, 150000},
        {253, 20, 300000, 23076},   // 13 batches
        {253, 1, 300000, 1185},     // per ticker: 253 requests in the 5 minutes
        {253, 0, 300000, 1185},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.spacing, SvcFedPollSpacingMs(c.fed, c.perRequest, c.interval)) << c.fed << " " << c.perRequest;
}

TEST(StreamRules, StaleVerdict)
{
    struct Case {
        int open;
        int64_t renewed;
        int minutes;
    } cases[] = {
        {1, kNow, 0},
        {1, kNow - SVC_STALE_MS, 0},
        {1, kNow - SVC_STALE_MS - 1, 2},
        {1, kNow - 3 * kMin - 5000, 3},
        {1, kNow - 90 * kMin, 90},
        {0, kNow - 90 * kMin, 0},  // a closed market's price is never stale
        {1, 0, 0},                 // no price at all
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.minutes, SvcStaleMinutes(c.open, c.renewed, kNow)) << c.open << " " << kNow - c.renewed;
}

}  // namespace
