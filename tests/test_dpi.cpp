// The main window, the About box, the add-stock, price alert and alert history
// dialogs at the screen scale Wine's LogPixels setting gives (96, 144 or 192
// DPI; the test command runs this program once in a prefix of each): every
// rectangle of the panel and every column scaled from the 96-DPI layout within
// a pixel, no text clipped, and screenshots of each (dpi-DPI-main.png,
// -about.png, -add.png, -alert.png, -alert-history.png beside the program). A
// change of DPI while running (a move to another monitor, which Wine cannot
// make) is driven with the WM_DPICHANGED Windows would send. The reasons the
// quote service gives for a row without a price come from a fake service on
// port 80, in the service's own words, and must show whole.
// QUOTARION_TEST_DPI names the DPI the prefix was made with, so a prefix that
// did not take the setting fails instead of passing at 96.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "res/resource.h"
#include "service/data/svc_records.h"
#include "stocks/alert_store.h"
#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "stocks/store.h"
#include "support/fake_service.h"
#include "support/main_window.h"
#include "support/program_services.h"
#include "support/ui.h"
#include "ui/about.h"
#include "ui/add_stock.h"
#include "ui/alert_dialog.h"
#include "ui/alert_history.h"
#include "ui/alert_mark.h"
#include "ui/dpi.h"
#include "ui/globals.h"
#include "ui/main_window.h"
#include "ui/panel.h"
#include "ui/tray_menu.h"
#include "market/chart_text.h"
#include "market/history.h"
#include "market/quote_health.h"

