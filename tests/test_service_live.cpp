// The live cache with its worker, against a plain-HTTP provider in this process
// (tests/support/chart_provider.h): many threads asking at once cost one request
// per ticker, records carry the ticker as asked, a stop while a request hangs
// ends and leaves nothing behind for the next start; and, on a clock the test
// moves, a closed market's ticker is asked seldom, an unknown history again and
// a failing one only while it is waited for. Windows only (the
// host build's copy of the service tests compiles this file to nothing).
#ifdef _WIN32
#include <gtest/gtest.h>

#include "tests/support/chart_provider.h"

#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/common/svc_time.h"
#include "service/live/svc_live.h"
#include "service/live/svc_provider.h"
#include "support/service.h"
#include "support/stuck_pipe.h"

namespace {

using svctest::WaitFor;

std::atomic<int64_t> gClockMs{0};  // the cache's clock in the tests that move it

int64_t TestClock()
{
    return gClockMs.load();
}

struct LiveCache : ::testing::Test {
    ChartProvider provider;
    std::string url;
    bool started = false;
    FILE *log = nullptr;  // the cache's log, when a test gives one

    void SetUp() override
    {
        ASSERT_TRUE(provider.Start());
        url = provider.Url();
    }

    // One request per ticker and kind in a test's time, unless a refresh is given
    // (the cache then runs on the test's clock).
    void StartLive(uint32_t refreshSeconds = 3600, uint32_t batch = 1)
    {
        LiveOptions options = {};
        options.provider = SVC_PROVIDER_YAHOO;
        options.providerUrl = url.c_str();
        options.budgetPerMinute = 6000;
        options.refreshSeconds = refreshSeconds;
        options.batch = batch;  // this provider serves the chart path, and spark answers only as told
        if (refreshSeconds != 3600)
            options.clock = TestClock;
        options.log = log;
        char why[256];
        ASSERT_EQ(1, LiveStart(&options, why, sizeof why)) << why;
        started = true;
    }

