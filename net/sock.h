/* The socket layer: the program's own asynchronous networking over Windows Sockets 2.
 *
 * The owner starts it once (SockStartup), opens connections, datagram sockets and
 * listening sockets through it, and learns everything that happens on them through
 * one event callback per socket. Two threads of the layer do all the waiting: the
 * I/O thread serves every connection and datagram socket, the listener thread every
 * listening socket. All sockets are non-blocking and watched with select, one select
 * per pass; a thread with nothing to watch blocks until an operation hands it work.
 *
 * Handles are the addresses of SockEntry records; a handle is valid until its final
 * event (1 or 5) has returned. Received bytes go straight into the memory the
 * owner's buffer provider returns; the data event only says how many arrived.
 *
 * Lock order: an owner's own locks may be held while calling in (the stock list
 * lock before any lock of the layer); csStreamList may be held while csChunkQueues
 * is taken, never the reverse; csListenList is never held with another lock. */
#ifndef QUOTARION_NET_SOCK_H
#define QUOTARION_NET_SOCK_H

#include <winsock2.h>
#include <stdint.h>

/* Event codes given to a SockCallback. */
enum {
    SOCK_EV_DATA = 0,           /* info1 bytes are in the provider's buffer */
    SOCK_EV_CLOSED = 1,         /* final: the entry is being removed; info1 is 1 when a stream
                                 * ended by an error (a reset, a failed read), 0 when the peer
                                 * closed it or the owner asked for the close */
    SOCK_EV_CONNECTED = 2,      /* the outgoing connect completed */
    SOCK_EV_ACCEPT_QUERY = 3,   /* listener thread: result 0 refuses, else the new userData */
    SOCK_EV_ACCEPTED = 4,       /* listener thread: info1 is the new entry's handle */
    SOCK_EV_CONNECT_FAILED = 5  /* final: the outgoing connect did not complete */
};

/* Result codes of every operation that returns one. */
enum {
    SOCK_ERR_SYSTEM = 0,        /* the operating system refused */
    SOCK_OK = 1,
    SOCK_ALREADY_STARTED = 2,
    SOCK_INVALID_PARAM = 3,
    SOCK_NOT_STARTED = 4,
    SOCK_WSA_FAILED = 5,
    SOCK_NO_SOCKET = 6,
    SOCK_BIND_FAILED = 7,
    SOCK_NO_MEMORY = 8,
    SOCK_CONNECT_FAILED = 9,
    SOCK_CONNECT_PENDING = 10,
    SOCK_WOULD_BLOCK = 12,
    SOCK_NO_SSL = 13,
    SOCK_SSL_CONTEXT = 14
};

#define SOCK_DEFAULT_RECV_SIZE 2048

/* userData and the info arguments are pointer-wide so that they can carry an
 * owner's pointer, a handle (SOCK_EV_ACCEPTED) or a text pointer (SOCK_EV_ACCEPT_QUERY). */
typedef intptr_t (*SockCallback)(intptr_t userData, int event, intptr_t info1, intptr_t info2,
                                 intptr_t info3);

/* Returns memory for count bytes, or null to delay the read. Called on the I/O
 * thread right before every read (and on the caller's thread by the SSL pump). */
typedef void *(*SockBufferProvider)(intptr_t userData, int count);

struct SockInitParams {
    SockBufferProvider getBuffer;  /* required */
    int32_t sslEnabled;            /* 0 in this program */
};

/* An entry of the layer; its record is the layer's own (net/sock_internal.h). The
 * handle is valid until the entry's final event (1 or 5) has returned; an owner that
 * calls in on a handle from another thread must not let that call overlap the final
 * event (the layer cannot know a handle that has been freed). */
struct SockEntry;
typedef SockEntry *SockHandle;

struct SslSettings {
    int32_t value[7];
};

/* Start and stop, from the owner's thread (one at a time, never from a callback).
 * SockStartup: SOCK_OK; SOCK_ALREADY_STARTED (nothing changed); SOCK_INVALID_PARAM for
 * null params or provider; SOCK_WSA_FAILED; SOCK_ERR_SYSTEM when a thread of the layer
 * or its loopback wake-up socket could not be made. On any failure the layer stays
 * stopped and nothing is left behind. While nothing is open the layer's threads
 * block (they make no passes) until an operation hands them work.
 * SockCleanup: from its first instant every new operation is refused with
 * SOCK_NOT_STARTED (the text queries write "socket layer not initialized"); it waits
 * for operations already under way, ends both threads and closes every open socket
 * without events. No callback runs after it returns. */
int SockStartup(const SockInitParams *params);
void SockCleanup(void);
/* Copies the number of open entries when started; leaves *count untouched otherwise. */
void SockGetCount(int32_t *count);

