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
 * The service is started hidden, in a job that ends it with the launcher, and
 * writes its own log beside the programs (launch_service.cpp). Everything runs
 * on the one thread of the launcher.
 *
 * "QuotarionLauncher.exe --stop-folder DIR" is the installer's and uninstaller's
 * helper instead (launch_stop.cpp). */
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "base/instance.h"
#include "launcher/launch_args.h"
#include "launcher/launcher_internal.h"

#define LAUNCH_TITLE "Quotarion"
#define LAUNCH_SETTINGS_SECTION "QuoteService"
#define LAUNCH_LOG_FILE "QuoteServer.log"
#define LAUNCH_QUOTARION_MUTEX_TIMEOUT_MS 60000  /* Quotarion's first start-up step, on a slow machine */

char szFolder[MAX_PATH];  /* the programs' folder, with a trailing backslash */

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
int InFolder(const char *folder, const char *name, char *out, size_t size)
{
    int n = snprintf(out, size, "%s%s", folder, name);
    return n > 0 && (size_t)n < size;
}

void Tell(UINT icon, const char *format, ...)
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
    if (!LaunchServiceArguments(&settings, szServiceArgs, sizeof szServiceArgs, problem, sizeof problem, &key)) {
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
            WaitProgramOrService(NULL, NULL, INFINITE);  /* until none runs */
        }
        TakeTurn(turn);
        if (!QuotarionRuns())
            return;
        EndTurn(turn);  /* a launcher started one with this service meanwhile */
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
