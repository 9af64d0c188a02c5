// The quote service's server inside this process, on the program's socket layer:
// answers read back by the program's own parsers, the idle limit, the accept
// query's loopback rule, late events of reused slots, and peers that vanish in
// the middle of an answer. Clients are plain blocking Winsock sockets, so the
// server is the only user of the socket layer here.
// (The pure tests in test_service_*.cpp belong to this program too.)
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "market/history_parse.h"
#include "net/sock.h"
#include "net/sock_internal.h"
#include "service/data/svc_market.h"
#include "service/http/svc_answer.h"
#include "service/http/svc_server.h"
#include "support/service.h"

namespace {

using svctest::ExpectSame;
using svctest::WaitFor;
using svctest::Meant;
using svctest::MeantOf;
using svctest::ProgramReadsQuotes;
using svctest::Utc;

const int64_t kNow = Utc(2026, 12, 10, 17, 3, 20);

SOCKET Connect(uint16_t port, int receiveBuffer = 0)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    if (receiveBuffer)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char *)&receiveBuffer, sizeof receiveBuffer);
    DWORD timeout = 30000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr *)&addr, sizeof addr) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Sends the request, reads until the server closes; "" on any failure.
std::string Exchange(uint16_t port, const std::string &request)
{
    std::string answer;
    SOCKET s = Connect(port);
    if (s == INVALID_SOCKET)
        return answer;
    if (!request.empty() && send(s, request.data(), (int)request.size(), 0) != (int)request.size()) {
        closesocket(s);
        return answer;
    }
    char buf[4096];
    int n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0)
        answer.append(buf, n);
    closesocket(s);
    return answer;
}

class ServiceServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA wsa;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    }

    void Start(uint32_t idleLimitMs = 0, int allowRemote = 0, int32_t sendBuffer = 0)
    {
        ServerOptions options;
        memset(&options, 0, sizeof options);
        options.port = 0;  // the system picks a free port
        options.fixedUtc = kNow;
        options.idleLimitMs = idleLimitMs;
        options.allowRemote = allowRemote;
        options.sendBuffer = sendBuffer;
        int error = -1;
        ASSERT_EQ(1, ServerStart(&options, &error)) << error;
        port = ServerPort();
        ASSERT_NE(0, port);
    }

    // Every connection gone: no slot in use, only the listening entry left.
    void ExpectNothingOpen()
    {
        ServerStats stats;
        EXPECT_TRUE(WaitFor([&] {
            ServerGetStats(&stats);
            return stats.open == 0;
        })) << stats.open;
        int32_t entries = -1;
        EXPECT_TRUE(WaitFor([&] {
            SockGetCount(&entries);
            return entries == 1;
        })) << entries;
    }

    void TearDown() override
    {
        ServerStop();
        int32_t entries = 77;
        SockGetCount(&entries);  // the layer is stopped: left untouched
        EXPECT_EQ(77, entries);
        WSACleanup();
    }

    uint16_t port = 0;
};

TEST_F(ServiceServer, AnswersReadBackByTheProgramsParsers)
{
    Start();
    std::string answer = Exchange(port, "GET /finance/info?client=ig&q=GOOG,xyz,BRK.B, HTTP/1.0\r\n\r\n");
    ASSERT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\n"));
    std::vector<Meant> meant;
    for (const char *t : {"GOOG", "xyz", "BRK.B"}) {
        SvcQuote q;
        SvcSimQuote(t, kNow, &q);
        meant.push_back(MeantOf(q));
    }
    ExpectSame(meant, ProgramReadsQuotes(answer.data(), answer.size()), "over the server");

    answer = Exchange(port, "GET /finance/historical?q=GOOG&output=csv HTTP/1.0\r\n\r\n");
    size_t body = 0;
    ASSERT_EQ(1, HistoryFindBody(answer.data(), answer.size(), &body));
    HistoryData *read = (HistoryData *)malloc(sizeof(HistoryData));
    SvcHistory *history = (SvcHistory *)malloc(sizeof(SvcHistory));
    HistoryParseBody(answer.data() + body, answer.size() - body, read);
    SvcSimHistory("GOOG", kNow, history);
    ASSERT_EQ(history->count, read->count);
    for (int32_t i = 0; i < history->count; i++)
        ASSERT_EQ(history->days[i].close, read->values[history->count - 1 - i]) << i;
    free(read);
    free(history);

    ServerStats stats;
    ServerGetStats(&stats);
    EXPECT_EQ(2u, stats.answered);
    ExpectNothingOpen();
}

