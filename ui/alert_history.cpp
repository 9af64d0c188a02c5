/* The alert history dialog; see alert_history.h. */
#include "ui/alert_history.h"

#include <commctrl.h>
#include <stdio.h>

#include "res/resource.h"
#include "stocks/alert_store.h"
#include "stocks/store.h"
#include "ui/dpi.h"
#include "ui/globals.h"
#include "ui/layout.h"

void AlertHistoryFormatTime(char *out, size_t size, int64_t time)
{
    /* Seconds since 1970 to 100-nanosecond ticks since 1601. */
    ULARGE_INTEGER ticks;
    // 11644473600 is the number of seconds from 1601 to 1970, and 10000000 ticks make a second;
    // time 0 gives 116444736000000000, the FILETIME of 1970-01-01 00:00:00 UTC.
    ticks.QuadPart = (ULONGLONG)(time + 11644473600LL) * 10000000ULL;
    FILETIME utc, local;
    utc.dwLowDateTime = ticks.LowPart;
    utc.dwHighDateTime = ticks.HighPart;
    SYSTEMTIME shown;
    // A negative time, or a conversion that fails, leaves out empty rather than showing a wrong
    // date.
    if (time < 0 || !FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &shown)) {
        snprintf(out, size, "%s", "");
        return;
    }
    snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u", shown.wYear, shown.wMonth, shown.wDay, shown.wHour,
             shown.wMinute, shown.wSecond);
}

static void SetCell(HWND list, int index, int column, const char *text)
{
    LVITEMA cell;
    ZeroMemory(&cell, sizeof cell);
    cell.iSubItem = column;
    cell.pszText = (char *)text;
    SendMessageA(list, LVM_SETITEMTEXTA, (WPARAM)index, (LPARAM)&cell);
}

static void AddRow(int64_t time, const char *ticker, const char *alert, const char *price, void *context)
{
    HWND list = (HWND)context;
    char when[32];
    AlertHistoryFormatTime(when, sizeof when, time);
    LVITEMA row;
    ZeroMemory(&row, sizeof row);
    row.mask = LVIF_TEXT;
    // Appending at the current count keeps the store's order, so the first row handed over stays
    // on top.
    row.iItem = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);  /* newest first, as the store hands them */
    row.pszText = when;
    int index = (int)SendMessageA(list, LVM_INSERTITEMA, 0, (LPARAM)&row);
    // A row that could not be inserted gets no other cells.
    if (index < 0)
        return;
    SetCell(list, index, 1, ticker);
    SetCell(list, index, 2, alert);
    SetCell(list, index, 3, price);
}

static INT_PTR OnHistoryInit(HWND dialog)
{
    DpiScaleDialog(dialog, WindowDpi(dialog));
    CenterWindow(dialog);
    HWND list = GetDlgItem(dialog, IDC_ALERT_HISTORY_LIST);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    /* The columns share the list's client width: the time is the widest text. */
    static const char *const names[] = {"Time", "Ticker", "Alert", "Price"};
    static const int percent[] = {36, 18, 28, 18};
    RECT client;
    GetClientRect(list, &client);
    // Leaving room for a vertical scroll bar keeps the four columns, whose shares add up to 100,
    // from needing a horizontal one; a 417-pixel client with a 17-pixel bar gives 400, split as
    // 144, 72, 112 and 72.
    int width = client.right - GetSystemMetrics(SM_CXVSCROLL);
    for (int i = 0; i < 4; i++) {
        LVCOLUMNA column;
        ZeroMemory(&column, sizeof column);
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = (char *)names[i];
        column.cx = width * percent[i] / 100;
        column.iSubItem = i;
        SendMessageA(list, LVM_INSERTCOLUMNA, (WPARAM)i, (LPARAM)&column);
    }
    char errorText[STORE_ERROR_SIZE] = "";
    if (!AlertStoreLoadHistory(ALERT_HISTORY_SHOWN, AddRow, list, errorText)) {
        // Rows added before the failure are removed, so the list is shown empty beside the
        // message.
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        char message[160];
        snprintf(message, sizeof message, "Failed to read the alert history: %s", errorText);
        MessageBoxA(dialog, message, NULL, MB_OK | MB_ICONERROR);
    }
    // Returning 1 lets the dialog manager give the focus to the first control.
    return 1;
}

INT_PTR CALLBACK AlertHistoryDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        return OnHistoryInit(dialog);
    case WM_COMMAND:
        // "Close" and Esc both end the dialog with 0; nothing here changes any data.
        if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
            EndDialog(dialog, 0);
            return 1;
        }
        return 0;
    }
    return 0;
}

void AlertHistoryCommand(void)
{
    // The result is not used: the dialog only shows the history.
    DialogBoxParamA(hInst, MAKEINTRESOURCEA(IDD_ALERT_HISTORY), hMainWnd, AlertHistoryDlgProc, 0);
}
