/* The "Alert History..." dialog (template IDD_ALERT_HISTORY): the last
 * ALERT_HISTORY_SHOWN firings of the price alerts, newest first, in the columns
 * Time (local), Ticker, Alert and Price. UI thread. */
#ifndef QUOTARION_UI_ALERT_HISTORY_H
#define QUOTARION_UI_ALERT_HISTORY_H

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#define ALERT_HISTORY_SHOWN 100
#define ALERT_HISTORY_TITLE "Alert History"

/* Ends with 0 (Close or Esc). A history the store cannot read is shown empty,
 * with a message saying why. */
INT_PTR CALLBACK AlertHistoryDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/* The Tools menu's "Alert History...": runs the dialog. */
void AlertHistoryCommand(void);

/* A time in seconds since 1970 (UTC) as local "YYYY-MM-DD HH:MM:SS". */
void AlertHistoryFormatTime(char *out, size_t size, int64_t time);

#endif
