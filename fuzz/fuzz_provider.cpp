// Fuzzes the reading of live providers' answers: the input's first byte picks
// the HTTP status, the rest is the body, read as a Yahoo chart answer (with and
// without its bars), as a Yahoo spark answer (batched charts) and as a Finnhub
// quote. Whatever the body, a result is one
// of the four classes, a quote read from it formats into a record of the legacy
// layout within its bounds, and its bars into a history answer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "service/http/svc_answer.h"
#include "service/live/svc_provider.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        abort();
}

void CheckQuote(const SvcQuote &quote)
{
    static char record[SVC_QUOTE_RECORD_MAX + 1];
    Require(memchr(quote.exchange, 0, sizeof quote.exchange) != NULL);
    Require(memchr(quote.zone, 0, sizeof quote.zone) != NULL);
    for (const char *p = quote.exchange; *p; p++)
        Require(*p != '"' && *p != '\\' && (unsigned char)*p >= 0x20);
    Require(quote.tradeSecond >= 0 && quote.tradeSecond < 86400);
    SvcQuote named = quote;
    strcpy(named.ticker, "FUZZ");
    SvcText text;
    SvcTextInit(&text, record, sizeof record);
    SvcFormatQuoteRecord(&named, 1, &text);
    Require(!text.overflow);
    Require(memcmp(record + text.length - 2, "}\n", 2) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int kStatus[] = {200, 200, 200, 404, 429, 500, 414, 401};
    static const char kSymbols[][SVC_SYMBOL_SIZE] = {"AAPL", "CAPIO.ST", "MSFT", "AAPL"};
    static SvcSparkItem items[4];
    static SvcHistory history;
    static char csv[SVC_HISTORY_ANSWER_MAX + 1];
    if (size == 0)
        return 0;
    int status = kStatus[data[0] % 8];
    const char *body = (const char *)data + 1;
    size_t length = size - 1;
    SvcQuote quote;

    int result = SvcYahooRead(status, body, length, &quote, &history);
    Require(result >= SVC_READ_OK && result <= SVC_READ_FAILED);
    if (result == SVC_READ_OK) {
        CheckQuote(quote);
        Require(history.count >= 0 && history.count <= SVC_HISTORY_DAYS);
        for (int32_t i = 1; i < history.count; i++)
            Require(history.days[i].day < history.days[i - 1].day);
        SvcText text;
        SvcTextInit(&text, csv, sizeof csv);
        SvcFormatHistoryBody(&history, SVC_HISTORY_ANSWER_MAX - SVC_HEADER_MAX, &text);
        Require(!text.overflow);
        SvcQuote alone;
        Require(SvcYahooRead(status, body, length, &alone, NULL) == SVC_READ_OK);
        Require(alone.prevClose == quote.prevClose && alone.last == quote.last);
    }

    SvcChartFacts facts;
    result = SvcYahooReadChart(status, body, length, &quote, NULL, &facts);
    if (result == SVC_READ_OK)
        Require(facts.lacks <= (SVC_LACKS_EXCHANGE | SVC_LACKS_ZONE | SVC_LACKS_PREV_CLOSE) &&
                (facts.sessionStart == 0) == (facts.sessionEnd == 0) && facts.sessionStart <= facts.sessionEnd);

    result = SvcSparkRead(status, body, length, kSymbols, 4, items);
    Require(result >= SVC_READ_OK && result <= SVC_READ_TOO_LARGE);
    if (result == SVC_READ_OK) {
        Require(!items[3].found);  /* a symbol asked twice is read once */
        for (const SvcSparkItem &item : items) {
            Require(item.found == 0 || item.found == 1);
            if (item.found)
                CheckQuote(item.quote);
        }
    }

    result = SvcFinnhubRead(status, body, length, &quote);
    Require(result >= SVC_READ_OK && result <= SVC_READ_FAILED);
    if (result == SVC_READ_OK)
        CheckQuote(quote);
    return 0;
}
