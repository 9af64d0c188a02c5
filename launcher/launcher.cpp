/* QuotarionLauncher.exe: one click from the Start menu to Quotarion with quotes.
 *
 * Quotarion asks for quotes on port 80 of this machine. The launcher makes sure
 * a quote service answers there: when nothing does yet, it starts the
 * QuoteServer.exe beside it, hidden (no console window), with the provider
 * chosen in QuotarionLauncher.ini beside it; then it starts Quotarion.exe,
 * waits for it to end, and stops the service it started. A service that was
 * already running is left alone, but used only when it runs as the same user
 * (the owner of port 80 in the TCP table, then its token's user): another
 * user's service would take this user's tickers into its log and stop without a
 * word when that user leaves. When port 80 is held by another program or
 * another user's service, or the service cannot start, the user is told so in a message box and Quotarion
 * starts without quotes.
 *
 * When Quotarion already runs (its single-instance mutex is held), the launcher
 * brings the running window back as a click on its notification-area icon does.
 * When something answers on port 80 it does nothing else and ends; when nothing
 * does (the settings were bad at the first start, or the service is down), it
 * reads the settings again and starts the service, which it then keeps for as
 * long as a Quotarion runs, as the first launcher would have.
 *
 * The launcher watches the service it started: one that ends without being
 * asked to is started again after a delay that grows while it keeps ending
 * (1 s, doubled each time, at most 60 s; LaunchRestartDelayMs), with one line
 * in the service's log each time. Should another launcher have started a
 * service meanwhile, this one leaves it to that launcher.
 *
 * Launchers take turns (their own mutex): one holds it from its start until its
 * Quotarion holds the single-instance mutex, so a second click on the shortcut
 * while the first launcher still starts the service waits, then finds Quotarion
 * running, rather than finding port 80 free or answering and starting a second
 * service or a second Quotarion. The launcher that started the service keeps it
 * while any Quotarion runs, and stops it during a turn of its own.
 *
 * The service writes its log to QuoteServer.log beside the programs itself
 * (--log; at each start, and at 1 MB, the file becomes QuoteServer.log.1). The
 * service is put in a job that ends it if the launcher itself is ended, so no
 * hidden service outlives the launcher; when no job can be made or the service
 * cannot join it, the log says so once the service listens, and the service is
 * still stopped by its handle when Quotarion ends. Everything runs on the one
 * thread of the launcher.
 *
 * "QuotarionLauncher.exe --stop-folder DIR" is the installer's and uninstaller's
 * helper (run from their own temporary copy): it stops every QuoteServer.exe and
 * QuotarionLauncher.exe running from DIR, the service as Ctrl+C would first, and
 * ends with 0 when none is left, 4 when one could not be stopped (one this user
 * may not end counts as left), 2 when DIR is unusable (launch_args.h). */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/instance.h"
#include "launcher/launch_args.h"

#define LAUNCH_TITLE "Quotarion"
#define LAUNCH_SETTINGS_FILE "QuotarionLauncher.ini"
#define LAUNCH_SETTINGS_SECTION "QuoteService"
#define LAUNCH_LOG_FILE "QuoteServer.log"
#define LAUNCH_SERVICE_PORT 80
#define LAUNCH_READY_TIMEOUT_MS 30000  /* a slow first start of the service */
#define LAUNCH_STOP_TIMEOUT_MS 10000   /* the service's own clean stop */
#define LAUNCH_PROBE_TIMEOUT_MS 5000   /* an answer from whatever holds port 80 */
#define LAUNCH_QUOTARION_MUTEX_TIMEOUT_MS 60000  /* Quotarion's first start-up step, on a slow machine */

enum PortState { PORT_FREE, PORT_QUOTE_SERVICE, PORT_OTHER_PROGRAM };

static char szFolder[MAX_PATH];  /* the programs' folder, with a trailing backslash */

