/* The price alert dialog and its commands; see alert_dialog.h. */
#include "ui/alert_dialog.h"

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include "base/text.h"
#include "res/resource.h"
#include "stocks/alerts.h"
#include "stocks/stocks.h"
#include "stocks/store.h"
#include "ui/dpi.h"
#include "ui/globals.h"
#include "ui/layout.h"
#include "ui/stock_rows.h"

// The edits in the order AlertCheckInput reads and reports them: OnAlertSet passes the texts in
// this order and uses the returned field number as an index here to focus the bad one, so the
// order must stay the same in both places.
static const int aAlertFields[] = {IDC_ALERT_ABOVE, IDC_ALERT_BELOW, IDC_ALERT_MOVE};

/* The user's decimal separator when it is one character, else the dot. */
static char DecimalSeparator(void)
{
    // SetField and OnAlertSet both call this, so the fields are written and read back with the
    // same character.
    char text[8] = "";
    // A failed lookup, an empty separator or one longer than one character falls back to the dot.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text) > 0 && text[0] && !text[1])
        return text[0];
    return '.';
}

static void SetField(HWND dialog, int id, int64_t value, int minDecimals, char separator)
{
    char text[32] = "";
    // A value of zero or below leaves the field empty, which is how a condition without a limit is
    // shown.
    if (value > 0)
        AlertFormatValue(text, sizeof text, value, minDecimals, separator);
    SetDlgItemTextA(dialog, id, text);
}

static INT_PTR OnAlertInit(HWND dialog, const AlertDialogStock *stock)
{
    // The pointer goes to AlertCommand's local copy, which lives until the modal DialogBoxParamA
    // returns; messages that arrive before WM_INITDIALOG read 0 from DWLP_USER, and only the
    // WM_COMMAND cases use it.
    SetWindowLongPtrA(dialog, DWLP_USER, (LONG_PTR)stock);
    DpiScaleDialog(dialog, WindowDpi(dialog));
    CenterWindow(dialog);
    char title[64];
    snprintf(title, sizeof title, ALERT_TITLE_PREFIX "%s", stock->ticker);
    SetWindowTextA(dialog, title);
    char separator = DecimalSeparator();
    AlertRule rule;
    AlertsGet(stock->key, &rule);
    SetField(dialog, IDC_ALERT_ABOVE, rule.above, 2, separator);
    SetField(dialog, IDC_ALERT_BELOW, rule.below, 2, separator);
    SetField(dialog, IDC_ALERT_MOVE, rule.move, 0, separator);
    // The 24-character limit stays below the 32-byte buffers OnAlertSet reads the fields into.
    for (int id : aAlertFields)
        SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, 24, 0);
    /* The user came to type a limit: the focus goes to the first field, its
     * text selected ("Set" stays the default button, so Enter sets). */
    SendDlgItemMessageA(dialog, IDC_ALERT_ABOVE, EM_SETSEL, 0, -1);
    SetFocus(GetDlgItem(dialog, IDC_ALERT_ABOVE));
    // Returning 0 tells the dialog manager that the focus is already set, so it does not move it
    // to the first tab stop.
    return 0;
}

static void ShowStoreFailure(HWND dialog, const char *errorText)
{
    char message[256];
    snprintf(message, sizeof message, "Failed to store the price alert: %s", errorText);
    MessageBoxA(dialog, message, NULL, MB_OK | MB_ICONERROR);
}

/* Stores the rule (a rule without conditions clears the alert) and ends the
 * dialog; a store that refused says why and leaves the dialog open. */
static INT_PTR StoreAndEnd(HWND dialog, const AlertDialogStock *stock, const AlertRule *rule)
{
    char errorText[STORE_ERROR_SIZE] = "";
    // On refusal errorText holds the store's reason. The 1 returned either way only marks the
    // command as handled; the dialog's own result comes from EndDialog.
    if (!AlertsSet(stock->key, stock->ticker, rule, errorText)) {
        ShowStoreFailure(dialog, errorText);
        return 1;
    }
    EndDialog(dialog, 1);
    return 1;
}

static INT_PTR OnAlertSet(HWND dialog, const AlertDialogStock *stock)
{
    char texts[3][32];
    for (int i = 0; i < 3; i++)
        GetDlgItemTextA(dialog, aAlertFields[i], texts[i], (int)sizeof texts[i]);
    AlertRule rule;
    char message[ALERT_MESSAGE_SIZE];
    // Anything other than ALERT_FIELD_NONE is the index of the first bad field in aAlertFields,
    // and message then holds the warning; nothing is stored.
    int bad = AlertCheckInput(texts[0], texts[1], texts[2], DecimalSeparator(), &rule, message);
    if (bad != ALERT_FIELD_NONE) {
        char title[64];
        // The message box takes the dialog's own title, "Price Alert - " and the ticker.
        GetWindowTextA(dialog, title, sizeof title);
        MessageBoxA(dialog, message, title, MB_OK | MB_ICONWARNING);
        HWND field = GetDlgItem(dialog, aAlertFields[bad]);
        SendMessageA(field, EM_SETSEL, 0, -1);
        SetFocus(field);
        return 1;
    }
    return StoreAndEnd(dialog, stock, &rule);
}

INT_PTR CALLBACK AlertDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    const AlertDialogStock *stock = (const AlertDialogStock *)GetWindowLongPtrA(dialog, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG:
        return OnAlertInit(dialog, (const AlertDialogStock *)lParam);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_ALERT_SET:
            return OnAlertSet(dialog, stock);
        case IDC_ALERT_CLEAR: {
            // "Clear" ignores the fields and stores a rule whose three conditions are all zero,
            // which clears the alert.
            AlertRule none = {0, 0, 0};
            return StoreAndEnd(dialog, stock, &none);
        }
        case IDCANCEL:
            EndDialog(dialog, 0);
            return 1;
        }
        return 0;
    }
    return 0;
}

void AlertCommand(void)
{
    /* The focused row, selected or not, as "Remove Stock" takes it. */
    int index;
    const StockItem *record = StockRowFocused(&index);
    if (!record)
        return;
    AlertDialogStock stock;
    ZeroMemory(&stock, sizeof stock);
    // The record is shared under csStockList, so the key and ticker are copied out while the lock
    // is held and the dialog only ever reads this copy.
    EnterCriticalSection(&csStockList);
    stock.key = record->iKey;
    memcpy(stock.ticker, record->ticker, sizeof stock.ticker);
    LeaveCriticalSection(&csStockList);
    // Only a result of 1 (set or cleared) repaints, so the row's mark is shown or dropped.
    if (DialogBoxParamA(hInst, MAKEINTRESOURCEA(IDD_ALERT), hMainWnd, AlertDlgProc, (LPARAM)&stock) == 1)
        InvalidateRect(StockListView(), NULL, FALSE);  /* the row's mark */
}

void AlertRowMenu(HWND list, int index, POINT screen)
{
    if (index < 0)
        return;
    // Selecting the row first makes it the focused one that "Price Alert..." and "Remove Stock"
    // act on when the chosen command arrives.
    StockRowSelect(list, index);
    HMENU menu = LoadMenuA(hInst, MAKEINTRESOURCEA(IDR_ROWMENU));
    if (!menu)
        return;
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed, instead
    // of posting it; the menu is destroyed before the command is sent on.
    int command = (int)TrackPopupMenu(GetSubMenu(menu, 0), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screen.x,
                                      screen.y, 0, hMainWnd, NULL);
    DestroyMenu(menu);
    if (command)
        SendMessageA(hMainWnd, WM_COMMAND, (WPARAM)command, 0);
}
