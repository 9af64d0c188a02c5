// Test helper: drives the quote service's WebSocket client (svc_ws) and its
// stream connections (svc_stream) from outside, for the stream tests
// (tests/service/test_stream_connections.py), which play the server and read
// what the probe prints, one line per event.
//
//   stream_probe ws URL [--send TEXT]... [--idle-ms N] [--close-ms N]
//     Opens URL ("open", or "result CODE description" and the end), sends each
//     TEXT, then prints each message as "message LENGTH BINARY FNV1A [TEXT]"
//     (the text when it is short) until the connection ends ("result CODE
//     description") or none came for N ms ("idle"); closes it, waiting up to
//     --close-ms for the server's answer ("close answered" or "close cut"), and
//     prints "live N", the connections not yet freed.
//   stream_probe stream --provider yahoo|finnhub --url URL [--key-file FILE]
//                [--clock-speed N] [--ws-module DLL] [--hold-lost]
//     Starts the stream and reads commands on standard input, one a line:
//     "want SYM[:open|:opening|:closed] ..." (SvcStreamWant; prints "wanted N"),
//     "status" (prints "status JSON"), "hold-log" and "release-log" (the log
//     queue's writing taken and given back by the probe's main thread, so that
//     any write of the log blocks meanwhile, as a console with a selection in
//     it blocks its writer; prints "log held", "log released"),
//     "release-lost" (see --hold-lost), "quit". Prints "apply SYM CENTS TIMEMS
//     PREVIOUS" for each price (all applied), "lost SYM ..." (printed as the
//     hand-back begins; with --hold-lost the hand-back then waits for the
//     command "release-lost", a hand-back to the cache as slow as the test
//     wants it) and the stream's log lines (with their time), which a thread of
//     the probe writes as the service's worker does; at the end "live N".
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "service/live/svc_stream.h"
#include "service/live/svc_ws.h"

static CRITICAL_SECTION csPrint;
static int64_t nBaseMs;
static ULONGLONG nBaseTick;
static uint32_t nSpeed = 1;

/* One line, written whole: the log queue writes its lines to the same stream. */
static void Print(const char *format, ...)
{
    static char line[SVC_STREAM_SYMBOLS * (SVC_SYMBOL_SIZE + 1) + 64];
    va_list args;
    va_start(args, format);
    EnterCriticalSection(&csPrint);
    int n = _vsnprintf(line, sizeof line - 2, format, args);
    n = n < 0 ? (int)sizeof line - 2 : n;
    line[n] = '\n';
    line[n + 1] = '\0';
    fputs(line, stdout);
    fflush(stdout);
    LeaveCriticalSection(&csPrint);
    va_end(args);
}

static const char *CodeName(int code)
{
    static const char *const names[] = {"OK", "WAITING", "CLOSED", "FAILED", "REFUSED", "TOO_LARGE", "ABORTED"};
    return code >= 0 && code <= 6 ? names[code] : "?";
}

static uint32_t Fnv1a(const char *bytes, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; i++)
        h = (h ^ (unsigned char)bytes[i]) * 16777619u;
    return h;
}

static volatile long nMessages;

/* Each message, on WinHTTP's thread. */
static void PrintMessage(const char *message, size_t length, int binary, void *context)
{
    (void)context;
    Print("message %u %d %08x %s", (unsigned)length, binary, Fnv1a(message, length),
          length <= 200 && !binary ? message : "");
    InterlockedIncrement(&nMessages);
}

