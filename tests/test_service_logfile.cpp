// The service's log file (service/common/svc_logfile): the writer rolls where
// a line reaches the size and keeps trying a file it could not open (its file
// calls failed through the seam); and QuoteServer.exe itself, as real
// processes: a second instance on the same log appends to it while the first
// still writes and rolls it, and the log is written to its file before a
// console's close lets the process end.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "service/common/svc_logfile.h"
#include "service/common/svc_logfile_internal.h"
#include "support/service.h"

namespace {

using svctest::WaitFor;

// The whole file, read through a handle that shares deletion as the service's
// own do, so a roll never fails because a test was reading; "" when absent.
std::string ReadShared(const std::string &path)
{
    std::string bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char block[4096];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, NULL) && got > 0)
        bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The numbers of the lines matching pattern (its one group), in file order.
std::vector<int> Numbers(const std::string &text, const std::regex &pattern)
{
    std::vector<int> numbers;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        numbers.push_back(std::stoi((*it)[1].str()));
    return numbers;
}

// A file that was rolled (or may be) at roll bytes: whole lines, and no more
// than its last line past the size.
void ExpectBoundedByALine(const std::string &text, uint32_t roll, const std::string &name)
{
    SCOPED_TRACE(name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back()) << "the file ends inside a line";
    size_t lastLine = text.rfind('\n', text.size() - 2);
    size_t beforeLast = lastLine == std::string::npos ? 0 : lastLine + 1;
    EXPECT_LT(beforeLast, roll) << "the file went on past its size after a line end";
}

// ---- The writer, in this process ----

const uint32_t kRoll = 256;
const int kLineBytes = 32;  // "line 0007 ...\r\n": eight lines make the roll size

std::string NumberedLine(int i)
{
    char line[64];
    snprintf(line, sizeof line, "line %04d %-20s\r\n", i, "of the writer test");
    return std::string(line, kLineBytes);
}

const std::regex kWriterLine(R"(line (\d{4}) )");

struct LogWriterTest : ::testing::Test {
    std::string dir, path, old;

    void SetUp() override
    {
        dir = svctest::TempDir("logwriter");
        ASSERT_FALSE(dir.empty());
        path = dir + "\\service.log";
        old = path + ".1";
    }

    void TearDown() override
    {
        SvcLogSysReset();
        svctest::RemoveTree(dir);
    }
};

