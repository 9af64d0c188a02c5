// The socket layer's threads while there is little or nothing to do: with nothing
// open they wait without passes, an operation that hands them work wakes them at
// once (not at the end of a time-out), and a stop ends them from their waits.
// "At once" is proved without a clock: the counting seam stretches every select
// time-out to 60 s, so whatever is served within a test's deadline was served
// because the layer woke its thread.
#include "support/net.h"

#include <memory>
#include <thread>

namespace {

bool BothThreadsWaiting()
{
    return gIoWaiting && gListenWaiting;
}

// Watches for half a second for any pass, as a thread that spins (or polls) would
// make. Only the absence of passes is judged, which a slow machine cannot turn
// into a failure.
void ExpectNoPassesWhileIdle(const char *when)
{
    ASSERT_TRUE(WaitFor(BothThreadsWaiting)) << when << ": the threads never began to wait";
    long io = gIoPasses, listen = gListenPasses;
    long ioWaits = gIoWaits, listenWaits = gListenWaits;
    EXPECT_FALSE(WaitFor([&] { return gIoPasses != io || gListenPasses != listen; }, 500)) << when;
    EXPECT_EQ(gIoPasses, io) << when << ": the I/O thread made passes with nothing open";
    EXPECT_EQ(gListenPasses, listen) << when << ": the listener thread made passes with nothing open";
    EXPECT_EQ(gIoWaits, ioWaits) << when;
    EXPECT_EQ(gListenWaits, listenWaits) << when;
    EXPECT_TRUE(BothThreadsWaiting()) << when;
}

TEST_F(NetTest, IdleLayerMakesNoPasses)
{
    ExpectNoPassesWhileIdle("after the start");
    int32_t count = -1;
    SockGetCount(&count);
    EXPECT_EQ(count, 0) << "the wake-up sockets are no entries";
    EXPECT_EQ(LiveLayerSockets(), 0u) << "nor do they go through the owners' seam";

    // A connection and a listener come and go; then both threads wait again.
    TestListener server;
    Recorder rec;
    SOCKET peer;
    SockHandle h = Connect(server, rec, &peer);
    Recorder listener;
    ASSERT_EQ(SockListen(0, Ud(listener), RecordCallback, &listener.handle), SOCK_OK);
    SockClose(h);
    SockClose(listener.handle);
    EXPECT_TRUE(WaitPeerClosed(peer));
    closesocket(peer);
    EXPECT_TRUE(CountIs(0));
    ExpectNoPassesWhileIdle("after a connection and a listener");
}

// A datagram another socket sends to a wake-up's port (a stray one: the port is
// an ordinary loopback port) is no raise: both threads sleep on.
TEST_F(NetTest, AStrangersDatagramToAWakeUpWakesNoThread)
{
    ASSERT_TRUE(WaitFor(BothThreadsWaiting));
    SOCKET stranger = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(stranger, INVALID_SOCKET);
    char byte = 1;
    for (SockWakeup *wake : {&sWakeIo, &sWakeListen})
        ASSERT_EQ(sendto(stranger, &byte, 1, 0, (const sockaddr *)&wake->addr, (int)sizeof wake->addr), 1);
    ExpectNoPassesWhileIdle("after a stranger's datagrams");
    closesocket(stranger);
}

// Work handed to a waiting thread is served although its select would wait for 60 s
// (or for ever, with nothing open): connects, a second connect while the first is
// watched, a resumed read, a requested close, a listener and its accepted peer.
TEST_F(NetTest, WorkHandedToAWaitingThreadIsServedAtOnce)
{
    gStretchTimeouts = 1;
    ASSERT_TRUE(WaitFor(BothThreadsWaiting));
    TestListener server;

    // Nothing open: the I/O thread waits with no time-out at all.
    Recorder first;
    SOCKET firstPeer;
    Connect(server, first, &firstPeer);

    // One entry watched: the thread is in a 60 s select when the next connect comes.
    Recorder second;
    SOCKET secondPeer;
    Connect(server, second, &secondPeer);

    // A paused entry's bytes wait; resuming it is served at once. The bytes are
    // sent only once a select has begun after the pause (the count goes up as a
    // select begins): the select already waiting when the pause came still
    // watches the entry and may read what arrives before it wakes.
    long passes = gIoPasses;
    ASSERT_EQ(SockEnableRecv(second.handle, 0), SOCK_OK);
    ASSERT_TRUE(WaitFor([&] { return gIoPasses > passes; }));  // the pause itself was served
    ASSERT_TRUE(SendAllTo(secondPeer, "held back"));
    EXPECT_EQ(second.Count(SOCK_EV_DATA), 0u);
    ASSERT_EQ(SockEnableRecv(second.handle, 1), SOCK_OK);
    EXPECT_TRUE(WaitFor([&] { return second.Data() == "held back"; }));

    // A requested close: the sending side is shut at the pass the close starts.
    EXPECT_EQ(SockClose(first.handle), SOCK_OK);
    EXPECT_TRUE(WaitPeerClosed(firstPeer));
    closesocket(firstPeer);  // the peer's answer ends the entry
    EXPECT_TRUE(WaitFor([&] { return first.Final(); }));

    // The listener thread, waiting with no time-out, takes a new listener at once,
    // and the accepted peer's bytes are read at once by the I/O thread.
    Recorder accepted;
    Recorder listener;
    listener.acceptInto = Ud(accepted);
    ASSERT_TRUE(WaitFor([] { return gListenWaiting != 0; }));
    ASSERT_EQ(SockListen(0, Ud(listener), RecordCallback, &listener.handle), SOCK_OK);
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(SockGetLocalAddr(listener.handle, &address, &port), SOCK_OK);
    SOCKET client = ConnectTo(port);
    ASSERT_NE(client, INVALID_SOCKET);
    ASSERT_TRUE(SendAllTo(client, "question"));
    EXPECT_TRUE(WaitFor([&] { return accepted.Data() == "question"; }));
    EXPECT_EQ(listener.Count(SOCK_EV_ACCEPT_QUERY), 1u);

    // Closing the listener is served by the listener thread at once too: the port
    // no longer accepts.
    SockClose(listener.handle);
    EXPECT_TRUE(WaitFor([] { return ListenEntries() == 0; }));

    SockClose(second.handle);
    SockClose(accepted.handle);
    EXPECT_TRUE(WaitPeerClosed(secondPeer));
    closesocket(secondPeer);
    EXPECT_TRUE(WaitPeerClosed(client));
    closesocket(client);
    EXPECT_TRUE(CountIs(0));
    EXPECT_TRUE(second.Final());
    EXPECT_TRUE(accepted.Final());
}

// SockCleanup ends both threads from their waits: the I/O thread in a 60 s select
// over an open connection, the listener thread waiting with no time-out.
TEST_F(NetTest, StopEndsBothThreadsFromTheirWaits)
{
    gStretchTimeouts = 1;
    TestListener server;
    Recorder rec;
    SOCKET peer;
    Connect(server, rec, &peer);
    // After SOCK_EV_CONNECTED the I/O thread watches the connection in a 60 s select.
    ASSERT_TRUE(WaitFor([] { return gListenWaiting != 0; }));

    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([done] {
        SockCleanup();
        *done = true;
    });
    bool ended = WaitFor([&] { return done->load(); }, 20000);
    EXPECT_TRUE(ended) << "SockCleanup waited for a thread's time-out";
    if (ended)
        stopper.join();
    else
        stopper.detach();  // the verdict is given; the process ends the thread
    EXPECT_EQ(bIoEnded, 1);
    EXPECT_EQ(bListenEnded, 1);
    EXPECT_TRUE(WaitPeerClosed(peer));
    closesocket(peer);
}

// The wake-ups' send refused as would-block the next gWakeRefusals times, with
// error gWakeRefusalError; every refusal is counted.
std::atomic<int> gWakeRefusals;
std::atomic<int> gWakeRefused;
int gWakeRefusalError = WSAEWOULDBLOCK;

int WSAAPI RefusingWakeSend(SOCKET s, const char *bytes, int length, int flags, const sockaddr *to, int toLength)
{
    if (gWakeRefusals > 0) {
        gWakeRefusals--;
        gWakeRefused++;
        WSASetLastError(gWakeRefusalError);
        return SOCKET_ERROR;
    }
    return sendto(s, bytes, length, flags, to, toLength);
}

// Wine 8 refuses a datagram to the wake-up socket now and then (would-block) while
// its thread selects on it, though nothing waits in it. A raise so refused tries
// again: the waiting thread is woken for the work and, later, for the stop. Had the
// raise given up, the wake-up would stay "on its way" for good and the thread would
// sleep through every later raise, the stop included.
TEST_F(NetTest, RaiseRefusedForAMomentStillWakesTheThread)
{
    gStretchTimeouts = 1;
    gWakeRefused = 0;
    gWakeRefusalError = WSAEWOULDBLOCK;
    sSockSys.WakeSendTo = RefusingWakeSend;
    ASSERT_TRUE(WaitFor(BothThreadsWaiting));

    // Nothing open: the I/O thread waits with no time-out, and only the raise of
    // the connect can make it watch the new entry.
    gWakeRefusals = 3;
    TestListener server;
    Recorder rec;
    SOCKET peer;
    Connect(server, rec, &peer);
    EXPECT_EQ(gWakeRefused, 3);

    SockClose(rec.handle);
    EXPECT_TRUE(WaitPeerClosed(peer));
    closesocket(peer);
    EXPECT_TRUE(CountIs(0));
    ASSERT_TRUE(WaitFor(BothThreadsWaiting));

    // The stop's own raises refused for a moment too.
    gWakeRefusals = 6;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([done] {
        SockCleanup();
        *done = true;
    });
    bool ended = WaitFor([&] { return done->load(); });
    EXPECT_TRUE(ended) << "a thread slept through the stop";
    if (ended)
        stopper.join();
    else
        stopper.detach();  // the verdict is given; the process ends the thread
    EXPECT_EQ(gWakeRefused, 9);
}

// After a raise gave up: the next raise reaches the thread, which polls from
// then on, so a connection handed to it is served to its end.
void ExpectServedAfterGivingUp(Recorder &rec, SOCKET peer)
{
    ASSERT_EQ(SockEnableRecv(rec.handle, 1), SOCK_OK);
    EXPECT_TRUE(WaitFor([&] { return rec.Count(SOCK_EV_CONNECTED) == 1; }));
    ASSERT_TRUE(SendAllTo(peer, "after"));
    EXPECT_TRUE(WaitFor([&] { return rec.Data() == "after"; }));
    closesocket(peer);
    EXPECT_TRUE(WaitFor([&] { return rec.Final(); }));
}

// Windows' default timer makes each Sleep(1) last 15.6 ms: a raise refused as
// would-block for good gives up after about a second all the same (not after a
// thousand sleeps, some 15 s, holding SockConnect, SockClose and the like), and
// the thread polls from then on. The raise's clock is the test's own, which
// each pause moves on by a tick of that timer: nothing here really sleeps.
std::atomic<ULONGLONG> gWakeClockMs;

void WINAPI CoarseSleep(DWORD ms)
{
    gWakeClockMs += ms < 16 ? 16 : ms;
}

ULONGLONG WINAPI WakeClock(void)
{
    return gWakeClockMs.load();
}

TEST_F(NetTest, RaiseRefusedForGoodGivesUpWithinItsTime)
{
    sSockSys.WakeSendTo = RefusingWakeSend;
    sSockSys.WakeSleep = CoarseSleep;
    sSockSys.WakeTicks = WakeClock;
    gWakeClockMs = 0;
    gWakeRefusalError = WSAEWOULDBLOCK;
    gWakeRefused = 0;
    ASSERT_TRUE(WaitFor(BothThreadsWaiting));
    gWakeRefusals = 1 << 30;
    TestListener server;
    Recorder rec;
    ASSERT_EQ(SockConnect(Ud(rec), "127.0.0.1", server.port, RecordCallback, &rec.handle), SOCK_CONNECT_PENDING);
    gWakeRefusals = 0;
    EXPECT_EQ(sWakeIo.broken, 1);
    EXPECT_EQ(sWakeIo.pending, 0);
    // A second of the raise's clock, given up within a pause after it: some
    // sixty coarse pauses and a few yields, far fewer than the thousand retries
    // a count would allow.
    EXPECT_GE(gWakeClockMs.load(), 1000u);
    EXPECT_LT(gWakeClockMs.load(), 1100u);
    EXPECT_LT(gWakeRefused.load(), 200);
    EXPECT_GT(gWakeRefused.load(), 8);
    SOCKET peer = server.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    ExpectServedAfterGivingUp(rec, peer);
    EXPECT_TRUE(CountIs(0));
}

// A send the system keeps refusing is given up: the thread no longer trusts its
// wake-up and polls, so work handed to it is still served, and the next raise
// sends again.
TEST_F(NetTest, RaiseRefusedForGoodMakesTheThreadPoll)
{
    sSockSys.WakeSendTo = RefusingWakeSend;
    gWakeRefusalError = WSAENETDOWN;
    ASSERT_TRUE(WaitFor(BothThreadsWaiting));
    gWakeRefusals = 1;
    TestListener server;
    Recorder rec;
    ASSERT_EQ(SockConnect(Ud(rec), "127.0.0.1", server.port, RecordCallback, &rec.handle), SOCK_CONNECT_PENDING);
    SOCKET peer = server.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    EXPECT_EQ(sWakeIo.broken, 1);
    EXPECT_EQ(sWakeIo.pending, 0);
    // The thread still sleeps in the wait it began before the refusal; the next
    // raise reaches it, and from then on it polls.
    ExpectServedAfterGivingUp(rec, peer);
    EXPECT_TRUE(CountIs(0));
    gWakeRefusalError = WSAEWOULDBLOCK;
}

}  // namespace