static int RunWs(int argc, char **argv)
{
    const char *url = argv[2];
    DWORD idle = 3000, closeMs = 20000;
    SvcWsResult result;
    char why[160];
    if (!SvcWsLoad(NULL)) {
        Print("result FAILED no WebSocket calls");
        return 1;
    }
    SvcWsSession *session = SvcWsSessionOpen();
    SvcWs *ws = NULL;
    int code = SvcWsOpen(session, url, NULL, 15000, &ws, &result);
    if (code != SVC_WS_OK) {
        SvcWsDescribe(code, &result, why, sizeof why);
        Print("result %s %s", CodeName(code), why);
    } else {
        Print("open");
        SvcWsReceiveStart(ws, PrintMessage, NULL);
        for (int i = 3; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "--idle-ms") == 0) {
                idle = (DWORD)atoi(argv[i + 1]);
            } else if (strcmp(argv[i], "--close-ms") == 0) {
                closeMs = (DWORD)atoi(argv[i + 1]);
            } else if (strcmp(argv[i], "--send") == 0) {
                code = SvcWsSendText(ws, argv[i + 1], strlen(argv[i + 1]), 10000, &result);
                if (code != SVC_WS_OK) {
                    SvcWsDescribe(code, &result, why, sizeof why);
                    Print("send %s %s", CodeName(code), why);
                }
            }
        }
        for (;;) {
            long before = nMessages;
            code = SvcWsWait(ws, NULL, idle, &result);
            if (code == SVC_WS_WAITING && nMessages != before)
                continue;
            if (code == SVC_WS_WAITING) {
                Print("idle");
            } else {
                SvcWsDescribe(code, &result, why, sizeof why);
                Print("result %s %s", CodeName(code), why);
            }
            break;
        }
        int answered = SvcWsClose(ws, code == SVC_WS_TOO_LARGE ? 1009 : 1000, closeMs);
        Print("close %s", answered ? "answered" : "cut");
    }
    SvcWsSessionClose(session);
    Print("live %d", SvcWsOpenCount());
    return 0;
}

static int64_t ProbeClock(void)
{
    return nBaseMs + (int64_t)(GetTickCount64() - nBaseTick) * nSpeed;
}

/* --hold-lost: each hand-back waits for "release-lost" (an auto-reset event);
 * the stop lets every hand-back through. */
static volatile long bHoldLost;
static HANDLE hReleaseLost;

static int ProbeApply(const char *symbol, int64_t cents, int64_t timeMs, int64_t previousClose, void *context)
{
    (void)context;
    Print("apply %s %lld %lld %lld", symbol, (long long)cents, (long long)timeMs, (long long)previousClose);
    return 1;
}

static void ProbeLost(const char (*symbols)[SVC_SYMBOL_SIZE], int count, void *context)
{
    (void)context;
    char line[SVC_STREAM_SYMBOLS * (SVC_SYMBOL_SIZE + 1) + 8];
    strcpy(line, "lost");
    for (int i = 0; i < count; i++) {
        strcat(line, " ");
        strcat(line, symbols[i]);
    }
    Print("%s", line);
    if (bHoldLost)
        WaitForSingleObject(hReleaseLost, INFINITE);
}

static SvcLogQueue sLog;
static volatile long bFlushStop;

/* The log's writer, as the service's worker is: the stream itself never writes.
 * It wakes for each line added (the queue's event) and for the stop. */
static DWORD WINAPI Flusher(LPVOID unused)
{
    (void)unused;
    while (!bFlushStop) {
        WaitForSingleObject(sLog.added, INFINITE);
        SvcLogQueueFlush(&sLog);
    }
    return 0;
}

