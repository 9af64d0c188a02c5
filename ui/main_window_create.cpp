/* The main window's class and its creation, the last steps of start-up before
 * the message loop. */
#include "ui/main_window.h"

#include "base/version.h"
#include "res/resource.h"
#include "ui/globals.h"

// Zero-filling the record leaves every field not set here (class extra bytes, small icon) at zero;
// an iconId or cursorId of 0 gives no icon or cursor, and the cursor comes from the system's own
// set (NULL instance); returns 0 when registration fails.
ATOM RegisterWindowClass(HINSTANCE instance, UINT classStyle, WNDPROC proc, int cursorId, HBRUSH background,
                         const char *className, int iconId, const char *menuName)
{
    WNDCLASSEXA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = classStyle;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = iconId ? LoadIconA(instance, MAKEINTRESOURCEA(iconId)) : NULL;
    wc.hCursor = cursorId ? LoadCursorA(NULL, MAKEINTRESOURCEA(cursorId)) : NULL;
    wc.hbrBackground = background;
    wc.lpszMenuName = menuName;
    wc.lpszClassName = className;
    return RegisterClassExA(&wc);
}

int CreateMainWindow(HINSTANCE instance, int showCommand, HWND *window)
{
    // hInst must be set before CreateWindowExA, because WM_CREATE runs inside that call and
    // OnCreate creates the panel dialog from hInst.
    hInst = instance;
    HMENU menu = LoadMenuA(instance, MAKEINTRESOURCEA(IDR_MAINMENU));
    // Created at (0, 0) with the design's size; OnCreate then centres it and fits it to the panel.
    HWND wnd = CreateWindowExA(0, APP_CLASS_NAME, APP_TITLE, WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, APP_WIDTH,
                               APP_HEIGHT, NULL, menu, instance, NULL);
    // On failure *window is left untouched.
    if (!wnd)
        return 0;
    *window = wnd;
    ShowWindow(wnd, showCommand);
    UpdateWindow(wnd);
    return 1;
}

ATOM MainWindowRegisterClass(HINSTANCE instance)
{
    // Passing a system colour plus one as the background selects that colour's system brush.
    return RegisterWindowClass(instance, CS_HREDRAW | CS_VREDRAW, MainWndProc, 32512 /* IDC_ARROW */,
                               (HBRUSH)(INT_PTR)(COLOR_APPWORKSPACE + 1), APP_CLASS_NAME, IDI_QUOTARION, NULL);
}