/* The folder of this program file; 0 when its path does not fit. */
static int FindProgramFolder(void)
{
    DWORD n = GetModuleFileNameA(NULL, szFolder, sizeof szFolder);
    if (n == 0 || n >= sizeof szFolder)
        return 0;
    char *slash = strrchr(szFolder, '\\');
    if (!slash)
        return 0;
    slash[1] = '\0';
    return 1;
}

/* folder + name into out; 0 when it does not fit. */
static int InFolder(const char *folder, const char *name, char *out, size_t size)
{
    int n = snprintf(out, size, "%s%s", folder, name);
    return n > 0 && (size_t)n < size;
}

static void Tell(UINT icon, const char *format, ...)
{
    char text[2048];
    va_list list;
    va_start(list, format);
    vsnprintf(text, sizeof text, format, list);
    va_end(list);
    MessageBoxA(NULL, text, LAUNCH_TITLE, MB_OK | icon | MB_SETFOREGROUND);
}

/* One path setting, environment variables expanded; a relative path is taken
 * from the user's own Quotarion folder (%APPDATA%\Quotarion), where key files
 * belong. */
static void ReadPath(const char *ini, const char *key, char *out, size_t size)
{
    char raw[LAUNCH_PATH_MAX], expanded[LAUNCH_PATH_MAX];
    out[0] = '\0';
    GetPrivateProfileStringA(LAUNCH_SETTINGS_SECTION, key, "", raw, sizeof raw, ini);
    if (!raw[0])
        return;
    DWORD n = ExpandEnvironmentStringsA(raw, expanded, sizeof expanded);
    if (n == 0 || n > sizeof expanded)
        return;
    int absolute = (expanded[0] && expanded[1] == ':') || (expanded[0] == '\\' && expanded[1] == '\\');
    if (absolute) {
        snprintf(out, size, "%s", expanded);
        return;
    }
    char appData[MAX_PATH];
    if (SHGetFolderPathA(NULL, CSIDL_APPDATA, NULL, SHGFP_TYPE_CURRENT, appData) == S_OK)
        snprintf(out, size, "%s\\Quotarion\\%s", appData, expanded);
    else
        snprintf(out, size, "%s", expanded);
}

static void ReadSettings(const char *ini, LaunchSettings *settings)
{
    memset(settings, 0, sizeof *settings);
    GetPrivateProfileStringA(LAUNCH_SETTINGS_SECTION, "Provider", LAUNCH_DEFAULT_PROVIDER, settings->provider,
                             sizeof settings->provider, ini);
    ReadPath(ini, "KeyFile", settings->keyFile, sizeof settings->keyFile);
    ReadPath(ini, "DataFolder", settings->dataFolder, sizeof settings->dataFolder);
    GetPrivateProfileStringA(LAUNCH_SETTINGS_SECTION, "ProviderUrl", "", settings->providerUrl,
                             sizeof settings->providerUrl, ini);
    GetPrivateProfileStringA(LAUNCH_SETTINGS_SECTION, "HistoryUrl", "", settings->historyUrl,
                             sizeof settings->historyUrl, ini);
    GetPrivateProfileStringA(LAUNCH_SETTINGS_SECTION, "Stream", "", settings->stream, sizeof settings->stream, ini);
    GetPrivateProfileStringA(LAUNCH_SETTINGS_SECTION, "StreamUrl", "", settings->streamUrl, sizeof settings->streamUrl,
                             ini);
}

/* A blocking TCP connection to 127.0.0.1:80, or INVALID_SOCKET when nothing
 * listens (a refused connection on this machine fails at once). */
static SOCKET ConnectToPort(void)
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
static PortState ProbePort(void)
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
static int PortOwnerIsThisUser(void)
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

static char szServiceNote[512];  /* the launcher's line for the service's log, once it listens */

/* Appends one line of the launcher's own to the service's log, which the
 * service writes in append mode too, so neither overwrites the other. */
