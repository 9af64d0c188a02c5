/* The main window and its notification-area icon; see main_window.h.
 *
 * The window owns the shared fonts and deletes them, with start-up's brushes and
 * pen, when it is destroyed. Its procedure only dispatches: one handler per
 * message. */
#include "ui/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <string.h>

#include "base/run_flags.h"
#include "base/text.h"
#include "market/quote.h"
#include "res/resource.h"
#include "ui/about.h"
#include "ui/alert_dialog.h"
#include "ui/alert_history.h"
#include "ui/dpi.h"
#include "ui/globals.h"
#include "ui/layout.h"
#include "ui/notify.h"
#include "ui/panel.h"
#include "ui/product.h"
#include "ui/stock_commands.h"
#include "ui/tray_menu.h"

void TrayIconFill(NOTIFYICONDATAA *record, HWND window, UINT callbackMessage, UINT iconId, HICON icon,
                  const char *tip, const char *balloon)
{
    NOTIFYICONDATAA &nid = *record;
    ZeroMemory(&nid, sizeof nid);
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = iconId;
    nid.uFlags = NIF_MESSAGE | NIF_TIP;
    if (icon)
        nid.uFlags |= NIF_ICON;
    if (balloon)
        nid.uFlags |= NIF_INFO;
    nid.uCallbackMessage = callbackMessage;
    nid.hIcon = icon;
    /* Every text is cut to its field; nothing is ever written past one. */
    CopyTextCut(nid.szTip, sizeof nid.szTip, tip);
    if (balloon) {
        CopyTextCut(nid.szInfoTitle, sizeof nid.szInfoTitle, tip);
        CopyTextCut(nid.szInfo, sizeof nid.szInfo, balloon);
        nid.uTimeout = 3000;
        nid.dwInfoFlags = NIIF_INFO;
    }
}

BOOL TrayIconNotify(HWND window, DWORD operation, UINT callbackMessage, UINT iconId, HICON icon, const char *tip,
                    const char *balloon)
{
    NOTIFYICONDATAA nid;
    TrayIconFill(&nid, window, callbackMessage, iconId, icon, tip, balloon);
    BOOL result = Shell_NotifyIconA(operation, &nid);
    if (icon)
        DestroyIcon(icon);  /* the shell keeps its own copy */
    return result;
}

/* The notification-area icon at the dpi: 16 pixels at 96 DPI, scaled, the icon
 * group's nearest picture, stretched if need be. TrayIconNotify frees it once
 * the shell has its own copy, so no earlier icon is left to destroy. */
static BOOL TrayIconAtDpi(HINSTANCE instance, HWND window, DWORD operation, UINT callbackMessage, int iconResource,
                          const char *tip, int dpi)
{
    int size = DpiScale(16, dpi);
    HICON icon = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(iconResource), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    return TrayIconNotify(window, operation, callbackMessage, TRAY_ICON_ID, icon, tip, NULL);
}

BOOL TrayIconAdd(HINSTANCE instance, HWND window, DWORD operation, UINT callbackMessage, int iconResource,
                 const char *tip)
{
    return TrayIconAtDpi(instance, window, operation, callbackMessage, iconResource, tip, WindowDpi(window));
}

