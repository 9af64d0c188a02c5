// The quote answer's gathering and line scanning, over recorded answers of the
// legacy service and answers written in its layout with all sixteen keys.
// Runs natively under AddressSanitizer/UBSan and under Wine. The history CSV
// parse, ParsePrice and the labels are in test_parsers_history.cpp.
#include "support/parsers.h"

#include <algorithm>

using namespace parsers_test;

namespace {

// Expected quotes for the three records of the sixteen-key fixture. The Quote fields are in the
// order ticker (t), exchange (e), price (l), change (c), time (lt) and ccol. These six keys are
// the only ones the tests below expect a record to fill; "otherFieldsZero" checks that no other
// field of the sink's records is written.
const Quote kGoog = {"GOOG", "NASDAQ", "541.08", "-0.31", "Nov 26, 4:00PM EST", "chr"};
const Quote kMsft = {"MSFT", "NASDAQ", "47.75", "+0.28", "Nov 26, 4:08PM EST", "chg"};
const Quote kBrk = {"BRK.B", "NYSE", "149.33", "+1.05", "Nov 26, 4:02PM EST", "chg"};

// ---- Whole answers ----

TEST(QuoteScan, RecordedLegacyAnswersApplyEveryRecord)
{
    // Each recorded file is paired with the quotes it must yield, in the order of its records. The
    // HPQ change "0.57" has no sign because values are copied as text, exactly as the service
    // wrote them.
    struct Case {
        const char *file;
        std::vector<Quote> quotes;
    } cases[] = {
        {"legacy/info-MSFT-2014-11-26.txt", {kMsft}},
        {"legacy/info-AAPL-ATVI-HPQ-IBM-2013-06.txt",
         {{"AAPL", "NASDAQ", "393.78", "-4.29", "Jun 27, 4:00PM EDT", "chr"},
          {"ATVI", "NASDAQ", "13.55", "-0.33", "Jun 21, 3:59PM EDT", "chr"},
          {"HPQ", "NYSE", "24.15", "0.57", "Jun 21, 4:01PM EDT", "chr"},
          {"IBM", "NYSE", "195.46", "-1.89", "Jun 21, 4:02PM EDT", "chr"}}},
    };
    // The recorded body is prefixed with kHttpHeader so the receiver sees what a socket would
    // deliver. It arrives in 2048-byte blocks, so a larger file spans several gathers before its
    // single scan.
    for (const Case &c : cases) {
        std::string answer = kHttpHeader + ReadFixture(c.file);
        Receiver r;
        r.ReceiveInBlocks(answer, 2048);
        EXPECT_EQ(r.scans, 1) << c.file;
        EXPECT_EQ(r.lastScanResult, (int)c.quotes.size()) << c.file;
        EXPECT_EQ(r.sink.quotes, c.quotes) << c.file;
        EXPECT_TRUE(r.sink.otherFieldsZero) << c.file;
        EXPECT_EQ(r.count, 0u) << "a parsed answer leaves the buffer empty";
    }
}

// Scan works on the whole text at once, with no gathering, so this pins the line scan alone. The
// fixture carries ten keys per record beyond the six used ones.
TEST(QuoteScan, SixteenKeyAnswerFillsOnlyTheSixUsedFields)
{
    std::string answer = ReadFixture("quote-GOOG-MSFT-BRK.B-16-keys.txt");
    Sink sink;
    EXPECT_EQ(Scan(answer, &sink), 3);
    EXPECT_EQ(sink.quotes, (std::vector<Quote>{kGoog, kMsft, kBrk}));
    EXPECT_TRUE(sink.otherFieldsZero);
    EXPECT_EQ(QuoteScanAnswer(answer.data(), answer.size(), nullptr, nullptr), 3) << "a null sink only counts";
}

// The reference result comes from one direct scan; every split below must reproduce it exactly.
TEST(QuoteScan, SplitAnswerIsParsedOnceInTheBlockThatCompletesIt)
{
    std::string answer = ReadFixture("quote-GOOG-MSFT-BRK.B-16-keys.txt");
    Sink whole;
    ASSERT_EQ(Scan(answer, &whole), 3);

    // Every split into two blocks, then a few uneven splittings into many.
    Receiver r;
    // Cut points run from 1 to size - 1, so neither block is ever empty. The first gather must
    // report PENDING and the second COMPLETE, which means the end check looks at the gathered
    // total and not at the block just added.
    for (size_t cut = 1; cut < answer.size(); cut++) {
        // Reset lets one Receiver serve every cut; without it, the quotes and states of earlier
        // cuts would pile up and the comparisons would fail.
        r.Reset();
        r.Receive(answer.data(), cut);
        r.Receive(answer.data() + cut, answer.size() - cut);
        ASSERT_EQ(r.states, (std::vector<int>{QUOTE_GATHER_PENDING, QUOTE_GATHER_COMPLETE})) << "cut " << cut;
        ASSERT_EQ(r.sink.quotes, whole.quotes) << "cut " << cut;
    }
    // Block sizes of 1 and 3 split the end marker itself over several gathers, and 2048 takes most
    // of the answer in one go.
    for (size_t block : {1, 3, 7, 64, 2048}) {
        r.Reset();
        r.ReceiveInBlocks(answer, block);
        EXPECT_EQ(r.scans, 1) << "blocks of " << block;
        EXPECT_EQ(r.states.back(), QUOTE_GATHER_COMPLETE);
        // Every state but the last must be PENDING. With n gathers that is n - 1 PENDING entries,
        // so no earlier block may complete or drop the answer.
        EXPECT_EQ(std::count(r.states.begin(), r.states.end(), QUOTE_GATHER_PENDING), (long)r.states.size() - 1);
        EXPECT_EQ(r.sink.quotes, whole.quotes) << "blocks of " << block;
    }
}

// Completion needs the gathered bytes to end with the end marker. Any byte after it, even a blank
// or a line feed, keeps the gather pending, so the scan never runs.
TEST(QuoteScan, AnswerFollowedByAnyByteIsNeverParsed)
{
    std::string answer = ReadFixture("quote-GOOG-MSFT-BRK.B-16-keys.txt");
    for (const char *tail : {"\n", " ", "]", "x", "\r"}) {
        Receiver r;
        r.ReceiveInBlocks(answer + tail, 2048);
        // The first tail byte is printed as a number so that line feeds and carriage returns show
        // readably in a failure message.
        EXPECT_EQ(r.scans, 0) << "tail " << (int)tail[0];
        EXPECT_TRUE(r.sink.quotes.empty());
    }
    // A zero byte too.
    Receiver r;
    // A zero byte is built with std::string(1, '\0') because a "\0" literal would read as an empty
    // C string and add nothing.
    r.ReceiveInBlocks(answer + std::string(1, '\0'), 2048);
    EXPECT_EQ(r.scans, 0);
}

// Each of these answers still ends in "]\n", so the gather completes and one scan runs. The scan
// returns -1 for a missing start marker, and the buffer is emptied all the same.
TEST(QuoteScan, AnswerWithoutStartMarkerIsDropped)
{
    // One record followed by the closing line, shared by every case that lacks or mangles the
    // marker.
    std::string records = RecordText(SixteenKeys("GOOG", 1)) + "]\n";
    struct Case {
        const char *label;
        std::string answer;
    } cases[] = {
        {"error page", "HTTP/1.0 404 Not Found\r\n\r\n<html>no such page</html>\n}\n]\n"},
        {"no marker line", std::string(kHttpHeader) + records},
        {"no space", std::string(kHttpHeader) + "//[\n" + records},
        {"CR before the brace", std::string(kHttpHeader) + "// [\r\n" + records},
        {"blank line before the brace", std::string(kHttpHeader) + "// [\n\n" + records},
    };
    // The cases show the marker must be "// [" with its space, ended by a bare line feed, and
    // followed at once by the record's brace: a CR or a blank line in between loses it.
    for (const Case &c : cases) {
        Receiver r;
        r.ReceiveInBlocks(c.answer, 2048);
        EXPECT_EQ(r.scans, 1) << c.label;
        EXPECT_EQ(r.lastScanResult, -1) << c.label;
        EXPECT_TRUE(r.sink.quotes.empty()) << c.label;
        EXPECT_EQ(r.count, 0u) << c.label;
    }
}

// Only records after the marker line are handed over, even when a full record stands before it.
TEST(QuoteScan, ScanStartsAtTheFirstStartMarker)
{
    // Records before the marker are not part of the answer.
    std::string early = RecordText(SixteenKeys("EARLY", 1));
    // The EARLY record sits between the header and the marker, so the scan result of 1 shows that
    // it was skipped.
    std::string answer = std::string(kHttpHeader) + early + "// [\n" + RecordText(SixteenKeys("LATE", 2)) + "]\n";
    Sink sink;
    ASSERT_EQ(Scan(answer, &sink), 1);
    EXPECT_EQ(sink.quotes[0].ticker, "LATE");
}

// A CR is put before every line feed not already preceded by one, so any CRLF already in the
// fixture is not doubled. The answer then ends in "]\r\n" and never completes, and its marker line
// ends in CR, so even a direct scan finds no marker.
TEST(QuoteScan, CrlfAnswerIsNeverParsed)
{
    std::string answer = ReadFixture("quote-GOOG-MSFT-BRK.B-16-keys.txt");
    std::string crlf;
    for (char c : answer) {
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r'))
            crlf += '\r';
        crlf += c;
    }
    Receiver r;
    r.ReceiveInBlocks(crlf, 2048);
    EXPECT_EQ(r.scans, 0);
    Sink sink;
    EXPECT_EQ(Scan(crlf, &sink), -1) << "not even when scanned directly";
    EXPECT_TRUE(sink.quotes.empty());
}

// A body on one line has no marker line and no "]\n" ending. With or without a final line feed it
// never completes, and scanning it directly returns -1.
TEST(QuoteScan, OneLineAnswerAppliesNothing)
{
    std::string oneLine = ReadFixture("legacy/info-USDBTC-2017-02-27-one-line.txt");
    ASSERT_FALSE(oneLine.empty());
    // The braced list holds two std::string temporaries, so the loop binds each by const
    // reference.
    for (const std::string &answer : {kHttpHeader + oneLine, kHttpHeader + oneLine + "\n"}) {
        Receiver r;
        r.ReceiveInBlocks(answer, 2048);
        EXPECT_EQ(r.scans, 0);
        Sink sink;
        EXPECT_EQ(Scan(answer, &sink), -1);
        EXPECT_TRUE(sink.quotes.empty());
    }
}

// ---- Records and keys ----

std::vector<Key> Without(std::vector<Key> keys, const std::string &name)
{
    // This is the erase-remove idiom: every key of that name is removed, not just the first. The
    // vector is taken by value, so the caller's list stays whole.
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const Key &k) { return k.name == name; }), keys.end());
    return keys;
}