namespace {

// The panel's layout: rectangles {left, top, width, height} in the panel's
// client coordinates, in this order, then the list's column widths.
enum Part { PANEL, TOOLBAR, CAPTION_STOCKS, LIST, CAPTION_HISTORY, PRICE_TOP, PRICE_MIDDLE, PRICE_BOTTOM, CHART, PARTS };
const char *const aPartNames[PARTS] = {"panel",         "toolbar",   "stocks caption", "list",        "history caption",
                                       "top label",     "middle label", "bottom label", "chart"};
const int COLUMNS = 6;

struct Layout {
    int rect[PARTS][4];
    int column[COLUMNS];
};

// The layout at 96 DPI: the design's, as this program measures it at 96 DPI (where
// it must not change) and the base every other DPI is scaled from.
const Layout kLayout96 = {
    {
        {0, 0, 534, 514},
        {0, 0, 534, 58},
        {0, 58, 534, 20},
        {0, 79, 534, 230},
        {0, 310, 534, 20},
        {0, 331, 56, 16},
        {0, 414, 56, 16},
        {0, 498, 56, 16},
        {56, 331, 476, 178},
    },
    {79, 106, 106, 106, 132, 79},
};

std::vector<int> RectIn(HWND child, HWND parent)
{
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(NULL, parent, (POINT *)&r, 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Layout Measure()
{
    Layout layout = {};
    HWND parts[PARTS] = {hPanelDlg,
                         hPanelToolbar,
                         hCaptionStocks,
                         GetDlgItem(hPanelDlg, IDC_STOCKLIST),
                         hCaptionHistory,
                         GetDlgItem(hPanelDlg, IDC_PRICE_TOP),
                         GetDlgItem(hPanelDlg, IDC_PRICE_MIDDLE),
                         GetDlgItem(hPanelDlg, IDC_PRICE_BOTTOM),
                         GetDlgItem(hPanelDlg, IDC_CHART)};
    for (int p = 0; p < PARTS; p++) {
        std::vector<int> r = RectIn(parts[p], p == PANEL ? hPanelDlg : hPanelDlg);
        if (p == PANEL) {
            RECT client;
            GetClientRect(hPanelDlg, &client);
            r = {0, 0, client.right, client.bottom};
        }
        for (int i = 0; i < 4; i++)
            layout.rect[p][i] = r[i];
    }
    for (int c = 0; c < COLUMNS; c++)
        layout.column[c] = (int)SendMessageA(StockListColumns.listWindow, LVM_GETCOLUMNWIDTH, c, 0);
    return layout;
}

std::string Describe(const Layout &l)
{
    std::string s;
    for (int p = 0; p < PARTS; p++) {
        s += std::string(aPartNames[p]) + " {";
        for (int i = 0; i < 4; i++)
            s += std::to_string(l.rect[p][i]) + (i < 3 ? ", " : "}\n");
    }
    s += "columns";
    for (int c = 0; c < COLUMNS; c++)
        s += " " + std::to_string(l.column[c]);
    return s;
}

// Every rectangle and column of the layout within a pixel of the 96-DPI layout
// scaled to the dpi (exactly equal at 96 DPI), the toolbar's height too: the
// stocks caption and the list start below it.
void ExpectScaled(const Layout &actual, int dpi)
{
    const int slack = dpi == DPI_DESIGN ? 0 : 1;
    for (int p = 0; p < PARTS; p++) {
        for (int i = 0; i < 4; i++) {
            int want = DpiScale(kLayout96.rect[p][i], dpi);
            EXPECT_LE(abs(actual.rect[p][i] - want), slack)
                << aPartNames[p] << " field " << i << " at " << dpi << " DPI: " << actual.rect[p][i] << ", want " << want;
        }
    }
    // The columns are whole pixels of percentages of the list's client width (530
    // at 96 DPI): scaled, within a pixel of the percentage of the scaled width.
    const int percent[COLUMNS] = {15, 20, 20, 20, 25, 15};
    for (int c = 0; c < COLUMNS; c++) {
        int want = dpi == DPI_DESIGN ? kLayout96.column[c] : (int)(percent[c] * 530.0 * dpi / 96 / 100 + 0.5);
        EXPECT_LE(abs(actual.column[c] - want), slack) << "column " << c << " at " << dpi << " DPI: " << actual.column[c]
                                                        << ", want " << want;
    }
}

// The text's size in the font (the system font when font is null).
SIZE TextSize(HWND window, HFONT font, const std::string &text)
{
    SIZE size = {0, 0};
    HDC dc = GetDC(window);
    HGDIOBJ previous = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
    GetTextExtentPoint32A(dc, text.c_str(), (int)text.size(), &size);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return size;
}

std::string TextOf(HWND window)
{
    char text[512] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// A static or button shows its whole text on one line in its client area
// (with a button's room for its edge on each side).
void ExpectTextFits(HWND control, const char *what, int margin = 0)
{
    ASSERT_NE(control, (HWND)NULL) << what;
    std::string text = TextOf(control);
    SIZE size = TextSize(control, (HFONT)SendMessageA(control, WM_GETFONT, 0, 0), text);
    RECT client;
    GetClientRect(control, &client);
    EXPECT_LE(size.cx + 2 * margin, client.right) << what << " \"" << text << "\" is cut at the sides";
    EXPECT_LE(size.cy, client.bottom) << what << " \"" << text << "\" is cut at the top or bottom";
}

class DpiTest : public ::testing::Test {
protected:
    services::TempStore store;
    int dpi = 0;

    void SetUp() override
    {
        ASSERT_TRUE(mainwindow::Open(store, "dpi", Stored()));
        dpi = WindowDpi(hMainWnd);
        const char *expected = getenv("QUOTARION_TEST_DPI");
        if (expected) {
            ASSERT_EQ(dpi, atoi(expected)) << "the Wine prefix does not have the DPI it was made with";
        }
    }

    void TearDown() override
    {
        if (hAboutDlg)
            DestroyWindow(hAboutDlg);
        hAboutDlg = NULL;
        bAboutOpen = 0;
        mainwindow::Close(store);
    }

    virtual std::vector<const char *> Stored() { return {"GOOG", "MSFT", "AAPL"}; }

    std::string Shot(const char *what) { return "dpi-" + std::to_string(dpi) + "-" + what + ".png"; }

    // A cell's text of the stock list.
    std::string Cell(int row, int column)
    {
        char text[64] = "";
        ListView_GetItemText(StockListColumns.listWindow, row, column, text, sizeof text);
        return std::string(text);
    }

    // Saves what the screen shows of the window once two captures agree.
    void Screenshot(HWND window, const char *what)
    {
        // Wine hands a large window's pixels to the display in parts: wait until
        // two captures agree and no quarter of it is still unpainted black.
        uitest::Settled settled;
        uitest::Picture picture = uitest::CaptureOnTop(window, window, [&](const uitest::Picture &p) {
            return settled(p) && p.Count(RGB(0, 0, 0)) * 4 < p.width * p.height;
        });
        EXPECT_TRUE(uitest::WritePng(picture, uitest::ProgramFolder() + Shot(what)));
    }
};

TEST_F(DpiTest, PanelRectanglesAndColumnsScaleFromThe96DpiLayout)
{
    Layout layout = Measure();
    ExpectScaled(layout, dpi);
    if (HasFailure())
        ADD_FAILURE() << "measured at " << dpi << " DPI:\n" << Describe(layout);

    // The window's lower right corner stays on the panel's.
    RECT window, panel;
    GetWindowRect(hMainWnd, &window);
    GetWindowRect(hPanelDlg, &panel);
    EXPECT_EQ(window.right, panel.right);
    EXPECT_EQ(window.bottom, panel.bottom);

    // The fonts by height from the DPI: 8 points for the list and toolbar.
    LOGFONTA semibold = {};
    GetObjectA(hFontSemibold, sizeof semibold, &semibold);
    EXPECT_EQ(semibold.lfHeight, -MulDiv(8, dpi, 72));
    LOGFONTA bold = {};
    GetObjectA(hFontBold, sizeof bold, &bold);
    EXPECT_EQ(bold.lfWidth, DpiScale(12, dpi));
    Screenshot(hMainWnd, "main");
}

TEST_F(DpiTest, NoTextIsCutInTheListOrTheLabels)
{
    HWND list = StockListColumns.listWindow;
    HFONT listFont = (HFONT)SendMessageA(list, WM_GETFONT, 0, 0);
    HWND header = (HWND)SendMessageA(list, LVM_GETHEADER, 0, 0);
    const char *headers[] = {"Ticker", "Exchange", "Price", "Change", "Last Tx"};
    for (int c = 0; c < 5; c++) {
        RECT item;
        ASSERT_TRUE(SendMessageA(header, HDM_GETITEMRECT, c, (LPARAM)&item));
        SIZE size = TextSize(header, (HFONT)SendMessageA(header, WM_GETFONT, 0, 0), headers[c]);
        EXPECT_LE(size.cx, item.right - item.left) << headers[c];
        EXPECT_LE(size.cy, item.bottom - item.top) << headers[c];
    }
    // Rows as high as their text, and the longest cell texts a quote brings fit.
    const char *cells[] = {"GOOG", "NASDAQ", "1,234.56", "+12.34", "Dec 10, 4:00PM EST"};
    for (int c = 0; c < 5; c++) {
        RECT cell = {};
        cell.top = c;
        cell.left = LVIR_BOUNDS;
        ASSERT_TRUE(SendMessageA(list, LVM_GETSUBITEMRECT, 0, (LPARAM)&cell));
        SIZE size = TextSize(list, listFont, cells[c]);
        int width = c == 0 ? (int)SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0) : cell.right - cell.left;
        EXPECT_LE(size.cx, width) << cells[c];
        EXPECT_LE(size.cy, cell.bottom - cell.top) << cells[c];
    }

    ExpectTextFits(hCaptionStocks, "stocks caption");
    ExpectTextFits(hCaptionHistory, "history caption");
    for (int id : {IDC_PRICE_TOP, IDC_PRICE_MIDDLE, IDC_PRICE_BOTTOM}) {
        HWND label = GetDlgItem(hPanelDlg, id);
        SetWindowTextA(label, "1,234.56");  // the widest price a label shows in practice
        ExpectTextFits(label, "price label", 1);
    }
    // The toolbar's buttons hold their text and their pictures at the nearest size.
    // The control draws a text inside the button less an edge on each side and
    // ends it with "..." where that is too narrow ("Add St..." when the buttons'
    // padding was once scaled).
    const int edge = GetSystemMetrics(SM_CXEDGE);
    for (int b = 0; b < 2; b++) {
        RECT button;
        ASSERT_TRUE(SendMessageA(hPanelToolbar, TB_GETITEMRECT, b, (LPARAM)&button));
        SIZE size = TextSize(hPanelToolbar, (HFONT)SendMessageA(hPanelToolbar, WM_GETFONT, 0, 0),
                             PanelToolbarButtons[b].text);
        EXPECT_LE(size.cx + 2 * edge, button.right - button.left) << PanelToolbarButtons[b].text;
        EXPECT_GE(button.bottom - button.top, size.cy + DpiToolbarImageSize(dpi)) << PanelToolbarButtons[b].text;
    }
    HIMAGELIST images = (HIMAGELIST)SendMessageA(hPanelToolbar, TB_GETIMAGELIST, 0, 0);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(images, &cx, &cy));
    EXPECT_EQ(cx, DpiToolbarImageSize(dpi));
    EXPECT_EQ(cy, DpiToolbarImageSize(dpi));
}

TEST_F(DpiTest, NoTextIsCutInTheAboutBox)
{
    SendMessageA(hMainWnd, WM_COMMAND, IDM_ABOUT, 0);
    ASSERT_NE(hAboutDlg, (HWND)NULL);
    const struct {
        int id;
        const char *what;
    } items[] = {{IDC_ABOUT_NAME, "name"},
                 {IDC_ABOUT_VERSION, "version"},
                 {IDC_ABOUT_RIGHTS, "rights"},
                 {IDC_ABOUT_WEBLABEL, "web label"},
                 {IDC_ABOUT_LINK, "link"},
                 {IDCANCEL, "Close"}};
    for (const auto &item : items)
        ExpectTextFits(GetDlgItem(hAboutDlg, item.id), item.what, item.id == IDCANCEL ? 2 : 0);

    // The logo is the picture drawn nearest the scale, shown whole.
    HWND logo = NULL;
    for (HWND child = GetWindow(hAboutDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongPtrA(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP)
            logo = child;
    }
    ASSERT_NE(logo, (HWND)NULL);
    HBITMAP picture = (HBITMAP)SendMessageA(logo, STM_GETIMAGE, IMAGE_BITMAP, 0);
    BITMAP info = {};
    ASSERT_TRUE(GetObjectA(picture, sizeof info, &info));
    EXPECT_EQ(info.bmWidth, DpiScale(189, dpi));
    EXPECT_EQ(info.bmHeight, DpiScale(44, dpi));
    // The control takes the picture's size (its sunken edge drawn over the rim, as at 96 DPI).
    RECT shown;
    GetWindowRect(logo, &shown);
    EXPECT_EQ(shown.right - shown.left, info.bmWidth);
    EXPECT_EQ(shown.bottom - shown.top, info.bmHeight);
    Screenshot(hAboutDlg, "about");
}

TEST_F(DpiTest, NoTextIsCutInTheAddStockDialog)
{
    HWND dialog = CreateDialogParamA(hInst, MAKEINTRESOURCEA(IDD_ADDSTOCK), hMainWnd, AddStockDlgProc, 0);
    ASSERT_NE(dialog, (HWND)NULL);
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    HWND prompt = NULL;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(child) != IDC_TICKER_EDIT && GetDlgCtrlID(child) != IDC_ADD &&
            GetDlgCtrlID(child) != IDCANCEL)
            prompt = child;
    }
    ExpectTextFits(prompt, "prompt");
    ExpectTextFits(GetDlgItem(dialog, IDC_ADD), "Add", 2);
    ExpectTextFits(GetDlgItem(dialog, IDCANCEL), "Cancel", 2);
    HWND edit = GetDlgItem(dialog, IDC_TICKER_EDIT);
    SetWindowTextA(edit, "GOOG");
    RECT editRect;
    SendMessageA(edit, EM_GETRECT, 0, (LPARAM)&editRect);
    SIZE size = TextSize(edit, (HFONT)SendMessageA(edit, WM_GETFONT, 0, 0), "GOOG");
    EXPECT_LE(size.cy, editRect.bottom - editRect.top);
    Screenshot(dialog, "add");
    DestroyWindow(dialog);
}

// The price alert dialog: labels, fields and buttons whole, the dialog scaled
// from its 96-DPI size; the row's alert mark scaled too (seen behind it).
TEST_F(DpiTest, NoTextIsCutInThePriceAlertDialog)
{
    char error[STORE_ERROR_SIZE] = "";
    AlertRule rule = {4205000, 3995000, 25000};
    StockItem *msft = StockFind("MSFT");
    ASSERT_NE(msft, (StockItem *)NULL);
    ASSERT_EQ(AlertsSet(msft->iKey, "MSFT", &rule, error), 1) << error;
    RECT mark;
    ASSERT_TRUE(AlertMarkRect(StockListColumns.listWindow, 1, &mark));
    EXPECT_EQ(mark.right - mark.left, DpiScale(7, dpi));
    EXPECT_EQ(mark.bottom - mark.top, DpiScale(7, dpi));

    AlertDialogStock stock = {msft->iKey, "MSFT"};
    HWND dialog = CreateDialogParamA(hInst, MAKEINTRESOURCEA(IDD_ALERT), hMainWnd, AlertDlgProc, (LPARAM)&stock);
    ASSERT_NE(dialog, (HWND)NULL);
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    EXPECT_EQ(TextOf(dialog), "Price Alert - MSFT");
    ExpectTextFits(GetDlgItem(dialog, IDC_ALERT_ABOVE_LABEL), "Above");
    ExpectTextFits(GetDlgItem(dialog, IDC_ALERT_BELOW_LABEL), "Below");
    ExpectTextFits(GetDlgItem(dialog, IDC_ALERT_MOVE_LABEL), "Move %");
    ExpectTextFits(GetDlgItem(dialog, IDC_ALERT_SET), "Set", 2);
    ExpectTextFits(GetDlgItem(dialog, IDC_ALERT_CLEAR), "Clear", 2);
    ExpectTextFits(GetDlgItem(dialog, IDCANCEL), "Cancel", 2);
    for (int id : {IDC_ALERT_ABOVE, IDC_ALERT_BELOW, IDC_ALERT_MOVE}) {
        HWND edit = GetDlgItem(dialog, id);
        std::string text = TextOf(edit);
        EXPECT_FALSE(text.empty()) << id;  // the current alert
        RECT editRect;
        SendMessageA(edit, EM_GETRECT, 0, (LPARAM)&editRect);
        SIZE size = TextSize(edit, (HFONT)SendMessageA(edit, WM_GETFONT, 0, 0), "9999999.9999");
        EXPECT_LE(size.cy, editRect.bottom - editRect.top) << id;
        EXPECT_LE(size.cx, editRect.right - editRect.left) << id;
    }
    // The client area is the template's 190 x 98 dialog units at 96 DPI, scaled.
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_LE(abs(client.right - DpiScale(MulDiv(190, DPI_DIALOG_BASE_X, 4), dpi)), 2) << client.right;
    EXPECT_LE(abs(client.bottom - DpiScale(MulDiv(98, DPI_DIALOG_BASE_Y, 8), dpi)), 2) << client.bottom;
    Screenshot(dialog, "alert");
    DestroyWindow(dialog);
}

// The alert history: its columns' titles and a firing's texts whole.
TEST_F(DpiTest, NoTextIsCutInTheAlertHistory)
{
    AlertFiring firing = {};
    strcpy(firing.ticker, "GOOG");
    strcpy(firing.condition, "below 1250.00");
    strcpy(firing.price, "1,249.00");
    char error[STORE_ERROR_SIZE] = "";
    ASSERT_EQ(AlertStoreAddHistory(&firing, 1, 1765650000, error), 1) << error;
    HWND dialog = CreateDialogParamA(hInst, MAKEINTRESOURCEA(IDD_ALERT_HISTORY), hMainWnd, AlertHistoryDlgProc, 0);
    ASSERT_NE(dialog, (HWND)NULL);
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    EXPECT_EQ(TextOf(dialog), ALERT_HISTORY_TITLE);
    HWND list = GetDlgItem(dialog, IDC_ALERT_HISTORY_LIST);
    ASSERT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 1);
    const char *titles[] = {"Time", "Ticker", "Alert", "Price"};
    for (int c = 0; c < 4; c++) {
        int width = (int)SendMessageA(list, LVM_GETCOLUMNWIDTH, c, 0);
        char text[64] = "";
        LVITEMA cell = {};
        cell.iSubItem = c;
        cell.pszText = text;
        cell.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, 0, (LPARAM)&cell);
        // The list view leaves a few pixels' margin on each side of a cell's text.
        int margin = DpiScale(12, dpi);
        EXPECT_LE((int)SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, (LPARAM)text) + margin, width) << text;
        EXPECT_LE((int)SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, (LPARAM)titles[c]) + margin, width) << titles[c];
    }
    ExpectTextFits(GetDlgItem(dialog, IDCANCEL), "Close", 2);
    Screenshot(dialog, "alert-history");
    DestroyWindow(dialog);
}