void RestoreFromTray(void)
{
    bHiddenInTray = 0;
    /* A window minimized (before or after it was closed to the tray) would be
     * shown as a taskbar button only: bring it back to its place on the screen. */
    ShowWindow(hMainWnd, IsIconic(hMainWnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hMainWnd);
}

static void DeleteObjectAndClear(HGDIOBJ *object)
{
    if (*object) {
        DeleteObject(*object);
        *object = NULL;
    }
}

/* Puts the window's top left corner at (left, top) and its lower right corner on
 * the panel's, so the panel fills the client area, and then within the work area
 * of the monitor that rectangle is on: centred (centre 1) at creation at a scale
 * other than 96 DPI, for only now the window has its size, which there is far
 * from the design's 540 x 662; otherwise moved only as far as it must (centre 0),
 * so it stays where the design's centring or the system put it. Nothing without
 * a panel. */
static void FitWindowToPanel(HWND window, int left, int top, int centre)
{
    if (!hPanelDlg)
        return;
    RECT self, panel;
    GetWindowRect(window, &self);
    GetWindowRect(hPanelDlg, &panel);
    DpiRect want = {left, top, left, top};
    DpiRect rect = DpiChangedWindowRect(want, panel.left - self.left, panel.top - self.top, panel.right - panel.left,
                                        panel.bottom - panel.top);
    RECT fitted = {rect.left, rect.top, rect.right, rect.bottom};
    MONITORINFO monitor;
    ZeroMemory(&monitor, sizeof monitor);
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoA(MonitorFromRect(&fitted, MONITOR_DEFAULTTONEAREST), &monitor)) {
        DpiRect area = {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom};
        rect = DpiPlaceInArea(rect, area, centre);
    }
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

static LRESULT OnCreate(HWND window)
{
    hMainWnd = window;
    CenterWindow(window);
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_DATE_CLASSES;
    InitCommonControlsEx(&icc);
    InitCommonControls();
    DpiCreateSharedFonts(WindowDpi(window));
    hPanelDlg = CreateModelessDialog(hInst, window, PanelDlgProc, IDD_PANEL);
    PostMessageA(window, WM_AFTER_CREATE, 0, 0);

    /* At the design's own scale the window keeps the corner that centring it at
     * 540 x 662 gave; at any other its fitted size is far from that, and only
     * now can it be centred. */
    RECT self;
    GetWindowRect(window, &self);
    FitWindowToPanel(window, self.left, self.top, WindowDpi(window) != 96);
    return 0;
}

static LRESULT OnAfterCreate(void)
{
    TrayIconAdd(hInst, hMainWnd, NIM_ADD, WM_TRAY_CALLBACK, IDI_TRAY, TRAY_TIP);
    QuoteRefreshStart();
    return 0;
}

static LRESULT OnCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDM_ABOUT:
        if (!bAboutOpen) {
            hAboutDlg = CreateModelessDialog(hInst, window, AboutDlgProc, IDD_ABOUT);
            bAboutOpen = 1;
        }
        return 0;
    case IDM_ADDSTOCK:
        StockAdd();
        return 0;
    case IDM_REMOVESTOCK:
        StockRemove();
        return 0;
    case IDM_PRICEALERT:
        AlertCommand();
        return 0;
    case IDM_ALERTHISTORY:
        AlertHistoryCommand();
        return 0;
    case IDM_EXIT:
        DestroyWindow(window);
        return 0;
    case IDM_PRODUCTWEB:
        ShellExecuteA(hPanelDlg, "open", PRODUCT_WEB_URL, NULL, NULL, SW_SHOWNORMAL);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static LRESULT OnClose(HWND window)
{
    NotifyForget();  /* this balloon names no stock */
    TrayIconNotify(hMainWnd, NIM_MODIFY, WM_TRAY_CALLBACK, TRAY_ICON_ID, NULL, TRAY_TIP, TRAY_BALLOON);
    bHiddenInTray = 1;
    ShowWindow(window, SW_HIDE);
    return 0;
}

static LRESULT OnDestroy(void)
{
    DeleteObjectAndClear((HGDIOBJ *)&hBrushGrey);
    DeleteObjectAndClear((HGDIOBJ *)&hBrushWhite);
    DeleteObjectAndClear((HGDIOBJ *)&hPenRed);
    DeleteObjectAndClear((HGDIOBJ *)&hFontRegular);
    DeleteObjectAndClear((HGDIOBJ *)&hFontSemibold);
    DeleteObjectAndClear((HGDIOBJ *)&hFontBold);
    TrayIconNotify(hMainWnd, NIM_DELETE, WM_TRAY_CALLBACK, TRAY_ICON_ID, NULL, NULL, NULL);
    PostQuitMessage(0);
    return 0;
}

/* The window moved to a screen of another DPI (or the user changed the scale):
 * go to the rectangle Windows suggests, make the fonts for the new DPI, lay the
 * panel out again and fit the window to it at the suggested place, within the
 * work area. */
static LRESULT OnDpiChanged(HWND window, int dpi, const RECT *suggested)
{
    SetWindowPos(window, NULL, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    HFONT oldRegular = hFontRegular, oldSemibold = hFontSemibold, oldBold = hFontBold;
    DpiCreateSharedFonts(dpi);
    if (hPanelDlg)
        PanelDpiChanged(hPanelDlg, dpi);
    if (hAboutDlg)
        AboutDpiChanged(hAboutDlg);
    /* The notification-area icon at the new size (the shell swaps it in place). */
    TrayIconAtDpi(hInst, window, NIM_MODIFY, WM_TRAY_CALLBACK, IDI_TRAY, TRAY_TIP, dpi);
    /* The old fonts only once no control holds them any more. */
    if (oldRegular)
        DeleteObject(oldRegular);
    if (oldSemibold)
        DeleteObject(oldSemibold);
    if (oldBold)
        DeleteObject(oldBold);

    FitWindowToPanel(window, suggested->left, suggested->top, 0);
    return 0;
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return OnCreate(window);
    case WM_AFTER_CREATE:
        return OnAfterCreate();
    case WM_TRAY_CALLBACK:
        if (lParam == WM_LBUTTONDOWN)
            RestoreFromTray();
        else if (lParam == NIN_BALLOONUSERCLICK)
            NotifyBalloonClicked();  /* a price alert's notification */
        else if (lParam == WM_RBUTTONUP || lParam == WM_CONTEXTMENU)
            TrayMenuShow(window);
        return 0;
    case WM_COMMAND:
        return OnCommand(window, message, wParam, lParam);
    case WM_CLOSE:
        return OnClose(window);
    case WM_DESTROY:
        return OnDestroy();
    case WM_DPICHANGED:
        return OnDpiChanged(window, HIWORD(wParam), (const RECT *)lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
