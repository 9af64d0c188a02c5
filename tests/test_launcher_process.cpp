// QuotarionLauncher.exe itself, run from a folder of its own under Wine: what
// it does when Quotarion already runs. A stand-in main window (the program's
// class and title) and the program's single-instance mutex play the running
// Quotarion; the folder holds the launcher alone, so any attempt to start the
// service or the program leaves its log behind or shows a message box.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/instance.h"

namespace {

std::string ThisFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    std::string p(path, n);
    return p.substr(0, p.find_last_of('\\') + 1);
}

// A fresh folder holding a copy of the launcher alone.
std::string LauncherFolder(const char *name)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string folder = std::string(temp) + name + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder.c_str(), NULL);
    DeleteFileA((folder + "QuoteServer.log").c_str());
    EXPECT_TRUE(CopyFileA((ThisFolder() + "QuotarionLauncher.exe").c_str(), (folder + "QuotarionLauncher.exe").c_str(),
                          FALSE))
        << "QuotarionLauncher.exe beside the test program";
    return folder;
}

// The stand-in main window records the notification-area messages it gets.
UINT trayMessages;
LPARAM lastTrayEvent;
LRESULT CALLBACK StandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TRAY_CALLBACK) {
        trayMessages++;
        lastTrayEvent = lParam;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

struct DialogSearch {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindProcessDialog(HWND window, LPARAM search)
{
    DialogSearch *s = (DialogSearch *)search;
    char cls[16] = "";
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == s->process && GetClassNameA(window, cls, sizeof cls) && strcmp(cls, "#32770") == 0 &&
        IsWindowVisible(window)) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

// Runs the launcher in folder while pumping this thread's messages, until it ends
// or shows a message box (whose text is returned, and the launcher ended).
std::string RunLauncher(const std::string &folder, DWORD *exitCode)
{
    std::string exe = folder + "QuotarionLauncher.exe";
    std::string line = "\"" + exe + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, folder.c_str(), &startup, &process)) {
        ADD_FAILURE() << "the launcher did not start: " << GetLastError();
        return "";
    }
    CloseHandle(process.hThread);
    std::string box;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
        if (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0)
            break;
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        DialogSearch search = {process.dwProcessId, NULL};
        EnumWindows(FindProcessDialog, (LPARAM)&search);
        if (search.found) {
            char text[1024] = "";
            HWND label = FindWindowExA(search.found, NULL, "Static", NULL);
            while (label && !text[0]) {
                GetWindowTextA(label, text, sizeof text);
                label = FindWindowExA(search.found, label, "Static", NULL);
            }
            box = text[0] ? text : "(a message box)";
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 10000);
            break;
        }
    }
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the launcher did not end";
        TerminateProcess(process.hProcess, 98);
    }
    GetExitCodeProcess(process.hProcess, exitCode);
    CloseHandle(process.hProcess);
    return box;
}

TEST(LauncherProcess, ARunningQuotarionIsBroughtBackAndNothingIsStarted)
{
    std::string folder = LauncherFolder("qlaunch-running-");
    HANDLE mutex = CreateMutexA(NULL, TRUE, APP_MUTEX_NAME);
    ASSERT_NE(mutex, (HANDLE)NULL);
    ASSERT_NE(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS) << "another Quotarion runs on this desktop";
    WNDCLASSA wc = {};
    wc.lpfnWndProc = StandInProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = APP_CLASS_NAME;
    ASSERT_NE(RegisterClassA(&wc), 0);
    // Hidden, as in the notification area.
    HWND window = CreateWindowExA(0, APP_CLASS_NAME, "Quotarion v1.2", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                                  NULL, wc.hInstance, NULL);
    ASSERT_NE(window, (HWND)NULL);
    trayMessages = 0;

    DWORD exitCode = 12345;
    std::string box = RunLauncher(folder, &exitCode);
    EXPECT_EQ(box, "") << "the launcher showed a message box";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(trayMessages, 1u) << "the running window was not called back";
    EXPECT_EQ(lastTrayEvent, (LPARAM)WM_LBUTTONDOWN) << "a click on the icon restores the window";
    EXPECT_EQ(GetFileAttributesA((folder + "QuoteServer.log").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the launcher tried to start the service";

    DestroyWindow(window);
    UnregisterClassA(APP_CLASS_NAME, wc.hInstance);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    DeleteFileA((folder + "QuoteServer.log").c_str());
    DeleteFileA((folder + "QuotarionLauncher.exe").c_str());
    RemoveDirectoryA(folder.c_str());
}

bool PortTaken(unsigned short port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool taken = connect(s, (sockaddr *)&addr, sizeof addr) == 0;
    closesocket(s);
    return taken;
}

class LauncherPort80 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0); }
    void TearDown() override { WSACleanup(); }
    WSADATA wsa;
};

// Run by tests/launcher_peer.py, which answers quote requests on port 80 from a
// plain Linux process (QUOTARION_FOREIGN_PEER set): the TCP table gives no
// Windows owner for it, so the launcher cannot tell it is this user's and says
// so, and starts no service of its own. (Wine 8's TCP table gives no owner for
// any listener, its own processes' included, so the acceptance of this user's
// own service cannot be shown here; the decision itself is tested natively.)
TEST_F(LauncherPort80, AQuoteServiceThatIsNotThisUsersIsNamedInAMessage)
{
    if (!getenv("QUOTARION_FOREIGN_PEER"))
        GTEST_SKIP() << "run by tests/launcher_peer.py, which serves port 80 from outside Wine";
    ASSERT_TRUE(PortTaken(80));
    std::string folder = LauncherFolder("qlaunch-foreign-");
    DWORD exitCode = 0;
    std::string box = RunLauncher(folder, &exitCode);
    EXPECT_NE(box.find("quote service that is not yours"), std::string::npos) << box;
    EXPECT_EQ(GetFileAttributesA((folder + "QuoteServer.log").c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileA((folder + "QuotarionLauncher.exe").c_str());
    RemoveDirectoryA(folder.c_str());
}

}  // namespace
#endif