static void LogLine(const char *log, const char *text)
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
static int StartService(const char *args, const char *log, HANDLE job, DWORD jobError, PROCESS_INFORMATION *process,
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
static int WaitUntilListening(const PROCESS_INFORMATION *service, const char *log)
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
static int StopProcessGently(HANDLE process, DWORD pid)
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
static void StopService(PROCESS_INFORMATION *service)
{
    StopProcessGently(service->hProcess, service->dwProcessId);
    CloseHandle(service->hThread);
    CloseHandle(service->hProcess);
}

/* One pass over the running processes: stops those named name running from
 * folder. Returns how many of them are still running, a process of folder that
 * cannot be opened to be ended (one started as administrator) among them; -1
 * when the processes cannot be listed. The path is read with the least right
 * there is, so that such a process is still recognised as one of folder's. */
static int StopInFolder(const wchar_t *folder, const wchar_t *name, int gently)
{
    int left = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || _wcsicmp(entry.szExeFile, name) != 0)
            continue;
        HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!query)
            continue;  /* not even its path may be read: a protected process, not a copy in this user's folder */
        wchar_t path[1024];
        DWORD size = sizeof path / sizeof path[0];
        int ours = QueryFullProcessImageNameW(query, 0, path, &size) && LaunchInFolder(path, folder);
        CloseHandle(query);
        if (!ours)
            continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (!process) {
            left++;  /* it runs from folder, but this user may not end it */
            continue;
        }
        int gone = gently ? StopProcessGently(process, entry.th32ProcessID)
                          : (TerminateProcess(process, 1),
                             WaitForSingleObject(process, LAUNCH_STOP_TIMEOUT_MS) == WAIT_OBJECT_0);
        if (!gone)
            left++;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return left;
}

/* The installer's helper: stops the services, then the launchers, running from
 * the folder given (see LaunchStopFolder), in up to three rounds, since a
 * launcher may start a service while the first round runs. Returns
 * LAUNCH_STOP_NONE_LEFT only when none is left, LAUNCH_STOP_SOME_LEFT when one
 * still runs, LAUNCH_STOP_UNUSABLE when the folder or the process list is
 * unusable. */
static int StopFolder(const wchar_t *argument)
{
    wchar_t folder[LAUNCH_PATH_MAX];
    if (!LaunchStopFolder(argument, folder, sizeof folder / sizeof folder[0]))
        return LAUNCH_STOP_UNUSABLE;
    for (int round = 0; round < 3; round++) {
        int services = StopInFolder(folder, L"QuoteServer.exe", 1);
        int launchers = StopInFolder(folder, L"QuotarionLauncher.exe", 0);
        if (services < 0 || launchers < 0)
            return LAUNCH_STOP_UNUSABLE;
        if (services + launchers == 0)
            return LAUNCH_STOP_NONE_LEFT;
    }
    return LAUNCH_STOP_SOME_LEFT;
}

/* A job that ends the service with the launcher, however the launcher ends; null
 * with *error set when none can be made. */
static HANDLE CreateServiceJob(DWORD *error)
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

static char szServiceArgs[LAUNCH_ARGS_MAX];  /* the arguments the service was started with */

/* Tells the user which setting cannot be used: the file, the line (or that the
 * line is missing), what to write, and that starting Quotarion again, once the
 * file is fixed, starts the service with it. */
static void TellSettingsProblem(const char *ini, const char *key, const char *problem)
{
    char where[256] = "";
    if (key) {
        int line = 0;
        HANDLE file = CreateFileA(ini, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            static char text[64 * 1024];
            DWORD got = 0;
            if (ReadFile(file, text, sizeof text, &got, NULL))
                line = LaunchSettingLine(text, got, LAUNCH_SETTINGS_SECTION, key);
            CloseHandle(file);
        }
        if (line > 0)
            snprintf(where, sizeof where, "Line %d, the %s setting: ", line, key);
        else
            snprintf(where, sizeof where, "The %s setting (no such line under [%s]; add one): ", key,
                     LAUNCH_SETTINGS_SECTION);
    }
    Tell(MB_ICONWARNING,
         "The quote service settings in %s cannot be used, so Quotarion will show no quotes.\n\n%s%s\n\n"
         "Fix the file with a text editor, save it, then start Quotarion again (from the Start menu): that "
         "starts the quote service with the new settings, also while Quotarion is still open.",
         ini, where, problem);
}

