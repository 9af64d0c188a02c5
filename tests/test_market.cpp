// Live quotes in process: the real socket layer, the real timer service and the
// real panel, against a fake service on 127.0.0.1:80; and the quote answer's
// gathering by the program's own QuoteReceive. The one-year history and the
// chart are test_market_history.cpp's.
#include "market/quote.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/run_flags.h"
#include "market/receive_buffer.h"
#include "market/service.h"
#include "net/sock_internal.h"
#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "stocks/store.h"
#include "support/fake_service.h"
#include "support/market.h"
#include "support/parsers.h"
#include "support/ui.h"
#include "timer/timer.h"

using namespace markettest;

namespace {

// ---- the refresh cycle -------------------------------------------------------------

TEST_F(MarketTest, EmptyListOpensNothingThenFetchesAfterTheFirstAdd)
{
    AnswerQuotes();
    ASSERT_TRUE(service.Start());
    QuoteRefreshStart();
    Idle(4500);  // one and a half periods
    EXPECT_EQ(service.connections.load(), 0);

    Load("goog");
    ASSERT_TRUE(WaitRequests(1, 8000));
    EXPECT_EQ(service.Requests()[0], "GET /finance/info?client=ig&q=goog, HTTP/1.0\r\n\r\n");
    // The record says GOOG: it updates the stock typed as goog.
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 2) == "100.00"; }));
    EXPECT_EQ(Cell(0, 1), "NASDAQ");
    EXPECT_EQ(Cell(0, 3), "+2.50");
    EXPECT_EQ(Cell(0, 4), "Dec 10, 4:00PM EST");
    EXPECT_EQ(nServiceLookups, 1);  // looked up once in this process, then reused
}

TEST_F(MarketTest, HiddenInTheTraySendsNothingAndResumesAfterRestore)
{
    AnswerQuotes();
    ASSERT_TRUE(service.Start());
    Load("MSFT");
    bHiddenInTray = 1;
    QuoteRefreshStart();
    Idle(4500);
    EXPECT_EQ(service.connections.load(), 0);
    bHiddenInTray = 0;
    ASSERT_TRUE(WaitRequests(1, 8000));
    ASSERT_TRUE(WaitRequests(2, 10000));  // and the chain goes on
    EXPECT_EQ(nServiceLookups, 1);
}

// Hidden with price alerts set, the cycle goes on with a request naming only the
// alerted stocks; shown again, it asks for them all. (Without an alert, hidden
// sends nothing: the test above.)
TEST_F(MarketTest, HiddenWithAlertsAsksOnlyForTheAlertedStocks)
{
    AnswerQuotes();
    ASSERT_TRUE(service.Start());
    Load("GOOG");
    Load("MSFT");
    Load("AAPL");
    char error[STORE_ERROR_SIZE] = "";
    AlertRule rule = {420 * ALERT_SCALE, 0, 0};
    ASSERT_EQ(AlertsSet(StockFind("MSFT")->iKey, "MSFT", &rule, error), 1) << error;
    ASSERT_EQ(AlertsSet(StockFind("AAPL")->iKey, "AAPL", &rule, error), 1) << error;
    bHiddenInTray = 1;
    QuoteRefreshStart();
    ASSERT_TRUE(WaitRequests(2, 15000));
    for (const std::string &request : service.Requests())
        EXPECT_EQ(request, "GET /finance/info?client=ig&q=MSFT,AAPL, HTTP/1.0\r\n\r\n");
    // The answer's quotes reach the rows, hidden or not.
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(1, 2) != "" && Cell(2, 2) != ""; }));
    EXPECT_EQ(Cell(0, 2), "");

    bHiddenInTray = 0;
    size_t before = service.RequestCount();
    ASSERT_TRUE(WaitRequests(before + 2, 15000));
    EXPECT_EQ(service.Requests().back(), "GET /finance/info?client=ig&q=GOOG,MSFT,AAPL, HTTP/1.0\r\n\r\n");
}

TEST_F(MarketTest, ServerThatClosesWithoutAnsweringEndsTheCycleNormally)
{
    service.handler = [](FakeService &, SOCKET, const std::string &) {};  // read, then close
    ASSERT_TRUE(service.Start());
    Load("IBM");
    QuoteRefreshStart();
    ASSERT_TRUE(WaitRequests(2, 15000));
    EXPECT_EQ(Cell(0, 2), "");  // nothing was applied
}

