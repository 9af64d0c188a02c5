/* The column widths kept across restarts; see column_widths.h. */
#include "ui/column_widths.h"

#include <commctrl.h>

#include "stocks/column_store.h"
#include "ui/column_fit.h"
#include "ui/dpi.h"

/* The list's client width at 96 DPI. */
static int ListWidthAtDesign(HWND list, int dpi)
{
    RECT client;
    GetClientRect(list, &client);
    // Back to 96 DPI to compare with the stored widths: 600 pixels at 144 DPI gives 400.
    return MulDiv(client.right, DPI_DESIGN, dpi);
}

int ColumnWidthsRestore(HWND list, int columnCount, int dpi)
{
    int widths[COLUMN_STORE_MAX];
    int count = 0;
    // Above COLUMN_STORE_MAX the widths array would be overrun; returning 0 leaves the design's
    // widths.
    if (columnCount > COLUMN_STORE_MAX || !ColumnStoreLoad(widths, COLUMN_STORE_MAX, &count))
        return 0;
    if (!ColumnWidthsFit(widths, count, columnCount, COLUMN_WIDTHS_SHOWN, ListWidthAtDesign(list, dpi)))
        return 0;
    for (int i = 0; i < columnCount; i++)
        SendMessageA(list, LVM_SETCOLUMNWIDTH, (WPARAM)i, MAKELPARAM(DpiScale(widths[i], dpi), 0));
    return 1;
}

int ColumnWidthsSave(HWND list, int columnCount, int dpi)
{
    int widths[COLUMN_STORE_MAX];
    if (!list || columnCount > COLUMN_STORE_MAX)
        return 0;
    for (int i = 0; i < columnCount; i++)
        widths[i] = MulDiv((int)SendMessageA(list, LVM_GETCOLUMNWIDTH, (WPARAM)i, 0), DPI_DESIGN, dpi);
    return ColumnStoreSave(widths, columnCount);
}
