/* WinHTTP requests to a live provider; see svc_fetch.h. */
#include "service/live/svc_fetch.h"

#include <windows.h>
#include <winhttp.h>
#include <stdlib.h>
#include <string.h>

#include "service/live/svc_provider.h"

// Converts zero-terminated UTF-8 into out and returns the wide length without its terminator:
// "abc" makes MultiByteToWideChar report 4, so this returns 3. A failed conversion, such as text
// that does not fit in size characters, leaves out empty and returns 0, and so does empty text.
static size_t Widen(const char *text, wchar_t *out, size_t size)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, (int)size);
    if (n <= 0) {
        out[0] = L'\0';
        return 0;
    }
    return (size_t)(n - 1);
}

int SvcFetchOpen(const char *baseUrl, SvcFetcher *fetcher)
{
    wchar_t url[1024];
    URL_COMPONENTS parts;
    // The fetcher is zeroed first, so on every early return its session is null and SvcFetchClose
    // and SvcFetchGet treat it as never opened.
    memset(fetcher, 0, sizeof *fetcher);
    // An empty address, or one of 1024 wide characters or more, fails here.
    if (Widen(baseUrl, url, 1024) == 0)
        return 0;
    memset(&parts, 0, sizeof parts);
    parts.dwStructSize = sizeof parts;
    // WinHttpCrackUrl copies the host and path into the fetcher's own buffers; their lengths are
    // given in characters, not bytes.
    parts.lpszHostName = fetcher->host;
    parts.dwHostNameLength = sizeof fetcher->host / sizeof(wchar_t);
    parts.lpszUrlPath = fetcher->basePath;
    parts.dwUrlPathLength = sizeof fetcher->basePath / sizeof(wchar_t);
    if (!WinHttpCrackUrl(url, 0, 0, &parts) || fetcher->host[0] == L'\0')
        return 0;
    if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)
        return 0;
    fetcher->secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    fetcher->port = parts.nPort;
    size_t n = wcslen(fetcher->basePath);
    while (n > 0 && fetcher->basePath[n - 1] == L'/')
        fetcher->basePath[--n] = L'\0';
    HINTERNET session = WinHttpOpen(SVC_FETCH_USER_AGENT, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return 0;
    // The four time-outs are resolve, connect, send and receive.
    WinHttpSetTimeouts(session, SVC_FETCH_CONNECT_MS, SVC_FETCH_CONNECT_MS, SVC_FETCH_RECEIVE_MS,
                       SVC_FETCH_RECEIVE_MS);
    fetcher->session = session;
    return 1;
}

/* The body, up to the reading limit; 0 when reading failed (error set). */
static int ReadBody(HINTERNET request, SvcFetchResult *result)
{
    // The caller hands in a zeroed result, so body is null and length 0 here, and capacity starts
    // at 0 to match.
    size_t capacity = 0;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            result->error = GetLastError();
            return 0;
        }
        if (available == 0)
            return 1;
        // The chunk is cut so the body never passes SVC_PROVIDER_MAX_BODY; once that is reached,
        // the next round ends reading with success and a cut body.
        if (result->length + available > SVC_PROVIDER_MAX_BODY)
            available = (DWORD)(SVC_PROVIDER_MAX_BODY - result->length);
        if (available == 0)
            return 1;  /* longer than any answer we read: the reader refuses it */
        if (result->length + available + 1 > capacity) {
            // Doubles from 64 KiB until the chunk and terminator fit: 100 KiB needed goes 65536,
            // then 131072.
            size_t grown = capacity ? capacity * 2 : 65536;
            while (grown < result->length + available + 1)
                grown *= 2;
            char *bigger = (char *)realloc(result->body, grown);
            if (!bigger) {
                result->error = ERROR_NOT_ENOUGH_MEMORY;
                return 0;
            }
            result->body = bigger;
            capacity = grown;
        }
        DWORD read = 0;
        if (!WinHttpReadData(request, result->body + result->length, available, &read)) {
            result->error = GetLastError();
            return 0;
        }
        // A read of 0 bytes is the end of the response.
        if (read == 0)
            return 1;
        result->length += read;
        result->body[result->length] = '\0';
    }
}

