// The quote service's pure core: request gathering and parsing, number and date
// texts, the simulated market, the CSV data source and the answers' layout.
// Built natively (sanitizers) as test_service_core and, under Wine, as part of
// test_service.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "service/common/svc_text.h"
#include "service/common/svc_time.h"
#include "service/data/svc_csv.h"
#include "service/data/svc_market.h"
#include "service/http/svc_answer.h"
#include "service/http/svc_request.h"
#include "support/service.h"

namespace {

using svctest::FixturePath;
using svctest::ReadFile;
using svctest::Utc;

// ---------------------------------------------------------------- requests

struct LineCase {
    // Each case gives the raw request line, the status that both the return value and the filled
    // request must carry, the request kind, and the tickers the request must hold, in order. The
    // label is only printed when a case fails.
    const char *label;
    const char *line;
    int status;
    int kind;
    std::vector<std::string> tickers;
};

TEST(ServiceRequest, RequestLinesGiveStatusKindAndTickers)
{
    // The accepted lines show how tickers are kept: spelled as sent, percent-decoded, and with
    // empty or invalid pieces dropped. A request that fails over its path or its only history
    // ticker gets 404. A malformed line, a missing or empty required q, or an output other than
    // csv gets 400. Note that two history tickers count as 404, not 400.
    const LineCase cases[] = {
        {"program's quote request", "GET /finance/info?client=ig&q=GOOG,XYZ, HTTP/1.0", 200, SVC_REQ_QUOTE,
         {"GOOG", "XYZ"}},
        {"no trailing comma, HTTP/1.1", "GET /finance/info?client=ig&q=aapl,Msft HTTP/1.1", 200, SVC_REQ_QUOTE,
         {"aapl", "Msft"}},
        {"q first, client absent", "GET /finance/info?q=IBM HTTP/1.0", 200, SVC_REQ_QUOTE, {"IBM"}},
        {"empty pieces skipped", "GET /finance/info?client=ig&q=,A,,B,, HTTP/1.0", 200, SVC_REQ_QUOTE, {"A", "B"}},
        {"percent-encoded comma and dot", "GET /finance/info?client=ig&q=BRK%2EB%2CT HTTP/1.0", 200,
         SVC_REQ_QUOTE, {"BRK.B", "T"}},
        {"invalid tickers left out", "GET /finance/info?client=ig&q=OK,bad!,SIXTEENCHARSLONG,%0A,^GSPC HTTP/1.0",
         200, SVC_REQ_QUOTE, {"OK", "^GSPC"}},
        {"blank inside a typed ticker spoils only it", "GET /finance/info?client=ig&q=A,BRK B,C, HTTP/1.0", 200,
         SVC_REQ_QUOTE, {"A", "C"}},
        {"exchange-prefixed tickers, as the program allows", "GET /finance/info?client=ig&q=NASDAQ:GOOG,LON%3AVOD, HTTP/1.0",
         200, SVC_REQ_QUOTE, {"NASDAQ:GOOG", "LON:VOD"}},
        {"history of an exchange-prefixed ticker", "GET /finance/historical?q=NYSE:IBM&output=csv HTTP/1.0", 200,
         SVC_REQ_HISTORY, {"NYSE:IBM"}},
        {"empty q: no records", "GET /finance/info?client=ig&q= HTTP/1.0", 200, SVC_REQ_QUOTE, {}},
        {"program's history request", "GET /finance/historical?q=goog&output=csv HTTP/1.0", 200,
         SVC_REQ_HISTORY, {"goog"}},
        {"history without output", "GET /finance/historical?q=IBM HTTP/1.1", 200, SVC_REQ_HISTORY, {"IBM"}},
        {"history of two tickers", "GET /finance/historical?q=A,B&output=csv HTTP/1.0", 404, SVC_REQ_NONE, {}},
        {"history of an invalid ticker", "GET /finance/historical?q=..%2F..%2Fx&output=csv HTTP/1.0", 404,
         SVC_REQ_NONE, {}},
        {"history with empty q", "GET /finance/historical?q=&output=csv HTTP/1.0", 400, SVC_REQ_NONE, {}},
        {"history as html", "GET /finance/historical?q=A&output=html HTTP/1.0", 400, SVC_REQ_NONE, {}},
        {"unknown path", "GET /finance/news?q=A HTTP/1.0", 404, SVC_REQ_NONE, {}},
        {"root", "GET / HTTP/1.0", 404, SVC_REQ_NONE, {}},
        {"path only differs in case", "GET /Finance/Info?q=A HTTP/1.0", 404, SVC_REQ_NONE, {}},
        {"path with a suffix", "GET /finance/infox?q=A HTTP/1.0", 404, SVC_REQ_NONE, {}},
        {"missing q", "GET /finance/info?client=ig HTTP/1.0", 400, SVC_REQ_NONE, {}},
        {"no query", "GET /finance/info HTTP/1.0", 400, SVC_REQ_NONE, {}},
        {"POST", "POST /finance/info?q=A HTTP/1.0", 400, SVC_REQ_NONE, {}},
        {"lower-case method", "get /finance/info?q=A HTTP/1.0", 400, SVC_REQ_NONE, {}},
        {"no version", "GET /finance/info?q=A", 400, SVC_REQ_NONE, {}},
        {"HTTP/2", "GET /finance/info?q=A HTTP/2", 400, SVC_REQ_NONE, {}},
        {"target not a path", "GET finance/info?q=A HTTP/1.0", 400, SVC_REQ_NONE, {}},
        {"only a method", "GET", 400, SVC_REQ_NONE, {}},
        {"empty line", "", 400, SVC_REQ_NONE, {}},
        {"tab in the line", "GET /finance/info?q=A\t HTTP/1.0", 400, SVC_REQ_NONE, {}},
    };
    for (const LineCase &c : cases) {
        SvcRequest request;
        // The non-zero fill makes any field the parser leaves unwritten show up as garbage. This
        // proves that status, kind and tickerCount are set on every path, failures included.
        memset(&request, 0x55, sizeof request);
        int status = SvcParseRequestLine(c.line, strlen(c.line), &request);
        EXPECT_EQ(c.status, status) << c.label;
        EXPECT_EQ(c.status, request.status) << c.label;
        EXPECT_EQ(c.kind, request.kind) << c.label;
        std::vector<std::string> got;
        // Only the first tickerCount entries are read; the rest of the array may still hold the
        // fill pattern.
        for (int i = 0; i < request.tickerCount; i++)
            got.push_back(request.tickers[i]);
        EXPECT_EQ(c.tickers, got) << c.label;
    }
}

TEST(ServiceRequest, TickerCountAndLineLengthAreBounded)
{
    SvcRequest request;
    std::string line = "GET /finance/info?client=ig&q=";
    // Each ticker is followed by a comma. The trailing empty piece is skipped, so exactly
    // SVC_MAX_TICKERS tickers reach the parser.
    for (int i = 0; i < SVC_MAX_TICKERS; i++)
        line += "T" + std::to_string(i) + ",";
    std::string ok = line + " HTTP/1.0";
    EXPECT_EQ(200, SvcParseRequestLine(ok.c_str(), ok.size(), &request));
    EXPECT_EQ(SVC_MAX_TICKERS, request.tickerCount);
    // One ticker past the limit rejects the whole request with 400 and leaves tickerCount at 0,
    // rather than returning a truncated list.
    std::string tooMany = line + "X, HTTP/1.0";
    EXPECT_EQ(400, SvcParseRequestLine(tooMany.c_str(), tooMany.size(), &request));
    EXPECT_EQ(0, request.tickerCount);

    // The q value is followed by an extra pad parameter, which the quote request ignores. The line
    // is cut to the limit minus 9 so that appending " HTTP/1.0" (9 bytes) makes it exactly
    // SVC_MAX_REQUEST_LINE long, as the assertion checks.
    std::string longest = "GET /finance/info?q=A&pad=" + std::string(SVC_MAX_REQUEST_LINE, 'x');
    longest.resize(SVC_MAX_REQUEST_LINE - 9);
    longest += " HTTP/1.0";
    ASSERT_EQ((size_t)SVC_MAX_REQUEST_LINE, longest.size());
    EXPECT_EQ(200, SvcParseRequestLine(longest.c_str(), longest.size(), &request));
    // The same pad kept whole runs far past the limit, so the line is refused with 400.
    std::string over = "GET /finance/info?q=A&pad=" + std::string(SVC_MAX_REQUEST_LINE, 'x') + " HTTP/1.0";
    EXPECT_EQ(400, SvcParseRequestLine(over.c_str(), over.size(), &request));
}

// Feeds text whole, then byte by byte; both must end the same way.
static int FeedWhole(const std::string &text, SvcGather *g, size_t *used)
{
    // A zero-filled SvcGather is the start state that both feeders rely on.
    memset(g, 0, sizeof *g);
    return SvcGatherFeed(g, text.data(), text.size(), used);
}

// One byte goes in per call, and the bytes each call took are summed. A finished gatherer takes
// nothing more, so the sum counts only the bytes up to the point where it finished.
static int FeedBytes(const std::string &text, SvcGather *g, size_t *used)
{
    int state = SVC_GATHER_MORE;
    memset(g, 0, sizeof *g);
    *used = 0;
    for (size_t i = 0; i < text.size(); i++) {
        size_t n = 0;
        state = SvcGatherFeed(g, text.data() + i, 1, &n);
        *used += n;
    }
    return state;
}

// Each case feeds text both whole and byte by byte. Both ways must reach the same state, take the
// same number of bytes and, when done, store the same request line.
struct GatherCase {
    const char *label;
    std::string text;
    int state;
    const char *line;      // request line when the state is DONE
    size_t used;           // bytes taken; npos for all of them
};

TEST(ServiceRequest, GatheringEndsAtTheHeadersEndWhateverThePieces)
{
    // npos marks cases where every byte of the text must be taken.
    const size_t all = std::string::npos;
    // The fixed parts are "GET /" (5 bytes) and " HTTP/1.0" (9 bytes). With SVC_MAX_REQUEST_LINE -
    // 14 letters between them, the line is exactly the largest allowed length.
    const std::string longLine = "GET /" + std::string(SVC_MAX_REQUEST_LINE - 14, 'a') + " HTTP/1.0";
    // Worked byte counts for these cases: "GET / HTTP/1.0" plus CRLF CRLF takes 14 + 4 = 18 bytes.
    // "GET /finance/info?q=A" plus CRLF takes 21 + 2 = 23, because a line without a version ends
    // the request at its own line end. An over-long line is refused after SVC_MAX_REQUEST_LINE + 1
    // bytes. An endless header is refused after its 16-byte request line plus SVC_MAX_HEADER_BYTES
    // + 1 bytes. Leading empty lines count against the same header budget.
    const GatherCase cases[] = {
        {"program's request", "GET /finance/info?client=ig&q=A, HTTP/1.0\r\n\r\n", SVC_GATHER_DONE,
         "GET /finance/info?client=ig&q=A, HTTP/1.0", all},
        {"curl's request with headers",
         "GET /finance/historical?q=A&output=csv HTTP/1.1\r\nHost: localhost\r\nUser-Agent: curl\r\nAccept: "
         "*/*\r\n\r\n",
         SVC_GATHER_DONE, "GET /finance/historical?q=A&output=csv HTTP/1.1", all},
        {"bare line feeds", "GET / HTTP/1.0\nHost: x\n\n", SVC_GATHER_DONE, "GET / HTTP/1.0", all},
        {"bytes after the header are not taken", "GET / HTTP/1.0\r\n\r\nGET /again", SVC_GATHER_DONE,
         "GET / HTTP/1.0", 18},
        {"empty lines before the request line", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", SVC_GATHER_DONE,
         "GET / HTTP/1.0", all},
        {"a line without version needs no header", "GET /finance/info?q=A\r\nmore", SVC_GATHER_DONE,
         "GET /finance/info?q=A", 23},
        {"header not finished", "GET / HTTP/1.0\r\nHost: x\r\n", SVC_GATHER_MORE, nullptr, all},
        {"request line not finished", "GET /finance/info?q=A HTTP/1.0", SVC_GATHER_MORE, nullptr, all},
        {"a line of the largest length", longLine + "\r\n\r\n", SVC_GATHER_DONE, longLine.c_str(), all},
        {"a line one byte too long", "GET /" + std::string(SVC_MAX_REQUEST_LINE, 'a') + " HTTP/1.0\r\n\r\n",
         SVC_GATHER_BAD, nullptr, SVC_MAX_REQUEST_LINE + 1},
        {"endless header", "GET / HTTP/1.0\r\n" + std::string(SVC_MAX_HEADER_BYTES + 10, 'h'), SVC_GATHER_BAD,
         nullptr, 16 + SVC_MAX_HEADER_BYTES + 1},
        {"endless empty lines", std::string(SVC_MAX_HEADER_BYTES + 10, '\n'), SVC_GATHER_BAD, nullptr,
         SVC_MAX_HEADER_BYTES + 1},
    };
    ASSERT_EQ((size_t)SVC_MAX_REQUEST_LINE, longLine.size());
    for (const GatherCase &c : cases) {
        SvcGather *whole = (SvcGather *)malloc(sizeof(SvcGather));
        SvcGather *bytes = (SvcGather *)malloc(sizeof(SvcGather));
        size_t usedWhole = 0, usedBytes = 0;
        EXPECT_EQ(c.state, FeedWhole(c.text, whole, &usedWhole)) << c.label;
        EXPECT_EQ(c.state, FeedBytes(c.text, bytes, &usedBytes)) << c.label;
        // Translates the npos marker into the full text length.
        size_t expectUsed = c.used == all ? c.text.size() : c.used;
        EXPECT_EQ(expectUsed, usedWhole) << c.label;
        EXPECT_EQ(expectUsed, usedBytes) << c.label;
        if (c.line) {
            // The gatherer keeps the request line NUL-terminated, without its line ending.
            // lineLength counts the line's characters without the terminator.
            EXPECT_STREQ(c.line, whole->line) << c.label;
            EXPECT_STREQ(c.line, bytes->line) << c.label;
            EXPECT_EQ(strlen(c.line), whole->lineLength) << c.label;
        }
        // Once finished, nothing more is taken.
        if (c.state != SVC_GATHER_MORE) {
            // n starts at 99 so that a call which fails to write zero into it is caught.
            size_t n = 99;
            EXPECT_EQ(c.state, SvcGatherFeed(whole, "GET", 3, &n)) << c.label;
            EXPECT_EQ(0u, n) << c.label;
        }
        free(whole);
        free(bytes);
    }
}

// ---------------------------------------------------------------- texts

TEST(ServiceText, PricesAndNumbersAreFormattedLikeTheLegacyService)
{
    // Examples of the grouping rule: only the whole-number part gets commas, in groups of three
    // from the right. So 99999 cents stays "999.99", while 123456789012 becomes
    // "1,234,567,890.12". The minus sign comes before the first group, as in "-1,000.00".
    struct {
        int64_t cents;
        const char *plain;
        const char *grouped;
    } cases[] = {
        {4775, "47.75", "47.75"},       {5, "0.05", "0.05"},          {0, "0.00", "0.00"},
        {-429, "-4.29", "-4.29"},       {125860, "1258.60", "1,258.60"}, {100000, "1000.00", "1,000.00"},
        {99999, "999.99", "999.99"},    {123456789012, "1234567890.12", "1,234,567,890.12"},
        {-100000, "-1000.00", "-1,000.00"},
    };
    for (const auto &c : cases) {
        char a[64], b[64];
        SvcText t;
        SvcTextInit(&t, a, sizeof a);
        SvcTextAddCents(&t, c.cents);
        EXPECT_STREQ(c.plain, a);
        SvcTextInit(&t, b, sizeof b);
        SvcTextAddCentsGrouped(&t, c.cents);
        EXPECT_STREQ(c.grouped, b);
    }
    // Eight bytes hold "1234" and its terminator. Adding "5678" would need nine, so that add is
    // refused whole, the overflow flag is set, and the earlier text stays terminated.
    char small[8];
    SvcText t;
    SvcTextInit(&t, small, sizeof small);
    SvcTextAdd(&t, "1234");
    SvcTextAdd(&t, "5678");  // does not fit: nothing of it is written
    EXPECT_TRUE(t.overflow);
    EXPECT_STREQ("1234", small);
    SvcTextAddIntPad(&t, 7, 2);  // nothing after an overflow
    EXPECT_STREQ("1234", small);
    SvcTextInit(&t, small, sizeof small);
    // INT64_MIN prints as 20 characters (a sign and 19 digits), which cannot fit in eight bytes,
    // so only the overflow flag records the attempt.
    SvcTextAddIntPad(&t, INT64_MIN, 1);
    EXPECT_TRUE(t.overflow);
}

TEST(ServiceText, PriceTextsAreReadIntoCents)
{
    // Rules shown by these cases: a third decimal rounds half up, and a carry can reach the whole
    // part ("99.999" gives 10000). Surrounding blanks and a trailing carriage return are accepted.
    // Commas are allowed only when grouping is on. Negative values, a second dot, a lone dot and a
    // value too large are all rejected.
    struct {
        const char *text;
        int grouping;
        int ok;
        int64_t cents;
    } cases[] = {
        {"143.65", 0, 1, 14365},  {"12", 0, 1, 1200},      {"0.5", 0, 1, 50},     {".5", 0, 1, 50},
        {" 7.10 ", 0, 1, 710},    {"12.345", 0, 1, 1235},  {"12.344", 0, 1, 1234}, {"99.999", 0, 1, 10000},
        {"1,258.60", 1, 1, 125860}, {"1,258.60", 0, 0, 0}, {"-", 0, 0, 0},        {"", 0, 0, 0},
        {"-1.00", 0, 0, 0},       {"1.2.3", 0, 0, 0},      {"abc", 0, 0, 0},      {".", 0, 0, 0},
        {"1234567890123.00", 0, 0, 0}, {"49.14\r", 0, 1, 4914},
    };
    for (const auto &c : cases) {
        // The -7 start value is compared only when parsing succeeds; failing cases may leave it as
        // it is.
        int64_t cents = -7;
        EXPECT_EQ(c.ok, SvcParseCents(c.text, strlen(c.text), c.grouping, &cents)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.cents, cents) << c.text;
        }
    }
}

