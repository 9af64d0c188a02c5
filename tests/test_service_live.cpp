// The live cache with its worker, against a plain-HTTP provider in this process
// (tests/support/chart_provider.h): many threads asking at once cost one request
// per ticker, records carry the ticker as asked, and a stop while a request
// hangs ends and leaves nothing behind for the next start. Windows only (the
// host build's copy of the service tests compiles this file to nothing).
#ifdef _WIN32
#include <gtest/gtest.h>

#include "tests/support/chart_provider.h"

#include <string.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service/common/svc_time.h"
#include "service/live/svc_live.h"
#include "service/live/svc_provider.h"
#include "support/service.h"

namespace {

using svctest::WaitFor;

struct LiveCache : ::testing::Test {
    ChartProvider provider;
    std::string url;
    bool started = false;

    void SetUp() override
    {
        ASSERT_TRUE(provider.Start());
        url = provider.Url();
    }

    void StartLive()
    {
        LiveOptions options = {};
        options.provider = SVC_PROVIDER_YAHOO;
        options.providerUrl = url.c_str();
        options.budgetPerMinute = 6000;
        options.refreshSeconds = 3600;  // one request per ticker and kind in a test's time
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
    EXPECT_EQ(0, LiveQuote("LON:VOD", &quote));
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

}  // namespace
#endif
