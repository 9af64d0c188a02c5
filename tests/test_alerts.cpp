// Price alerts through the program: the main window made as start-up makes it,
// its quote cycle against a fake quote service on port 80, the alert dialog
// driven through the menu, the notification's record taken at the shell call
// (and passed on, so Wine draws the balloon), the history dialog, and a restart
// on the same database.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/run_flags.h"
#include "res/resource.h"
#include "sqlite3.h"
#include "stocks/alert_store.h"
#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "stocks/store.h"
#include "support/fake_service.h"
#include "support/main_window.h"
#include "support/program_services.h"
#include "support/stock_view.h"
#include "support/ui.h"
#include "ui/alert_dialog.h"
#include "ui/alert_history.h"
#include "ui/alert_mark.h"
#include "ui/globals.h"
#include "ui/main_window.h"
#include "ui/notify.h"
#include "ui/panel.h"

namespace {

// ---- the notification's records, as the shell is handed them -----------------------

std::vector<NOTIFYICONDATAA> balloons;

BOOL WINAPI RecordShell(DWORD operation, PNOTIFYICONDATAA record)
{
    if (operation == NIM_MODIFY && (record->uFlags & NIF_INFO))
        balloons.push_back(*record);
    return Shell_NotifyIconA(operation, record);  // Wine's tray draws it
}

// ---- modal dialogs, driven step by step from a thread timer -------------------------

// Each step runs once the one before it returned true; a step returns false
// while what it waits for is not shown yet.
std::vector<std::function<bool()>> steps;
size_t nextStep;

void CALLBACK RunStep(HWND, UINT, UINT_PTR, DWORD)
{
    static bool running;
    if (running || nextStep >= steps.size())
        return;
    running = true;  // a step's own message loop (a message box) must not re-enter
    if (steps[nextStep]())
        nextStep++;
    running = false;
}

// Sends the command (which opens a modal dialog) and runs the steps inside it.
void Drive(WPARAM command, std::vector<std::function<bool()>> run)
{
    steps = std::move(run);
    nextStep = 0;
    UINT_PTR timer = SetTimer(NULL, 0, 30, RunStep);
    SendMessageA(hMainWnd, WM_COMMAND, command, 0);
    KillTimer(NULL, timer);
    EXPECT_EQ(nextStep, steps.size()) << "a dialog closed before its steps were done";
}

HWND DialogWith(int id)
{
    for (HWND d : stockview::ThreadDialogs()) {
        if (GetDlgItem(d, id))
            return d;
    }
    return NULL;
}

HWND MessageBoxShown(std::string *text)
{
    for (HWND d : stockview::ThreadDialogs()) {
        HWND body = GetDlgItem(d, 0xFFFF);
        if (body && !GetDlgItem(d, IDC_ALERT_ABOVE)) {
            char buf[512] = "";
            GetWindowTextA(body, buf, sizeof buf);
            *text = buf;
            return d;
        }
    }
    return NULL;
}

// A step: OK on the message box shown, its text kept.
std::function<bool()> AnswerMessageBox(std::string *text)
{
    return [text] {
        HWND box = MessageBoxShown(text);
        if (!box)
            return false;
        SendMessageA(box, WM_COMMAND, IDOK, 0);
        return true;
    };
}

// A step: once the alert dialog is shown again without a message box over it,
// the action on it.
std::function<bool()> BackInTheDialog(std::function<void(HWND)> action)
{
    return [action] {
        HWND d = DialogWith(IDC_ALERT_ABOVE);
        std::string none;
        if (!d || MessageBoxShown(&none))
            return false;
        action(d);
        return true;
    };
}

std::string Text(HWND window)
{
    char text[256] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// ---- the fixture ----------------------------------------------------------------------

class AlertProgramTest : public ::testing::Test {
protected:
    services::TempStore store;
    FakeService service;
    std::mutex mutex;
    std::map<std::string, QuoteRecordText> quotes;  // what the service answers, by ticker
    std::atomic<int> answered{0};

    void SetUp() override
    {
        balloons.clear();
        pfnNotifyShell = RecordShell;
        service.handler = [this](FakeService &, SOCKET s, const std::string &request) {
            size_t q = request.find("/finance/info?client=ig&q=");
            if (q == std::string::npos)
                return;
            q += strlen("/finance/info?client=ig&q=");
            std::string list = request.substr(q, request.find(' ', q) - q);
            std::vector<QuoteRecordText> records;
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (size_t start = 0; start < list.size();) {
                    size_t comma = list.find(',', start);
                    auto found = quotes.find(list.substr(start, comma - start));
                    if (found != quotes.end())
                        records.push_back(found->second);
                    start = comma + 1;
                }
            }
            FakeService::SendAll(s, HttpOk(LegacyQuoteBody(records)));
            answered++;
        };
        ASSERT_TRUE(service.Start());
        Quote("GOOG", "1,258.60", "-4.29");
        Quote("MSFT", "410.00", "+1.00");
        Quote("AAPL", "193.78", "+1.02");
        ASSERT_TRUE(mainwindow::Open(store, "alerts", {"GOOG", "MSFT", "AAPL"}));
    }

    void TearDown() override
    {
        service.Stop();
        mainwindow::Close(store);
        pfnNotifyShell = Shell_NotifyIconA;
    }

    void Quote(const char *ticker, const char *price, const char *change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        SetQuote(ticker, price, change);
    }
    // Several quotes changed at once: every answer has all or none of them.
    void Quotes(const std::vector<std::vector<const char *>> &list)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &q : list)
            SetQuote(q[0], q[1], q[2]);
    }
    void SetQuote(const char *ticker, const char *price, const char *change)
    {
        quotes[ticker] = {ticker, "NASDAQ", price, change, "Dec 10, 4:00PM EST", change[0] == '-' ? "chr" : "chg"};
    }

    // Waits until the service answered two more requests after this call: the
    // answer that was in flight, if any, and one given with the quotes as they
    // are now, applied and checked.
    bool TwoMoreAnswers()
    {
        int target = answered.load() + 2;
        return uitest::PumpUntil([&] { return answered.load() >= target; }, 30000) && Settle();
    }
    // The posted work of the last answer done: rows and notification.
    bool Settle()
    {
        uitest::PumpMessages();
        return true;
    }

    HWND List() { return StockListColumns.listWindow; }
    std::string Cell(int row, int column) { return stockview::Cell(List(), row, column); }
    int64_t Key(const char *ticker) { return StockFind(ticker)->iKey; }

    // The main window's database closed and opened again, and the window made
    // again, as a restart of the program does (the file is kept).
    void Restart()
    {
        DestroyWindow(hMainWnd);
        MSG msg;
        while (PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        services::Stop();
        StoreClose();
        UnregisterClassA(APP_CLASS_NAME, hInst);
        ASSERT_TRUE(services::Start());
        UiDrawingObjectsCreate();
        char error[STORE_ERROR_SIZE] = "";
        ASSERT_EQ(StoreOpen(store.path.c_str(), error), 1) << error;
        RegisterWindowClass(hInst, CS_HREDRAW | CS_VREDRAW, MainWndProc, 32512,
                            (HBRUSH)(INT_PTR)(COLOR_APPWORKSPACE + 1), APP_CLASS_NAME, IDI_QUOTARION, NULL);
        ASSERT_EQ(CreateMainWindow(hInst, SW_SHOWNOACTIVATE, &hMainWnd), 1);
        uitest::PumpMessages();
    }
};