TEST(ServiceText, KeyFilesInTheEncodingsNotepadSaves)
{
    const std::string key = "c0ffee42key";
    // Builds UTF-16 with its byte-order mark. Little-endian puts each ASCII byte before a zero
    // byte, big-endian after it. For example, 'k' becomes "k\0" in LE and "\0k" in BE.
    auto utf16 = [](const std::string &text, bool big) {
        std::string out = big ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
        for (char c : text)
            out += big ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    struct {
        const char *name;
        std::string bytes;
        int result;
    } cases[] = {
        {"ascii", key, SVC_KEY_OK},
        {"ascii, CRLF and a second line", "  " + key + " \r\nsecond line\r\n", SVC_KEY_OK},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + key + "\r\n", SVC_KEY_OK},
        {"UTF-16 LE with its mark", utf16(key + "\r\n", false), SVC_KEY_OK},
        {"UTF-16 BE with its mark", utf16("\t" + key, true), SVC_KEY_OK},
        {"empty", "", SVC_KEY_EMPTY},
        {"only a mark", "\xEF\xBB\xBF", SVC_KEY_EMPTY},
        {"blank first line", "   \r\n" + key, SVC_KEY_EMPTY},
        {"UTF-16 blank", utf16(" \n", false), SVC_KEY_EMPTY},
        {"a blank inside", "c0ffee 42", SVC_KEY_BAD_CHARACTER},
        {"a non-ASCII letter", "c0ff\xC3\xA9", SVC_KEY_BAD_CHARACTER},
        {"UTF-16 non-ASCII", utf16("k\xE9y", false), SVC_KEY_BAD_CHARACTER},
        {"a control character", "ab\x01" "cd", SVC_KEY_BAD_CHARACTER},
        {"UTF-16 without its mark", std::string("k\0e\0y\0", 6), SVC_KEY_UNKNOWN_TEXT},
        {"too long", std::string(16, 'k'), SVC_KEY_TOO_LONG},
    };
    for (const auto &c : cases) {
        char out[16];
        // The 'x' fill proves that a failure zeroes the whole buffer, instead of leaving part of a
        // key behind.
        memset(out, 'x', sizeof out);
        int result = SvcKeyFromFile((const unsigned char *)c.bytes.data(), c.bytes.size(), out, sizeof out);
        EXPECT_EQ(c.result, result) << c.name;
        if (c.result == SVC_KEY_OK) {
            EXPECT_STREQ(key.c_str(), out) << c.name;
        } else {
            EXPECT_EQ(std::string(sizeof out, '\0'), std::string(out, sizeof out)) << c.name;  // nothing kept
        }
    }
    // A key that fills the buffer exactly (15 characters and the terminator) fits.
    char out[16];
    std::string fits(15, 'k');
    EXPECT_EQ(SVC_KEY_OK, SvcKeyFromFile((const unsigned char *)fits.data(), fits.size(), out, sizeof out));
    EXPECT_EQ(fits, out);
}