    void TearDown() override
    {
        if (started)
            LiveStop();
        provider.Stop();
    }
};

TEST_F(LiveCache, ManyThreadsAskingAtOnceCostOneRequestPerTicker)
{
    provider.delayMs = 100;  // requests in flight while the askers go on
    StartLive();
    const int kTickers = 10;
    std::atomic<int> quotesSeen{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 8; t++) {
        askers.emplace_back([&, t] {
            SvcQuote quote;
            SvcHistory *history = new SvcHistory;
            for (int round = 0; round < 200; round++) {
                std::string ticker = "K" + std::to_string((round + t) % kTickers);
                quotesSeen += LiveQuote(ticker.c_str(), &quote);
                if (round % 3 == 0)
                    LiveHistory(ticker.c_str(), history);
            }
            delete history;
        });
    }
    for (std::thread &t : askers)
        t.join();
    SvcHistory *history = new SvcHistory;
    SvcQuote quote;
    EXPECT_TRUE(WaitFor([&] {
        for (int i = 0; i < kTickers; i++) {
            std::string ticker = "K" + std::to_string(i);
            if (!LiveQuote(ticker.c_str(), &quote) || LiveHistory(ticker.c_str(), history) != LIVE_FOUND)
                return false;
        }
        return true;
    }, 30000));
    delete history;
    std::map<std::string, int> perRequest;
    for (const std::string &path : provider.Paths())
        perRequest[path]++;
    for (const auto &p : perRequest)
        EXPECT_EQ(1, p.second) << p.first;  // never the same request twice
    EXPECT_GE(perRequest.size(), (size_t)kTickers);
    EXPECT_LE(perRequest.size(), (size_t)2 * kTickers);  // a quote and a year per ticker at most
    LiveStats stats;
    LiveGetStats(&stats);
    EXPECT_EQ(provider.Paths().size(), stats.requests);
    EXPECT_EQ(kTickers, stats.entries);
}

TEST_F(LiveCache, RecordsNameTheTickerAsAskedAndUnaskableTickersAreNeverSent)
{
    StartLive();
    SvcQuote quote, prefixed;
    EXPECT_EQ(SVC_QUOTE_REASON, LiveQuote("LON:VOD", &quote));  // never askable: said so at once
    EXPECT_STREQ("unknown symbol", quote.exchange);
    EXPECT_STREQ("LON:VOD", quote.ticker);
    EXPECT_EQ(LIVE_UNKNOWN, LiveHistory("A/B", NULL));
    ASSERT_TRUE(WaitFor([&] { return LiveQuote("msft", &quote) == 1; }, 30000));
    ASSERT_EQ(1, LiveQuote("NASDAQ:MSFT", &prefixed));  // the same symbol, already cached
    EXPECT_STREQ("msft", quote.ticker);
    EXPECT_EQ(SvcTickerId("msft"), quote.id);
    EXPECT_STREQ("NASDAQ:MSFT", prefixed.ticker);
    EXPECT_EQ(SvcTickerId("NASDAQ:MSFT"), prefixed.id);
    EXPECT_STREQ("NASDAQ", quote.exchange);
    EXPECT_EQ(12345, quote.last);
    EXPECT_EQ(12150, quote.prevClose);
    EXPECT_STREQ("EST", quote.zone);
    EXPECT_EQ(SvcDaysFromCivil(2025, 12, 11), quote.tradeDay);
    EXPECT_EQ(16 * 3600, quote.tradeSecond);
    std::vector<std::string> paths = provider.Paths();
    ASSERT_EQ(1u, paths.size());
    EXPECT_EQ("/v8/finance/chart/MSFT?range=5d&interval=1d", paths[0]);
}

TEST_F(LiveCache, StopWhileARequestHangsEndsAndTheNextStartBeginsAfresh)
{
    provider.SetHang(true);
    StartLive();
    SvcQuote quote;
    EXPECT_EQ(0, LiveQuote("HANG", &quote));
    ASSERT_TRUE(WaitFor([&] { return !provider.Paths().empty(); }, 30000));
    LiveStop();  // waits for the hanging request's time-out, then frees everything
    started = false;
    EXPECT_EQ(0, LiveQuote("HANG", &quote));  // not started: no answer, no crash

    provider.SetHang(false);
    StartLive();
    EXPECT_TRUE(WaitFor([&] { return LiveQuote("AFTER", &quote) == 1; }, 30000));
    LiveStats stats;
    LiveGetStats(&stats);
    EXPECT_EQ(1, stats.entries);  // the old cache did not come back
}

// A ticker without a price says why in its record's exchange: a symbol the
// provider does not know, a provider that refuses; one that had a price keeps
// it, with its own market time, while the provider refuses.
TEST_F(LiveCache, ATickerWithoutAPriceSaysWhyAndAKnownPriceStays)
{
    provider.Answer("/v8/finance/chart/NOPE?", 404,
                    "{\"chart\":{\"result\":null,\"error\":{\"code\":\"Not Found\","
                    "\"description\":\"No data found, symbol may be delisted\"}}}");
    StartLive();
    SvcQuote quote;
    ASSERT_TRUE(WaitFor([&] { return LiveQuote("KEPT", &quote) == 1; }, 30000));
    ASSERT_TRUE(WaitFor([&] { return LiveQuote("nope", &quote) == SVC_QUOTE_REASON; }, 30000));
    EXPECT_STREQ("unknown symbol", quote.exchange);
    EXPECT_STREQ("nope", quote.ticker);
    EXPECT_EQ(SvcTickerId("nope"), quote.id);
    EXPECT_EQ(0, quote.last);

    provider.Answer("/v8/finance/chart/", 429, "Too Many Requests");
    ASSERT_TRUE(WaitFor([&] { return LiveQuote("LATE", &quote) == SVC_QUOTE_REASON; }, 30000));
    EXPECT_STREQ("refused (429)", quote.exchange);
    EXPECT_STREQ("LATE", quote.ticker);
    ASSERT_EQ(1, LiveQuote("KEPT", &quote));  // the last price stays as it was
    EXPECT_EQ(12345, quote.last);
    EXPECT_EQ(16 * 3600, quote.tradeSecond);
    EXPECT_EQ(SVC_QUOTE_REASON, LiveQuote("nope", &quote));
    EXPECT_STREQ("unknown symbol", quote.exchange);  // known to be unknown, whatever the provider does now
}

// A log whose writes block (a console with a QuickEdit selection, a pipe
// nobody reads: here a pipe the test fills and leaves unread) stalls at most
// the worker: a client's quote is answered meanwhile, and the line is written
// once the log is read again.
TEST_F(LiveCache, ALogThatBlocksNeverHoldsUpTheAnswers)
{
    StuckPipe pipe;
    ASSERT_TRUE(pipe.Open('x'));
    log = pipe.file;
    provider.Answer("/v8/finance/chart/", 429, "Too Many Requests");
    StartLive();
    std::atomic<int> answer{-1};
    std::thread asker([&] {
        SvcQuote quote;
        LiveQuote("STALL", &quote);  // the provider refuses it, and the worker logs that
        LiveStats stats;
        WaitFor([&] {
            LiveGetStats(&stats);
            return stats.failures > 0;
        }, 30000);
        answer = LiveQuote("STALL", &quote);
    });
    bool answered = WaitFor([&] { return answer.load() >= 0; }, 30000);
    EXPECT_TRUE(answered) << "a quote waited for the log";

    // The log is read again: the line follows the filler.
    std::string seen;
    std::mutex seenLock;
    pipe.StartReading([&](const std::string &bytes) {
        std::lock_guard<std::mutex> hold(seenLock);
        seen += bytes;
    });
    asker.join();
    EXPECT_EQ(SVC_QUOTE_REASON, answer.load());
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> hold(seenLock);
        return seen.find("provider yahoo: HTTP 429") != std::string::npos;
    }, 30000));
    LiveStop();
    started = false;
    pipe.Close();  // the stream's last writer goes: the reader sees its end
    log = nullptr;
}