void SvcFetchGet(SvcFetcher *fetcher, const char *path, const char *header, SvcFetchResult *result)
{
    wchar_t target[1024];
    wchar_t extra[512];
    // Starts from status 0, error 0, no body; the last lines turn that into a failure unless
    // something set it.
    memset(result, 0, sizeof *result);
    if (!fetcher->session) {
        result->error = ERROR_INVALID_HANDLE;
        return;
    }
    size_t baseLength = wcslen(fetcher->basePath);
    memcpy(target, fetcher->basePath, baseLength * sizeof(wchar_t));
    // The path is widened right after the base path, into the space left in target; an empty or
    // overlong path fails here.
    if (Widen(path, target + baseLength, 1024 - baseLength) == 0) {
        result->error = ERROR_INVALID_PARAMETER;
        return;
    }
    // Each request gets its own connect handle on the shared session.
    HINTERNET connect = WinHttpConnect((HINTERNET)fetcher->session, fetcher->host, fetcher->port, 0);
    if (!connect) {
        result->error = GetLastError();
        return;
    }
    static LPCWSTR aAccept[] = {L"application/json", L"*/*", NULL};
    HINTERNET request = WinHttpOpenRequest(connect, L"GET", target, NULL, WINHTTP_NO_REFERER, aAccept,
                                           fetcher->secure ? WINHTTP_FLAG_SECURE : 0);
    // Each later step runs only while ok holds, so GetLastError below reports the first call that
    // failed.
    BOOL ok = request != NULL;
    if (ok) {
        /* The wait for the answer's header has a time-out of its own, which the
         * session's time-outs do not set everywhere (Wine waits forever without it):
         * a server that accepts and never answers must not stop the worker. */
        DWORD wait = SVC_FETCH_RECEIVE_MS;
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
        WinHttpSetTimeouts(request, SVC_FETCH_CONNECT_MS, SVC_FETCH_CONNECT_MS, SVC_FETCH_RECEIVE_MS,
                           SVC_FETCH_RECEIVE_MS);
    }
    if (ok && header && header[0]) {
        /* The key travels in this header only; the buffer is wiped after use. */
        ok = Widen(header, extra, 512) > 0 &&
             WinHttpAddRequestHeaders(request, extra, (DWORD)-1L, WINHTTP_ADDREQ_FLAG_ADD);
        SecureZeroMemory(extra, sizeof extra);
    }
    ok = ok && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    ok = ok && WinHttpReceiveResponse(request, NULL);
    if (!ok) {
        result->error = GetLastError();
    } else {
        DWORD status = 0, size = sizeof status;
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            // Retry-After is read before the body and kept whatever the status is.
            SvcFetchRetryAfter(request, result->retryAfter, sizeof result->retryAfter);
            if (ReadBody(request, result)) {
                // The status is filed only when the body was read in full (or up to the limit), so
                // a cut-off answer stays status 0 with its error.
                result->status = (int)status;
            } else {
                /* Cut off in the middle of the body (a reset, a stall): no answer. */
                free(result->body);
                result->body = NULL;
                result->length = 0;
            }
        } else {
            result->error = GetLastError();
        }
    }
    if (request)
        WinHttpCloseHandle(request);
    WinHttpCloseHandle(connect);
    // A status of 0 always comes with a nonzero error, even if the failing call set none.
    if (result->status == 0 && result->error == 0)
        result->error = ERROR_GEN_FAILURE;
}

void SvcFetchFree(SvcFetchResult *result)
{
    free(result->body);
    // Zeroing makes a second call free a null body.
    memset(result, 0, sizeof *result);
}

void SvcFetchClose(SvcFetcher *fetcher)
{
    if (fetcher->session)
        WinHttpCloseHandle((HINTERNET)fetcher->session);
    // Clearing the handle makes a second close do nothing.
    fetcher->session = NULL;
}

void SvcFetchRetryAfter(void *request, char *out, size_t size)
{
    wchar_t wide[64];
    // WinHttpQueryHeaders takes the buffer's size in bytes; a value too long for 64 wide
    // characters fails the query and leaves out empty.
    DWORD wideSize = sizeof wide;
    if (size == 0)
        return;
    out[0] = '\0';
    if (!WinHttpQueryHeaders((HINTERNET)request, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX, wide,
                             &wideSize, WINHTTP_NO_HEADER_INDEX) ||
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, (int)size, NULL, NULL) <= 0)
        out[0] = '\0';
    // The last byte is zeroed whatever the conversion wrote, so out is always terminated.
    out[size - 1] = '\0';
}

const char *SvcFetchErrorText(unsigned long e)
{
    // Each text starts with ", " to follow an error number on a log line; any other code gives "".
    return e == ERROR_WINHTTP_SECURE_FAILURE           ? ", the server's certificate is not trusted"
           : e == ERROR_WINHTTP_SECURE_CHANNEL_ERROR   ? ", no secure connection: the server's certificate was refused"
           : e == ERROR_WINHTTP_TIMEOUT                ? ", timed out"
           : e == ERROR_WINHTTP_NAME_NOT_RESOLVED      ? ", the server's name is not found (no network?)"
           : e == ERROR_WINHTTP_CANNOT_CONNECT         ? ", cannot connect"
           : e == ERROR_WINHTTP_CONNECTION_ERROR       ? ", the connection was broken"
           : e == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ? ", the server's answer is not WebSocket"
           : e == ERROR_NOT_SUPPORTED                  ? ", no WebSocket calls in WinHTTP"
                                                       : "";
}
