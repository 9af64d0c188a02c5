// Shared pieces of the socket layer's tests; see net.h.
#include "support/net.h"

#include <set>

namespace {

// The tests' own sockets need Winsock too, apart from the layer's start and stop.
struct WinsockForTests {
    // Runs once during static initialisation, before any test, so the plain peers below can make
    // sockets even when no test has started the socket layer.
    WinsockForTests()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
} winsockForTests;

}  // namespace

// ---- Provider ----
std::atomic<int> gRefuseBuffers;
std::atomic<int> gRefuseAll;
std::atomic<int> gProviderCalls;
std::atomic<int> gLastAskedSize;
std::function<bool()> gRefuseWhen;
// One 64 KiB buffer per thread, handed out again on every provider call from that thread, so bytes
// read from it stay valid only until that thread's next call.
static thread_local char tlsBuffer[65536];

// Each call is counted and its size recorded before any refusal, so refused calls show in
// gProviderCalls. gRefuseAll and gRefuseWhen are checked before the countdown, so they never use
// it up. With gRefuseBuffers at 2, the first two calls return null and the third gets the buffer.
void *TestProvider(intptr_t, int count)
{
    gProviderCalls++;
    gLastAskedSize = count;
    if (gRefuseAll || (gRefuseWhen && gRefuseWhen()))
        return nullptr;
    if (gRefuseBuffers > 0) {
        gRefuseBuffers--;
        return nullptr;
    }
    // A size from 0 to 65536 gets the buffer; a negative size or a larger one gets null.
    if (count < 0 || count > (int)sizeof tlsBuffer)
        return nullptr;
    return tlsBuffer;
}

// Puts every provider switch and counter back to its starting state; the fixture's SetUp calls it
// before each test.
void ResetProvider()
{
    gRefuseBuffers = 0;
    gRefuseAll = 0;
    gProviderCalls = 0;
    gLastAskedSize = 0;
    gRefuseWhen = nullptr;
}

const char *LastProvidedBuffer()
{
    return tlsBuffer;
}

// ---- Recorder ----
std::vector<Event> Recorder::Snapshot()
{
    std::lock_guard<std::mutex> lock(m);
    return events;
}

size_t Recorder::Count(int event)
{
    std::lock_guard<std::mutex> lock(m);
    size_t n = 0;
    for (const Event &e : events)
        n += e.event == event;
    return n;
}

std::string Recorder::Data()
{
    std::lock_guard<std::mutex> lock(m);
    std::string all;
    for (const Event &e : events)
        if (e.event == SOCK_EV_DATA)
            all += e.data;
    return all;
}

// Takes the lock twice, once in each Count, so another thread can record an event between the two
// counts.
bool Recorder::Final()
{
    return Count(SOCK_EV_CLOSED) + Count(SOCK_EV_CONNECT_FAILED) > 0;
}

std::vector<int> Recorder::Codes()
{
    std::lock_guard<std::mutex> lock(m);
    std::vector<int> codes;
    for (const Event &e : events)
        codes.push_back(e.event);
    return codes;
}

// userData must be the address of a Recorder, as Ud makes it. For SOCK_EV_DATA, info1 bytes are
// copied from the calling thread's provider buffer. They match the delivered data only if the
// layer filled the buffer TestProvider gave to this same thread.
intptr_t RecordCallback(intptr_t userData, int event, intptr_t info1, intptr_t info2, intptr_t info3)
{
    Recorder &r = *(Recorder *)userData;
    Event e;
    e.event = event;
    e.userData = userData;
    e.info1 = info1;
    e.info2 = info2;
    e.info3 = info3;
    e.thread = GetCurrentThreadId();
    e.pass = gIoPasses;
    if (event == SOCK_EV_DATA && info1 > 0)
        e.data.assign(LastProvidedBuffer(), (size_t)info1);
    if (event == SOCK_EV_ACCEPT_QUERY && info3)
        e.data = (const char *)info3;
    // The handle is taken from SOCK_EV_ACCEPTED before sockWas is worked out, so that event's
    // sockWas already describes the new entry; with no handle, sockWas is -1.
    if (event == SOCK_EV_ACCEPTED)
        r.handle = (SockHandle)info1;
    e.sockWas = r.handle ? r.handle->sock != 0 : -1;
    {
        std::lock_guard<std::mutex> lock(r.m);
        r.events.push_back(e);
    }
    if (r.hook)
        r.hook(r, e);
    // Only SOCK_EV_ACCEPT_QUERY uses the return value; acceptInto of 0 refuses the peer.
    return event == SOCK_EV_ACCEPT_QUERY ? r.acceptInto : 0;
}

// ---- Peers ----
TestListener::TestListener()
{
    // The port stays 0 in the bind, so the system picks a free loopback port, which LocalPort then
    // reads back.
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof a);
    listen(s, SOMAXCONN);
    port = LocalPort(s);
}