// ---------------------------------------------------------------- time

TEST(ServiceTime, CivilDatesRoundTripAndKnownDays)
{
    // Covers about 2190 years on each side of 1970 in steps of 13 days. ASSERT stops at the first
    // day that fails to round-trip, rather than reporting thousands of failures.
    for (int32_t d = -800000; d <= 800000; d += 13) {
        int32_t y, m, day;
        SvcCivilFromDays(d, &y, &m, &day);
        ASSERT_EQ(d, SvcDaysFromCivil(y, m, day)) << d;
    }
    EXPECT_EQ(0, SvcDaysFromCivil(1970, 1, 1));
    // Day 0 is 1970-01-01, a Thursday, and the weekday numbering gives 4 for Thursday.
    EXPECT_EQ(4, SvcWeekday(0));                                // Thursday
    EXPECT_EQ(4, SvcWeekday(SvcDaysFromCivil(2026, 12, 10)));   // Thursday
    // A Monday or a Sunday both step back to the Friday before. The Saturday between them is not a
    // trading day.
    EXPECT_EQ(SvcDaysFromCivil(2026, 12, 4), SvcPrevTradingDay(SvcDaysFromCivil(2026, 12, 7)));  // Mon -> Fri
    EXPECT_EQ(SvcDaysFromCivil(2026, 12, 4), SvcPrevTradingDay(SvcDaysFromCivil(2026, 12, 6)));  // Sun -> Fri
    EXPECT_FALSE(SvcIsTradingDay(SvcDaysFromCivil(2026, 12, 5)));
}

