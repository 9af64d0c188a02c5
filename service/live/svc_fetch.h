/* HTTPS requests of the quote service to a live provider, through WinHTTP.
 *
 * Windows' own HTTP client does the TLS and checks the server's certificate
 * against the system's trusted roots; nothing here turns a check off. One
 * fetcher holds one WinHTTP session for one base address, so its connections are
 * kept and reused between requests. Requests are synchronous, with time-outs:
 * they are made by the live cache's worker thread only, never by a thread that
 * answers the program. Every request carries a browser-like User-Agent (Yahoo
 * refuses requests without one). */
#ifndef QUOTARION_SERVICE_SVC_FETCH_H
#define QUOTARION_SERVICE_SVC_FETCH_H

#include <stddef.h>
#include <stdint.h>

#define SVC_FETCH_USER_AGENT \
    L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36"
#define SVC_FETCH_CONNECT_MS 5000   /* resolve and connect */
#define SVC_FETCH_RECEIVE_MS 8000   /* each send and each wait for answer bytes */

struct SvcFetcher {
    void *session;            /* WinHTTP session handle */
    wchar_t host[256];
    wchar_t basePath[256];    /* path of the base address without its trailing slash ("" usually) */
    uint16_t port;
    int secure;               /* https */
};

struct SvcFetchResult {
    int status;               /* HTTP status, or 0 when no answer came (see error) */
    unsigned long error;      /* WinHTTP or system error when status is 0 */
    char *body;               /* malloc'd, zero-terminated; null when there is none; free with SvcFetchFree */
    size_t length;
    char retryAfter[64];      /* the Retry-After header's value, or empty */
};

/* Opens a fetcher for a base address ("https://host[:port][/path]"). Returns 1,
 * or 0 when the address is not http(s) or WinHTTP cannot start (nothing is left
 * open). Thread: the caller's; the fetcher is then used by one thread at a time. */
int SvcFetchOpen(const char *baseUrl, SvcFetcher *fetcher);

/* GET base path + path (which holds its query). header, when not null, is one
 * extra request header line ("Name: value", no line end), sent and never kept.
 * Always fills result (status 0 and error for a failure to connect, a refused
 * certificate, a time-out, a reset). Only the first SVC_PROVIDER_MAX_BODY bytes of a
 * body are kept. Blocks up to the time-outs above. */
void SvcFetchGet(SvcFetcher *fetcher, const char *path, const char *header, SvcFetchResult *result);

/* Frees a result's body (null allowed) and clears it. */
void SvcFetchFree(SvcFetchResult *result);

/* The Retry-After header of the answer to a WinHTTP request (an HINTERNET), as
 * its text, cut to size and terminated; "" when the answer has none. The thread
 * that owns the request. */
void SvcFetchRetryAfter(void *request, char *out, size_t size);

/* A few words on a WinHTTP or system error for the log, after a comma
 * (", timed out", ", cannot connect"), or "" for an error without words here.
 * Shared by the fetcher's and the stream's log lines. Cannot fail. */
const char *SvcFetchErrorText(unsigned long error);

/* Closes the session. Does nothing for a fetcher never opened or closed already. */
void SvcFetchClose(SvcFetcher *fetcher);

#endif