/* Makes sure a quote service answers on port 80, one started here writing its
 * log to log. Returns 1 when this launcher started one (service filled), 0 when
 * it did not (one already answers, or the user was told why there is none). */
static int EnsureService(const char *log, HANDLE job, DWORD jobError, PROCESS_INFORMATION *service)
{
    PortState state = ProbePort();
    if (state == PORT_QUOTE_SERVICE) {
        if (!PortOwnerIsThisUser())
            Tell(MB_ICONWARNING,
                 "Port 80 of this computer is held by a quote service that is not yours (another user's, or one "
                 "whose owner Windows cannot tell), so your own quote service cannot start and Quotarion will "
                 "have no quotes of its own.\n\nAny quotes it shows come from that service, which sees your "
                 "tickers and may stop at any time. Start Quotarion again once that service has stopped.");
        return 0;
    }
    if (state == PORT_OTHER_PROGRAM) {
        Tell(MB_ICONWARNING,
             "Another program is using port 80 of this computer, so Quotarion's quote service cannot start "
             "and Quotarion will show no quotes.\n\nClose the program that uses port 80 (often a web server), "
             "then start Quotarion again.");
        return 0;
    }

    char ini[MAX_PATH];
    if (!InFolder(szFolder, LAUNCH_SETTINGS_FILE, ini, sizeof ini))
        return 0;
    LaunchSettings settings;
    ReadSettings(ini, &settings);
    char problem[LAUNCH_PROBLEM_MAX];
    const char *key = NULL;
    if (!LaunchServiceArgumentsKey(&settings, szServiceArgs, sizeof szServiceArgs, problem, sizeof problem, &key)) {
        TellSettingsProblem(ini, key, problem);
        return 0;
    }
    const char *args = szServiceArgs;
    if (!StartService(args, log, job, jobError, service, 0))
        return 0;
    if (!WaitUntilListening(service, log)) {
        CloseHandle(service->hThread);
        CloseHandle(service->hProcess);
        return 0;
    }
    if (szServiceNote[0])
        LogLine(log, szServiceNote);  /* the service has opened its log by now */
    return 1;
}

/* Starts Quotarion.exe; 1 with its process, 0 when it could not be started. */
static int StartQuotarion(PROCESS_INFORMATION *program)
{
    char exe[MAX_PATH], line[MAX_PATH + 4] = "";
    if (!InFolder(szFolder, "Quotarion.exe", exe, sizeof exe) || !LaunchAppendArgument(line, sizeof line, exe))
        return 0;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(exe, line, NULL, NULL, FALSE, 0, NULL, szFolder, &startup, program)) {
        Tell(MB_ICONERROR, "Quotarion could not be started (Windows error %lu).\n\nIt should be %s.",
             (unsigned long)GetLastError(), exe);
        return 0;
    }
    CloseHandle(program->hThread);
    return 1;
}

/* The running Quotarion's main window: a top-level window of its class whose
 * title starts with its name; null when there is none (yet). */
static BOOL CALLBACK FindMainWindow(HWND window, LPARAM found)
{
    char className[8], title[16];
    if (GetClassNameA(window, className, sizeof className) && strcmp(className, APP_CLASS_NAME) == 0 &&
        GetWindowTextA(window, title, sizeof title) && strncmp(title, "Quotarion v", 11) == 0) {
        *(HWND *)found = window;
        return FALSE;
    }
    return TRUE;
}

