/* Calls handed to the user-interface thread; see ui_call.h. */
#include "base/ui_call.h"

#include <windows.h>

// A message number in the WM_APP range, handled only by this window's own class.
#define WM_UI_CALL (WM_APP + 0x51)

static HWND hUiCallWnd;

static LRESULT CALLBACK UiCallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // wParam carries the function and lParam its argument, exactly as UiCallPost packed them.
    if (message == WM_UI_CALL) {
        ((UiCallFn)wParam)((intptr_t)lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void UiCallInit(void)
{
    // A second call changes nothing, so the window stays bound to the thread that called first.
    if (hUiCallWnd)
        return;
    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = UiCallProc;
    wc.hInstance = instance;
    wc.lpszClassName = "QuotarionUiCall";
    RegisterClassA(&wc);  /* fails harmlessly when already registered */
    // HWND_MESSAGE makes the window message-only: never shown and reached only by the calls posted
    // to it.
    hUiCallWnd = CreateWindowExA(0, "QuotarionUiCall", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, instance, NULL);
}

void UiCallDone(void)
{
    if (!hUiCallWnd)
        return;
    MSG msg;
    // Queued calls run directly on this thread, drained before the window is destroyed so none is
    // lost.
    while (PeekMessageA(&msg, hUiCallWnd, WM_UI_CALL, WM_UI_CALL, PM_REMOVE))
        ((UiCallFn)msg.wParam)((intptr_t)msg.lParam);
    DestroyWindow(hUiCallWnd);
    hUiCallWnd = NULL;
}

int UiCallPost(UiCallFn fn, intptr_t argument)
{
    // Read once, so the check and the post use the same handle.
    HWND window = hUiCallWnd;
    if (!window || !fn)
        return 0;
    return PostMessageA(window, WM_UI_CALL, (WPARAM)fn, (LPARAM)argument) ? 1 : 0;
}