// However the bytes arrive (a line at a time, several at once, lines cut into
// pieces), the file is rolled where the line that reaches the size ends:
// twelve lines of a quarter of the size each make one roll after the eighth.
TEST_F(LogWriterTest, RollsWhereALineReachesTheSizeHoweverTheBytesArrive)
{
    struct Case {
        const char *name;
        size_t piece;
    } cases[] = {{"a line at a time", kLineBytes}, {"three lines at once", 3 * kLineBytes}, {"pieces of 7 bytes", 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileA(path.c_str());
        DeleteFileA(old.c_str());
        SvcLogWriter writer;
        ASSERT_EQ(1, SvcLogWriterOpen(&writer, path.c_str(), kRoll));
        std::string all;
        for (int i = 0; i < 12; i++)
            all += NumberedLine(i);
        for (size_t at = 0; at < all.size(); at += c.piece)
            SvcLogWriterPut(&writer, all.data() + at, std::min(c.piece, all.size() - at));
        SvcLogWriterClose(&writer);
        EXPECT_EQ(all.substr(0, 8 * kLineBytes), ReadShared(old));
        EXPECT_EQ(all.substr(8 * kLineBytes), ReadShared(path));
    }
}

// Faults the disk never shows on demand, through the seam: a reopen refused
// just after the roll moved the file, and a move refused once. The writer
// tries again and goes on; what it could not write is counted in one line.
int gFailOpens, gFailMoves;
std::string gPath;

HANDLE WINAPI FailingCreateFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE model)
{
    if (gFailOpens > 0 && gPath == name) {
        gFailOpens--;
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(name, access, share, security, disposition, flags, model);
}

TEST_F(LogWriterTest, ARefusedReopenOrMoveIsTriedAgainAndTheLostLinesCounted)
{
    struct Case {
        const char *name;
        int opensRefused;  // after the move: the reopen, then each retry's
        int movesRefused;
        int lost;          // lines no file took
        int rolledAfter;   // the line whose end rolled the file
    } cases[] = {
        {"the reopen refused twice", 2, 0, 1, 7},
        {"every open refused for a while", 6, 0, 5, 7},
        {"the move refused once", 0, 1, 0, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileA(path.c_str());
        DeleteFileA(old.c_str());
        gPath = path;
        gFailOpens = 0;
        gFailMoves = c.movesRefused;
        static int sOpensAfterMove;
        sOpensAfterMove = c.opensRefused;
        sLogSys.CreateFile = FailingCreateFile;
        sLogSys.MoveFile = [](LPCSTR from, LPCSTR to, DWORD flags) -> BOOL {
            if (gFailMoves > 0) {
                gFailMoves--;
                SetLastError(ERROR_SHARING_VIOLATION);
                return FALSE;
            }
            BOOL moved = MoveFileExA(from, to, flags);
            if (moved) {
                gFailOpens = sOpensAfterMove;  // after the first move only
                sOpensAfterMove = 0;
            }
            return moved;
        };
        SvcLogWriter writer;
        ASSERT_EQ(1, SvcLogWriterOpen(&writer, path.c_str(), kRoll));
        const int kLines = 14;  // one roll: the second file stays below the size, the count's line with it
        for (int i = 0; i < kLines; i++) {
            std::string line = NumberedLine(i);
            SvcLogWriterPut(&writer, line.data(), line.size());
        }
        SvcLogWriterClose(&writer);
        SvcLogSysReset();

        std::string before = ReadShared(old), now = ReadShared(path);
        std::vector<int> rolled = Numbers(before, kWriterLine), later = Numbers(now, kWriterLine);
        ASSERT_FALSE(rolled.empty());
        EXPECT_EQ(c.rolledAfter, rolled.back());
        std::vector<int> expected;
        for (int i = 0; i < kLines; i++)
            if (i <= c.rolledAfter || i > c.rolledAfter + c.lost)
                expected.push_back(i);
        rolled.insert(rolled.end(), later.begin(), later.end());
        EXPECT_EQ(expected, rolled);
        std::string note = "(" + std::to_string(c.lost) + " log lines lost: the log file could not be written)\r\n";
        if (c.lost)
            EXPECT_EQ(0u, now.find(note)) << now.substr(0, 80);
        else
            EXPECT_FALSE(Contains(now, "lost")) << now;
    }
}

// ---- QuoteServer.exe, as real processes ----

std::string BinDir()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    std::string exe(path, n);
    return exe.substr(0, exe.find_last_of("\\/") + 1);
}

uint16_t FreePort()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof addr;
    uint16_t port = 0;
    if (s != INVALID_SOCKET && bind(s, (sockaddr *)&addr, sizeof addr) == 0 &&
        getsockname(s, (sockaddr *)&addr, &size) == 0)
        port = ntohs(addr.sin_port);
    if (s != INVALID_SOCKET)
        closesocket(s);
    return port;
}

SOCKET ConnectTo(uint16_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    DWORD timeout = 30000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr *)&addr, sizeof addr) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool Listens(uint16_t port)
{
    SOCKET s = ConnectTo(port);
    if (s == INVALID_SOCKET)
        return false;
    closesocket(s);
    return true;
}

// GET path; the answer until the close, "" on failure.
std::string Ask(uint16_t port, const std::string &path)
{
    std::string answer, request = "GET " + path + " HTTP/1.0\r\n\r\n";
    SOCKET s = ConnectTo(port);
    if (s == INVALID_SOCKET)
        return answer;
    if (send(s, request.data(), (int)request.size(), 0) == (int)request.size()) {
        char buffer[4096];
        int n;
        while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, n);
    }
    closesocket(s);
    return answer;
}

// QuoteServer.exe on a port of its own, writing its log to a file.
struct Service {
    PROCESS_INFORMATION pi = {};
    bool started = false;
    uint16_t port;

    Service(uint16_t port, const std::string &log, const std::string &extra, const std::string &folder) : port(port)
    {
        std::string command = "\"" + BinDir() + "QuoteServer.exe\" --port " + std::to_string(port) + " --log \"" +
                              log + "\" " + extra;
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        started = CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, folder.c_str(), &si, &pi) != 0;
    }
    ~Service()
    {
        if (!started)
            return;
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 30000);
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // The exit code once it ended within the time, or -1.
    int Wait(DWORD ms)
    {
        DWORD code = 0;
        if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &code))
            return -1;
        return (int)code;
    }
};

