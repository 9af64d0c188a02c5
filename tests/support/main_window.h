// The program's main window for the window tests, made as start-up makes it:
// the background services, the drawing objects, a store holding the given
// tickers, the window class and the window with its after-create work done;
// and taken down again as shutdown does. UI (test) thread only.
#ifndef QUOTARION_TESTS_SUPPORT_MAIN_WINDOW_H
#define QUOTARION_TESTS_SUPPORT_MAIN_WINDOW_H

#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "res/resource.h"
#include "stocks/stocks.h"
#include "stocks/store.h"
#include "support/program_services.h"
#include "support/ui.h"
#include "ui/globals.h"
#include "ui/main_window.h"

namespace mainwindow {

// Opens the store `name` in a folder of its own holding `tickers`, then makes
// the main window into hMainWnd. A failure says which step failed; what was
// made so far is for Close to take down.
inline ::testing::AssertionResult Open(services::TempStore &store, const char *name,
                                       const std::vector<const char *> &tickers)
{
    uitest::InitProcess();
    bAboutOpen = 0;
    hAboutDlg = NULL;
    if (!services::Start())
        return ::testing::AssertionFailure() << "the background services did not start";
    UiDrawingObjectsCreate();  // the main window deletes them when it is destroyed
    char error[STORE_ERROR_SIZE];
    if (!store.Open(name, error))
        return ::testing::AssertionFailure() << error;
    for (const char *t : tickers) {
        StockItem item = {};
        strcpy(item.ticker, t);
        if (StoreInsert(&item, error) != 1)
            return ::testing::AssertionFailure() << error;
    }
    RegisterWindowClass(hInst, CS_HREDRAW | CS_VREDRAW, MainWndProc, 32512,
                        (HBRUSH)(INT_PTR)(COLOR_APPWORKSPACE + 1), APP_CLASS_NAME, IDI_QUOTARION, NULL);
    if (CreateMainWindow(hInst, SW_SHOWNOACTIVATE, &hMainWnd) != 1)
        return ::testing::AssertionFailure() << "no main window";
    uitest::PumpMessages();  // WM_AFTER_CREATE, posted while the window was made
    return ::testing::AssertionSuccess();
}

// Destroys the main window unless the test already did, drops the WM_QUIT its
// destruction posts, stops the services and removes the store and the class.
inline void Close(services::TempStore &store)
{
    if (IsWindow(hMainWnd))
        DestroyWindow(hMainWnd);
    MSG msg;
    while (PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    services::Stop();
    store.Close();
    UnregisterClassA(APP_CLASS_NAME, hInst);
    hMainWnd = NULL;
}

}  // namespace mainwindow

#endif
