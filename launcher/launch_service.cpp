/* The quote service's process and port 80, for QuotarionLauncher.exe
 * (launcher.cpp decides when): what holds port 80 and as which user, starting
 * QuoteServer.exe hidden and waiting until it listens, the launcher's lines in
 * its log, and stopping it as Ctrl+C would.
 *
 * The service writes its log to QuoteServer.log beside the programs itself
 * (--log; at each start, and at 1 MB, the file becomes QuoteServer.log.1). The
 * service is put in a job that ends it if the launcher itself is ended, so no
 * hidden service outlives the launcher; when no job can be made or the service
 * cannot join it, the log says so once the service listens, and the service is
 * still stopped by its handle when Quotarion ends. Everything runs on the one
 * thread of the launcher. */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launch_args.h"
#include "launcher/launcher_internal.h"

#define LAUNCH_SERVICE_PORT 80
#define LAUNCH_READY_TIMEOUT_MS 30000  /* a slow first start of the service */
#define LAUNCH_PROBE_TIMEOUT_MS 5000   /* an answer from whatever holds port 80 */

/* A blocking TCP connection to 127.0.0.1:80, or INVALID_SOCKET when nothing
 * listens (a refused connection on this machine fails at once). */
SOCKET ConnectToPort(void)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(LAUNCH_SERVICE_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr *)&addr, sizeof addr) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

/* Who holds port 80: nobody, a quote service (it answers a quote request in
 * the quote layout), or some other program. */
PortState ProbePort(void)
{
    SOCKET s = ConnectToPort();
    if (s == INVALID_SOCKET)
        return PORT_FREE;
    DWORD timeout = LAUNCH_PROBE_TIMEOUT_MS;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char *)&timeout, sizeof timeout);
    char answer[1024];
    size_t length = 0;
    const char request[] = LAUNCH_PROBE_REQUEST;
    if (send(s, request, (int)(sizeof request - 1), 0) == (int)(sizeof request - 1)) {
        while (length < sizeof answer) {
            int got = recv(s, answer + length, (int)(sizeof answer - length), 0);
            if (got <= 0)
                break;
            length += (size_t)got;
        }
    }
    closesocket(s);
    return LaunchIsQuoteAnswer(answer, length) ? PORT_QUOTE_SERVICE : PORT_OTHER_PROGRAM;
}

/* A process's user (its token's user) as security-id bytes into sid; the
 * length, or 0 when it cannot be read (another user's process may not be
 * opened at all). */
static DWORD TokenUserOf(HANDLE process, unsigned char *sid, DWORD size)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return 0;
    union {
        TOKEN_USER user;
        unsigned char bytes[512];
    } info;
    DWORD got = 0, length = 0;
    if (GetTokenInformation(token, TokenUser, &info, sizeof info, &got) && IsValidSid(info.user.User.Sid)) {
        length = GetLengthSid(info.user.User.Sid);
        if (length > size || !CopySid(size, sid, info.user.User.Sid))
            length = 0;
    }
    CloseHandle(token);
    return length;
}

/* 1 when the process listening on 127.0.0.1:80 runs as this user; 0 when it is
 * another user's, or its owner cannot be told. */
int PortOwnerIsThisUser(void)
{
    ULONG size = 0;
    MIB_TCPTABLE_OWNER_PID *table = NULL;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int tries = 0; tries < 4 && result == ERROR_INSUFFICIENT_BUFFER; tries++) {
        free(table);
        table = size ? (MIB_TCPTABLE_OWNER_PID *)malloc(size) : NULL;
        if (size && !table)
            return 0;
        result = GetExtendedTcpTable(table, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR || !table) {
        free(table);
        return 0;
    }
    DWORD count = table->dwNumEntries;
    LaunchTcpListener *rows = (LaunchTcpListener *)calloc(count ? count : 1, sizeof *rows);
    if (!rows) {
        free(table);
        return 0;
    }
    for (DWORD i = 0; i < count; i++) {
        rows[i].address = ntohl(table->table[i].dwLocalAddr);
        rows[i].port = ntohs((u_short)table->table[i].dwLocalPort);
        rows[i].pid = table->table[i].dwOwningPid;
    }
    unsigned long pid = 0;
    int found = LaunchFindListener(rows, count, LAUNCH_SERVICE_PORT, &pid);
    free(rows);
    free(table);
    if (!found || pid == 0)
        return 0;

    unsigned char own[SECURITY_MAX_SID_SIZE], other[SECURITY_MAX_SID_SIZE];
    DWORD ownLength = TokenUserOf(GetCurrentProcess(), own, sizeof own);
    DWORD otherLength = 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process) {
        otherLength = TokenUserOf(process, other, sizeof other);
        CloseHandle(process);
    }
    return LaunchSameUser(own, ownLength, other, otherLength);
}

/* The first line of the service's log that says something, for the user. */
static void FirstLogLine(const char *log, char *line, size_t size)
{
    snprintf(line, size, "(it wrote nothing)");
    FILE *f = fopen(log, "r");
    if (!f)
        return;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, f)) {
        buffer[strcspn(buffer, "\r\n")] = '\0';
        if (buffer[0]) {
            snprintf(line, size, "%s", buffer);
            break;
        }
    }
    fclose(f);
}

char szServiceNote[512];  /* the launcher's line for the service's log, once it listens */

/* Appends one line of the launcher's own to the service's log, which the
 * service writes in append mode too, so neither overwrites the other. */