// Key names are matched whole. The look-alikes named in the trailing comments of each case must
// leave the missing key's field empty, while the other five fields still fill.
TEST(QuoteScan, KeysThatOnlyBeginLikeUsedKeysGoNowhere)
{
    // With a used key missing, the keys that begin like it must not fill its field.
    const std::vector<Key> full = SixteenKeys("GOOG", 7);
    // SixteenKeys(name, n) gives a price of "n.10" and a change of "+0.n", so a seed of 7 yields
    // "7.10" and "+0.7".
    const Quote all = {"GOOG", "NASDAQ", "7.10", "+0.7", "Nov 26, 4:00PM EST", "chr"};
    struct Case {
        const char *missing;
        Quote expected;
    } cases[] = {
        {"l", {"GOOG", "NASDAQ", "", "+0.7", "Nov 26, 4:00PM EST", "chr"}},    // l_fix, l_cur, lt, lt_dts
        {"lt", {"GOOG", "NASDAQ", "7.10", "+0.7", "", "chr"}},                  // lt_dts, ltt, l
        {"c", {"GOOG", "NASDAQ", "7.10", "", "Nov 26, 4:00PM EST", "chr"}},     // c_fix, cp, cp_fix, ccol
        {"ccol", {"GOOG", "NASDAQ", "7.10", "+0.7", "Nov 26, 4:00PM EST", ""}}, // c
        {"e", {"GOOG", "", "7.10", "+0.7", "Nov 26, 4:00PM EST", "chr"}},
    };
    for (const Case &c : cases) {
        Sink sink;
        EXPECT_EQ(Scan(AnswerText({RecordText(Without(full, c.missing))}), &sink), 1) << c.missing;
        ASSERT_EQ(sink.quotes.size(), 1u) << c.missing;
        EXPECT_EQ(sink.quotes[0], c.expected) << "without " << c.missing;
    }

    // The look-alikes before and after the real keys change nothing either.
    std::vector<Key> shuffled = full;
    // Only the keys after the first are reversed. The first line stays where it was (the first
    // line of a record is skipped, as the next test notes), and the look-alikes now come both
    // before and after the real keys.
    std::reverse(shuffled.begin() + 1, shuffled.end());
    Sink sink;
    EXPECT_EQ(Scan(AnswerText({RecordText(shuffled)}), &sink), 1);
    EXPECT_EQ(sink.quotes, std::vector<Quote>{all});
}

