// The socket layer under concurrency: work that arrives while the layer stops (the
// gate), and the open-entry count, changed under two different list locks.
#include "support/net.h"

#include <thread>

namespace {

std::atomic<bool> gCleanupReturned;
std::atomic<int> gEventsAfterCleanup;
std::atomic<int> gEvents;

intptr_t CountingCallback(intptr_t, int event, intptr_t, intptr_t, intptr_t)
{
    gEvents++;
    if (gCleanupReturned)
        gEventsAfterCleanup++;
    return event == SOCK_EV_ACCEPT_QUERY ? 1 : 0;
}

// Connections, datagram sockets and listeners opened from three threads while the
// owner stops the layer, over several lives of the layer: once a call has been
// refused, every later call of that life is refused; nothing is left in a list or
// open; no event comes after SockCleanup has returned; the next start works.
TEST(NetGate, WorkArrivingWhileTheLayerStopsIsRefusedAndLeavesNothing)
{
    SockSysReset();
    InstallCountingSeams();
    ResetProvider();
    TestListener server;
    std::atomic<bool> serverStop{false};
    std::vector<SOCKET> accepted;
    std::thread acceptor([&] {
        while (!serverStop) {
            SOCKET s = server.Accept(50);
            if (s != INVALID_SOCKET)
                accepted.push_back(s);
        }
    });

    for (int life = 0; life < 12; life++) {
        SockInitParams sinit = {};
        sinit.getBuffer = TestProvider;
        ASSERT_EQ(SockStartup(&sinit), SOCK_OK) << life;
        gCleanupReturned = false;
        gEventsAfterCleanup = 0;
        std::atomic<bool> stopFiring{false};
        std::atomic<int> opened{0};
        std::atomic<int> reopenedAfterRefusal{0};
        std::atomic<int> otherResults{0};

        auto fire = [&](int kind) {
            bool refused = false;
            for (int i = 0; !stopFiring; i++) {
                SockHandle h = nullptr;
                int r;
                if (kind == 0)
                    r = SockConnect(1, "127.0.0.1", server.port, CountingCallback, &h);
                else if (kind == 1)
                    r = SockCreateUdp(1, 0, CountingCallback, &h);
                else
                    r = SockListen(0, 1, CountingCallback, &h);
                if (r == SOCK_NOT_STARTED) {
                    refused = true;
                    continue;
                }
                if (refused)
                    reopenedAfterRefusal++;
                if (r == SOCK_OK || r == SOCK_CONNECT_PENDING) {
                    opened++;
                    // Every other entry is closed by its owner at once; the rest stay
                    // open for the stop. A handle that got past the gate is still valid
                    // here: the stop waits for this call, or this call is refused.
                    if (i % 2)
                        SockClose(h);
                } else {
                    otherResults++;
                }
                if (kind == 2 && i > 20)
                    Sleep(1);
            }
        };
        std::thread t0(fire, 0), t1(fire, 1), t2(fire, 2);
        EXPECT_TRUE(WaitFor([&] { return opened > 30 + life * 3; }));
        SockCleanup();
        gCleanupReturned = true;
        EXPECT_EQ(bSockInitialized, 0);
        EXPECT_EQ(StreamList.first, nullptr) << "an entry joined a list that cleanup had freed";
        EXPECT_EQ(ListenList.first, nullptr) << "an entry joined a list that cleanup had freed";
        EXPECT_EQ(LiveLayerSockets(), 0u) << life;
        Sleep(30);  // the firing threads go on for a moment against the stopped layer
        stopFiring = true;
        t0.join();
        t1.join();
        t2.join();
        EXPECT_EQ(reopenedAfterRefusal, 0) << life;
        EXPECT_EQ(otherResults, 0) << life;
        EXPECT_EQ(nSockInFlight, 0);
        EXPECT_EQ(LiveLayerSockets(), 0u) << life;
    }
    EXPECT_EQ(gEventsAfterCleanup, 0);
    EXPECT_GT(gEvents, 0);
    serverStop = true;
    acceptor.join();
    for (SOCKET s : accepted)
        closesocket(s);
    SockSysReset();
}

// The one place where the count changes, hammered from two threads at once. The two
// threads meet at a spinning barrier before each slice of their work, so each slice
// starts with both of them on a processor; rounds repeat until they have truly run
// side by side a few times (a loaded machine may still make them take turns), with a
// generous deadline. A change that is not one atomic step loses updates in such a
// round. Every round checks the count; whether they ever overlapped is only reported.
TEST_F(NetTest, OpenEntryCountChangeIsAtomic)
{
    const int n = 4000000;
    const int slices = 64;
    int overlapping = 0;
    DWORD start = GetTickCount();
    for (int round = 0; overlapping < 4 && (round < 4 || GetTickCount() - start < 30000); round++) {
        std::atomic<int> arrived[slices];
        for (std::atomic<int> &a : arrived)
            a = 0;
        std::atomic<int> progress[2] = {{0}, {0}};
        std::atomic<bool> sawPartnerMidway{false};
        auto hammer = [&](int me) {
            long delta = me ? -1 : 1;
            for (int slice = 0; slice < slices; slice++) {
                arrived[slice]++;
                for (int spins = 0; arrived[slice] < 2; spins++) {
                    if (spins > 1000)
                        SwitchToThread();  // the partner is not running: let it
                    YieldProcessor();
                }
                for (int i = slice * (n / slices); i < (slice + 1) * (n / slices); i++) {
                    CountOpenEntry(delta);
                    if ((i & 0x3fff) == 0) {
                        progress[me].store(i, std::memory_order_relaxed);
                        int other = progress[1 - me].load(std::memory_order_relaxed);
                        int mine = i % (n / slices);
                        int theirs = other - slice * (n / slices);
                        if (mine > 0 && theirs > 0 && theirs < n / slices - 0x3fff)
                            sawPartnerMidway = true;
                    }
                }
                progress[me].store((slice + 1) * (n / slices), std::memory_order_relaxed);
            }
        };
        std::thread up(hammer, 0), down(hammer, 1);
        up.join();
        down.join();
        int32_t count = -1;
        SockGetCount(&count);
        ASSERT_EQ(count, 0) << "round " << round;
        overlapping += sawPartnerMidway;
    }
    if (overlapping == 0)
        GTEST_SKIP() << "the two threads never ran at the same time on this machine: no verdict on atomicity";
}

// Listening entries are counted under csListenList (opened by their owner, removed by
// the listener thread), the others under csStreamList (removed by the I/O thread);
// the count must not lose an update when both happen at once.
TEST_F(NetTest, OpenEntryCountStaysExactUnderBothLocks)
{
    const int rounds = 100;
    std::atomic<int> failures{0};
    auto listeners = [&] {
        for (int i = 0; i < rounds; i++) {
            SockHandle h = nullptr;
            if (SockListen(0, 1, CountingCallback, &h) != SOCK_OK) {
                failures++;
                continue;
            }
            SockClose(h);
        }
    };
    auto datagrams = [&] {
        for (int i = 0; i < rounds * 2; i++) {
            SockHandle h = nullptr;
            if (SockCreateUdp(1, 0, CountingCallback, &h) != SOCK_OK) {
                failures++;
                continue;
            }
            SockClose(h);
        }
    };
    std::thread a(listeners), b(datagrams), c(datagrams), d(listeners);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(WaitFor([] { return StreamEntries() == 0 && ListenEntries() == 0; }));
    int32_t count = -1;
    SockGetCount(&count);
    EXPECT_EQ(count, 0);
}

}  // namespace
