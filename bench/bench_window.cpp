// A helper of the idle benchmark, in two roles:
//   bench_window blank [hidden]   a blank Win32 window (the baseline of the idle CPU
//                                 figures) that only pumps messages until it is closed
//   bench_window close PREFIX     closes the top-level window whose title begins with
//                                 PREFIX as its user would (WM_CLOSE), which sends
//                                 Quotarion to the tray; exits 0 when it found one
#include <windows.h>

#include <string.h>

static LRESULT CALLBACK BlankProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static int RunBlank(int hidden)
{
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = BlankProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "QuotarionBenchBlank";
    if (!RegisterClassA(&wc))
        return 1;
    HWND window = CreateWindowA(wc.lpszClassName, "Blank window", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                540, 662, NULL, NULL, wc.hInstance, NULL);
    if (!window)
        return 1;
    ShowWindow(window, hidden ? SW_HIDE : SW_SHOW);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

static const char *sPrefix;
static HWND hFound;

static BOOL CALLBACK FindByTitle(HWND window, LPARAM unused)
{
    (void)unused;
    char title[256];
    if (GetWindowTextA(window, title, sizeof title) > 0 && strncmp(title, sPrefix, strlen(sPrefix)) == 0) {
        hFound = window;
        return FALSE;
    }
    return TRUE;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "blank") == 0)
        return RunBlank(argc >= 3 && strcmp(argv[2], "hidden") == 0);
    if (argc >= 3 && strcmp(argv[1], "close") == 0) {
        sPrefix = argv[2];
        EnumWindows(FindByTitle, 0);
        if (!hFound)
            return 1;
        PostMessageA(hFound, WM_CLOSE, 0, 0);
        return 0;
    }
    return 2;
}
