// The network part of one quote cycle, against QuoteServer.exe on a loopback port:
// the socket layer's connect, the request sent from the connected event, the answer
// gathered from data events until the service closes, against a blocking Winsock
// client doing the same round trip with the same bytes in the same run. Before the
// layer woke its threads, each cycle waited out up to two 20 ms polls here.
// Usage: bench_cycle PORT
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_common.h"
#include "net/sock.h"

namespace {

const int kRounds = 200;
uint16_t port;
std::string request;
char receiveBuffer[SOCK_DEFAULT_RECV_SIZE];
size_t received;
HANDLE doneEvent;
SockHandle hCycle;

void *Provider(intptr_t, int count)
{
    return count <= (int)sizeof receiveBuffer ? receiveBuffer : NULL;
}

intptr_t OnEvent(intptr_t, int event, intptr_t info1, intptr_t, intptr_t)
{
    if (event == SOCK_EV_CONNECTED) {
        int32_t sent = 0;
        SockSend(hCycle, request.data(), (int32_t)request.size(), &sent);
    } else if (event == SOCK_EV_DATA) {
        received += (size_t)info1;
    } else if (event == SOCK_EV_CLOSED || event == SOCK_EV_CONNECT_FAILED) {
        SetEvent(doneEvent);
    }
    return 0;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

size_t BlockingRoundTrip()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    size_t got = 0;
    if (connect(s, (sockaddr *)&a, sizeof a) == 0 && send(s, request.data(), (int)request.size(), 0) > 0) {
        char buffer[SOCK_DEFAULT_RECV_SIZE];
        int n;
        while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
            got += (size_t)n;
    }
    closesocket(s);
    return got;
}

size_t LayerRoundTrip()
{
    received = 0;
    ResetEvent(doneEvent);
    int r = SockConnect(0, "127.0.0.1", port, OnEvent, &hCycle);
    if (r != SOCK_CONNECT_PENDING && r != SOCK_OK)
        return 0;
    WaitForSingleObject(doneEvent, 30000);
    return received;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    port = (uint16_t)atoi(argv[1]);
    request = "GET /finance/info?client=ig&q=";
    const char *tickers[] = {"AAPL", "MSFT", "GOOG", "AMZN", "IBM", "INTC", "CSCO", "ORCL", "HPQ", "DIS"};
    for (const char *t : tickers)
        request += std::string(t) + ",";
    request += " HTTP/1.0\r\n\r\n";

    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    doneEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    SockInitParams sinit = {};
    sinit.getBuffer = Provider;
    if (SockStartup(&sinit) != SOCK_OK)
        return 1;

    size_t expected = BlockingRoundTrip();
    if (expected == 0 || LayerRoundTrip() != expected) {
        fprintf(stderr, "bench_cycle: no answer from the service on port %u\n", (unsigned)port);
        return 1;
    }
    // Interleaved, so that both see the same machine load.
    std::vector<double> blocking, layer;
    for (int i = 0; i < kRounds; i++) {
        auto t0 = std::chrono::steady_clock::now();
        BlockingRoundTrip();
        blocking.push_back(Seconds(t0));
        // The layer's threads are waiting again before each cycle, as between two
        // cycles of the program (3 s apart).
        Sleep(2);
        auto t1 = std::chrono::steady_clock::now();
        LayerRoundTrip();
        layer.push_back(Seconds(t1));
    }
    SockCleanup();
    Report("quote cycle round trip (median)", Median(layer) * 1e3, "ms", Median(blocking) * 1e3,
           "blocking Winsock round trip, same bytes");
    return 0;
}