// Delivers a console control event to a process as Windows does: a thread of
// that process at CtrlRoutine, which calls its control handlers. Returns that
// thread (its end is the handlers' return), or null.
HANDLE SendConsoleEvent(HANDLE process, DWORD event)
{
    HMODULE kernelbase = GetModuleHandleA("kernelbase.dll");
    FARPROC routine = kernelbase ? GetProcAddress(kernelbase, "CtrlRoutine") : NULL;
    if (!routine)
        return NULL;
    // The system's modules lie at the same address in every process.
    return CreateRemoteThread(process, NULL, 0, (LPTHREAD_START_ROUTINE)(void *)routine,
                              (LPVOID)(ULONG_PTR)event, 0, NULL);
}

// The thread of a process with the given description, opened to be suspended; null when none.
HANDLE FindThreadNamed(DWORD pid, const wchar_t *name)
{
    typedef HRESULT(WINAPI * GetDescription)(HANDLE, PWSTR *);
    GetDescription get =
        (GetDescription)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription");
    if (!get)
        return NULL;
    HANDLE found = NULL;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && !found; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION | THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        PWSTR description = NULL;
        if (thread && SUCCEEDED(get(thread, &description)) && description && wcscmp(description, name) == 0)
            found = thread;
        else if (thread)
            CloseHandle(thread);
        if (description)
            LocalFree(description);
    }
    CloseHandle(snapshot);
    return found;
}

struct LogFileProcesses : ::testing::Test {
    std::string dir, log, old;

    void SetUp() override
    {
        WSADATA wsa;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
        dir = svctest::TempDir("logfile");
        ASSERT_FALSE(dir.empty());
        log = dir + "\\QuoteServer.log";
        old = log + ".1";
    }

    void TearDown() override
    {
        svctest::RemoveTree(dir);
        WSACleanup();
    }
};

// A second instance given the same log while the first writes it appends to
// the first's file (the run before stays in FILE.1) and leaves it to the
// first, which still rolls it: numbered lines asked of the first until its
// file rolled each appear exactly once across FILE.1 and FILE, and neither
// file goes on past the size after a line end. The files are read only once
// both instances listen, and through handles that share deletion.
TEST_F(LogFileProcesses, ASecondInstanceAppendsToTheLogAndTheFirstStillRollsIt)
{
    const uint32_t roll = 2048;
    ASSERT_TRUE(svctest::WriteFile(log, "the run before\r\n"));
    uint16_t firstPort = FreePort();
    Service first(firstPort, log, "--log-roll " + std::to_string(roll), dir);
    ASSERT_TRUE(first.started);
    ASSERT_TRUE(WaitFor([&] { return Listens(firstPort); }, 60000)) << "the first instance never listened";
    uint16_t secondPort = FreePort();
    ASSERT_NE(firstPort, secondPort);
    Service second(secondPort, log, "", dir);
    ASSERT_TRUE(second.started);
    ASSERT_TRUE(WaitFor([&] { return Listens(secondPort); }, 60000)) << "the second instance never listened";

    const std::string firstListens = "listening on port " + std::to_string(firstPort);
    const std::string secondListens = "listening on port " + std::to_string(secondPort);
    // Both start lines in the first's file (in either order: the first may
    // announce itself after the second), and the run before where it was.
    EXPECT_TRUE(WaitFor([&] {
        std::string now = ReadShared(log);
        return Contains(now, firstListens) && Contains(now, secondListens);
    }, 30000)) << ReadShared(log);
    EXPECT_EQ("the run before\r\n", ReadShared(old)) << "the run before was lost";

    // Until the first's file rolled: its own start line is then in FILE.1.
    int asked = 0;
    bool rolled = false;
    while (!rolled && asked < 400) {
        std::string path = "/n-" + std::to_string(asked);
        ASSERT_TRUE(Contains(Ask(firstPort, path), "HTTP/1.0 404")) << path;
        asked++;
        ASSERT_TRUE(WaitFor([&] {
            std::string now = ReadShared(log);
            return Contains(now, "\"" + path + "\"") || !Contains(now, firstListens);
        }, 30000)) << path;
        rolled = !Contains(ReadShared(log), firstListens);
    }
    ASSERT_TRUE(rolled) << "the first instance's log never rolled in " << asked << " lines";
    for (int more = 0; more < 3; more++, asked++) {
        std::string path = "/n-" + std::to_string(asked);
        ASSERT_TRUE(Contains(Ask(firstPort, path), "HTTP/1.0 404")) << path;
        ASSERT_TRUE(WaitFor([&] { return Contains(ReadShared(log), "\"" + path + "\""); }, 30000)) << path;
    }

    // Both stop as on Ctrl+C.
    for (Service *service : {&second, &first}) {
        HANDLE handler = SendConsoleEvent(service->pi.hProcess, CTRL_C_EVENT);
        ASSERT_NE((HANDLE)NULL, handler);
        CloseHandle(handler);
        EXPECT_EQ(0, service->Wait(60000));
    }
    std::string before = ReadShared(old), now = ReadShared(log);
    const std::regex numbered(R"re("/n-(\d+)" 404 )re");
    std::vector<int> seen = Numbers(before, numbered), after = Numbers(now, numbered);
    EXPECT_FALSE(seen.empty());
    EXPECT_FALSE(after.empty());
    seen.insert(seen.end(), after.begin(), after.end());
    std::vector<int> all;
    for (int i = 0; i < asked; i++)
        all.push_back(i);
    EXPECT_EQ(all, seen) << "every number once, in order";
    EXPECT_TRUE(Contains(before, firstListens));
    EXPECT_TRUE(Contains(before, secondListens)) << "the second's lines went elsewhere";
    EXPECT_GE(before.size(), roll);
    ExpectBoundedByALine(before, roll, "FILE.1");
    ExpectBoundedByALine(now, roll, "FILE");
}

