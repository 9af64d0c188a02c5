// QuotarionLauncher.exe itself, run from folders of its own under Wine.
//
// When Quotarion already runs: a stand-in main window (the program's class and
// title) and the program's single-instance mutex play the running Quotarion;
// the folder holds the launcher alone, so any attempt to start the service or
// the program leaves its log behind or shows a message box.
//
// The installer's helper (--stop-folder DIR): its exit code for each way the
// installer may spell DIR and each state of the services found there, some
// started so that the helper may not end them.
//
// Two launchers at once, and a Quotarion that outlives the launcher's own: the
// folder holds the real programs (launcher, service on the simulated market,
// Quotarion and SQLite), started as real processes; a watcher looks at port 80
// for as long as a Quotarion of the folder runs.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/instance.h"
#include "launcher/launch_args.h"
#include "res/resource.h"
#include "support/files.h"
#include "support/wait.h"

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

// Starts the launcher of folder with arguments (may be empty), from that folder;
// its process (the thread handle closed), or an empty one with a failure.
PROCESS_INFORMATION StartLauncher(const std::string &folder, const std::string &arguments = "")
{
    std::string exe = folder + "QuotarionLauncher.exe";
    std::string line = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, folder.c_str(), &startup, &process)) {
        ADD_FAILURE() << "the launcher did not start: " << GetLastError();
        return process;
    }
    CloseHandle(process.hThread);
    process.hThread = NULL;
    return process;
}

// The text of a message box the process shows, or "" when it shows none.
std::string DialogText(DWORD pid)
{
    DialogSearch search = {pid, NULL};
    EnumWindows(FindProcessDialog, (LPARAM)&search);
    if (!search.found)
        return "";
    char text[1024] = "";
    HWND label = FindWindowExA(search.found, NULL, "Static", NULL);
    while (label && !text[0]) {
        GetWindowTextA(label, text, sizeof text);
        label = FindWindowExA(search.found, label, "Static", NULL);
    }
    return text[0] ? text : "(a message box)";
}

// Runs the launcher in folder while pumping this thread's messages, until it ends
// or shows a message box (whose text is returned, and the launcher ended).
std::string RunLauncher(const std::string &folder, DWORD *exitCode, const std::string &arguments = "")
{
    PROCESS_INFORMATION process = StartLauncher(folder, arguments);
    if (!process.hProcess)
        return "";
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
        box = DialogText(process.dwProcessId);
        if (!box.empty()) {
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

// A click on the shortcut while Quotarion runs and its port answers: the
// running window is brought back and nothing is started.
TEST_F(LauncherPort80, ARunningQuotarionWhosePortAnswersIsBroughtBackAndNothingIsStarted)
{
    // Something listens on port 80, as Quotarion's service would.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr *)&addr, sizeof addr), 0) << "port 80 is taken";
    ASSERT_EQ(listen(listener, 8), 0);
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
    closesocket(listener);
    DeleteFileA((folder + "QuoteServer.log").c_str());
    DeleteFileA((folder + "QuotarionLauncher.exe").c_str());
    RemoveDirectoryA(folder.c_str());
}

std::wstring Wide(const std::string &text)
{
    wchar_t wide[MAX_PATH * 2];
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, MAX_PATH * 2);
    return n > 0 ? std::wstring(wide) : std::wstring();
}

// The running processes of the program file folder + name, opened to wait on,
// read and end them; the caller closes the handles.
std::vector<HANDLE> OpenProcessesOf(const std::string &folder, const wchar_t *name)
{
    std::vector<HANDLE> found;
    std::wstring wideFolder = Wide(folder);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name) != 0)
            continue;
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                                     entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t path[1024];
        DWORD size = sizeof path / sizeof path[0];
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT && QueryFullProcessImageNameW(process, 0, path, &size) &&
            LaunchInFolder(path, wideFolder.c_str()))
            found.push_back(process);
        else
            CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

size_t CountProcessesOf(const std::string &folder, const wchar_t *name)
{
    std::vector<HANDLE> found = OpenProcessesOf(folder, name);
    for (HANDLE process : found)
        CloseHandle(process);
    return found.size();
}