/* 1 when a Quotarion runs: its single-instance mutex exists. The handle is
 * closed at once, since a starting Quotarion takes any open handle of that name
 * for another copy. */
static int QuotarionRuns(void)
{
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, APP_MUTEX_NAME);
    if (!mutex)
        return 0;
    CloseHandle(mutex);
    return 1;
}

/* 1 when Quotarion already runs: its window, when found, is brought back as a
 * click on its notification-area icon does (a Quotarion that has just taken its
 * mutex may have no window yet; it shows one itself). */
static int ShowRunningQuotarion(void)
{
    if (!QuotarionRuns())
        return 0;
    HWND window = NULL;
    EnumWindows(FindMainWindow, (LPARAM)&window);
    if (window) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        AllowSetForegroundWindow(process);  /* the launcher was started by the user: it may pass that on */
        PostMessageA(window, WM_TRAY_CALLBACK, TRAY_ICON_ID, WM_LBUTTONDOWN);
    }
    return 1;
}

/* Waits for this launcher's turn: ownership of the launchers' mutex, which one
 * launcher holds from its start until its Quotarion holds its own mutex (or it
 * gave up), and again while it stops its service. A launcher that ended without
 * releasing it (ended from the Task Manager) leaves it abandoned, which is a
 * turn as well. Waits as long as the launcher before it: that one is starting
 * the service or Quotarion, or shows the user why it cannot. No-op for a null
 * mutex (none could be made: the launcher goes on unguarded). */
static void TakeTurn(HANDLE turn)
{
    if (turn)
        WaitForSingleObject(turn, INFINITE);  /* WAIT_OBJECT_0 or WAIT_ABANDONED: owned either way */
}

static void EndTurn(HANDLE turn)
{
    if (turn)
        ReleaseMutex(turn);
}

/* Waits until the Quotarion just started holds its single-instance mutex, so
 * that the next launcher finds it running; returns early when that process
 * ends first (it found another copy, or could not start) or after a minute
 * (a start-up that hangs must not hold every later launcher). */
static void WaitForQuotarionMutex(HANDLE program)
{
    DWORD start = GetTickCount();
    while (!QuotarionRuns() && GetTickCount() - start < LAUNCH_QUOTARION_MUTEX_TIMEOUT_MS) {
        if (WaitForSingleObject(program, 50) == WAIT_OBJECT_0)
            return;
    }
}

/* Returns once no Quotarion runs. Waits on the process of the running
 * Quotarion's window; while there is no window yet (or it cannot be opened),
 * looks again every half second. */
static void WaitWhileQuotarionRuns(void)
{
    while (QuotarionRuns()) {
        HWND window = NULL;
        EnumWindows(FindMainWindow, (LPARAM)&window);
        DWORD pid = 0;
        if (window)
            GetWindowThreadProcessId(window, &pid);
        HANDLE process = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : NULL;
        if (process) {
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        } else {
            Sleep(500);
        }
    }
}

/* After this launcher's Quotarion ended: keeps the service while any Quotarion
 * runs (one started by hand meanwhile, or by another launcher that found this
 * service answering), then returns holding the turn, so that no launcher
 * starting now finds the service still answering while it is being stopped.
 * The caller stops the service and ends the turn. */
static void KeepServiceWhileQuotarionRuns(HANDLE turn, const char *log)
{
    int told = 0;
    for (;;) {
        if (QuotarionRuns()) {
            if (!told)
                LogLine(log, "QuotarionLauncher: Quotarion ended while another Quotarion runs: the service "
                             "stays until that one ends\r\n");
            told = 1;
            WaitWhileQuotarionRuns();
        }
        TakeTurn(turn);
        if (!QuotarionRuns())
            return;
        EndTurn(turn);  /* a launcher started one with this service meanwhile */
    }
}

/* The running Quotarion's process (waitable), found by its window; null while
 * it has no window yet or cannot be opened. */
