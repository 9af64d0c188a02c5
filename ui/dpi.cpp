/* The screen scale of the user interface; see dpi.h. */
#include "ui/dpi.h"

#include <commctrl.h>
#include <string.h>

#include "res/resource.h"
#include "ui/globals.h"

typedef UINT(WINAPI *GetDpiForWindowFn)(HWND);
typedef BOOL(WINAPI *SetDialogDpiChangeBehaviorFn)(HWND, int, int);

/* The user32 entry point of that name, or null on a system without it. */
static FARPROC User32Entry(const char *name)
{
    HMODULE user32 = GetModuleHandleA("user32.dll");
    return user32 ? GetProcAddress(user32, name) : NULL;
}

int WindowDpi(HWND window)
{
    GetDpiForWindowFn getDpi = (GetDpiForWindowFn)(void (*)(void))User32Entry("GetDpiForWindow");
    if (getDpi && window) {
        UINT dpi = getDpi(window);
        if (dpi > 0)
            return (int)dpi;
    }
    HDC dc = GetDC(window);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc)
        ReleaseDC(window, dc);
    return dpi > 0 ? dpi : DPI_DESIGN;
}

/* The cell height the font mapper gives a logical font whose height is 0. */
static int DefaultCellHeight(const LOGFONTA *design)
{
    int height = 0;
    HFONT font = CreateFontIndirectA(design);
    HDC dc = GetDC(NULL);
    if (font && dc) {
        HGDIOBJ previous = SelectObject(dc, font);
        TEXTMETRICA metrics;
        if (GetTextMetricsA(dc, &metrics))
            height = metrics.tmHeight;
        SelectObject(dc, previous);
    }
    if (dc)
        ReleaseDC(NULL, dc);
    if (font)
        DeleteObject(font);
    return height;
}

HFONT DpiCreateFont(const LOGFONTA *design, int dpi)
{
    if (dpi <= 0 || dpi == DPI_DESIGN)
        return CreateFontIndirectA(design);
    LOGFONTA scaled = *design;
    /* A positive height is the cell height, a negative one the character height:
     * either scales alike. */
    int height = design->lfHeight ? design->lfHeight : DefaultCellHeight(design);
    scaled.lfHeight = DpiScale(height, dpi);
    scaled.lfWidth = DpiScale(design->lfWidth, dpi);
    return CreateFontIndirectA(&scaled);
}

HFONT DpiCreateDialogFont(int dpi, int weight)
{
    if (dpi <= 0)
        dpi = DPI_DESIGN;
    LOGFONTA lf;
    ZeroMemory(&lf, sizeof lf);
    lf.lfHeight = -MulDiv(8, dpi, 72);
    lf.lfWeight = weight;
    if (dpi == DPI_DESIGN) {
        strcpy(lf.lfFaceName, "MS Sans Serif");
    } else {
        /* The bitmap face's average character width too, scaled: an outline face
         * standing in for it (another one where Microsoft Sans Serif is missing)
         * then sets each text as wide as the design's dialog units expect. */
        lf.lfWidth = DpiScale(DPI_DIALOG_FONT_WIDTH, dpi);
        strcpy(lf.lfFaceName, "Microsoft Sans Serif");
    }
    return CreateFontIndirectA(&lf);
}

void DpiCreateSharedFonts(int dpi)
{
    LOGFONTA lf;
    ZeroMemory(&lf, sizeof lf);
    lf.lfWidth = 10;
    hFontRegular = DpiCreateFont(&lf, dpi);

    hFontSemibold = DpiCreateDialogFont(dpi, 600);

    ZeroMemory(&lf, sizeof lf);
    lf.lfWidth = 12;
    lf.lfWeight = 700;
    hFontBold = DpiCreateFont(&lf, dpi);
}

static const int aToolbarSizes[] = {32, 48, 64};

int DpiToolbarImageSize(int dpi)
{
    return DpiNearestSize(DpiScale(32, dpi), aToolbarSizes, 3);
}

int DpiToolbarBitmapId(int bitmapId, int imageSize)
{
    if (imageSize == 48) {
        if (bitmapId == IDB_ADDSTOCK)
            return IDB_ADDSTOCK_48;
        if (bitmapId == IDB_DELETESTOCK)
            return IDB_DELETESTOCK_48;
    } else if (imageSize == 64) {
        if (bitmapId == IDB_ADDSTOCK)
            return IDB_ADDSTOCK_64;
        if (bitmapId == IDB_DELETESTOCK)
            return IDB_DELETESTOCK_64;
    }
    return bitmapId;
}

int DpiLogoBitmapId(int dpi)
{
    static const int heights[] = {44, 66, 88};
    int height = DpiNearestSize(DpiScale(44, dpi), heights, 3);
    if (height == 66)
        return IDB_LOGO_150;
    if (height == 88)
        return IDB_LOGO_200;
    return 0;
}

/* A length the dialog manager made of dialog units with base unit `base` (pixels
 * per 4 horizontal or 8 vertical units), back in units and then in pixels at 96
 * DPI (DPI_DIALOG_BASE_X or _Y per the same), scaled to the dpi. */
static int DialogLength(int pixels, int base, int base96, int dpi)
{
    if (base <= 0)
        return pixels;
    return DpiScale(MulDiv(pixels, base96, base), dpi);
}

void DpiScaleDialog(HWND dialog, int dpi)
{
    if (dpi <= 0 || dpi == DPI_DESIGN)
        return;
    RECT units = {0, 0, 4, 8};
    if (!MapDialogRect(dialog, &units))
        return;
    const int bx = units.right, by = units.bottom;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(NULL, dialog, (POINT *)&r, 2);
        /* Position and size each from its own units, so a control keeps the
         * height its text was given (13 pixels at 96 DPI gives 20 at 144). */
        int left = DialogLength(r.left, bx, DPI_DIALOG_BASE_X, dpi);
        int top = DialogLength(r.top, by, DPI_DIALOG_BASE_Y, dpi);
        int width = DialogLength(r.right - r.left, bx, DPI_DIALOG_BASE_X, dpi);
        int height = DialogLength(r.bottom - r.top, by, DPI_DIALOG_BASE_Y, dpi);
        MoveWindow(child, left, top, width, height, FALSE);
    }
    RECT client, outer;
    GetClientRect(dialog, &client);
    GetWindowRect(dialog, &outer);
    int width = DialogLength(client.right, bx, DPI_DIALOG_BASE_X, dpi) + (outer.right - outer.left) - client.right;
    int height = DialogLength(client.bottom, by, DPI_DIALOG_BASE_Y, dpi) + (outer.bottom - outer.top) - client.bottom;
    SetWindowPos(dialog, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DpiKeepOwnDialogLayout(HWND dialog)
{
    /* DDC_DISABLE_ALL (1) in both the mask and the values. */
    SetDialogDpiChangeBehaviorFn set =
        (SetDialogDpiChangeBehaviorFn)(void (*)(void))User32Entry("SetDialogDpiChangeBehavior");
    if (set)
        set(dialog, 1, 1);
}