// Ends whatever a failure left running from folder.
void EndProcessesOf(const std::string &folder)
{
    for (const wchar_t *name : {L"QuotarionLauncher.exe", L"Quotarion.exe", L"QuoteServer.exe"}) {
        for (HANDLE process : OpenProcessesOf(folder, name)) {
            TerminateProcess(process, 97);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    }
}

const char *const kProgramFiles[] = {"QuotarionLauncher.exe", "Quotarion.exe", "QuoteServer.exe", "sqlite3.dll"};
const char *const kMadeFiles[] = {"QuotarionLauncher.ini", "QuoteServer.log", "QuoteServer.log.1", "quotarion.db",
                                  "quotarion.db-journal"};

// A fresh folder holding the real programs, as the zip unpacks them, with the
// settings of the simulated market (nothing leaves this machine).
std::string ProgramFolder(const std::string &name)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string folder = std::string(temp) + name + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder.c_str(), NULL);
    for (const char *file : kMadeFiles)
        DeleteFileA((folder + file).c_str());
    for (const char *file : kProgramFiles)
        EXPECT_TRUE(CopyFileA((ThisFolder() + file).c_str(), (folder + file).c_str(), FALSE)) << file << " beside the test";
    HANDLE ini = CreateFileA((folder + "QuotarionLauncher.ini").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    const char settings[] = "[QuoteService]\r\nProvider=simulated\r\n";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(ini, settings, sizeof settings - 1, &written, NULL));
    CloseHandle(ini);
    return folder;
}

void RemoveProgramFolder(const std::string &folder)
{
    EndProcessesOf(folder);
    for (const char *file : kProgramFiles)
        DeleteFileA((folder + file).c_str());
    for (const char *file : kMadeFiles)
        DeleteFileA((folder + file).c_str());
    RemoveDirectoryA(folder.c_str());
}

BOOL CALLBACK FindQuotarionWindow(HWND window, LPARAM found)
{
    char className[8], title[16];
    if (GetClassNameA(window, className, sizeof className) && strcmp(className, APP_CLASS_NAME) == 0 &&
        GetWindowTextA(window, title, sizeof title) && strncmp(title, "Quotarion v", 11) == 0) {
        *(HWND *)found = window;
        return FALSE;
    }
    return TRUE;
}

HWND QuotarionWindow()
{
    HWND window = NULL;
    EnumWindows(FindQuotarionWindow, (LPARAM)&window);
    return window;
}

// Looks at port 80 every 50 ms on a thread of its own for as long as it lives:
// whenever a Quotarion of the folder runs, a connection to port 80 must be
// taken. A refusal counts only when that Quotarion still runs afterwards (at
// its end the launcher stops the service once Quotarion has gone).
struct PortWatch {
    explicit PortWatch(const std::string &watched) : folder(watched), thread([this] { Run(); }) {}
    ~PortWatch() { Stop(); }
    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    void Run()
    {
        while (!stop) {
            std::vector<HANDLE> programs = OpenProcessesOf(folder, L"Quotarion.exe");
            if (!programs.empty() && !PortTaken(80)) {
                for (HANDLE program : programs) {
                    if (WaitForSingleObject(program, 0) == WAIT_TIMEOUT) {
                        silent++;
                        break;
                    }
                }
            }
            for (HANDLE program : programs)
                CloseHandle(program);
            Sleep(50);
        }
    }
    std::string folder;
    std::atomic<bool> stop{false};
    std::atomic<int> silent{0};  // looks at which port 80 refused while a Quotarion ran
    std::thread thread;
};