// Sets an alert as a user does: the row, Tools > Price Alert..., a bad value
// first (refused with a message, the field keeps the focus, nothing stored),
// then 420 and Set. The row is marked. A crossing answer fires once; a second
// answer past the limit does not fire again; the notification's record is the
// one expected; the history lists the firing; after a restart the rested alert
// stays quiet, and going back 0.5 % arms it again.
TEST_F(AlertProgramTest, SetThroughTheDialogFireOnceAndStayQuietAfterARestart)
{
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(1, 2) == "410.00"; }, 30000));
    stockview::Focus(List(), 1, true);

    std::string title, refusal;
    bool focusKept = false;
    Drive(IDM_PRICEALERT,
          {[&] {
               HWND d = DialogWith(IDC_ALERT_ABOVE);
               if (!d)
                   return false;
               title = Text(d);
               EXPECT_EQ(Text(GetDlgItem(d, IDC_ALERT_ABOVE)), "");  // no alert yet
               SetDlgItemTextA(d, IDC_ALERT_ABOVE, "42O");            // a letter O
               PostMessageA(d, WM_COMMAND, IDC_ALERT_SET, 0);
               return true;
           },
           AnswerMessageBox(&refusal), BackInTheDialog([&](HWND d) {
               focusKept = GetFocus() == GetDlgItem(d, IDC_ALERT_ABOVE);
               EXPECT_FALSE(AlertsHas(Key("MSFT"))) << "nothing is stored from a refused field";
               SetDlgItemTextA(d, IDC_ALERT_ABOVE, "420");
               PostMessageA(d, WM_COMMAND, IDC_ALERT_SET, 0);
           })});
    EXPECT_EQ(title, "Price Alert - MSFT");
    EXPECT_EQ(refusal, "Above must be a positive number with at most 4 decimals, for example 420.50.");
    EXPECT_TRUE(focusKept);
    AlertRule rule;
    ASSERT_TRUE(AlertsGet(Key("MSFT"), &rule));
    EXPECT_EQ(rule.above, 420 * ALERT_SCALE);
    EXPECT_EQ(rule.below, 0);

    // Marked at a glance: the mark's colour in MSFT's Ticker cell, none in GOOG's.
    RECT mark, other;
    ASSERT_TRUE(AlertMarkRect(List(), 1, &mark));
    ASSERT_TRUE(AlertMarkRect(List(), 0, &other));
    MapWindowPoints(List(), NULL, (POINT *)&mark, 2);
    MapWindowPoints(List(), NULL, (POINT *)&other, 2);
    SetWindowPos(hMainWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(hMainWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    uitest::Picture marked =
        uitest::CaptureWhen(mark, [](const uitest::Picture &p) { return p.Count(ALERT_MARK_COLOUR) > 0; });
    EXPECT_GT(marked.Count(ALERT_MARK_COLOUR), 0);
    EXPECT_EQ(uitest::CaptureScreen(other).Count(ALERT_MARK_COLOUR), 0);
    RECT window;
    GetWindowRect(hMainWnd, &window);
    uitest::Settled settled;
    EXPECT_TRUE(uitest::WritePng(uitest::CaptureWhen(window, settled), uitest::ProgramFolder() + "alerts-marked-row.png"));
    EXPECT_EQ(Cell(1, 2), "410.00");  // the Price and Change cells are the quote's
    EXPECT_EQ(Cell(1, 3), "+1.00");

    // Below the limit: nothing. Then the crossing: one notification.
    ASSERT_TRUE(TwoMoreAnswers());
    EXPECT_TRUE(balloons.empty());
    Quote("MSFT", "421.00", "+3.00");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !balloons.empty(); }, 30000));
    const NOTIFYICONDATAA &shown = balloons[0];
    EXPECT_STREQ(shown.szInfoTitle, "MSFT above 420.00");
    EXPECT_STREQ(shown.szInfo, "421.00  +3.00  Dec 10, 4:00PM EST");
    EXPECT_EQ(shown.dwInfoFlags, (DWORD)(NIIF_INFO | NIIF_RESPECT_QUIET_TIME));
    EXPECT_EQ(shown.hWnd, hMainWnd);
    EXPECT_EQ(shown.uID, (UINT)TRAY_ICON_ID);
    EXPECT_EQ(shown.uCallbackMessage, (UINT)WM_TRAY_CALLBACK);
    EXPECT_EQ(shown.cbSize, (DWORD)sizeof(NOTIFYICONDATAA));
    EXPECT_STREQ(shown.szTip, TRAY_TIP);

    // Past the limit in the next answers: no second notification.
    Quote("MSFT", "425.00", "+7.00");
    ASSERT_TRUE(TwoMoreAnswers());
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(1, 2) == "425.00"; }));
    EXPECT_EQ(balloons.size(), 1u);

    // The history dialog lists the firing.
    std::vector<std::string> history;
    std::string historyTitle;
    Drive(IDM_ALERTHISTORY, {[&] {
              HWND d = DialogWith(IDC_ALERT_HISTORY_LIST);
              if (!d)
                  return false;
              historyTitle = Text(d);
              HWND list = GetDlgItem(d, IDC_ALERT_HISTORY_LIST);
              for (int c = 0; c < 4; c++) {
                  char name[32] = "";
                  LVCOLUMNA column = {};
                  column.mask = LVCF_TEXT;
                  column.pszText = name;
                  column.cchTextMax = sizeof name;
                  SendMessageA(list, LVM_GETCOLUMNA, c, (LPARAM)&column);
                  history.push_back(name);
              }
              int rows = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
              for (int r = 0; r < rows; r++)
                  for (int c = 0; c < 4; c++)
                      history.push_back(stockview::Cell(list, r, c));
              PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
              return true;
          }});
    EXPECT_EQ(historyTitle, "Alert History");
    ASSERT_EQ(history.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(history.begin(), history.begin() + 4),
              (std::vector<std::string>{"Time", "Ticker", "Alert", "Price"}));
    EXPECT_EQ(history[4].size(), strlen("2026-12-13 20:00:00")) << history[4];
    EXPECT_EQ(std::vector<std::string>(history.begin() + 5, history.end()),
              (std::vector<std::string>{"MSFT", "above 420.00", "421.00"}));

    // A restart: the rested alert stays quiet while the price stays past it.
    Restart();
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(1, 2) == "425.00"; }, 30000));
    ASSERT_TRUE(AlertsGet(Key("MSFT"), &rule));
    EXPECT_EQ(rule.above, 420 * ALERT_SCALE);
    ASSERT_TRUE(TwoMoreAnswers());
    EXPECT_EQ(balloons.size(), 1u);
    // Back 0.5 % below the limit arms it again; the next crossing fires.
    Quote("MSFT", "417.90", "-0.10");
    ASSERT_TRUE(TwoMoreAnswers());
    EXPECT_EQ(balloons.size(), 1u);
    Quote("MSFT", "420.50", "+2.50");
    ASSERT_TRUE(uitest::PumpUntil([&] { return balloons.size() == 2; }, 30000));
    EXPECT_STREQ(balloons[1].szInfoTitle, "MSFT above 420.00");
}

