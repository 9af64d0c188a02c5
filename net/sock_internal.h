/* Internals shared by the socket layer's units and by its tests: the global state,
 * the gate that keeps new work out while the layer stops, the seam through which
 * the layer reaches Winsock (and the heap and thread creation), the SSL engine's
 * hook table and the chunk queues. Owners of the layer use net/sock.h only.
 *
 * Lock order: csStreamList may be held while csChunkQueues is taken, never the
 * reverse; csListenList is never held together with another lock. No owner's
 * callback is ever called while one of the three is held. */
#ifndef QUOTARION_NET_SOCK_INTERNAL_H
#define QUOTARION_NET_SOCK_INTERNAL_H

#include "net/sock.h"

#include <windows.h>
#include <stddef.h>

#include "base/list.h"

#define SOCK_CHUNK_QUEUE_MAX 10

/* A piece of bytes waiting for the SSL engine or the socket. */
struct SockChunk {
    char *bytes;         /* the chunk's own copy */
    int32_t offset;      /* first unconsumed byte */
    int32_t length;      /* unconsumed bytes */
    SockChunk *next;
};

struct SockChunkQueue {
    int32_t count;       /* at most SOCK_CHUNK_QUEUE_MAX; guarded by csChunkQueues */
    SockChunk *first;
    SockChunk *last;
};

/* One socket. Created by an opening operation under its list's lock; removed only by
 * the layer's own threads (or SockCleanup). Owners set closeRequested, recvPaused,
 * recvSize and userData through the operations of net/sock.h, as plain stores. */
struct SockEntry {
    ListNode *node;
    SOCKET sock;                 /* 0 once the layer has closed it */
    intptr_t userData;
    volatile long connectPending;
    volatile int32_t recvSize;
    volatile long recvPaused;
    volatile long closeRequested;
    volatile long closing;       /* sending side shut down; closed at the next pass */
    volatile long sslActive;
    int32_t sslConfig;
    void *sslCtx;
    void *ssl;
    void *sslIn;
    void *sslOut;
    long sslServer;
    SockChunkQueue sendQueue;
    SockChunkQueue recvQueue;
    volatile long sslWriteBlocked;
    volatile long doConnect;
    SockCallback callback;
    /* Below: the layer's own bookkeeping, after the record's fixed fields. */
    volatile long sslPumpRequests;  /* pump runs asked for; the thread that raised it from 0 runs them all */
    volatile long sslPlainWaiting;  /* plaintext is held in the engine: the provider gave no buffer */
    volatile long sslReleasing;     /* the SSL state is being released; no new pump run starts */
    /* Encrypted output the socket would not take yet (at most one piece); sent by the
     * pump when the I/O thread finds the socket writable. Guarded like every queue. */
    SockChunkQueue sslUnsent;
    long listening;                 /* a listening entry (ListenList); set before it is visible */
};

/* ---- The system seam ----
 * Every Winsock call that can fail in a way the loopback never shows goes through this
 * table, as do the entry allocations and the thread starts. The defaults are the real
 * functions; a test swaps single entries (before SockStartup, or while the layer runs:
 * each is a pointer-sized store) and puts them back with SockSysReset. */
struct SockSysCalls {
    decltype(&::WSAStartup) WsaStartup;
    decltype(&::socket) Socket;
    decltype(&::closesocket) CloseSocket;
    decltype(&::connect) Connect;
    decltype(&::send) Send;
    decltype(&::recv) Recv;
    decltype(&::recvfrom) RecvFrom;
    decltype(&::sendto) SendTo;
    decltype(&::select) Select;
    decltype(&::shutdown) Shutdown;
    decltype(&::accept) Accept;
    decltype(&::bind) Bind;
    decltype(&::listen) Listen;
    decltype(&::getsockopt) GetSockOpt;
    decltype(&::CreateThread) StartThread;
    ListNode *(*AppendCopy)(List *list, const void *bytes, int32_t size);
    void *(*Alloc)(size_t size);
    void (*Free)(void *block);
    decltype(&::gethostbyname) GetHostByName;
    /* The wake-ups' own send (see SockWake): apart from SendTo, so that a test can
     * refuse a raise without touching the entries' datagrams. */
    decltype(&::sendto) WakeSendTo;
    /* The pause between a raise's retries and the clock that bounds them (see
     * SockWake): a test makes both a clock of its own, each pause moving it on
     * by Windows' default timer resolution, where Sleep(1) lasts 15.6 ms. */
    decltype(&::Sleep) WakeSleep;
    decltype(&::GetTickCount64) WakeTicks;
};
extern SockSysCalls sSockSys;
void SockSysReset(void);

/* ---- Global state (one layer per process) ----
 * Zeroed by SockStartup, except the three critical sections (initialised there) and
 * the gate below. */
