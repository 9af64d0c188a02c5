/* Globals of the user interface: the instance and main window handles, the panel
 * and About dialog handles, the shared drawing objects and fonts. Set on the UI
 * thread before any other thread reads them; the fonts belong to the main window,
 * which creates them when it is created and deletes them when it is destroyed,
 * and so do the drawing objects (UiDrawingObjectsCreate makes them at start-up). */
#ifndef QUOTARION_UI_GLOBALS_H
#define QUOTARION_UI_GLOBALS_H

#include <windows.h>

extern HINSTANCE hInst;       /* set by CreateMainWindow */
extern HWND hMainWnd;         /* the main window */
extern HBRUSH hBrushWhite;    /* RGB(255,255,255); deleted by the main window */
extern HBRUSH hBrushGrey;     /* RGB(188,194,200); deleted by the main window */
extern HPEN hPenRed;          /* solid, 1 pixel, RGB(255,0,0); deleted by the main window */
extern HWND hPanelDlg;   /* the monitored-stocks panel; set by its initialisation */
extern HWND hAboutDlg;   /* the About dialog while it is open, else null */
extern int bAboutOpen;   /* 1 while the About dialog is open */
extern HFONT hFontRegular;
extern HFONT hFontSemibold;
extern HFONT hFontBold;

/* Creates hBrushWhite, hBrushGrey and hPenRed, before the main window exists.
 * UI thread; a failed creation leaves that handle null. */
void UiDrawingObjectsCreate(void);

#endif
