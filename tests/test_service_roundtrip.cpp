// Round trip: every answer the quote service gives, from the simulated market and
// from data files, read back by the program's own quote scanner and history parse,
// must give exactly the values the service meant. Pure: built natively (with
// test_service_core) and under Wine (part of test_service).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "market/history_parse.h"
#include "market/quote_scan.h"
#include "service/common/svc_time.h"
#include "service/data/svc_csv.h"
#include "service/data/svc_market.h"
#include "service/http/svc_answer.h"
#include "stocks/stock_item.h"
#include "support/service.h"

namespace {

using svctest::ExpectSame;
using svctest::FixturePath;
using svctest::Meant;
using svctest::MeantOf;
using svctest::ProgramReadsQuotes;
using svctest::ReadFile;
using svctest::Utc;

static SvcAnswer Answer(const SvcSource &source, const std::string &line, int64_t utc)
{
    SvcRequest *request = (SvcRequest *)malloc(sizeof(SvcRequest));
    SvcAnswer answer;
    // The parse's own result is not checked, so a bad line shows only through SvcBuildAnswer's
    // result or the status the caller checks.
    SvcParseRequestLine(line.c_str(), line.size(), request);
    // EXPECT rather than ASSERT: on a failed build the answer is still returned, and the caller's
    // own status check then reports it.
    EXPECT_EQ(1, SvcBuildAnswer(&source, request, utc, &answer)) << line;
    // The request is freed before returning; the answer comes back by value and each caller
    // releases it with SvcAnswerFree.
    free(request);
    return answer;
}

// The program's parse of a history answer against the rows the service meant:
// index 0 holds the oldest row, the newest is last.
static void ExpectHistoryReadBack(const SvcAnswer &answer, const SvcHistory &meant, const std::string &label)
{
    size_t body = 0;
    HistoryData *read = (HistoryData *)malloc(sizeof(HistoryData));
    // HistoryFindBody sets body to the offset just past the answer's header, and HistoryParseBody
    // reads only from there to the end.
    ASSERT_EQ(1, HistoryFindBody(answer.bytes, answer.length, &body)) << label;
    HistoryParseBody(answer.bytes + body, answer.length - body, read);
    ASSERT_EQ(meant.count, read->count) << label;
    // max starts at 0, so the maxValue expected for rows that are all zero or below is 0.
    int64_t max = 0;
    for (int32_t i = 0; i < meant.count; i++) {
        // The two sides run in opposite orders: with three rows, meant.days[0] is checked against
        // values[2] and meant.days[2] against values[0].
        ASSERT_EQ(meant.days[i].close, read->values[meant.count - 1 - i]) << label << " row " << i;
        if (meant.days[i].close > max)
            max = meant.days[i].close;
    }
    EXPECT_EQ(max, read->maxValue) << label;
    free(read);
}

TEST(ServiceRoundTrip, SimulatedQuotesReadBackExactly)
{
    // All three source fields are null; the expected quotes here are computed by SvcSimQuote for
    // the same ticker and instant, so the answer must match the simulation.
    SvcSource sim = {nullptr, nullptr, nullptr};
    const int64_t times[] = {Utc(2026, 12, 10, 14, 30, 0),   Utc(2026, 12, 10, 17, 3, 20),
                             Utc(2026, 12, 10, 21, 0, 0),    Utc(2026, 12, 12, 9, 0, 0),
                             Utc(2026, 7, 1, 19, 59, 59),    Utc(2026, 3, 9, 13, 29, 59)};
    // Mixed letter case, the longest ticker the program keeps, and a full list
    // of 253 tickers (the most the program's request holds).
    std::vector<std::string> lists = {"GOOG,msft,BRK.B,", "A", "ABCDEFGHIJKLMNO,^GSPC,x_y=z,"};
    // i * 7919 % 100000 gives 253 distinct names, since 7919 shares no factor with 100000: i = 1
    // gives S7919 and i = 13 gives S2947.
    std::string full;
    for (int i = 0; i < 253; i++)
        full += "S" + std::to_string(i * 7919 % 100000) + ",";
    lists.push_back(full);
    for (int64_t now : times) {
        for (const std::string &list : lists) {
            SvcAnswer answer = Answer(sim, "GET /finance/info?client=ig&q=" + list + " HTTP/1.0", now);
            ASSERT_EQ(200, answer.status);
            std::vector<Meant> meant;
            // Splits the list on commas: a trailing comma ends the loop with start equal to the
            // size, so it adds no empty ticker, and a list without one ("A") takes the whole rest
            // as its last ticker. Each ticker keeps its letter case.
            for (size_t start = 0; start < list.size();) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos)
                    comma = list.size();
                SvcQuote q;
                SvcSimQuote(list.substr(start, comma - start).c_str(), now, &q);
                meant.push_back(MeantOf(q));
                start = comma + 1;
            }
            // The label keeps the first 30 characters so the 253-ticker list does not flood a
            // failure message.
            ExpectSame(meant, ProgramReadsQuotes(answer.bytes, answer.length), list.substr(0, 30));
            SvcAnswerFree(&answer);
        }
    }
}

