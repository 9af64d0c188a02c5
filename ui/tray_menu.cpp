/* The notification-area icon's menu; see tray_menu.h. */
#include "ui/tray_menu.h"

#include "res/resource.h"
#include "ui/main_window.h"

HMENU TrayMenuCreate(void)
{
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return NULL;
    if (!AppendMenuA(menu, MF_STRING, IDM_TRAY_OPEN, "Open") || !AppendMenuA(menu, MF_STRING, IDM_EXIT, "Exit")) {
        DestroyMenu(menu);
        return NULL;
    }
    SetMenuDefaultItem(menu, IDM_TRAY_OPEN, FALSE);
    return menu;
}

void TrayMenuShow(HWND window)
{
    HMENU menu = TrayMenuCreate();
    if (!menu)
        return;
    POINT at;
    GetCursorPos(&at);
    /* The owner must be the foreground window, or the menu would not close when
     * the user clicks elsewhere; the empty message afterwards lets it close at
     * once when the next click goes to another program. */
    SetForegroundWindow(window);
    UINT chosen = (UINT)TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window,
                                       NULL);
    PostMessageA(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen == IDM_TRAY_OPEN)
        RestoreFromTray();
    else if (chosen == IDM_EXIT)
        SendMessageA(window, WM_COMMAND, IDM_EXIT, 0);
}