TEST(LiveCacheUnreachable, ATickerOfAProviderNobodyAnswersForSaysSo)
{
    LiveOptions options = {};
    options.provider = SVC_PROVIDER_YAHOO;
    options.providerUrl = "http://127.0.0.1:1";  // nothing listens on this machine's port 1
    options.batch = 1;
    char why[256];
    ASSERT_EQ(1, LiveStart(&options, why, sizeof why)) << why;
    SvcQuote quote;
    EXPECT_EQ(0, LiveQuote("AWAY", &quote));  // asked for the first time: nothing to say yet
    EXPECT_TRUE(WaitFor([&] { return LiveQuote("AWAY", &quote) == SVC_QUOTE_REASON; }, 30000));
    EXPECT_STREQ("unreachable", quote.exchange);
    EXPECT_STREQ("AWAY", quote.ticker);
    LiveStop();
}

size_t Count(ChartProvider &provider, const std::string &prefix)
{
    size_t n = 0;
    for (const std::string &path : provider.Paths())
        n += path.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// Waits until the worker has looked for work twice on the clock as it is now
// and found nothing due.
bool WorkerIdle()
{
    LiveStats stats;
    LiveGetStats(&stats);
    uint32_t before = stats.idle;
    return WaitFor([&] {
        LiveGetStats(&stats);
        return stats.idle >= before + 2;
    }, 30000);
}

// Moves the test's clock to utc a minute at a time, asking for the ticker at
// each step as the program would (an entry nobody asks for is dropped).
void StepTo(int64_t utc, const char *ticker)
{
    SvcQuote quote;
    while (gClockMs.load() < utc * 1000) {
        int64_t next = gClockMs.load() + 60000;
        gClockMs = next < utc * 1000 ? next : utc * 1000;
        LiveQuote(ticker, &quote);
    }
}

std::string Session(int64_t start, int64_t end)
{
    return ",\"currentTradingPeriod\":{\"regular\":{\"timezone\":\"EST\",\"start\":" + std::to_string(start) +
           ",\"end\":" + std::to_string(end) + ",\"gmtoffset\":-18000}}";
}

TEST_F(LiveCache, AClosedMarketIsAskedOnceAfterItsCloseThenSeldomAndAtOnceWhenItOpens)
{
    const int64_t open = svctest::Utc(2026, 12, 11, 14, 30, 0), close = svctest::Utc(2026, 12, 11, 21, 0, 0);
    provider.SetMeta(Session(open, close));
    gClockMs = (close - 60) * 1000;
    StartLive(15);
    const std::string quotes = "/v8/finance/chart/MKT?range=5d";
    SvcQuote quote;
    auto advanceTo = [&](int64_t utc) { StepTo(utc, "MKT"); };
    auto requestsReach = [&](size_t n) {
        return WaitFor([&] {
            LiveQuote("MKT", &quote);  // asked as the program asks, so it is kept
            return Count(provider, quotes) >= n;
        }, 30000);
    };
    ASSERT_TRUE(requestsReach(1));
    advanceTo(close - 40);  // open: due every refresh
    ASSERT_TRUE(requestsReach(2));
    advanceTo(close + 1);   // closed since the last answer: once after the close
    ASSERT_TRUE(requestsReach(3));
    advanceTo(close + 1 + 14 * 60);  // then not for fifteen minutes
    ASSERT_TRUE(WorkerIdle());
    EXPECT_EQ(3u, Count(provider, quotes));
    advanceTo(close + 1 + 15 * 60);
    ASSERT_TRUE(requestsReach(4));
    // The provider now names the next session, five minutes after its next answer.
    const int64_t fourth = close + 1 + 15 * 60, fifth = fourth + 15 * 60, next = fifth + 5 * 60;
    provider.SetMeta(Session(next, next + 6 * 3600 + 1800));
    advanceTo(fifth);
    ASSERT_TRUE(requestsReach(5));
    advanceTo(next - 30);
    ASSERT_TRUE(WorkerIdle());
    LiveQuote("MKT", &quote);
    EXPECT_EQ(5u, Count(provider, quotes));
    advanceTo(next + 1);    // at once when it opens
    ASSERT_TRUE(requestsReach(6));
    advanceTo(next + 17);   // and every refresh while it is open
    ASSERT_TRUE(requestsReach(7));
    LiveStats stats;
    LiveGetStats(&stats);
    EXPECT_EQ(provider.Paths().size(), stats.requests);
}

TEST_F(LiveCache, AnUnknownYearIsAskedAgainLaterAndNeverHidesTheKnownQuote)
{
    const int64_t start = svctest::Utc(2026, 12, 12, 22, 0, 0);
    gClockMs = start * 1000;
    provider.Answer("/v8/finance/chart/YEAR?range=1y", 404,
                    "{\"chart\":{\"result\":null,\"error\":{\"code\":\"Not Found\","
                    "\"description\":\"No data found, symbol may be delisted\"}}}");
    StartLive(15);
    SvcQuote quote;
    SvcHistory *history = new SvcHistory;
    ASSERT_TRUE(WaitFor([&] { return LiveQuote("YEAR", &quote) == 1; }, 30000));
    ASSERT_TRUE(WaitFor([&] { return LiveHistory("YEAR", history) == LIVE_UNKNOWN; }, 30000));
    EXPECT_EQ(1, LiveQuote("YEAR", &quote));  // the failed year left the quote alone
    EXPECT_EQ(12345, quote.last);
    const std::string years = "/v8/finance/chart/YEAR?range=1y";
    StepTo(start + 5 * 60, "YEAR");           // within the re-check delay: still unknown, not asked
    EXPECT_EQ(LIVE_UNKNOWN, LiveHistory("YEAR", history));
    ASSERT_TRUE(WorkerIdle());
    EXPECT_EQ(1u, Count(provider, years));
    provider.ClearAnswers();                  // the provider has the year now
    StepTo(start + 10 * 60 + 1, "YEAR");
    EXPECT_TRUE(WaitFor([&] { return LiveHistory("YEAR", history) == LIVE_FOUND; }, 30000));
    EXPECT_EQ(2u, Count(provider, years));
    EXPECT_EQ(2, history->count);
    EXPECT_EQ(1, LiveQuote("YEAR", &quote));
    delete history;
}

// A year the provider keeps failing is asked while a client waits for it, not
// for ever: one click, then two minutes of the program's polling, cost two year
// requests at most (each failure backs off the provider the quotes share), and
// a later click asks again.
TEST_F(LiveCache, AFailingYearIsAskedWhileAClientWaitsNotForEver)
{
    const int64_t start = svctest::Utc(2026, 12, 12, 22, 0, 0);
    gClockMs = start * 1000;
    provider.Answer("/v8/finance/chart/FAIL?range=1y", 500, "Internal Server Error");
    StartLive(15);
    SvcQuote quote;
    SvcHistory *history = new SvcHistory;
    ASSERT_TRUE(WaitFor([&] { return LiveQuote("FAIL", &quote) == 1; }, 30000));
    const std::string years = "/v8/finance/chart/FAIL?range=1y";
    EXPECT_EQ(LIVE_PENDING, LiveHistory("FAIL", history));  // the click
    ASSERT_TRUE(WaitFor([&] { return Count(provider, years) == 1; }, 30000));
    for (int64_t t = start + 5; t <= start + 120; t += 5) {
        gClockMs = t * 1000;
        LiveQuote("FAIL", &quote);  // the program's polling keeps the ticker
        ASSERT_TRUE(WorkerIdle()) << t - start << " s after the click";
    }
    EXPECT_LE(Count(provider, years), 2u);
    EXPECT_EQ(1, LiveQuote("FAIL", &quote));  // the quote kept its price meanwhile
    size_t before = Count(provider, years);
    EXPECT_EQ(LIVE_PENDING, LiveHistory("FAIL", history));  // a new click
    EXPECT_TRUE(WaitFor([&] { return Count(provider, years) == before + 1; }, 30000));
    delete history;
}

// A batch answer that lacks the zone, the exchange and the bars takes them from
// the ticker's last chart answer (here the year's).
TEST_F(LiveCache, ABatchAnswerTakesWhatItLacksFromTheLastChartAnswer)
{
    const int64_t start = svctest::Utc(2025, 12, 11, 21, 30, 0);
    gClockMs = start * 1000;
    provider.Answer("/v8/finance/spark?symbols=LEAN&", 200,
                    "{\"spark\":{\"result\":[{\"symbol\":\"LEAN\",\"response\":[{\"meta\":{"
                    "\"regularMarketPrice\":130,\"regularMarketTime\":1765486860}}]}],\"error\":null}}");
    StartLive(15, 20);
    SvcHistory *history = new SvcHistory;
    SvcQuote quote;
    ASSERT_TRUE(WaitFor([&] { return LiveHistory("LEAN", history) == LIVE_FOUND; }, 30000));
    delete history;
    ASSERT_EQ(1, LiveQuote("LEAN", &quote));
    EXPECT_EQ(12345, quote.last);
    StepTo(start + 16, "LEAN");  // the quote is due: asked in a batch
    ASSERT_TRUE(WaitFor([&] { return LiveQuote("LEAN", &quote) == 1 && quote.last == 13000; }, 30000));
    EXPECT_STREQ("EST", quote.zone);
    EXPECT_EQ(SvcDaysFromCivil(2025, 12, 11), quote.tradeDay);
    EXPECT_EQ(16 * 3600 + 60, quote.tradeSecond);  // 21:01Z at New York's offset, not UTC's
    EXPECT_STREQ("NASDAQ", quote.exchange);
    EXPECT_EQ(12150, quote.prevClose);             // the chart's, of the same trade day
    EXPECT_EQ(1u, Count(provider, "/v8/finance/spark"));
    EXPECT_EQ(1u, Count(provider, "/v8/finance/chart/LEAN?range=1y"));
}

}  // namespace
#endif
