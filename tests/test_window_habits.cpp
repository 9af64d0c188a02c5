// The main window's everyday habits, in process against a fake quote service
// on port 80: the rows' marker for a silent service and its clearing, the chart
// following the keyboard with one history request per settled row, the Delete
// key, the tray icon's menu, the empty chart's one line, and tips for cut cells.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/run_flags.h"
#include "market/chart_text.h"
#include "market/history.h"
#include "market/quote_health.h"
#include "res/resource.h"
#include "stocks/stocks.h"
#include "support/fake_service.h"
#include "support/main_window.h"
#include "support/program_services.h"
#include "support/stock_view.h"
#include "support/ui.h"
#include "ui/chart_follow.h"
#include "ui/globals.h"
#include "ui/list_tips.h"
#include "ui/panel.h"
#include "ui/tray_menu.h"

namespace {

// A year of closes around base, as the service's CSV.
std::string YearCsv(double base)
{
    std::string csv = "Date,Open,High,Low,Close,Volume\n";
    for (int i = 0; i < 200; i++) {
        char line[96];
        snprintf(line, sizeof line, "%d-Dec-26,1.00,2.00,0.50,%.2f,1000\n", 1 + i % 28, base + (i % 10));
        csv += line;
    }
    return csv;
}

std::string Ticker(const std::string &request)
{
    size_t at = request.find("q=");
    size_t end = request.find_first_of("&, ", at);
    return at == std::string::npos ? "" : request.substr(at + 2, end - at - 2);
}

class HabitsTest : public ::testing::Test {
protected:
    services::TempStore store;
    FakeService service;

    void SetUp() override { ASSERT_TRUE(mainwindow::Open(store, "habits", Stored())); }

    virtual std::vector<const char *> Stored() { return {"GOOG", "MSFT", "AAPL", "IBM", "ORCL", "SAP"}; }

    void TearDown() override
    {
        service.Stop();
        mainwindow::Close(store);
    }

    HWND List() { return StockListColumns.listWindow; }
    int Rows() { return (int)SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0); }
    std::string Cell(int row, int column) { return stockview::Cell(List(), row, column); }

    std::vector<std::string> HistoryRequests()
    {
        std::vector<std::string> tickers;
        for (const std::string &r : service.Requests())
            if (r.find("/finance/historical") != std::string::npos)
                tickers.push_back(Ticker(r));
        return tickers;
    }

    std::string ChartText()
    {
        char text[96];
        HistoryChartText(text, sizeof text);
        return text;
    }