std::string ServiceLog(const std::string &folder)
{
    return testsupport::ReadFile(folder + "QuoteServer.log");
}

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A double-click on the shortcut: the second launcher starts while the first
// still starts the service or Quotarion, at gaps that fall into each step of the
// first one's start. Under Wine either may take the first turn (a process's
// start-up takes its own time). Exactly one service starts and answers for as
// long as Quotarion runs; the launcher that waited shows nothing, brings
// Quotarion back and ends; the service's log is never moved aside.
TEST_F(LauncherPort80, TwoLaunchersAtOnceShareOneServiceForQuotarionsWholeLife)
{
    const DWORD gapsMs[] = {100, 250, 400, 550, 700, 850, 1000};
    for (DWORD gap : gapsMs) {
        SCOPED_TRACE("the second launcher " + std::to_string(gap) + " ms after the first");
        ASSERT_FALSE(PortTaken(80)) << "port 80 is taken before the launchers start";
        std::string folder = ProgramFolder("qlaunch-race-" + std::to_string(gap) + "-");
        PortWatch watch(folder);

        PROCESS_INFORMATION launchers[2];
        launchers[0] = StartLauncher(folder);
        Sleep(gap);  // sets up the race; every verdict below waits for its condition
        launchers[1] = StartLauncher(folder);
        ASSERT_TRUE(launchers[0].hProcess && launchers[1].hProcess);

        std::string boxes[2];
        HWND window = NULL;
        int ended = 0;  // how many launchers have ended
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                ended = 0;
                for (int i = 0; i < 2; i++) {
                    boxes[i] = DialogText(launchers[i].dwProcessId);
                    if (!boxes[i].empty())
                        return true;
                    ended += WaitForSingleObject(launchers[i].hProcess, 0) == WAIT_OBJECT_0;
                }
                window = QuotarionWindow();
                return window && ended > 0;
            },
            120000))
            << "Quotarion's window and one launcher's end";
        EXPECT_EQ(boxes[0], "") << "the first launcher showed a message box";
        EXPECT_EQ(boxes[1], "") << "the second launcher showed a message box";
        EXPECT_EQ(ended, 1) << "one launcher ends, the one that started the service keeps it";
        int keeper = WaitForSingleObject(launchers[0].hProcess, 0) == WAIT_OBJECT_0 ? 1 : 0;
        DWORD waiterCode = 12345;
        GetExitCodeProcess(launchers[1 - keeper].hProcess, &waiterCode);
        EXPECT_EQ(waiterCode, 0u) << "the launcher that waited ends with 0 once Quotarion runs";
        EXPECT_EQ(CountProcessesOf(folder, L"QuoteServer.exe"), 1u) << "exactly one service";
        EXPECT_EQ(CountProcessesOf(folder, L"Quotarion.exe"), 1u) << "exactly one Quotarion";
        EXPECT_TRUE(PortTaken(80)) << "the service answers";

        // Tools > Exit: Quotarion ends, then the keeping launcher stops its service.
        if (window)
            PostMessageA(window, WM_COMMAND, IDM_EXIT, 0);
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                return WaitForSingleObject(launchers[keeper].hProcess, 0) == WAIT_OBJECT_0 &&
                       CountProcessesOf(folder, L"Quotarion.exe") == 0 &&
                       CountProcessesOf(folder, L"QuoteServer.exe") == 0;
            },
            60000))
            << "the launcher, Quotarion and the service end after Tools > Exit";
        watch.Stop();
        EXPECT_EQ(watch.silent.load(), 0) << "port 80 did not answer while Quotarion ran";
        DWORD keeperCode = 12345;
        GetExitCodeProcess(launchers[keeper].hProcess, &keeperCode);
        EXPECT_EQ(keeperCode, 0u);
        std::string log = ServiceLog(folder);
        EXPECT_FALSE(Exists(folder + "QuoteServer.log.1")) << "a second service start moved the log aside";
        EXPECT_EQ(log.find("cannot listen"), std::string::npos) << log;
        EXPECT_NE(log.find("QuoteServer stopped"), std::string::npos) << "the service stopped cleanly: " << log;

        for (PROCESS_INFORMATION &launcher : launchers)
            CloseHandle(launcher.hProcess);
        RemoveProgramFolder(folder);
        if (HasFatalFailure() || HasNonfatalFailure())
            break;  // one gap's failure says enough; the next would start among its leftovers
    }
}