// Five records go in and two come out: no ticker key, an empty ticker and a ticker on the skipped
// first line are each dropped, while MSFT without an exchange and UNKNOWN are handed over.
TEST(QuoteScan, RecordsWithoutATickerAreNotApplied)
{
    std::vector<Key> noTicker = Without(SixteenKeys("X", 1), "t");
    std::vector<Key> emptyTicker = SixteenKeys("", 2);
    // The ticker as the record's first line has no leading comma, so it is skipped like "id".
    std::vector<Key> tickerFirst = Without(SixteenKeys("FIRST", 3), "id");
    std::vector<Key> msftWithoutExchange = Without(SixteenKeys("MSFT", 4), "e");
    std::string answer = AnswerText({RecordText(noTicker), RecordText(msftWithoutExchange), RecordText(emptyTicker),
                                     RecordText(tickerFirst), RecordText(SixteenKeys("UNKNOWN", 5))});
    Sink sink;
    EXPECT_EQ(Scan(answer, &sink), 2);
    ASSERT_EQ(sink.quotes.size(), 2u);
    EXPECT_EQ(sink.quotes[0].ticker, "MSFT");
    // A seed of 4 gives a price of "4.10".
    EXPECT_EQ(sink.quotes[0].price, "4.10");
    EXPECT_EQ(sink.quotes[0].exchange, "") << "nothing carried over from the record before";
    // A ticker the list does not hold is still handed over: the apply step ignores it.
    EXPECT_EQ(sink.quotes[1].ticker, "UNKNOWN");
}