    void Click(int row)
    {
        RECT bounds = {};
        bounds.left = LVIR_BOUNDS;
        SendMessageA(List(), LVM_GETITEMRECT, row, (LPARAM)&bounds);
        LPARAM at = MAKELPARAM(bounds.left + 20, (bounds.top + bounds.bottom) / 2);
        SendMessageA(List(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(List(), WM_LBUTTONUP, 0, at);
    }

    void Key(WPARAM key)
    {
        SendMessageA(List(), WM_KEYDOWN, key, 0);
        SendMessageA(List(), WM_KEYUP, key, 0);
    }

    int Focused() { return (int)SendMessageA(List(), LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_FOCUSED, 0)); }

    uitest::Picture Shot(const char *file, std::function<bool(const uitest::Picture &)> shown)
    {
        uitest::Settled settled;
        uitest::Picture picture = uitest::CaptureOnTop(hMainWnd, hMainWnd, [&](const uitest::Picture &p) {
            return settled(p) && shown(p);
        });
        EXPECT_TRUE(uitest::WritePng(picture, uitest::ProgramFolder() + file)) << file;
        return picture;
    }
};

// The service answers, then stops answering (connections closed at once, no
// answer): after the third failed cycle every row's Exchange cell says so while
// the price, change and trade time stay; the next answer puts it all back.
TEST_F(HabitsTest, ASilentServiceIsMarkedAfterThreeCyclesAndTheNextAnswerClearsIt)
{
    std::atomic<bool> answering{true};
    std::atomic<int> quoteRequests{0};
    const std::string answer = HttpOk(LegacyQuoteBody({
        {"GOOG", "NASDAQ", "1,258.60", "-4.29", "Dec 10, 4:00PM EST", "chr"},
        {"MSFT", "NASDAQ", "47.75", "+0.28", "Dec 10, 4:00PM EST", "chg"},
        {"AAPL", "NASDAQ", "393.78", "+1.02", "Dec 10, 4:00PM EST", "chg"},
        {"IBM", "NYSE", "150.10", "+0.10", "Dec 10, 4:00PM EST", "chg"},
        {"ORCL", "NYSE", "60.00", "-0.10", "Dec 10, 4:00PM EST", "chr"},
        {"SAP", "XETRA", "120.00", "+0.50", "Dec 10, 4:00PM EST", "chg"},
    }), "text/javascript");
    service.handler = [&](FakeService &, SOCKET s, const std::string &request) {
        if (request.find("/finance/info") == std::string::npos)
            return;
        quoteRequests++;
        if (answering)
            FakeService::SendAll(s, answer);
        // silent: the connection closes with no answer
    };
    ASSERT_TRUE(service.Start()) << "port 80 is taken";
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(5, 2) == "120.00"; }, 30000));
    EXPECT_FALSE(QuoteHealthSilent());

    answering = false;
    int before = quoteRequests;
    // Two failed cycles are not yet a verdict.
    ASSERT_TRUE(uitest::PumpUntil([&] { return quoteRequests >= before + 2; }, 30000));
    uitest::PumpUntil([&] { return quoteRequests >= before + 3; }, 30000);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 1) == QUOTE_HEALTH_SILENT_TEXT; }, 30000));
    EXPECT_GE(quoteRequests.load(), before + 3) << "marked before the third silent cycle";
    const char *prices[] = {"1,258.60", "47.75", "393.78", "150.10", "60.00", "120.00"};
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(5, 1) == QUOTE_HEALTH_SILENT_TEXT; }));
    for (int row = 0; row < 6; row++) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(row, 1), QUOTE_HEALTH_SILENT_TEXT);
        EXPECT_EQ(Cell(row, 2), prices[row]);
        EXPECT_FALSE(Cell(row, 3).empty());
        EXPECT_EQ(Cell(row, 4), "Dec 10, 4:00PM EST");
    }
    Shot("quotarion-quote-service-silent.png", [](const uitest::Picture &) { return true; });

    answering = true;
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 1) == "NASDAQ"; }, 30000));
    EXPECT_FALSE(QuoteHealthSilent());
    EXPECT_EQ(Cell(3, 1), "NYSE");
    EXPECT_EQ(Cell(5, 1), "XETRA");
    EXPECT_EQ(Cell(5, 2), "120.00");
}

// Arrow keys move the selection and the chart follows: fast moves ask for the
// row that stays selected only, once it has settled; a click still asks at once.
TEST_F(HabitsTest, KeysMoveTheChartWithOneHistoryRequestPerSettledRow)
{
    service.handler = [](FakeService &, SOCKET s, const std::string &request) {
        if (request.find("/finance/historical") != std::string::npos)
            FakeService::SendAll(s, HttpOk(YearCsv(Ticker(request) == "SAP" ? 500.0 : 100.0)));
    };
    ASSERT_TRUE(service.Start()) << "port 80 is taken";

    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return HistoryRequests().size() == 1; }));
    EXPECT_EQ(HistoryRequests()[0], "GOOG");
    ASSERT_TRUE(uitest::PumpUntil([&] { return ChartText().empty() && HistorySeries.maxValue > 0; }));
    EXPECT_FALSE(ChartFollowPending()) << "a click waits for nothing";

    // Five rows down at once: nothing is asked for the rows passed.
    for (int i = 0; i < 5; i++)
        Key(VK_DOWN);
    EXPECT_EQ(Focused(), 5);
    EXPECT_TRUE(ChartFollowPending());
    ASSERT_TRUE(uitest::PumpUntil([&] { return HistoryRequests().size() == 2; }));
    EXPECT_EQ(HistoryRequests()[1], "SAP");
    ASSERT_TRUE(uitest::PumpUntil([&] { return HistorySeries.maxValue == 50900; }));
    char label[32];
    GetDlgItemTextA(hPanelDlg, IDC_PRICE_TOP, label, sizeof label);
    EXPECT_STREQ(label, "509.00");
    EXPECT_FALSE(ChartFollowPending());

    // Up and down again before it settles: the row selected at the end is the
    // one already shown, so nothing is asked.
    Key(VK_UP);
    Key(VK_DOWN);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !ChartFollowPending(); }));
    uitest::PumpMessages();
    EXPECT_EQ(HistoryRequests().size(), 2u);

    // One step up: that row, once.
    Key(VK_UP);
    ASSERT_TRUE(uitest::PumpUntil([&] { return HistoryRequests().size() == 3; }));
    EXPECT_EQ(HistoryRequests()[2], "ORCL");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !ChartFollowPending() && HistorySeries.maxValue == 10900; }));
    EXPECT_EQ(HistoryRequests().size(), 3u);
}

