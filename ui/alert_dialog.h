/* The price alert of one stock: the modal dialog (template IDD_ALERT) with its
 * fields "Above", "Below" and "Move %" and its buttons "Set" (the default),
 * "Clear" and "Cancel", and the command that opens it for the focused row.
 * UI thread. */
#ifndef QUOTARION_UI_ALERT_DIALOG_H
#define QUOTARION_UI_ALERT_DIALOG_H

#include <windows.h>

#include <stdint.h>

#include "stocks/stock_item.h"

#define ALERT_TITLE_PREFIX "Price Alert - "

/* What the dialog is opened for: the stock's key and ticker. */
struct AlertDialogStock {
    int64_t key;
    char ticker[TICKER_SIZE];
};

/* Ends with 1 when the alert was set or cleared, 0 when nothing changed
 * (Cancel, Esc, or a store that refused). Input is checked before "Set" closes
 * it: a bad field gets a message and the focus, and nothing is stored.
 * lParam: the AlertDialogStock. */
INT_PTR CALLBACK AlertDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/* The Tools menu's "Price Alert...": the dialog for the focused row's stock;
 * nothing when no row has the focus. Repaints the list after a change, so the
 * row's mark follows. */
void AlertCommand(void);

/* A right-click on a row of the stock list: selects and focuses it and opens
 * the row's menu ("Price Alert...", "Remove Stock") at the screen point; the
 * command chosen goes to the main window. Nothing for index < 0. */
void AlertRowMenu(HWND list, int index, POINT screen);

#endif