static HANDLE OpenRunningQuotarion(void)
{
    HWND window = NULL;
    EnumWindows(FindMainWindow, (LPARAM)&window);
    DWORD pid = 0;
    if (window)
        GetWindowThreadProcessId(window, &pid);
    return pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : NULL;
}

/* Waits until the program ends (program: its process; null: until no
 * Quotarion runs) or, when service is not null, until the service ends; waits
 * at most ms (INFINITE: no limit). 1 when the service ended, 2 when the
 * program did, 0 when the time ran out. The program counts first. */
static int WaitProgramOrService(HANDLE program, HANDLE service, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        HANDLE found = NULL;
        if (!program) {
            if (!QuotarionRuns())
                return 2;
            found = OpenRunningQuotarion();
        }
        HANDLE watched = program ? program : found;
        HANDLE waits[2];
        DWORD count = 0;
        if (watched)
            waits[count++] = watched;
        if (service)
            waits[count++] = service;
        DWORD elapsed = GetTickCount() - start;
        DWORD left = ms == INFINITE ? INFINITE : (elapsed >= ms ? 0 : ms - elapsed);
        /* Without the program's process, QuotarionRuns is asked again now and then. */
        DWORD slice = watched ? left : (left < 500 ? left : 500);
        DWORD result = count ? WaitForMultipleObjects(count, waits, FALSE, slice) : (Sleep(slice), WAIT_TIMEOUT);
        if (found)
            CloseHandle(found);
        if (watched && result == WAIT_OBJECT_0) {
            if (program)
                return 2;
            continue;  /* that Quotarion ended: is another one running? */
        }
        if (service && result == WAIT_OBJECT_0 + count - 1)
            return 1;
        if (ms != INFINITE && GetTickCount() - start >= ms)
            return 0;
    }
}

/* Waits, without telling anyone, until a service started again listens on port
 * 80, ends, or has had LAUNCH_READY_TIMEOUT_MS. */
static void WaitUntilListeningQuietly(HANDLE service)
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

/* Keeps the service this launcher started answering while the program runs
 * (program: its process; null: any Quotarion). A service that ends without
 * being asked to is started again with the same arguments after a delay that
 * grows while it keeps ending (LaunchRestartDelayMs: 1 s up to 60 s), with one
 * line in its log each time. Returns once the program has ended; *own is then
 * 1 with service filled when this launcher has a running service to stop, or
 * 0 when it has none (its last start failed, or another launcher started one
 * on port 80 while this one waited: that one keeps it). */
static void KeepServiceAlive(HANDLE program, PROCESS_INFORMATION *service, int *own, const char *log, HANDLE job,
                             DWORD jobError, HANDLE turn)
{
    unsigned delay = 0;
    DWORD startedAt = GetTickCount();
    unsigned long lastCode = 0, lastRan = 0;
    while (*own || delay) {
        if (*own) {
            if (WaitProgramOrService(program, service->hProcess, INFINITE) == 2)
                return;
            DWORD code = 0;
            GetExitCodeProcess(service->hProcess, &code);
            CloseHandle(service->hThread);
            CloseHandle(service->hProcess);
            memset(service, 0, sizeof *service);
            *own = 0;
            lastCode = code;
            lastRan = GetTickCount() - startedAt;
        }
        delay = LaunchRestartDelayMs(delay, lastRan);
        if (WaitProgramOrService(program, NULL, delay) == 2)
            return;

        TakeTurn(turn);
        SOCKET s = ConnectToPort();
        if (s != INVALID_SOCKET) {
            closesocket(s);
            EndTurn(turn);
            LogLine(log, "QuotarionLauncher: port 80 answers again, started by another launcher, which keeps "
                         "the quote service now\r\n");
            return;
        }
        *own = StartService(szServiceArgs, log, job, jobError, service, 1);
        if (*own)
            WaitUntilListeningQuietly(service->hProcess);
        EndTurn(turn);
        startedAt = GetTickCount();
        lastRan = 0;
        if (!*own)
            continue;  /* StartService said why in the log; the next try waits longer */
        /* After the new start, so the line is in the log the new service writes. */
        char line[256];
        snprintf(line, sizeof line,
                 "QuotarionLauncher: the quote service ended by itself (exit code %lu); started again after "
                 "%u s\r\n",
                 lastCode, delay / 1000);
        LogLine(log, line);
    }
}

