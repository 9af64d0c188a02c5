/* The price streams' connections; see svc_stream.h.
 *
 * Each connection (Conn) owns a slot of symbols and a thread that loops:
 * decide under csStream whether it should be open (symbols wanted, a market
 * open or about to, not refused, its retry time passed), open it without the
 * lock, subscribe, then watch it until it stalls, closes, fails, is no longer
 * wanted or the stream stops. SvcStreamWant edits the slots under csStream and
 * wakes the threads whose slot changed; a thread sends the changes itself, so
 * only the thread of a connection ever sends on it. Frames are read and
 * checked on WinHTTP's threads as they come (one at a time per connection) and
 * their prices handed to apply with no lock held. Log lines go into the log
 * queue under csStream; the cache's worker writes them (no thread of this unit
 * ever waits for the log, but at start and stop). */
#include "service/live/svc_stream.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "service/common/svc_logqueue.h"
#include "service/common/svc_time.h"
#include "service/live/svc_stream_read.h"
#include "service/live/svc_ws.h"

#define OPEN_TIMEOUT_MS 15000   /* real time: a handshake */
#define SEND_TIMEOUT_MS 10000   /* real time: one subscription message */
#define CLOSE_TIMEOUT_MS 2000   /* real time: the server's answer to our close */
#define CHECK_MS 1000           /* real time, divided by the clock's speed: a thread looks at its state this often */
#define URL_SIZE 2048

enum { CONN_OFF = 0, CONN_CONNECTING, CONN_STREAMING, CONN_STALLED, CONN_REFUSED };

/* How a connection's streaming ended. */
enum { END_STOP = 0, END_CLOSE, END_FAULT };

struct Symbol {
    char name[SVC_SYMBOL_SIZE];
    uint8_t market;      /* SVC_MARKET_* */
    uint8_t subscribed;  /* told to the server on the current connection */
};

struct Conn {
    /* Guarded by csStream. */
    Symbol *symbols;                     /* capacity of them; count used */
    int count, capacity;
    char (*dropped)[SVC_SYMBOL_SIZE];    /* subscribed symbols no longer wanted, to unsubscribe */
    int droppedCount;
    volatile long dirty;                 /* changes for the thread to send (also read as a hint without the lock) */
    int state;                           /* CONN_* */
    int framed;                          /* a frame came since the connection opened */
    int64_t retryMs;                     /* a stalled connection is not reopened before this */
    uint32_t failures;                   /* stalls in a row */
    int64_t aliveMs;                     /* the last frame, or the opening */
    int64_t openSinceMs;                 /* when one of its markets was first seen open (0: none is open);
                                            the stall timer starts at the later of this and aliveMs */
    int64_t lastFrameMs;                 /* 0: none since the opening */
    int64_t streamingMs;                 /* when it opened */
    int64_t secondStamp[60];             /* frames per second of the clock, for the last minute */
    uint32_t secondCount[60];
    /* Set once at start; the thread's own. */
    HANDLE wake, thread;
    char (*handBack)[SVC_SYMBOL_SIZE];   /* the symbols handed to lost; thread only */
    SvcStreamPrice *prices;              /* Finnhub trades of one message; thread only */
    unsigned short closeStatus;          /* the close's status: 1009 after a message too large; thread only */
};

static CRITICAL_SECTION csStream;
static Conn *aConns;                     /* nConnsMax of them; allocated at start */
static int nConnsMax;                    /* set once at start */
static SvcStreamOptions sOptions;        /* set once at start (its key wiped) */
static char acUrl[URL_SIZE];             /* the address with Finnhub's key; set once at start, wiped at stop */
static char acKey[SVC_STREAM_KEY_SIZE];   /* Finnhub's key, to keep it out of the log; the same */
static const char *pszName;              /* "yahoo" or "finnhub"; set once */
static SvcWsSession *pSession;           /* set once at start */
static HANDLE hStop;                     /* manual-reset: the stream stops */
static int bStarted, bAvailable;         /* set once at start */
/* Guarded by csStream. */
static int64_t nRefusedUntil;            /* no connection before this */
static int bDown, bEverUp;               /* for the log's one line each way */
static SvcStreamStats sStats;
static SvcStreamWanted *aLastWanted;     /* the last list named, to see "no change" cheaply */
static int nLastWanted;
static char acLastError[128];            /* the server's last error message logged */
static uint32_t nRandom;

