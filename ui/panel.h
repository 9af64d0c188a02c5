/* The monitored-stocks panel: the whole client area of the main window. From top
 * to bottom a toolbar, the caption "Monitored Stocks  ", the stock list view, the
 * caption "1Yr Historical  ", and the history chart with three price labels on
 * its left. UI thread only. */
#ifndef QUOTARION_UI_PANEL_H
#define QUOTARION_UI_PANEL_H

#include <windows.h>
#include <commctrl.h>

#include "ui/layout.h"
#include "ui/toolbar.h"

#define PANEL_TOOLBAR_BUTTONS 2
#define PRICE_LABELS 3

/* The panel's tables and child windows. StockListColumns.listWindow is the stock
 * list view once the panel has set up its columns (the rows, stock_rows.h, reach
 * the list view through it). */
extern ListColumnTable StockListColumns;
extern ToolbarButtonDef PanelToolbarButtons[PANEL_TOOLBAR_BUTTONS];
extern const int aPriceLabelIds[PRICE_LABELS];

extern HWND hPanelToolbar;
extern HWND hCaptionStocks;
extern HWND hCaptionHistory;

INT_PTR CALLBACK PanelDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT StockListCustomDraw(NMLVCUSTOMDRAW *draw);
int IsPriceLabel(HWND dialog, HWND control);
/* Lays the panel out again for a new DPI (the main window's WM_DPICHANGED, after
 * it made the shared fonts for that DPI): new toolbar and captions, the template
 * sizes and every placement scaled, the columns' widths set again; the rows, the
 * chart and the labels' texts stay. The main window fits itself afterwards. */
void PanelDpiChanged(HWND dialog, int dpi);

#endif