// The work area of the window's monitor: the screen less the taskbar.
RECT WorkArea(HWND window)
{
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

// The window is made at the design's 96-DPI size, centred at it, and then fitted
// to its panel, which at 192 DPI makes it about twice as large: at any scale but
// 96 DPI it is then centred on its monitor's work area and lies within it (192
// DPI on a 1920 x 1440 screen, where a window centred at its first size ran off
// the bottom); at 96 DPI it keeps the corner the design's centring gave. Moved
// to a screen of another DPI it keeps the place the system suggests, pushed back
// within the work area where its new size would run off.
TEST_F(DpiTest, WindowIsCentredWithinTheWorkArea)
{
    const char *screen = getenv("QUOTARION_TEST_SCREEN");
    if (screen) {
        std::string size = std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                           std::to_string(GetSystemMetrics(SM_CYSCREEN));
        ASSERT_EQ(size, screen) << "the Wine prefix does not have the screen it was made with";
    }
    RECT work = WorkArea(hMainWnd);
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) {
        // Wine's desktop draws a taskbar along its bottom but leaves it in the
        // work area: a window placed at the area's bottom edge goes under it.
        EXPECT_EQ(work.bottom, GetSystemMetrics(SM_CYSCREEN)) << "Wine's work area now leaves out its taskbar";
    }
    RECT window;
    GetWindowRect(hMainWnd, &window);
    const std::string where = "window {" + std::to_string(window.left) + ", " +
                              std::to_string(window.top) + ", " + std::to_string(window.right) + ", " +
                              std::to_string(window.bottom) + "}, work area {" + std::to_string(work.left) + ", " +
                              std::to_string(work.top) + ", " + std::to_string(work.right) + ", " +
                              std::to_string(work.bottom) + "} at " + std::to_string(dpi) + " DPI";
    ASSERT_LE(window.right - window.left, work.right - work.left) << where;
    ASSERT_LE(window.bottom - window.top, work.bottom - work.top) << where;
    EXPECT_GE(window.left, work.left) << where;
    EXPECT_GE(window.top, work.top) << where;
    EXPECT_LE(window.right, work.right) << where;
    EXPECT_LE(window.bottom, work.bottom) << where;
    if (dpi == 96) {
        // The corner of a 540 x 662 window centred on the screen.
        EXPECT_EQ(window.left, (GetSystemMetrics(SM_CXSCREEN) - 540) / 2) << where;
        EXPECT_EQ(window.top, (GetSystemMetrics(SM_CYSCREEN) - 662) / 2) << where;
    } else {
        // Centred: the margins on either side differ by the odd pixel at most.
        EXPECT_LE(abs((window.left - work.left) - (work.right - window.right)), 1) << where;
        EXPECT_LE(abs((window.top - work.top) - (work.bottom - window.bottom)), 1) << where;
    }

    // A suggestion for a screen of another DPI at the work area's lower right
    // corner, as large as the window is now: the window is larger at a higher
    // DPI and must come back within the work area; at a lower one it stays there.
    const int other = dpi == 96 ? 144 : 96;
    const int width = window.right - window.left, height = window.bottom - window.top;
    RECT suggested = {work.right - width, work.bottom - height, work.right, work.bottom};
    SendMessageA(hMainWnd, WM_DPICHANGED, MAKEWPARAM(other, other), (LPARAM)&suggested);
    uitest::PumpMessages();
    RECT moved, panel;
    GetWindowRect(hMainWnd, &moved);
    GetWindowRect(hPanelDlg, &panel);
    EXPECT_EQ(moved.right, panel.right) << "the panel still fills the window";
    EXPECT_EQ(moved.bottom, panel.bottom);
    EXPECT_TRUE(moved.left >= work.left && moved.top >= work.top && moved.right <= work.right &&
                moved.bottom <= work.bottom)
        << "at " << other << " DPI the window {" << moved.left << ", " << moved.top << ", " << moved.right << ", "
        << moved.bottom << "} leaves the work area";
    if (other < dpi) {
        EXPECT_EQ(moved.left, suggested.left) << "a smaller window keeps the suggested corner";
        EXPECT_EQ(moved.top, suggested.top);
    } else {
        EXPECT_EQ(moved.right, work.right) << "a larger one is pushed back only as far as it must";
        EXPECT_EQ(moved.bottom, work.bottom);
    }
}