// The console closes (or the user logs off, or Windows shuts down): the system
// ends the process as soon as the control handler returns, so the last lines
// must be in the file by then. The test holds the log's thread (found by its
// description) while the service answers its last requests and stops, and ends
// the process itself the moment the handler returns, as Windows does (Wine
// does not: see ARCHITECTURE.md). Once the listener is gone the service has
// one line to write and its log to wait for; a build that let the handler
// return first does so within milliseconds, caught in the second given here,
// while a sound one waits for the log however long it is held.
TEST_F(LogFileProcesses, TheLastLinesAreInTheFileWhenTheConsoleClosesTheService)
{
    uint16_t port = FreePort();
    Service service(port, log, "", dir);
    ASSERT_TRUE(service.started);
    ASSERT_TRUE(WaitFor([&] { return Listens(port); }, 60000)) << "the service never listened";
    if (!GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription"))
        GTEST_SKIP() << "threads have no descriptions on this system";
    HANDLE logThread = FindThreadNamed(service.pi.dwProcessId, SVC_LOG_THREAD_NAME);
    ASSERT_NE((HANDLE)NULL, logThread) << "no thread of the service is named for its log";
    ASSERT_NE((DWORD)-1, SuspendThread(logThread));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(Contains(Ask(port, "/last-" + std::to_string(i)), "HTTP/1.0 404")) << i;

    HANDLE handler = SendConsoleEvent(service.pi.hProcess, CTRL_CLOSE_EVENT);
    ASSERT_NE((HANDLE)NULL, handler);
    EXPECT_TRUE(WaitFor([&] { return !Listens(port); }, 60000)) << "the service never stopped listening";
    bool letGo = WaitForSingleObject(handler, 1000) == WAIT_OBJECT_0;
    ResumeThread(logThread);
    CloseHandle(logThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handler, 60000)) << "the handler never returned";
    TerminateProcess(service.pi.hProcess, 1);  // what the system does once the handler returned
    WaitForSingleObject(service.pi.hProcess, 30000);
    CloseHandle(handler);

    EXPECT_FALSE(letGo) << "the handler let the process end before its log was written";
    std::string text = ReadShared(log);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(Contains(text, "\"/last-" + std::to_string(i) + "\" 404 ")) << text;
    EXPECT_TRUE(Contains(text, "QuoteServer stopped: ")) << text;
}

}  // namespace
