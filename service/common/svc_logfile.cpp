/* The service's log file; see svc_logfile.h. */
#include "service/common/svc_logfile.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Set by SvcLogFileStart; afterwards only the copying thread touches the file. */
static char szLogPath[MAX_PATH];
static char szLogOld[MAX_PATH + 2];
static HANDLE hLogFile = INVALID_HANDLE_VALUE;
static HANDLE hLogRead, hLogThread;
static uint32_t nLogRoll;
static int bLogStarted;

/* Moves the file to FILE.1, replacing the older one; 1 when it was moved. */
static int MoveAside(void)
{
    return MoveFileExA(szLogPath, szLogOld, MOVEFILE_REPLACE_EXISTING) != 0;
}

/* The log, written in append mode: the launcher may add a line of its own. A
 * file that could not be moved aside is emptied (at the start) or continued. */
static HANDLE OpenLog(int empty)
{
    return CreateFileA(szLogPath, empty ? GENERIC_WRITE : FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, empty ? CREATE_ALWAYS : OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

/* Copies the pipe to the file until every writer closed it. */
static DWORD WINAPI LogCopyThread(LPVOID unused)
{
    (void)unused;
    char buffer[4096];
    DWORD got = 0;
    uint64_t size = 0;
    while (ReadFile(hLogRead, buffer, sizeof buffer, &got, NULL) && got > 0) {
        DWORD written = 0;
        if (hLogFile != INVALID_HANDLE_VALUE)
            WriteFile(hLogFile, buffer, got, &written, NULL);
        size += got;
        /* Rolled where a line ends: each file starts with a whole line. Our
         * own handle shares deletion, so the file moves while it is open; only
         * a move that succeeded starts a new file. When it cannot be moved (a
         * program holds it without sharing), it is tried again at the next
         * line's end and the writing goes on meanwhile. */
        if (size >= nLogRoll && buffer[got - 1] == '\n' && MoveAside()) {
            if (hLogFile != INVALID_HANDLE_VALUE)
                CloseHandle(hLogFile);
            hLogFile = OpenLog(0);
            size = 0;
        }
    }
    if (hLogFile != INVALID_HANDLE_VALUE)
        CloseHandle(hLogFile);
    hLogFile = INVALID_HANDLE_VALUE;
    return 0;
}

static void StopAtExit(void)
{
    SvcLogFileStop();
}

int SvcLogFileStart(const char *path, uint32_t rollBytes)
{
    if (bLogStarted || strlen(path) >= sizeof szLogPath)
        return 0;
    strcpy(szLogPath, path);
    strcpy(szLogOld, path);
    strcat(szLogOld, ".1");
    nLogRoll = rollBytes ? rollBytes : SVC_LOG_ROLL_BYTES;
    /* The last run's log moves aside; when it cannot, this run replaces it. */
    int aside = GetFileAttributesA(szLogPath) == INVALID_FILE_ATTRIBUTES || MoveAside();
    hLogFile = OpenLog(!aside);
    if (hLogFile == INVALID_HANDLE_VALUE)
        return 0;
    HANDLE writeEnd = NULL;
    if (!CreatePipe(&hLogRead, &writeEnd, NULL, 0)) {
        CloseHandle(hLogFile);
        hLogFile = INVALID_HANDLE_VALUE;
        return 0;
    }
    int fd = _open_osfhandle((intptr_t)writeEnd, _O_WRONLY | _O_TEXT);
    hLogThread = fd >= 0 ? CreateThread(NULL, 0, LogCopyThread, NULL, 0, NULL) : NULL;
    if (!hLogThread) {
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(writeEnd);
        CloseHandle(hLogRead);
        CloseHandle(hLogFile);
        hLogFile = INVALID_HANDLE_VALUE;
        return 0;
    }
    fflush(stdout);
    fflush(stderr);
    _dup2(fd, 1);
    _dup2(fd, 2);
    _close(fd);
    SetStdHandle(STD_OUTPUT_HANDLE, (HANDLE)_get_osfhandle(1));
    SetStdHandle(STD_ERROR_HANDLE, (HANDLE)_get_osfhandle(2));
    bLogStarted = 1;
    atexit(StopAtExit);
    return 1;
}

void SvcLogFileStop(void)
{
    if (!bLogStarted)
        return;
    bLogStarted = 0;
    fflush(stdout);
    fflush(stderr);
    /* The pipe's last write ends: the thread reads the rest, then its end. */
    _close(1);
    _close(2);
    WaitForSingleObject(hLogThread, INFINITE);
    CloseHandle(hLogThread);
    CloseHandle(hLogRead);
}