// The Delete key in the list does what Remove Stock does: the focused row goes
// from the list, the store and the request, and the chart goes back to its start.
TEST_F(HabitsTest, DeleteKeyRemovesTheFocusedRow)
{
    stockview::Focus(List(), 1, true);
    SetFocus(List());
    Key(VK_DELETE);
    ASSERT_EQ(Rows(), 5);
    EXPECT_EQ(Cell(1, 0), "AAPL");
    EXPECT_STREQ(acQuoteRequest, "GET /finance/info?client=ig&q=GOOG,AAPL,IBM,ORCL,SAP, HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ChartText(), CHART_TEXT_IDLE);
    // Other keys remove nothing.
    Key(VK_BACK);
    Key(VK_INSERT);
    uitest::PumpMessages();
    EXPECT_EQ(Rows(), 5);
}

// The chart's one line: before any click, for a ticker the service has no year
// for, while the service cannot be reached, and for a service that takes the
// request and never answers (given up after the history's watchdog).
TEST_F(HabitsTest, AnEmptyChartSaysWhy)
{
    EXPECT_EQ(ChartText(), "Click a stock to see its year");
    std::atomic<bool> hold{false};
    service.handler = [&](FakeService &self, SOCKET s, const std::string &request) {
        if (request.find("/finance/historical") == std::string::npos)
            return;
        if (hold) {
            self.HoldUntilClosed(s);
            return;
        }
        if (Ticker(request) == "MSFT")
            FakeService::SendAll(s, "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n"
                                    "Not Found\n");
        else
            FakeService::SendAll(s, HttpOk(YearCsv(100.0)));
    };
    ASSERT_TRUE(service.Start()) << "port 80 is taken";
    uitest::Picture idle = Shot("quotarion-chart-idle.png", [](const uitest::Picture &) { return true; });

    Click(1);
    ASSERT_TRUE(uitest::PumpUntil([&] { return ChartText() == "No history for MSFT"; }));
    char label[32];
    GetDlgItemTextA(hPanelDlg, IDC_PRICE_TOP, label, sizeof label);
    EXPECT_STREQ(label, "0.00");  // the axes and labels stay as the design draws them
    Shot("quotarion-chart-no-history.png", [](const uitest::Picture &) { return true; });

    Click(0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return HistorySeries.maxValue > 0; }));
    EXPECT_EQ(ChartText(), "");

    // A service that keeps the request and never answers: the chart is not left
    // waiting for ever.
    hold = true;
    Click(2);
    EXPECT_EQ(ChartText(), "");  // on its way
    ASSERT_TRUE(uitest::PumpUntil([&] { return ChartText() == CHART_TEXT_UNAVAILABLE; }, HISTORY_WATCHDOG_MS * 3));

    // Nothing listening at all.
    service.Stop();
    Click(3);
    ASSERT_TRUE(uitest::PumpUntil([&] { return ChartText() == CHART_TEXT_UNAVAILABLE; }));
    GetDlgItemTextA(hPanelDlg, IDC_PRICE_TOP, label, sizeof label);
    EXPECT_STREQ(label, "0.00");
    uitest::Picture shown = Shot("quotarion-chart-unavailable.png", [](const uitest::Picture &) { return true; });
    EXPECT_NE(shown.pixels, idle.pixels) << "the chart's line did not change on screen";
}

// The tray icon's menu: "Open" bold and default, then "Exit"; Open brings the
// hidden window back and Exit ends the program as Tools > Exit does.
struct TrayDrive {
    std::vector<WPARAM> keys;
    bool sawMenu = false;
    std::string texts;
    UINT defaultItem = (UINT)-1;
};
TrayDrive *trayDrive;

void CALLBACK DriveTrayMenu(HWND, UINT, UINT_PTR, DWORD)
{
    HWND menuWindow = FindWindowA("#32768", NULL);
    if (!trayDrive || trayDrive->sawMenu || !menuWindow || !IsWindowVisible(menuWindow))
        return;
    trayDrive->sawMenu = true;
    HMENU menu = (HMENU)SendMessageA(menuWindow, MN_GETHMENU, 0, 0);
    if (menu) {
        for (int i = 0; i < GetMenuItemCount(menu); i++) {
            char text[32] = "";
            GetMenuStringA(menu, (UINT)i, text, sizeof text, MF_BYPOSITION);
            trayDrive->texts += std::string(text) + "|";
        }
        trayDrive->defaultItem = GetMenuDefaultItem(menu, FALSE, 0);
    }
    for (WPARAM key : trayDrive->keys)
        PostMessageA(hMainWnd, WM_KEYDOWN, key, 0);
}

