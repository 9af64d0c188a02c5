// The one-year history in process: the real socket layer and the real panel
// against a fake service on 127.0.0.1:80 (or a peer outside Wine), the history
// answer's gathering by the program's own HistoryReceive, and the chart drawn
// from it. Live quotes are test_market.cpp's.
#include "market/history.h"
#include "ui/chart.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/ui_call.h"
#include "market/quote.h"
#include "market/receive_buffer.h"
#include "market/service.h"
#include "net/sock.h"
#include "net/sock_internal.h"
#include "res/resource.h"
#include "stocks/stocks.h"
#include "support/fake_service.h"
#include "support/market.h"
#include "support/ui.h"
#include "ui/globals.h"
#include "ui/stock_commands.h"

using namespace markettest;

namespace {

// ---- gathering the answer: the program's own HistoryReceive -------------------------------

// Drops whatever answer is gathered: blocks of 'x' until the gathering overflows.
void HistoryGatherFresh()
{
    std::string block(RECEIVE_BUFFER_SIZE, 'x');
    int32_t count = 0;
    for (int i = 0; i < 20 && (HistoryGathered(&count), count != 0); i++)
        Deliver(HistoryReceive, block, 0, block.size(), block.size());
    ASSERT_EQ(count, 0);
}

std::string Gathered()
{
    int32_t count = 0;
    const char *bytes = HistoryGathered(&count);
    return std::string(bytes, (size_t)count);
}

TEST_F(MarketTest, HistoryReceiveGathersBlocksAndDropsAnAnswerThatOverflows)
{
    std::string answer = HttpOk(CsvYear(252, 400.00, 0.25, 523.40, 7), "text/csv");
    ASSERT_LT(answer.size(), (size_t)HISTORY_BUFFER_SIZE);
    for (size_t block : {1, 7, 2048}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        HistoryGatherFresh();
        Deliver(HistoryReceive, answer, 0, answer.size(), block);
        EXPECT_EQ(Gathered(), answer);
    }

    // Exactly the buffer's size fits; a block past it drops everything gathered,
    // and gathering starts again with the next block.
    std::string full = answer + std::string(HISTORY_BUFFER_SIZE - answer.size(), 'x');
    HistoryGatherFresh();
    Deliver(HistoryReceive, full, 0, full.size(), 2048);
    EXPECT_EQ(Gathered(), full);
    std::string tail = "tail after the overflow";
    std::string over = full + "!" + tail;
    HistoryGatherFresh();
    Deliver(HistoryReceive, over, 0, full.size(), 2048);
    Deliver(HistoryReceive, over, full.size(), 1, 1);  // the overflowing block
    EXPECT_EQ(Gathered(), "");
    int32_t count = 0;
    EXPECT_EQ(std::string(HistoryGathered(&count), 16), std::string(16, '\0')) << "cleared";
    Deliver(HistoryReceive, over, full.size() + 1, tail.size(), 2048);
    EXPECT_EQ(Gathered(), tail);
}

// ---- the one-year history ------------------------------------------------------------

TEST_F(MarketTest, ClickShowsTheYearAndItsLabels)
{
    AnswerHistory([](const std::string &) { return CsvYear(252, 400.00, 0.25, 523.40, 7); });
    ASSERT_TRUE(service.Start());
    Load("GOOG");
    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "523.40"; }));
    EXPECT_EQ(service.Requests()[0], "GET /finance/historical?q=GOOG&output=csv HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Label(IDC_PRICE_MIDDLE), "261.70");
    EXPECT_EQ(Label(IDC_PRICE_BOTTOM), "0.00");
    EXPECT_EQ(HistorySeries.count, 252);
    EXPECT_EQ(HistorySeries.maxValue, 52340);
    EXPECT_EQ(HistorySeries.values[0], 40000 + 25 * 251);  // the last data line is index 0
    EXPECT_EQ(HistorySeries.values[251], 40000);

    // Prices with a single decimal and labels with a leading zero after the point.
    AnswerHistory([](const std::string &) { return CsvYear(3, 1.0, 0.0, 12.05, 1); });
    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "12.05"; }));
    EXPECT_EQ(Label(IDC_PRICE_MIDDLE), "6.02");

    // An answer without a single data line empties the chart: 0.00, like the bottom label.
    AnswerHistory([](const std::string &) { return std::string("Date,Open,High,Low,Close,Volume\n"); });
    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "0.00"; }));
    EXPECT_EQ(Label(IDC_PRICE_MIDDLE), "0.00");
    EXPECT_EQ(HistorySeries.count, 0);
}

