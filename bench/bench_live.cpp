// The quote service's answer time from the live cache, against its answer time
// from the simulated market measured in the same run: one quote answer for 253
// tickers (the most the program asks for), built by the service's own answer
// code. The cache is filled the real way: the live worker fetches every ticker
// through WinHTTP from a small plain-HTTP provider on a loopback port of this
// process, which answers each chart request with a two-bar chart.
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>

#include "bench_common.h"
#include "service/svc_answer.h"
#include "service/svc_live.h"
#include "service/svc_provider.h"
#include "service/svc_request.h"

namespace {

const int kTickers = 253;
volatile long stopProvider;

std::string Chart(const std::string &symbol)
{
    char body[640];
    _snprintf(body, sizeof body,
              "{\"chart\":{\"result\":[{\"meta\":{\"currency\":\"USD\",\"symbol\":\"%s\",\"exchangeName\":\"NMS\","
              "\"regularMarketPrice\":123.45,\"regularMarketTime\":1765486800,\"gmtoffset\":-18000,"
              "\"timezone\":\"EST\"},\"timestamp\":[1765377000,1765463400],\"indicators\":{\"quote\":[{"
              "\"open\":[120,121],\"high\":[125,126],\"low\":[119,120],\"close\":[121.5,123.45],"
              "\"volume\":[1000,2000]}]}}],\"error\":null}}",
              symbol.c_str());
    body[sizeof body - 1] = '\0';
    return body;
}

// Answers every request of a connection (keep-alive) until the peer closes it.
void Serve(SOCKET s)
{
    std::string pending;
    char buf[4096];
    for (;;) {
        size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) {
            int n = recv(s, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.append(buf, n);
            continue;
        }
        std::string head = pending.substr(0, end);
        pending.erase(0, end + 4);
        size_t start = head.find("/chart/");
        size_t stop = head.find('?', start);
        std::string body = Chart(start == std::string::npos ? "X" : head.substr(start + 7, stop - start - 7));
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
        if (send(s, answer.data(), (int)answer.size(), 0) != (int)answer.size())
            break;
    }
    closesocket(s);
}

void Provider(SOCKET listener)
{
    while (!stopProvider) {
        SOCKET s = accept(listener, NULL, NULL);
        if (s == INVALID_SOCKET)
            break;
        std::thread(Serve, s).detach();
    }
}

SvcRequest *QuoteRequest()
{
    std::string line = "GET /finance/info?client=ig&q=";
    for (int i = 0; i < kTickers; i++)
        line += "B" + std::to_string(i) + ",";
    line += " HTTP/1.0";
    SvcRequest *request = new SvcRequest;
    SvcParseRequestLine(line.c_str(), line.size(), request);
    return request;
}

size_t Build(const SvcSource &source, const SvcRequest *request)
{
    SvcAnswer answer;
    SvcBuildAnswer(&source, request, 1796922200, &answer);
    size_t length = answer.length;
    SvcAnswerFree(&answer);
    return length;
}

}  // namespace

int main()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof addr;
    if (bind(listener, (sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, (sockaddr *)&addr, &size) != 0) {
        fprintf(stderr, "bench_live: no loopback listener\n");
        return 1;
    }
    std::thread provider(Provider, listener);
    char url[64];
    _snprintf(url, sizeof url, "http://127.0.0.1:%u", (unsigned)ntohs(addr.sin_port));

    LiveOptions options = {};
    options.provider = SVC_PROVIDER_YAHOO;
    options.providerUrl = url;
    options.budgetPerMinute = 6000;
    options.refreshSeconds = 3600;  // filled once; no refresh during the measurement
    char why[256];
    if (!LiveStart(&options, why, sizeof why)) {
        fprintf(stderr, "bench_live: %s\n", why);
        return 1;
    }
    SvcRequest *request = QuoteRequest();
    SvcSource live = {nullptr, LiveQuote, LiveHistory};
    SvcSource sim = {nullptr, nullptr, nullptr};
    SvcQuote quote;
    int cached = 0;
    for (int round = 0; round < 600 && cached < kTickers; round++) {  // at most a minute
        Build(live, request);  // asks for every ticker, as the program's polls do
        cached = 0;
        for (int i = 0; i < kTickers; i++)
            cached += LiveQuote(request->tickers[i], &quote);
        if (cached < kTickers)
            Sleep(100);
    }
    if (cached < kTickers) {
        fprintf(stderr, "bench_live: only %d of %d tickers cached\n", cached, kTickers);
        return 1;
    }
    size_t liveBytes = Build(live, request), simBytes = Build(sim, request);
    const int kBuilds = 50;
    double simSeconds = BestSeconds(7, [&] {
        for (int i = 0; i < kBuilds; i++)
            Build(sim, request);
    });
    double liveSeconds = BestSeconds(7, [&] {
        for (int i = 0; i < kBuilds; i++)
            Build(live, request);
    });
    printf("quote answers of %d tickers: %zu bytes from the cache, %zu from the simulated market\n", kTickers,
           liveBytes, simBytes);
    Report("answer of 253 cached live tickers", liveSeconds / kBuilds * 1e6, "us", simSeconds / kBuilds * 1e6,
           "the same answer from the simulated market");
    LiveStop();
    stopProvider = 1;
    closesocket(listener);
    provider.join();
    delete request;
    WSACleanup();
    return 0;
}
