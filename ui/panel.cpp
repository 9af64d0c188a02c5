/* The monitored-stocks panel; see panel.h.
 *
 * The layout is computed once, at initialisation, from the panel's client size:
 * toolbar, caption, list view (ending 40 per cent above the bottom), caption,
 * then the chart with its three price labels on the left. The main window fits
 * itself to the panel afterwards, so the panel handles no size changes. */
#include "ui/panel.h"

#include <stdio.h>
#include <string.h>

#include "market/history.h"
#include "res/resource.h"
#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "stocks/store.h"
#include "ui/alert_dialog.h"
#include "ui/alert_mark.h"
#include "ui/chart.h"
#include "ui/chart_follow.h"
#include "ui/column_widths.h"
#include "ui/dpi.h"
#include "ui/globals.h"
#include "ui/list_tips.h"
#include "ui/stock_commands.h"

/* Posted to the panel after a column's edge was dragged: store the widths. */
#define WM_COLUMNS_SAVE (WM_APP + 40)

#define CAPTION_TEXT_COLOUR RGB(128, 0, 0)
#define PRICE_TEXT_COLOUR RGB(0, 0, 255)
#define CHANGE_FALL_COLOUR RGB(255, 51, 0)
#define CHANGE_RISE_COLOUR RGB(0, 102, 0)

/* The widths add up to 115 per cent on purpose: the list scrolls horizontally and
 * the RowId column starts beyond its right edge. */
ListColumnTable StockListColumns = {
    IDC_STOCKLIST,
    NULL,
    7,
    {
        {15, LVCFMT_LEFT, "Ticker"},
        {20, LVCFMT_LEFT, "Exchange"},
        {20, LVCFMT_LEFT, "Price"},
        {20, LVCFMT_LEFT, "Change"},
        {25, LVCFMT_LEFT, "Last Tx"},
        {15, LVCFMT_RIGHT, "RowId"},
        {0, LVCFMT_LEFT, ""},
    },
};

ToolbarButtonDef PanelToolbarButtons[PANEL_TOOLBAR_BUTTONS] = {
    {IDB_ADDSTOCK, IDC_TB_ADDSTOCK, NULL, "Add Stock"},
    {IDB_DELETESTOCK, IDC_TB_DELETESTOCK, NULL, "Delete Stock"},
};

const int aPriceLabelIds[PRICE_LABELS] = {IDC_PRICE_TOP, IDC_PRICE_MIDDLE, IDC_PRICE_BOTTOM};

HWND hPanelToolbar;
HWND hCaptionStocks;
HWND hCaptionHistory;

/* The template's sizes (dialog units) of the panel and of each price label. */
#define PANEL_TEMPLATE_WIDTH 356
#define PANEL_TEMPLATE_HEIGHT 316
#define PRICE_LABEL_TEMPLATE_WIDTH 37
#define PRICE_LABEL_TEMPLATE_HEIGHT 10

/* The toolbar's window height at 96 DPI, as the control makes it there: the
 * 32-pixel pictures, a line of the 8-point dialog font under them, and the
 * control's own padding and margins. The other DPIs scale it; the 96-DPI font
 * cannot be measured on a screen of another DPI, whose bitmap fonts differ. */
#define PANEL_TOOLBAR_DESIGN_HEIGHT 58

/* The DPI the panel was last laid out for (the columns' widths are at it). */
static int nPanelDpi = DPI_DESIGN;

/* The price labels' font once a change of DPI replaced the template's. */
static HFONT hPanelLabelFont;

/* The toolbar's pictures at 96 DPI, in button order. */
static const int aPanelToolbarBitmaps[PANEL_TOOLBAR_BUTTONS] = {IDB_ADDSTOCK, IDB_DELETESTOCK};

int IsPriceLabel(HWND dialog, HWND control)
{
    for (int i = 0; i < PRICE_LABELS; i++) {
        if (GetDlgItem(dialog, aPriceLabelIds[i]) == control)
            return 1;
    }
    return 0;
}

static void MoveKeepingSize(HWND window, int x, int y)
{
    int width, height, top, left;
    GetChildRect(window, &width, &height, &top, &left);
    MoveWindow(window, x, y, width, height, TRUE);
}

/* The panel's and the price labels' sizes at the dpi: the template's dialog
 * units in pixels at 96 DPI, scaled. */