TEST_F(HabitsTest, TrayMenuOpensTheWindowAndExitEndsTheProgram)
{
    HMENU menu = TrayMenuCreate();
    ASSERT_NE(menu, (HMENU)NULL);
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_EQ(GetMenuItemID(menu, 0), (UINT)IDM_TRAY_OPEN);
    EXPECT_EQ(GetMenuItemID(menu, 1), (UINT)IDM_EXIT);
    EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), (UINT)IDM_TRAY_OPEN);  // drawn bold
    DestroyMenu(menu);

    // Closed to the tray, a right click opens the menu; Open brings it back.
    SendMessageA(hMainWnd, WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindowVisible(hMainWnd));
    TrayDrive open;
    open.keys = {VK_DOWN, VK_RETURN};
    trayDrive = &open;
    UINT_PTR timer = SetTimer(NULL, 0, 50, DriveTrayMenu);
    SendMessageA(hMainWnd, WM_TRAY_CALLBACK, TRAY_ICON_ID, WM_RBUTTONUP);
    KillTimer(NULL, timer);
    trayDrive = nullptr;
    EXPECT_TRUE(open.sawMenu);
    EXPECT_EQ(open.texts, "Open|Exit|");
    EXPECT_EQ(open.defaultItem, (UINT)IDM_TRAY_OPEN);
    EXPECT_TRUE(IsWindowVisible(hMainWnd));
    EXPECT_FALSE(bHiddenInTray);

    // Exit: the window is destroyed and the quit message posted, as by Tools > Exit.
    TrayDrive exit;
    exit.keys = {VK_DOWN, VK_DOWN, VK_RETURN};
    trayDrive = &exit;
    timer = SetTimer(NULL, 0, 50, DriveTrayMenu);
    SendMessageA(hMainWnd, WM_TRAY_CALLBACK, TRAY_ICON_ID, WM_RBUTTONUP);
    KillTimer(NULL, timer);
    trayDrive = nullptr;
    EXPECT_TRUE(exit.sawMenu);
    EXPECT_FALSE(IsWindow(hMainWnd));
    MSG quit;
    EXPECT_TRUE(PeekMessageA(&quit, NULL, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

// A cell whose text is cut shows it whole as a tip when the mouse rests on it;
// a cell that fits shows none.
TEST_F(HabitsTest, ACutCellShowsItsWholeTextAsATip)
{
    stockview::LoadStored("ABCDEFGHIJKLMNO");
    ASSERT_EQ(Cell(6, 0), "ABCDEFGHIJKLMNO");
    SetWindowPos(hMainWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    uitest::PumpMessages();
    auto moveTo = [&](int row, int column) {
        RECT cell = {};
        cell.top = column;
        cell.left = LVIR_BOUNDS;
        SendMessageA(List(), LVM_GETSUBITEMRECT, row, (LPARAM)&cell);
        POINT at = {cell.left + 10, (cell.top + cell.bottom) / 2};
        POINT screen = at;
        ClientToScreen(List(), &screen);
        SetCursorPos(screen.x, screen.y);
        SendMessageA(List(), WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
    };
    moveTo(0, 0);
    EXPECT_STREQ(ListTipsText(), "");  // GOOG fits
    moveTo(6, 0);
    EXPECT_STREQ(ListTipsText(), "ABCDEFGHIJKLMNO");
    // The mouse rests there; should anything else have taken the pointer
    // meanwhile (a busy display), it is put back there now and then.
    int looks = 0;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        if (++looks % 100 == 0)
            moveTo(6, 0);
        return IsWindowVisible(ListTipsWindow()) != 0;
    }, 60000)) << "the tip never showed";
    char shown[64] = "";
    TOOLINFOA tool = {};
    tool.cbSize = sizeof tool;
    tool.hwnd = List();
    tool.uId = IDC_LIST_TIPS;
    tool.lpszText = shown;
    SendMessageA(ListTipsWindow(), TTM_GETTEXTA, sizeof shown, (LPARAM)&tool);
    EXPECT_STREQ(shown, "ABCDEFGHIJKLMNO");
    RECT r;
    GetWindowRect(hMainWnd, &r);
    RECT tip;
    GetWindowRect(ListTipsWindow(), &tip);
    UnionRect(&r, &r, &tip);
    uitest::WritePng(uitest::CaptureScreen(r), uitest::ProgramFolder() + "quotarion-cut-cell-tip.png");
    moveTo(1, 0);
    EXPECT_STREQ(ListTipsText(), "");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !IsWindowVisible(ListTipsWindow()); }));
}

}  // namespace