// Whether a call handed to this (the UI) thread waits in its queue, undispatched.
bool UiCallQueued()
{
    HWND calls = FindWindowExA(HWND_MESSAGE, NULL, "QuotarionUiCall", NULL);
    MSG msg;
    return calls && PeekMessageA(&msg, calls, 0, 0, PM_NOREMOVE | PM_NOYIELD);
}

TEST_F(MarketTest, SecondClickWinsAgainstASlowService)
{
    // The first row's whole year arrives and is parsed while the UI thread is busy;
    // the user clicks the second row before the UI thread gets to show the first.
    service.handler = [&](FakeService &self, SOCKET s, const std::string &request) {
        if (TickerOf(request) == "SLOW") {
            FakeService::SendAll(s, HttpOk(CsvYear(10, 100.0, 1.0, 111.11, 3)));
            return;
        }
        self.HoldUntilReleased();
        FakeService::SendAll(s, HttpOk(CsvYear(10, 100.0, 1.0, 222.22, 3)));
    };
    ASSERT_TRUE(service.Start());
    Load("SLOW");
    Load("FAST");
    // The address known, so the click connects at once; otherwise the call that
    // resumes it after the look-up would be the one found queued below.
    char address[SERVICE_ADDR_SIZE];
    ASSERT_TRUE(ServiceAddrLookup(address));
    uitest::PumpMessages();
    ASSERT_FALSE(UiCallQueued());
    Click(0);
    // Without pumping: wait until the I/O thread has handed over the parsed year.
    ASSERT_TRUE(uitest::WaitPostedUntil(UiCallQueued)) << "the first answer never arrived";
    ASSERT_EQ(service.RequestCount(), 1u);

    Click(1);
    // The stale year is now delivered to the UI thread, after the second click.
    ASSERT_TRUE(uitest::PumpUntil([] { return !UiCallQueued(); }));
    EXPECT_NE(Label(IDC_PRICE_TOP), "111.11") << "the abandoned row's year was shown";
    EXPECT_NE(HistorySeries.maxValue, 11111);

    service.Release();
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "222.22"; }));
    EXPECT_EQ(HistorySeries.maxValue, 22222);
    EXPECT_EQ(service.RequestCount(), 2u);
}

TEST_F(MarketTest, AConnectionThatOnlyClosesDoesNotParseAnEarlierAnswer)
{
    AnswerHistory([](const std::string &) { return CsvYear(20, 500.0, 1.0, 523.40, 2); });
    ASSERT_TRUE(service.Start());
    Load("GOOG");
    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "523.40"; }));

    // A connect that fails at once (the broadcast address cannot be connected to):
    // its only event is the final one, and the buffer still holds the earlier answer.
    char saved[SERVICE_ADDR_SIZE];
    memcpy(saved, szServiceAddr, sizeof saved);
    strcpy(szServiceAddr, "255.255.255.255");
    Click(0);
    memcpy(szServiceAddr, saved, sizeof saved);
    EXPECT_EQ(Label(IDC_PRICE_TOP), "0.00") << "the click empties the chart at once";
    Idle(2000);
    EXPECT_EQ(Label(IDC_PRICE_TOP), "0.00");
    EXPECT_EQ(HistorySeries.maxValue, 0);
    EXPECT_EQ(service.RequestCount(), 1u);
}

