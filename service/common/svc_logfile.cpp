/* The service's log file; see svc_logfile.h and, for the writer and its
 * seam, svc_logfile_internal.h.
 *
 * Whether another instance writes the file is asked of the file itself: an
 * open that shares reading and deletion but not writing fails with a sharing
 * violation while any other handle may write it. The owner's own handle shares
 * everything, so guests can append and the file can be moved while open. */
#include "service/common/svc_logfile.h"
#include "service/common/svc_logfile_internal.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LOG_PIPE_BYTES 65536   /* what writers may get ahead of the file before a write waits */
#define TAKE_TRIES_AT_START 50 /* opens tried while another instance takes the file this moment */
#define TAKE_PAUSE_MS 20

/* ---- The system seam ---- */
static const SvcLogSysCalls sLogSysDefaults = {::CreateFileA, ::MoveFileExA};

SvcLogSysCalls sLogSys = sLogSysDefaults;

void SvcLogSysReset(void)
{
    sLogSys = sLogSysDefaults;
}

/* ---- The writer ---- */
enum { TAKE_AT_START, TAKE_AT_ROLL, TAKE_AGAIN };

static HANDLE OpenAppend(const char *path)
{
    return sLogSys.CreateFile(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

static uint64_t SizeOf(HANDLE file)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) ? (uint64_t)size.QuadPart : 0;
}

static uint32_t LinesIn(const char *bytes, size_t length)
{
    uint32_t lines = 0;
    for (size_t i = 0; i < length; i++)
        lines += bytes[i] == '\n';
    return lines;
}

/* Makes the writer the file's owner when nobody else writes it (moving the
 * file aside first at the start and at a guest's roll), or else a guest.
 * Returns 1, or 0 when no file could be opened (the writer is then neither). */