// The cases pin the longest value kept at 15 characters for t, 7 for ccol and 31 for e and lt. One
// more leaves that field empty. A ticker too long drops the whole record, because the record then
// has no ticker.
TEST(QuoteScan, ValuesTooLongForTheirFieldAreNotCopied)
{
    struct Case {
        const char *key;
        std::string value;
        int records;  // records handed over
        Quote expected;
    } cases[] = {
        {"t", std::string(15, 'T'), 1, {std::string(15, 'T'), "NASDAQ", "1.10", "+0.1", "Nov 26, 4:00PM EST", "chr"}},
        {"t", std::string(16, 'T'), 0, {}},
        {"t", std::string(40, 'T'), 0, {}},
        {"ccol", "chrchrc", 1, {"GOOG", "NASDAQ", "1.10", "+0.1", "Nov 26, 4:00PM EST", "chrchrc"}},
        {"ccol", "chrchrch", 1, {"GOOG", "NASDAQ", "1.10", "+0.1", "Nov 26, 4:00PM EST", ""}},
        {"e", std::string(31, 'E'), 1, {"GOOG", std::string(31, 'E'), "1.10", "+0.1", "Nov 26, 4:00PM EST", "chr"}},
        {"e", std::string(32, 'E'), 1, {"GOOG", "", "1.10", "+0.1", "Nov 26, 4:00PM EST", "chr"}},
        {"lt", std::string(32, 'L'), 1, {"GOOG", "NASDAQ", "1.10", "+0.1", "", "chr"}},
        {"l", "", 1, {"GOOG", "NASDAQ", "", "+0.1", "Nov 26, 4:00PM EST", "chr"}},
    };
    for (const Case &c : cases) {
        std::vector<Key> keys = SixteenKeys("GOOG", 1);
        for (Key &k : keys) {
            if (k.name == c.key)
                k.value = c.value;
        }
        Sink sink;
        EXPECT_EQ(Scan(AnswerText({RecordText(keys)}), &sink), c.records) << c.key << "=" << c.value;
        // This guard keeps a wrong record count from indexing an empty vector; the count mismatch
        // is reported on its own line above.
        if (c.records == 1 && sink.quotes.size() == 1) {
            EXPECT_EQ(sink.quotes[0], c.expected) << c.key << "=" << c.value;
        }
    }
}

