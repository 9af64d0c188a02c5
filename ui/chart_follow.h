/* The chart follows the selected row of the stock list, by mouse or keyboard.
 *
 * A click asks for the clicked row's year at once, as before. A selection moved
 * any other way (the arrow keys, Home, End, Page Up/Down) settles first: each
 * move starts the wait of CHART_FOLLOW_SETTLE_MS again, and only the row still
 * selected when it ends is asked for, so running down the list with the arrow
 * keys asks for one year, not one per row passed. A row already asked for is
 * not asked again by a settle. The history's own rules keep stale answers off
 * the chart (each request abandons the previous one). UI thread only. */
#ifndef QUOTARION_UI_CHART_FOLLOW_H
#define QUOTARION_UI_CHART_FOLLOW_H

#include <windows.h>
#include <commctrl.h>

#define CHART_FOLLOW_SETTLE_MS 300

/* The list's LVN_ITEMCHANGED, as the panel receives it: a row that became
 * selected (re)starts the settle wait on the panel. */
void ChartFollowChanged(HWND panel, const NMLISTVIEW *change);

/* The list's NM_CLICK: no wait; the focused row's year is asked for now. */
void ChartFollowClick(HWND panel);

/* The row asked for is gone (a stock was removed) and any wait is dropped:
 * the next settle asks for whatever row is selected then. */
void ChartFollowForget(HWND panel);

/* 1 while a settle wait runs, else 0. For tests. */
int ChartFollowPending(void);

#endif