// Several firings of one answer make one notification; a click on it shows the
// window and selects the first stock's row; the tray icon's own click is
// unchanged. A screenshot shows the balloon as Wine's tray draws it.
TEST_F(AlertProgramTest, SeveralFiringsMakeOneNotificationWhoseClickSelectsTheRow)
{
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(2, 2) == "193.78"; }, 30000));
    char error[STORE_ERROR_SIZE] = "";
    AlertRule googBelow = {0, 1250 * ALERT_SCALE, 0};
    AlertRule aaplMove = {0, 0, 2 * ALERT_SCALE};
    AlertRule msftAbove = {415 * ALERT_SCALE, 0, 0};
    ASSERT_EQ(AlertsSet(Key("AAPL"), "AAPL", &aaplMove, error), 1) << error;
    ASSERT_EQ(AlertsSet(Key("GOOG"), "GOOG", &googBelow, error), 1) << error;
    ASSERT_EQ(AlertsSet(Key("MSFT"), "MSFT", &msftAbove, error), 1) << error;
    ASSERT_TRUE(TwoMoreAnswers());  // nothing holds yet
    EXPECT_TRUE(balloons.empty());

    // Hidden: the cycle goes on for the alerted stocks, and all three cross in
    // one answer.
    SendMessageA(hMainWnd, WM_CLOSE, 0, 0);
    ASSERT_EQ(bHiddenInTray, 1);
    Quotes({{"GOOG", "1,249.00", "-13.89"}, {"MSFT", "416.00", "+7.00"}, {"AAPL", "198.00", "+5.24"}});
    ASSERT_TRUE(uitest::PumpUntil([&] { return !balloons.empty(); }, 30000));
    ASSERT_TRUE(TwoMoreAnswers());
    ASSERT_EQ(balloons.size(), 1u);  // one answer, one notification
    EXPECT_STREQ(balloons[0].szInfoTitle, "3 alerts: GOOG, MSFT, AAPL");
    EXPECT_STREQ(balloons[0].szInfo, "GOOG below 1250.00: 1,249.00 -13.89 Dec 10, 4:00PM EST\n"
                                     "MSFT above 415.00: 416.00 +7.00 Dec 10, 4:00PM EST\n"
                                     "AAPL move 2%: 198.00 +5.24 Dec 10, 4:00PM EST");
    EXPECT_FALSE(IsWindowVisible(hMainWnd));

    // The balloon as Wine's tray draws it: a tooltip window of its own.
    HWND tip = NULL;
    uitest::PumpUntil([&] {
        for (HWND w = GetTopWindow(NULL); w; w = GetWindow(w, GW_HWNDNEXT)) {
            char cls[64];
            GetClassNameA(w, cls, sizeof cls);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (IsWindowVisible(w) && strcmp(cls, "tooltips_class32") == 0 && pid != GetCurrentProcessId())
                tip = w;
        }
        return tip != NULL;
    }, 10000);
    if (tip) {
        RECT r;
        GetWindowRect(tip, &r);
        InflateRect(&r, 40, 40);
        RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        IntersectRect(&r, &r, &screen);
        uitest::Settled settled;
        uitest::Picture balloon = uitest::CaptureWhen(r, settled);
        EXPECT_TRUE(uitest::WritePng(balloon, uitest::ProgramFolder() + "alerts-balloon.png"));
        uitest::Picture desktop = uitest::CaptureScreen(screen);
        EXPECT_TRUE(uitest::WritePng(desktop, uitest::ProgramFolder() + "alerts-balloon-desktop.png"));
    } else {
        ADD_FAILURE() << "Wine's tray showed no balloon";
    }

    // The tray icon's own message is unchanged: a right press does nothing.
    SendMessageA(hMainWnd, WM_TRAY_CALLBACK, TRAY_ICON_ID, WM_RBUTTONDOWN);
    EXPECT_FALSE(IsWindowVisible(hMainWnd));
    // The balloon's click, as the shell reports it (Wine's tray only hides its
    // balloon when it is clicked): the window, on the first stock's row.
    stockview::Focus(List(), 2, true);
    SendMessageA(hMainWnd, WM_TRAY_CALLBACK, TRAY_ICON_ID, NIN_BALLOONUSERCLICK);
    EXPECT_TRUE(IsWindowVisible(hMainWnd));
    EXPECT_EQ(bHiddenInTray, 0);
    EXPECT_EQ(SendMessageA(List(), LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_SELECTED, 0)), 0);
    EXPECT_EQ(SendMessageA(List(), LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_FOCUSED, 0)), 0);
}

