// Test helper: drives the quote service's WebSocket client (svc_ws) from
// outside, for the stream tests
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
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "service/live/svc_ws.h"

static CRITICAL_SECTION csPrint;

static void Print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    EnterCriticalSection(&csPrint);
    vprintf(format, args);
    fputc('\n', stdout);
    fflush(stdout);
    LeaveCriticalSection(&csPrint);
    va_end(args);
}

static const char *CodeName(int code)
{
    static const char *const names[] = {"OK", "MESSAGE", "WAITING", "CLOSED", "FAILED", "REFUSED", "TOO_LARGE",
                                        "ABORTED"};
    return code >= 0 && code <= 7 ? names[code] : "?";
}

static uint32_t Fnv1a(const char *bytes, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; i++)
        h = (h ^ (unsigned char)bytes[i]) * 16777619u;
    return h;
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
            const char *message;
            size_t length;
            int binary;
            code = SvcWsReceive(ws, NULL, idle, &message, &length, &binary, &result);
            if (code == SVC_WS_MESSAGE) {
                Print("message %u %d %08x %s", (unsigned)length, binary, Fnv1a(message, length),
                      length <= 200 && !binary ? message : "");
                continue;
            }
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

int main(int argc, char **argv)
{
    InitializeCriticalSection(&csPrint);
    if (argc >= 3 && strcmp(argv[1], "ws") == 0)
        return RunWs(argc, argv);
    fputs("usage: stream_probe ws URL [--send TEXT]... [--idle-ms N] [--close-ms N]\n", stderr);
    return 2;
}