static int64_t Now(void)
{
    if (sOptions.clock)
        return sOptions.clock();
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (int64_t)((((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime) / 10000 - 11644473600000ULL);
}

/* Real milliseconds to wait for clockMs of the cache's clock, at most CHECK_MS
 * of the clock's speed, so a thread sees its deadlines whatever the clock does. */
static DWORD RealWait(int64_t clockMs)
{
    uint32_t speed = sOptions.clockSpeed > 1 ? sOptions.clockSpeed : 1;
    int64_t cap = CHECK_MS / speed > 10 ? CHECK_MS / speed : 10;
    int64_t ms = clockMs / speed;
    return (DWORD)(ms < 5 ? 5 : ms > cap ? cap : ms);
}

/* Logs a line into the cache's log queue, whose lock is the innermost of the
 * service: any thread, under csStream or not. */
#define Log(...) SvcLogQueueAdd(sOptions.log, __VA_ARGS__)

/* Writes the queued lines: at start and stop only, on the thread that starts
 * or stops the stream; otherwise the cache's worker writes them. No lock held. */
static void LogFlush(void)
{
    SvcLogQueueFlush(sOptions.log);
}

/* Copies a symbol, cut to fit and terminated. */
static void CopyName(char *out, const char *symbol)
{
    size_t n = strnlen(symbol, SVC_SYMBOL_SIZE - 1);
    memcpy(out, symbol, n);
    out[n] = '\0';
}

static int Find(const Conn *c, const char *symbol)
{
    for (int i = 0; i < c->count; i++) {
        if (strcmp(c->symbols[i].name, symbol) == 0)
            return i;
    }
    return -1;
}

/* 1 when one of the connection's markets is open (or, with opening, about to open). Under csStream. */
static int AnyMarket(const Conn *c, int opening)
{
    for (int i = 0; i < c->count; i++) {
        if (c->symbols[i].market == SVC_MARKET_OPEN || (opening && c->symbols[i].market == SVC_MARKET_OPENING))
            return 1;
    }
    return 0;
}

static int Wanted(const Conn *c)
{
    return c->count > 0 && AnyMarket(c, 1);
}

/* Notes when one of the connection's markets opens, for the stall timer.
 * Under csStream. */
static void NoteOpen(Conn *c, int64_t now)
{
    if (!AnyMarket(c, 0))
        c->openSinceMs = 0;
    else if (c->openSinceMs == 0)
        c->openSinceMs = now ? now : 1;
}

/* Hands the connection's symbols back to polling: copies them under csStream
 * (which the caller holds, and which this releases), then gives them to lost
 * with no lock held. The connection no longer hands out frames by then (its
 * messages were stopped, or it never opened). Thread of c. */
static void HandBackAndLeave(Conn *c)
{
    c->framed = 0;
    int count = c->count;
    for (int i = 0; i < count; i++)
        strcpy(c->handBack[i], c->symbols[i].name);
    LeaveCriticalSection(&csStream);
    if (count > 0 && sOptions.lost)
        sOptions.lost((const char(*)[SVC_SYMBOL_SIZE])c->handBack, count, sOptions.context);
}

/* One line when every connection that should stream does, with frames: the
 * first time, and after a stop. Under csStream. */
static void CheckUp(void)
{
    int symbols = 0, conns = 0;
    for (int i = 0; i < nConnsMax; i++) {
        const Conn *c = &aConns[i];
        if (!Wanted(c))
            continue;
        if (c->state != CONN_STREAMING || !c->framed)
            return;
        symbols += c->count;
        conns++;
    }
    if (conns == 0)
        return;
    if (!bEverUp)
        Log("stream %s: streaming %d symbol%s on %d connection%s", pszName, symbols, symbols == 1 ? "" : "s", conns,
            conns == 1 ? "" : "s");
    else if (bDown)
        Log("stream %s: streaming again (%d symbol%s on %d connection%s)", pszName, symbols, symbols == 1 ? "" : "s",
            conns, conns == 1 ? "" : "s");
    bEverUp = 1;
    bDown = 0;
}

/* A random number for the jitters. Under csStream. */
static uint32_t Random(void)
{
    nRandom = nRandom * 1664525u + 1013904223u;
    return nRandom >> 8;
}

/* The handshake was refused in a way that waiting will not mend (401, 403): no
 * connection for SVC_STREAM_REFUSED_MS, after which the connections come back
 * spread over SVC_STREAM_SPREAD_MS. Thread of c, under csStream (kept). */
static void Refuse(Conn *c, int status, int64_t now)
{
    nRefusedUntil = now + SVC_STREAM_REFUSED_MS;
    c->state = CONN_REFUSED;
    bDown = 1;
    Log("stream %s: the handshake was refused (HTTP %d); no streaming for 30 minutes, polling as before", pszName,
        status);
    for (int i = 0; i < nConnsMax; i++) {
        aConns[i].retryMs = nRefusedUntil + SvcStreamSpreadMs(i, nConnsMax, Random());
        aConns[i].failures = 0;
        if (aConns[i].thread)
            SetEvent(aConns[i].wake);  /* the others close too */
    }
}

/* A connection stalled, closed, failed or had its handshake answered with
 * another status than 101 (status, with its Retry-After in seconds or -1; 0
 * when none came): its symbols go back to polling, and it opens again after
 * its own growing delay; the other connections go on. Only a refusal that
 * waiting cannot mend stops every connection (Refuse). Thread of c, holding
 * no lock. */
static void Fault(Conn *c, const char *why, int status, int32_t retryAfterS)
{
    EnterCriticalSection(&csStream);
    int64_t now = Now();
    int64_t delay = 0;
    c->failures++;
    if (SvcStreamRetry(c->failures, status, retryAfterS, Random(), &delay) == SVC_STREAM_REFUSED) {
        Refuse(c, status, now);
        HandBackAndLeave(c);
        return;
    }
    c->retryMs = now + delay;
    c->state = CONN_STALLED;
    sStats.stalls++;
    if (!bDown) {
        bDown = 1;
        if (bEverUp)
            Log("stream %s: stopped (%s); its tickers are polled until it streams again", pszName, why);
        else
            Log("stream %s: cannot stream (%s); its tickers are polled meanwhile", pszName, why);
    }
    HandBackAndLeave(c);
}

/* Whether the connection should be open now: 0 when it should (its state is
 * then "connecting"), else how long (clock ms) it may wait before looking
 * again. Under csStream. */
static int64_t Decide(Conn *c, int64_t now)
{
    if (!Wanted(c)) {
        c->state = CONN_OFF;
        return CHECK_MS * 60;
    }
    if (now < nRefusedUntil) {
        c->state = CONN_REFUSED;
        return nRefusedUntil - now;
    }
    if (now < c->retryMs) {
        c->state = c->state == CONN_REFUSED ? CONN_REFUSED : CONN_STALLED;  /* a refusal's spread: still paused */
        return c->retryMs - now;
    }
    c->state = CONN_CONNECTING;
    return 0;
}

/* Sends the subscription changes: unsubscriptions first, so a symbol dropped
 * and named again ends subscribed. Returns END_FAULT (why set) when a send
 * failed, END_CLOSE when the connection is no longer wanted, else -1. */
static int Sync(Conn *c, SvcWs *ws, char (*sub)[SVC_SYMBOL_SIZE], char (*unsub)[SVC_SYMBOL_SIZE], char *why,
                size_t whySize)
{
    char text[SVC_STREAM_PER_CONNECTION * (SVC_SYMBOL_SIZE + 3) + 32];
    EnterCriticalSection(&csStream);
    InterlockedExchange(&c->dirty, 0);
    if (!Wanted(c) || Now() < nRefusedUntil) {
        LeaveCriticalSection(&csStream);
        return END_CLOSE;
    }
    int nUnsub = c->droppedCount, nSub = 0;
    memcpy(unsub, c->dropped, sizeof unsub[0] * (size_t)nUnsub);
    c->droppedCount = 0;
    for (int i = 0; i < c->count; i++) {
        if (!c->symbols[i].subscribed) {
            c->symbols[i].subscribed = 1;
            strcpy(sub[nSub++], c->symbols[i].name);
        }
    }
    LeaveCriticalSection(&csStream);
    for (int pass = 0; pass < 2; pass++) {
        int unsubscribe = pass == 0;
        int n = unsubscribe ? nUnsub : nSub;
        char (*list)[SVC_SYMBOL_SIZE] = unsubscribe ? unsub : sub;
        for (int i = 0; i < n;) {
            size_t length;
            int step;
            if (sOptions.provider == SVC_PROVIDER_YAHOO) {
                step = n - i < SVC_STREAM_PER_CONNECTION ? n - i : SVC_STREAM_PER_CONNECTION;
                length = SvcYahooSubscribeText((const char(*)[SVC_SYMBOL_SIZE])(list + i), step, unsubscribe, text,
                                               sizeof text);
            } else {
                step = 1;
                length = SvcFinnhubSubscribeText(list[i], unsubscribe, text, sizeof text);
            }
            SvcWsResult result;
            if (length > 0 && SvcWsSendText(ws, text, length, SEND_TIMEOUT_MS, &result) != SVC_WS_OK) {
                SvcWsDescribe(SVC_WS_FAILED, &result, why, whySize);
                return END_FAULT;
            }
            i += step;
        }
    }
    return -1;
}

/* Replaces every copy of the key in a text with "(key)". Any thread. */
static void HideKey(char *text)
{
    size_t n = strlen(acKey);
    char *at;
    while (n >= 4 && (at = strstr(text, acKey)) != NULL) {
        memcpy(at, "(key)", 5);
        memmove(at + 5, at + n, strlen(at + n) + 1);
    }
}

/* A price of a frame that passed the checks, to hand to apply. */
struct Apply {
    char symbol[SVC_SYMBOL_SIZE];
    int64_t cents, timeMs, previousClose;
};

/* A frame's statistics and the stall timer: counted, the connection alive now,
 * its first frame perhaps the one that makes the stream "streaming". Under
 * csStream. */
static void FrameCount(Conn *c, int64_t now)
{
    sStats.frames++;
    c->aliveMs = c->lastFrameMs = now;
    int64_t second = now / 1000;
    int slot = (int)(second % 60);
    if (c->secondStamp[slot] != second) {
        c->secondStamp[slot] = second;
        c->secondCount[slot] = 0;
    }
    c->secondCount[slot]++;
    if (!c->framed) {
        c->framed = 1;
        CheckUp();
    }
    if (now - c->streamingMs >= SVC_STREAM_STALL_MS)
        c->failures = 0;  /* streaming for a while: the next stall starts the delays anew */
}

/* A frame's prices checked: each one dropped and counted, or put in applies.
 * Returns how many are to be applied. Under csStream. */
static int FrameCheck(Conn *c, const SvcStreamPrice *prices, int count, int64_t now, Apply *applies)
{
    int n = 0;
    for (int i = 0; i < count; i++) {
        const SvcStreamPrice *p = &prices[i];
        int at = Find(c, p->symbol);
        int64_t cents, previous;
        if (at < 0 || !c->symbols[at].subscribed) {
            sStats.notSubscribed++;
        } else if (p->marketHours != 1) {
            sStats.notRegular++;  /* the Price and Change cells stay the regular session's */
        } else if (!SvcStreamCents(p->price, p->priceHint, 2, &cents)) {
            sStats.badPrice++;
        } else if (p->timeMs <= 0) {
            sStats.badTime++;
        } else if (!SvcStreamTimeOk(p->timeMs, now)) {
            sStats.ahead++;  /* a stamp in the future would hold the price against every later one */
        } else {
            if (!p->hasPreviousClose || !SvcStreamCents(p->previousClose, p->priceHint, 2, &previous))
                previous = -1;
            strcpy(applies[n].symbol, p->symbol);
            applies[n].cents = cents;
            applies[n].timeMs = p->timeMs;
            applies[n].previousClose = previous;
            n++;
        }
    }
    return n;
}

/* The prices of a frame handed to apply, and counted. No lock held (apply
 * takes the cache's). */
static void FrameApply(const Apply *applies, int n)
{
    int applied = 0;
    for (int i = 0; i < n; i++)
        applied += sOptions.apply(applies[i].symbol, applies[i].cents, applies[i].timeMs, applies[i].previousClose,
                                  sOptions.context) ? 1 : 0;
    EnterCriticalSection(&csStream);
    sStats.applied += (uint32_t)applied;
    sStats.older += (uint32_t)(n - applied);
    LeaveCriticalSection(&csStream);
}

/* One frame: read, counted, checked, and its prices handed to apply. On
 * WinHTTP's thread, one frame of a connection at a time; never waits for the
 * log. */
static void Frame(Conn *c, const char *text, size_t length)
{
    Apply applies[SVC_STREAM_TRADES_MAX];
    SvcStreamPrice one;
    SvcStreamPrice *prices = &one;
    char error[128];
    int count = 0, read;
    error[0] = '\0';
    if (sOptions.provider == SVC_PROVIDER_YAHOO) {
        read = SvcYahooFrameRead(text, length, &one);
        count = read == SVC_STREAM_PRICE ? 1 : 0;
    } else {
        prices = c->prices;
        read = SvcFinnhubMessageRead(text, length, prices, SVC_STREAM_TRADES_MAX, &count, error, sizeof error);
    }
    EnterCriticalSection(&csStream);
    int64_t now = Now();
    FrameCount(c, now);
    if (read == SVC_STREAM_MALFORMED)
        sStats.malformed++;
    if (read == SVC_STREAM_ERROR) {
        HideKey(error);  /* a server may quote the key back: never in the log */
        if (strcmp(error, acLastError) != 0) {
            strcpy(acLastError, error);
            Log("stream %s: the server says \"%s\"", pszName, error);
        }
    }
    int n = FrameCheck(c, prices, count, now, applies);
    LeaveCriticalSection(&csStream);
    if (n > 0)
        FrameApply(applies, n);
}

/* A message of a connection, on WinHTTP's thread (one at a time per connection). */
static void OnMessage(const char *text, size_t length, int binary, void *context)
{
    (void)binary;
    Frame((Conn *)context, text, length);
}

/* Streams on an open connection until it ends; returns END_*, with why set for
 * END_FAULT. Thread of c; the frames come in on WinHTTP's (OnMessage). */
static int Stream(Conn *c, SvcWs *ws, char (*sub)[SVC_SYMBOL_SIZE], char (*unsub)[SVC_SYMBOL_SIZE], char *why,
                  size_t whySize)
{
    EnterCriticalSection(&csStream);
    int64_t now = Now();
    for (int i = 0; i < c->count; i++)
        c->symbols[i].subscribed = 0;  /* a new connection has nothing subscribed */
    c->droppedCount = 0;
    c->dirty = 1;
    c->state = CONN_STREAMING;
    c->framed = 0;
    c->aliveMs = c->streamingMs = now;
    c->lastFrameMs = 0;
    c->closeStatus = 1000;
    sStats.connects++;
    LeaveCriticalSection(&csStream);
    SvcWsReceiveStart(ws, OnMessage, c);  /* a failure shows in SvcWsWait */
    for (;;) {
        if (c->dirty) {
            int end = Sync(c, ws, sub, unsub, why, whySize);
            if (end >= 0)
                return end;
        }
        /* A connection opened before its market's bell has had no frame to give:
         * its silence counts from the open, or from its last frame after it. */
        EnterCriticalSection(&csStream);
        now = Now();
        NoteOpen(c, now);
        int64_t left = SvcStreamStallLeftMs(now, c->aliveMs, c->openSinceMs);
        LeaveCriticalSection(&csStream);
        if (left == 0) {
            _snprintf(why, whySize, "no frame for %d s", SVC_STREAM_STALL_MS / 1000);
            why[whySize - 1] = '\0';
            return END_FAULT;
        }
        SvcWsResult result;
        int r = SvcWsWait(ws, c->wake, RealWait(left < 0 ? CHECK_MS * 60 : left), &result);
        if (WaitForSingleObject(hStop, 0) == WAIT_OBJECT_0)
            return END_STOP;
        if (r == SVC_WS_WAITING) {
            EnterCriticalSection(&csStream);
            int refused = Now() < nRefusedUntil;
            LeaveCriticalSection(&csStream);
            if (refused)
                return END_CLOSE;  /* another connection's handshake was refused */
        } else {
            SvcWsDescribe(r, &result, why, whySize);
            if (r == SVC_WS_TOO_LARGE)
                c->closeStatus = 1009;  /* "message too big" */
            return END_FAULT;
        }
    }
}

static DWORD WINAPI ConnThread(LPVOID argument)
{
    Conn *c = (Conn *)argument;
    char url[URL_SIZE], why[160];
    char (*sub)[SVC_SYMBOL_SIZE] = (char(*)[SVC_SYMBOL_SIZE])malloc(sizeof *sub * (size_t)c->capacity);
    char (*unsub)[SVC_SYMBOL_SIZE] = (char(*)[SVC_SYMBOL_SIZE])malloc(sizeof *unsub * (size_t)c->capacity);
    HANDLE waits[2] = {hStop, c->wake};
    while (sub && unsub && WaitForSingleObject(hStop, 0) != WAIT_OBJECT_0) {
        EnterCriticalSection(&csStream);
        int64_t wait = Decide(c, Now());
        LeaveCriticalSection(&csStream);
        if (wait > 0) {
            WaitForMultipleObjects(2, waits, FALSE, RealWait(wait));
            continue;
        }
        SvcWs *ws = NULL;
        SvcWsResult result;
        memcpy(url, acUrl, sizeof url);
        int r = SvcWsOpen(pSession, url, hStop, OPEN_TIMEOUT_MS, &ws, &result);
        SecureZeroMemory(url, sizeof url);
        if (r == SVC_WS_ABORTED)
            break;
        if (r != SVC_WS_OK) {
            SvcWsDescribe(r, &result, why, sizeof why);
            Fault(c, why, r == SVC_WS_REFUSED ? result.status : 0, r == SVC_WS_REFUSED ? result.retryAfterS : -1);
            continue;
        }
        int end = Stream(c, ws, sub, unsub, why, sizeof why);
        /* The tickers go back to polling before the close, which may take seconds.
         * No frame is handed out from here on, and the one being handed out is
         * waited for, however long it takes: apply must not come after lost, nor
         * touch the connection once the stream is stopped. */
        while (!SvcWsStopMessages(ws, CLOSE_TIMEOUT_MS)) {
        }
        if (end == END_FAULT) {
            Fault(c, why, 0, -1);
        } else if (end == END_CLOSE) {
            /* Not wanted any more (markets closed), or refused on another connection. */
            EnterCriticalSection(&csStream);
            c->state = Now() < nRefusedUntil ? CONN_REFUSED : CONN_OFF;
            HandBackAndLeave(c);
        }
        SvcWsClose(ws, c->closeStatus, CLOSE_TIMEOUT_MS);
        if (end == END_STOP)
            break;
    }
    free(sub);
    free(unsub);
    return 0;
}

/* Starts a connection's thread when its slot first gets symbols. Under csStream. */
static void Launch(Conn *c)
{
    if (c->thread)
        return;
    c->thread = CreateThread(NULL, 0, ConnThread, c, 0, NULL);
    if (!c->thread)
        Log("stream %s: cannot start a connection's thread; its tickers are polled", pszName);
}

void SvcStreamWant(const SvcStreamWanted *wanted, int count)
{
    if (!bStarted || !bAvailable)
        return;
    if (count > SVC_STREAM_SYMBOLS)
        count = SVC_STREAM_SYMBOLS;
    if (count < 0)
        count = 0;
    EnterCriticalSection(&csStream);
    if (count == nLastWanted && memcmp(wanted, aLastWanted, sizeof *wanted * (size_t)count) == 0) {
        LeaveCriticalSection(&csStream);
        return;
    }
    memcpy(aLastWanted, wanted, sizeof *wanted * (size_t)count);
    nLastWanted = count;
    /* Symbols no longer named leave their connection. */
    for (int k = 0; k < nConnsMax; k++) {
        Conn *c = &aConns[k];
        for (int i = c->count - 1; i >= 0; i--) {
            int named = 0;
            for (int j = 0; j < count && !named; j++)
                named = strcmp(wanted[j].symbol, c->symbols[i].name) == 0;
            if (named)
                continue;
            if (c->symbols[i].subscribed && c->droppedCount < c->capacity)
                strcpy(c->dropped[c->droppedCount++], c->symbols[i].name);
            c->symbols[i] = c->symbols[--c->count];
            c->dirty = 1;
        }
    }
    /* New symbols go to the first connection with room; markets are brought up to date. */
    for (int j = 0; j < count; j++) {
        Conn *home = NULL;
        int at = -1;
        for (int k = 0; k < nConnsMax && at < 0; k++) {
            at = Find(&aConns[k], wanted[j].symbol);
            home = &aConns[k];
        }
        if (at >= 0) {
            if (home->symbols[at].market != (uint8_t)wanted[j].market) {
                home->symbols[at].market = (uint8_t)wanted[j].market;
                home->dirty = 1;
            }
            continue;
        }
        for (int k = 0; k < nConnsMax; k++) {
            Conn *c = &aConns[k];
            if (c->count < c->capacity) {
                Symbol *s = &c->symbols[c->count++];
                memset(s, 0, sizeof *s);
                CopyName(s->name, wanted[j].symbol);
                s->market = (uint8_t)wanted[j].market;
                c->dirty = 1;
                Launch(c);
                break;
            }
        }
    }
    int64_t now = Now();
    for (int k = 0; k < nConnsMax; k++) {
        NoteOpen(&aConns[k], now);
        if (aConns[k].dirty && aConns[k].thread)
            SetEvent(aConns[k].wake);
    }
    LeaveCriticalSection(&csStream);
}

/* Adds "KEY" percent-encoded to out (of size bytes, holding a text); 0 when it does not fit. */
static int AddEncoded(char *out, size_t size, const char *key)
{
    static const char aHex[] = "0123456789ABCDEF";
    size_t n = strlen(out);
    for (const char *k = key; *k; k++) {
        unsigned char ch = (unsigned char)*k;
        int plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '.' || ch == '_' || ch == '~';
        if (n + (plain ? 1 : 3) >= size)
            return 0;
        if (plain) {
            out[n++] = (char)ch;
        } else {
            out[n++] = '%';
            out[n++] = aHex[ch >> 4];
            out[n++] = aHex[ch & 15];
        }
    }
    out[n] = '\0';
    return 1;
}

static void FreeConns(void)
{
    for (int i = 0; aConns && i < nConnsMax; i++) {
        Conn *c = &aConns[i];
        if (c->wake)
            CloseHandle(c->wake);
        free(c->symbols);
        free(c->dropped);
        free(c->handBack);
        free(c->prices);
    }
    free(aConns);
    aConns = NULL;
    free(aLastWanted);
    aLastWanted = NULL;
}

int SvcStreamStart(const SvcStreamOptions *options, char *why, size_t whySize)
{
    why[0] = '\0';
    if (bStarted) {
        _snprintf(why, whySize, "already started");
        return 0;
    }
    sOptions = *options;
    SecureZeroMemory(sOptions.key, sizeof sOptions.key);
    const char *url = options->url;
    if (options->provider == SVC_PROVIDER_YAHOO) {
        pszName = "yahoo";
        url = url ? url : SVC_STREAM_YAHOO_URL;
    } else if (options->provider == SVC_PROVIDER_FINNHUB) {
        pszName = "finnhub";
        url = url ? url : SVC_STREAM_FINNHUB_URL;
    } else {
        _snprintf(why, whySize, "no such provider");
        return 0;
    }
    if (_strnicmp(url, "wss://", 6) != 0 && _strnicmp(url, "ws://", 5) != 0) {
        _snprintf(why, whySize, "cannot use %s as the stream address (a ws:// or wss:// address is needed)", url);
        why[whySize - 1] = '\0';
        return 0;
    }
    if (strlen(url) >= URL_SIZE - 8 - 3 * SVC_STREAM_KEY_SIZE) {
        _snprintf(why, whySize, "the stream address is too long");
        return 0;
    }
    strcpy(acUrl, url);
    if (options->provider == SVC_PROVIDER_FINNHUB) {
        if (!options->key[0]) {
            _snprintf(why, whySize, "the finnhub stream needs a key");
            return 0;
        }
        /* The key goes in the address's query, the one place Finnhub's stream takes it. */
        strcat(acUrl, strchr(url, '?') ? "&token=" : "?token=");
        AddEncoded(acUrl, sizeof acUrl, options->key);
        memcpy(acKey, options->key, sizeof acKey);
        acKey[sizeof acKey - 1] = '\0';
    }
    nConnsMax = options->provider == SVC_PROVIDER_YAHOO ? SVC_STREAM_CONNECTIONS : 1;
    int capacity = options->provider == SVC_PROVIDER_YAHOO ? SVC_STREAM_PER_CONNECTION : SVC_STREAM_SYMBOLS;
    aConns = (Conn *)calloc((size_t)nConnsMax, sizeof(Conn));
    aLastWanted = (SvcStreamWanted *)calloc(SVC_STREAM_SYMBOLS, sizeof(SvcStreamWanted));
    int ok = aConns && aLastWanted;
    for (int i = 0; ok && i < nConnsMax; i++) {
        Conn *c = &aConns[i];
        c->capacity = capacity;
        c->symbols = (Symbol *)calloc((size_t)capacity, sizeof(Symbol));
        c->dropped = (char(*)[SVC_SYMBOL_SIZE])calloc((size_t)capacity, SVC_SYMBOL_SIZE);
        c->handBack = (char(*)[SVC_SYMBOL_SIZE])calloc((size_t)capacity, SVC_SYMBOL_SIZE);
        if (options->provider == SVC_PROVIDER_FINNHUB)
            c->prices = (SvcStreamPrice *)calloc(SVC_STREAM_TRADES_MAX, sizeof(SvcStreamPrice));
        c->wake = CreateEventA(NULL, FALSE, FALSE, NULL);
        ok = c->symbols && c->dropped && c->handBack && c->wake &&
             (options->provider != SVC_PROVIDER_FINNHUB || c->prices);
    }
    hStop = ok ? CreateEventA(NULL, TRUE, FALSE, NULL) : NULL;
    if (!hStop) {
        FreeConns();
        SecureZeroMemory(acUrl, sizeof acUrl);
        SecureZeroMemory(acKey, sizeof acKey);
        _snprintf(why, whySize, "out of memory");
        return 0;
    }
    InitializeCriticalSection(&csStream);
    memset(&sStats, 0, sizeof sStats);
    nRefusedUntil = 0;
    bDown = bEverUp = 0;
    nLastWanted = 0;
    acLastError[0] = '\0';
    nRandom = GetTickCount() ^ (uint32_t)GetCurrentProcessId();
    bAvailable = SvcWsLoad(options->wsModule) && (pSession = SvcWsSessionOpen()) != NULL;
    if (!bAvailable) {
        EnterCriticalSection(&csStream);
        Log("stream %s: this Windows has no WebSocket calls in WinHTTP (Windows 8 and later have them); "
            "polling as before", pszName);
        LeaveCriticalSection(&csStream);
    }
    bStarted = 1;
    LogFlush();
    return 1;
}

void SvcStreamStop(void)
{
    if (!bStarted)
        return;
    SetEvent(hStop);
    for (int i = 0; i < nConnsMax; i++) {
        if (aConns[i].thread) {
            SetEvent(aConns[i].wake);
            /* Bounded: a handshake gives up at hStop, a close within seconds. */
            WaitForSingleObject(aConns[i].thread, INFINITE);
            CloseHandle(aConns[i].thread);
            aConns[i].thread = NULL;
        }
    }
    LogFlush();
    bStarted = 0;
    SvcWsSessionClose(pSession);
    pSession = NULL;
    FreeConns();
    CloseHandle(hStop);
    hStop = NULL;
    DeleteCriticalSection(&csStream);
    SecureZeroMemory(acUrl, sizeof acUrl);
    SecureZeroMemory(acKey, sizeof acKey);
}

void SvcStreamGetStats(SvcStreamStats *stats)
{
    if (!bStarted) {
        memset(stats, 0, sizeof *stats);
        return;
    }
    EnterCriticalSection(&csStream);
    *stats = sStats;
    stats->connections = 0;
    for (int i = 0; i < nConnsMax; i++)
        stats->connections += aConns[i].state == CONN_STREAMING;
    LeaveCriticalSection(&csStream);
}

/* What a connection is doing, in the words of /status: "streaming" only once
 * a frame came on its current connection; "reconnecting" while it opens again
 * after a fault (or is open again with no frame yet); "stalled" while it waits
 * for its retry delay. Under csStream. */
static const char *StateName(const Conn *c)
{
    switch (c->state) {
    case CONN_REFUSED:
        return "refused";
    case CONN_STALLED:
        return "stalled";
    case CONN_CONNECTING:
        return c->failures > 0 ? "reconnecting" : "connecting";
    case CONN_STREAMING:
        return c->framed ? "streaming" : c->failures > 0 ? "reconnecting" : "connecting";
    default:
        return "off";
    }
}

static void AddCount(SvcText *t, const char *name, uint32_t value)
{
    SvcTextAdd(t, name);
    SvcTextAddInt(t, value);
}

void SvcStreamStatusAdd(SvcText *t)
{
    if (!bStarted) {
        SvcTextAdd(t, "null");
        return;
    }
    EnterCriticalSection(&csStream);
    int64_t now = Now();
    /* The stream says the worst of its wanted connections' states. */
    static const char *const aWorst[] = {"refused", "stalled", "reconnecting", "connecting", "streaming"};
    int worst = 5;
    for (int i = 0; i < nConnsMax; i++) {
        if (!Wanted(&aConns[i]))
            continue;
        const char *name = StateName(&aConns[i]);
        for (int k = 0; k < worst; k++) {
            if (strcmp(name, aWorst[k]) == 0)
                worst = k;
        }
    }
    const char *state = !bAvailable           ? "unavailable"
                        : now < nRefusedUntil ? "refused"
                        : worst == 5          ? "off"
                                              : aWorst[worst];
    SvcTextAdd(t, "{\"name\":\"");
    SvcTextAdd(t, pszName);
    SvcTextAdd(t, "\",\"state\":\"");
    SvcTextAdd(t, state);
    SvcTextAdd(t, "\",\"until\":");
    SvcTextAddStamp(t, now < nRefusedUntil ? nRefusedUntil / 1000 : 0);
    AddCount(t, ",\"frames\":", sStats.frames);
    AddCount(t, ",\"applied\":", sStats.applied);
    AddCount(t, ",\"older\":", sStats.older);
    AddCount(t, ",\"notRegularSession\":", sStats.notRegular);
    AddCount(t, ",\"dropped\":{\"malformed\":", sStats.malformed);
    AddCount(t, ",\"badPrice\":", sStats.badPrice);
    AddCount(t, ",\"badTime\":", sStats.badTime);
    AddCount(t, ",\"ahead\":", sStats.ahead);
    AddCount(t, ",\"notSubscribed\":", sStats.notSubscribed);
    AddCount(t, "},\"stalls\":", sStats.stalls);
    SvcTextAdd(t, ",\"connections\":[");
    int first = 1;
    for (int i = 0; i < nConnsMax; i++) {
        const Conn *c = &aConns[i];
        if (c->count == 0 && c->state == CONN_OFF)
            continue;
        SvcTextAdd(t, first ? "\n{\"state\":\"" : ",\n{\"state\":\"");
        first = 0;
        SvcTextAdd(t, StateName(c));
        SvcTextAdd(t, "\",\"symbols\":[");
        for (int k = 0; k < c->count; k++) {
            SvcTextAdd(t, k ? ",\"" : "\"");
            SvcTextAdd(t, c->symbols[k].name);  /* A-Z 0-9 . - ^ = _ only: nothing to escape */
            SvcTextAdd(t, "\"");
        }
        uint32_t frames = 0;
        for (int k = 0; k < 60; k++) {
            if (now / 1000 - c->secondStamp[k] < 60)
                frames += c->secondCount[k];
        }
        AddCount(t, "],\"framesLastMinute\":", frames);
        SvcTextAdd(t, ",\"lastFrameAgeSeconds\":");
        if (c->state == CONN_STREAMING && c->lastFrameMs > 0) {
            int64_t age = now - c->lastFrameMs;
            age = age < 0 ? 0 : age / 100;  /* tenths */
            SvcTextAddInt(t, age / 10);
            SvcTextAdd(t, ".");
            SvcTextAddInt(t, age % 10);
        } else {
            SvcTextAdd(t, "null");
        }
        SvcTextAdd(t, "}");
    }
    LeaveCriticalSection(&csStream);
    SvcTextAdd(t, "]}");
}
