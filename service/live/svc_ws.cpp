/* The WebSocket client on WinHTTP; see svc_ws.h.
 *
 * The handshake, sends and the close each post one asynchronous WinHTTP
 * operation and wait on the connection's signal event; the status callback (on
 * WinHTTP's threads) files the completion under the connection's lock and sets
 * the event. Receives never involve the owner: each completion gathers its
 * bytes, hands a whole message to onMessage and posts the next receive, all in
 * the callback, so a message costs no hand-over between threads (under Wine
 * each wake-up is a trip through its server). There is one receive pending at
 * a time, so completions of a connection never overlap and the buffer needs
 * no lock. Every handle carries the connection as its context, and the
 * connection counts its open handles: the last one's HANDLE_CLOSING sets the
 * `released` event, and only then is the memory freed (an aborted receive may
 * still write into the buffer until its handle is gone). */
#include "service/live/svc_ws.h"

#include <windows.h>
#include <winhttp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "service/live/svc_fetch.h"
#include "service/live/svc_provider.h"

#define WS_RELEASE_MS 5000   /* a closed connection's handles are reported closed within this */

/* The WebSocket calls, found at run time (Windows 8 and later). */
static decltype(&::WinHttpWebSocketCompleteUpgrade) pfnWsCompleteUpgrade;
static decltype(&::WinHttpWebSocketSend) pfnWsSend;
static decltype(&::WinHttpWebSocketReceive) pfnWsReceive;
static decltype(&::WinHttpWebSocketClose) pfnWsClose;
static decltype(&::WinHttpWebSocketQueryCloseStatus) pfnWsQueryCloseStatus;
static int nWsLoaded;          /* 0 not tried, 1 found, -1 missing; set once by SvcWsLoad */
static volatile long nWsLive;  /* connections allocated and not yet freed */

struct SvcWsSession {
    HINTERNET session;
};

struct SvcWs {
    CRITICAL_SECTION lock;     /* guards the fields marked (lock) */
    HANDLE signal;             /* auto-reset: a completion was filed */
    HANDLE released;           /* manual-reset: every handle has been reported closed */
    HINTERNET connect, request, socket;  /* owner thread; socket also read by the callback (lock) */
    long handles;              /* (lock) handles opened and not yet reported closed */
    /* Completions, each (lock): done, and its error (0: success). */
    int stepDone;              /* the handshake's current step (send request, receive response) */
    DWORD stepError;
    DWORD secureFlags;         /* a certificate's failure flags, when WinHTTP reported one */
    int recvPending;           /* a receive is posted */
    int ending;                /* SVC_WS_CLOSED, _FAILED or _TOO_LARGE once receiving ended; 0 before */
    DWORD endError;
    int closing;               /* the owner stops messages: none is handed out, no receive is posted */
    int inMessages;            /* completions inside Received now (each counts itself; they may overlap
                                  for a moment on WinHTTP's threads, one ending as the next begins) */
    int postLater;             /* the next receive is left to the owner (completions nested deep) */
    int sendDone;
    DWORD sendError;
    int closeDone;
    DWORD closeError;
    /* Owner thread only. */
    int broken;                /* no more sends: the connection failed, closed or overflowed */
    int failed;                /* it failed (an error, a send left pending): no closing handshake either */
    /* The receiving completions' own (one at a time), set before the first. */
    SvcWsOnMessage onMessage;
    void *messageContext;
    size_t length;             /* bytes of the message being gathered */
    char *buffer;              /* SVC_WS_MESSAGE_MAX + 2: one byte over the limit, and a zero */
    char *sendBuffer;
    size_t sendCapacity;
};

int SvcWsLoad(const char *module)
{
    if (nWsLoaded != 0)
        return nWsLoaded > 0;
    HMODULE lib = LoadLibraryA(module ? module : "winhttp.dll");
    if (lib) {
        pfnWsCompleteUpgrade =
            (decltype(pfnWsCompleteUpgrade))(void *)GetProcAddress(lib, "WinHttpWebSocketCompleteUpgrade");
        pfnWsSend = (decltype(pfnWsSend))(void *)GetProcAddress(lib, "WinHttpWebSocketSend");
        pfnWsReceive = (decltype(pfnWsReceive))(void *)GetProcAddress(lib, "WinHttpWebSocketReceive");
        pfnWsClose = (decltype(pfnWsClose))(void *)GetProcAddress(lib, "WinHttpWebSocketClose");
        pfnWsQueryCloseStatus =
            (decltype(pfnWsQueryCloseStatus))(void *)GetProcAddress(lib, "WinHttpWebSocketQueryCloseStatus");
    }
    /* The library stays loaded for the process's life: the pointers point into it. */
    nWsLoaded = pfnWsCompleteUpgrade && pfnWsSend && pfnWsReceive && pfnWsClose && pfnWsQueryCloseStatus ? 1 : -1;
    return nWsLoaded > 0;
}

