// The real Quotarion.exe, started as a user would start it: from another folder,
// with a quoted path or another letter case, twice at once, without its SQLite
// library; and the whole program against the bundled QuoteServer.exe. Each copy
// of the program runs in a folder of its own, so its database is its own.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "base/instance.h"
#include "res/resource.h"
#include "sqlite3.h"
#include "support/files.h"
#include "support/ui.h"

namespace {

std::string Bin()
{
    return uitest::ProgramFolder();  // ends with a backslash
}

// A fresh folder (under the system's temporary folder) holding copies of the given files of bin/.
std::string MakeCopy(const std::string &name, const std::vector<std::string> &files)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string dir = std::string(temp) + "quotarion-app-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    CreateDirectoryA(dir.c_str(), NULL);
    // Wine reuses process ids and keeps the temporary folder, so an earlier run's
    // folder may be here, with a database or a folder in its place.
    SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA((dir + "\\quotarion.db").c_str());
    RemoveDirectoryA((dir + "\\quotarion.db").c_str());
    for (const std::string &f : files)
        EXPECT_TRUE(CopyFileA((Bin() + f).c_str(), (dir + "\\" + f).c_str(), FALSE)) << f;
    return dir;
}

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Process {
    PROCESS_INFORMATION pi = {};
    bool started = false;

    Process(const std::string &commandLine, const std::string &folder)
    {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back(0);
        started = CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, folder.c_str(), &si, &pi) != 0;
    }
    ~Process()
    {
        if (!started)
            return;
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 10000);
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // The exit code once it ended within the time, or -1.
    int Wait(DWORD ms)
    {
        if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return (int)code;
    }
    bool Running() { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
};

