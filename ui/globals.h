/* Globals of the user interface: the panel and About dialog handles and the
 * shared fonts. UI thread only; the fonts belong to the main window, which
 * creates them when it is created and deletes them when it is destroyed. */
#ifndef QUOTARION_UI_GLOBALS_H
#define QUOTARION_UI_GLOBALS_H

#include <windows.h>

extern HWND hPanelDlg;   /* the monitored-stocks panel; set by its initialisation */
extern HWND hAboutDlg;   /* the About dialog while it is open, else null */
extern int bAboutOpen;   /* 1 while the About dialog is open */
extern HFONT hFontRegular;
extern HFONT hFontSemibold;
extern HFONT hFontBold;

#endif