static int Take(SvcLogWriter *w, int when)
{
    int tries = when == TAKE_AT_START ? TAKE_TRIES_AT_START : 1;
    for (int attempt = 1;; attempt++) {
        HANDLE probe = sLogSys.CreateFile(w->path, GENERIC_READ, FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD error = probe == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (probe != INVALID_HANDLE_VALUE || error == ERROR_FILE_NOT_FOUND) {
            int stuck = 0;
            if (probe != INVALID_HANDLE_VALUE) {
                /* Moved while the probe is held: nobody opens it to write meanwhile. */
                if (when != TAKE_AGAIN && !sLogSys.MoveFile(w->path, w->old, MOVEFILE_REPLACE_EXISTING))
                    stuck = when == TAKE_AT_START;
                CloseHandle(probe);
            }
            if (stuck) {
                /* The last run's file cannot make room: this run replaces it. */
                HANDLE empty = sLogSys.CreateFile(w->path, GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
                if (empty != INVALID_HANDLE_VALUE)
                    CloseHandle(empty);
            }
            w->file = OpenAppend(w->path);
            if (w->file == INVALID_HANDLE_VALUE)
                return 0;
            w->guest = 0;
            w->size = SizeOf(w->file);
            return 1;
        }
        if (error != ERROR_SHARING_VIOLATION)
            return 0;
        /* Another instance writes it: this one appends to it. */
        HANDLE file = OpenAppend(w->path);
        if (file != INVALID_HANDLE_VALUE) {
            w->size = SizeOf(file);
            CloseHandle(file);
            w->guest = 1;
            return 1;
        }
        /* Refused too: another instance is taking the file this moment. */
        if (GetLastError() != ERROR_SHARING_VIOLATION || attempt >= tries)
            return 0;
        Sleep(TAKE_PAUSE_MS);
    }
}

/* Writes one piece to the file, or counts its lines as lost. */
static void Write(SvcLogWriter *w, const char *bytes, size_t length)
{
    if (w->file == INVALID_HANDLE_VALUE && !w->guest && !Take(w, TAKE_AGAIN)) {
        w->lostLines += LinesIn(bytes, length);
        return;
    }
    HANDLE file = w->guest ? OpenAppend(w->path) : w->file;
    if (file == INVALID_HANDLE_VALUE) {
        w->lostLines += LinesIn(bytes, length);
        return;
    }
    DWORD written = 0;
    if (w->lostLines) {
        char note[96];
        int n = _snprintf(note, sizeof note, "(%lu log lines lost: the log file could not be written)\r\n",
                          (unsigned long)w->lostLines);
        if (n > 0 && WriteFile(file, note, (DWORD)n, &written, NULL))
            w->lostLines = 0;
    }
    if (!WriteFile(file, bytes, (DWORD)length, &written, NULL) || written != length)
        w->lostLines += LinesIn(bytes + written, length - written);
    w->size = SizeOf(file);
    if (w->guest)
        CloseHandle(file);
}

/* The file has reached its size at a line end: it becomes FILE.1. */
static void Roll(SvcLogWriter *w)
{
    if (w->guest) {
        /* Only once its owner has let it go: then this writer owns the next one. */
        Take(w, TAKE_AT_ROLL);
        return;
    }
    /* The handle shares deletion, so the file moves while it is open (with any
     * guest's handle open this moment). When it cannot be moved (a program
     * holds FILE.1), it is tried again at the next line end and the writing
     * goes on meanwhile. */
    if (w->file == INVALID_HANDLE_VALUE || !sLogSys.MoveFile(w->path, w->old, MOVEFILE_REPLACE_EXISTING))
        return;
    CloseHandle(w->file);
    w->file = OpenAppend(w->path);  /* when refused, tried again at the next piece */
    w->size = w->file != INVALID_HANDLE_VALUE ? SizeOf(w->file) : 0;
}

int SvcLogWriterOpen(SvcLogWriter *w, const char *path, uint32_t rollBytes)
{
    memset(w, 0, sizeof *w);
    w->file = INVALID_HANDLE_VALUE;
    if (strlen(path) >= sizeof w->path)
        return 0;
    strcpy(w->path, path);
    strcpy(w->old, path);
    strcat(w->old, ".1");
    w->roll = rollBytes;
    return Take(w, TAKE_AT_START);
}

void SvcLogWriterPut(SvcLogWriter *w, const char *bytes, size_t length)
{
    while (length > 0) {
        /* The piece ends at the first line end that reaches the roll size. */
        size_t piece = length;
        uint64_t toRoll = w->size < w->roll ? w->roll - w->size : 1;
        if (toRoll <= length) {
            const char *end = (const char *)memchr(bytes + toRoll - 1, '\n', length - (size_t)(toRoll - 1));
            if (end)
                piece = (size_t)(end - bytes) + 1;
        }
        Write(w, bytes, piece);
        if (bytes[piece - 1] == '\n' && w->size >= w->roll)
            Roll(w);
        bytes += piece;
        length -= piece;
    }
}

void SvcLogWriterClose(SvcLogWriter *w)
{
    if (w->file != INVALID_HANDLE_VALUE)
        CloseHandle(w->file);
    w->file = INVALID_HANDLE_VALUE;
}

/* ---- Standard output and error through the pipe ----
 * Set by SvcLogFileStart; afterwards the writer is the copying thread's alone. */
static SvcLogWriter sWriter;
static HANDLE hLogRead, hLogThread;
static int bLogStarted;  /* main thread only */

/* Copies the pipe to the file until every writer closed it. */
static DWORD WINAPI LogCopyThread(LPVOID unused)
{
    (void)unused;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(hLogRead, buffer, sizeof buffer, &got, NULL) && got > 0)
        SvcLogWriterPut(&sWriter, buffer, got);
    SvcLogWriterClose(&sWriter);
    return 0;
}

/* Names the copying thread where Windows can (10 and later), for debuggers and
 * for the test that holds it to see what the stop waits for. */
static void NameLogThread(HANDLE thread)
{
    typedef HRESULT(WINAPI * SetDescription)(HANDLE, PCWSTR);
    SetDescription set =
        (SetDescription)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetThreadDescription");
    if (set)
        set(thread, SVC_LOG_THREAD_NAME);
}

static void StopAtExit(void)
{
    SvcLogFileStop();
}

int SvcLogFileStart(const char *path, uint32_t rollBytes)
{
    if (bLogStarted || !SvcLogWriterOpen(&sWriter, path, rollBytes ? rollBytes : SVC_LOG_ROLL_BYTES))
        return 0;
    HANDLE writeEnd = NULL;
    if (!CreatePipe(&hLogRead, &writeEnd, NULL, LOG_PIPE_BYTES)) {
        SvcLogWriterClose(&sWriter);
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
        SvcLogWriterClose(&sWriter);
        return 0;
    }
    NameLogThread(hLogThread);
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