// Whether the socket layer has no entry left: the final event of every connection
// has returned (and whatever it handed to the UI thread is queued).
bool NoConnectionLeft()
{
    int32_t count = -1;
    SockGetCount(&count);
    return count == 0;
}

TEST_F(MarketTest, AClickEmptiesTheChartAtOnceAndAFailedRequestLeavesItEmpty)
{
    AnswerHistory([](const std::string &) { return CsvYear(20, 500.0, 1.0, 523.40, 2); });
    ASSERT_TRUE(service.Start());
    Load("GOOG");
    Load("MSFT");
    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "523.40"; }));

    service.Stop();  // the next request's connection fails
    Click(1);
    EXPECT_EQ(Label(IDC_PRICE_TOP), "0.00") << "GOOG's year is not MSFT's";
    EXPECT_EQ(Label(IDC_PRICE_MIDDLE), "0.00");
    EXPECT_EQ(HistorySeries.maxValue, 0);
    EXPECT_EQ(HistorySeries.count, 366);
    ASSERT_TRUE(uitest::PumpUntil(NoConnectionLeft));
    uitest::PumpMessages();
    EXPECT_EQ(Label(IDC_PRICE_TOP), "0.00");
    EXPECT_EQ(HistorySeries.maxValue, 0);

    HWND chart = GetDlgItem(hPanelDlg, IDC_CHART);
    RECT r;
    GetWindowRect(chart, &r);
    SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    auto axesOnly = [](const uitest::Picture &shot) { return shot.Count(RGB(255, 0, 0)) == 0 && shot.Count(RGB(0, 0, 0)) > 50; };
    EXPECT_TRUE(axesOnly(uitest::CaptureWhen(r, axesOnly)));
}

// The history connection's reads: the real ones, until resetAfter blocks have
// arrived; then the connection is reset as a peer that dies would.
static std::atomic<int> sReadsLeft;
static std::atomic<bool> sResetDelivered;
int WINAPI ReadThenReset(SOCKET s, char *buf, int len, int flags, sockaddr *from, int *fromLen)
{
    if (sReadsLeft.load() <= 0) {
        sResetDelivered = true;
        WSASetLastError(WSAECONNRESET);
        return SOCKET_ERROR;
    }
    int got = recvfrom(s, buf, len, flags, from, fromLen);
    if (got > 0)
        sReadsLeft--;
    return got;
}

TEST_F(MarketTest, AnAnswerCutByAResetIsNotDrawn)
{
    // A year of 252 lines comes in several blocks; the second read resets.
    AnswerHistory([](const std::string &) { return CsvYear(252, 400.0, 0.25, 523.40, 7); });
    ASSERT_TRUE(service.Start());
    Load("GOOG");
    sReadsLeft = 1;
    sResetDelivered = false;
    sSockSys.RecvFrom = ReadThenReset;
    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([] { return sResetDelivered.load() && NoConnectionLeft(); }));
    uitest::PumpMessages();
    EXPECT_EQ(Label(IDC_PRICE_TOP), "0.00") << "part of a year drawn as if it were all";
    EXPECT_EQ(HistorySeries.maxValue, 0);

    // The same answer, closed gracefully, is drawn.
    SockSysReset();
    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "523.40"; }));
    EXPECT_EQ(HistorySeries.count, 252);
}

