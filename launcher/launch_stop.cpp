/* "QuotarionLauncher.exe --stop-folder DIR" is the installer's and uninstaller's
 * helper (run from their own temporary copy): it stops every QuoteServer.exe and
 * QuotarionLauncher.exe running from DIR, the service as Ctrl+C would first, and
 * ends with 0 when none is left, 4 when one could not be stopped (one this user
 * may not end counts as left), 2 when DIR is unusable (launch_args.h). It runs
 * on the launcher's one thread, instead of the launcher's own work. */
#include <windows.h>
#include <tlhelp32.h>
#include <string.h>

#include "launcher/launch_args.h"
#include "launcher/launcher_internal.h"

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
int StopFolder(const wchar_t *argument)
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