int SvcWsOpenCount(void)
{
    return (int)nWsLive;
}

/* Receiving ended (code and error) unless it had already. Any thread. */
static void End(SvcWs *ws, int code, DWORD error)
{
    EnterCriticalSection(&ws->lock);
    if (!ws->ending) {
        ws->ending = code;
        ws->endError = error;
    }
    ws->recvPending = 0;
    LeaveCriticalSection(&ws->lock);
    SetEvent(ws->signal);
}

/* Posts the next receive, unless the owner closes or receiving ended. Any thread. */
static void Post(SvcWs *ws)
{
    DWORD got = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE gotType;
    EnterCriticalSection(&ws->lock);
    int go = !ws->closing && !ws->ending;
    ws->recvPending = go;
    LeaveCriticalSection(&ws->lock);
    if (!go)
        return;
    /* Room for one byte past the limit, so a message over it is seen. */
    DWORD error = pfnWsReceive(ws->socket, ws->buffer + ws->length, (DWORD)(SVC_WS_MESSAGE_MAX + 1 - ws->length),
                               &got, &gotType);
    if (error != NO_ERROR)
        End(ws, SVC_WS_FAILED, error);
}

/* Completions nested on this thread: one that came inside the call posting
 * the next receive would otherwise nest without bound. */
static thread_local int nNested;

/* A receive completed: gather, hand out a whole message, post the next. On
 * WinHTTP's thread; the one pending receive makes it the buffer's only user.
 * Once the owner stops messages, a receive posted before completes here and
 * hands nothing out: the completion counts itself in under the same lock that
 * SvcWsStopMessages sets closing under, so either the owner waits for it or it
 * sees closing. */
static void Received(SvcWs *ws, DWORD bytes, WINHTTP_WEB_SOCKET_BUFFER_TYPE type)
{
    EnterCriticalSection(&ws->lock);
    ws->recvPending = 0;
    int closing = ws->closing;
    if (!closing)
        ws->inMessages++;
    LeaveCriticalSection(&ws->lock);
    if (closing) {
        SetEvent(ws->signal);  /* the owner may wait for the pending receive to end */
        return;
    }
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
        End(ws, SVC_WS_CLOSED, 0);
    } else if ((ws->length += bytes) > SVC_WS_MESSAGE_MAX) {
        End(ws, SVC_WS_TOO_LARGE, 0);
    } else {
        if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
            ws->buffer[ws->length] = '\0';
            ws->onMessage(ws->buffer, ws->length, type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE,
                          ws->messageContext);
            ws->length = 0;
        }
        if (nNested < 8) {
            nNested++;
            Post(ws);  /* a fragment's rest, or the next message */
            nNested--;
        } else {
            EnterCriticalSection(&ws->lock);
            ws->postLater = 1;  /* the owner posts it, from the top of its own stack */
            LeaveCriticalSection(&ws->lock);
            SetEvent(ws->signal);
        }
    }
    EnterCriticalSection(&ws->lock);
    ws->inMessages--;
    closing = ws->closing;
    LeaveCriticalSection(&ws->lock);
    if (closing)
        SetEvent(ws->signal);  /* the owner waits for this completion to leave */
}

/* Files a completion of one of the connection's handles; runs on WinHTTP's
 * threads (or inside the call that posted the operation). */