// The launcher's Quotarion ends while another Quotarion still holds the
// program's mutex (here the test holds it, as a Quotarion started by hand
// would): the service stays until that one has ended too, then stops.
TEST_F(LauncherPort80, TheServiceStaysWhileAnotherQuotarionRuns)
{
    ASSERT_FALSE(PortTaken(80)) << "port 80 is taken before the launcher starts";
    std::string folder = ProgramFolder("qlaunch-keep-");
    PROCESS_INFORMATION launcher = StartLauncher(folder);
    ASSERT_TRUE(launcher.hProcess);
    HWND window = NULL;
    ASSERT_TRUE(testsupport::WaitFor([&] { return (window = QuotarionWindow()) != NULL; }, 120000))
        << "Quotarion's window; the launcher says: " << DialogText(launcher.dwProcessId);
    ASSERT_TRUE(PortTaken(80));
    HANDLE other = OpenMutexA(SYNCHRONIZE, FALSE, APP_MUTEX_NAME);
    ASSERT_NE(other, (HANDLE)NULL) << "Quotarion holds its mutex";

    PostMessageA(window, WM_COMMAND, IDM_EXIT, 0);
    EXPECT_TRUE(testsupport::WaitFor([&] { return CountProcessesOf(folder, L"Quotarion.exe") == 0; }, 60000))
        << "the launcher's Quotarion ends";
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return ServiceLog(folder).find("while another Quotarion runs") != std::string::npos; }, 60000))
        << "the launcher says why the service stays: " << ServiceLog(folder);
    EXPECT_EQ(WaitForSingleObject(launcher.hProcess, 0), (DWORD)WAIT_TIMEOUT) << "the launcher still keeps its service";
    EXPECT_EQ(CountProcessesOf(folder, L"QuoteServer.exe"), 1u);
    EXPECT_TRUE(PortTaken(80)) << "the service still answers";

    CloseHandle(other);  // that Quotarion ends
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            return WaitForSingleObject(launcher.hProcess, 0) == WAIT_OBJECT_0 &&
                   CountProcessesOf(folder, L"QuoteServer.exe") == 0;
        },
        60000))
        << "the launcher stops its service once no Quotarion runs";
    EXPECT_NE(ServiceLog(folder).find("QuoteServer stopped"), std::string::npos) << ServiceLog(folder);
    CloseHandle(launcher.hProcess);
    RemoveProgramFolder(folder);
}


// The service's log with the one before it (each start of the service moves
// the previous log to QuoteServer.log.1).
std::string ServiceLogs(const std::string &folder)
{
    return testsupport::ReadFile(folder + "QuoteServer.log.1") + testsupport::ReadFile(folder + "QuoteServer.log");
}

// Tools > Exit in Quotarion's window: the launcher keeping the service stops
// it cleanly and ends.
void ExpectTheServiceStoppedAfterExit(HWND window, HANDLE launcher, const std::string &folder)
{
    PostMessageA(window, WM_COMMAND, IDM_EXIT, 0);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            return WaitForSingleObject(launcher, 0) == WAIT_OBJECT_0 &&
                   CountProcessesOf(folder, L"QuoteServer.exe") == 0;
        },
        60000))
        << "the launcher stops the service once Quotarion ends";
    EXPECT_NE(ServiceLog(folder).find("QuoteServer stopped"), std::string::npos) << ServiceLog(folder);
}

// The service the launcher started ends without being asked (ended from
// outside, twice): each time it is started again, after 1 s and then 2 s, with
// one line in its log; Tools > Exit still ends everything.
TEST_F(LauncherPort80, AServiceThatEndsByItselfIsStartedAgainAfterGrowingDelays)
{
    ASSERT_FALSE(PortTaken(80)) << "port 80 is taken before the launcher starts";
    std::string folder = ProgramFolder("qlaunch-restart-");
    PROCESS_INFORMATION launcher = StartLauncher(folder);
    ASSERT_TRUE(launcher.hProcess);
    HWND window = NULL;
    ASSERT_TRUE(testsupport::WaitFor([&] { return (window = QuotarionWindow()) != NULL; }, 120000))
        << "Quotarion's window; the launcher says: " << DialogText(launcher.dwProcessId);
    ASSERT_TRUE(testsupport::WaitFor([] { return PortTaken(80); }, 60000));

    for (const char *delay : {"after 1 s", "after 2 s"}) {
        SCOPED_TRACE(delay);
        std::vector<HANDLE> services = OpenProcessesOf(folder, L"QuoteServer.exe");
        ASSERT_EQ(services.size(), 1u);
        TerminateProcess(services[0], 7);
        EXPECT_EQ(WaitForSingleObject(services[0], 60000), (DWORD)WAIT_OBJECT_0) << "the service ended";
        CloseHandle(services[0]);
        std::string line = std::string("ended by itself (exit code 7); started again ") + delay;
        EXPECT_TRUE(testsupport::WaitFor(
            [&] { return ServiceLogs(folder).find(line) != std::string::npos && PortTaken(80); }, 90000))
            << "the service is back: " << ServiceLogs(folder);
        EXPECT_EQ(CountProcessesOf(folder, L"QuoteServer.exe"), 1u);
    }
    EXPECT_EQ(WaitForSingleObject(launcher.hProcess, 0), (DWORD)WAIT_TIMEOUT) << "the launcher keeps watching";

    ExpectTheServiceStoppedAfterExit(window, launcher.hProcess, folder);
    CloseHandle(launcher.hProcess);
    RemoveProgramFolder(folder);
}