TestListener::~TestListener()
{
    closesocket(s);
}

SOCKET TestListener::Accept(int ms)
{
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s, &r);
    // Milliseconds are split into seconds and microseconds: 1500 gives {1, 500000}, and 15000
    // gives {15, 0}.
    TIMEVAL t = {ms / 1000, (ms % 1000) * 1000};
    if (select(0, &r, nullptr, nullptr, &t) <= 0)
        return INVALID_SOCKET;
    return accept(s, nullptr, nullptr);
}

SOCKET ConnectTo(uint16_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, (sockaddr *)&a, sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Binds to a system-chosen port without listening, then closes it, so nothing listens there;
// another program could still take it afterwards.
uint16_t UnusedPort()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof a);
    uint16_t port = LocalPort(s);
    closesocket(s);
    return port;
}

bool SendAllTo(SOCKET s, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from where it stopped; any 0
        // or error ends it with false.
        int n = send(s, bytes.data() + done, (int)(bytes.size() - done), 0);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

std::string RecvSome(SOCKET s, size_t count, int ms, bool *closed)
{
    std::string got;
    if (closed)
        *closed = false;
    DWORD start = GetTickCount();
    // The time left is worked out again on each round: with ms 1000 and 400 already gone, select
    // waits at most 600 ms.
    while (got.size() < count) {
        int left = ms - (int)(GetTickCount() - start);
        if (left <= 0)
            break;
        fd_set r;
        FD_ZERO(&r);
        FD_SET(s, &r);
        TIMEVAL t = {left / 1000, (left % 1000) * 1000};
        if (select(0, &r, nullptr, nullptr, &t) <= 0)
            break;
        char buf[4096];
        int n = recv(s, buf, (int)sizeof buf, 0);
        // 0 bytes means the peer closed in order, and a negative result means a reset; either one
        // counts as closed.
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        got.append(buf, (size_t)n);
    }
    return got;
}

bool WaitPeerClosed(SOCKET s, int ms, std::string *rest)
{
    bool closed = false;
    // A count of (size_t)-1 can never be reached, so reading stops only at the peer's close or at
    // the time-out.
    std::string got = RecvSome(s, (size_t)-1, ms, &closed);
    if (rest)
        *rest = got;
    return closed;
}

uint16_t LocalPort(SOCKET s)
{
    sockaddr_in a = {};
    int len = sizeof a;
    getsockname(s, (sockaddr *)&a, &len);
    return ntohs(a.sin_port);
}

std::string Pattern(size_t length, int seed)
{
    std::string p(length, '\0');
    // Letters step by 7 modulo 26 from the seed: with seed 0 the pattern starts "aho", and it
    // repeats every 26 bytes.
    for (size_t i = 0; i < length; i++)
        p[i] = (char)('a' + (i * 7 + (size_t)seed) % 26);
    return p;
}

// ---- Counting seams ----
static std::mutex gLiveMutex;
static std::set<SOCKET> gLive;
std::atomic<long> gIoPasses;
std::atomic<long> gListenPasses;
std::atomic<long> gIoReadyPasses;
std::atomic<int> gIoWaiting, gListenWaiting;
std::atomic<long> gIoWaits, gListenWaits;
std::atomic<int> gStretchTimeouts;
std::function<void(fd_set *, fd_set *, fd_set *)> gBeforeIoSelect;
std::atomic<int> gThreadStarts;

static SOCKET WSAAPI CountingSocket(int af, int type, int protocol)
{
    SOCKET s = socket(af, type, protocol);
    if (s != INVALID_SOCKET) {
        std::lock_guard<std::mutex> lock(gLiveMutex);
        gLive.insert(s);
    }
    return s;
}

static SOCKET WSAAPI CountingAccept(SOCKET l, sockaddr *addr, int *len)
{
    SOCKET s = accept(l, addr, len);
    if (s != INVALID_SOCKET) {
        std::lock_guard<std::mutex> lock(gLiveMutex);
        gLive.insert(s);
    }
    return s;
}

static int WSAAPI CountingClose(SOCKET s)
{
    {
        std::lock_guard<std::mutex> lock(gLiveMutex);
        gLive.erase(s);
    }
    return closesocket(s);
}

static int WSAAPI CountingSelect(int n, fd_set *r, fd_set *w, fd_set *x, const PTIMEVAL t)
{
    // The select caller is told apart by its write set alone: a call with a write set counts as an
    // I/O pass, and any other call counts as a listener pass.
    bool io = w != nullptr;  // only the I/O thread passes a write set
    if (io) {
        if (gBeforeIoSelect)
            gBeforeIoSelect(r, w, x);
        gIoPasses++;
    } else {
        gListenPasses++;
    }
    TIMEVAL stretched = {60, 0};
    // Only a non-zero time-out is stretched; a null time-out (wait forever) and a zero one (poll)
    // are passed on unchanged.
    PTIMEVAL timeout = t && (t->tv_sec || t->tv_usec) && gStretchTimeouts ? &stretched : t;
    std::atomic<int> &waiting = io ? gIoWaiting : gListenWaiting;
    // The waiting flag and the wait counters change only for selects with no time-out, which end
    // only when the thread is woken or a socket becomes ready.
    if (!t) {
        (io ? gIoWaits : gListenWaits)++;
        waiting = 1;
    }
    int ready = select(n, r, w, x, timeout);
    if (!t)
        waiting = 0;
    if (io && ready > 0)
        gIoReadyPasses++;
    return ready;
}

static HANDLE WINAPI CountingThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE proc,
                                    LPVOID arg, DWORD flags, LPDWORD id)
{
    gThreadStarts++;
    return CreateThread(sa, stack, proc, arg, flags, id);
}

