// The quote request text and the ticker check.
#include "stocks/request.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "stocks/stock_item.h"

namespace {

// Owns a List that is cleared on construction and freed on destruction, so each case starts from
// an empty list.
struct StockListFixture {
    List list;
    StockListFixture() { ListClear(&list); }
    ~StockListFixture() { ListFreeAll(&list); }
    void Add(const char *ticker)
    {
        StockItem item;
        memset(&item, 0, sizeof item);
        // Each item starts zeroed, and snprintf cuts a ticker that is longer than the field.
        snprintf(item.ticker, sizeof item.ticker, "%s", ticker);
        // The list holds a copy of the item, so the node pointer is set in that copy, making each
        // stored item point at its own node.
        ListNode *node = ListAppendCopy(&list, &item, sizeof item);
        ((StockItem *)node->data)->node = node;
    }
};

// Each ticker is followed by a comma, the last one too, and then " HTTP/1.0" and an empty line. An
// empty ticker still contributes its comma.
TEST(QuoteRequest, ExactBytes)
{
    struct Case {
        std::vector<const char *> tickers;
        const char *request;
    } cases[] = {
        {{"GOOG"}, "GET /finance/info?client=ig&q=GOOG, HTTP/1.0\r\n\r\n"},
        {{"GOOG", "XYZ"}, "GET /finance/info?client=ig&q=GOOG,XYZ, HTTP/1.0\r\n\r\n"},
        {{""}, "GET /finance/info?client=ig&q=, HTTP/1.0\r\n\r\n"},
        {{"goog", "BRK.B", "^GSPC"}, "GET /finance/info?client=ig&q=goog,BRK.B,^GSPC, HTTP/1.0\r\n\r\n"},
        // A ticker only another program could store is left out, not sent broken.
        {{"A B", "MSFT"}, "GET /finance/info?client=ig&q=MSFT, HTTP/1.0\r\n\r\n"},
    };
    for (const Case &c : cases) {
        StockListFixture f;
        for (const char *t : c.tickers)
            f.Add(t);
        char out[QUOTE_REQUEST_SIZE];
        QuoteRequestFormat(out, sizeof out, &f.list);
        EXPECT_STREQ(out, c.request);
    }
}

// An empty list returns 0 and zeroes every byte of the buffer, not only the first.
TEST(QuoteRequest, EmptyListGivesAllZeroBytes)
{
    StockListFixture f;
    char out[QUOTE_REQUEST_SIZE];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(QuoteRequestFormat(out, sizeof out, &f.list), 0);
    for (size_t i = 0; i < sizeof out; i++)
        ASSERT_EQ(out[i], 0) << i;
}

TEST(QuoteRequest, HoldsExactly253LongestTickersAndNeverWritesPastTheBuffer)
{
    StockListFixture f;
    for (int i = 0; i < 253; i++) {
        char t[16];
        // "T" and 14 zero-padded digits give 15 characters, distinct for each i.
        snprintf(t, sizeof t, "T%014d", i);  // 15 characters
        ASSERT_TRUE(QuoteRequestHasRoom(&f.list, t, QUOTE_REQUEST_SIZE)) << i;
        f.Add(t);
    }
    // With 253 already listed, even a one-character ticker is refused, here with a buffer 14 bytes
    // smaller.
    EXPECT_FALSE(QuoteRequestHasRoom(&f.list, "X", QUOTE_REQUEST_SIZE - 14));
    // The 254th ticker is refused at full size.
    EXPECT_FALSE(QuoteRequestHasRoom(&f.list, "T00000000000253", QUOTE_REQUEST_SIZE));
    // The vector is 64 bytes longer than the size passed and filled with '#', so any write past
    // QUOTE_REQUEST_SIZE shows up.
    std::vector<char> out(QUOTE_REQUEST_SIZE + 64, '#');
    EXPECT_EQ(QuoteRequestFormat(out.data(), QUOTE_REQUEST_SIZE, &f.list), 253);
    size_t length = strlen(out.data());
    // The prefix "GET /finance/info?client=ig&q=" is 30 characters, and each ticker takes 16 (15
    // characters and a comma). In all, 30 + 4048 + 14 = 4092 bytes.
    EXPECT_EQ(length + 1, 30u + 253u * 16u + 14u);  // 14: the suffix and the terminating zero
    // The last 15 characters are the final digit of T00000000000252, its comma and the suffix.
    EXPECT_EQ(std::string(out.data() + length - 15), "2, HTTP/1.0\r\n\r\n");
    for (size_t i = QUOTE_REQUEST_SIZE; i < out.size(); i++)
        ASSERT_EQ(out[i], '#');

    // A list written by another program may hold more: the rest is left out.
    f.Add("T00000000000253");
    // Add does not consult QuoteRequestHasRoom, so the list now holds 255 while the request still
    // stops at 253.
    f.Add("T00000000000254");
    EXPECT_EQ(QuoteRequestFormat(out.data(), QUOTE_REQUEST_SIZE, &f.list), 253);
    EXPECT_LT(strlen(out.data()), (size_t)QUOTE_REQUEST_SIZE);
    for (size_t i = QUOTE_REQUEST_SIZE; i < out.size(); i++)
        ASSERT_EQ(out[i], '#');
}

// However short the tickers, a request asks for at most 253 stocks (what one
// answer can carry), and a list may not grow beyond that.
TEST(QuoteRequest, NeverMoreThan253StocksHoweverShortTheTickers)
{
    struct Case {
        int listed;       // two-character tickers in the list
        bool room;        // may one more join?
        int requested;    // tickers the request asks for
    } cases[] = {
        {0, true, 0}, {1, true, 1}, {252, true, 252}, {253, false, 253}, {254, false, 253}, {1350, false, 253},
    };
    for (const Case &c : cases) {
        StockListFixture f;
        for (int i = 0; i < c.listed; i++) {
            char t[16];
            // Two letters derived from i, so i = 27 gives "BB". Past 676 entries the names repeat,
            // and the list keeps the duplicates.
            snprintf(t, sizeof t, "%c%c", 'A' + i / 26 % 26, 'A' + i % 26);
            f.Add(t);
        }
        // Room exists only while fewer than 253 are listed: 252 gives true, 253 gives false.
        EXPECT_EQ(QuoteRequestHasRoom(&f.list, "ZZ", QUOTE_REQUEST_SIZE) == 1, c.room) << c.listed;
        char out[QUOTE_REQUEST_SIZE];
        EXPECT_EQ(QuoteRequestFormat(out, sizeof out, &f.list), c.requested) << c.listed;
        std::string text = out;
        size_t commas = 0;
        // Every requested ticker ends in a comma and the prefix and suffix hold none, so the
        // commas count the tickers.
        for (char ch : text)
            commas += ch == ',';
        EXPECT_EQ(commas, (size_t)c.requested) << c.listed;
    }
}

TEST(QuoteRequest, TickerCharacters)
{
    // Letters, digits and the characters . ^ = : - _ are accepted, and so is the empty ticker.
    for (const char *ok : {"", "GOOG", "goog", "BRK.B", "^GSPC", "EURUSD=X", "NASDAQ:GOOG", "BF-B", "A_1"})
        EXPECT_TRUE(TickerIsValid(ok)) << ok;
    // Refused are blanks, the query characters ? & # % / +, control characters, both quote marks
    // and a byte above 127.
    for (const char *bad : {"A B", "A?B", "A&B", "A#", "50%", "A/B", "A+B", "\t", "A\r\n", "\"", "'", "\x80"})
        EXPECT_FALSE(TickerIsValid(bad)) << bad;
}

}  // namespace