// Presses OK on the message box the process shows; false when it shows none.
bool AnswerDialog(DWORD pid)
{
    DialogSearch search = {pid, NULL};
    EnumWindows(FindProcessDialog, (LPARAM)&search);
    if (!search.found)
        return false;
    PostMessageA(search.found, WM_COMMAND, IDOK, 0);
    return true;
}

void WriteSettings(const std::string &folder, const char *text)
{
    HANDLE ini = CreateFileA((folder + "QuotarionLauncher.ini").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(ini, text, (DWORD)strlen(text), &written, NULL));
    CloseHandle(ini);
}

// A bad setting: the message names the file, the line and the fix, and says
// that starting Quotarion again applies it; Quotarion runs without a service.
// The file fixed, a second start (Quotarion still running) starts the service
// with the new settings and keeps it until Quotarion ends.
TEST_F(LauncherPort80, ASecondStartWithTheServiceDownStartsItWithTheSettingsReadAgain)
{
    ASSERT_FALSE(PortTaken(80)) << "port 80 is taken before the launcher starts";
    std::string folder = ProgramFolder("qlaunch-again-");
    WriteSettings(folder, "; the user's settings\r\n[QuoteService]\r\nProvider=simu lated\r\n");
    PROCESS_INFORMATION first = StartLauncher(folder);
    ASSERT_TRUE(first.hProcess);
    std::string box;
    ASSERT_TRUE(testsupport::WaitFor([&] { return !(box = DialogText(first.dwProcessId)).empty(); }, 60000));
    EXPECT_NE(box.find(folder + "QuotarionLauncher.ini"), std::string::npos) << box;
    EXPECT_NE(box.find("Line 3, the Provider setting"), std::string::npos) << box;
    EXPECT_NE(box.find("use simulated, csv, yahoo or finnhub"), std::string::npos) << box;
    EXPECT_NE(box.find("start Quotarion again"), std::string::npos) << box;
    ASSERT_TRUE(AnswerDialog(first.dwProcessId));
    HWND window = NULL;
    ASSERT_TRUE(testsupport::WaitFor([&] { return (window = QuotarionWindow()) != NULL; }, 120000));
    EXPECT_TRUE(testsupport::WaitFor([&] { return WaitForSingleObject(first.hProcess, 0) == WAIT_OBJECT_0; }, 60000))
        << "the launcher without a service ends once Quotarion runs";
    EXPECT_FALSE(PortTaken(80));

    WriteSettings(folder, "; the user's settings\r\n[QuoteService]\r\nProvider=simulated\r\n");
    PROCESS_INFORMATION second = StartLauncher(folder);
    ASSERT_TRUE(second.hProcess);
    EXPECT_TRUE(testsupport::WaitFor([&] { return PortTaken(80) || !DialogText(second.dwProcessId).empty(); }, 60000));
    EXPECT_EQ(DialogText(second.dwProcessId), "");
    EXPECT_TRUE(PortTaken(80)) << "the second start started the service";
    EXPECT_EQ(CountProcessesOf(folder, L"QuoteServer.exe"), 1u);
    EXPECT_EQ(CountProcessesOf(folder, L"Quotarion.exe"), 1u) << "no second Quotarion";
    EXPECT_EQ(WaitForSingleObject(second.hProcess, 0), (DWORD)WAIT_TIMEOUT) << "the launcher keeps its service";

    ExpectTheServiceStoppedAfterExit(window, second.hProcess, folder);
    CloseHandle(first.hProcess);
    CloseHandle(second.hProcess);
    RemoveProgramFolder(folder);
}