static void PanelScaleTemplateSizes(HWND dialog, int dpi)
{
    SetWindowPos(dialog, NULL, 0, 0, DpiScale(DpiDialogUnitsToPixels(PANEL_TEMPLATE_WIDTH, 0), dpi),
                 DpiScale(DpiDialogUnitsToPixels(PANEL_TEMPLATE_HEIGHT, 1), dpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int i = 0; i < PRICE_LABELS; i++) {
        SetWindowPos(GetDlgItem(dialog, aPriceLabelIds[i]), NULL, 0, 0,
                     DpiScale(DpiDialogUnitsToPixels(PRICE_LABEL_TEMPLATE_WIDTH, 0), dpi),
                     DpiScale(DpiDialogUnitsToPixels(PRICE_LABEL_TEMPLATE_HEIGHT, 1), dpi),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

/* The template's font for the price labels, made again at the dpi (at 96 DPI
 * after a change only; at start the dialog manager's own stays). */
static void PanelLabelFont(HWND dialog, int dpi)
{
    HFONT labelFont = DpiCreateDialogFont(dpi, FW_NORMAL);
    for (int i = 0; i < PRICE_LABELS; i++)
        SendDlgItemMessageA(dialog, aPriceLabelIds[i], WM_SETFONT, (WPARAM)labelFont, FALSE);
    if (hPanelLabelFont)
        DeleteObject(hPanelLabelFont);
    hPanelLabelFont = labelFont;
}

/* The toolbar, with its pictures at the size nearest the DPI's scale. */
static HWND PanelCreateToolbar(HWND dialog, int dpi)
{
    int imageSize = DpiToolbarImageSize(dpi);
    for (int i = 0; i < PANEL_TOOLBAR_BUTTONS; i++)
        PanelToolbarButtons[i].bitmapId = DpiToolbarBitmapId(aPanelToolbarBitmaps[i], imageSize);
    HWND toolbar = CreateBitmapToolbar(hInst, dialog, PanelToolbarButtons, PANEL_TOOLBAR_BUTTONS, 0, 0, imageSize);
    return toolbar;
}

/* Makes the toolbar as high as at 96 DPI, scaled, as the rest of the layout
 * below it. The control sizes itself from its pictures and its font plus
 * margins of its own that do not grow with the screen, so by itself it comes
 * out lower; its buttons are made taller by the difference (their widths, and
 * so their texts, stay the control's own). Never lower than the control made
 * it, so nothing in it is cut. */
static void PanelToolbarScaleHeight(HWND toolbar, int dpi)
{
    const int want = DpiScale(PANEL_TOOLBAR_DESIGN_HEIGHT, dpi);
    /* The window grows with the buttons pixel for pixel, apart from what the
     * control adds of its own around a button it is given: a second step takes
     * that up. */
    for (int step = 0; step < 2; step++) {
        RECT window, button;
        GetWindowRect(toolbar, &window);
        int extra = want - (window.bottom - window.top);
        if (extra <= 0 || !SendMessageA(toolbar, TB_GETITEMRECT, 0, (LPARAM)&button))
            return;
        DWORD size = (DWORD)SendMessageA(toolbar, TB_GETBUTTONSIZE, 0, 0);
        SendMessageA(toolbar, TB_SETBUTTONSIZE, 0, MAKELPARAM(LOWORD(size), button.bottom - button.top + extra));
        SendMessageA(toolbar, TB_AUTOSIZE, 0, 0);
    }
}

/* Lays the panel out at the dpi; every size is the design's at 96 DPI, scaled.
 * The first time it also subclasses the chart and inserts the list's columns;
 * again (after a change of DPI) it only sets the columns' widths, so the rows
 * stay. */
static void PanelLayout(HWND dialog, int dpi, int first)
{
    RECT client;
    GetClientRect(dialog, &client);
    const int H = client.bottom;
    int width, height, top, left;
#define S(size) DpiScale(size, dpi)

    HWND chart = GetDlgItem(dialog, IDC_CHART);
    if (first) {
        SetPropA(chart, CHART_PREV_PROC_PROP, (HANDLE)GetWindowLongPtrA(chart, GWLP_WNDPROC));
        SetWindowLongPtrA(chart, GWLP_WNDPROC, (LONG_PTR)ChartWndProc);
    }

    hPanelToolbar = PanelCreateToolbar(dialog, dpi);
    int toolbarHeight = 0;  /* without a toolbar the captions start at the top */
    if (hPanelToolbar) {
        SendMessageA(hPanelToolbar, WM_SETFONT, (WPARAM)hFontSemibold, TRUE);
        if (dpi != DPI_DESIGN)
            PanelToolbarScaleHeight(hPanelToolbar, dpi);
        RECT rt;
        GetWindowRect(hPanelToolbar, &rt);
        toolbarHeight = rt.bottom - rt.top;
    }

    hCaptionStocks = CreateStaticText(hInst, dialog, 0, toolbarHeight, S(390), S(20), SS_RIGHT | SS_CENTERIMAGE, 0);
    SetWindowTextMsg(hCaptionStocks, "Monitored Stocks  ");
    SendMessageA(hCaptionStocks, WM_SETFONT, (WPARAM)hFontBold, TRUE);
    StretchToRight(hCaptionStocks, 0);

    HWND list = GetDlgItem(dialog, IDC_STOCKLIST);
    GetChildRect(hCaptionStocks, &width, &height, &top, &left);
    MoveWindow(list, 0, top + height + S(1), width, S(200), TRUE);
    if (first)
        SetupListColumns(dialog, &StockListColumns);
    else
        ListColumnsResize(&StockListColumns);
    SendMessageA(list, WM_SETFONT, (WPARAM)hFontSemibold, TRUE);
    StretchToBottom(dialog, list, 0, 40);
    /* The widths the user set, over the design's, when they fit the list. */
    ColumnWidthsRestore(list, StockListColumns.columnCount, dpi);
    nPanelDpi = dpi;

    hCaptionHistory = CreateStaticText(hInst, dialog, 0, toolbarHeight, S(390), S(20), SS_RIGHT | SS_CENTERIMAGE, 0);
    GetChildRect(list, &width, &height, &top, &left);
    MoveWindow(hCaptionHistory, 0, top + height + S(1), width, S(20), TRUE);
    SetWindowTextMsg(hCaptionHistory, "1Yr Historical  ");
    SendMessageA(hCaptionHistory, WM_SETFONT, (WPARAM)hFontBold, TRUE);

    GetChildRect(hCaptionHistory, &width, &height, &top, &left);
    const int Y0 = top + height + S(1);
    const int captionWidth = width;
    MoveKeepingSize(GetDlgItem(dialog, IDC_PRICE_TOP), 0, Y0);

    HWND bottomLabel = GetDlgItem(dialog, IDC_PRICE_BOTTOM);
    int w, h;
    GetChildRect(bottomLabel, &w, &h, &top, &left);
    MoveWindow(bottomLabel, 0, H - h, w, h, TRUE);
    MoveWindow(GetDlgItem(dialog, IDC_PRICE_MIDDLE), 0, (H - Y0) / 2 + Y0 - h / 2, w, h, TRUE);

    MoveWindow(chart, w, Y0, captionWidth, S(20), TRUE);
    StretchToRight(chart, S(2));
    StretchToBottom(dialog, chart, S(5), 0);
#undef S
}

void PanelDpiChanged(HWND dialog, int dpi)
{
    DestroyBitmapToolbar(hPanelToolbar, PanelToolbarButtons, PANEL_TOOLBAR_BUTTONS);
    hPanelToolbar = NULL;
    if (hCaptionStocks)
        DestroyWindow(hCaptionStocks);
    if (hCaptionHistory)
        DestroyWindow(hCaptionHistory);
    hCaptionStocks = hCaptionHistory = NULL;
    PanelLabelFont(dialog, dpi);
    PanelScaleTemplateSizes(dialog, dpi);
    PanelLayout(dialog, dpi, 0);
    InvalidateRect(dialog, NULL, TRUE);
}

static INT_PTR OnPanelInit(HWND dialog)
{
    hPanelDlg = dialog;
    int dpi = WindowDpi(dialog);
    DpiKeepOwnDialogLayout(dialog);
    /* At 96 DPI the dialog manager has already made the template's sizes. */
    if (dpi != DPI_DESIGN) {
        PanelScaleTemplateSizes(dialog, dpi);
        PanelLabelFont(dialog, dpi);
    }
    PanelLayout(dialog, dpi, 1);
    ListTipsAttach(GetDlgItem(dialog, IDC_STOCKLIST));

    char errorText[STORE_ERROR_SIZE] = "";
    if (StoreLoadAll(StockLoadHandler, errorText)) {
        QuoteRequestBuild();
        if (!AlertsLoad(errorText)) {
            char message[256];
            snprintf(message, sizeof message, "Failed to load the price alerts from database: %s", errorText);
            MessageBoxA(NULL, message, NULL, MB_OK);
        }
    } else {
        char message[256];
        snprintf(message, sizeof message, "Failed to load stock items from database: %s", errorText);
        MessageBoxA(NULL, message, NULL, MB_OK);
    }
    return 1;
}

LRESULT StockListCustomDraw(NMLVCUSTOMDRAW *draw)
{
    switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        /* A row with a price alert gets its mark once it is drawn. */
        return CDRF_NOTIFYSUBITEMDRAW | (AlertMarkWanted(draw) ? CDRF_NOTIFYPOSTPAINT : 0);
    case CDDS_ITEMPOSTPAINT:
        AlertMarkDraw(draw);
        return CDRF_DODEFAULT;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        COLORREF text = RGB(0, 0, 0);
        if (draw->iSubItem == 3) {
            LVITEMA row;
            ZeroMemory(&row, sizeof row);
            row.mask = LVIF_PARAM;
            row.iItem = (int)draw->nmcd.dwItemSpec;
            SendMessageA(draw->nmcd.hdr.hwndFrom, LVM_GETITEMA, 0, (LPARAM)&row);
            const StockItem *item = (const StockItem *)row.lParam;
            if (item) {
                EnterCriticalSection(&csStockList);
                if (strcmp(item->ccol, "chr") == 0)
                    text = CHANGE_FALL_COLOUR;
                else if (strcmp(item->ccol, "chg") == 0)
                    text = CHANGE_RISE_COLOUR;
                LeaveCriticalSection(&csStockList);
            }
        }
        draw->clrText = text;
        draw->clrTextBk = RGB(255, 255, 255);
        return CDRF_NEWFONT;
    }
    }
    return CDRF_DODEFAULT;
}

static INT_PTR OnPanelNotify(HWND dialog, WPARAM wParam, LPARAM lParam)
{
    NMHDR *header = (NMHDR *)lParam;
    /* The list's header (its own id) forwards the end of a drag of a column's
     * edge: keep the widths then, once the list view has set the new one. */
    if ((header->code == HDN_ENDTRACKA || header->code == HDN_ENDTRACKW) &&
        GetParent(header->hwndFrom) == StockListColumns.listWindow) {
        PostMessageA(dialog, WM_COLUMNS_SAVE, 0, 0);
        return 0;
    }
    if (wParam != IDC_STOCKLIST)
        return 0;
    switch (header->code) {
    case NM_CUSTOMDRAW:
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, StockListCustomDraw((NMLVCUSTOMDRAW *)lParam));
        return 1;
    case NM_CLICK:
        ChartFollowClick(dialog);
        return 0;
    case LVN_ITEMCHANGED:
        ChartFollowChanged(dialog, (const NMLISTVIEW *)lParam);
        return 0;
    case LVN_KEYDOWN:
        if (((const NMLVKEYDOWN *)lParam)->wVKey == VK_DELETE)
            StockRemove();  /* the Delete key does what Remove Stock does */
        return 0;
    case NM_RCLICK: {
        POINT screen;
        GetCursorPos(&screen);
        AlertRowMenu(header->hwndFrom, ((NMITEMACTIVATE *)lParam)->iItem, screen);
        return 0;
    }
    }
    return 0;
}

static INT_PTR OnPanelColour(HWND dialog, HDC dc, HWND control)
{
    if (IsPriceLabel(dialog, control)) {
        SetTextColor(dc, PRICE_TEXT_COLOUR);
        SetBkColor(dc, RGB(255, 255, 255));
        return (INT_PTR)hBrushWhite;
    }
    if (control == hCaptionStocks || control == hCaptionHistory) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, CAPTION_TEXT_COLOUR);
        return (INT_PTR)hBrushGrey;
    }
    return 0;
}