struct WindowQuery {
    DWORD pid;
    const char *cls;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindows(HWND window, LPARAM param)
{
    WindowQuery *q = (WindowQuery *)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[64];
    GetClassNameA(window, cls, sizeof cls);
    if ((q->pid == 0 || pid == q->pid) && strcmp(cls, q->cls) == 0)
        q->found.push_back(window);
    return TRUE;
}

std::vector<HWND> TopWindows(DWORD pid, const char *cls)
{
    WindowQuery q = {pid, cls, {}};
    EnumWindows(CollectWindows, (LPARAM)&q);
    return q.found;
}

HWND WaitMainWindow(Process &p)
{
    HWND found = NULL;
    uitest::PumpUntil([&] {
        std::vector<HWND> w = TopWindows(p.pi.dwProcessId, " ");
        found = w.empty() ? NULL : w[0];
        return found != NULL || !p.Running();
    }, 30000);
    return found;
}

// Waits until a program's main window shows its panel with the stock list
// holding `rows` rows (the window exists before its panel does); fills the
// panel's and the list's handles. False when that never happens.
bool WaitStockList(HWND main, LRESULT rows, HWND *panel, HWND *list)
{
    return uitest::PumpUntil([&] {
        *panel = FindWindowExA(main, NULL, "#32770", NULL);
        *list = *panel ? GetDlgItem(*panel, IDC_STOCKLIST) : NULL;
        return *list != NULL && SendMessageA(*list, LVM_GETITEMCOUNT, 0, 0) == rows;
    });
}

// Ends a running copy through its menu, as a user would, and returns its exit code.
int ExitThroughMenu(Process &p, HWND main)
{
    PostMessageA(main, WM_COMMAND, IDM_EXIT, 0);
    return p.Wait(30000);
}

std::vector<std::string> StocksTable(const std::string &db)
{
    HMODULE lib = LoadLibraryA("sqlite3.dll");
    auto open = (decltype(sqlite3_open) *)(void *)GetProcAddress(lib, "sqlite3_open");
    auto exec = (decltype(sqlite3_exec) *)(void *)GetProcAddress(lib, "sqlite3_exec");
    auto close = (decltype(sqlite3_close) *)(void *)GetProcAddress(lib, "sqlite3_close");
    std::vector<std::string> rows;
    sqlite3 *handle = nullptr;
    if (open(db.c_str(), &handle) == 0) {
        exec(handle, "select name from sqlite_master where type='table'",
             [](void *out, int, char **values, char **) {
                 ((std::vector<std::string> *)out)->push_back(values[0] ? values[0] : "");
                 return 0;
             },
             &rows, NULL);
    }
    close(handle);
    FreeLibrary(lib);
    return rows;
}

TEST(Program, StartedFromAnotherFolderKeepsItsDatabaseBesideItself)
{
    struct Case {
        const char *label;
        const char *exeName;  // as typed on the command line
        bool quoted;
    } cases[] = {
        {"quoted path", "Quotarion.exe", true},
        {"another letter case", "QUOTARION.EXE", false},
        {"lower case and quoted", "quotarion.exe", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string dir = MakeCopy("folder" + std::to_string(n), {"Quotarion.exe", "sqlite3.dll"});
        std::string elsewhere = MakeCopy("elsewhere" + std::to_string(n++), {});
        std::string exe = dir + "\\" + c.exeName;
        Process p(c.quoted ? "\"" + exe + "\"" : exe, elsewhere);
        ASSERT_TRUE(p.started);
        HWND main = WaitMainWindow(p);
        ASSERT_NE(main, (HWND)NULL);
        EXPECT_TRUE(Exists(dir + "\\quotarion.db"));
        EXPECT_FALSE(Exists(elsewhere + "\\quotarion.db"));
        EXPECT_EQ(ExitThroughMenu(p, main), 0);
        // The stocks and, beside them, the price alerts' tables and the column
        // widths, each in a table of its own.
        EXPECT_EQ(StocksTable(dir + "\\quotarion.db"),
                  (std::vector<std::string>{"stocks", "alerts", "alert_history", "column_widths"}));
    }
}

TEST(Program, SecondCopyEndsAtOnceAndTheFirstKeepsRunning)
{
    std::string dir = MakeCopy("single", {"Quotarion.exe", "sqlite3.dll"});
    std::string exe = "\"" + dir + "\\Quotarion.exe\"";
    Process first(exe, dir);
    HWND main = WaitMainWindow(first);
    ASSERT_NE(main, (HWND)NULL);

    Process second(exe, dir);
    ASSERT_TRUE(second.started);
    EXPECT_EQ(second.Wait(30000), 0);
    EXPECT_TRUE(TopWindows(second.pi.dwProcessId, " ").empty());
    EXPECT_TRUE(TopWindows(second.pi.dwProcessId, "#32770").empty());  // and no message
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(IsWindow(main));
    EXPECT_EQ(ExitThroughMenu(first, main), 0);
}

// Waits for the copy's message box and its text; null when none came in time.
HWND WaitMessageBox(Process &p, char *text, int size)
{
    HWND box = NULL;
    uitest::PumpUntil([&] {  // the box exists a moment before its text does
        std::vector<HWND> boxes = TopWindows(p.pi.dwProcessId, "#32770");
        box = boxes.empty() ? NULL : boxes[0];
        return (box != NULL && GetDlgItemTextA(box, 0xFFFF, text, size) > 0) || !p.Running();
    }, 30000);
    return box;
}

TEST(Program, WithoutItsSqliteLibraryItSaysSoAndEnds)
{
    std::string dir = MakeCopy("nodll", {"Quotarion.exe"});
    Process p("\"" + dir + "\\Quotarion.exe\"", dir);
    ASSERT_TRUE(p.started);
    char text[256] = "";
    HWND box = WaitMessageBox(p, text, sizeof text);
    ASSERT_NE(box, (HWND)NULL);
    EXPECT_STREQ(text, "Failed to open database: Failed to load Sqlite3 DLL quotarion.db");
    EXPECT_TRUE(TopWindows(p.pi.dwProcessId, " ").empty());
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(p.Wait(30000), 0);
}

using testsupport::ReadFile;

// 1 when this process may create a file in the folder (a process with
// administrator rights on some systems may write a read-only folder all the same).
bool CanCreateIn(const std::string &dir)
{
    std::string probe = dir + "\\probe.tmp";
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    DeleteFileA(probe.c_str());
    return true;
}

// A database it cannot open at start-up: the program's own message, no window, a
// clean exit, and whatever lies where the database should be is left as it was.
TEST(Program, ADatabaseItCannotOpenIsReportedAndNothingIsOverwritten)
{
    enum Kind { NotADatabase, FolderInItsPlace, ReadOnlyFolder };
    struct Case {
        const char *label;
        Kind kind;
        const char *message;
    } cases[] = {
        {"not a database", NotADatabase, "Failed to open database: file is not a database"},
        {"a folder in its place", FolderInItsPlace, "Failed to open database: unable to open database file"},
        {"a folder that cannot be written", ReadOnlyFolder, "Failed to open database: unable to open database file"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string dir = MakeCopy("badstore" + std::to_string(n++), {"Quotarion.exe", "sqlite3.dll"});
        std::string db = dir + "\\quotarion.db";
        std::string junk(5000, 0);
        for (size_t i = 0; i < junk.size(); i++)
            junk[i] = (char)("Quotarion stock list, kept by hand.\r\n"[i % 37]);
        if (c.kind == NotADatabase) {
            FILE *f = fopen(db.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(junk.data(), 1, junk.size(), f);
            fclose(f);
        } else if (c.kind == FolderInItsPlace) {
            ASSERT_TRUE(CreateDirectoryA(db.c_str(), NULL));
        } else {
            SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_READONLY);
            if (CanCreateIn(dir)) {
                std::printf("[   NOTE   ] %s: not shown here, this process may write read-only folders\n", c.label);
                SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
                continue;
            }
        }

        Process p("\"" + dir + "\\Quotarion.exe\"", dir);
        ASSERT_TRUE(p.started);
        char text[256] = "";
        HWND box = WaitMessageBox(p, text, sizeof text);
        ASSERT_NE(box, (HWND)NULL);
        EXPECT_STREQ(text, c.message);
        EXPECT_TRUE(TopWindows(p.pi.dwProcessId, " ").empty());
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(p.Wait(30000), 0);

        if (c.kind == NotADatabase)
            EXPECT_EQ(ReadFile(db), junk) << "the file was changed";
        else if (c.kind == FolderInItsPlace)
            EXPECT_EQ(GetFileAttributesA(db.c_str()) & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
        else
            EXPECT_FALSE(Exists(db));
        SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// ---- the whole program against the bundled service ---------------------------------

// Reads a cell of a list view in another process, through memory of that process.
std::string RemoteCell(HANDLE process, HWND list, int row, int column)
{
    char *remote = (char *)VirtualAllocEx(process, NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote)
        return "?";
    LVITEMA item = {};
    item.iSubItem = column;
    item.cchTextMax = 256;
    item.pszText = remote + 512;
    WriteProcessMemory(process, remote, &item, sizeof item, NULL);
    SendMessageA(list, LVM_GETITEMTEXTA, row, (LPARAM)remote);
    char text[257] = "";
    ReadProcessMemory(process, remote + 512, text, 256, NULL);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return text;
}

RECT RemoteRowRect(HANDLE process, HWND list, int row)
{
    RECT r = {LVIR_BOUNDS, 0, 0, 0};
    char *remote = (char *)VirtualAllocEx(process, NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    WriteProcessMemory(process, remote, &r, sizeof r, NULL);
    SendMessageA(list, LVM_GETITEMRECT, row, (LPARAM)remote);
    ReadProcessMemory(process, remote, &r, sizeof r, NULL);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return r;
}

// Clicks a row of the program's list and waits until its year is drawn (red
// pixels in the chart); whether it was, within the time-out.
bool ClickRowAndSeeItsYear(HANDLE process, HWND panel, HWND list, int index, DWORD timeoutMs)
{
    RECT row = RemoteRowRect(process, list, index);
    LPARAM at = MAKELPARAM(row.left + 20, (row.top + row.bottom) / 2);
    PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(list, WM_LBUTTONUP, 0, at);
    RECT chartRect;
    GetWindowRect(GetDlgItem(panel, IDC_CHART), &chartRect);
    return uitest::PumpUntil([&] { return uitest::CaptureScreen(chartRect).Count(RGB(255, 0, 0)) > 100; },
                             timeoutMs);
}

// Runs SQL on a database file (made when missing) while no program has it open.
void ExecSql(const std::string &db, const std::string &sql)
{
    HMODULE lib = LoadLibraryA("sqlite3.dll");
    auto open = (decltype(sqlite3_open) *)(void *)GetProcAddress(lib, "sqlite3_open");
    auto exec = (decltype(sqlite3_exec) *)(void *)GetProcAddress(lib, "sqlite3_exec");
    auto close = (decltype(sqlite3_close) *)(void *)GetProcAddress(lib, "sqlite3_close");
    sqlite3 *handle = nullptr;
    EXPECT_EQ(open(db.c_str(), &handle), 0);
    EXPECT_EQ(exec(handle, sql.c_str(), NULL, NULL, NULL), 0) << sql;
    close(handle);
    FreeLibrary(lib);
}

void WriteDemoDatabase(const std::string &db, const std::vector<const char *> &tickers)
{
    std::string sql = "create table if not exists stocks (iKey INTEGER PRIMARY KEY, ticker TEXT);";
    for (const char *t : tickers)
        sql += std::string("insert into stocks (iKey,ticker) values (NULL,'") + t + "');";
    ExecSql(db, sql);
}

// Whether something accepts connections on 127.0.0.1:port, tried until it does
// or the time is up (a service needs a moment under Wine before it listens).
bool WaitListening(unsigned short port, DWORD timeoutMs)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool listening = uitest::PumpUntil([&] {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        bool accepted = s != INVALID_SOCKET && connect(s, (sockaddr *)&a, sizeof a) == 0;
        if (s != INVALID_SOCKET)
            closesocket(s);
        return accepted;
    }, timeoutMs);
    WSACleanup();
    return listening;
}

TEST(Program, ShowsLiveQuotesAndAYearFromTheBundledService)
{
    std::string dir = MakeCopy("live", {"Quotarion.exe", "sqlite3.dll", "QuoteServer.exe"});
    WriteDemoDatabase(dir + "\\quotarion.db", {"GOOG", "MSFT", "AAPL"});
    Process service("\"" + dir + "\\QuoteServer.exe\"", dir);  // port 80, simulated market
    ASSERT_TRUE(service.started);
    ASSERT_TRUE(WaitListening(80, 30000)) << "the service never listened";
    Process app("\"" + dir + "\\Quotarion.exe\"", dir);
    HWND main = WaitMainWindow(app);
    ASSERT_NE(main, (HWND)NULL);
    HWND panel = NULL, list = NULL;
    ASSERT_TRUE(WaitStockList(main, 3, &panel, &list));

    // The first request leaves 3 s after start; the deadline is generous, as the
    // machine may be busy.
    bool filled = uitest::PumpUntil([&] {
        for (int row = 0; row < 3; row++)
            for (int column = 1; column <= 4; column++)
                if (RemoteCell(app.pi.hProcess, list, row, column).empty())
                    return false;
        return true;
    }, 30000);
    ASSERT_TRUE(filled);
    for (int row = 0; row < 3; row++) {
        std::string ticker = RemoteCell(app.pi.hProcess, list, row, 0);
        std::string exchange = RemoteCell(app.pi.hProcess, list, row, 1);
        std::string price = RemoteCell(app.pi.hProcess, list, row, 2);
        std::string change = RemoteCell(app.pi.hProcess, list, row, 3);
        SCOPED_TRACE(ticker);
        EXPECT_FALSE(exchange.empty());
        EXPECT_NE(price.find('.'), std::string::npos) << price;
        EXPECT_TRUE(change[0] == '+' || change[0] == '-' || change == "0.00") << change;
    }

    // A click on a row draws its year.
    EXPECT_TRUE(ClickRowAndSeeItsYear(app.pi.hProcess, panel, list, 1, 20000));
    char top[32] = "";
    GetDlgItemTextA(panel, IDC_PRICE_TOP, top, sizeof top);
    EXPECT_STRNE(top, "0.00");

    RECT mainRect;
    GetWindowRect(main, &mainRect);
    std::string shot = Bin() + "quotarion-with-service.png";
    EXPECT_TRUE(uitest::WritePng(uitest::CaptureScreen(mainRect), shot));

    EXPECT_EQ(ExitThroughMenu(app, main), 0);
}

// A row without a price says why, in its Exchange cell, with the other cells
// empty: the service answers a record for a ticker the provider cannot know
// and for one whose provider cannot be reached, and the program, unchanged,
// shows them.
TEST(Program, ABlankRowSaysWhyInItsExchangeCell)
{
    std::string dir = MakeCopy("why", {"Quotarion.exe", "sqlite3.dll", "QuoteServer.exe"});
    WriteDemoDatabase(dir + "\\quotarion.db", {"MSFT", "LON:VOD"});
    // Nothing listens on this machine's port 1: the provider is unreachable.
    Process service("\"" + dir + "\\QuoteServer.exe\" --provider yahoo --provider-url http://127.0.0.1:1", dir);
    ASSERT_TRUE(service.started);
    ASSERT_TRUE(WaitListening(80, 30000)) << "the service never listened";
    Process app("\"" + dir + "\\Quotarion.exe\"", dir);
    HWND main = WaitMainWindow(app);
    ASSERT_NE(main, (HWND)NULL);
    HWND panel = NULL, list = NULL;
    ASSERT_TRUE(WaitStockList(main, 2, &panel, &list));
    auto row = [&](int index) {
        std::string cells;
        for (int column = 0; column <= 4; column++)
            cells += RemoteCell(app.pi.hProcess, list, index, column) + "|";
        return cells;
    };
    auto says = [&](const std::string &cells) { return row(0) == cells || row(1) == cells; };
    EXPECT_TRUE(uitest::PumpUntil([&] {
        return says("MSFT|unreachable||||") && says("LON:VOD|unknown symbol||||");
    }, 60000)) << row(0) << "\n" << row(1);

    RECT mainRect;
    GetWindowRect(main, &mainRect);
    EXPECT_TRUE(uitest::WritePng(uitest::CaptureScreen(mainRect), Bin() + "quotarion-rows-say-why.png"));
    EXPECT_EQ(ExitThroughMenu(app, main), 0);
}

// Sends one request to 127.0.0.1:port and reads the answer until the close; "" on failure.
std::string AskPort(unsigned short port, const std::string &request)
{
    std::string answer;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s != INVALID_SOCKET && connect(s, (sockaddr *)&a, sizeof a) == 0 &&
        send(s, request.data(), (int)request.size(), 0) == (int)request.size()) {
        char buffer[4096];
        int n;
        while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, n);
    }
    if (s != INVALID_SOCKET)
        closesocket(s);
    return answer;
}

// QuoteServer.exe --log FILE owns its log: a start that fails says why in it
// (what the launcher shows), the next start moves it to FILE.1, and a file
// that reaches its size (here 2 KB by --log-roll; 1 MB otherwise) is rolled
// where a line ends, so neither file grows much past it.
TEST(Service, KeepsItsLogFileBoundedAndThePreviousOne)
{
    std::string dir = MakeCopy("log", {"QuoteServer.exe"});
    std::string log = dir + "\\QuoteServer.log", old = log + ".1";
    DeleteFileA(log.c_str());
    DeleteFileA(old.c_str());
    std::string exe = "\"" + dir + "\\QuoteServer.exe\" --log \"" + log + "\"";
    {
        Process failing(exe + " --data \"" + dir + "\\missing\"", dir);
        ASSERT_TRUE(failing.started);
        EXPECT_EQ(2, failing.Wait(30000));
    }
    EXPECT_NE(std::string::npos, ReadFile(log).find("QuoteServer: no such folder")) << ReadFile(log);

    Process service(exe + " --log-roll 2048", dir);
    ASSERT_TRUE(service.started);
    ASSERT_TRUE(WaitListening(80, 30000));
    EXPECT_NE(std::string::npos, ReadFile(old).find("no such folder")) << "the last run's log";
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    int asked = 0;
    // Every 404 is a line of its own: asked until this run's log was rolled.
    bool rolled = uitest::PumpUntil([&] {
        AskPort(80, "GET /nothing-" + std::to_string(asked++) + " HTTP/1.0\r\n\r\n");
        return ReadFile(old).find("QuoteServer listening") != std::string::npos;
    }, 60000);
    ASSERT_TRUE(rolled) << asked << " requests";
    AskPort(80, "GET /after-the-roll HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(uitest::PumpUntil([&] { return ReadFile(log).find("/after-the-roll") != std::string::npos; }, 30000));
    WSACleanup();
    std::string first = ReadFile(old);
    EXPECT_EQ(0u, first.find("QuoteServer listening on port 80")) << first.substr(0, 200);
    EXPECT_GE(first.size(), 2048u);
    EXPECT_LT(first.size(), 2048u + 4096u);
    EXPECT_EQ('\n', first.back());
    std::string now = ReadFile(log);
    EXPECT_LT(now.size(), 2048u + 4096u);
    EXPECT_EQ(0u, now.find("20")) << "a whole line first: " << now.substr(0, 80);
}

// The program unchanged, its service fetching from a live provider: a local HTTPS
// server replaying Yahoo's recorded MSFT year, whose address the live-provider
// test (tests/service/test_service_live.py) passes in QUOTARION_LIVE_TEST_URL
// after it made the server's certificate authority trusted. Skipped without it.
TEST(Program, ShowsAProvidersRecordedPriceAndYearThroughTheLiveService)
{
    char url[256] = "";
    if (!GetEnvironmentVariableA("QUOTARION_LIVE_TEST_URL", url, sizeof url) || !url[0])
        GTEST_SKIP() << "run by test_service_live.py, which starts the provider's replay";
    std::string dir = MakeCopy("provider", {"Quotarion.exe", "sqlite3.dll", "QuoteServer.exe"});
    WriteDemoDatabase(dir + "\\quotarion.db", {"MSFT"});
    Process service("\"" + dir + "\\QuoteServer.exe\" --provider yahoo --provider-url " + url, dir);
    ASSERT_TRUE(service.started);
    Process app("\"" + dir + "\\Quotarion.exe\"", dir);
    HWND main = WaitMainWindow(app);
    ASSERT_NE(main, (HWND)NULL);
    HWND panel = NULL, list = NULL;
    ASSERT_TRUE(WaitStockList(main, 1, &panel, &list));
    // The first poll queues the ticker; a later one shows the recorded quote.
    EXPECT_TRUE(uitest::PumpUntil([&] { return RemoteCell(app.pi.hProcess, list, 0, 2) == "408.21"; }, 60000));
    EXPECT_EQ("MSFT", RemoteCell(app.pi.hProcess, list, 0, 0));
    EXPECT_EQ("NASDAQ", RemoteCell(app.pi.hProcess, list, 0, 1));
    EXPECT_EQ("+99.95", RemoteCell(app.pi.hProcess, list, 0, 3));
    EXPECT_EQ("Feb 21, 4:00PM EST", RemoteCell(app.pi.hProcess, list, 0, 4));

    EXPECT_TRUE(ClickRowAndSeeItsYear(app.pi.hProcess, panel, list, 0, 60000));
    char top[32] = "";
    GetDlgItemTextA(panel, IDC_PRICE_TOP, top, sizeof top);
    EXPECT_STRNE(top, "0.00");

    RECT mainRect;
    GetWindowRect(main, &mainRect);
    EXPECT_TRUE(uitest::WritePng(uitest::CaptureScreen(mainRect), Bin() + "quotarion-live-provider.png"));
    EXPECT_EQ(ExitThroughMenu(app, main), 0);
}

// Quotarion.exe and QuoteServer.exe, the service pointed at the provider's
// replay and stream, in a folder of their own whose database lists `tickers`;
// started, up to the window listing them all.
struct StreamedProgram {
    std::unique_ptr<Process> service, app;
    HWND main = NULL, panel = NULL, list = NULL;

    ::testing::AssertionResult Start(const std::string &name, const std::vector<const char *> &tickers,
                                     const char *url, const char *stream)
    {
        std::string dir = MakeCopy(name, {"Quotarion.exe", "sqlite3.dll", "QuoteServer.exe"});
        WriteDemoDatabase(dir + "\\quotarion.db", tickers);
        service.reset(new Process("\"" + dir + "\\QuoteServer.exe\" --provider yahoo --provider-url " + url +
                                      " --stream-url " + stream,
                                  dir));
        if (!service->started)
            return ::testing::AssertionFailure() << "the service did not start";
        app.reset(new Process("\"" + dir + "\\Quotarion.exe\"", dir));
        main = WaitMainWindow(*app);
        if (!main)
            return ::testing::AssertionFailure() << "no main window";
        if (!WaitStockList(main, (LRESULT)tickers.size(), &panel, &list))
            return ::testing::AssertionFailure() << "the list never held " << tickers.size() << " rows";
        return ::testing::AssertionSuccess();
    }
    std::string Cell(int row, int column) { return RemoteCell(app->pi.hProcess, list, row, column); }
};

// The program unchanged, its service streaming a price: the HTTPS replay gives
// T000's polled quote (10.00, NYSE, Dec 11) and a local wss server streams it at
// 12.34, now; the live-stream test (tests/service/test_service_live_stream.py)
// passes both addresses and the day New York has now. Skipped without them.
TEST(Program, ShowsAStreamedPriceThroughTheLiveService)
{
    char url[256] = "", stream[256] = "", day[32] = "";
    if (!GetEnvironmentVariableA("QUOTARION_LIVE_TEST_URL", url, sizeof url) || !url[0] ||
        !GetEnvironmentVariableA("QUOTARION_LIVE_TEST_STREAM_URL", stream, sizeof stream) ||
        !GetEnvironmentVariableA("QUOTARION_LIVE_TEST_STREAM_DAY", day, sizeof day))
        GTEST_SKIP() << "run by test_service_live_stream.py, which starts the provider's replay and stream";
    StreamedProgram program;
    ASSERT_TRUE(program.Start("stream", {"T000"}, url, stream));
    Process &app = *program.app;
    HWND main = program.main;
    // Polled first (10.00 on Dec 11), then streamed: the price, the change against
    // the last price before today, and today's time in the exchange's zone.
    EXPECT_TRUE(uitest::PumpUntil([&] { return program.Cell(0, 2) == "12.34"; }, 60000));
    EXPECT_EQ("NYSE", program.Cell(0, 1));
    EXPECT_EQ("+2.34", program.Cell(0, 3));
    std::string when = program.Cell(0, 4);
    EXPECT_EQ(0u, when.find(day)) << when;
    EXPECT_EQ(when.size() - 4, when.rfind(" EST")) << when;

    RECT mainRect;
    GetWindowRect(main, &mainRect);
    EXPECT_TRUE(uitest::WritePng(uitest::CaptureScreen(mainRect), Bin() + "quotarion-live-stream.png"));
    EXPECT_EQ(ExitThroughMenu(app, main), 0);
}

// Tried as a new user would: a price alert on a streamed ticker, set through
// the menu and the dialog, the window hidden, the stream crossing the limit
// when the test creates the file QUOTARION_LIVE_TEST_CROSS_FILE names (the
// stream's price function looks for it), Wine's tray showing the balloon, and
// the balloon's click bringing the window back on that row. Run by
// test_service_live_stream.py, which starts the provider's replay and stream.
TEST(Program, AlertsOnAStreamedPriceWhileHidden)
{
    char url[256] = "", stream[256] = "", cross[MAX_PATH] = "";
    if (!GetEnvironmentVariableA("QUOTARION_LIVE_TEST_URL", url, sizeof url) || !url[0] ||
        !GetEnvironmentVariableA("QUOTARION_LIVE_TEST_STREAM_URL", stream, sizeof stream) ||
        !GetEnvironmentVariableA("QUOTARION_LIVE_TEST_CROSS_FILE", cross, sizeof cross))
        GTEST_SKIP() << "run by test_service_live_stream.py, which starts the provider's replay and stream";
    StreamedProgram program;
    ASSERT_TRUE(program.Start("alert-stream", {"T001", "T000"}, url, stream));
    Process &app = *program.app;
    HWND main = program.main, list = program.list;
    ASSERT_TRUE(uitest::PumpUntil([&] { return program.Cell(1, 2) == "11.00"; }, 60000));

    // The row, then Tools > Price Alert..., "Above" 12 and Set.
    auto click = [&](int index) {
        RECT row = RemoteRowRect(app.pi.hProcess, list, index);
        LPARAM at = MAKELPARAM(row.left + 20, (row.top + row.bottom) / 2);
        PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageA(list, WM_LBUTTONUP, 0, at);
        return uitest::PumpUntil([&] {
            return SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_FOCUSED, 0)) == index;
        });
    };
    ASSERT_TRUE(click(1));
    PostMessageA(main, WM_COMMAND, IDM_PRICEALERT, 0);
    HWND dialog = NULL;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (dialog = FindWindowA(NULL, "Price Alert - T000")) != NULL; }));
    SetDlgItemTextA(dialog, IDC_ALERT_ABOVE, "12");
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_ALERT_SET, BN_CLICKED), (LPARAM)GetDlgItem(dialog, IDC_ALERT_SET));
    ASSERT_TRUE(uitest::PumpUntil([&] { return !IsWindow(dialog); }));
    ASSERT_TRUE(click(0));  // the selection elsewhere, so the balloon's click has a row to select
    RECT mainRect;
    GetWindowRect(main, &mainRect);
    EXPECT_TRUE(uitest::WritePng(uitest::CaptureScreen(mainRect), Bin() + "quotarion-alert-set.png"));

    // Hidden; the stream crosses; Wine's tray draws the balloon.
    PostMessageA(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !IsWindowVisible(main); }));
    auto balloon = [&] {
        for (HWND w = GetTopWindow(NULL); w; w = GetWindow(w, GW_HWNDNEXT)) {
            char cls[64];
            GetClassNameA(w, cls, sizeof cls);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (IsWindowVisible(w) && strcmp(cls, "tooltips_class32") == 0 && pid != GetCurrentProcessId() &&
                pid != app.pi.dwProcessId)
                return w;
        }
        return (HWND)NULL;
    };
    // Hiding shows its own balloon ("Quotarion is running in the background"):
    // the alert's is the next one, once that one is gone.
    uitest::PumpUntil([&] { return balloon() != NULL; }, 10000);
    ASSERT_TRUE(uitest::PumpUntil([&] { return balloon() == NULL; }, 60000));
    EXPECT_EQ(program.Cell(1, 2), "11.00");
    HANDLE file = CreateFileA(cross, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << cross;
    CloseHandle(file);
    DWORD crossed = GetTickCount();
    ASSERT_TRUE(uitest::PumpUntil([&] { return balloon() != NULL; }, 60000));
    printf("the balloon showed %lu ms after the stream was told to cross\n", (unsigned long)(GetTickCount() - crossed));
    RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    EXPECT_TRUE(uitest::WritePng(uitest::CaptureScreen(screen), Bin() + "quotarion-alert-balloon.png"));
    EXPECT_EQ(program.Cell(1, 2), "12.34");

    // The balloon's click, as the shell reports it (Wine's tray only hides its
    // balloon): the window is back, on T000's row.
    PostMessageA(main, WM_TRAY_CALLBACK, TRAY_ICON_ID, NIN_BALLOONUSERCLICK);
    ASSERT_TRUE(uitest::PumpUntil([&] { return IsWindowVisible(main) != 0; }));
    EXPECT_TRUE(uitest::PumpUntil([&] {
        return SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_SELECTED, 0)) == 1;
    }));
    GetWindowRect(main, &mainRect);
    uitest::Settled settled;
    EXPECT_TRUE(uitest::WritePng(uitest::CaptureWhen(mainRect, settled), Bin() + "quotarion-alert-clicked.png"));
    EXPECT_EQ(ExitThroughMenu(app, main), 0);
}