void LogLine(const char *log, const char *text)
{
    HANDLE output = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(output, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(output);
}

/* Starts QuoteServer.exe hidden, writing its log to log itself (--log: the
 * service owns the file, so it can keep it bounded), inside job (null when
 * none could be made, jobError then saying why; szServiceNote then holds the
 * line for the log). Returns 1 with process filled; 0 with the reason told to
 * the user. */
int StartService(const char *args, const char *log, HANDLE job, DWORD jobError, PROCESS_INFORMATION *process,
                        int quiet)
{
    char exe[MAX_PATH], line[LAUNCH_ARGS_MAX + 2 * MAX_PATH + 16] = "";
    if (!InFolder(szFolder, "QuoteServer.exe", exe, sizeof exe) || !LaunchAppendArgument(line, sizeof line, exe) ||
        !LaunchAppendArgument(line, sizeof line, "--log") || !LaunchAppendArgument(line, sizeof line, log) ||
        (args[0] && snprintf(line + strlen(line), sizeof line - strlen(line), " %s", args) < 0))
        return 0;

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    BOOL started = CreateProcessA(exe, line, NULL, NULL, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, NULL, szFolder,
                                  &startup, process);
    DWORD error = GetLastError();
    if (!started && quiet) {
        char line2[256 + MAX_PATH];
        snprintf(line2, sizeof line2, "QuotarionLauncher: %s could not be started again (Windows error %lu)\r\n", exe,
                 (unsigned long)error);
        LogLine(log, line2);
        return 0;
    }
    if (!started) {
        Tell(MB_ICONWARNING,
             "Quotarion's quote service could not be started (Windows error %lu), so Quotarion will show no "
             "quotes.\n\nIt should be %s.",
             (unsigned long)error, exe);
        return 0;
    }
    /* Without the job the service outlives a launcher that is itself ended; the
     * launcher still stops it by its handle when Quotarion ends. */
    szServiceNote[0] = '\0';
    if (!job)
        snprintf(szServiceNote, sizeof szServiceNote,
                 "QuotarionLauncher: no job for the service (Windows error %lu): it is stopped when "
                 "Quotarion ends, but not if the launcher itself is ended\r\n",
                 (unsigned long)jobError);
    else if (!AssignProcessToJobObject(job, process->hProcess))
        snprintf(szServiceNote, sizeof szServiceNote,
                 "QuotarionLauncher: the service could not join its job (Windows error %lu): it is "
                 "stopped when Quotarion ends, but not if the launcher itself is ended\r\n",
                 (unsigned long)GetLastError());
    ResumeThread(process->hThread);
    return 1;
}

/* Waits until the service listens on port 80. 1 when it does (or still runs
 * after the deadline, slow but alive); 0 when it ended, with the reason told. */
int WaitUntilListening(const PROCESS_INFORMATION *service, const char *log)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (WaitForSingleObject(service->hProcess, 100) == WAIT_OBJECT_0) {
            char reason[512];
            FirstLogLine(log, reason, sizeof reason);
            Tell(MB_ICONWARNING,
                 "Quotarion's quote service stopped at once, so Quotarion will show no quotes.\n\n"
                 "It said: %s\n\nIts messages are in %s; the provider is chosen in %s%s.",
                 reason, log, szFolder, LAUNCH_SETTINGS_FILE);
            return 0;
        }
        SOCKET s = ConnectToPort();
        if (s != INVALID_SOCKET) {
            closesocket(s);
            return 1;
        }
        if (GetTickCount() - start > LAUNCH_READY_TIMEOUT_MS)
            return 1;
    }
}

/* Asks a service to stop as Ctrl+C in its console would, and ends it when it
 * does not within the time its clean stop needs. 1 when it is gone. */
int StopProcessGently(HANDLE process, DWORD pid)
{
    /* Under Wine a window program started by a console program shares that
     * console, and a process already in a console cannot attach to another. */
    FreeConsole();
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0 && AttachConsole(pid)) {
        SetConsoleCtrlHandler(NULL, TRUE);  /* the launcher, attached too, ignores the event */
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        FreeConsole();
    }
    if (WaitForSingleObject(process, LAUNCH_STOP_TIMEOUT_MS) != WAIT_OBJECT_0)
        TerminateProcess(process, 1);
    return WaitForSingleObject(process, LAUNCH_STOP_TIMEOUT_MS) == WAIT_OBJECT_0;
}

/* Stops the service this launcher started (it has a console of its own,
 * without a window) and closes its handles. */
void StopService(PROCESS_INFORMATION *service)
{
    StopProcessGently(service->hProcess, service->dwProcessId);
    CloseHandle(service->hThread);
    CloseHandle(service->hProcess);
}

/* A job that ends the service with the launcher, however the launcher ends; null
 * with *error set when none can be made. */
HANDLE CreateServiceJob(DWORD *error)
{
    *error = 0;
    HANDLE job = CreateJobObjectA(NULL, NULL);
    if (!job) {
        *error = GetLastError();
        return NULL;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        *error = GetLastError();
        CloseHandle(job);
        return NULL;
    }
    return job;
}

/* Waits, without telling anyone, until a service started again listens on port
 * 80, ends, or has had LAUNCH_READY_TIMEOUT_MS. */
void WaitUntilListeningQuietly(HANDLE service)
{
    DWORD start = GetTickCount();
    while (WaitForSingleObject(service, 100) != WAIT_OBJECT_0 && GetTickCount() - start < LAUNCH_READY_TIMEOUT_MS) {
        SOCKET s = ConnectToPort();
        if (s != INVALID_SOCKET) {
            closesocket(s);
            return;
        }
    }
}
