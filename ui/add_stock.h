/* The modal add-stock dialog (template IDD_ADDSTOCK): one edit for the ticker,
 * Add and Cancel. Run by the add-stock command (stock_commands.h). UI thread. */
#ifndef QUOTARION_UI_ADD_STOCK_H
#define QUOTARION_UI_ADD_STOCK_H

#include <windows.h>

#define ADD_STOCK_TITLE "Add new stock"

/* The ticker the add-stock dialog ended with (at most 15 characters). */
extern char szNewTicker[16];

/* Ends with 1 (Add; the ticker is in szNewTicker) or 0 (Cancel). A ticker with a
 * character a request line cannot carry is refused with a message, and the
 * dialog stays open. */
INT_PTR CALLBACK AddStockDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
