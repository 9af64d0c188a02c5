/* The mark of a stock row with a price alert: a small filled orange circle at
 * the right end of its Ticker cell, drawn after the row (the Price, Change and
 * colour cells stay as they are), its size scaled with the list's DPI. UI
 * thread, from the stock list's custom draw. */
#ifndef QUOTARION_UI_ALERT_MARK_H
#define QUOTARION_UI_ALERT_MARK_H

#include <windows.h>
#include <commctrl.h>

#define ALERT_MARK_COLOUR RGB(255, 128, 0)

/* 1 when the row of the custom draw record carries a stock with an alert. */
int AlertMarkWanted(const NMLVCUSTOMDRAW *draw);

/* Draws the mark into the row of the record (its item post-paint stage). */
void AlertMarkDraw(const NMLVCUSTOMDRAW *draw);

/* The mark's rectangle in the list's client coordinates for a row; false when
 * the row has no rectangle. */
BOOL AlertMarkRect(HWND list, int index, RECT *mark);

#endif