// The third "l" is 40 characters, too long for the field, and the last "ccol" has no closing
// quote. Each must leave the value taken before it.
TEST(QuoteScan, RepeatedKeyKeepsTheLastValueThatFits)
{
    std::string record = "{\n\"id\" : \"1\"\n,\"t\" : \"GOOG\"\n,\"l\" : \"1.00\"\n,\"l\" : \"2.00\"\n"
                         ",\"l\" : \"" + std::string(40, '9') + "\"\n,\"ccol\" : \"chg\"\n,\"ccol\" : \"chr\n}\n";
    Sink sink;
    ASSERT_EQ(Scan(AnswerText({record}), &sink), 1);
    EXPECT_EQ(sink.quotes[0].price, "2.00") << "a value too long leaves the earlier one";
    EXPECT_EQ(sink.quotes[0].ccol, "chg") << "a value without closing quote leaves the earlier one";
}

// Trace: "{" opens a record and "} trailing" closes it as A with price 1. "noise { here" opens B,
// where ",{" changes nothing and the price becomes 2; "}" closes it. "OUTSIDE" falls outside any
// record, and the last "}" closes nothing.
TEST(QuoteScan, RecordLayoutLines)
{
    // A closing line may carry more after its "}", a record opens at any line
    // holding "{", and a line holding "{" inside a record does not restart it.
    std::string answer = std::string(kHttpHeader) +
                         "// [\n{\n,\"t\" : \"A\"\n,\"l\" : \"1\"\n} trailing\nnoise { here\n,\"t\" : \"B\"\n"
                         ",{\n,\"l\" : \"2\"\n}\n,\"t\" : \"OUTSIDE\"\n}\n]\n";
    Sink sink;
    EXPECT_EQ(Scan(answer, &sink), 2);
    ASSERT_EQ(sink.quotes.size(), 2u);
    EXPECT_EQ(sink.quotes[0], (Quote{"A", "", "1", "", "", ""}));
    EXPECT_EQ(sink.quotes[1], (Quote{"B", "", "2", "", "", ""}));
}

// The marker is found, so the scan returns 0 and not -1. The record never closes because its "}"
// line lacks a line feed.
TEST(QuoteScan, BytesAfterTheLastLineFeedFormNoLine)
{
    std::string answer = std::string(kHttpHeader) + "// [\n{\n,\"t\" : \"A\"\n}";  // the closing line never ends
    Sink sink;
    EXPECT_EQ(Scan(answer, &sink), 0);
    EXPECT_TRUE(sink.quotes.empty());
}