size_t LiveLayerSockets()
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    return gLive.size();
}

bool LayerSocketLive(SOCKET s)
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    return gLive.count(s) != 0;
}

// Clears the live set and all counters, then puts the counting wrappers into sSockSys. The fixture
// calls it right after SockSysReset, so this happens before the layer starts and makes any socket.
void InstallCountingSeams()
{
    {
        std::lock_guard<std::mutex> lock(gLiveMutex);
        gLive.clear();
    }
    gIoPasses = 0;
    gListenPasses = 0;
    gIoReadyPasses = 0;
    gIoWaiting = gListenWaiting = 0;
    gIoWaits = gListenWaits = 0;
    gStretchTimeouts = 0;
    gBeforeIoSelect = nullptr;
    gThreadStarts = 0;
    sSockSys.Socket = CountingSocket;
    sSockSys.Accept = CountingAccept;
    sSockSys.CloseSocket = CountingClose;
    sSockSys.Select = CountingSelect;
    sSockSys.StartThread = CountingThread;
}

// Walks the list under csStreamList, the lock the layer uses, so the count is never taken
// mid-change; ListenEntries does the same with csListenList.
int StreamEntries()
{
    EnterCriticalSection(&csStreamList);
    int n = 0;
    for (ListNode *node = StreamList.first; node; node = node->next)
        n++;
    LeaveCriticalSection(&csStreamList);
    return n;
}

int ListenEntries()
{
    EnterCriticalSection(&csListenList);
    int n = 0;
    for (ListNode *node = ListenList.first; node; node = node->next)
        n++;
    LeaveCriticalSection(&csListenList);
    return n;
}

// ---- Fixture ----
void NetTest::SetUp()
{
    // The steps run in this order because the seams and provider must be in place before Start,
    // since the layer starts its threads and sockets there.
    SockSysReset();
    InstallCountingSeams();
    ResetProvider();
    pSslEngine = &sslInertEngine;
    ASSERT_EQ(Start(), SOCK_OK);
}

void NetTest::TearDown()
{
    // SockCleanup runs first, so the checks below see the layer's state after shutdown; any socket
    // still in the live set was made by the layer and never closed.
    SockCleanup();
    gBeforeIoSelect = nullptr;
    gStretchTimeouts = 0;
    SockSysReset();
    pSslEngine = &sslInertEngine;
    EXPECT_EQ(LiveLayerSockets(), 0u) << "sockets of the layer left open";
    EXPECT_EQ(nSockInFlight, 0);
    EXPECT_EQ(bSockInitialized, 0);
}

int NetTest::Start(int sslEnabled)
{
    SockInitParams sinit = {};
    sinit.getBuffer = TestProvider;
    sinit.sslEnabled = sslEnabled;
    return SockStartup(&sinit);
}

bool NetTest::CountIs(int n, int ms)
{
    return WaitFor(
        [n] {
            // Starts at -1, so a SockGetCount that leaves the count unset matches only a wait for
            // -1.
            int32_t count = -1;
            SockGetCount(&count);
            return count == n;
        },
        ms);
}

SockHandle NetTest::Connect(TestListener &server, Recorder &rec, SOCKET *peer)
{
    // Either result is accepted, since a loopback connect may finish at once or stay pending; the
    // test's side then waits up to Accept's default 15 s.
    int r = SockConnect(Ud(rec), "127.0.0.1", server.port, RecordCallback, &rec.handle);
    EXPECT_TRUE(r == SOCK_CONNECT_PENDING || r == SOCK_OK) << r;
    *peer = server.Accept();
    EXPECT_NE(*peer, INVALID_SOCKET);
    EXPECT_TRUE(WaitFor([&] { return rec.Count(SOCK_EV_CONNECTED) == 1; }));
    return rec.handle;
}