extern int32_t bSslEnabled;                 /* set before the threads start */
extern List ListenList;                     /* guarded by csListenList */
extern List StreamList;                     /* guarded by csStreamList */
extern WSADATA wsaData;
extern SockBufferProvider pfnGetBuffer;     /* set before the threads start */
extern volatile long nOpenEntries;          /* changed only with Interlocked operations */
extern volatile long bIoStop, bIoEnded;     /* stop request / I/O thread has left its loop */
extern volatile long bListenStop, bListenEnded;
extern volatile long bSockInitialized;
extern volatile long bSslRetry;             /* a pump left plaintext in its engine: retry next pass */
extern CRITICAL_SECTION csStreamList;
extern CRITICAL_SECTION csListenList;
extern CRITICAL_SECTION csChunkQueues;

/* ---- The gate ----
 * Every operation of the layer runs between SockEnter and SockLeave. SockCleanup sets
 * bSockStopping first, so from then on SockEnter refuses; it frees nothing before the
 * threads have ended and nSockInFlight has drained. Neither field is touched by
 * SockStartup: a refused call may still be on its way out when a new start begins. */
extern volatile long bSockStopping;
extern volatile long nSockInFlight;
int SockEnter(void);   /* 1: go on and call SockLeave after; 0: refused (layer stopped or stopping) */
void SockLeave(void);

/* Every change of nOpenEntries goes through here. Stream entries are counted under
 * csStreamList and listening entries under csListenList, so the two kinds of update
 * are not serialised by any lock: the change is one interlocked operation. */
static inline void CountOpenEntry(long delta)
{
    InterlockedExchangeAdd(&nOpenEntries, delta);
}

static inline SockEntry *EntryOf(ListNode *node)
{
    return (SockEntry *)node->data;
}

/* ---- Wake-ups ----
 * Each of the layer's threads has a loopback datagram socket in its select read set.
 * An operation that hands a thread work (an entry added, a close or a resumed read
 * asked for, bytes waiting to be sent, a stop) raises that thread's wake-up: one byte
 * to the socket, so the thread's current select returns at once and its next pass
 * sees the work. With nothing else to watch the thread waits in select on this socket
 * alone, with no time-out. The socket is no entry: no owner sees it, SockGetCount does
 * not count it, and it takes no place in a set that is already full (that pass then
 * ends by its time-out, as it would without the wake-up).
 * A raise that finds the previous one not yet taken sends nothing: pending goes from
 * 0 to 1 with the byte, and the thread sets it back to 0 after it has drained the
 * socket and before it builds its next sets, so no raise is lost and a burst of
 * raises costs one datagram, so a drain finds at most one waiting.
 * A send the system refuses as would-block is tried again: the socket's queue
 * holds one byte at most, so the refusal is no full queue, and Wine 8 refuses
 * one now and then while the owner selects on the socket. A raise that could not
 * send leaves pending at 1 and no byte on its way, and the thread would sleep
 * through every later raise, its stop included.
 * A raise made by the owning thread itself sends nothing: that thread is inside a
 * pass (an owner's callback, most often asking for a close) and builds its next sets
 * soon after the call returns. It only notes the raise (selfRaised), which the
 * thread clears before it builds its sets: a raise made while they are built (a
 * final event's callback opening a connection) makes that pass's select return at
 * once, so the work is placed by the next one. */
struct SockWakeup {
    SOCKET sock;                 /* bound to 127.0.0.1 and connected to itself, non-blocking;
                                  * INVALID_SOCKET when closed */
    struct sockaddr_in addr;     /* its own address: raises send here */
    volatile long pending;       /* a byte is on its way or waiting, not yet taken */
    volatile long broken;        /* a raise could not be sent: the thread polls instead of blocking */
    volatile DWORD thread;       /* the owning thread's id, set by it when it starts; 0 before */
    int selfRaised;              /* raised by the owning thread since it began building its sets; its own */
};
extern SockWakeup sWakeIo;        /* the I/O thread's; set up by SockStartup before the threads */
extern SockWakeup sWakeListen;    /* the listener thread's */
/* Any thread, while the layer's threads may run. Cannot fail: a would-block is
 * tried again for up to about a second; a send the system still refuses marks
 * the wake-up broken (its thread then never waits longer than one 20 ms time-out
 * from its next pass on) and leaves pending at 0, so the next raise sends again. */
void SockWake(SockWakeup *wake);
/* The owning thread: adds the socket to its read set if the set has room. */
void SockWakePlace(SockWakeup *wake, fd_set *readSet);
/* The owning thread, right after its select: if the socket was ready, takes the
 * wake-up (pending back to 0), drains the socket and takes it out of the set.
 * Returns 1 when it was ready. */
int SockWakeTake(SockWakeup *wake, fd_set *readSet);
/* The select time-out for a pass: none at all (return at once) when the thread
 * raised its own wake-up while building its sets, 20 ms while entries are watched,
 * none (wait until woken) when nothing is, unless the wake-up is broken. */
TIMEVAL *SockPassTimeout(const SockWakeup *wake, int placed, TIMEVAL *storage);

