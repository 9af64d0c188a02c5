/* A WebSocket client on Windows' own HTTP stack (WinHTTP), for the quote
 * service's price streams.
 *
 * WinHTTP's WebSocket calls exist from Windows 8 on, and the service also runs
 * on Windows 7: they are looked up at run time (SvcWsLoad), through pointers
 * typed from winhttp.h's own prototypes. The one decision a reader must know:
 * the session is asynchronous, and every call below waits for its completion
 * on the caller's thread, with a time-out and an event that cuts the wait
 * short. A synchronous WinHTTP receive cannot be given up (under Wine it waits
 * for data for ever), while an asynchronous one ends as soon as its handle is
 * closed; so a stalled connection, or the service's stop, never leaves a thread
 * stuck in a receive. TLS and its certificate checks are WinHTTP's own, as for
 * the HTTPS fetcher (svc_fetch); nothing here turns a check off.
 *
 * A message may arrive in fragments (under Wine a large one over TLS comes in
 * pieces of about 16 KB); only whole messages are handed out, straight from
 * WinHTTP's completion (no hand-over between threads per message, which under
 * Wine would cost trips through its server). A message longer than
 * SVC_WS_MESSAGE_MAX is a protocol fault that ends the connection.
 *
 * Threads: a connection is used by one thread at a time (its owner); WinHTTP's
 * completions arrive on its own threads: they record their result and set an
 * event, or (receives) hand the message out and post the next receive. A
 * connection's memory is freed only once WinHTTP has reported every one of its
 * handles closed, so no late completion ever writes into freed memory. */
#ifndef QUOTARION_SERVICE_SVC_WS_H
#define QUOTARION_SERVICE_SVC_WS_H

#include <stddef.h>
#include <stdint.h>

#define SVC_WS_MESSAGE_MAX 65536        /* bytes of one message at most */
#define SVC_WS_REASON_SIZE 124          /* a close reason (123 bytes) and its zero */

/* Results of the calls below. */
enum {
    SVC_WS_OK = 0,         /* done */
    SVC_WS_WAITING = 1,    /* SvcWsWait: the wait ended (time-out or wake) while receiving goes on */
    SVC_WS_CLOSED = 2,     /* the server closed the connection (its status in SvcWsResult) */
    SVC_WS_FAILED = 3,     /* no connection, or it broke (the WinHTTP error in SvcWsResult) */
    SVC_WS_REFUSED = 4,    /* SvcWsOpen: the server answered the handshake with another status than 101 */
    SVC_WS_TOO_LARGE = 5,  /* a message over SVC_WS_MESSAGE_MAX came; the connection is unusable */
    SVC_WS_ABORTED = 6     /* SvcWsOpen: the abort event was set */
};

/* What went wrong, for the log. */
struct SvcWsResult {
    int status;                         /* the handshake's HTTP status (0: none came) */
    unsigned long error;                /* WinHTTP or system error (0: none) */
    unsigned short closeStatus;         /* SVC_WS_CLOSED: the server's close status (1005 when it sent none) */
    char closeReason[SVC_WS_REASON_SIZE]; /* and its reason, printable ASCII, zero-terminated */
    int32_t retryAfterS;                /* SVC_WS_REFUSED: the answer's Retry-After in seconds (-1: none) */
};

struct SvcWsSession;  /* one asynchronous WinHTTP session; opaque */
struct SvcWs;         /* one connection; opaque */

/* Looks up WinHTTP's WebSocket calls in module (null: "winhttp.dll"; tests
 * name a library without them). Returns 1 when every call is there, else 0
 * and the calls are not used (SvcWsOpen then fails). The first call decides;
 * later calls return the same answer. Thread: call it before any other thread
 * uses this unit. */
int SvcWsLoad(const char *module);

/* Opens an asynchronous session (a browser-like User-Agent, the HTTPS
 * fetcher's time-outs). Returns it, or null when SvcWsLoad found no WebSocket
 * calls or WinHTTP cannot start. Any thread. */
SvcWsSession *SvcWsSessionOpen(void);

