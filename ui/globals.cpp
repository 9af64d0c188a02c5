/* Globals of the user interface, kept apart from the windows that write them so
 * that every module (and its tests) can use them without pulling in every window. */
#include "ui/globals.h"

HINSTANCE hInst;
HWND hMainWnd;
HBRUSH hBrushWhite;
HBRUSH hBrushGrey;
HPEN hPenRed;
HWND hPanelDlg;
HWND hAboutDlg;
int bAboutOpen;
HFONT hFontRegular;
HFONT hFontSemibold;
HFONT hFontBold;

void UiDrawingObjectsCreate(void)
{
    hBrushWhite = CreateSolidBrush(RGB(255, 255, 255));
    hBrushGrey = CreateSolidBrush(RGB(188, 194, 200));
    hPenRed = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
}