static int RunStream(int argc, char **argv)
{
    SvcStreamOptions options;
    memset(&options, 0, sizeof options);
    options.provider = SVC_PROVIDER_YAHOO;
    hReleaseLost = CreateEventA(NULL, FALSE, FALSE, NULL);
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--hold-lost") == 0) {
            bHoldLost = 1;
            continue;
        }
        if (i + 1 >= argc)
            break;
        if (strcmp(argv[i], "--provider") == 0) {
            options.provider = SvcProviderFromName(argv[i + 1]);
        } else if (strcmp(argv[i], "--url") == 0) {
            options.url = argv[i + 1];
        } else if (strcmp(argv[i], "--clock-speed") == 0) {
            nSpeed = (uint32_t)atoi(argv[i + 1]);
        } else if (strcmp(argv[i], "--ws-module") == 0) {
            options.wsModule = argv[i + 1];
        } else if (strcmp(argv[i], "--key-file") == 0) {
            FILE *f = fopen(argv[i + 1], "rb");
            if (f) {
                if (fgets(options.key, sizeof options.key, f))
                    options.key[strcspn(options.key, "\r\n")] = '\0';
                fclose(f);
            }
        }
        i++;  /* the option's value */
    }
    nBaseMs = (int64_t)time(NULL) * 1000;
    nBaseTick = GetTickCount64();
    options.clock = ProbeClock;
    options.clockSpeed = nSpeed;
    options.apply = ProbeApply;
    options.lost = ProbeLost;
    static char lines[16][SVC_LOG_LINE_SIZE];
    SvcLogQueueInit(&sLog, lines, 16, stdout, "(%lu log lines lost)");
    sLog.added = CreateEventA(NULL, FALSE, FALSE, NULL);
    options.log = &sLog;
    HANDLE flusher = CreateThread(NULL, 0, Flusher, NULL, 0, NULL);
    char why[256];
    if (!SvcStreamStart(&options, why, sizeof why)) {
        Print("start failed: %s", why);
        return 2;
    }
    Print("started");
    static SvcStreamWanted wanted[SVC_STREAM_SYMBOLS];
    static char line[65536];
    static char status[1 << 20];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strncmp(line, "want", 4) == 0) {
            int n = 0;
            for (char *word = strtok(line + 4, " "); word && n < SVC_STREAM_SYMBOLS; word = strtok(NULL, " ")) {
                char *colon = strchr(word, ':');
                wanted[n].market = SVC_MARKET_OPEN;
                if (colon) {
                    *colon = '\0';
                    wanted[n].market = strcmp(colon + 1, "closed") == 0    ? SVC_MARKET_CLOSED
                                       : strcmp(colon + 1, "opening") == 0 ? SVC_MARKET_OPENING
                                                                           : SVC_MARKET_OPEN;
                }
                memset(wanted[n].symbol, 0, sizeof wanted[n].symbol);
                strncpy(wanted[n].symbol, word, SVC_SYMBOL_SIZE - 1);
                n++;
            }
            SvcStreamWant(wanted, n);
            Print("wanted %d", n);
        } else if (strcmp(line, "status") == 0) {
            SvcText t;
            SvcTextInit(&t, status, sizeof status);
            SvcStreamStatusAdd(&t);
            for (char *c = status; *c; c++) {
                if (*c == '\n')
                    *c = ' ';
            }
            Print("status %s", status);
        } else if (strcmp(line, "hold-log") == 0) {
            EnterCriticalSection(&sLog.csWrite);
            Print("log held");
        } else if (strcmp(line, "release-log") == 0) {
            LeaveCriticalSection(&sLog.csWrite);
            Print("log released");
        } else if (strcmp(line, "release-lost") == 0) {
            SetEvent(hReleaseLost);
        } else if (strcmp(line, "quit") == 0) {
            break;
        }
    }
    InterlockedExchange(&bHoldLost, 0);
    SetEvent(hReleaseLost);
    SvcStreamStop();
    InterlockedExchange(&bFlushStop, 1);
    SetEvent(sLog.added);
    if (flusher) {
        WaitForSingleObject(flusher, INFINITE);
        CloseHandle(flusher);
    }
    SvcLogQueueFlush(&sLog);
    Print("live %d", SvcWsOpenCount());
    return 0;
}

int main(int argc, char **argv)
{
    InitializeCriticalSection(&csPrint);
    if (argc >= 3 && strcmp(argv[1], "ws") == 0)
        return RunWs(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "stream") == 0)
        return RunStream(argc, argv);
    fputs("usage: stream_probe ws URL [--send TEXT]... [--idle-ms N] | stream --provider NAME --url URL ...\n", stderr);
    return 2;
}