// A ticker the service has no price for shows why in its Exchange cell, and
// nothing else. Every reason the service gives (a status with three digits)
// must show whole in that column.
class DpiReasonTest : public DpiTest {
protected:
    FakeService service;

    std::vector<const char *> Stored() override { return {"UNKN", "NODATA", "AWAY", "GARBLE", "LIMITED", "BROKEN"}; }

    void TearDown() override
    {
        service.Stop();
        DpiTest::TearDown();
    }
};

TEST_F(DpiReasonTest, EveryReasonShowsWholeInTheExchangeColumn)
{
    char refused[SVC_EXCHANGE_SIZE], fails[SVC_EXCHANGE_SIZE];
    snprintf(refused, sizeof refused, SVC_REASON_REFUSED, 429);
    snprintf(fails, sizeof fails, SVC_REASON_FAILS, 503);
    const std::vector<QuoteRecordText> records = {
        {"UNKN", SVC_REASON_UNKNOWN, "", "", "", ""},  {"NODATA", SVC_REASON_NO_DATA, "", "", "", ""},
        {"AWAY", SVC_REASON_UNREACHABLE, "", "", "", ""}, {"GARBLE", SVC_REASON_UNREADABLE, "", "", "", ""},
        {"LIMITED", refused, "", "", "", ""},           {"BROKEN", fails, "", "", "", ""},
    };
    const std::string answer = HttpOk(LegacyQuoteBody(records), "text/javascript");
    service.handler = [answer](FakeService &, SOCKET s, const std::string &request) {
        if (request.find("/finance/info") != std::string::npos)
            FakeService::SendAll(s, answer);
    };
    ASSERT_TRUE(service.Start()) << "port 80 is taken";

    HWND list = StockListColumns.listWindow;
    auto cell = [this](int row, int column) { return Cell(row, column); };
    auto rowOf = [&](const std::string &ticker) {
        int rows = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
        for (int row = 0; row < rows; row++)
            if (cell(row, 0) == ticker)
                return row;
        return -1;
    };
    auto allShown = [&] {
        for (const QuoteRecordText &r : records)
            if (rowOf(r.ticker) < 0 || cell(rowOf(r.ticker), 1) != r.exchange)
                return false;
        return true;
    };
    ASSERT_TRUE(uitest::PumpUntil(allShown)) << "the reasons never reached the cells";

    // The room the list view wants beside a text: what it adds to the widest
    // text when it sizes a column to fit its cells (both sides' margins). The
    // column is put back at once.
    const int width = (int)SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0);
    auto textWidth = [list](const std::string &text) {
        return (int)SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, (LPARAM)text.c_str());
    };
    int widest = 0;
    for (const QuoteRecordText &r : records)
        widest = std::max(widest, textWidth(r.exchange));
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
    const int margins = (int)SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0) - widest;
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, width);
    ASSERT_GT(margins, 0);
    ASSERT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), width);

    for (const QuoteRecordText &r : records) {
        int row = rowOf(r.ticker);
        EXPECT_EQ(cell(row, 1), r.exchange);
        EXPECT_LE(textWidth(cell(row, 1)) + margins, width)
            << "\"" << r.exchange << "\" is cut at " << dpi << " DPI: " << textWidth(r.exchange) << " px of text and "
            << margins << " of margins in a column of " << width;
        for (int column : {2, 3, 4})
            EXPECT_EQ(cell(row, column), "") << r.ticker << " column " << column;
    }
    Screenshot(hMainWnd, "reasons");
}