// The row's menu and the command with no focused row; a stock removed takes its
// alert with it, and a firing of it that was waiting is dropped.
TEST_F(AlertProgramTest, RowMenuAndRemoval)
{
    // No focused row: the command opens nothing.
    bool opened = false;
    steps = {[&] {
        opened = DialogWith(IDC_ALERT_ABOVE) != NULL;
        return true;
    }};
    nextStep = 0;
    UINT_PTR timer = SetTimer(NULL, 0, 30, RunStep);
    SendMessageA(hMainWnd, WM_COMMAND, IDM_PRICEALERT, 0);
    KillTimer(NULL, timer);
    EXPECT_FALSE(opened);

    // A right-click on a row selects it and opens its menu: "Price Alert...",
    // then "Remove Stock".
    HMENU menu = LoadMenuA(hInst, MAKEINTRESOURCEA(IDR_ROWMENU));
    ASSERT_NE(menu, (HMENU)NULL);
    HMENU popup = GetSubMenu(menu, 0);
    ASSERT_EQ(GetMenuItemCount(popup), 2);
    char name[64];
    GetMenuStringA(popup, 0, name, sizeof name, MF_BYPOSITION);
    EXPECT_STREQ(name, "Price Alert...");
    EXPECT_EQ(GetMenuItemID(popup, 0), (UINT)IDM_PRICEALERT);
    GetMenuStringA(popup, 1, name, sizeof name, MF_BYPOSITION);
    EXPECT_STREQ(name, "Remove Stock");
    DestroyMenu(menu);
    // The Tools menu: "Price Alert..." right after "Remove Stock".
    HMENU tools = GetSubMenu(GetMenu(hMainWnd), 0);
    GetMenuStringA(tools, 1, name, sizeof name, MF_BYPOSITION);
    EXPECT_STREQ(name, "Remove Stock");
    GetMenuStringA(tools, 2, name, sizeof name, MF_BYPOSITION);
    EXPECT_STREQ(name, "Price Alert...");
    GetMenuStringA(tools, 3, name, sizeof name, MF_BYPOSITION);
    EXPECT_STREQ(name, "Alert History...");

    bool menuShown = false;
    static bool *shownFlag;
    shownFlag = &menuShown;
    UINT_PTR close = SetTimer(NULL, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) {
        if (FindWindowA("#32768", NULL)) {
            *shownFlag = true;
            EndMenu();
        }
    });
    RECT row = {};
    row.left = LVIR_BOUNDS;
    SendMessageA(List(), LVM_GETITEMRECT, 2, (LPARAM)&row);
    POINT at = {row.left + 20, (row.top + row.bottom) / 2};
    POINT screen = at;
    ClientToScreen(List(), &screen);
    SetCursorPos(screen.x, screen.y);
    NMITEMACTIVATE click = {};
    click.hdr.hwndFrom = List();
    click.hdr.idFrom = IDC_STOCKLIST;
    click.hdr.code = NM_RCLICK;
    click.iItem = 2;
    click.ptAction = at;
    SendMessageA(hPanelDlg, WM_NOTIFY, IDC_STOCKLIST, (LPARAM)&click);
    KillTimer(NULL, close);
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(SendMessageA(List(), LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_FOCUSED, 0)), 2);
    EXPECT_EQ(SendMessageA(List(), LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_SELECTED, 0)), 2);

    // Clear from the dialog removes the alert.
    char error[STORE_ERROR_SIZE] = "";
    AlertRule rule = {0, 100 * ALERT_SCALE, 5 * ALERT_SCALE};
    ASSERT_EQ(AlertsSet(Key("AAPL"), "AAPL", &rule, error), 1) << error;
    std::vector<std::string> fields;
    Drive(IDM_PRICEALERT, {[&] {
              HWND d = DialogWith(IDC_ALERT_ABOVE);
              if (!d)
                  return false;
              for (int id : {IDC_ALERT_ABOVE, IDC_ALERT_BELOW, IDC_ALERT_MOVE})
                  fields.push_back(Text(GetDlgItem(d, id)));
              PostMessageA(d, WM_COMMAND, IDC_ALERT_CLEAR, 0);
              return true;
          }});
    EXPECT_EQ(fields.size(), 3u);
    if (fields.size() == 3) {
        EXPECT_EQ(fields[0], "");
        EXPECT_EQ(fields[1].substr(0, 3), "100");  // in the user's own decimal separator
        EXPECT_EQ(fields[2], "5");
    }
    EXPECT_FALSE(AlertsHas(Key("AAPL")));

    // Removing a stock removes its alert, in memory and in the database.
    ASSERT_EQ(AlertsSet(Key("AAPL"), "AAPL", &rule, error), 1) << error;
    int64_t aapl = Key("AAPL");
    stockview::Focus(List(), 2, true);
    SendMessageA(hMainWnd, WM_COMMAND, IDM_REMOVESTOCK, 0);
    EXPECT_EQ(SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_FALSE(AlertsHas(aapl));
    EXPECT_EQ(AlertsCount(), 0);
    std::vector<int64_t> stored;
    ASSERT_EQ(AlertStoreLoad([](int64_t key, const AlertRule *, const AlertState *,
                                void *out) { ((std::vector<int64_t> *)out)->push_back(key); },
                             &stored, error),
              1)
        << error;
    EXPECT_TRUE(stored.empty());
}

