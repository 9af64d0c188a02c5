/* The notification-area icon's right-click menu: "Open" (the default item,
 * shown bold; what a left click does) and "Exit" (the command of Tools > Exit,
 * so the program ends exactly as from the menu bar). UI thread only. */
#ifndef QUOTARION_UI_TRAY_MENU_H
#define QUOTARION_UI_TRAY_MENU_H

#include <windows.h>

/* A new pop-up menu with the two items, "Open" the default; the caller
 * destroys it. Null when the system cannot make one. */
HMENU TrayMenuCreate(void);

/* Shows the menu at the cursor for the icon's owner window and carries out the
 * chosen item: "Open" restores the window, "Exit" sends the window
 * IDM_EXIT. Returns when the menu has closed. */
void TrayMenuShow(HWND window);

#endif