// Windows moves the window to a monitor of another DPI and sends WM_DPICHANGED
// with the rectangle it suggests (the window scaled): the window goes there, the
// panel is laid out again for that DPI, the rows stay, and back at the first
// DPI the layout is what it was.
TEST_F(DpiTest, DpiChangeLaysThePanelOutAgainAndBack)
{
    const Layout before = Measure();
    // One step up (to a size the test display still holds), from 192 DPI down.
    const int other = dpi == 96 ? 144 : dpi == 144 ? 192 : 96;
    for (int to : {other, dpi}) {
        RECT window;
        GetWindowRect(hMainWnd, &window);
        RECT suggested = {40, 30, 40 + MulDiv(window.right - window.left, to, dpi),
                          30 + MulDiv(window.bottom - window.top, to, dpi)};
        SendMessageA(hMainWnd, WM_DPICHANGED, MAKEWPARAM(to, to), (LPARAM)&suggested);
        uitest::PumpMessages();

        Layout after = Measure();
        // Back at the first DPI the layout is what it was; at the other the panel is scaled.
        if (to == dpi) {
            for (int p = 0; p < PARTS; p++)
                for (int i = 0; i < 4; i++)
                    EXPECT_EQ(after.rect[p][i], before.rect[p][i]) << aPartNames[p] << " back at " << dpi;
        } else {
            EXPECT_EQ(after.rect[PANEL][2], DpiScale(kLayout96.rect[PANEL][2], to));
            EXPECT_EQ(after.rect[PANEL][3], DpiScale(kLayout96.rect[PANEL][3], to));
            EXPECT_EQ(after.rect[CAPTION_STOCKS][3], DpiScale(20, to));
            // The toolbar grown to the layout's height at that DPI, or higher where
            // the control by itself is (under Wine, 192 DPI on a 144-DPI screen),
            // and the stocks caption right below it.
            EXPECT_GE(after.rect[TOOLBAR][3], DpiScale(kLayout96.rect[TOOLBAR][3], to) - 1);
            EXPECT_EQ(after.rect[CAPTION_STOCKS][1], after.rect[TOOLBAR][3]);
        }
        RECT moved, panel;
        GetWindowRect(hMainWnd, &moved);
        GetWindowRect(hPanelDlg, &panel);
        EXPECT_EQ(moved.left, 40);
        EXPECT_EQ(moved.top, 30);
        EXPECT_EQ(moved.right, panel.right);
        EXPECT_EQ(moved.bottom, panel.bottom);
        EXPECT_EQ(SendMessageA(StockListColumns.listWindow, LVM_GETITEMCOUNT, 0, 0), 3) << "rows kept at " << to;
        EXPECT_EQ(SendMessageA(StockListColumns.listWindow, LVM_GETCOLUMNWIDTH, 6, 0), 0);
        LOGFONTA semibold = {};
        GetObjectA(hFontSemibold, sizeof semibold, &semibold);
        EXPECT_EQ(semibold.lfHeight, -MulDiv(8, to, 72));
    }
}