TEST(ServiceTime, NewYorkOffsetFollowsDaylightSavingTime)
{
    struct {
        int64_t utc;
        int32_t hours;
    } cases[] = {
        {Utc(2026, 3, 8, 6, 59, 59), -5},  {Utc(2026, 3, 8, 7, 0, 0), -4},    // 2:00 EST becomes 3:00 EDT
        {Utc(2026, 11, 1, 5, 59, 59), -4}, {Utc(2026, 11, 1, 6, 0, 0), -5},   // 2:00 EDT becomes 1:00 EST
        {Utc(2026, 12, 10, 21, 0, 0), -5}, {Utc(2026, 7, 1, 12, 0, 0), -4},
        {Utc(2014, 11, 26, 21, 8, 7), -5}, {Utc(2013, 6, 27, 20, 0, 0), -4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.hours * 3600, SvcEasternOffset(c.utc)) << c.utc;
}

TEST(ServiceTime, TicksSinceAStampSurviveTheWrapAndALateStamp)
{
    struct Case { uint32_t now, since, expected; const char *label; } cases[] = {
        {1000, 400, 600, "ordinary"},
        {5, 0xFFFFFFF0u, 21, "across the wrap"},
        {400, 416, 0, "stamp taken after now was read"},
        {0xFFFFFFF0u, 5, 0, "late stamp across the wrap"},
        {7, 7, 0, "same tick"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, SvcTicksSince(c.now, c.since)) << c.label;
}

TEST(ServiceTime, DateAndTradeTimeTexts)
{
    char buf[64];
    int32_t dec10 = SvcDaysFromCivil(2026, 12, 10);
    // CSV dates have no leading zero on the day, an English month abbreviation and a two-digit
    // year.
    SvcFormatCsvDate(SvcDaysFromCivil(2026, 12, 9), buf, sizeof buf);
    EXPECT_STREQ("9-Dec-26", buf);
    SvcFormatCsvDate(SvcDaysFromCivil(2009, 1, 28), buf, sizeof buf);
    EXPECT_STREQ("28-Jan-09", buf);
    // NULL or an empty zone picks EST or EDT from the New York rule for that day. Times use a
    // 12-hour clock, so noon-hour times read 12:xxPM and midnight reads 12:00AM.
    SvcFormatTradeLong(dec10, 16 * 3600, NULL, buf, sizeof buf);
    EXPECT_STREQ("Dec 10, 4:00PM EST", buf);
    SvcFormatTradeTime(dec10, 9 * 3600 + 30 * 60, NULL, buf, sizeof buf);
    EXPECT_STREQ("9:30AM EST", buf);
    SvcFormatTradeTime(dec10, 12 * 3600 + 5 * 60 + 45, NULL, buf, sizeof buf);
    EXPECT_STREQ("12:05PM EST", buf);
    SvcFormatTradeLong(SvcDaysFromCivil(2013, 6, 27), 16 * 3600, NULL, buf, sizeof buf);
    EXPECT_STREQ("Jun 27, 4:00PM EDT", buf);
    // Another exchange's time keeps its own zone label, whatever New York's rule says.
    SvcFormatTradeLong(SvcDaysFromCivil(2013, 6, 27), 17 * 3600 + 35 * 60, "BST", buf, sizeof buf);
    EXPECT_STREQ("Jun 27, 5:35PM BST", buf);
    SvcFormatTradeTime(dec10, 0, "", buf, sizeof buf);
    EXPECT_STREQ("12:00AM EST", buf);
    // The stamp prints the given day and second of day unchanged, followed by Z.
    SvcFormatTradeStamp(SvcDaysFromCivil(2014, 11, 26), 16 * 3600 + 8 * 60 + 7, buf, sizeof buf);
    EXPECT_STREQ("2014-11-26T16:08:07Z", buf);
    char tiny[5];
    // "10-Dec-26" needs 10 bytes, but only 5 are given. The text is cut to fit and kept
    // terminated, and the returned length matches what was written.
    size_t n = SvcFormatCsvDate(dec10, tiny, sizeof tiny);  // cut, still terminated
    EXPECT_LT(n, sizeof tiny);
    EXPECT_EQ(n, strlen(tiny));
}

TEST(ServiceTime, DatesAreReadInBothFormats)
{
    struct {
        const char *text;
        int ok;
        int32_t y, m, d;
    } cases[] = {
        {"9-Dec-26", 1, 2026, 12, 9},  {"28-Apr-17", 1, 2017, 4, 28}, {"09-dec-2026", 1, 2026, 12, 9},
        {"2026-12-09", 1, 2026, 12, 9}, {"5-Jan-95", 1, 1995, 1, 5},  {"29-Feb-24", 1, 2024, 2, 29},
        {"29-Feb-23", 0, 0, 0, 0},     {"31-Apr-17", 0, 0, 0, 0},    {"2026-13-01", 0, 0, 0, 0},
        {"Date", 0, 0, 0, 0},          {"9-Dez-26", 0, 0, 0, 0},     {"9-Dec-26x", 0, 0, 0, 0},
        {"9-Dec-", 0, 0, 0, 0},        {"", 0, 0, 0, 0},             {"123-Dec-26", 0, 0, 0, 0},
        {"9-Dec-026", 0, 0, 0, 0},     {"2026-12-9", 1, 2026, 12, 9},
    };
    for (const auto &c : cases) {
        int32_t days = -1;
        EXPECT_EQ(c.ok, SvcParseDate(c.text, strlen(c.text), &days)) << c.text;
        if (c.ok) {
            EXPECT_EQ(SvcDaysFromCivil(c.y, c.m, c.d), days) << c.text;
        }
    }
}

// ---------------------------------------------------------------- simulated market

TEST(ServiceMarket, QuoteDependsOnlyOnTickerLetterCaseIgnoredAndTime)
{
    // 17:03:20 UTC is 12:03:20 EST. The trade time falls back to 12:03:15, the start of the
    // 15-second step that contains now.
    int64_t now = Utc(2026, 12, 10, 17, 3, 20);  // 12:03:20PM EST, in the session
    SvcQuote a, b, c;
    // Prices, id and exchange come from the ticker regardless of letter case, while the ticker
    // text is echoed back exactly as asked.
    SvcSimQuote("goog", now, &a);
    SvcSimQuote("GOOG", now, &b);
    SvcSimQuote("MSFT", now, &c);
    EXPECT_STREQ("goog", a.ticker);  // returned as asked
    EXPECT_STREQ("GOOG", b.ticker);
    EXPECT_EQ(a.last, b.last);
    EXPECT_EQ(a.prevClose, b.prevClose);
    EXPECT_STREQ(a.exchange, b.exchange);
    EXPECT_EQ(a.id, b.id);
    EXPECT_NE(a.last, c.last);
    EXPECT_NE(a.id, c.id);
    EXPECT_EQ(SvcDaysFromCivil(2026, 12, 10), a.tradeDay);
    EXPECT_EQ(12 * 3600 + 3 * 60 + 15, a.tradeSecond);  // the last 15-second step
}

// Quotes asked again come from a per-thread table keyed by the ticker's seed, its
// day and its step. Far more keys than the table holds, asked in two orders on
// several threads at once, must each give exactly the day the quote speaks of.
TEST(ServiceMarket, RepeatedQuotesAreTheirDaysOnEveryThread)
{
    // Two steps of one day, and four whole days (the same step, 1560, on each).
    const int64_t times[] = {Utc(2026, 12, 10, 17, 3, 20), Utc(2026, 12, 10, 17, 3, 35),
                             Utc(2026, 12, 10, 23, 0, 0), Utc(2026, 12, 14, 13, 0, 0),
                             Utc(2026, 12, 9, 23, 0, 0),  Utc(2026, 12, 8, 23, 0, 0)};
    // Each expectation is computed straight from SvcMarketDay and SvcSimDay, not from SvcSimQuote.
    // Today's close is taken at the current step, and the previous trading day's close at the full
    // session. This gives a reference independent of any table of repeated quotes.
    struct Expected {
        std::string ticker;
        int64_t utc;
        int64_t last, prevClose;
    };
    std::vector<Expected> expected;
    // 400 tickers times 6 times gives 2400 keys, spread over two steps of Dec 10 and four whole
    // days. Every seventh ticker is lower-case, so two spellings share one seed.
    for (int i = 0; i < 400; i++) {
        std::string ticker = "T" + std::to_string(i);
        if (i % 7 == 0)
            ticker = "t" + std::to_string(i);  // the same seed as "T<i>": the same prices
        for (int64_t utc : times) {
            int32_t day, steps;
            SvcMarketDay(utc, &day, &steps);
            SvcDay today, before;
            SvcSimDay(ticker.c_str(), day, steps, &today);
            SvcSimDay(ticker.c_str(), SvcPrevTradingDay(day), SVC_SESSION_STEPS, &before);
            expected.push_back({ticker, utc, today.close, before.close});
        }
    }
    auto check = [&](int thread, int *wrong) {
        for (int round = 0; round < 3; round++) {
            for (size_t n = 0; n < expected.size(); n++) {
                // Forwards, backwards, then strided: hits, misses and reused slots.
                size_t k = round == 0 ? n : round == 1 ? expected.size() - 1 - n : (n * 7919 + thread) % expected.size();
                const Expected &e = expected[k];
                SvcQuote q;
                SvcSimQuote(e.ticker.c_str(), e.utc, &q);
                // The ticker text is also compared, so a repeated quote answered for another
                // spelling of the same seed would count as wrong.
                if (q.last != e.last || q.prevClose != e.prevClose || e.ticker != q.ticker)
                    (*wrong)++;
            }
        }
    };
    // Each thread counts into its own slot, so no counter is shared. The main thread runs as
    // thread 0 alongside the three it starts.
    int wrong[4] = {0, 0, 0, 0};
    std::vector<std::thread> threads;
    for (int t = 1; t < 4; t++)
        threads.emplace_back(check, t, &wrong[t]);
    check(0, &wrong[0]);
    for (auto &t : threads)
        t.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(0, wrong[t]) << "thread " << t;
}

TEST(ServiceMarket, LastTradeFollowsTheSession)
{
    struct {
        const char *label;
        int64_t utc;
        int y, m, d;
        int32_t second;
    } cases[] = {
        {"before the open", Utc(2026, 12, 10, 14, 29, 59), 2026, 12, 9, 16 * 3600},
        {"at the open", Utc(2026, 12, 10, 14, 30, 0), 2026, 12, 10, 9 * 3600 + 30 * 60},
        {"after the close", Utc(2026, 12, 10, 23, 0, 0), 2026, 12, 10, 16 * 3600},
        {"saturday", Utc(2026, 12, 12, 15, 0, 0), 2026, 12, 11, 16 * 3600},
        {"monday before the open", Utc(2026, 12, 14, 13, 0, 0), 2026, 12, 11, 16 * 3600},
        {"summer, during the session", Utc(2026, 7, 1, 14, 0, 0), 2026, 7, 1, 10 * 3600},
    };
    for (const auto &c : cases) {
        SvcQuote q;
        SvcSimQuote("IBM", c.utc, &q);
        EXPECT_EQ(SvcDaysFromCivil(c.y, c.m, c.d), q.tradeDay) << c.label;
        EXPECT_EQ(c.second, q.tradeSecond) << c.label;
    }
}

TEST(ServiceMarket, PriceWalksThroughTheDayFromOpenToClose)
{
    const char *ticker = "AAPL";
    int32_t day = SvcDaysFromCivil(2026, 12, 10);
    SvcDay full, at0, cut;
    SvcSimDay(ticker, day, SVC_SESSION_STEPS, &full);
    // Zero steps is the day before any trading: its close, high and low all equal its open, and
    // that open is the full day's open too.
    SvcSimDay(ticker, day, 0, &at0);
    EXPECT_EQ(full.open, at0.close);
    EXPECT_EQ(at0.open, at0.high);
    EXPECT_EQ(at0.open, at0.low);
    std::vector<int32_t> steps;
    // Every step is checked from 1 to 60, then every 20th step up to the last, and finally the
    // full session.
    for (int32_t s = 1; s <= 60; s++)
        steps.push_back(s);
    for (int32_t s = 80; s < SVC_SESSION_STEPS; s += 20)
        steps.push_back(s);
    steps.push_back(SVC_SESSION_STEPS);
    int distinct = 0;
    int64_t previous = at0.close;
    for (int32_t s : steps) {
        SvcSimDay(ticker, day, s, &cut);
        EXPECT_LE(cut.low, cut.close) << s;
        EXPECT_GE(cut.high, cut.close) << s;
        EXPECT_GE(cut.high, full.low) << s;
        // A step moves the price a little, never a jump (20 steps: at most a few percent).
        EXPECT_LT(llabs(cut.close - previous), previous / 25 + 2) << s;
        if (cut.close != previous)
            distinct++;
        previous = cut.close;
    }
    // After the final step, the partial day matches the full day's close. More than 20 changes in
    // the loop show the price really moves.
    EXPECT_EQ(full.close, previous);
    EXPECT_GT(distinct, 20);
    EXPECT_GE(full.high, full.low);
    EXPECT_GT(full.volume, 0);
}

TEST(ServiceMarket, HistoryAgreesWithTheQuoteAndCoversOneYearOfTradingDays)
{
    const int64_t times[] = {Utc(2026, 12, 10, 17, 3, 20), Utc(2026, 12, 10, 23, 0, 0),
                             Utc(2026, 12, 13, 12, 0, 0), Utc(2026, 3, 9, 13, 45, 0)};
    const char *tickers[] = {"GOOG", "ibm", "BRK.B", "Z"};
    SvcHistory *h = (SvcHistory *)malloc(sizeof(SvcHistory));
    for (int64_t now : times) {
        for (const char *ticker : tickers) {
            SvcQuote q;
            SvcSimQuote(ticker, now, &q);
            SvcSimHistory(ticker, now, h);
            // A year of trading days back from the trade day gives between 250 and 262 rows,
            // newest first. Row 0 is the quote's own day and close, and row 1 holds its previous
            // close.
            ASSERT_GE(h->count, 250) << ticker;
            ASSERT_LE(h->count, 262) << ticker;
            EXPECT_EQ(q.tradeDay, h->days[0].day) << ticker;
            EXPECT_EQ(q.last, h->days[0].close) << ticker << " " << now;
            EXPECT_EQ(q.prevClose, h->days[1].close) << ticker << " " << now;
            EXPECT_GT(h->days[h->count - 1].day, h->days[0].day - 365);
            for (int32_t i = 0; i < h->count; i++) {
                const SvcDay &d = h->days[i];
                ASSERT_TRUE(SvcIsTradingDay(d.day));
                if (i > 0) {
                    ASSERT_LT(d.day, h->days[i - 1].day);
                    // The walk is believable: no day moves more than a fifth.
                    int64_t before = d.close, after = h->days[i - 1].close;
                    // Multiplying by 5 avoids a division. For example, with a close before of
                    // 10000 cents, the move must satisfy move * 5 < 10005, so at most 2000 cents.
                    ASSERT_LT(llabs(after - before) * 5, before + 5) << ticker << " " << i;
                }
                ASSERT_GT(d.low, 0);
                ASSERT_LE(d.low, d.open);
                ASSERT_LE(d.low, d.close);
                ASSERT_GE(d.high, d.open);
                ASSERT_GE(d.high, d.close);
                ASSERT_GE(d.volume, 0);
            }
        }
    }
    // A finished day never changes: its row is the same a week later.
    SvcSimHistory("GOOG", Utc(2026, 12, 10, 23, 0, 0), h);
    SvcDay dec10 = h->days[0];
    SvcSimHistory("GOOG", Utc(2026, 12, 17, 23, 0, 0), h);
    EXPECT_EQ(dec10.day, h->days[5].day);
    EXPECT_EQ(dec10.close, h->days[5].close);
    EXPECT_EQ(dec10.high, h->days[5].high);
    free(h);
}

TEST(ServiceMarket, TickersSpreadOverExchangesAndPriceLevels)
{
    int nasdaq = 0, nyse = 0, above1000 = 0, below20 = 0;
    int64_t now = Utc(2026, 12, 10, 23, 0, 0);
    for (int i = 0; i < 400; i++) {
        std::string t = "T" + std::to_string(i);
        SvcQuote q;
        SvcSimQuote(t.c_str(), now, &q);
        nasdaq += strcmp(q.exchange, "NASDAQ") == 0;
        nyse += strcmp(q.exchange, "NYSE") == 0;
        // Prices are in cents, so 100000 means 1000.00 and 2000 means 20.00. Ids always have six
        // digits.
        above1000 += q.last >= 100000;
        below20 += q.last < 2000;
        EXPECT_GT(q.last, 0);
        EXPECT_GE(q.id, 100000u);
        EXPECT_LT(q.id, 1000000u);
    }
    EXPECT_GT(nasdaq, 100);
    EXPECT_GT(nyse, 100);
    EXPECT_GT(above1000, 0);
    EXPECT_GT(below20, 0);
}

// ---------------------------------------------------------------- CSV source

TEST(ServiceCsv, LegacyHistoryKeepsTheNewestYear)
{
    std::string text = ReadFile(FixturePath("legacy/history-AAPL-2012-04-03-to-2017-04-28.csv"));
    ASSERT_FALSE(text.empty());
    SvcHistory *h = (SvcHistory *)malloc(sizeof(SvcHistory));
    // Only the newest 252 rows of five years are kept. They run from 2017-04-28 back to
    // 2016-04-29, which is 364 days earlier. Prices become cents, so 144.09 is read as 14409.
    EXPECT_EQ(252, SvcCsvParseText(text.data(), text.size(), h));
    EXPECT_EQ(SvcDaysFromCivil(2017, 4, 28), h->days[0].day);
    EXPECT_EQ(14409, h->days[0].open);
    EXPECT_EQ(14430, h->days[0].high);
    EXPECT_EQ(14327, h->days[0].low);
    EXPECT_EQ(14365, h->days[0].close);
    EXPECT_EQ(20860358, h->days[0].volume);
    EXPECT_EQ(SvcDaysFromCivil(2016, 4, 29), h->days[251].day);
    EXPECT_EQ(9374, h->days[251].close);

    // Missing values of the DIS file ("1-Aug-12,-,-,-,49.14,0") and GOOG's "-"
    // volumes stay missing; only the close is needed.
    text = ReadFile(FixturePath("legacy/history-DIS-2012-04-03-to-2017-04-28.csv"));
    // Rows are stored newest first, so 2-Aug-12 is row 0. A "-" cell becomes SVC_MISSING, while a
    // written 0 volume stays 0. The DIS file read just above is parsed only after this inline
    // text.
    std::string dis = "Date,Open,High,Low,Close,Volume\n1-Aug-12,-,-,-,49.14,0\n2-Aug-12,1,2,0.5,1.5,-\n";
    EXPECT_EQ(2, SvcCsvParseText(dis.data(), dis.size(), h));
    EXPECT_EQ(SVC_MISSING, h->days[1].open);
    EXPECT_EQ(4914, h->days[1].close);
    EXPECT_EQ(0, h->days[1].volume);
    EXPECT_EQ(SVC_MISSING, h->days[0].volume);
    EXPECT_EQ(252, SvcCsvParseText(text.data(), text.size(), h));
    free(h);
}

TEST(ServiceCsv, RowOrderHeaderNamesAndBadRows)
{
    // All three layouts must give rows identical to the newest-first file. Rows are sorted newest
    // first whatever the file order, and the header is optional. A UTF-8 mark, quoted column names
    // and an extra Adj Close column are all handled. Rows with garbage, no close or an impossible
    // date are skipped. For a repeated date, the first row read is kept.
    const char *newestFirst = "Date,Open,High,Low,Close,Volume\n"
                              "10-Dec-26,11.00,12.00,10.00,11.50,300\n"
                              "9-Dec-26,10.00,11.00,9.00,10.50,200\n"
                              "8-Dec-26,9.00,10.00,8.00,9.50,100\n";
    const char *shuffled = "8-Dec-26,9.00,10.00,8.00,9.50,100\r\n"
                           "10-Dec-26,11.00,12.00,10.00,11.50,300\r\n"
                           "9-Dec-26,10.00,11.00,9.00,10.50,200";  // no header, last line without line feed
    const char *renamed = "\xEF\xBB\xBF\"Date\",\"Open\",\"High\",\"Low\",\"Close\",\"Adj Close\",\"Volume\"\n"
                          "2026-12-09,10.00,11.00,9.00,10.50,10.40,200\n"
                          "2026-12-10,11,12,10,11.5,11.4,300\n"
                          "garbage line\n"
                          "2026-12-08,9.00,10.00,8.00,9.50,9.40,100\n"
                          "2026-12-10,99,99,99,99,99,99\n"  // a second row for a date: the first wins
                          "2026-12-07,1,1,1,-,1,1\n"        // no close: skipped
                          "2026-13-01,1,1,1,1,1,1\n";
    // Columns are matched by name whatever their order or letter case. Columns the file lacks come
    // back as SVC_MISSING.
    const char *reordered = "volume,close,date\n100,9.50,8-Dec-26\n300,11.50,10-Dec-26\n200,10.50,9-Dec-26\n";
    SvcHistory *expected = (SvcHistory *)malloc(sizeof(SvcHistory));
    SvcHistory *h = (SvcHistory *)malloc(sizeof(SvcHistory));
    ASSERT_EQ(3, SvcCsvParseText(newestFirst, strlen(newestFirst), expected));
    EXPECT_EQ(SvcDaysFromCivil(2026, 12, 10), expected->days[0].day);
    EXPECT_EQ(1150, expected->days[0].close);
    EXPECT_EQ(950, expected->days[2].close);
    for (const char *text : {shuffled, renamed}) {
        ASSERT_EQ(3, SvcCsvParseText(text, strlen(text), h)) << text;
        EXPECT_EQ(0, memcmp(expected->days, h->days, 3 * sizeof(SvcDay))) << text;
    }
    ASSERT_EQ(3, SvcCsvParseText(reordered, strlen(reordered), h));
    EXPECT_EQ(1150, h->days[0].close);
    EXPECT_EQ(300, h->days[0].volume);
    EXPECT_EQ(SVC_MISSING, h->days[0].open);
    // Empty text, or a file without a Close column, yields no rows.
    EXPECT_EQ(0, SvcCsvParseText("", 0, h));
    const char *noClose = "Date,Open\n9-Dec-26,1.00\n";
    EXPECT_EQ(0, SvcCsvParseText(noClose, strlen(noClose), h));
    free(expected);
    free(h);
}

TEST(ServiceCsv, OldestFirstFileOfManyYearsKeepsTheNewestYear)
{
    // Every calendar day from 2006 to 2026 is written, oldest first, with a close of (day mod
    // 1000).25. Only the 365 newest days are kept, down to last - 364. For example, a day number
    // ending in 123 gives a close of 12325 cents.
    std::string text = "Date,Open,High,Low,Close,Volume\n";
    int32_t first = SvcDaysFromCivil(2006, 1, 2);
    int32_t last = SvcDaysFromCivil(2026, 12, 10);
    for (int32_t d = first; d <= last; d++) {
        char date[16];
        SvcFormatCsvDate(d, date, sizeof date);
        text += std::string(date) + ",1,1,1," + std::to_string(d % 1000) + ".25,5\n";
    }
    SvcHistory *h = (SvcHistory *)malloc(sizeof(SvcHistory));
    ASSERT_EQ(365, SvcCsvParseText(text.data(), text.size(), h));
    EXPECT_EQ(last, h->days[0].day);
    EXPECT_EQ(last - 364, h->days[364].day);
    EXPECT_EQ((int64_t)(last % 1000) * 100 + 25, h->days[0].close);
    free(h);
}

TEST(ServiceCsv, FilesAreFoundByTickerAndDevicesAreNeverOpened)
{
    std::string dir = svctest::TempDir("svc_csv");
    ASSERT_FALSE(dir.empty());
    svctest::WriteFile(dir + "/AAPL.csv", "Date,Open,High,Low,Close,Volume\n"
                                          "10-Dec-26,1,1,1,101.50,7\n9-Dec-26,1,1,1,100.00,7\n");
    svctest::WriteFile(dir + "/EMPTY.csv", "Date,Open,High,Low,Close,Volume\n");
    SvcHistory *h = (SvcHistory *)malloc(sizeof(SvcHistory));
    // The lower-case ticker finds the upper-case file, and a directory with a trailing slash works
    // the same. Load returns 1 and fills the rows.
    EXPECT_EQ(1, SvcCsvLoad(dir.c_str(), "aapl", h));
    EXPECT_EQ(2, h->count);
    EXPECT_EQ(1, SvcCsvLoad((dir + "/").c_str(), "AAPL", h));
    SvcQuote q;
    // A CSV quote takes its last price from the newest row's close and its previous close from the
    // next row. Its trade time is 4:00PM on the newest row's date.
    SvcCsvQuote("aapl", h, &q);
    EXPECT_STREQ("aapl", q.ticker);
    EXPECT_EQ(10150, q.last);
    EXPECT_EQ(10000, q.prevClose);
    EXPECT_EQ(SvcDaysFromCivil(2026, 12, 10), q.tradeDay);
    EXPECT_EQ(16 * 3600, q.tradeSecond);
    // A missing file, a file without rows, Windows device names in any case or with an extension,
    // path separators, an empty name and an exchange prefix all fail. Each failure resets count to
    // 0, which the preset 77 makes visible.
    const char *unknown[] = {"MSFT", "EMPTY", "CON", "nul", "Com1", "LPT9.X", "AUX", "../AAPL", "A/B", "",
                             "AAPL:x", "NASDAQ:AAPL"};
    for (const char *t : unknown) {
        h->count = 77;
        EXPECT_EQ(0, SvcCsvLoad(dir.c_str(), t, h)) << t;
        EXPECT_EQ(0, h->count) << t;
    }
    free(h);
    svctest::RemoveTree(dir);
}

// ---------------------------------------------------------------- answers

static SvcQuote MakeQuote(const char *ticker, const char *exchange, int64_t last, int64_t prev)
{
    SvcQuote q;
    // Zero-filling leaves every field not set below at 0. Every quote gets the same id and the
    // trade time 2014-11-26 16:08:07.
    memset(&q, 0, sizeof q);
    strcpy(q.ticker, ticker);
    strcpy(q.exchange, exchange);
    q.id = 358464;
    q.last = last;
    q.prevClose = prev;
    q.tradeDay = SvcDaysFromCivil(2014, 11, 26);
    q.tradeSecond = 16 * 3600 + 8 * 60 + 7;
    return q;
}

TEST(ServiceAnswer, QuoteBodyHasTheLegacyLineLayout)
{
    // The three quotes cover a rise, a fall and no change. For example, 4775 - 4747 = 28 cents
    // gives c "+0.28" and cp 28 / 47.47 = 0.5898%, printed as 0.59, with ccol "chg". For goog,
    // -429 / 1262.89 = -0.3397% gives "-0.34" with "chr", and an unchanged price gives "chb". l
    // and l_cur are grouped; l_fix and pcls_fix are not.
    SvcQuote quotes[3] = {MakeQuote("MSFT", "NASDAQ", 4775, 4747), MakeQuote("goog", "NASDAQ", 125860, 126289),
                          MakeQuote("X", "NYSE", 1000, 1000)};
    char buf[4096];
    SvcText t;
    SvcTextInit(&t, buf, sizeof buf);
    SvcFormatQuoteBody(quotes, 3, &t);
    ASSERT_FALSE(t.overflow);
    const char *expected = "// [\n"
                           "{\n"
                           "\"id\" : \"358464\"\n"
                           ",\"t\" : \"MSFT\"\n"
                           ",\"e\" : \"NASDAQ\"\n"
                           ",\"l\" : \"47.75\"\n"
                           ",\"l_fix\" : \"47.75\"\n"
                           ",\"l_cur\" : \"47.75\"\n"
                           ",\"s\" : \"0\"\n"
                           ",\"ltt\" : \"4:08PM EST\"\n"
                           ",\"lt\" : \"Nov 26, 4:08PM EST\"\n"
                           ",\"lt_dts\" : \"2014-11-26T16:08:07Z\"\n"
                           ",\"c\" : \"+0.28\"\n"
                           ",\"c_fix\" : \"0.28\"\n"
                           ",\"cp\" : \"0.59\"\n"
                           ",\"cp_fix\" : \"0.59\"\n"
                           ",\"ccol\" : \"chg\"\n"
                           ",\"pcls_fix\" : \"47.47\"\n"
                           "}\n"
                           ",{\n"
                           "\"id\" : \"358464\"\n"
                           ",\"t\" : \"goog\"\n"
                           ",\"e\" : \"NASDAQ\"\n"
                           ",\"l\" : \"1,258.60\"\n"
                           ",\"l_fix\" : \"1258.60\"\n"
                           ",\"l_cur\" : \"1,258.60\"\n"
                           ",\"s\" : \"0\"\n"
                           ",\"ltt\" : \"4:08PM EST\"\n"
                           ",\"lt\" : \"Nov 26, 4:08PM EST\"\n"
                           ",\"lt_dts\" : \"2014-11-26T16:08:07Z\"\n"
                           ",\"c\" : \"-4.29\"\n"
                           ",\"c_fix\" : \"-4.29\"\n"
                           ",\"cp\" : \"-0.34\"\n"
                           ",\"cp_fix\" : \"-0.34\"\n"
                           ",\"ccol\" : \"chr\"\n"
                           ",\"pcls_fix\" : \"1262.89\"\n"
                           "}\n"
                           ",{\n"
                           "\"id\" : \"358464\"\n"
                           ",\"t\" : \"X\"\n"
                           ",\"e\" : \"NYSE\"\n"
                           ",\"l\" : \"10.00\"\n"
                           ",\"l_fix\" : \"10.00\"\n"
                           ",\"l_cur\" : \"10.00\"\n"
                           ",\"s\" : \"0\"\n"
                           ",\"ltt\" : \"4:08PM EST\"\n"
                           ",\"lt\" : \"Nov 26, 4:08PM EST\"\n"
                           ",\"lt_dts\" : \"2014-11-26T16:08:07Z\"\n"
                           ",\"c\" : \"0.00\"\n"
                           ",\"c_fix\" : \"0.00\"\n"
                           ",\"cp\" : \"0.00\"\n"
                           ",\"cp_fix\" : \"0.00\"\n"
                           ",\"ccol\" : \"chb\"\n"
                           ",\"pcls_fix\" : \"10.00\"\n"
                           "}\n"
                           "]\n";
    EXPECT_STREQ(expected, buf);

    // The six keys the program reads start their lines exactly like the legacy
    // recording's lines do.
    std::string legacy = ReadFile(FixturePath("legacy/info-MSFT-2014-11-26.txt"));
    // These six keys must each begin a line in both the legacy recording and this output.
    for (const char *prefix : {",\"t\" : \"", ",\"e\" : \"", ",\"l\" : \"", ",\"c\" : \"", ",\"lt\" : \"",
                               ",\"ccol\" : \""}) {
        EXPECT_NE(std::string::npos, legacy.find(std::string("\n") + prefix)) << prefix;
        EXPECT_NE(nullptr, strstr(buf, (std::string("\n") + prefix).c_str())) << prefix;
    }
    EXPECT_EQ(0, legacy.compare(legacy.size() - 4, 4, "}\n]\n"));

    SvcTextInit(&t, buf, sizeof buf);
    // With no quotes, only the opening and closing lines are written.
    SvcFormatQuoteBody(quotes, 0, &t);
    EXPECT_STREQ("// [\n]\n", buf);
}

TEST(ServiceAnswer, HistoryBodyRowsAndLimit)
{
    // calloc leaves the unused rows zeroed.
    SvcHistory *h = (SvcHistory *)calloc(1, sizeof(SvcHistory));
    h->count = 2;
    h->days[0] = SvcDay{SvcDaysFromCivil(2026, 12, 10), 14409, 14430, 14327, 14365, 20860358};
    // Missing cells print as "-", and prices print as cents with two decimals and no grouping.
    h->days[1] = SvcDay{SvcDaysFromCivil(2026, 12, 9), SVC_MISSING, SVC_MISSING, SVC_MISSING, 4914, SVC_MISSING};
    std::vector<char> buf(40000);
    SvcText t;
    SvcTextInit(&t, buf.data(), buf.size());
    SvcFormatHistoryBody(h, 32000, &t);
    EXPECT_STREQ("Date,Open,High,Low,Close,Volume\n"
                 "10-Dec-26,144.09,144.30,143.27,143.65,20860358\n"
                 "9-Dec-26,-,-,-,49.14,-\n",
                 buf.data());

    // Rows that would pass the limit are left out, whole, oldest first.
    h->count = SVC_HISTORY_DAYS;
    // With such values, each row is about 90 bytes: a date of up to 9 characters, four
    // 15-character prices and a 15-digit volume, with separators. A 31000-byte limit therefore
    // stops within one row of it. Because rows run newest first, whole rows are dropped from the
    // oldest end.
    for (int i = 0; i < SVC_HISTORY_DAYS; i++)
        h->days[i] = SvcDay{SvcDaysFromCivil(2026, 12, 10) - i, 99999999999999, 99999999999999,
                            99999999999999, 99999999999999, 999999999999999};
    SvcTextInit(&t, buf.data(), buf.size());
    SvcFormatHistoryBody(h, 31000, &t);
    EXPECT_FALSE(t.overflow);
    EXPECT_LE(t.length, 31000u);
    EXPECT_GT(t.length, 31000u - 100);
    EXPECT_EQ('\n', buf[t.length - 1]);
    free(h);
}

TEST(ServiceAnswer, WholeAnswersHaveHeaderLengthAndEndMarker)
{
    // A source with no directory answers from the simulated market, as the first cases show.
    SvcSource sim = {nullptr, nullptr, nullptr};
    SvcRequest request;
    SvcAnswer answer;
    int64_t now = Utc(2026, 12, 10, 17, 3, 20);
    struct {
        const char *line;
        int status;
        const char *type;
        const char *bodyEnd;
    } cases[] = {
        {"GET /finance/info?client=ig&q=GOOG,xyz, HTTP/1.0", 200, "text/javascript", "}\n]\n"},
        {"GET /finance/info?client=ig&q=, HTTP/1.0", 200, "text/javascript", "// [\n]\n"},
        {"GET /finance/historical?q=GOOG&output=csv HTTP/1.0", 200, "text/csv", "\n"},
        {"GET /nothing HTTP/1.0", 404, "text/plain", "Not Found\n"},
        {"GET /finance/info?client=ig HTTP/1.0", 400, "text/plain", "Bad Request\n"},
    };
    for (const auto &c : cases) {
        // The parse result is not checked here because the request itself carries the status.
        // SvcBuildAnswer returns 1 and builds an answer even for 400 and 404.
        SvcParseRequestLine(c.line, strlen(c.line), &request);
        ASSERT_EQ(1, SvcBuildAnswer(&sim, &request, now, &answer)) << c.line;
        std::string text(answer.bytes, answer.length);
        EXPECT_EQ(c.status, answer.status) << c.line;
        std::string status = c.status == 200 ? "HTTP/1.0 200 OK\r\n"
                             : c.status == 404 ? "HTTP/1.0 404 Not Found\r\n"
                                               : "HTTP/1.0 400 Bad Request\r\n";
        EXPECT_EQ(0, text.compare(0, status.size(), status)) << c.line;
        size_t end = text.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, end) << c.line;
        std::string header = text.substr(0, end + 4);
        std::string body = text.substr(end + 4);
        EXPECT_NE(std::string::npos, header.find("Content-Type: " + std::string(c.type))) << c.line;
        // Content-Length must equal the byte count after the blank line. For the history case, the
        // whole answer must also fit SVC_HISTORY_ANSWER_MAX, and its body uses bare line feeds.
        EXPECT_NE(std::string::npos, header.find("Content-Length: " + std::to_string(body.size()) + "\r\n"))
            << c.line;
        EXPECT_NE(std::string::npos, header.find("Connection: close\r\n")) << c.line;
        EXPECT_EQ(0, body.compare(body.size() - strlen(c.bodyEnd), strlen(c.bodyEnd), c.bodyEnd)) << c.line;
        if (strstr(c.line, "historical")) {
            EXPECT_EQ(0, body.compare(0, 32, "Date,Open,High,Low,Close,Volume\n"));
            EXPECT_EQ(std::string::npos, body.find('\r'));
            EXPECT_LE(text.size(), (size_t)SVC_HISTORY_ANSWER_MAX);
        }
        // Freeing also clears the bytes pointer, so a second free or a stale read would meet a
        // null pointer.
        SvcAnswerFree(&answer);
        EXPECT_EQ(nullptr, answer.bytes);
    }

    // The CSV source says "no data file" for a ticker without a file, with every
    // other cell empty, and has no history for it.
    std::string dir = svctest::TempDir("svc_answer");
    // The IBM file has no header and lists its oldest row first. Its quote is 148.50 against
    // 150.00, so c is "-1.50" and the trade time is Dec 10 4:00PM.
    svctest::WriteFile(dir + "/IBM.csv", "9-Dec-26,1,1,1,150.00,1\n10-Dec-26,1,1,1,148.50,1\n");
    SvcSource csv = {dir.c_str(), nullptr, nullptr};
    const char *quoteLine = "GET /finance/info?client=ig&q=NOPE,ibm,NADA, HTTP/1.0";
    SvcParseRequestLine(quoteLine, strlen(quoteLine), &request);
    ASSERT_EQ(1, SvcBuildAnswer(&csv, &request, now, &answer));
    std::string text(answer.bytes, answer.length);
    // A ticker without a file still gets a full record, in request order. Its id comes from
    // SvcTickerId, its exchange reads "no data file" and every other value is empty.
    std::string nope = "{\n\"id\" : \"" + std::to_string(SvcTickerId("NOPE")) +
                       "\"\n,\"t\" : \"NOPE\"\n,\"e\" : \"no data file\"\n,\"l\" : \"\"\n,\"l_fix\" : \"\"\n"
                       ",\"l_cur\" : \"\"\n,\"s\" : \"\"\n,\"ltt\" : \"\"\n,\"lt\" : \"\"\n,\"lt_dts\" : \"\"\n"
                       ",\"c\" : \"\"\n,\"c_fix\" : \"\"\n,\"cp\" : \"\"\n,\"cp_fix\" : \"\"\n,\"ccol\" : \"\"\n"
                       ",\"pcls_fix\" : \"\"\n}\n";
    EXPECT_NE(std::string::npos, text.find("// [\n" + nope)) << text;  // the first record, whole
    EXPECT_NE(std::string::npos, text.find(",\"t\" : \"NADA\"\n,\"e\" : \"no data file\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find(",{\n\"id\" : \""));
    EXPECT_NE(std::string::npos, text.find(",\"t\" : \"ibm\"\n"));
    EXPECT_NE(std::string::npos, text.find(",\"c\" : \"-1.50\"\n"));
    EXPECT_NE(std::string::npos, text.find(",\"lt\" : \"Dec 10, 4:00PM EST\"\n"));
    EXPECT_EQ(0, text.compare(text.size() - 4, 4, "}\n]\n"));
    SvcAnswerFree(&answer);
    const char *historyLine = "GET /finance/historical?q=NOPE&output=csv HTTP/1.0";
    SvcParseRequestLine(historyLine, strlen(historyLine), &request);
    // History for a ticker with no file answers 404 rather than an empty CSV.
    ASSERT_EQ(1, SvcBuildAnswer(&csv, &request, now, &answer));
    EXPECT_EQ(404, answer.status);
    SvcAnswerFree(&answer);
    svctest::RemoveTree(dir);
}

}  // namespace