// A database that refuses the alert: "Set" says why, the dialog stays open,
// and nothing changes, in memory or on the row.
TEST_F(AlertProgramTest, AStoreThatRefusesTheAlertSaysSoAndChangesNothing)
{
    HMODULE lib = LoadLibraryA("sqlite3.dll");
    auto open = (decltype(sqlite3_open) *)(void *)GetProcAddress(lib, "sqlite3_open");
    auto exec = (decltype(sqlite3_exec) *)(void *)GetProcAddress(lib, "sqlite3_exec");
    auto close = (decltype(sqlite3_close) *)(void *)GetProcAddress(lib, "sqlite3_close");
    sqlite3 *other = nullptr;
    ASSERT_EQ(open(store.path.c_str(), &other), 0);
    ASSERT_EQ(exec(other, "create trigger refuse before insert on alerts begin select raise(abort, 'refused'); end;",
                   NULL, NULL, NULL),
              0);
    close(other);
    FreeLibrary(lib);

    stockview::Focus(List(), 0, true);
    std::string refusal;
    bool stillOpen = false;
    Drive(IDM_PRICEALERT, {[&] {
                               HWND d = DialogWith(IDC_ALERT_ABOVE);
                               if (!d)
                                   return false;
                               SetDlgItemTextA(d, IDC_ALERT_BELOW, "1000");
                               PostMessageA(d, WM_COMMAND, IDC_ALERT_SET, 0);
                               return true;
                           },
                           AnswerMessageBox(&refusal), BackInTheDialog([&](HWND d) {
                               stillOpen = true;
                               PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
                           })});
    EXPECT_EQ(refusal, "Failed to store the price alert: refused");
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(AlertsHas(Key("GOOG")));
    EXPECT_EQ(AlertsCount(), 0);
}