// What a user sees when prices stop: every row's Exchange cell saying the
// quote service does not answer, the chart's line saying why it is empty, and
// the tray icon's menu; the chart's line fits the chart at this DPI.
class DpiHabitsTest : public DpiTest {
protected:
    FakeService service;
    void TearDown() override
    {
        service.Stop();
        DpiTest::TearDown();
    }
};

HWND dpiMenuWindow;
RECT dpiMenuRect;
std::string dpiMenuShot;

void CALLBACK ShootTrayMenu(HWND, UINT, UINT_PTR, DWORD)
{
    HWND menu = FindWindowA("#32768", NULL);
    if (dpiMenuWindow || !menu || !IsWindowVisible(menu))
        return;
    dpiMenuWindow = menu;
    GetWindowRect(menu, &dpiMenuRect);
    RECT area;
    GetWindowRect(hMainWnd, &area);
    UnionRect(&area, &area, &dpiMenuRect);
    uitest::Settled settled;
    uitest::Picture picture = uitest::CaptureWhen(area, [&](const uitest::Picture &p) {
        return settled(p) && p.Count(RGB(0, 0, 0)) * 4 < p.width * p.height;
    });
    uitest::WritePng(picture, dpiMenuShot);
    PostMessageA(hMainWnd, WM_KEYDOWN, VK_ESCAPE, 0);  // closes the menu, choosing nothing
}