static void CALLBACK WsCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength)
{
    SvcWs *ws = (SvcWs *)context;
    (void)infoLength;
    if (!ws)
        return;  /* the session's own handle, or a handle before its context was set */
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        EnterCriticalSection(&ws->lock);
        int last = --ws->handles == 0;
        LeaveCriticalSection(&ws->lock);
        if (last)
            SetEvent(ws->released);  /* the last touch: the owner may free ws from here on */
        return;
    }
    EnterCriticalSection(&ws->lock);
    int ofSocket = ws->socket != NULL && handle == ws->socket;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        ws->stepDone = 1;
        ws->stepError = 0;
        break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        ws->secureFlags = info ? *(DWORD *)info : 0;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (ofSocket && info) {
            const WINHTTP_WEB_SOCKET_STATUS *done = (const WINHTTP_WEB_SOCKET_STATUS *)info;
            LeaveCriticalSection(&ws->lock);
            Received(ws, done->dwBytesTransferred, done->eBufferType);
            return;  /* no signal: the owner has nothing to do for a message */
        }
        break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        if (ofSocket) {
            ws->sendDone = 1;
            ws->sendError = 0;
        }
        break;
    case WINHTTP_CALLBACK_STATUS_CLOSE_COMPLETE:
        if (ofSocket) {
            ws->closeDone = 1;
            ws->closeError = 0;
        }
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        if (ofSocket && info) {
            const WINHTTP_WEB_SOCKET_ASYNC_RESULT *failed = (const WINHTTP_WEB_SOCKET_ASYNC_RESULT *)info;
            DWORD error = failed->AsyncResult.dwError ? failed->AsyncResult.dwError : ERROR_GEN_FAILURE;
            if (failed->Operation == WINHTTP_WEB_SOCKET_RECEIVE_OPERATION) {
                LeaveCriticalSection(&ws->lock);
                End(ws, SVC_WS_FAILED, error);
                return;
            } else if (failed->Operation == WINHTTP_WEB_SOCKET_SEND_OPERATION) {
                ws->sendDone = 1;
                ws->sendError = error;
            } else if (failed->Operation == WINHTTP_WEB_SOCKET_CLOSE_OPERATION) {
                ws->closeDone = 1;
                ws->closeError = error;
            }
        } else if (info) {
            const WINHTTP_ASYNC_RESULT *failed = (const WINHTTP_ASYNC_RESULT *)info;
            ws->stepDone = 1;
            ws->stepError = failed->dwError ? failed->dwError : ERROR_GEN_FAILURE;
        }
        break;
    default:
        break;
    }
    LeaveCriticalSection(&ws->lock);
    SetEvent(ws->signal);
}

SvcWsSession *SvcWsSessionOpen(void)
{
    if (nWsLoaded <= 0)
        return NULL;
    SvcWsSession *s = (SvcWsSession *)calloc(1, sizeof *s);
    if (!s)
        return NULL;
    s->session = WinHttpOpen(SVC_FETCH_USER_AGENT, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (s->session &&
        WinHttpSetStatusCallback(s->session, WsCallback,
                                 /* ALL_COMPLETIONS leaves out CLOSE_COMPLETE */
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_STATUS_CLOSE_COMPLETE |
                                     WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0) != WINHTTP_INVALID_STATUS_CALLBACK) {
        WinHttpSetTimeouts(s->session, SVC_FETCH_CONNECT_MS, SVC_FETCH_CONNECT_MS, SVC_FETCH_RECEIVE_MS,
                           SVC_FETCH_RECEIVE_MS);
        return s;
    }
    if (s->session)
        WinHttpCloseHandle(s->session);
    free(s);
    return NULL;
}

void SvcWsSessionClose(SvcWsSession *session)
{
    if (!session)
        return;
    WinHttpCloseHandle(session->session);
    free(session);
}

/* Counts a handle just opened and makes the connection its context. Owner thread. */
static void Adopt(SvcWs *ws, HINTERNET handle)
{
    DWORD_PTR context = (DWORD_PTR)ws;
    EnterCriticalSection(&ws->lock);
    if (ws->handles++ == 0)
        ResetEvent(ws->released);
    LeaveCriticalSection(&ws->lock);
    WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
}

/* Closes the handles still open and frees the connection once WinHTTP reported
 * them all closed (else it is kept: a completion may still come). */
static void Release(SvcWs *ws)
{
    HINTERNET handles[3] = {ws->socket, ws->request, ws->connect};
    for (HINTERNET h : handles) {
        if (h)
            WinHttpCloseHandle(h);
    }
    if (WaitForSingleObject(ws->released, WS_RELEASE_MS) != WAIT_OBJECT_0)
        return;
    EnterCriticalSection(&ws->lock);  /* the last callback has left it */
    LeaveCriticalSection(&ws->lock);
    DeleteCriticalSection(&ws->lock);
    CloseHandle(ws->signal);
    CloseHandle(ws->released);
    free(ws->buffer);
    free(ws->sendBuffer);
    free(ws);
    InterlockedDecrement(&nWsLive);
}

/* Waits until *flag (read under the lock) is set (or, with clear, is 0), abort
 * is set or the deadline (a GetTickCount64 value) passes. Returns 1 for the
 * flag, 0 otherwise (with *aborted set when abort did it). Owner thread. */
static int WaitFlag(SvcWs *ws, int *flag, HANDLE abort, ULONGLONG deadline, int *aborted, int clear = 0)
{
    HANDLE events[2] = {ws->signal, abort};
    if (aborted)
        *aborted = 0;
    for (;;) {
        EnterCriticalSection(&ws->lock);
        int done = clear ? !*flag : *flag;
        LeaveCriticalSection(&ws->lock);
        if (done)
            return 1;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return 0;
        DWORD wait = WaitForMultipleObjects(abort ? 2 : 1, events, FALSE, (DWORD)(deadline - now));
        if (wait == WAIT_OBJECT_0 + 1) {
            if (aborted)
                *aborted = 1;
            return 0;
        }
        if (wait == WAIT_FAILED)
            return 0;
    }
}

/* The wide address WinHTTP can crack: ws and wss become http and https. */
static int WideUrl(const char *url, wchar_t *out, size_t size, int *secure)
{
    const char *rest;
    const wchar_t *scheme;
    if (_strnicmp(url, "wss://", 6) == 0) {
        rest = url + 6;
        scheme = L"https://";
        *secure = 1;
    } else if (_strnicmp(url, "ws://", 5) == 0) {
        rest = url + 5;
        scheme = L"http://";
        *secure = 0;
    } else {
        return 0;
    }
    size_t n = wcslen(scheme);
    memcpy(out, scheme, n * sizeof(wchar_t));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, rest, -1, out + n, (int)(size - n)) > 0;
}