// Whether the other client was served "meanwhile" is judged by order, not by a
// clock: its whole answer is in while the silent peer has had nothing yet. The idle
// limit is long enough that no loaded machine takes that long to serve one request.
TEST_F(ServiceServer, SilentPeerGets400AtTheIdleLimitAndOthersAreServedMeanwhile)
{
    const DWORD limit = 6000;
    Start(limit);
    SOCKET silent = Connect(port);
    ASSERT_NE(INVALID_SOCKET, silent);
    DWORD start = GetTickCount();
    // Served while the silent peer waits.
    std::string other = Exchange(port, "GET /finance/info?client=ig&q=A, HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, other.find("HTTP/1.0 200 OK\r\n"));
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(silent, &readable);
    TIMEVAL now = {0, 0};
    EXPECT_EQ(0, select(0, &readable, nullptr, nullptr, &now)) << "the silent peer was answered first";
    std::string answer;
    char buf[512];
    int n;
    while ((n = recv(silent, buf, sizeof buf, 0)) > 0)
        answer.append(buf, n);
    DWORD waited = GetTickCount() - start;
    closesocket(silent);
    EXPECT_EQ(0u, answer.find("HTTP/1.0 400 Bad Request\r\n")) << answer;
    EXPECT_GE(waited, limit - 100);  // never before the limit (a slow machine only waits longer)
    ExpectNothingOpen();
}

// The log: an answer that is not a 200 gets its line, the 200s are counted
// into one summary line (requests, tickers, bytes) once a minute and at the
// stop, written only when there were any.
TEST_F(ServiceServer, TheLogSumsUpThe200sAndKeepsALineForEveryOtherAnswer)
{
    std::string dir = svctest::TempDir("server_log");
    for (uint32_t summaryMs : {0u, 50u}) {  // a minute (only the stop writes it), and a short one
        SCOPED_TRACE(summaryMs);
        std::string path = dir + "/QuoteServer.log";
        FILE *log = fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, log);
        ServerOptions options;
        memset(&options, 0, sizeof options);
        options.fixedUtc = kNow;
        options.log = log;
        options.summaryMs = summaryMs;
        int error = -1;
        ASSERT_EQ(1, ServerStart(&options, &error)) << error;
        port = ServerPort();
        size_t bytes = 0;
        for (const char *request : {"GET /finance/info?client=ig&q=A,B,C, HTTP/1.0\r\n\r\n",
                                    "GET /finance/info?client=ig&q=MSFT, HTTP/1.0\r\n\r\n",
                                    "GET /finance/historical?q=GOOG&output=csv HTTP/1.0\r\n\r\n"}) {
            std::string answer = Exchange(port, request);
            ASSERT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\n"));
            bytes += answer.size();
        }
        EXPECT_EQ(0u, Exchange(port, "GET /finance/news?q=A HTTP/1.0\r\n\r\n").find("HTTP/1.0 404"));
        std::string summary = "answered 200: 3 requests, 5 tickers, " + std::to_string(bytes) + " bytes";
        if (summaryMs) {  // written by the pump, before any stop
            auto summed = [&] { return svctest::ReadFile(path).find("answered 200: ") != std::string::npos; };
            EXPECT_TRUE(WaitFor(summed));
        }
        ExpectNothingOpen();
        ServerStop();
        fclose(log);
        std::string text = svctest::ReadFile(path);
        EXPECT_NE(std::string::npos, text.find(" \"/finance/news?q=A\" 404 ")) << text;
        EXPECT_EQ(std::string::npos, text.find("\" 200 ")) << text;  // no line of a 200 of its own
        if (!summaryMs) {
            EXPECT_NE(std::string::npos, text.find(summary)) << text;
            EXPECT_EQ(text.find("answered 200: "), text.rfind("answered 200: ")) << text;  // once
        }
    }
    svctest::RemoveTree(dir);
}

// A listen that fails (the port turns out to be taken only there) stops the start
// with the socket layer's 7, which QuoteServer.exe reports as the port in use, and
// leaves nothing running; the next start works.
TEST_F(ServiceServer, ListenThatFailsStopsTheStart)
{
    sSockSys.Listen = [](SOCKET, int) -> int {
        WSASetLastError(WSAEADDRINUSE);
        return SOCKET_ERROR;
    };
    ServerOptions options;
    memset(&options, 0, sizeof options);
    options.fixedUtc = kNow;
    int error = -1;
    EXPECT_EQ(0, ServerStart(&options, &error));
    SockSysReset();
    EXPECT_EQ(SOCK_BIND_FAILED, error);
    int32_t entries = 77;
    SockGetCount(&entries);
    EXPECT_EQ(77, entries) << "the socket layer was stopped again";
    EXPECT_EQ(0, ServerPort());
    Start();
    std::string answer = Exchange(port, "GET /finance/info?client=ig&q=A, HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\n"));
    ExpectNothingOpen();
}