// pad is three line buffers of spaces, so each padded line runs far past the cut.
TEST(QuoteScan, LongLinesAreCutAndTheRestStillParses)
{
    // The line buffer keeps 511 bytes of a line; nothing is written past it
    // (AddressSanitizer watches), and a value whose closing quote was cut off
    // is not taken.
    std::string pad(QUOTE_LINE_SIZE * 3, ' ');
    // The "l" line is 8 + (QUOTE_LINE_SIZE - 11) + 2 = QUOTE_LINE_SIZE - 1 bytes, exactly what the
    // line buffer keeps. Its closing quote therefore survives, yet the value is still too long for
    // the price field.
    std::string record1 = "{\n\"id\" : \"" + std::string(5000, '1') + "\"\n"  // long unused line
                          ",\"t\" : \"LONG\"" + pad + "\n"                        // value before the cut
                          ",\"e\" : \"" + std::string(600, 'E') + "\"\n"          // closing quote cut off
                          ",\"l\" : \"" + std::string(QUOTE_LINE_SIZE - 11, ' ') + "x\"\n"  // too long anyway
                          ",\"c\" : \"+1\"\n"
                          "}" + pad + "\n";                                     // long closing line still closes
    std::string record2 = RecordText(SixteenKeys("NEXT", 2));
    Sink sink;
    EXPECT_EQ(Scan(AnswerText({record1, record2}), &sink), 2);
    ASSERT_EQ(sink.quotes.size(), 2u);
    // Only the ticker from before the cut and the short "c" value survive. Exchange, price and
    // time stay empty.
    EXPECT_EQ(sink.quotes[0], (Quote{"LONG", "", "", "+1", "", ""}));
    EXPECT_EQ(sink.quotes[1].ticker, "NEXT");
    EXPECT_EQ(sink.quotes[1].price, "2.10");
}

// The value is copied up to its first quote only when it fits, with its terminating zero, into
// size bytes; otherwise the field keeps "old". Examples: 7 characters fit 8 bytes, 8 do not, and
// size 4 takes "abc" exactly. Text without a quote, empty text or a size of 0 leaves "old".
TEST(QuoteCopyValue, CopiesUpToTheQuoteWhenItFits)
{
    struct Case {
        const char *value;
        int size;
        const char *expected;
    } cases[] = {
        {"abc\"\n", 8, "abc"},   {"abcdefg\"\n", 8, "abcdefg"}, {"abcdefgh\"\n", 8, "old"},
        {"\"\n", 8, ""},         {"abc\n", 8, "old"},           {"", 8, "old"},
        {"a\"b\"\n", 8, "a"},    {"abc\"", 4, "abc"},           {"abc\"", 0, "old"},
    };
    for (const Case &c : cases) {
        char field[16];
        memset(field, '#', sizeof field);
        // strcpy writes "old" and its zero into bytes 0 to 3; every byte after them keeps '#'.
        strcpy(field, "old");
        QuoteCopyValue(field, c.size, c.value);
        EXPECT_STREQ(field, c.expected) << c.value << " size " << c.size;
        // Nothing written past the terminating zero of the copy (or of "old").
        size_t used = std::max(strlen(field) + 1, (size_t)4);
        for (size_t i = used; i < sizeof field; i++)
            EXPECT_EQ(field[i], '#') << "byte " << i << " of " << c.value;
    }
}

// ---- Gathering ----

TEST(QuoteGather, CompleteOnlyWhenMoreThanFourBytesEndWithTheEndMarker)
{
    // "}\n]\n" alone is exactly four bytes and stays pending; one byte before it ("x}\n]\n")
    // completes. An extra line feed, CRLF line ends or no bytes at all stay pending. In every case
    // the count grows by the block length.
    struct Case {
        std::string bytes;
        int state;
    } cases[] = {
        {"}\n]\n", QUOTE_GATHER_PENDING},  {"x}\n]\n", QUOTE_GATHER_COMPLETE}, {"}\n]", QUOTE_GATHER_PENDING},
        {"}\n]\n\n", QUOTE_GATHER_PENDING}, {"}\r\n]\r\n", QUOTE_GATHER_PENDING}, {"", QUOTE_GATHER_PENDING},
    };
    for (const Case &c : cases) {
        char buffer[16];
        size_t count = 0;
        EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, c.bytes.data(), c.bytes.size()), c.state) << c.bytes;
        EXPECT_EQ(count, c.bytes.size());
    }
    // The end marker spread over blocks counts as well.
    char buffer[16];
    size_t count = 0;
    // The end marker is split over three blocks, and only the block that completes it reports
    // COMPLETE. This shows the end check reads the gathered buffer, not the new block.
    EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, "ab}", 3), QUOTE_GATHER_PENDING);
    EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, "\n]", 2), QUOTE_GATHER_PENDING);
    EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, "\n", 1), QUOTE_GATHER_COMPLETE);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(memcmp(buffer, "ab}\n]\n", 6), 0);
}