// Run by tests/history_peer.py, which serves port 80 from outside Wine (a plain
// Linux process, as the live service's side of a reset looks to Wine) and sets
// QUOTARION_HISTORY_PEER. Each ticker gets one kind of answer, all of the same
// 252-line year whose top close (523.40) lies in its first 80 lines:
//   CUT    declares its length, sends the first 80 lines, waits, resets
//          (SO_LINGER 0); Wine reports this as a graceful end
//   SHORT  declares its length, sends the first 80 lines, closes gracefully
//   WHOLE  declares its length and sends it all
//   PLAIN  no Content-Length (as the design's own service answers), all of it
TEST_F(MarketTest, AHistoryFromAPeerOutsideWineIsDrawnOnlyWhenWhole)
{
    if (!getenv("QUOTARION_HISTORY_PEER"))
        GTEST_SKIP() << "run by tests/history_peer.py, which serves port 80 from outside Wine";
    for (const char *t : {"CUT", "SHORT", "WHOLE", "PLAIN"})
        Load(t);
    char address[SERVICE_ADDR_SIZE];
    ASSERT_TRUE(ServiceAddrLookup(address));  // so a click connects at once
    struct {
        int row;
        bool drawn;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {0, false}};
    for (const auto &c : cases) {
        std::string ticker = Cell(c.row, 0);
        Click(c.row);
        ASSERT_FALSE(NoConnectionLeft()) << ticker;
        ASSERT_TRUE(uitest::PumpUntil(NoConnectionLeft, 30000)) << ticker;
        uitest::PumpMessages();
        int32_t gathered = 0;
        HistoryGathered(&gathered);
        EXPECT_GT(gathered, 80 * 30) << ticker << ": the answer's first lines arrived";
        if (c.drawn) {
            EXPECT_EQ(Label(IDC_PRICE_TOP), "523.40") << ticker;
            EXPECT_EQ(HistorySeries.count, 252) << ticker;
        } else {
            EXPECT_EQ(Label(IDC_PRICE_TOP), "0.00") << ticker << ": part of a year drawn as if it were all";
            EXPECT_EQ(HistorySeries.maxValue, 0) << ticker;
        }
    }
}

// Counts the sockets the UI thread opens: a history request connects from there.
static DWORD sUiThread;
static std::atomic<int> sUiSockets;
SOCKET WINAPI CountUiSockets(int af, int type, int protocol)
{
    if (GetCurrentThreadId() == sUiThread)
        sUiSockets++;
    return socket(af, type, protocol);
}

TEST_F(MarketTest, AStoredTickerThatWouldBreakTheRequestIsNeverAskedFor)
{
    AnswerHistory([](const std::string &) { return CsvYear(20, 500.0, 1.0, 523.40, 2); });
    ASSERT_TRUE(service.Start());
    // As only another program can store them: a line break would add header lines.
    const char *bad[] = {"GO\r\nX-Evil: 1", "GOOG\n", "A B", "A&q=B", "A?B", "A/B"};
    for (const char *ticker : bad)
        Load(ticker);
    Load("NASDAQ:GOOG");
    char address[SERVICE_ADDR_SIZE];
    ASSERT_TRUE(ServiceAddrLookup(address));  // known, so a request would connect at once
    sUiThread = GetCurrentThreadId();
    sUiSockets = 0;
    sSockSys.Socket = CountUiSockets;
    for (int row = 0; row < (int)(sizeof bad / sizeof bad[0]); row++) {
        Click(row);
        EXPECT_EQ(sUiSockets.load(), 0) << "row " << row;
    }
    Click((int)(sizeof bad / sizeof bad[0]));  // a valid ticker is asked for
    EXPECT_EQ(sUiSockets.load(), 1);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "523.40"; }));
    std::vector<std::string> requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /finance/historical?q=NASDAQ:GOOG&output=csv HTTP/1.0\r\n\r\n");
}

// A name service that answers only when the test lets it (or after 20 s, so that
// a look-up on the window's thread fails the test instead of hanging it), noting
// the thread that asked.
static HANDLE sLookupRelease;
static std::atomic<int> sLookups;
static std::atomic<DWORD> sLookupThread;
static std::atomic<bool> sLookupDone;
hostent *WINAPI SlowLookup(const char *name)
{
    sLookupThread = GetCurrentThreadId();
    sLookups++;
    WaitForSingleObject(sLookupRelease, 20000);
    hostent *host = gethostbyname(name);
    sLookupDone = true;
    return host;
}

