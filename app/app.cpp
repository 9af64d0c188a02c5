/* Start-up, message loop and shutdown.
 *
 * The background services start after the store has opened and stop after the
 * message loop, as one pair (services.h), so the tests run the same order. The
 * store closes once no other thread is left. */
#include "app/app.h"

#include <stdio.h>

#include "app/services.h"
#include "net/sock.h"
#include "stocks/store.h"
#include "ui/globals.h"
#include "ui/main_window.h"

HANDLE hReenterMutex;

int CheckSingleInstance(void)
{
    hReenterMutex = CreateMutexA(NULL, TRUE, APP_MUTEX_NAME);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (hReenterMutex) {
            ReleaseMutex(hReenterMutex);
            CloseHandle(hReenterMutex);
        }
        hReenterMutex = NULL;
        return 1;
    }
    return 0;
}

void SetWorkingDirectory(void)
{
    /* The program file's own path, not the command line: a quoted path, another
     * letter case or another file name must not leave the database elsewhere.
     * Wide characters, so that folders with any name work. */
    WCHAR path[512];
    DWORD length = GetModuleFileNameW(NULL, path, 512);
    if (length == 0 || length >= 512)
        return;  /* failed or cut: keep the current directory */
    WCHAR *slash = NULL;
    for (WCHAR *p = path; *p; p++) {
        if (*p == L'\\' || *p == L'/')
            slash = p;
    }
    if (!slash)
        return;
    slash[1] = 0;
    SetCurrentDirectoryW(path);
}

static void ReleaseReenterMutex(void)
{
    if (hReenterMutex) {
        ReleaseMutex(hReenterMutex);
        CloseHandle(hReenterMutex);
        hReenterMutex = NULL;
    }
}

/* What a failed start of the socket layer means to the user. */
static const char *NetworkStartError(int result)
{
    switch (result) {
    case SOCK_WSA_FAILED:
        return "Windows Sockets 2.2 is not available";
    case SOCK_ERR_SYSTEM:
        return "a network thread could not be started";
    default:
        return "the socket layer did not start";
    }
}

int AppMain(HINSTANCE instance, int showCommand)
{
    if (CheckSingleInstance())
        return 0;
    SetWorkingDirectory();

    char errorText[STORE_ERROR_SIZE] = "";
    if (!StoreOpen(APP_DATABASE_FILE, errorText)) {
        char message[256];
        snprintf(message, sizeof message, "Failed to open database: %s", errorText);
        MessageBoxA(NULL, message, NULL, MB_OK);
        ReleaseReenterMutex();
        return 0;
    }

    /* Without the socket layer no quote could ever arrive: say so and end,
     * rather than show a list that never fills. */
    int network = ServicesStart();
    if (network != SOCK_OK) {
        char message[256];
        snprintf(message, sizeof message, "Failed to start network: %s", NetworkStartError(network));
        MessageBoxA(NULL, message, NULL, MB_OK);
        ServicesStop();
        ReleaseReenterMutex();
        StoreClose();
        return 0;
    }

    UiDrawingObjectsCreate();

    MainWindowRegisterClass(instance);
    if (!CreateMainWindow(instance, showCommand, &hMainWnd))
        return 0;

    MSG msg;
    ZeroMemory(&msg, sizeof msg);
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    ServicesStop();
    ReleaseReenterMutex();
    StoreClose();
    return (int)msg.wParam;
}
