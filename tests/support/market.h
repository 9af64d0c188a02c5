// The market tests' fixture, shared by test_market's files: the real panel on a
// plain owner window, the background services and a store started as start-up
// starts them, a fake service on 127.0.0.1:80 and its answers (quotes, a year of
// history), and the hand-over of received bytes as the socket layer's data
// events make it. UI (test) thread only.
#ifndef QUOTARION_TESTS_SUPPORT_MARKET_H
#define QUOTARION_TESTS_SUPPORT_MARKET_H

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/run_flags.h"
#include "market/quote.h"
#include "market/receive_buffer.h"
#include "net/sock_internal.h"
#include "res/resource.h"
#include "stocks/stocks.h"
#include "stocks/store.h"
#include "support/fake_service.h"
#include "support/program_services.h"
#include "support/stock_view.h"
#include "support/ui.h"
#include "ui/chart_follow.h"
#include "ui/globals.h"
#include "ui/layout.h"
#include "ui/panel.h"

namespace markettest {

// A history answer's CSV (with its byte-order mark) of `lines` data lines whose
// closes go from `first` by `step`, line maxIndex closing at maxAt instead.
inline std::string CsvYear(int lines, double first, double step, double maxAt = -1, int maxIndex = -1)
{
    std::string csv = "\xEF\xBB\xBF" "Date,Open,High,Low,Close,Volume\n";
    for (int i = 0; i < lines; i++) {
        double close = (i == maxIndex) ? maxAt : first + step * i;
        char line[128];
        snprintf(line, sizeof line, "%d-Dec-26,1.00,2.00,0.50,%.2f,1000\n", 1 + i % 28, close);
        csv += line;
    }
    return csv;
}

// The ticker a request asks for (its q= value); "" when it names none.
inline std::string TickerOf(const std::string &request)
{
    size_t q = request.find("q=");
    size_t end = request.find_first_of("&, ", q + 2);
    return q == std::string::npos ? "" : request.substr(q + 2, end - q - 2);
}

class MarketTest : public ::testing::Test {
protected:
    FakeService service;
    HWND owner = NULL;
    services::TempStore store;

    void SetUp() override
    {
        uitest::InitProcess();
        uitest::CreateFonts();
        LOGFONTA semibold = {};
        semibold.lfHeight = -11;
        semibold.lfWeight = 600;
        strcpy(semibold.lfFaceName, "MS Sans Serif");
        hFontSemibold = CreateFontIndirectA(&semibold);
        hBrushWhite = CreateSolidBrush(RGB(255, 255, 255));
        hBrushGrey = CreateSolidBrush(RGB(188, 194, 200));
        hPenRed = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
        ASSERT_TRUE(services::Start());
        char error[STORE_ERROR_SIZE];
        ASSERT_TRUE(store.Open("market", error)) << error;

        owner = uitest::CreatePlainWindow(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 20, 20, 700, 700, NULL, "market");
        hMainWnd = owner;
        hPanelDlg = CreateModelessDialog(hInst, owner, PanelDlgProc, IDD_PANEL);
        ASSERT_NE(hPanelDlg, (HWND)NULL);
    }

    void TearDown() override
    {
        service.Stop();
        DestroyWindow(owner);
        services::Stop();
        store.Close();
        DeleteObject(hFontSemibold);
        hFontSemibold = NULL;
        uitest::DeleteFonts();
        DeleteObject(hBrushWhite);
        DeleteObject(hBrushGrey);
        DeleteObject(hPenRed);
        SockSysReset();
        bShuttingDown = 0;
    }

    HWND List() { return StockListColumns.listWindow; }

    void Load(const char *ticker)
    {
        stockview::LoadStored(ticker);
        QuoteRequestBuild();
    }

    std::string Cell(int row, int column) { return stockview::Cell(List(), row, column); }

    std::string Label(int id)
    {
        char text[64] = "";
        GetDlgItemTextA(hPanelDlg, id, text, sizeof text);
        return text;
    }

    // As the panel handles a click: the row selected, then NM_CLICK's handler.
    void Click(int row)
    {
        stockview::Focus(List(), row, true);
        ChartFollowClick(hPanelDlg);
    }

    bool WaitRequests(size_t n, DWORD ms) { return uitest::PumpUntil([&] { return service.RequestCount() >= n; }, ms); }

    // Pumps for a while without expecting anything.
    void Idle(DWORD ms) { uitest::PumpUntil([] { return false; }, ms); }

    // Lists `count` stocks named by `format`, runs the real refresh cycle against the
    // fake service and checks that every row shows its own quote.
    void ExpectEveryRowQuoted(int count, const char *format)
    {
        for (int i = 0; i < count; i++) {
            char t[16];
            snprintf(t, sizeof t, format, i);
            Load(t);
        }
        QuoteRefreshStart();
        ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(count - 1, 2) != ""; }, 30000));
        for (int i = 0; i < count; i++) {
            char price[32];
            snprintf(price, sizeof price, "%d.%02d", 100 + i, i);  // as the fake service writes it
            EXPECT_EQ(Cell(i, 2), price) << i;
            EXPECT_EQ(Cell(i, 3), i % 2 ? "-1.25" : "+2.50") << i;
        }
    }

    void AnswerQuotes()
    {
        service.handler = [](FakeService &, SOCKET s, const std::string &request) {
            std::vector<QuoteRecordText> records;
            size_t q = request.find("q=");
            size_t end = q == std::string::npos ? q : request.find(' ', q);
            if (end == std::string::npos)
                return;  // not a quote request (or nothing was sent)
            std::string list = request.substr(q + 2, end - q - 2);
            size_t start = 0;
            int n = 0;
            while (start < list.size()) {
                size_t comma = list.find(',', start);
                std::string t = list.substr(start, comma - start);
                for (char &c : t)
                    c = (char)toupper((unsigned char)c);
                char price[32];
                snprintf(price, sizeof price, "%d.%02d", 100 + n, n);
                records.push_back({t, "NASDAQ", price, n % 2 ? "-1.25" : "+2.50", "Dec 10, 4:00PM EST",
                                   n % 2 ? "chr" : "chg"});
                n++;
                start = comma + 1;
            }
            FakeService::SendAll(s, HttpOk(LegacyQuoteBody(records)));
        };
    }

    void AnswerHistory(std::function<std::string(const std::string &ticker)> csv, DWORD delayMs = 0,
                       const std::string &slowTicker = "")
    {
        service.handler = [=](FakeService &self, SOCKET s, const std::string &request) {
            std::string ticker = TickerOf(request);
            if (ticker == slowTicker)
                self.Pause(delayMs);
            FakeService::SendAll(s, HttpOk(csv(ticker), "text/csv"));
        };
    }
};

// Hands bytes to a receiving function in blocks of at most `block` bytes, each
// copied into the shared receive buffer first, as the socket layer's data events do.
inline void Deliver(void (*receive)(int32_t), const std::string &bytes, size_t from, size_t length, size_t block)
{
    ASSERT_LE(block, (size_t)RECEIVE_BUFFER_SIZE);
    for (size_t at = from; at < from + length; at += block) {
        size_t n = std::min(block, from + length - at);
        memcpy(acReceiveBuffer, bytes.data() + at, n);
        receive((int32_t)n);
    }
}

}  // namespace markettest

#endif