// A row without a price (the service says why in its Exchange cell) is never
// checked: its empty price would read as 0, at or below any "Below".
TEST_F(AlertProgramTest, AQuoteWithoutAPriceIsNeverChecked)
{
    char error[STORE_ERROR_SIZE] = "";
    AlertRule below = {0, 100 * ALERT_SCALE, 1 * ALERT_SCALE};
    ASSERT_EQ(AlertsSet(Key("AAPL"), "AAPL", &below, error), 1) << error;
    Quote("AAPL", "", "");
    {
        std::lock_guard<std::mutex> lock(mutex);
        quotes["AAPL"].exchange = "unreachable";
    }
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(2, 1) == "unreachable"; }, 30000));
    ASSERT_TRUE(TwoMoreAnswers());
    EXPECT_TRUE(balloons.empty());
    Quote("AAPL", "99.00", "-94.78");
    ASSERT_TRUE(uitest::PumpUntil([&] { return balloons.size() == 1; }, 30000));
    EXPECT_STREQ(balloons[0].szInfoTitle, "2 alerts: AAPL");  // below, and a move of 49 %
    EXPECT_STREQ(balloons[0].szInfo, "AAPL below 100.00: 99.00 -94.78 Dec 10, 4:00PM EST\n"
                                     "AAPL move 1%: 99.00 -94.78 Dec 10, 4:00PM EST");
}

