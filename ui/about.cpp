/* The About dialog's procedure: fills the texts when the dialog opens, opens the
 * product's web page when the link is clicked (the dialog stays open), and
 * destroys the dialog when it is closed, clearing the main window's record of it
 * so that the next About command creates a fresh one. UI thread only. */
#include "ui/about.h"

#include "base/version.h"
#include "res/resource.h"
#include "ui/dpi.h"
#include "ui/globals.h"
#include "ui/hyperlink.h"
#include "ui/layout.h"
#include "ui/product.h"

#include <shellapi.h>
#include <stdio.h>

void SetItemFontText(HWND dialog, int itemId, const char *text, HFONT font)
{
    SendDlgItemMessageA(dialog, itemId, WM_SETFONT, (WPARAM)font, TRUE);
    SetDlgItemTextA(dialog, itemId, text);
}

/* The logo picture drawn for the dialog's DPI, while it replaces the template's. */
static HBITMAP hAboutLogo;

static BOOL CALLBACK FindBitmapStatic(HWND child, LPARAM found)
{
    if ((GetWindowLongPtrA(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) {
        *(HWND *)found = child;
        return FALSE;
    }
    return TRUE;
}

/* Shows the logo drawn nearest the dpi's scale; at 96 DPI the template's stays. */
static void AboutScaleLogo(HWND dialog, int dpi)
{
    int bitmapId = DpiLogoBitmapId(dpi);
    if (!bitmapId && !hAboutLogo)
        return;
    HWND logo = NULL;
    EnumChildWindows(dialog, FindBitmapStatic, (LPARAM)&logo);
    if (!logo)
        return;
    HBITMAP picture = (HBITMAP)LoadImageA(hInst, MAKEINTRESOURCEA(bitmapId ? bitmapId : IDB_LOGO), IMAGE_BITMAP, 0,
                                          0, LR_DEFAULTCOLOR);
    if (!picture)
        return;
    /* The static hands back the picture it showed: the template's, which it loaded,
     * or ours; either is deleted here. */
    HBITMAP previous = (HBITMAP)SendMessageA(logo, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)picture);
    if (previous && previous != picture)
        DeleteObject(previous);
    hAboutLogo = picture;
}

void AboutDpiChanged(HWND dialog)
{
    SendDlgItemMessageA(dialog, IDC_ABOUT_NAME, WM_SETFONT, (WPARAM)hFontBold, TRUE);
    SendDlgItemMessageA(dialog, IDC_ABOUT_VERSION, WM_SETFONT, (WPARAM)hFontRegular, TRUE);
}

static INT_PTR AboutInit(HWND dialog)
{
    char version[ABOUT_VERSION_SIZE];

    DpiScaleDialog(dialog, WindowDpi(dialog));
    CenterWindow(dialog);
    SendMessageA(dialog, WM_SETTEXT, 0, (LPARAM)ABOUT_TITLE);
    SetItemFontText(dialog, IDC_ABOUT_NAME, ABOUT_NAME, hFontBold);
    snprintf(version, sizeof version, ABOUT_VERSION_FORMAT, APP_VERSION);
    SetItemFontText(dialog, IDC_ABOUT_VERSION, version, hFontRegular);
    SetDlgItemTextA(dialog, IDC_ABOUT_RIGHTS, PRODUCT_RIGHTS);
    SetDlgItemTextA(dialog, IDC_ABOUT_LINK, PRODUCT_WEB_TEXT);
    MakeHyperlink(GetDlgItem(dialog, IDC_ABOUT_LINK));
    AboutScaleLogo(dialog, WindowDpi(dialog));
    return 1;
}

static void AboutCommand(HWND dialog, int id)
{
    switch (id) {
    case IDCANCEL: /* "Close"; the close box arrives as the same command */
        DestroyWindow(dialog);
        hAboutDlg = NULL;
        bAboutOpen = 0;
        break;
    case IDC_ABOUT_LINK:
        /* Whatever the notification; a failed launch shows nothing. */
        ShellExecuteA(dialog, "open", PRODUCT_WEB_URL, NULL, NULL, SW_SHOWNORMAL);
        break;
    }
}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return AboutInit(dialog);
    case WM_COMMAND:
        AboutCommand(dialog, LOWORD(wParam));
        return 0;
    case WM_DPICHANGED: {
        /* The system scales the dialog's own layout; the picture is ours. */
        const RECT *to = (const RECT *)lParam;
        SetWindowPos(dialog, NULL, to->left, to->top, to->right - to->left, to->bottom - to->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        AboutScaleLogo(dialog, HIWORD(wParam));
        return 1;
    }
    case WM_DESTROY:
        if (hAboutLogo) {
            /* The static does not delete a picture it was given. */
            DeleteObject(hAboutLogo);
            hAboutLogo = NULL;
        }
        return 0;
    }
    return 0;
}
