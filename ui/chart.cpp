/* The history chart; see chart.h. Reads HistorySeries, which only the UI thread
 * writes, so a paint never sees a series being filled. */
#include "ui/chart.h"

#include <string.h>

#include "market/chart_scale.h"
#include "market/history.h"
#include "ui/dpi.h"
#include "ui/globals.h"

BOOL DrawLine(HDC dc, int x1, int y1, int x2, int y2)
{
    POINT points[2] = {{x1, y1}, {x2, y2}};
    return Polyline(dc, points, 2);
}

/* The year's closing prices as one polyline in the pen, over W x H. */
static void ChartPaintSeries(HDC dc, int W, int H, HPEN pen)
{
    static POINT pts[HISTORY_MAX_VALUES];
    memset(pts, 0, sizeof pts);
    const HistoryData &series = HistorySeries;
    int count = series.count;
    if (series.maxValue == 0 || count <= 0 || count > HISTORY_MAX_VALUES)
        return;
    for (int i = 0; i < count; i++) {
        pts[i].x = ChartPointX(i, count, W);
        pts[i].y = ChartPointY(series.values[i], series.maxValue, H);
    }
    HGDIOBJ previous = SelectObject(dc, pen);
    Polyline(dc, pts, count);
    SelectObject(dc, previous);
}

/* The chart's one line when it has no year to draw, centred over the axes in
 * the dialogs' font at the window's DPI (the labels beside it use the same). */
static void ChartPaintEmptyText(HDC dc, int W, int H, int dpi)
{
    char text[96];
    HistoryChartText(text, sizeof text);
    if (!text[0])
        return;
    RECT area = {0, 0, W, H};
    HFONT font = DpiCreateDialogFont(dpi, FW_NORMAL);
    HGDIOBJ previousFont = font ? SelectObject(dc, font) : NULL;
    int previousMode = SetBkMode(dc, TRANSPARENT);
    COLORREF previousColour = SetTextColor(dc, RGB(0, 0, 0));
    DrawTextA(dc, text, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SetTextColor(dc, previousColour);
    SetBkMode(dc, previousMode);
    if (previousFont)
        SelectObject(dc, previousFont);
    if (font)
        DeleteObject(font);
}

/* What WM_PAINT draws into a client area of width x height, at the window's
 * DPI: the ticks' length (10 pixels at 96 DPI) and the pens' width (1) scaled;
 * at 96 DPI the design's own pens (the DC's default and hPenRed). */
static void ChartPaint(HDC dc, int width, int height, int dpi)
{
    const int W = width, H = height;
    const int tick = DpiScale(10, dpi);
    HPEN axisPen = NULL, seriesPen = hPenRed;
    HGDIOBJ previousPen = NULL;
    if (dpi != DPI_DESIGN) {
        axisPen = CreatePen(PS_SOLID, DpiScale(1, dpi), RGB(0, 0, 0));
        seriesPen = CreatePen(PS_SOLID, DpiScale(1, dpi), RGB(255, 0, 0));
        if (axisPen)
            previousPen = SelectObject(dc, axisPen);
    }

    DrawLine(dc, 0, H, W, H);
    DrawLine(dc, 0, 0, 0, H);
    int s = (W - tick) / 11;
    for (int i = 0; i < 12; i++)
        DrawLine(dc, i * s, H, i * s, H - tick);
    int t = H / 2;
    for (int i = 0; i < 3; i++)
        DrawLine(dc, 0, H - i * t, tick, H - i * t);
    ChartPaintSeries(dc, W, H, seriesPen ? seriesPen : hPenRed);
    ChartPaintEmptyText(dc, W, H, dpi);

    if (previousPen)
        SelectObject(dc, previousPen);
    if (axisPen)
        DeleteObject(axisPen);
    if (seriesPen && seriesPen != hPenRed)
        DeleteObject(seriesPen);
}

LRESULT CALLBACK ChartWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT rt;
        GetClientRect(window, &rt);
        ChartPaint(dc, rt.right, rt.bottom, WindowDpi(window));
        EndPaint(window, &ps);
        return 0;
    }
    WNDPROC previous = (WNDPROC)GetPropA(window, CHART_PREV_PROC_PROP);
    if (!previous)
        return DefWindowProcA(window, message, wParam, lParam);
    return CallWindowProcA(previous, window, message, wParam, lParam);
}