// The I/O thread checks quotes while the UI thread commits: every firing is
// handed out once, none lost or doubled (the table and the waiting firings
// are shared under the alerts' lock).
TEST_F(AlertProgramTest, FiringsAreHandedOutOnceWhileQuotesArrive)
{
    service.Stop();  // this test applies its own quotes
    char error[STORE_ERROR_SIZE] = "";
    AlertRule above = {420 * ALERT_SCALE, 0, 0};
    ASSERT_EQ(AlertsSet(Key("MSFT"), "MSFT", &above, error), 1) << error;
    const int rounds = 600;  // within what waits uncommitted, so none is dropped
    std::atomic<bool> done{false};
    std::thread io([&] {
        StockItem past = {}, back = {};
        strcpy(past.ticker, "msft");
        strcpy(past.price, "421.00");
        strcpy(past.change, "+1.00");
        strcpy(back.ticker, "MSFT");
        strcpy(back.price, "410.00");
        strcpy(back.change, "-10.00");
        for (int i = 0; i < rounds; i++) {
            AlertsCheckQuote(&past);  // fires
            AlertsCheckQuote(&back);  // armed again
        }
        done = true;
    });
    static AlertFiring out[QUOTE_REQUEST_MAX_TICKERS * 3];
    int handed = 0;
    while (!done)
        handed += AlertsCommit(out, (int)(sizeof out / sizeof out[0]), 1000);
    io.join();
    handed += AlertsCommit(out, (int)(sizeof out / sizeof out[0]), 1000);
    EXPECT_EQ(handed, rounds);
    std::vector<std::string> history;
    ASSERT_EQ(AlertStoreLoadHistory(2000, [](int64_t, const char *t, const char *a, const char *, void *h) {
                  ((std::vector<std::string> *)h)->push_back(std::string(t) + " " + a);
              }, &history, error), 1) << error;
    EXPECT_EQ(history.size(), (size_t)rounds);
    EXPECT_EQ(history.front(), "MSFT above 420.00");
}

}  // namespace