// Blocks of 5 and 5 bytes make 10, more than the 8-byte buffer, so the second block is DROPPED and
// the count goes back to 0, losing the first 5 bytes too.
TEST(QuoteGather, OverflowDropsTheBlockAndEverythingBefore)
{
    char buffer[8];
    size_t count = 0;
    EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, "abcde", 5), QUOTE_GATHER_PENDING);
    EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, "x}\n]\n", 5), QUOTE_GATHER_DROPPED);
    EXPECT_EQ(count, 0u);
    // Later blocks gather from the start again.
    EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, "12}\n]\n", 6), QUOTE_GATHER_COMPLETE);
    EXPECT_EQ(count, 6u);
    count = 0;
    // Filling the buffer exactly is still pending; only the ninth byte overflows it.
    EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, "12345678", 8), QUOTE_GATHER_PENDING) << "exactly full";
    EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, "9", 1), QUOTE_GATHER_DROPPED);
    EXPECT_EQ(count, 0u);
    // Adding this length to the count would wrap past zero. The gather must see it as an overflow
    // and not as a small total.
    EXPECT_EQ(QuoteGather(buffer, sizeof buffer, &count, "x", (size_t)-1), QUOTE_GATHER_DROPPED)
        << "a length that would wrap the count";
}

// For index i, the ticker is TKi and the seed is i + 10. So i = 0 gives TK0, "10.10", "+0.10" and
// "chg", and odd indexes give "chr".
std::string SixtyTickerAnswer(std::vector<Quote> *expected)
{
    std::vector<std::string> records;
    for (int i = 0; i < 60; i++) {
        std::string ticker = "TK" + std::to_string(i);
        records.push_back(RecordText(SixteenKeys(ticker, i + 10)));
        std::string num = std::to_string(i + 10);
        expected->push_back({ticker, "NASDAQ", num + ".10", "+0." + num, "Nov 26, 4:00PM EST", (i % 2) ? "chr" : "chg"});
    }
    return AnswerText(records);
}

TEST(QuoteGather, SixtyTickersWithSixteenKeysAreAppliedInFull)
{
    std::vector<Quote> expected;
    std::string answer = SixtyTickerAnswer(&expected);
    // The answer is over 16384 bytes, so it is gathered over many 2048-byte blocks before its
    // single scan.
    ASSERT_GT(answer.size(), 8192u * 2) << "far more than the old 8192-byte buffer";
    Receiver r;
    r.ReceiveInBlocks(answer, 2048);
    EXPECT_EQ(r.scans, 1);
    EXPECT_EQ(r.lastScanResult, 60);
    EXPECT_EQ(r.sink.quotes, expected);
}

// An answer of exactly QUOTE_BUFFER_SIZE bytes holds 253 records, T0 to T252, and is scanned in
// full. One byte more drops it entirely, so none of it is scanned and the buffer is left empty.
TEST(QuoteGather, LargestAnswerIsParsedAndOneByteMoreIsDroppedWhole)
{
    Receiver fits;
    fits.ReceiveInBlocks(AnswerOfSize(QUOTE_BUFFER_SIZE), 2048);
    EXPECT_EQ(fits.scans, 1);
    EXPECT_EQ(fits.lastScanResult, 253);
    ASSERT_EQ(fits.sink.quotes.size(), 253u);
    EXPECT_EQ(fits.sink.quotes[252].ticker, "T252");

    Receiver over;
    over.ReceiveInBlocks(AnswerOfSize(QUOTE_BUFFER_SIZE + 1), 2048);
    EXPECT_EQ(over.scans, 0);
    EXPECT_EQ(over.states.back(), QUOTE_GATHER_DROPPED);
    EXPECT_TRUE(over.sink.quotes.empty());
    EXPECT_EQ(over.count, 0u);
}

}  // namespace