/* The launcher's end: a service it still has is kept while any Quotarion runs,
 * then stopped during a turn of its own; the handles and sockets go. Returns
 * exitCode. */
static int FinishLauncher(int ownService, PROCESS_INFORMATION *service, HANDLE turn, HANDLE job, int haveSockets,
                          const char *log, int exitCode)
{
    if (ownService) {
        KeepServiceWhileQuotarionRuns(turn, log);
        StopService(service);
        EndTurn(turn);
    }
    if (turn)
        CloseHandle(turn);
    if (job)
        CloseHandle(job);
    if (haveSockets)
        WSACleanup();
    return exitCode;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)showCommand;

    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc == 3 && wcscmp(argv[1], L"--stop-folder") == 0) {
        int result = StopFolder(argv[2]);
        LocalFree(argv);
        return result;
    }
    if (argv)
        LocalFree(argv);

    char log[MAX_PATH];
    if (!FindProgramFolder() || !InFolder(szFolder, LAUNCH_LOG_FILE, log, sizeof log)) {
        Tell(MB_ICONERROR, "Quotarion's folder has too long a path: move it to a shorter one.");
        return 1;
    }
    /* A second click on the shortcut while the first launcher still starts the
     * service or Quotarion waits here for its turn: it then finds Quotarion
     * running, instead of a port that looks free or taken by a stranger. */
    HANDLE turn = CreateMutexA(NULL, FALSE, LAUNCHER_MUTEX_NAME);
    TakeTurn(turn);
    WSADATA wsa;
    int haveSockets = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    DWORD jobError = 0;
    HANDLE job = CreateServiceJob(&jobError);
    PROCESS_INFORMATION service;
    memset(&service, 0, sizeof service);

    /* A click while Quotarion runs: Quotarion itself would only end again. When
     * its service answers, the window is brought back and nothing else
     * happens; when nothing answers on port 80 (the settings were bad, or the
     * service is down), this launcher reads the settings again and starts the
     * service, and keeps it for as long as a Quotarion runs. */
    if (QuotarionRuns()) {
        int ownService = 0;
        SOCKET s = haveSockets ? ConnectToPort() : INVALID_SOCKET;
        if (s != INVALID_SOCKET)
            closesocket(s);
        else if (haveSockets)
            ownService = EnsureService(log, job, jobError, &service);
        ShowRunningQuotarion();
        EndTurn(turn);
        if (ownService)
            KeepServiceAlive(NULL, &service, &ownService, log, job, jobError, turn);
        return FinishLauncher(ownService, &service, turn, job, haveSockets, log, 0);
    }
    int ownService = haveSockets && EnsureService(log, job, jobError, &service);

    PROCESS_INFORMATION program;
    DWORD exitCode = 1;
    int started = StartQuotarion(&program);
    if (started)
        WaitForQuotarionMutex(program.hProcess);
    EndTurn(turn);
    if (started) {
        /* Quotarion ends only by Tools > Exit; then so does the service we
         * started, which is started again meanwhile whenever it ends by itself. */
        if (ownService)
            KeepServiceAlive(program.hProcess, &service, &ownService, log, job, jobError, turn);
        GetExitCodeProcess(program.hProcess, &exitCode);
        if (exitCode == STILL_ACTIVE)
            exitCode = 0;
        CloseHandle(program.hProcess);
    }
    return FinishLauncher(ownService, &service, turn, job, haveSockets, log, (int)exitCode);
}