/* The answer's Retry-After in seconds, or -1 when it gives none. Owner thread. */
static int32_t RetryAfter(HINTERNET request)
{
    char text[64];
    SvcFetchRetryAfter(request, text, sizeof text);
    return SvcParseRetryAfter(text, (int64_t)time(NULL));
}

int SvcWsOpen(SvcWsSession *session, const char *url, void *abort, uint32_t timeoutMs, SvcWs **out,
              SvcWsResult *result)
{
    wchar_t wide[2048], host[256], path[1536], extra[1536];
    URL_COMPONENTS parts;
    int secure = 0, aborted = 0;
    memset(result, 0, sizeof *result);
    result->retryAfterS = -1;
    *out = NULL;
    if (!session || nWsLoaded <= 0) {
        result->error = ERROR_NOT_SUPPORTED;
        return SVC_WS_FAILED;
    }
    memset(&parts, 0, sizeof parts);
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host / sizeof host[0];
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path / sizeof path[0];
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = sizeof extra / sizeof extra[0];
    int cracked = WideUrl(url, wide, sizeof wide / sizeof wide[0], &secure) && WinHttpCrackUrl(wide, 0, 0, &parts) &&
                  host[0] && wcslen(path) + wcslen(extra) + 2 < sizeof path / sizeof path[0];
    if (cracked) {
        if (!path[0])
            wcscpy(path, L"/");
        wcscat(path, extra);  /* the object name: path and query (which may hold a key) */
    }
    SecureZeroMemory(wide, sizeof wide);
    SecureZeroMemory(extra, sizeof extra);
    if (!cracked) {
        SecureZeroMemory(path, sizeof path);
        result->error = ERROR_WINHTTP_INVALID_URL;
        return SVC_WS_FAILED;
    }

    SvcWs *ws = (SvcWs *)calloc(1, sizeof *ws);
    if (ws) {
        ws->buffer = (char *)malloc(SVC_WS_MESSAGE_MAX + 2);
        ws->signal = CreateEventA(NULL, FALSE, FALSE, NULL);
        ws->released = CreateEventA(NULL, TRUE, TRUE, NULL);
    }
    if (!ws || !ws->buffer || !ws->signal || !ws->released) {
        if (ws) {
            free(ws->buffer);
            if (ws->signal)
                CloseHandle(ws->signal);
            if (ws->released)
                CloseHandle(ws->released);
            free(ws);
        }
        SecureZeroMemory(path, sizeof path);
        result->error = ERROR_NOT_ENOUGH_MEMORY;
        return SVC_WS_FAILED;
    }
    InitializeCriticalSection(&ws->lock);
    InterlockedIncrement(&nWsLive);

    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    int code = SVC_WS_FAILED;
    ws->connect = WinHttpConnect(session->session, host, parts.nPort, 0);
    if (ws->connect) {
        Adopt(ws, ws->connect);
        ws->request = WinHttpOpenRequest(ws->connect, L"GET", path, NULL, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    }
    SecureZeroMemory(path, sizeof path);
    if (ws->request) {
        Adopt(ws, ws->request);
        DWORD wait = SVC_FETCH_RECEIVE_MS;
        WinHttpSetOption(ws->request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    }
    int ok = ws->request && WinHttpSetOption(ws->request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, NULL, 0);
    if (ok && WinHttpSendRequest(ws->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                 (DWORD_PTR)ws)) {
        ok = WaitFlag(ws, &ws->stepDone, (HANDLE)abort, deadline, &aborted) && ws->stepError == 0;
        if (ok) {
            EnterCriticalSection(&ws->lock);
            ws->stepDone = 0;
            LeaveCriticalSection(&ws->lock);
            if (!WinHttpReceiveResponse(ws->request, NULL)) {
                ok = 0;
                result->error = GetLastError();
            } else {
                ok = WaitFlag(ws, &ws->stepDone, (HANDLE)abort, deadline, &aborted) && ws->stepError == 0;
            }
        }
        if (!ok && !aborted && result->error == 0)
            result->error = ws->stepError ? ws->stepError : ERROR_WINHTTP_TIMEOUT;
    } else {
        result->error = GetLastError();
    }
    if (ok) {
        DWORD status = 0, size = sizeof status;
        if (!WinHttpQueryHeaders(ws->request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            result->error = GetLastError();
        } else if (status != 101) {
            result->status = (int)status;
            result->retryAfterS = RetryAfter(ws->request);
            code = SVC_WS_REFUSED;
        } else {
            result->status = 101;
            HINTERNET socket = pfnWsCompleteUpgrade(ws->request, (DWORD_PTR)ws);
            if (socket) {
                EnterCriticalSection(&ws->lock);
                ws->socket = socket;
                if (ws->handles++ == 0)
                    ResetEvent(ws->released);
                LeaveCriticalSection(&ws->lock);
                /* The request's work is done; the WebSocket keeps the connection. */
                WinHttpCloseHandle(ws->request);
                WinHttpCloseHandle(ws->connect);
                ws->request = ws->connect = NULL;
                *out = ws;
                return SVC_WS_OK;
            }
            result->error = GetLastError();
        }
    }
    if (aborted)
        code = SVC_WS_ABORTED;
    if (code == SVC_WS_FAILED && result->error == 0)
        result->error = ERROR_GEN_FAILURE;
    if (result->error == ERROR_WINHTTP_SECURE_FAILURE && ws->secureFlags == 0)
        ws->secureFlags = 1;
    Release(ws);
    return code;
}

int SvcWsSendText(SvcWs *ws, const char *text, size_t length, uint32_t timeoutMs, SvcWsResult *result)
{
    memset(result, 0, sizeof *result);
    result->status = 101;
    if (ws->broken || length > SVC_WS_MESSAGE_MAX) {
        result->error = ws->broken ? ERROR_INVALID_OPERATION : ERROR_INVALID_PARAMETER;
        return SVC_WS_FAILED;
    }
    if (length > ws->sendCapacity) {
        char *bigger = (char *)realloc(ws->sendBuffer, length);
        if (!bigger) {
            result->error = ERROR_NOT_ENOUGH_MEMORY;
            return SVC_WS_FAILED;
        }
        ws->sendBuffer = bigger;
        ws->sendCapacity = length;
    }
    /* WinHTTP reads the bytes until the send completes: they live in the connection. */
    memcpy(ws->sendBuffer, text, length);
    EnterCriticalSection(&ws->lock);
    ws->sendDone = 0;
    LeaveCriticalSection(&ws->lock);
    DWORD error = pfnWsSend(ws->socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, ws->sendBuffer, (DWORD)length);
    if (error == NO_ERROR) {
        if (!WaitFlag(ws, &ws->sendDone, NULL, GetTickCount64() + timeoutMs, NULL)) {
            ws->broken = ws->failed = 1;  /* the send is still pending on the buffer */
            result->error = ERROR_WINHTTP_TIMEOUT;
            return SVC_WS_FAILED;
        }
        error = ws->sendError;
    }
    if (error != NO_ERROR) {
        ws->broken = ws->failed = 1;
        result->error = error;
        return SVC_WS_FAILED;
    }
    return SVC_WS_OK;
}

/* The server's close status and reason, into result. */
static void CloseStatus(SvcWs *ws, SvcWsResult *result)
{
    USHORT status = 0;
    DWORD length = 0;
    char reason[SVC_WS_REASON_SIZE];
    result->closeStatus = WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS;
    if (pfnWsQueryCloseStatus(ws->socket, &status, reason, sizeof reason - 1, &length) == NO_ERROR) {
        result->closeStatus = status;
        for (DWORD i = 0; i < length && i < sizeof reason - 1; i++)
            result->closeReason[i] = reason[i] >= 0x20 && reason[i] < 0x7f ? reason[i] : '?';
    }
}

int SvcWsReceiveStart(SvcWs *ws, SvcWsOnMessage onMessage, void *context)
{
    ws->onMessage = onMessage;
    ws->messageContext = context;
    ws->length = 0;
    Post(ws);
    EnterCriticalSection(&ws->lock);
    int started = !ws->ending;
    LeaveCriticalSection(&ws->lock);
    return started ? SVC_WS_OK : SVC_WS_FAILED;
}

int SvcWsWait(SvcWs *ws, void *wake, uint32_t waitMs, SvcWsResult *result)
{
    HANDLE events[2] = {ws->signal, (HANDLE)wake};
    ULONGLONG deadline = GetTickCount64() + waitMs;
    memset(result, 0, sizeof *result);
    result->status = 101;
    for (;;) {
        EnterCriticalSection(&ws->lock);
        int ending = ws->ending, postLater = ws->postLater;
        ws->postLater = 0;
        result->error = ws->endError;
        LeaveCriticalSection(&ws->lock);
        if (postLater)
            Post(ws);
        if (ending) {
            ws->broken = 1;
            ws->failed = ending == SVC_WS_FAILED;
            if (ending == SVC_WS_CLOSED)
                CloseStatus(ws, result);
            return ending;
        }
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return SVC_WS_WAITING;
        DWORD wait = WaitForMultipleObjects(wake ? 2 : 1, events, FALSE, (DWORD)(deadline - now));
        if (wait == WAIT_OBJECT_0 + 1 || wait == WAIT_TIMEOUT)
            return SVC_WS_WAITING;
        if (wait == WAIT_FAILED) {
            result->error = GetLastError();
            return SVC_WS_FAILED;
        }
    }
}

int SvcWsStopMessages(SvcWs *ws, uint32_t timeoutMs)
{
    EnterCriticalSection(&ws->lock);
    ws->closing = 1;  /* no message is handed out and no receive posted from here on */
    LeaveCriticalSection(&ws->lock);
    return WaitFlag(ws, &ws->inMessages, NULL, GetTickCount64() + timeoutMs, NULL, 1);
}

int SvcWsClose(SvcWs *ws, unsigned short status, uint32_t timeoutMs)
{
    if (!ws)
        return 0;
    int answered = 0;
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    SvcWsStopMessages(ws, timeoutMs);  /* a message being handed out finishes first */
    if (ws->socket && !ws->failed) {
        EnterCriticalSection(&ws->lock);
        ws->closeDone = 0;
        LeaveCriticalSection(&ws->lock);
        /* A pending receive ends with it (cancelled); a close the server began is answered. */
        if (pfnWsClose(ws->socket, status, NULL, 0) == NO_ERROR)
            answered = WaitFlag(ws, &ws->closeDone, NULL, deadline, NULL) && ws->closeError == 0;
    }
    Release(ws);
    return answered;
}

void SvcWsDescribe(int code, const SvcWsResult *result, char *out, size_t size)
{
    switch (code) {
    case SVC_WS_OK:
    case SVC_WS_WAITING:
        _snprintf(out, size, "ok");
        break;
    case SVC_WS_REFUSED:
        _snprintf(out, size, "HTTP %d", result->status);
        break;
    case SVC_WS_CLOSED:
        _snprintf(out, size, "closed by the server (%u%s%s)", result->closeStatus, result->closeReason[0] ? " " : "",
                  result->closeReason);
        break;
    case SVC_WS_TOO_LARGE:
        _snprintf(out, size, "a message over %d KiB", SVC_WS_MESSAGE_MAX / 1024);
        break;
    case SVC_WS_ABORTED:
        _snprintf(out, size, "stopped");
        break;
    default: {
        unsigned long e = result->error;
        const char *what = SvcFetchErrorText(e);
        _snprintf(out, size, result->status == 101 ? "the connection broke (error %lu%s)" : "no answer (error %lu%s)",
                  e, what);
        break;
    }
    }
    out[size - 1] = '\0';
}