/* Stream connections; any thread. SockConnect: SOCK_CONNECT_PENDING (or SOCK_OK when
 * connected at once), then SOCK_EV_CONNECTED or SOCK_EV_CONNECT_FAILED;
 * SOCK_CONNECT_FAILED failed at once (SOCK_EV_CLOSED follows); SOCK_INVALID_PARAM,
 * SOCK_NOT_STARTED, SOCK_NO_SOCKET, SOCK_NO_MEMORY: no entry, no event.
 * SockSend (plain): one send; SOCK_OK with *sent the count taken (maybe fewer),
 * SOCK_WOULD_BLOCK, SOCK_ERR_SYSTEM for another error (*sent 0 for both);
 * SOCK_INVALID_PARAM for a null pointer or a length <= 0.
 * SockClose and the setters: SOCK_OK, or SOCK_INVALID_PARAM for a null handle
 * (SockSetRecvSize: also for a negative size; 0 restores SOCK_DEFAULT_RECV_SIZE).
 * A close or a resumed read is served at the layer's next pass, which it starts at once. */
int SockConnect(intptr_t userData, const char *address, uint16_t port, SockCallback callback,
                SockHandle *handle);
int SockSend(SockHandle handle, const void *bytes, int32_t length, int32_t *sent);
int SockClose(SockHandle handle);
int SockSetUserData(SockHandle handle, intptr_t userData);
int SockSetRecvSize(SockHandle handle, int32_t size);
int SockEnableRecv(SockHandle handle, int enable);
/* The entry's system socket, for socket options the layer does not set itself
 * (INVALID_SOCKET for a null handle or once the layer has closed it). The owner must
 * not close it, read from it or change its blocking mode. Any thread, while the
 * handle is valid; cannot fail otherwise. */
SOCKET SockGetSocket(SockHandle handle);

/* Names and addresses. SockResolve and SockGetHostName need a started layer and block
 * while the system resolves; SockResolve gives SOCK_ERR_SYSTEM and leaves the buffer
 * untouched when the name is not found. The three conversions work at any time, on
 * any thread. */
int SockResolve(const char *name, char *dotted /* >= 16 bytes */);
int SockIsDottedQuad(const char *text);
int SockGetHostName(char *buffer, int size);
uint32_t SockAddrFromText(const char *dotted);
void SockAddrToText(uint32_t address, char *dotted /* >= 16 bytes */);

/* Listening sockets and datagrams. SockListen: SOCK_OK listening on every local
 * interface; SOCK_ERR_SYSTEM no host name or address, or listen refused for another
 * reason than the port; SOCK_NO_SOCKET; SOCK_BIND_FAILED when the port cannot be
 * taken (bind failed, or listen found it in use); SOCK_NO_MEMORY. On failure no entry
 * is left, no handle is stored and the count is unchanged. SOCK_EV_ACCEPT_QUERY and
 * SOCK_EV_ACCEPTED come on the listener thread; an accepted connection joins the I/O
 * thread only after its SOCK_EV_ACCEPTED has returned (if its entry cannot be made,
 * SOCK_EV_CLOSED comes instead, on the listener thread, and the peer is closed). SockSendTo: SOCK_OK whatever sendto says.
 * SockGetLocalAddr: host order. */
int SockListen(uint16_t port, intptr_t userData, SockCallback callback, SockHandle *handle);
/* SockListen on one local address only (host byte order): INADDR_LOOPBACK keeps
 * other machines out at the handshake, so they are refused at connect and the
 * system's firewall has nothing to ask about. INADDR_ANY is SockListen itself. */
int SockListenOn(uint32_t address, uint16_t port, intptr_t userData, SockCallback callback, SockHandle *handle);
int SockCreateUdp(intptr_t userData, uint16_t port, SockCallback callback, SockHandle *handle);
int SockSendTo(SockHandle handle, uint32_t address, uint16_t port, const void *bytes, int32_t length);
int SockGetLocalAddr(SockHandle handle, uint32_t *address, uint16_t *port);

/* SSL mode (the engine behind the hooks is inert in this program: with the switch on,
 * SockConnectSsl stores a handle and gives SOCK_SSL_CONTEXT, the entry then ends with
 * SOCK_EV_CLOSED, and SockStartSsl gives SOCK_SSL_CONTEXT and leaves the connection plain;
 * with the switch off they give SOCK_NO_SSL). SockSend on an SSL entry queues a copy
 * (at most 10 pieces), reports the whole length and gives SOCK_OK, or SOCK_WOULD_BLOCK
 * while the queue stays full; encrypted bytes the socket cannot take at once are kept
 * and sent when it is writable. Data events of an SSL entry may also come on the
 * thread that called SockSend or SockStartSsl, never two at once for one entry. */
int SockConnectSsl(intptr_t userData, const char *address, uint16_t port, const SslSettings *settings,
                   SockCallback callback, SockHandle *handle);
int SockStartSsl(SockHandle handle, const SslSettings *settings);
int SockSslPeerInfo(SockHandle handle, int32_t *credential, int32_t *detail, int32_t argument);
int SockSslGetText1(SockHandle handle, int32_t value, char *text /* >= 29 bytes */);
int SockSslGetText2(SockHandle handle, int32_t value, char *text /* >= 29 bytes */);

#endif