/* Closes the session. Every connection of it must have been closed first.
 * Null allowed. */
void SvcWsSessionClose(SvcWsSession *session);

/* Connects to url ("wss://host[:port]/path?query", or "ws://" for plain
 * text) and completes the WebSocket handshake, waiting at most timeoutMs (or
 * until abort, an event handle, is set). Returns SVC_WS_OK with *ws set, or
 * SVC_WS_REFUSED (result->status), SVC_WS_FAILED (result->error; a refused
 * certificate among them), SVC_WS_ABORTED, with *ws null and nothing left
 * open. The address may hold a key in its query: it is never copied into
 * result or kept, and the wide copy WinHTTP is given is wiped. Thread: the
 * caller's, which then owns the connection. */
int SvcWsOpen(SvcWsSession *session, const char *url, void *abort, uint32_t timeoutMs, SvcWs **ws,
              SvcWsResult *result);

/* Sends one text message, waiting at most timeoutMs for WinHTTP to take it.
 * Returns SVC_WS_OK, or SVC_WS_FAILED (result->error) after which the
 * connection is to be closed. Owner thread. */
int SvcWsSendText(SvcWs *ws, const char *text, size_t length, uint32_t timeoutMs, SvcWsResult *result);

/* Called with each whole message: its bytes (zero-terminated; valid during the
 * call only), length and binary (1 for a binary message). Runs on WinHTTP's
 * threads, one call at a time for a connection, with no lock of this unit
 * held; it must not call this unit for its own connection, and it should
 * return soon: the next receive is posted when it returns. */
typedef void (*SvcWsOnMessage)(const char *message, size_t length, int binary, void *context);

/* Starts receiving: every message goes to onMessage until the connection ends
 * (SvcWsWait tells) or SvcWsClose. Returns SVC_WS_OK, or SVC_WS_FAILED when the
 * first receive cannot be posted (SvcWsWait then tells why). Owner thread,
 * once per connection. */
int SvcWsReceiveStart(SvcWs *ws, SvcWsOnMessage onMessage, void *context);

/* Waits at most waitMs (or until wake, an event handle or null, is set) for
 * receiving to end. Returns SVC_WS_WAITING while it goes on; SVC_WS_CLOSED (the
 * server's close status and reason in result), SVC_WS_TOO_LARGE or
 * SVC_WS_FAILED (result->error) once it ended, after which only SvcWsClose is
 * left to do. Owner thread. */
int SvcWsWait(SvcWs *ws, void *wake, uint32_t waitMs, SvcWsResult *result);

/* Stops handing out messages: from the call on no message is handed out (a
 * receive already posted that completes hands out nothing) and no receive is
 * posted; a message being handed out when it was called is waited for, at most
 * timeoutMs. Returns 1 when none is being handed out any more, 0 when the wait
 * ended first (call it again to wait more: onMessage is the caller's code, and
 * nothing it touches may go before this returned 1). SvcWsClose does it too.
 * Owner thread. */
int SvcWsStopMessages(SvcWs *ws, uint32_t timeoutMs);

/* Closes the connection: the WebSocket closing handshake with status (1000 for
 * a normal close, 1009 after a message too large), waiting at most timeoutMs
 * for the server's answer, then the handles, whatever the server does; then
 * waits (up to a few seconds) until WinHTTP has reported them closed and frees
 * the connection. Should WinHTTP never report that, the memory is kept rather
 * than freed under a late completion. Returns 1 when the server answered the
 * close (or closed first), 0 when the connection was cut. Null allowed (0).
 * Owner thread. */
int SvcWsClose(SvcWs *ws, unsigned short status, uint32_t timeoutMs);

/* Connections opened and not yet freed (tests check that none is left). Any thread. */
int SvcWsOpenCount(void);

/* A few words on a result for the log: "HTTP 403", "no answer (error 12029,
 * cannot connect)", "closed by the server (1001 going away)", "a message over
 * 64 KiB". Never names the address. Cannot fail. */
void SvcWsDescribe(int code, const SvcWsResult *result, char *out, size_t size);

#endif