/* A stock is gone: the chart may have shown it, so the history goes back to its
 * start state and the panel repaints at once. */
static INT_PTR OnStockRemoved(HWND dialog)
{
    ChartFollowForget(dialog);
    HistoryReset(dialog);  /* labels back to 0.00 with the chart, repainted at once */
    return 1;
}

static INT_PTR OnPanelDestroy(HWND dialog)
{
    ChartFollowForget(dialog);
    ListTipsDetach(StockListColumns.listWindow);
    ColumnWidthsSave(StockListColumns.listWindow, StockListColumns.columnCount, nPanelDpi);
    DestroyBitmapToolbar(hPanelToolbar, PanelToolbarButtons, PANEL_TOOLBAR_BUTTONS);
    hPanelToolbar = NULL;
    HWND chart = GetDlgItem(dialog, IDC_CHART);
    HANDLE previous = GetPropA(chart, CHART_PREV_PROC_PROP);
    if (previous)
        SetWindowLongPtrA(chart, GWLP_WNDPROC, (LONG_PTR)previous);
    RemovePropA(chart, CHART_PREV_PROC_PROP);
    StockListColumns.listWindow = NULL;
    if (hPanelLabelFont) {
        DeleteObject(hPanelLabelFont);
        hPanelLabelFont = NULL;
    }
    return 0;
}

INT_PTR CALLBACK PanelDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnPanelInit(dialog);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_TB_ADDSTOCK:
            StockAdd();
            break;
        case IDC_TB_DELETESTOCK:
            StockRemove();
            break;
        }
        return 0;
    case WM_NOTIFY:
        return OnPanelNotify(dialog, wParam, lParam);
    case WM_STOCK_REMOVED:
        return OnStockRemoved(dialog);
    case WM_COLUMNS_SAVE:
        ColumnWidthsSave(StockListColumns.listWindow, StockListColumns.columnCount, nPanelDpi);
        return 1;
    case WM_CTLCOLORSTATIC:
        return OnPanelColour(dialog, (HDC)wParam, (HWND)lParam);
    case WM_DESTROY:
        return OnPanelDestroy(dialog);
    }
    return 0;
}