TEST_F(MarketTest, FailedSendClosesTheConnectionAndTheNextCycleFollows)
{
    static std::atomic<int> sends;
    sends = 0;
    sSockSys.Send = [](SOCKET s, const char *buf, int len, int flags) -> int {
        if (sends++ == 0) {
            WSASetLastError(WSAECONNRESET);
            return SOCKET_ERROR;
        }
        return send(s, buf, len, flags);
    };
    AnswerQuotes();
    ASSERT_TRUE(service.Start());
    Load("AAPL");
    QuoteRefreshStart();
    ASSERT_TRUE(WaitRequests(2, 15000));
    std::vector<std::string> requests = service.Requests();
    EXPECT_EQ(requests[0], "");  // nothing went out: the connection was closed
    EXPECT_EQ(requests[1], "GET /finance/info?client=ig&q=AAPL, HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 2) == "100.00"; }));
}

TEST_F(MarketTest, WatchdogClosesAConnectionThatNeverEnds)
{
    std::atomic<bool> firstClosedByClient(false);
    std::atomic<int> served(0);
    service.handler = [&](FakeService &self, SOCKET s, const std::string &) {
        if (served++ == 0) {
            self.HoldUntilClosed(s);  // accept, never answer, never close
            firstClosedByClient = !self.stopping;
        }
    };
    ASSERT_TRUE(service.Start());
    Load("GOOG");
    QuoteRefreshStart();
    ASSERT_TRUE(WaitRequests(1, 8000));
    // The watchdog (15 s) closes it; its closed event arms the next cycle (3 s).
    ASSERT_TRUE(WaitRequests(2, 40000));
    EXPECT_TRUE(firstClosedByClient.load());
}

TEST_F(MarketTest, ConnectThatFailsBeforeAnyConnectionExistsStillArmsTheNextCycle)
{
    static std::atomic<int> sockets;
    sockets = 0;
    sSockSys.Socket = [](int af, int type, int protocol) -> SOCKET {
        if (sockets++ < 2)
            return INVALID_SOCKET;  // no connection, so no event will follow
        return socket(af, type, protocol);
    };
    AnswerQuotes();
    ASSERT_TRUE(service.Start());
    Load("GOOG");
    QuoteRefreshStart();
    ASSERT_TRUE(WaitRequests(1, 20000));  // the third attempt connects
    EXPECT_GE(sockets.load(), 3);
}

TEST_F(MarketTest, WhileShuttingDownAFailedConnectEndsTheChain)
{
    static std::atomic<int> sockets;
    sockets = 0;
    sSockSys.Socket = [](int, int, int) -> SOCKET {
        sockets++;
        return INVALID_SOCKET;
    };
    Load("GOOG");
    bShuttingDown = 1;
    QuoteRefreshStart();
    ASSERT_TRUE(uitest::PumpUntil([&] { return sockets.load() >= 1; }, 8000));
    Idle(7000);  // two more periods: nothing tries again
    EXPECT_EQ(sockets.load(), 1);
}

TEST_F(MarketTest, SixtyTickersWithSixteenKeysAreAppliedInFull)
{
    AnswerQuotes();
    ASSERT_TRUE(service.Start());
    ExpectEveryRowQuoted(60, "TICK%02d");
}

// As many stocks as the program monitors, through the real socket layer into the
// list view: one request asks for all 253, and every row is updated.
TEST_F(MarketTest, TwoHundredFiftyThreeStocksEndToEnd)
{
    AnswerQuotes();
    ASSERT_TRUE(service.Start());
    ExpectEveryRowQuoted(253, "S%03d");
    std::string request = service.Requests()[0];
    EXPECT_NE(request.find("q=S000,S001,"), std::string::npos);
    EXPECT_NE(request.find(",S252, HTTP/1.0"), std::string::npos);
}

// The service is down when the program starts; once it listens, quotes appear
// within two refresh periods: the program neither gives up nor waits longer.
TEST_F(MarketTest, ServiceDownAtStartThenStartedQuotesFollowWithinTwoPeriods)
{
    static std::atomic<int> attempts;
    attempts = 0;
    sSockSys.Connect = [](SOCKET s, const sockaddr *address, int length) -> int {
        attempts++;
        return connect(s, address, length);
    };
    AnswerQuotes();
    Load("GOOG");
    QuoteRefreshStart();
    ASSERT_TRUE(uitest::PumpUntil([&] { return attempts.load() >= 2; }, 30000)) << "two refused cycles";
    EXPECT_EQ(Cell(0, 2), "");

    ASSERT_TRUE(service.Start());
    const int atListen = attempts.load();
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 2) == "100.00"; }, 30000));
    EXPECT_LE(attempts.load() - atListen, 2) << "cycles after the service began to listen";
    EXPECT_EQ(Cell(0, 1), "NASDAQ");
}