/* ---- Core (sock_core.cpp) ---- */
DWORD WINAPI SockIoThread(LPVOID unused);
int BuildIoSets(void);               /* I/O thread: fills its three sets; returns the entries counted */
int HandleReadable(SockEntry *e);    /* I/O thread: 1 the entry stays open, 0 close it (the peer
                                      * closed), -1 close it (a reset or another failure) */
void GracefulClose(SOCKET s);        /* shut the sending side, drain what is waiting, close */
/* Fills a zeroed record for a new socket: the socket, the owner's value and
 * callback, the default read size. */
void SockEntryInit(SockEntry *sk, SOCKET s, intptr_t userData, SockCallback callback);
void SockSetNonBlocking(SOCKET s);
/* A non-blocking TCP socket, and in *addr the IPv4 address of the dotted text and
 * port (no name lookup: other text gives INADDR_NONE and the connect fails as the
 * system reports it). INVALID_SOCKET when no socket can be made. */
SOCKET SockOpenTcp(const char *address, uint16_t port, struct sockaddr_in *addr);
/* Starts a non-blocking connect: SOCK_OK, SOCK_CONNECT_PENDING, or
 * SOCK_CONNECT_FAILED when it failed at once. */
int SockStartConnect(SOCKET s, const struct sockaddr_in *addr);
/* Appends a copy of the finished record *sk to StreamList, sets its node, stores the
 * handle through handle (if given) and counts it, all under csStreamList, so the
 * record is complete before the I/O thread can see it. Null when memory is short
 * (nothing changed). */
SockEntry *SockAppendStream(const SockEntry *sk, SockHandle *handle);

/* ---- Listening sockets (sock_listen.cpp) ---- */
DWORD WINAPI SockListenThread(LPVOID unused);
int BuildListenSet(void);            /* listener thread: fills its read set; returns the entries placed */

/* ---- SSL mode (sock_ssl.cpp) ---- */

/* The SSL engine behind the layer. The handles are the engine's own; the layer only
 * stores and returns them. A table whose entries all answer as the inert engine
 * does (sslInertEngine) is what this program runs with. */
struct SslEngineHooks {
    void (*Init)(void);
    void (*Cleanup)(void);
    /* Fills the three handles and returns the context, or 0 (handles untouched). */
    void *(*Create)(void **ssl, void **sslIn, void **sslOut, int32_t value0, int32_t value2, int32_t value3,
                    int32_t value4, int32_t value5, int32_t value6, int32_t client);
    void (*Free)(void *ctx, void *ssl, void *sslIn, void *sslOut);
    int (*Handshake)(void *ssl);
    int (*Feed)(void *sslIn, const char *bytes, int length);      /* encrypted bytes accepted */
    int (*Read)(void *ssl, char *buffer, int capacity);           /* plaintext produced, <= 0 none */
    int (*Write)(void *ssl, const char *bytes, int length);       /* plaintext accepted, < 0 error */
    int (*WantsRead)(void *ssl);
    int (*Pending)(void *sslOut);                                 /* encrypted bytes waiting */
    int (*Take)(void *sslOut, char *buffer, int capacity);        /* encrypted bytes taken */
    int32_t (*Peer)(void *ssl);
    int32_t (*PeerDetail)(void *ssl, int32_t argument);
    int (*TextA)(void *ssl, int32_t value, char *text);
    int (*TextB)(void *ssl, int32_t value, char *text);
};
extern const SslEngineHooks sslInertEngine;
/* The engine in use; changed only while the layer is stopped (tests install their own). */
extern const SslEngineHooks *pSslEngine;

/* Chunk queues, each operation atomic under csChunkQueues. */
int ChunkQueueAppend(SockChunkQueue *queue, const void *bytes, int32_t length);  /* 1, or 0 refused */
SockChunk *ChunkQueueTake(SockChunkQueue *queue);                  /* first chunk or null */
void ChunkQueuePutBack(SockChunkQueue *queue, SockChunk *chunk);   /* becomes first again */
int ChunkQueueIsFull(SockChunkQueue *queue);
int ChunkQueueCount(SockChunkQueue *queue);
/* Frees a chunk wholly consumed; otherwise advances it and puts it back in front. */
void ChunkDispose(SockChunkQueue *queue, SockChunk *chunk, int32_t consumed);
void ChunkQueueFreeAll(SockChunkQueue *queue);

void SslPump(SockEntry *e);          /* any thread; runs of one entry never overlap */
void SslDrainAtClose(SockEntry *e);  /* I/O thread, peer closed: deliver what the engine holds */
void SslRelease(SockEntry *e);       /* entry removal or stop: engine freed, queues emptied */
int SslSend(SockEntry *e, const void *bytes, int32_t length, int32_t *sent);
void SslEngineStartup(void);         /* SockStartup, switch on */
void SslEngineShutdown(void);        /* SockCleanup, switch on */

#endif