class SlowLookupTest : public MarketTest {
protected:
    char saved[SERVICE_ADDR_SIZE] = "";
    void SetUp() override
    {
        MarketTest::SetUp();
        sLookupRelease = CreateEventA(NULL, TRUE, FALSE, NULL);
        sLookups = 0;
        sLookupThread = 0;
        sLookupDone = false;
        sSockSys.GetHostByName = SlowLookup;
        memcpy(saved, szServiceAddr, sizeof saved);
        memset(szServiceAddr, 0, sizeof szServiceAddr);  // not known yet
    }
    void TearDown() override
    {
        SetEvent(sLookupRelease);
        MarketTest::TearDown();  // stops the timer: no look-up runs after this
        CloseHandle(sLookupRelease);
        if (!szServiceAddr[0])
            memcpy(szServiceAddr, saved, sizeof saved);
    }
};

TEST_F(SlowLookupTest, AClickNeverWaitsForTheNameLookUp)
{
    AnswerHistory([](const std::string &) { return CsvYear(20, 500.0, 1.0, 523.40, 2); });
    ASSERT_TRUE(service.Start());
    Load("GOOG");
    Click(0);  // returns while the look-up has not even been answered
    ASSERT_TRUE(uitest::PumpUntil([] { return sLookups.load() == 1; }));
    EXPECT_NE(sLookupThread.load(), GetCurrentThreadId()) << "looked up on the window's thread";
    // The address lock is free while the look-up runs.
    char address[SERVICE_ADDR_SIZE];
    EXPECT_EQ(ServiceAddrGet(address), 0);
    EXPECT_FALSE(sLookupDone.load()) << "the click waited for the look-up";

    SetEvent(sLookupRelease);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "523.40"; }));
    EXPECT_EQ(sLookups.load(), 1);
    EXPECT_EQ(service.Requests()[0], "GET /finance/historical?q=GOOG&output=csv HTTP/1.0\r\n\r\n");
}

TEST_F(SlowLookupTest, NothingToFetchLooksNothingUpAndTheCycleLooksUpOffTheWindowThread)
{
    AnswerQuotes();
    ASSERT_TRUE(service.Start());
    SetEvent(sLookupRelease);  // a look-up answers at once here
    QuoteRefreshStart();
    Idle(4500);  // one and a half periods with an empty list
    EXPECT_EQ(sLookups.load(), 0);

    Load("GOOG");
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 2) == "100.00"; }));
    EXPECT_EQ(sLookups.load(), 1);
    EXPECT_NE(sLookupThread.load(), GetCurrentThreadId());
}

// ---- the chart ---------------------------------------------------------------------

COLORREF kRed = RGB(255, 0, 0);
COLORREF kBlack = RGB(0, 0, 0);

// The real chart procedure on a control whose client area is exactly w x h,
// captured from the screen once shown(picture) holds.
template <typename Shown> uitest::Picture PaintChart(int w, int h, Shown shown)
{
    HWND host = uitest::CreatePlainWindow(WS_POPUP | WS_VISIBLE, 100, 100, w + 40, h + 40, NULL, "chart");
    HWND chart = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 20, 20, w, h, host, NULL, hInst, NULL);
    SetPropA(chart, CHART_PREV_PROC_PROP, (HANDLE)GetWindowLongPtrA(chart, GWLP_WNDPROC));
    SetWindowLongPtrA(chart, GWLP_WNDPROC, (LONG_PTR)ChartWndProc);
    SetWindowPos(host, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    InvalidateRect(chart, NULL, TRUE);
    UpdateWindow(host);
    UpdateWindow(chart);
    RECT r;
    GetWindowRect(chart, &r);
    uitest::Picture picture = uitest::CaptureWhen(r, shown);
    DestroyWindow(host);
    return picture;
}