TEST_F(ServiceServer, AcceptQueryServesLoopbackOnlyUnlessRemoteIsAllowed)
{
    Start();
    ServerStats before, after;
    ServerGetStats(&before);
    EXPECT_EQ(0, ServerSocketEvent(1, SOCK_EV_ACCEPT_QUERY, 0, 40000, (intptr_t) "192.168.1.20"));
    EXPECT_EQ(0, ServerSocketEvent(1, SOCK_EV_ACCEPT_QUERY, 0, 40000, (intptr_t) "10.0.0.1"));
    intptr_t local = ServerSocketEvent(1, SOCK_EV_ACCEPT_QUERY, 0, 40000, (intptr_t) "127.0.0.1");
    EXPECT_NE(0, local);
    ServerSocketEvent(local, SOCK_EV_CLOSED, 0, 0, 0);  // a peer that left at once
    ServerGetStats(&after);
    EXPECT_EQ(before.refused + 2, after.refused);
    EXPECT_EQ(0, after.open);
    ServerStop();

    Start(0, 1);
    intptr_t remote = ServerSocketEvent(1, SOCK_EV_ACCEPT_QUERY, 0, 40000, (intptr_t) "192.168.1.20");
    EXPECT_NE(0, remote);
    ServerSocketEvent(remote, SOCK_EV_CLOSED, 0, 0, 0);
    ExpectNothingOpen();
}

// A connection's slot is reused as soon as its final event has run. Events that
// still carry the old userData (the layer cannot take back one already being
// delivered) must not touch the new connection.
TEST_F(ServiceServer, LateEventsOfAReusedSlotAreIgnored)
{
    Start(300);
    intptr_t first = ServerSocketEvent(1, SOCK_EV_ACCEPT_QUERY, 0, 1, (intptr_t) "127.0.0.1");
    ASSERT_NE(0, first);
    ServerSocketEvent(first, SOCK_EV_CLOSED, 0, 0, 0);
    intptr_t second = ServerSocketEvent(1, SOCK_EV_ACCEPT_QUERY, 0, 2, (intptr_t) "127.0.0.1");
    ASSERT_NE(0, second);
    EXPECT_EQ(first & 0xFFFF, second & 0xFFFF) << "the freed slot is the one reused";
    EXPECT_NE(first, second);

    // A stale final event must not free the new connection's slot.
    ServerSocketEvent(first, SOCK_EV_CLOSED, 0, 0, 0);
    ServerStats stats;
    ServerGetStats(&stats);
    EXPECT_EQ(1, stats.open);
    // A stale accepted event must not hand the new slot a handle: past the idle
    // limit the server would answer on it (here a bogus one, which would crash).
    ServerSocketEvent(first, SOCK_EV_ACCEPTED, (intptr_t)0x1234, 0, 0);
    Sleep(900);
    ServerGetStats(&stats);
    EXPECT_EQ(0u, stats.answered + stats.dropped);
    // userData naming no slot at all.
    ServerSocketEvent((intptr_t)0x7FFF0000 | (SERVER_SLOTS + 5), SOCK_EV_CLOSED, 0, 0, 0);
    ServerSocketEvent(0, SOCK_EV_DATA, 10, 0, 0);
    ServerSocketEvent(second, SOCK_EV_CLOSED, 0, 0, 0);
    ExpectNothingOpen();
}

// Peers that ask for a big answer and vanish without reading it: with a small
// send buffer the server's sends are retried by its pump while the I/O thread
// learns of the peer's end, so both threads meet on the same slot. Afterwards
// every slot is free, each request was either answered or dropped, and the
// server still serves.
TEST_F(ServiceServer, PeersVanishingInTheMiddleOfAnswers)
{
    Start(0, 0, 4096);
    std::string tickers;
    for (int i = 0; i < SVC_MAX_TICKERS; i++)
        tickers += "T" + std::to_string(i) + ",";
    const std::string request = "GET /finance/info?client=ig&q=" + tickers + " HTTP/1.0\r\n\r\n";
    const int kClients = 40;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; i++) {
        clients.emplace_back([&, i] {
            SOCKET s = Connect(port, 1024);
            if (s == INVALID_SOCKET)
                return;
            send(s, request.data(), (int)request.size(), 0);
            char buf[512];
            recv(s, buf, sizeof buf, 0);  // the answer has begun
            if (i % 2) {
                // Leave with unread bytes: an abortive close (reset).
                linger l = {1, 0};
                setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&l, sizeof l);
            }
            closesocket(s);
        });
    }
    for (std::thread &t : clients)
        t.join();
    ExpectNothingOpen();
    ServerStats stats;
    ServerGetStats(&stats);
    EXPECT_EQ((uint32_t)kClients, stats.answered + stats.dropped);
    std::string answer = Exchange(port, "GET /finance/info?client=ig&q=IBM, HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(answer.size() - 4, answer.rfind("}\n]\n"));
}

TEST_F(ServiceServer, StopsWithConnectionsOpenAndStartsAgain)
{
    Start();
    SOCKET idle = Connect(port);
    ASSERT_NE(INVALID_SOCKET, idle);
    ServerStats stats;
    ASSERT_TRUE(WaitFor([&] {
        ServerGetStats(&stats);
        return stats.open == 1;
    }));
    ServerStop();  // closes the waiting connection without an answer
    char c;
    EXPECT_LE(recv(idle, &c, 1, 0), 0);
    closesocket(idle);
    ServerGetStats(&stats);
    EXPECT_EQ(0, stats.open);
    Start();
    std::string answer = Exchange(port, "GET /finance/info?client=ig&q=A, HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\n"));
    ExpectNothingOpen();
}

}  // namespace
