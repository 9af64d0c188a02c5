// The live providers' side of the quote service as pure functions: symbols and
// request paths, Yahoo's and Finnhub's answers (recorded ones from
// tests/fixtures/providers/ and small ones written here for what the recordings
// do not show) read into the service's quote and history records, and the
// back-off arithmetic.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/common/svc_text.h"
#include "service/common/svc_time.h"
#include "service/http/svc_answer.h"
#include "service/live/svc_provider.h"
#include "support/service.h"

namespace {

using svctest::FixturePath;
using svctest::ReadFile;

// A provider fixture's body: the file itself, or the recorded body of a
// "*.wrapped.json" recording, written back as JSON.
std::string Body(const std::string &name)
{
    // Recordings whose name lacks ".wrapped.json" are returned exactly as read; only wrapped ones
    // are parsed and rewritten below.
    std::string text = ReadFile(FixturePath("providers/" + name));
    if (name.find(".wrapped.json") == std::string::npos)
        return text;
    // The null callback and false turn off exceptions, so a malformed recording yields a discarded
    // value instead of throwing inside the test.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    // The recording keeps the body as parsed JSON under response.bodyJson; dump() writes it back
    // compactly, so the reader sees reserialized text rather than the bytes as they came.
    return doc["response"]["bodyJson"].dump();
}

// Day numbers are shown in the service's CSV date form, e.g. "28-Jan-22", with the day written
// without a leading zero.
std::string DateOf(int32_t day)
{
    char buf[16];
    SvcFormatCsvDate(day, buf, sizeof buf);
    return buf;
}

// Joins the trade day, second and zone label into the long form the cases compare, e.g. "Feb 21,
// 4:00PM EST".
std::string LastTrade(const SvcQuote &q)
{
    char buf[48];
    SvcFormatTradeLong(q.tradeDay, q.tradeSecond, q.zone, buf, sizeof buf);
    return buf;
}

struct History {
    // The () value-initializes the record, so a plain struct starts zeroed, and the unique_ptr
    // frees it when each case's History goes out of scope.
    std::unique_ptr<SvcHistory> h{new SvcHistory()};
};

// ---------------------------------------------------------------- symbols and paths

TEST(ServiceProvider, SymbolsAreUpperCasedPrefixesOfUsMarketsDroppedOthersUnknown)
{
    // A NULL symbol means SvcProviderSymbol must refuse the ticker: prefixes other than the US
    // markets, an empty side of the colon, two colons, spaces, slashes, query characters, a
    // percent escape and a sixteen-character ticker.
    const struct {
        const char *ticker, *symbol;
    } cases[] = {
        {"msft", "MSFT"},         {"BRK.B", "BRK.B"},       {"BRK-B", "BRK-B"},   {"^gspc", "^GSPC"},
        {"eurusd=x", "EURUSD=X"}, {"NASDAQ:goog", "GOOG"},  {"nyse:IBM", "IBM"},  {"NYSEARCA:SPY", "SPY"},
        {"LON:VOD", NULL},        {"NASDAQ:", NULL},        {":GOOG", NULL},      {"A:B:C", NULL},
        {"", NULL},               {"A B", NULL},            {"A/B", NULL},        {"A?x=1", NULL},
        {"A&token=1", NULL},      {"SIXTEENCHARSLONG", NULL}, {"%2E", NULL},      {"VOD.L", "VOD.L"},
    };
    for (const auto &c : cases) {
        char symbol[SVC_SYMBOL_SIZE];
        // ok is compared with a bool, so success must be reported as exactly 1, not just any
        // nonzero value.
        int ok = SvcProviderSymbol(c.ticker, symbol);
        EXPECT_EQ(c.symbol != NULL, ok) << c.ticker;
        // On refusal the output must hold an empty string, never a partial copy of the ticker.
        EXPECT_STREQ(c.symbol ? c.symbol : "", symbol) << c.ticker;
    }
}

TEST(ServiceProvider, RequestPathsEncodeTheSymbol)
{
    char path[SVC_PROVIDER_PATH_SIZE];
    // The flag chooses the range: 1 asks a year of daily bars, 0 asks five days; a positive length
    // means the path fit.
    EXPECT_GT(SvcProviderPath(SVC_PROVIDER_YAHOO, "MSFT", 1, path, sizeof path), 0u);
    EXPECT_STREQ("/v8/finance/chart/MSFT?range=1y&interval=1d", path);
    SvcProviderPath(SVC_PROVIDER_YAHOO, "^GSPC", 0, path, sizeof path);
    // ^ becomes %5E and = becomes %3D, while letters and dots pass unchanged.
    EXPECT_STREQ("/v8/finance/chart/%5EGSPC?range=5d&interval=1d", path);
    SvcProviderPath(SVC_PROVIDER_YAHOO, "EURUSD=X", 0, path, sizeof path);
    EXPECT_STREQ("/v8/finance/chart/EURUSD%3DX?range=5d&interval=1d", path);
    SvcProviderPath(SVC_PROVIDER_FINNHUB, "BRK.B", 0, path, sizeof path);
    EXPECT_STREQ("/api/v1/quote?symbol=BRK.B", path);
    // Even a symbol no caller should pass cannot add to the query.
    SvcProviderPath(SVC_PROVIDER_FINNHUB, "A&token=x/../", 0, path, sizeof path);
    // &, = and / are all escaped, so the dots stay but can no longer form a path step or start
    // another parameter.
    EXPECT_STREQ("/api/v1/quote?symbol=A%26token%3Dx%2F..%2F", path);
    // Twelve bytes cannot hold the Yahoo path: the call returns 0 and leaves an empty string, not
    // a truncated path.
    char small[12];
    EXPECT_EQ(0u, SvcProviderPath(SVC_PROVIDER_YAHOO, "MSFT", 1, small, sizeof small));
    EXPECT_STREQ("", small);
    EXPECT_EQ(0u, SvcProviderPath(SVC_PROVIDER_NONE, "MSFT", 1, path, sizeof path));
    // Provider names are matched case-sensitively, and NULL maps to SVC_PROVIDER_NONE rather than
    // failing.
    EXPECT_EQ(SVC_PROVIDER_YAHOO, SvcProviderFromName("yahoo"));
    EXPECT_EQ(SVC_PROVIDER_FINNHUB, SvcProviderFromName("finnhub"));
    EXPECT_EQ(SVC_PROVIDER_NONE, SvcProviderFromName("Yahoo"));
    EXPECT_EQ(SVC_PROVIDER_NONE, SvcProviderFromName(NULL));
}

// ---------------------------------------------------------------- Yahoo, recorded answers

struct YahooCase {
    // file names a fixture, status is the HTTP status handed to the reader with it, result the
    // expected SVC_READ_* code; the fields after it are checked only when result is SVC_READ_OK.
    const char *file;
    int status;
    int result;
    // Prices are in hundredths: 40821 stands for 408.21, and 101.5 in an answer becomes 10150.
    int64_t last, prevClose;
    const char *exchange, *lastTrade;
    // bars is the expected row count; with 0 the date and close fields are NULL or 0 and never
    // compared.
    int32_t bars;
    // The newest row is days[0] and the oldest days[bars - 1].
    const char *newestDate;
    int64_t newestClose;
    const char *oldestDate;
};

TEST(ServiceProvider, YahooRecordedAnswersGiveQuotesAndYears)
{
    const YahooCase cases[] = {
        // A year of daily bars recorded long after its range: the newest bar before
        // the trade day is the previous close, never chartPreviousClose (231.96,
        // the close before the range).
        {"yahoo-v8-chart_MSFT_1d_1y_2021-02-01..2022-01-31_rec-2025-02-22.wrapped.json", 200, SVC_READ_OK, 40821,
         30826, "NASDAQ", "Feb 21, 4:00PM EST", 252, "28-Jan-22", 30826, "1-Feb-21"},
        {"yahoo-v8-chart_MSFT_1d_1y_body.reserialized.json", 200, SVC_READ_OK, 40821, 30826, "NASDAQ",
         "Feb 21, 4:00PM EST", 252, "28-Jan-22", 30826, "1-Feb-21"},
        // Across a 4:1 split; bars stamped 8:30 by a winter offset in summer stay on their day.
        {"yahoo-v8-chart_AAPL_1d_2020-08-31..11-07_split-div_rec-2025-02-20.wrapped.json", 200, SVC_READ_OK,
         24487, 11869, "NASDAQ", "Feb 19, 4:00PM EST", 49, "6-Nov-20", 11869, "31-Aug-20"},
        // Ten days: yesterday's close from the bars, the zone label of the answer (EDT).
        {"yahoo-v8-chart_AAPL_1d_10days_scheb.json", 200, SVC_READ_OK, 22755, 22904, "NASDAQ",
         "Oct 11, 4:00PM EDT", 10, "11-Oct-24", 22755, "30-Sep-24"},
        // No bars at all: meta.previousClose, not chartPreviousClose (236).
        {"yahoo-v8-chart_AAPL_1m_weekend-empty_has-previousClose_rec-2025-02-20.wrapped.json", 200, SVC_READ_OK,
         24487, 24447, "NASDAQ", "Feb 19, 4:00PM EST", 0, NULL, 0, NULL},
        {"yahoo-v8-chart_CAPIO.ST_nodata_scheb.json", 200, SVC_READ_UNKNOWN, 0, 0, NULL, NULL, 0, NULL, 0, NULL},
        {"yahoo-v8-chart_404_not-found.body.json", 404, SVC_READ_UNKNOWN, 0, 0, NULL, NULL, 0, NULL, 0, NULL},
        {"yahoo_429_plain.body.txt", 429, SVC_READ_LIMITED, 0, 0, NULL, NULL, 0, NULL, 0, NULL},
        {"yahoo_429_edge.body.txt", 429, SVC_READ_LIMITED, 0, 0, NULL, NULL, 0, NULL, 0, NULL},
        {"yahoo-v7-quote_401_unable-to-access_2026.body.json", 401, SVC_READ_FAILED, 0, 0, NULL, NULL, 0, NULL, 0, NULL},
        // A 200 carrying something else than a chart (the v7 error object) is a failure.
        {"yahoo-v7-quote_401_unable-to-access_2026.body.json", 200, SVC_READ_FAILED, 0, 0, NULL, NULL, 0, NULL, 0, NULL},
        {"finnhub_quote_WSO_2022-01-25.body.json", 200, SVC_READ_FAILED, 0, 0, NULL, NULL, 0, NULL, 0, NULL},
    };
    for (const YahooCase &c : cases) {
        std::string body = Body(c.file);
        ASSERT_FALSE(body.empty()) << c.file;
        SvcQuote q;
        History history;
        // A non-null history asks the reader to fill the daily rows as well as the quote.
        int result = SvcYahooRead(c.status, body.data(), body.size(), &q, history.h.get());
        ASSERT_EQ(c.result, result) << c.file;
        if (result != SVC_READ_OK)
            continue;
        EXPECT_EQ(c.last, q.last) << c.file;
        EXPECT_EQ(c.prevClose, q.prevClose) << c.file;
        EXPECT_STREQ(c.exchange, q.exchange) << c.file;
        EXPECT_EQ(c.lastTrade, LastTrade(q)) << c.file;
        // The reader is expected to leave the ticker empty.
        EXPECT_STREQ("", q.ticker) << c.file;
        ASSERT_EQ(c.bars, history.h->count) << c.file;
        if (c.bars == 0)
            continue;
        EXPECT_EQ(c.newestDate, DateOf(history.h->days[0].day)) << c.file;
        EXPECT_EQ(c.newestClose, history.h->days[0].close) << c.file;
        EXPECT_EQ(c.oldestDate, DateOf(history.h->days[c.bars - 1].day)) << c.file;
        // Rows must run strictly backwards in time, so a day can appear only once.
        for (int32_t i = 1; i < history.h->count; i++)
            ASSERT_LT(history.h->days[i].day, history.h->days[i - 1].day) << c.file << " row " << i;
        // The same answer read without bars gives the same quote.
        SvcQuote alone;
        // With a NULL history the reader fills only the quote; its previous close must not depend
        // on whether rows were kept.
        ASSERT_EQ(SVC_READ_OK, SvcYahooRead(c.status, body.data(), body.size(), &alone, NULL)) << c.file;
        EXPECT_EQ(q.prevClose, alone.prevClose) << c.file;
    }
}

TEST(ServiceProvider, YahooYearBecomesTheLegacyHistoryAnswer)
{
    std::string body = Body("yahoo-v8-chart_MSFT_1d_1y_body.reserialized.json");
    SvcQuote q;
    History history;
    ASSERT_EQ(SVC_READ_OK, SvcYahooRead(200, body.data(), body.size(), &q, history.h.get()));
    char out[SVC_HISTORY_ANSWER_MAX + 1];
    SvcText text;
    SvcTextInit(&text, out, sizeof out);
    // The body is limited to the whole answer's maximum less SVC_HEADER_MAX, the room left for
    // headers.
    SvcFormatHistoryBody(history.h.get(), SVC_HISTORY_ANSWER_MAX - SVC_HEADER_MAX, &text);
    std::string csv(out, text.length);
    // The CSV must start with the header row and then the two newest days, prices with two
    // decimals and volume whole.
    EXPECT_EQ(0u, csv.find("Date,Open,High,Low,Close,Volume\n28-Jan-22,300.23,308.48,294.45,308.26,49743700\n"
                           "27-Jan-22,302.66,307.30,297.93,299.84,53481300\n"))
        << csv.substr(0, 200);
    // The oldest bar is still present, so the limit did not cut the year short.
    EXPECT_NE(std::string::npos, csv.find("\n1-Feb-21,"));
}

// ---------------------------------------------------------------- Yahoo, what recordings do not show

// A chart answer written here: meta fields and bars given as JSON texts.
std::string Chart(const std::string &meta, const std::string &stamps, const std::string &quote)
{
    // Callers pass the inside of meta and of the quote object without braces; an empty stamps text
    // gives an empty timestamp array.
    return "{\"chart\":{\"result\":[{\"meta\":{" + meta + "},\"timestamp\":[" + stamps +
           "],\"indicators\":{\"quote\":[{" + quote + "}]}}],\"error\":null}}";
}

// The trade at 21:00Z with gmtoffset -18000 (five hours) is 16:00 locally, which gives "Dec 11,
// 4:00PM EST"; chartPreviousClose 90.0 becomes 9000 where the bars give no earlier day.
const char kUsMeta[] = "\"currency\":\"USD\",\"exchangeName\":\"NYQ\",\"fullExchangeName\":\"NYSE\","
                       "\"regularMarketPrice\":101.5,\"regularMarketTime\":1765486800,"  // 2025-12-11 21:00Z
                       "\"gmtoffset\":-18000,\"timezone\":\"EST\",\"chartPreviousClose\":90.0";
// Sessions of 2025-12-08 .. 12-11 at 14:30Z (9:30 New York).
const char kFourDays[] = "1765204200,1765290600,1765377000,1765463400";

TEST(ServiceProvider, YahooNullBarsAreSkippedAndVolumeMayBeMissing)
{
    // Day two has a null close, day three a null open, day four a null volume; only the first two
    // nulls drop a row.
    std::string body = Chart(kUsMeta, kFourDays,
                             "\"open\":[1,2,null,4],\"high\":[1,2,3,4],\"low\":[1,2,3,4],"
                             "\"close\":[98.0,null,99.0,101.5],\"volume\":[10,20,30,null]");
    SvcQuote q;
    History history;
    ASSERT_EQ(SVC_READ_OK, SvcYahooRead(200, body.data(), body.size(), &q, history.h.get()));
    ASSERT_EQ(2, history.h->count);  // 12-09 (null close) and 12-10 (null open) are no rows
    EXPECT_EQ("11-Dec-25", DateOf(history.h->days[0].day));
    // A missing volume keeps the row and is marked SVC_MISSING instead of 0.
    EXPECT_EQ(SVC_MISSING, history.h->days[0].volume);
    EXPECT_EQ("8-Dec-25", DateOf(history.h->days[1].day));
    EXPECT_EQ(10, history.h->days[1].volume);
    // Yesterday's bar was unusable: the newest usable earlier day stands in.
    EXPECT_EQ(9800, q.prevClose);
    EXPECT_STREQ("NYSE", q.exchange);
    EXPECT_EQ("Dec 11, 4:00PM EST", LastTrade(q));
}

TEST(ServiceProvider, YahooEdgeCasesOfQuotes)
{
    const struct {
        const char *label;
        // Bodies are built with Chart() from kUsMeta or a meta of their own; a case with no bars
        // and no previousClose expects the price to stand in as the previous close (3000 and 3000,
        // 100 and 100).
        std::string body;
        // Two bars of 12-11 (14:30Z and 21:00Z) collapse into one row, so the 12-10 bar at 97
        // gives 9700; the pence case keeps 1234.5 as 123450 and previousClose 1200 as 120000.
        int64_t last, prevClose;
        // Local time is the trade time plus gmtoffset: 21:00Z less three hours is "6:00PM BRT",
        // plus one hour is "10:00PM GMT+1", and with no offset at all "9:00PM GMT".
        const char *exchange, *lastTrade;
        int32_t bars;
    } cases[] = {
        {"a single bar, on the trade day: no earlier day, so chartPreviousClose",
         Chart(kUsMeta, "1765463400", "\"open\":[100],\"high\":[102],\"low\":[99],\"close\":[101.5],\"volume\":[5]"),
         10150, 9000, "NYSE", "Dec 11, 4:00PM EST", 1},
        {"a single bar the day before", Chart(kUsMeta, "1765377000",
                                             "\"open\":[1],\"high\":[1],\"low\":[1],\"close\":[97.25],\"volume\":[5]"),
         10150, 9725, "NYSE", "Dec 11, 4:00PM EST", 1},
        {"two bars of one day: the newer one is the row",
         Chart(kUsMeta, "1765377000,1765463400,1765486800",
               "\"open\":[1,1,1],\"high\":[1,1,1],\"low\":[1,1,1],\"close\":[97,100,101.5],\"volume\":[1,2,3]"),
         10150, 9700, "NYSE", "Dec 11, 4:00PM EST", 2},
        {"a price in pence stays as given, London's zone label",
         Chart("\"currency\":\"GBp\",\"exchangeName\":\"LSE\",\"fullExchangeName\":\"LSE\","
               "\"regularMarketPrice\":1234.5,\"regularMarketTime\":1765470600,\"gmtoffset\":0,\"timezone\":\"GMT\","
               "\"previousClose\":1200",
               "", "\"open\":[],\"high\":[],\"low\":[],\"close\":[],\"volume\":[]"),
         123450, 120000, "LSE", "Dec 11, 4:30PM GMT", 0},
        {"an exchange code not in the table: its full name, Latin-1, no quotes",
         Chart("\"exchangeName\":\"SAO\",\"fullExchangeName\":\"S\\u00e3o \\\"Paulo\\\" \\u2192 B3\","
               "\"regularMarketPrice\":30,\"regularMarketTime\":1765486800,\"gmtoffset\":-10800,\"timezone\":\"BRT\"",
               "", "\"close\":[]"),
         3000, 3000, "S\xe3o Paulo ? B3", "Dec 11, 6:00PM BRT", 0},
        {"a code without a full name, and a zone label that is not one",
         Chart("\"exchangeName\":\"XETRA\",\"regularMarketPrice\":30,\"regularMarketTime\":1765486800,"
               "\"gmtoffset\":3600,\"timezone\":\"C\\\"ET\\n\"",
               "", "\"close\":[]"),
         3000, 3000, "XETRA", "Dec 11, 10:00PM GMT+1", 0},
        {"a very long full name is cut to the program's field",
         Chart("\"exchangeName\":\"XYZ\",\"fullExchangeName\":\"An Exchange With A Very Long Name Indeed\","
               "\"regularMarketPrice\":1,\"regularMarketTime\":1765486800",
               "", "\"close\":[]"),
         100, 100, "An Exchange With A Very Long Na", "Dec 11, 9:00PM GMT", 0},
    };
    for (const auto &c : cases) {
        SvcQuote q;
        History history;
        ASSERT_EQ(SVC_READ_OK, SvcYahooRead(200, c.body.data(), c.body.size(), &q, history.h.get())) << c.label;
        EXPECT_EQ(c.last, q.last) << c.label;
        EXPECT_EQ(c.prevClose, q.prevClose) << c.label;
        EXPECT_STREQ(c.exchange, q.exchange) << c.label;
        EXPECT_EQ(c.lastTrade, LastTrade(q)) << c.label;
        EXPECT_EQ(c.bars, history.h->count) << c.label;
    }
}

TEST(ServiceProvider, YahooAnswersThatAreNoQuotes)
{
    // A hundred thousand open brackets must be refused as a failed read rather than descended
    // level by level.
    std::string deep(100000, '[');
    const struct {
        const char *label;
        int status;
        std::string body;
        // Not Found inside a 200, an empty result list and a price of the wrong type mean the
        // symbol has no quote (UNKNOWN); other errors are FAILED, and a 429 is LIMITED whatever
        // its body.
        int result;
    } cases[] = {
        {"HTML page with 200", 200, "<!DOCTYPE html><html><body>Will be right back</body></html>", SVC_READ_FAILED},
        {"HTML page with 404", 404, "<html>Not Found</html>", SVC_READ_FAILED},
        {"500", 500, "{\"chart\":{\"result\":null,\"error\":null}}", SVC_READ_FAILED},
        {"503 empty", 503, "", SVC_READ_FAILED},
        {"error object inside a 200", 200,
         "{\"chart\":{\"result\":null,\"error\":{\"code\":\"Internal Server Error\",\"description\":\"x\"}}}",
         SVC_READ_FAILED},
        {"Not Found inside a 200", 200, "{\"chart\":{\"result\":null,\"error\":{\"code\":\"Not Found\"}}}",
         SVC_READ_UNKNOWN},
        {"empty result list", 200, "{\"chart\":{\"result\":[],\"error\":null}}", SVC_READ_UNKNOWN},
        {"price of another type", 200, Chart("\"regularMarketPrice\":\"12\",\"regularMarketTime\":1", "", ""),
         SVC_READ_UNKNOWN},
        {"no meta", 200, "{\"chart\":{\"result\":[{}],\"error\":null}}", SVC_READ_FAILED},
        {"absurd price", 200, Chart("\"regularMarketPrice\":1e300,\"regularMarketTime\":1", "", ""),
         SVC_READ_FAILED},
        {"absurd offset", 200,
         Chart("\"regularMarketPrice\":1,\"regularMarketTime\":1,\"gmtoffset\":999999", "", ""), SVC_READ_FAILED},
        {"cut short", 200, Body("yahoo-v8-chart_AAPL_1d_10days_scheb.json").substr(0, 900), SVC_READ_FAILED},
        {"nested too deep", 200, deep, SVC_READ_FAILED},
        {"empty 200", 200, "", SVC_READ_FAILED},
        {"a redirect", 302, "", SVC_READ_FAILED},
        {"429 with JSON", 429, "{\"finance\":{\"error\":{\"code\":\"Too Many Requests\"}}}", SVC_READ_LIMITED},
    };
    for (const auto &c : cases) {
        SvcQuote q;
        History history;
        EXPECT_EQ(c.result, SvcYahooRead(c.status, c.body.data(), c.body.size(), &q, history.h.get())) << c.label;
    }
}

// ---------------------------------------------------------------- Finnhub

TEST(ServiceProvider, FinnhubAnswers)
{
    std::string wso = Body("finnhub_quote_WSO_2022-01-25.body.json");
    SvcQuote q;
    ASSERT_EQ(SVC_READ_OK, SvcFinnhubRead(200, wso.data(), wso.size(), &q));
    // The WSO recording gives 278.90 as the current price and 287.46 as the previous close, kept
    // in hundredths.
    EXPECT_EQ(27890, q.last);
    EXPECT_EQ(28746, q.prevClose);
    EXPECT_EQ("Jan 25, 4:00PM EST", LastTrade(q));  // t = 21:00:02Z, New York's winter time
    // Finnhub's quote carries no exchange, so the field stays empty.
    EXPECT_STREQ("", q.exchange);

    const struct {
        const char *label;
        int status;
        std::string body;
        // A 401 or 403 saying one resource is refused concerns that symbol only (UNKNOWN), while a
        // wrong key or an HTML page fails every read; the limit's body under a 200 is not LIMITED.
        int result;
    } cases[] = {
        {"unknown symbol: every field 0", 200, Body("finnhub_quote_unknown-symbol_http200.body.json"),
         SVC_READ_UNKNOWN},
        {"over the limit", 429, Body("finnhub_429.body.json"), SVC_READ_LIMITED},
        {"limit message with 200", 200, Body("finnhub_429.body.json"), SVC_READ_FAILED},
        {"wrong key", 401, "{\"error\":\"Invalid API key\"}", SVC_READ_FAILED},
        {"one symbol refused (403)", 403, "{\"error\":\"You don't have access to this resource.\"}",
         SVC_READ_UNKNOWN},
        {"one symbol refused (401)", 401, "{\"error\":\"You don't have access to this resource.\"}",
         SVC_READ_UNKNOWN},
        {"forbidden page", 403, "<html>Forbidden</html>", SVC_READ_FAILED},
        {"HTML page", 200, "<html></html>", SVC_READ_FAILED},
        {"server error", 502, "Bad Gateway", SVC_READ_FAILED},
        {"no time", 200, "{\"c\":1,\"pc\":1}", SVC_READ_FAILED},
        {"summer time", 200, "{\"c\":10,\"d\":1,\"pc\":9,\"t\":1751400000}", SVC_READ_OK},  // 2025-07-01 20:00Z
    };
    // q is reused by every case; the last one succeeds, so the checks after the loop read the
    // summer-time quote.
    for (const auto &c : cases)
        EXPECT_EQ(c.result, SvcFinnhubRead(c.status, c.body.data(), c.body.size(), &q)) << c.label;
    // 20:00Z less four hours of summer offset is 16:00, labelled EDT.
    EXPECT_EQ("Jul 1, 4:00PM EDT", LastTrade(q));
    EXPECT_EQ(900, q.prevClose);
}

// ---------------------------------------------------------------- batches (spark)

typedef char Symbols[SVC_SYMBOL_SIZE];

TEST(ServiceProvider, SparkPathListsTheSymbolsEncoded)
{
    // One slot past SVC_SPARK_MAX so the call below can ask one symbol too many.
    Symbols symbols[SVC_SPARK_MAX + 1] = {"AAPL", "^GSPC", "BRK.B"};
    char path[SVC_SPARK_PATH_SIZE];
    EXPECT_GT(SvcSparkPath(symbols, 3, path, sizeof path), 0u);
    // Symbols are joined with plain commas; ^ is escaped while dots stay.
    EXPECT_STREQ("/v8/finance/spark?symbols=AAPL,%5EGSPC,BRK.B&range=5d&interval=1d", path);
    for (int i = 0; i <= SVC_SPARK_MAX; i++)
        strcpy(symbols[i], "^^^^^^^^^^^^^^^");  // the longest a symbol can encode to
    // Fifteen carets each encode to three bytes, so the path buffer holds the most symbols at
    // their longest.
    EXPECT_GT(SvcSparkPath(symbols, SVC_SPARK_MAX, path, sizeof path), 0u);
    // One symbol past the batch limit, or none at all, returns 0.
    EXPECT_EQ(0u, SvcSparkPath(symbols, SVC_SPARK_MAX + 1, path, sizeof path));
    EXPECT_EQ(0u, SvcSparkPath(symbols, 0, path, sizeof path));
    char small[40];
    // Forty bytes cannot hold two encoded symbols: 0 and an empty string, not a partial path.
    EXPECT_EQ(0u, SvcSparkPath(symbols, 2, small, sizeof small));
    EXPECT_STREQ("", small);
}

// The composed answer (recorded chart results in the spark envelope) reads as
// the same charts read alone; what it leaves out, or gives without a price,
// is not found and is asked alone by the cache.
TEST(ServiceProvider, SparkAnswerReadsLikeTheChartsItHolds)
{
    std::string spark = Body("yahoo-v8-spark_AAPL-CAPIO.ST_composed.json");
    std::string chart = Body("yahoo-v8-chart_AAPL_1d_10days_scheb.json");
    // NOSUCH is not in the answer and CAPIO.ST comes without a price, so only AAPL is found.
    Symbols symbols[] = {"NOSUCH", "AAPL", "CAPIO.ST"};
    SvcSparkItem items[3];
    ASSERT_EQ(SVC_READ_OK, SvcSparkRead(200, spark.data(), spark.size(), symbols, 3, items));
    EXPECT_FALSE(items[0].found);
    EXPECT_FALSE(items[2].found);
    ASSERT_TRUE(items[1].found);
    SvcQuote alone;
    SvcChartFacts facts;
    // The chart read alone also fills SvcChartFacts, which the spark items must match.
    ASSERT_EQ(SVC_READ_OK, SvcYahooReadChart(200, chart.data(), chart.size(), &alone, NULL, &facts));
    const SvcQuote &q = items[1].quote;
    // memcmp compares every byte, the unused parts of text fields included, so both reads must
    // fill their records identically, not only in the fields checked below.
    EXPECT_EQ(0, memcmp(&alone, &q, sizeof q));
    EXPECT_EQ(22755, q.last);
    EXPECT_EQ(22904, q.prevClose);  // the bar before the trade day, not chartPreviousClose
    EXPECT_STREQ("NASDAQ", q.exchange);
    EXPECT_EQ("Oct 11, 4:00PM EDT", LastTrade(q));
    EXPECT_EQ(0, memcmp(&facts, &items[1].facts, sizeof facts));
    EXPECT_EQ(1728912600, facts.sessionStart);  // Monday's session: the answer came on a weekend
    // 1728936000 - 1728912600 is 23400 seconds, the six and a half hours from 9:30 to 16:00 in New
    // York.
    EXPECT_EQ(1728936000, facts.sessionEnd);
    EXPECT_EQ(1728676801, facts.tradeUtc);
    // -14400 seconds is UTC-4, New York's summer offset, which gives the EDT label.
    EXPECT_EQ(-14400, facts.gmtoffset);
    // No flag is set: the full chart gave every field the cache would otherwise borrow.
    EXPECT_EQ(0u, facts.lacks);
}

TEST(ServiceProvider, SparkAnswersThatFailAsABatch)
{
    Symbols symbols[] = {"AAPL"};
    SvcSparkItem items[1];
    const std::string good = Body("yahoo-v8-spark_AAPL-CAPIO.ST_composed.json");
    const struct {
        const char *label;
        int status;
        std::string body;
        // 400, 413 and 414 mean the batch was too large (TOO_LARGE); any other status but 200
        // fails, even with a good body, and an empty result list is a success with nothing found.
        int result;
    } cases[] = {
        {"too many requests", 429, "Too Many Requests\r\n", SVC_READ_LIMITED},
        {"bad request (too long)", 400, "{}", SVC_READ_TOO_LARGE},
        {"payload too large", 413, "", SVC_READ_TOO_LARGE},
        {"URI too long", 414, "<html></html>", SVC_READ_TOO_LARGE},
        {"endpoint gone", 404, "<html>no such page</html>", SVC_READ_FAILED},
        {"endpoint gone with a JSON body", 404, good, SVC_READ_FAILED},
        {"server error", 500, good, SVC_READ_FAILED},
        {"HTML page", 200, "<!DOCTYPE html><html></html>", SVC_READ_FAILED},
        {"bad JSON", 200, good.substr(0, 500), SVC_READ_FAILED},
        {"error object", 200, "{\"spark\":{\"result\":null,\"error\":{\"code\":\"Bad Request\"}}}",
         SVC_READ_FAILED},
        {"no envelope (a chart answer)", 200, Body("yahoo-v8-chart_AAPL_1d_10days_scheb.json"), SVC_READ_FAILED},
        {"no result array", 200, "{\"spark\":{\"result\":{},\"error\":null}}", SVC_READ_FAILED},
        {"empty result: nothing found", 200, "{\"spark\":{\"result\":[],\"error\":null}}", SVC_READ_OK},
        {"empty body", 200, "", SVC_READ_FAILED},
    };
    for (const auto &c : cases) {
        // found is set to 7 before each read so the OK case proves the reader cleared it rather
        // than leaving it.
        items[0].found = 7;
        EXPECT_EQ(c.result, SvcSparkRead(c.status, c.body.data(), c.body.size(), symbols, 1, items)) << c.label;
        if (c.result == SVC_READ_OK) {
            EXPECT_EQ(0, items[0].found) << c.label;
        }
    }
}

// What a leaner answer than the recorded chart lacks is flagged, so the cache
// can take it from the ticker's last chart answer; results for symbols not
// asked, a second result for one symbol and malformed entries are passed over.
TEST(ServiceProvider, SparkResultsThatLackFieldsOrDoNotBelong)
{
    const std::string body =
        "{\"spark\":{\"result\":["
        "{\"symbol\":\"LEAN\",\"response\":[{\"meta\":{\"regularMarketPrice\":12.5,"
        "\"regularMarketTime\":1765486800},\"timestamp\":[1765290600,1765377000],"
        "\"indicators\":{\"quote\":[{\"close\":[11,12]}]}}]},"
        "{\"symbol\":\"BARE\",\"response\":[{\"meta\":{\"regularMarketPrice\":3,\"regularMarketTime\":"
        "1765486800,\"gmtoffset\":3600,\"exchangeName\":\"LSE\"}}]},"
        "{\"symbol\":\"LEAN\",\"response\":[{\"meta\":{\"regularMarketPrice\":99,\"regularMarketTime\":1}}]},"
        "{\"symbol\":\"OTHER\",\"response\":[{\"meta\":{\"regularMarketPrice\":1,\"regularMarketTime\":1}}]},"
        "{\"symbol\":\"BROKEN\",\"response\":{}},{\"response\":[]},7,"
        "{\"symbol\":\"NOTIME\",\"response\":[{\"meta\":{\"regularMarketPrice\":1}}]}"
        "],\"error\":null}}";
    // OTHER answers a symbol not asked; BROKEN has an object for its response list and NOTIME no
    // trade time, so neither counts as found.
    Symbols symbols[] = {"LEAN", "BARE", "BROKEN", "NOTIME"};
    SvcSparkItem items[4];
    ASSERT_EQ(SVC_READ_OK, SvcSparkRead(200, body.data(), body.size(), symbols, 4, items));
    ASSERT_TRUE(items[0].found);
    EXPECT_EQ(1250, items[0].quote.last);  // the first result of a symbol wins
    EXPECT_EQ(1200, items[0].quote.prevClose);  // from the closes alone
    // LEAN's meta has no exchange and no offset or zone, so those two are flagged for the cache to
    // fill.
    EXPECT_EQ(unsigned(SVC_LACKS_EXCHANGE | SVC_LACKS_ZONE), items[0].facts.lacks);
    // Without a zone the session start is expected to stay 0.
    EXPECT_EQ(0, items[0].facts.sessionStart);
    ASSERT_TRUE(items[1].found);
    // BARE has no bars and no previous close, so only that is flagged.
    EXPECT_EQ(unsigned(SVC_LACKS_PREV_CLOSE), items[1].facts.lacks);
    EXPECT_EQ(300, items[1].quote.prevClose);  // the price stands in
    // gmtoffset 3600 without a timezone label gives "GMT+1".
    EXPECT_STREQ("GMT+1", items[1].quote.zone);
    EXPECT_FALSE(items[2].found);
    EXPECT_FALSE(items[3].found);
}

TEST(ServiceProvider, UsSessionIsTheOneUnderWayOrTheNext)
{
    const struct {
        // at is a UTC moment; start and end are the session under way at that moment or, once it
        // ended, the next one.
        int64_t at, start, end;
    } cases[] = {
        // Friday 11 Dec 2026, winter time: before, during and after the session.
        {svctest::Utc(2026, 12, 11, 12, 0, 0), svctest::Utc(2026, 12, 11, 14, 30, 0), svctest::Utc(2026, 12, 11, 21, 0, 0)},
        {svctest::Utc(2026, 12, 11, 20, 59, 59), svctest::Utc(2026, 12, 11, 14, 30, 0), svctest::Utc(2026, 12, 11, 21, 0, 0)},
        {svctest::Utc(2026, 12, 11, 21, 0, 0), svctest::Utc(2026, 12, 14, 14, 30, 0), svctest::Utc(2026, 12, 14, 21, 0, 0)},
        // Saturday night, UTC already Sunday: Monday's.
        {svctest::Utc(2026, 12, 13, 2, 0, 0), svctest::Utc(2026, 12, 14, 14, 30, 0), svctest::Utc(2026, 12, 14, 21, 0, 0)},
        // Summer time: 13:30 to 20:00 UTC.
        {svctest::Utc(2026, 7, 1, 16, 0, 0), svctest::Utc(2026, 7, 1, 13, 30, 0), svctest::Utc(2026, 7, 1, 20, 0, 0)},
    };
    // In winter the session runs 14:30 to 21:00 UTC (9:30 to 16:00 at UTC-5); 20:59:59 is still
    // inside it, 21:00 already points to Monday, skipping the weekend.
    for (const auto &c : cases) {
        int64_t start, end;
        SvcUsSession(c.at, &start, &end);
        EXPECT_EQ(c.start, start) << c.at;
        EXPECT_EQ(c.end, end) << c.at;
    }
}

// ---------------------------------------------------------------- back-off

TEST(ServiceProvider, RetryAfterAndGrowingDelays)
{
    // now is 07:27:00 GMT, so an HTTP date of 07:28:00 GMT means 60 seconds and a date already
    // past means 0.
    const int64_t now = svctest::Utc(2026, 10, 21, 7, 27, 0);
    const struct {
        const char *value;
        // -1 marks a value that cannot be read: a zone other than GMT, a word, a negative number,
        // trailing text, an empty string or NULL; a huge number is capped at
        // SVC_RETRY_AFTER_CAP_S.
        int32_t seconds;
    } retry[] = {
        {"120", 120},     {" 5 ", 5},   {"0", 0},          {"99999999", SVC_RETRY_AFTER_CAP_S},
        {"Wed, 21 Oct 2026 07:28:00 GMT", 60},               {"Wed, 21 Oct 2026 07:00:00 GMT", 0},
        {"Wed, 21 Oct 2026 07:28:00 CET", -1},               {"soon", -1}, {"-5", -1}, {"", -1}, {NULL, -1},
        {"Wed, 21 Oct 2026 07:28:00 GMT trailing", -1},
    };
    for (const auto &c : retry)
        EXPECT_EQ(c.seconds, SvcParseRetryAfter(c.value, now)) << (c.value ? c.value : "(null)");

    // Delays double from two seconds: attempt n waits 1000 * 2^n ms, so 5 gives 32000; 6 would
    // give 64000 and is capped at 60000.
    EXPECT_EQ(2000u, SvcBackoffDelayMs(1, -1));
    EXPECT_EQ(4000u, SvcBackoffDelayMs(2, -1));
    EXPECT_EQ(32000u, SvcBackoffDelayMs(5, -1));
    EXPECT_EQ(60000u, SvcBackoffDelayMs(6, -1));
    // The cap also holds for an attempt count in the billions.
    EXPECT_EQ(60000u, SvcBackoffDelayMs(4000000000u, -1));
    EXPECT_EQ(120000u, SvcBackoffDelayMs(1, 120));  // the provider's wish wins when longer
    EXPECT_EQ(4000u, SvcBackoffDelayMs(2, 0));     // and never turns into a tight loop
}

}  // namespace