TEST_F(MarketTest, ChartGeometryOnPixels)
{
    // 252 values: three quarters of the maximum everywhere (y = 25), the maximum at
    // index 100, a drop to zero and a jump back to the maximum for the last two.
    HistorySeries.count = 252;
    HistorySeries.maxValue = 20000;
    for (int i = 0; i < 252; i++)
        HistorySeries.values[i] = 15000;
    HistorySeries.values[100] = 20000;
    HistorySeries.values[250] = 0;
    HistorySeries.values[251] = 20000;
    uitest::Picture p = PaintChart(330, 100, [](const uitest::Picture &shot) { return shot.Count(kRed) > 100; });
    ASSERT_EQ(p.width, 330);
    ASSERT_EQ(p.height, 100);

    // Horizontal ticks every (330 - 10) / 11 = 29 pixels: x = 0, 29, ..., 319, from the
    // bottom edge up 10 pixels (the axis itself lies on y = 100, just outside).
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(p.At(i * 29, 95), kBlack) << "tick " << i;
    EXPECT_NE(p.At(320, 95), kBlack);
    EXPECT_NE(p.At(29 * 12, 95), kBlack);
    // Vertical ticks at y = 50 and 0 (the one at y = 100 lies on the bottom edge).
    EXPECT_EQ(p.At(5, 50), kBlack);
    EXPECT_EQ(p.At(5, 0), kBlack);
    EXPECT_NE(p.At(5, 25), kBlack);
    for (int y = 0; y < 100; y++) {
        if (y != 25) {  // where the curve starts, red over the axis
            ASSERT_EQ(p.At(0, y), kBlack) << "vertical axis at y " << y;
        }
    }

    // The maximum touches the top edge; three quarters of it lie on y = 25.
    int x100 = (int)(330 * ((100 * 100) / 252.0) / 100.0);
    EXPECT_EQ(p.At(x100, 0), kRed);
    EXPECT_EQ(p.At(0, 25), kRed);
    EXPECT_EQ(p.At(200, 25), kRed);
    // The last point is at x = 328: the last segment climbs there, nothing lies beyond.
    int redAt328 = 0;
    for (int y = 0; y < 100; y++)
        redAt328 += p.At(328, y) == kRed;
    EXPECT_GT(redAt328, 10);
    for (int y = 0; y < 100; y++)
        EXPECT_NE(p.At(329, y), kRed);
}

TEST_F(MarketTest, ChartWithoutHistoryDrawsAxesOnly)
{
    HistorySeries.count = 252;
    HistorySeries.maxValue = 0;  // the start state: values are never read
    for (int i = 0; i < 252; i++)
        HistorySeries.values[i] = 5000;
    // The axes and the curve come from one paint: once the axes show, so would a curve.
    uitest::Picture p = PaintChart(200, 80, [](const uitest::Picture &shot) { return shot.Count(kBlack) > 80; });
    EXPECT_EQ(p.Count(kRed), 0);
    EXPECT_GT(p.Count(kBlack), 80);
}

TEST_F(MarketTest, RemoveResetsTheChartToAxesOnly)
{
    AnswerHistory([](const std::string &) { return CsvYear(100, 50.0, 0.5, 200.0, 50); });
    ASSERT_TRUE(service.Start());
    Load("GOOG");
    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Label(IDC_PRICE_TOP) == "200.00"; }));
    HWND chart = GetDlgItem(hPanelDlg, IDC_CHART);
    RECT r;
    GetWindowRect(chart, &r);
    SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    auto curve = [](const uitest::Picture &shot) { return shot.Count(kRed) > 50; };
    EXPECT_TRUE(curve(uitest::CaptureWhen(r, curve)));

    StockRemove();  // the focused row
    // The labels go back to 0.00 with the chart, at once.
    EXPECT_EQ(Label(IDC_PRICE_TOP), "0.00");
    EXPECT_EQ(Label(IDC_PRICE_MIDDLE), "0.00");
    EXPECT_EQ(Label(IDC_PRICE_BOTTOM), "0.00");
    auto axesOnly = [](const uitest::Picture &shot) { return shot.Count(kRed) == 0 && shot.Count(kBlack) > 50; };
    EXPECT_TRUE(axesOnly(uitest::CaptureWhen(r, axesOnly)));
    EXPECT_EQ(HistorySeries.count, 366);
    EXPECT_EQ(HistorySeries.maxValue, 0);
}

}  // namespace