TEST_F(DpiHabitsTest, TheSilentServiceMarkerTheChartsLineAndTheTrayMenu)
{
    std::atomic<bool> answering{true};
    const std::string answer = HttpOk(LegacyQuoteBody({
        {"GOOG", "NASDAQ", "1,258.60", "-4.29", "Dec 10, 4:00PM EST", "chr"},
        {"MSFT", "NASDAQ", "47.75", "+0.28", "Dec 10, 4:00PM EST", "chg"},
        {"AAPL", "NASDAQ", "393.78", "+1.02", "Dec 10, 4:00PM EST", "chg"},
    }), "text/javascript");
    service.handler = [&](FakeService &, SOCKET s, const std::string &request) {
        if (answering && request.find("/finance/info") != std::string::npos)
            FakeService::SendAll(s, answer);
    };
    ASSERT_TRUE(service.Start()) << "port 80 is taken";
    auto cell = [this](int row, int column) { return Cell(row, column); };
    ASSERT_TRUE(uitest::PumpUntil([&] { return cell(2, 2) == "393.78"; }, 30000));
    answering = false;
    ASSERT_TRUE(uitest::PumpUntil([&] { return cell(2, 1) == QUOTE_HEALTH_SILENT_TEXT; }, 60000));
    EXPECT_EQ(cell(0, 2), "1,258.60");

    // The chart's line, whole, within the chart.
    char text[96];
    HistoryChartText(text, sizeof text);
    EXPECT_STREQ(text, CHART_TEXT_IDLE);
    HWND chart = GetDlgItem(hPanelDlg, IDC_CHART);
    RECT client;
    GetClientRect(chart, &client);
    HFONT chartFont = DpiCreateDialogFont(dpi, FW_NORMAL);
    for (const char *line : {CHART_TEXT_IDLE, CHART_TEXT_UNAVAILABLE, "No history for ABCDEFGHIJKLMNO"}) {
        SIZE size = TextSize(chart, chartFont, line);
        EXPECT_LE(size.cx, client.right) << line << " is cut at " << dpi << " DPI";
        EXPECT_LE(size.cy, client.bottom / 2) << line;
    }
    DeleteObject(chartFont);
    Screenshot(hMainWnd, "stale");

    // The tray icon's menu, opened over the window as at the icon.
    RECT window;
    GetWindowRect(hMainWnd, &window);
    SetCursorPos((window.left + window.right) / 2, (window.top + window.bottom) / 2);
    dpiMenuWindow = NULL;
    dpiMenuShot = uitest::ProgramFolder() + Shot("tray-menu");
    UINT_PTR timer = SetTimer(NULL, 0, 50, ShootTrayMenu);
    SendMessageA(hMainWnd, WM_TRAY_CALLBACK, TRAY_ICON_ID, WM_RBUTTONUP);
    KillTimer(NULL, timer);
    ASSERT_NE(dpiMenuWindow, (HWND)NULL) << "the menu never showed";
    EXPECT_TRUE(IsWindow(hMainWnd)) << "Escape chose nothing";
    // Two items of the menu font's height at this DPI, at least.
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    EXPECT_GE(dpiMenuRect.bottom - dpiMenuRect.top, 2 * abs(metrics.lfMenuFont.lfHeight));
}

} // namespace