// A QuoteServer.exe of folder on port, started as by hand (a console of its own,
// no window). protect: this user's other programs may then only wait for it and
// read its path, not end it, as with one started as administrator (Wine checks
// a process's own access list when another process opens it).
PROCESS_INFORMATION StartServiceIn(const std::string &folder, unsigned short port, bool protect)
{
    std::string exe = folder + "QuoteServer.exe";
    std::string line = "\"" + exe + "\" --port " + std::to_string(port);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(exe.c_str(), &line[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, folder.c_str(), &startup,
                        &process)) {
        ADD_FAILURE() << exe << " did not start: " << GetLastError();
        return process;
    }
    CloseHandle(process.hThread);
    process.hThread = NULL;
    if (protect) {
        // Everyone: SYNCHRONIZE, READ_CONTROL and PROCESS_QUERY_LIMITED_INFORMATION only.
        PSECURITY_DESCRIPTOR descriptor = NULL;
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = NULL;
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;0x121000;;;WD)", SDDL_REVISION_1,
                                                                         &descriptor, NULL));
        EXPECT_TRUE(descriptor && GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        EXPECT_EQ(SetSecurityInfo(process.hProcess, SE_KERNEL_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, NULL, NULL, dacl,
                                  NULL),
                  (DWORD)ERROR_SUCCESS);
        LocalFree(descriptor);
        HANDLE probe = OpenProcess(PROCESS_TERMINATE, FALSE, process.dwProcessId);
        EXPECT_EQ(probe, (HANDLE)NULL) << "the protected service may still be opened to be ended";
        if (probe)
            CloseHandle(probe);
    }
    return process;
}

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// The folder as the installer spells it: its path quoted, without the
// trailing backslash (NSIS's $INSTDIR), or with it ("DIR\", which reaches the
// helper as DIR"), in capitals with forward slashes, or nothing at all.
TEST(LauncherStopFolder, ItsExitCodeSaysWhetherAServiceOfTheFolderIsLeft)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string base = std::string(temp) + "qstop-" + std::to_string(GetCurrentProcessId());
    std::string folder = base + "\\", sibling = base + "-other\\";  // its name begins like the folder's
    for (const std::string &f : {folder, sibling}) {
        CreateDirectoryA(f.c_str(), NULL);
        ASSERT_TRUE(CopyFileA((ThisFolder() + "QuoteServer.exe").c_str(), (f + "QuoteServer.exe").c_str(), FALSE));
    }
    std::string shouted = base;
    for (char &c : shouted)
        c = c == '\\' ? '/' : (char)toupper((unsigned char)c);

    struct Case {
        const char *label;
        std::string argument;
        bool ownRuns, protect, siblingRuns;
        DWORD code;
        bool ownLeft;  // the folder's service still runs afterwards
    } cases[] = {
        {"nothing runs", Quoted(base), false, false, false, LAUNCH_STOP_NONE_LEFT, false},
        {"its service runs", Quoted(base), true, false, false, LAUNCH_STOP_NONE_LEFT, false},
        {"spelled \"DIR\\\"", Quoted(folder), true, false, false, LAUNCH_STOP_NONE_LEFT, false},
        {"in capitals with forward slashes", Quoted(shouted), true, false, false, LAUNCH_STOP_NONE_LEFT, false},
        {"another folder's service is left alone", Quoted(base), false, false, true, LAUNCH_STOP_NONE_LEFT, false},
        {"a service this user may not end", Quoted(base), true, true, false, LAUNCH_STOP_SOME_LEFT, true},
        {"no folder", Quoted(""), true, false, false, LAUNCH_STOP_UNUSABLE, true},
    };
    unsigned short port = 18080;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PROCESS_INFORMATION own = {}, other = {};
        if (c.ownRuns)
            own = StartServiceIn(folder, port++, c.protect);
        if (c.siblingRuns)
            other = StartServiceIn(sibling, port++, false);
        DWORD code = 12345;
        EXPECT_EQ(RunLauncher(ThisFolder(), &code, "--stop-folder " + c.argument), "") << "the helper showed a box";
        EXPECT_EQ(code, c.code);
        if (own.hProcess) {
            EXPECT_EQ(WaitForSingleObject(own.hProcess, 0) == WAIT_TIMEOUT, c.ownLeft) << "the folder's service";
            TerminateProcess(own.hProcess, 97);  // the handle from its start may end it
            WaitForSingleObject(own.hProcess, 10000);
            CloseHandle(own.hProcess);
        }
        if (other.hProcess) {
            EXPECT_EQ(WaitForSingleObject(other.hProcess, 0), (DWORD)WAIT_TIMEOUT) << "the other folder's service ran on";
            TerminateProcess(other.hProcess, 97);
            WaitForSingleObject(other.hProcess, 10000);
            CloseHandle(other.hProcess);
        }
    }
    for (const std::string &f : {folder, sibling}) {
        DeleteFileA((f + "QuoteServer.exe").c_str());
        RemoveDirectoryA(f.c_str());
    }
}

}  // namespace
#endif
