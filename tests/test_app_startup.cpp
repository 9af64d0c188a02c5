// Start-up in process, with a fault this machine does not show by itself: a
// socket layer that cannot start (Windows Sockets refusing through the socket
// layer's system seam). The program says so and ends with everything it started
// stopped again.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "net/sock.h"
#include "net/sock_internal.h"
#include "support/stock_view.h"
#include "support/ui.h"
#include "ui/main_window.h"

namespace {

TEST(StartUp, ASocketLayerThatCannotStartIsReportedAndTheProgramEnds)
{
    // Start-up makes the program's folder current and opens quotarion.db there.
    const std::string db = uitest::ProgramFolder() + "quotarion.db";
    const bool dbExisted = GetFileAttributesA(db.c_str()) != INVALID_FILE_ATTRIBUTES;

    sSockSys.WsaStartup = [](WORD, LPWSADATA) -> int { return WSASYSNOTREADY; };
    int code;
    std::vector<std::string> boxes;
    {
        stockview::MessageBoxes answered;
        // Should start-up go on regardless, its main window is destroyed as Exit
        // would, so the test fails on the checks below instead of waiting forever.
        UINT_PTR guard = SetTimer(NULL, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
            if (HWND main = FindWindowA(APP_CLASS_NAME, NULL))
                DestroyWindow(main);
        });
        code = AppMain(GetModuleHandleA(NULL), SW_SHOWNORMAL);
        KillTimer(NULL, guard);
        boxes = answered.texts;
    }
    SockSysReset();

    EXPECT_EQ(code, 0);
    EXPECT_EQ(boxes, std::vector<std::string>{"Failed to start network: Windows Sockets 2.2 is not available"});
    EXPECT_EQ(FindWindowA(APP_CLASS_NAME, NULL), (HWND)NULL) << "no main window was made";
    // The single-instance mutex is free again: this process can take it.
    EXPECT_EQ(hReenterMutex, (HANDLE)NULL);
    ASSERT_EQ(CheckSingleInstance(), 0);
    ReleaseMutex(hReenterMutex);
    CloseHandle(hReenterMutex);
    hReenterMutex = NULL;
    // The socket layer stayed stopped, and the store is closed: its file may go.
    int32_t count = -7;
    SockGetCount(&count);
    EXPECT_EQ(count, -7);
    if (!dbExisted) {
        EXPECT_TRUE(DeleteFileA(db.c_str()));
    }
}

}  // namespace
