// The quote service's answer time from the live cache, against its answer time
// from the simulated market measured in the same run: one quote answer for 253
// tickers (the most the program asks for), built by the service's own answer
// code. The cache is filled the real way: the live worker fetches every ticker
// through WinHTTP from a small plain-HTTP provider on a loopback port of this
// process (tests/support/chart_provider.h), which answers each chart request
// with a two-bar chart.
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "bench_common.h"
#include "service/http/svc_answer.h"
#include "service/http/svc_request.h"
#include "service/live/svc_live.h"
#include "service/live/svc_provider.h"
#include "tests/support/chart_provider.h"

namespace {

const int kTickers = 253;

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
    ChartProvider provider;
    if (!provider.Start()) {
        fprintf(stderr, "bench_live: no loopback listener\n");
        return 1;
    }
    std::string url = provider.Url();

    LiveOptions options = {};
    options.provider = SVC_PROVIDER_YAHOO;
    options.providerUrl = url.c_str();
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
            cached += LiveQuote(request->tickers[i], &quote) == 1;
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
    provider.Stop();
    delete request;
    return 0;
}