// Column widths the user set come back at the next start; widths stored that
// do not fit the list (here one wider than the list) give the design's.
TEST(Program, ColumnWidthsSurviveARestart)
{
    std::string dir = MakeCopy("widths", {"Quotarion.exe", "sqlite3.dll"});
    std::string db = dir + "\\quotarion.db";
    WriteDemoDatabase(db, {"GOOG", "MSFT", "AAPL"});
    auto widths = [](HWND list) {
        std::vector<int> w;
        for (int c = 0; c < 7; c++)
            w.push_back((int)SendMessageA(list, LVM_GETCOLUMNWIDTH, c, 0));
        return w;
    };
    // Starts the program, hands its list to step, and ends it through its menu.
    auto run = [&](const std::function<void(HWND)> &step) {
        Process app("\"" + dir + "\\Quotarion.exe\"", dir);
        HWND main = WaitMainWindow(app);
        ASSERT_NE(main, (HWND)NULL);
        HWND panel = NULL, list = NULL;
        ASSERT_TRUE(WaitStockList(main, 3, &panel, &list));
        step(list);
        EXPECT_EQ(ExitThroughMenu(app, main), 0);
    };

    std::vector<int> design, set;
    run([&](HWND list) {
        design = widths(list);
        SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, design[0] + 40);
        SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, design[1] + 60);
        SendMessageA(list, LVM_SETCOLUMNWIDTH, 4, design[4] - 20);
        set = widths(list);
    });
    ASSERT_EQ(design.size(), 7u);
    EXPECT_EQ(set[1], design[1] + 60);
    run([&](HWND list) { EXPECT_EQ(widths(list), set); });

    // A width no list holds: the design's widths, and the next end stores them.
    ExecSql(db, "update column_widths set width = 5000 where col = 2;");
    run([&](HWND list) { EXPECT_EQ(widths(list), design); });
    run([&](HWND list) { EXPECT_EQ(widths(list), design); });
}

}  // namespace