// ---- gathering the answer: the program's own QuoteReceive ---------------------------------

// Completes whatever answer an earlier test left half gathered, so the next
// block starts a new one (the cycle does this by resetting its count per connection).
void QuoteGatherFresh()
{
    std::string end = "x" QUOTE_END_MARKER;
    Deliver(QuoteReceive, end, 0, end.size(), end.size());
}

// The price the record of a ticker holds now ("<none>" without a record).
std::string RecordPrice(const char *ticker)
{
    EnterCriticalSection(&csStockList);
    StockItem *item = StockFind(ticker);
    std::string price = item ? item->price : "<none>";
    LeaveCriticalSection(&csStockList);
    return price;
}

TEST_F(MarketTest, QuoteReceiveAppliesASplitAnswerInTheBlockThatCompletesIt)
{
    Load("GOOG");
    Load("MSFT");
    QuoteGatherFresh();
    int n = 10;       // a new price for every delivery, so each application shows
    auto answer = [&n] {
        return parsers_test::AnswerText({parsers_test::RecordText(parsers_test::SixteenKeys("GOOG", n)),
                                         parsers_test::RecordText(parsers_test::SixteenKeys("MSFT", n + 1))});
    };
    std::string sample = answer();
    struct Split {
        size_t cut, block;  // first block of `cut` bytes, the rest in blocks of `block`
    } splits[] = {{1, 2048}, {4, 2048}, {sample.size() / 2, 2048}, {sample.size() - 4, 2048},
                  {sample.size() - 1, 2048}, {1, 1}, {7, 7}, {64, 64}, {sample.size() / 3, 64}};
    for (const Split &split : splits) {
        SCOPED_TRACE("cut " + std::to_string(split.cut) + ", blocks of " + std::to_string(split.block));
        n++;
        std::string text = answer();
        std::string before = RecordPrice("GOOG");
        Deliver(QuoteReceive, text, 0, split.cut, std::min(split.cut, split.block));
        Deliver(QuoteReceive, text, split.cut, text.size() - split.cut - 1, split.block);
        EXPECT_EQ(RecordPrice("GOOG"), before) << "nothing applied before the last byte";
        Deliver(QuoteReceive, text, text.size() - 1, 1, 1);
        EXPECT_EQ(RecordPrice("GOOG"), std::to_string(n) + ".10");
        EXPECT_EQ(RecordPrice("MSFT"), std::to_string(n + 1) + ".10");
        // The next round shows the next answer starts afresh.
    }
    // And the rows show the last one.
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 2) == std::to_string(n) + ".10"; }));
    EXPECT_EQ(Cell(1, 2), std::to_string(n + 1) + ".10");
}

TEST_F(MarketTest, QuoteReceiveDropsAnAnswerLargerThanItsBufferAndTakesTheLargestThatFits)
{
    for (int i = 0; i < 253; i++)
        Load(("T" + std::to_string(i)).c_str());
    QuoteGatherFresh();

    // One byte more than 256 KiB: dropped whole, nothing applied, nothing kept.
    std::string over = parsers_test::AnswerOfSize(QUOTE_BUFFER_SIZE + 1);
    Deliver(QuoteReceive, over, 0, over.size(), RECEIVE_BUFFER_SIZE);
    for (int i = 0; i < 253; i += 50)
        EXPECT_EQ(RecordPrice(("T" + std::to_string(i)).c_str()), "") << i;

    // Exactly 256 KiB, the answer to a full request: every record applied (so
    // nothing of the dropped answer was kept in front of it).
    std::string fits = parsers_test::AnswerOfSize(QUOTE_BUFFER_SIZE);
    Deliver(QuoteReceive, fits, 0, fits.size(), RECEIVE_BUFFER_SIZE);
    for (int i = 0; i < 253; i++)
        EXPECT_EQ(RecordPrice(("T" + std::to_string(i)).c_str()), std::to_string(i) + ".10") << i;
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(252, 2) == "252.10"; }));
    EXPECT_EQ(Cell(0, 2), "0.10");
}

}  // namespace
