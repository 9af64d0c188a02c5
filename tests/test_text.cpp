// Small pure text helpers: the store's statement formatting and row reading.
// (Other modules' pure helpers have their own test_text_*.cpp beside this file.)
#include "base/text.h"
#include "stocks/store_text.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Each case compares the whole statement byte for byte. Every single quote in the ticker is
// written twice, so a quote in the ticker cannot end the SQL literal early. For example, the
// two-quote ticker becomes four quotes inside the outer pair, six in all.
TEST(StoreText, InsertDoublesEverySingleQuote)
{
    struct Case {
        const char *ticker;
        const char *statement;
    } cases[] = {
        {"GOOG", "insert into stocks (iKey,ticker) values (NULL,'GOOG');"},
        {"", "insert into stocks (iKey,ticker) values (NULL,'');"},
        {"O'NEIL", "insert into stocks (iKey,ticker) values (NULL,'O''NEIL');"},
        {"x'); drop", "insert into stocks (iKey,ticker) values (NULL,'x''); drop');"},
        {"''", "insert into stocks (iKey,ticker) values (NULL,'''''');"},
    };
    for (const Case &c : cases) {
        char out[2048];
        // A return of 1 means the statement was written. The ASSERT stops the case before an
        // unwritten buffer is compared.
        ASSERT_EQ(StoreFormatInsert(out, sizeof out, c.ticker), 1) << c.ticker;
        EXPECT_STREQ(out, c.statement);
    }
}

TEST(StoreText, InsertThatDoesNotFitWritesNothingPastTheBuffer)
{
    char out[64];
    memset(out, 'Z', sizeof out);
    // The fixed text around the ticker is 50 characters. With 28 doubled quotes and the
    // terminating zero, the statement needs 79 bytes, more than the 60 offered.
    const char *ticker = "''''''''''''''";  // 14 quotes, doubled to 28
    // Only 60 of the 64 bytes are offered, so bytes 60 to 63 act as a guard that must keep its
    // 'Z'.
    EXPECT_EQ(StoreFormatInsert(out, 60, ticker), 0);
    // A refused statement leaves an empty string, never a partial one.
    EXPECT_STREQ(out, "");
    for (size_t i = 60; i < sizeof out; i++)
        EXPECT_EQ(out[i], 'Z');
}

// The quoted form needs the text's length after doubling, plus two quotes and the terminating
// zero. So "ab" needs 2+2+1 = 5 bytes and fails at 4. A lone quote doubles to two characters and
// also needs 5.
TEST(StoreText, QuotedTextIsOneLiteralOrNothing)
{
    struct Case {
        const char *text;
        size_t size;
        const char *out;
    } cases[] = {
        {"above 420.00", 64, "'above 420.00'"},
        {"x'); drop table stocks;--", 64, "'x''); drop table stocks;--'"},
        {"", 3, "''"},
        {"ab", 4, ""},  // 'ab' needs 5 bytes
        {"ab", 5, "'ab'"},
        {"'", 4, ""},
        {"'", 5, "''''"},
    };
    for (const Case &c : cases) {
        char out[80];
        memset(out, 'Z', sizeof out);
        // The expected return follows from the expected text: every success yields at least the
        // two quotes, so non-empty output means 1 and empty means 0.
        EXPECT_EQ(StoreFormatQuoted(out, c.size, c.text), c.out[0] ? 1 : 0) << c.text;
        EXPECT_STREQ(out, c.out) << c.text;
        // out[c.size] is the first byte beyond the offered size and must stay untouched.
        EXPECT_EQ(out[c.size], 'Z') << c.text;
    }
}

// At most size-1 = 7 characters are copied, followed by a zero. A null source gives the empty
// string.
TEST(StoreText, CopyTextCutAlwaysTerminates)
{
    char out[8];
    CopyTextCut(out, sizeof out, "0123456789");
    EXPECT_STREQ(out, "0123456");
    CopyTextCut(out, sizeof out, "abc");
    EXPECT_STREQ(out, "abc");
    CopyTextCut(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
}

TEST(StoreText, CopyIfFits)
{
    char out[16] = "unchanged";
    // The source comes first here, unlike CopyTextCut. Sixteen characters plus the zero need 17
    // bytes, and a refused copy leaves the destination as it was.
    EXPECT_EQ(CopyIfFits("0123456789abcdef", out, 16), 0);  // 16 characters do not fit 16 bytes
    EXPECT_STREQ(out, "unchanged");
    EXPECT_EQ(CopyIfFits("0123456789abcde", out, 16), 1);
    EXPECT_STREQ(out, "0123456789abcde");
}

// Columns are matched by name without regard to case or order, and unknown names are skipped.
TEST(StoreText, FillItemReadsKeyAndTickerInAnyCaseAndOrder)
{
    struct Case {
        const char *label;
        int count;
        const char *names[3];
        const char *values[3];
        long long key;
        const char *ticker;
    } cases[] = {
        {"plain", 2, {"iKey", "ticker"}, {"7", "GOOG"}, 7, "GOOG"},
        {"other case and order", 2, {"TICKER", "ikey"}, {"msft", "12"}, 12, "msft"},
        {"extra column ignored", 3, {"note", "iKey", "Ticker"}, {"x", "3", "IBM"}, 3, "IBM"},
        {"signed key with blanks", 2, {"iKey", "ticker"}, {"  -42xyz", "A"}, -42, "A"},
        {"NULL values", 2, {"iKey", "ticker"}, {nullptr, nullptr}, 0, ""},
        {"ticker of 16 characters", 2, {"iKey", "ticker"}, {"5", "0123456789abcdef"}, 5, ""},
        {"a too long ticker stops the reading", 3, {"ticker", "iKey", "x"}, {"0123456789abcdefg", "9", "y"}, 0, ""},
        {"largest key", 2, {"iKey", "ticker"}, {"9223372036854775807", "Z"}, 9223372036854775807LL, "Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        StockItem item;
        // The item starts zeroed, and after the fill node must still be null and price empty.
        memset(&item, 0, sizeof item);
        StoreFillItem(c.count, (char **)c.values, (char **)c.names, &item);
        EXPECT_EQ(item.iKey, c.key);
        EXPECT_STREQ(item.ticker, c.ticker);
        EXPECT_EQ(item.node, nullptr);
        EXPECT_STREQ(item.price, "");
    }
}

}  // namespace