TEST(ServiceRoundTrip, PricesOverAThousandKeepTheirSeparatorAsText)
{
    // The legacy service wrote "1,258.60"; the program shows the text as sent.
    SvcSource sim = {nullptr, nullptr, nullptr};
    int64_t now = Utc(2026, 12, 10, 21, 0, 0);
    std::string ticker;
    // Takes the first of K0 to K1999 whose simulated last reaches 100000, the threshold this test
    // takes as a price over a thousand.
    for (int i = 0; i < 2000 && ticker.empty(); i++) {
        SvcQuote q;
        std::string t = "K" + std::to_string(i);
        SvcSimQuote(t.c_str(), now, &q);
        if (q.last >= 100000)
            ticker = t;
    }
    // No such ticker among the 2000 fails the test rather than letting it pass without a check.
    ASSERT_FALSE(ticker.empty());
    SvcAnswer answer = Answer(sim, "GET /finance/info?client=ig&q=" + ticker + ", HTTP/1.0", now);
    std::vector<Meant> read = ProgramReadsQuotes(answer.bytes, answer.length);
    ASSERT_EQ(1u, read.size());
    // The price text must keep its comma and equal, character for character, the text MeantOf
    // makes from the same quote.
    EXPECT_NE(std::string::npos, read[0].price.find(','));
    SvcQuote q;
    SvcSimQuote(ticker.c_str(), now, &q);
    EXPECT_EQ(MeantOf(q).price, read[0].price);
    SvcAnswerFree(&answer);
}

TEST(ServiceRoundTrip, SimulatedHistoryReadsBackExactly)
{
    SvcSource sim = {nullptr, nullptr, nullptr};
    // One heap SvcHistory serves every case; each SvcSimHistory call refills it before the
    // comparison.
    SvcHistory *meant = (SvcHistory *)malloc(sizeof(SvcHistory));
    const int64_t times[] = {Utc(2026, 12, 10, 17, 3, 20), Utc(2026, 12, 13, 12, 0, 0), Utc(2027, 2, 28, 23, 0, 0)};
    for (int64_t now : times) {
        for (const char *ticker : {"GOOG", "ibm", "ABCDEFGHIJKLMNO"}) {
            SvcAnswer answer =
                Answer(sim, std::string("GET /finance/historical?q=") + ticker + "&output=csv HTTP/1.0", now);
            ASSERT_EQ(200, answer.status);
            EXPECT_LE(answer.length, 32000u);  // the program's history buffer
            SvcSimHistory(ticker, now, meant);
            ExpectHistoryReadBack(answer, *meant, ticker);
            SvcAnswerFree(&answer);
        }
    }
    free(meant);
}

TEST(ServiceRoundTrip, DataFileAnswersReadBackExactly)
{
    // Files are written under upper-case names, while the requests and loads below also use lower
    // case (aapl, dis, goog, odd); each must still find its file.
    std::string dir = svctest::TempDir("svc_roundtrip");
    ASSERT_FALSE(dir.empty());
    for (const char *name : {"AAPL", "DIS", "GOOG"}) {
        std::string text =
            ReadFile(FixturePath(std::string("legacy/history-") + name + "-2012-04-03-to-2017-04-28.csv"));
        ASSERT_FALSE(text.empty()) << name;
        ASSERT_TRUE(svctest::WriteFile(dir + "/" + name + ".csv", text));
    }
    // Prices with more decimals than two, and a huge one, from some other exporter.
    ASSERT_TRUE(svctest::WriteFile(dir + "/ODD.csv", "Date,Open,High,Low,Close,Adj Close,Volume\n"
                                                     "2026-12-10,1.1,1.2,1.0,12345678.905,1,1\n"
                                                     "2026-12-09,1.1,1.2,1.0,0.004,1,1\n"
                                                     "2026-12-08,1.1,1.2,1.0,7,1,1\n"));
    // Only the first field is set, to the directory holding the data files.
    SvcSource csv = {dir.c_str(), nullptr, nullptr};
    int64_t now = Utc(2026, 12, 10, 17, 3, 20);
    SvcHistory *meant = (SvcHistory *)malloc(sizeof(SvcHistory));

    // NONE has no file in the directory; the other four are asked in mixed case.
    SvcAnswer answer = Answer(csv, "GET /finance/info?client=ig&q=aapl,NONE,DIS,goog,odd, HTTP/1.0", now);
    std::vector<Meant> expected;
    for (const char *t : {"aapl", "NONE", "DIS", "goog", "odd"}) {
        if (strcmp(t, "NONE") == 0) {
            // No data file: the record says so as its exchange, every other cell empty.
            Meant none;
            none.ticker = t;
            none.exchange = "no data file";
            expected.push_back(none);
            continue;
        }
        // Each expected quote comes from loading the same file into meant and handing it to
        // SvcCsvQuote.
        ASSERT_EQ(1, SvcCsvLoad(dir.c_str(), t, meant)) << t;
        SvcQuote q;
        SvcCsvQuote(t, meant, &q);
        expected.push_back(MeantOf(q));
    }
    std::vector<Meant> read = ProgramReadsQuotes(answer.bytes, answer.length);
    ExpectSame(expected, read, "data files");
    // Beyond the comparison with the service's own values, fixed texts pin the format: the AAPL
    // file's last row, 2017-04-28, is shown as its last trade.
    ASSERT_EQ(5u, read.size());
    EXPECT_EQ("143.65", read[0].price);
    EXPECT_EQ("-0.14", read[0].change);
    EXPECT_EQ("Apr 28, 4:00PM EDT", read[0].lastTx);
    // The ODD file's newest close, 12345678.905, reads back rounded to two decimals and grouped by
    // thousands.
    EXPECT_EQ("12,345,678.91", read[4].price);
    SvcAnswerFree(&answer);

    // Tickers again in mixed case; meant is reloaded from the file for each one before comparing.
    for (const char *t : {"AAPL", "dis", "GOOG", "ODD"}) {
        answer = Answer(csv, std::string("GET /finance/historical?q=") + t + "&output=csv HTTP/1.0", now);
        ASSERT_EQ(200, answer.status) << t;
        ASSERT_EQ(1, SvcCsvLoad(dir.c_str(), t, meant));
        ExpectHistoryReadBack(answer, *meant, t);
        SvcAnswerFree(&answer);
    }
    free(meant);
    svctest::RemoveTree(dir);
}

}  // namespace
