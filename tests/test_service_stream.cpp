// The providers' stream messages read as pure functions: base64, protobuf
// PricingData (composed here by a small protobuf writer, so each case shows the
// fields it sends), Yahoo's frames, Finnhub's trade messages, the subscription
// texts and a streamed price in cents.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/live/svc_stream_read.h"

namespace {

// ---------------------------------------------------------------- test encoders

enum { VARINT = 0, FIXED64 = 1, BYTES = 2, FIXED32 = 5 };

// A protobuf message written field by field.
struct Proto {
    // The encoded message so far; each writer appends to it and returns the Proto so calls chain.
    std::string bytes;

    // Base-128 varint, low seven bits first, the top bit set on every byte but the last: 300 gives
    // 0xAC 0x02. The do-while writes a single 0x00 for zero, and the largest uint64_t takes ten
    // bytes.
    Proto &Raw(uint64_t v)  // a varint
    {
        do {
            unsigned char b = v & 0x7F;
            v >>= 7;
            bytes += (char)(b | (v ? 0x80 : 0));
        } while (v);
        return *this;
    }
    // Field number shifted past the three wire-type bits: field 2 as FIXED32 gives the key 0x15.
    Proto &Key(uint32_t field, int wire) { return Raw((uint64_t)field << 3 | (uint64_t)wire); }
    Proto &Varint(uint32_t field, uint64_t v) { return Key(field, VARINT).Raw(v); }
    // Zigzag encoding, which maps 0, -1, 1, -2, 2 to 0, 1, 2, 3, 4; v >> 63 is all ones for a
    // negative v and zero otherwise.
    Proto &Sint(uint32_t field, int64_t v) { return Varint(field, ((uint64_t)v << 1) ^ (uint64_t)(v >> 63)); }
    // Length-delimited: the byte count as a varint, then the bytes unchanged, so embedded zero
    // bytes are kept.
    Proto &Bytes(uint32_t field, const std::string &s)
    {
        Key(field, BYTES).Raw(s.size());
        bytes += s;
        return *this;
    }
    // Little-endian, eight bytes for FIXED64 and four for any other wire type; the same wire value
    // goes into the key, which lets a case send a known field number under a wire type not its
    // own.
    Proto &Fixed(uint32_t field, int wire, uint64_t v)
    {
        Key(field, wire);
        for (int i = 0; i < (wire == FIXED64 ? 8 : 4); i++)
            bytes += (char)(v >> (8 * i));
        return *this;
    }
    // The float's bit pattern is copied unchanged, so the reader sees the exact 32-bit value.
    Proto &Float(uint32_t field, float f)
    {
        uint32_t b;
        memcpy(&b, &f, sizeof b);
        return Fixed(field, FIXED32, b);
    }
};

// PricingData's fields.
enum { ID = 1, PRICE = 2, TIME = 3, CURRENCY = 4, EXCHANGE = 5, MARKET_HOURS = 7, CHANGE_PERCENT = 8,
       // Only the field numbers the reader uses are named; 6 and 9 appear as bare numbers where a
       // case sends them.
       CHANGE = 12, PREVIOUS_CLOSE = 16, PRICE_HINT = 27 };

// Standard alphabet with '+' and '/'. With pad false the '=' are left off: "Ma" gives "TWE=" or
// "TWE", "M" gives "TQ==" or "TQ".
std::string Base64(const std::string &bytes, bool pad = true)
{
    static const char szAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Each whole group of three bytes becomes 24 bits and four characters, high six bits first.
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t)(unsigned char)bytes[i] << 16 | (uint32_t)(unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        for (int k = 3; k >= 0; k--)
            out += szAlphabet[(v >> (6 * k)) & 63];
    }
    // One or two bytes left give two or three characters, the missing low bits read as zero.
    size_t rest = bytes.size() - i;
    if (rest) {
        uint32_t v = (uint32_t)(unsigned char)bytes[i] << 16;
        if (rest == 2)
            v |= (uint32_t)(unsigned char)bytes[i + 1] << 8;
        out += szAlphabet[(v >> 18) & 63];
        out += szAlphabet[(v >> 12) & 63];
        if (rest == 2)
            out += szAlphabet[(v >> 6) & 63];
        if (pad)
            out += rest == 1 ? "==" : "=";
    }
    return out;
}

// Reads bytes from a heap copy of exactly their size, so a read past the end is
// caught by the address sanitizer.
int Pricing(const std::string &bytes, SvcStreamPrice *price)
{
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    // An empty message is passed as a null pointer with length 0, which the "empty" case must
    // refuse.
    return SvcPricingRead(exact.empty() ? NULL : exact.data(), exact.size(), price);
}

int YahooFrame(const std::string &text, SvcStreamPrice *price)
{
    // The same exact-size heap copy for a text frame.
    std::vector<char> exact(text.begin(), text.end());
    return SvcYahooFrameRead(exact.data(), exact.size(), price);
}

const int64_t kTime = INT64_C(1765551845123);  // 2025-12-12T15:04:05.123Z

// ---------------------------------------------------------------- base64

TEST(ServiceStream, Base64DecodesPaddedAndBareTextAndRefusesTheRest)
{
    const struct {
        std::string text;
        // The decoded byte count, or -1 where the text must be refused; bytes is compared only for
        // results of zero or more.
        long result;  // bytes, or -1
        const char *bytes;
    } cases[] = {
        {"", 0, ""},
        {"TWFu", 3, "Man"},
        {"TWE=", 2, "Ma"},
        {"TWE", 2, "Ma"},
        {"TQ==", 1, "M"},
        {"TQ", 1, "M"},
        {"TWFuTWFu", 6, "ManMan"},
        {"+/+/", 3, "\xfb\xff\xbf"},
        {"TQ=", -1, NULL},       // padding short of a whole quad
        {"TQ===", -1, NULL},     // more padding than the length calls for
        {"TWE==", -1, NULL},
        {"TWFu====", -1, NULL},
        {"====", -1, NULL},
        {"T", -1, NULL},         // 4n+1 characters: six bits cannot make a byte
        {"TWFuT", -1, NULL},
        {"TW=u", -1, NULL},      // padding inside
        {"TW u", -1, NULL},      // whitespace is refused
        {"TWFu\n", -1, NULL},
        {"-_8A", -1, NULL},      // the URL alphabet is not the standard one
        {"TWF\xc3", -1, NULL},
        {std::string("TW\0u", 4), -1, NULL},
    };
    for (const auto &c : cases) {
        // Sixteen bytes of room is more than any case here decodes, so every -1 comes from the
        // text and not from a lack of room.
        unsigned char out[16];
        long n = SvcBase64Decode(c.text.data(), c.text.size(), out, sizeof out);
        EXPECT_EQ(c.result, n) << c.text;
        if (c.result >= 0 && n == c.result) {
            EXPECT_EQ(std::string(c.bytes), std::string((const char *)out, (size_t)n)) << c.text;
        }
    }
    // Every byte value both ways, with and without padding, at each tail length.
    std::string all;
    for (int i = 0; i < 256; i++)
        all += (char)i;
    // Cuts 253 to 256 leave 1, 2, 0 and 1 bytes after the last whole group, so each tail shape is
    // decoded with and without padding.
    for (size_t cut = 253; cut <= 256; cut++) {
        for (bool pad : {true, false}) {
            std::string text = Base64(all.substr(0, cut), pad);
            // Room of exactly the decoded size must be enough.
            std::vector<unsigned char> out(cut);
            ASSERT_EQ((long)cut, SvcBase64Decode(text.data(), text.size(), out.data(), out.size())) << cut;
            EXPECT_EQ(0, memcmp(all.data(), out.data(), cut)) << cut;
            // One byte less room than the text needs: refused, never written past.
            std::vector<unsigned char> small(cut - 1);
            EXPECT_EQ(-1, SvcBase64Decode(text.data(), text.size(), small.data(), small.size())) << cut;
        }
    }
}

// ---------------------------------------------------------------- PricingData

Proto FullPricing()
{
    // Every field the reader uses, plus 6 and 9 which it does not, in this order;
    // PricingCutAtEveryByte rebuilds the same message field by field and asserts it equal, so a
    // change here must be made there too.
    Proto p;
    p.Bytes(ID, "BTC-USD")
        .Float(PRICE, 94745.08f)
        .Sint(TIME, kTime)
        .Bytes(CURRENCY, "USD")
        .Bytes(EXCHANGE, "CCC")
        .Varint(6, 1)  // quote_type: not used
        .Varint(MARKET_HOURS, 1)
        .Float(CHANGE_PERCENT, -1.25f)
        .Sint(9, 123456789)  // day_volume
        .Float(CHANGE, -1200.5f)
        .Float(PREVIOUS_CLOSE, 95945.58f)
        .Sint(PRICE_HINT, 2);
    return p;
}

TEST(ServiceStream, PricingReadsEveryFieldItUses)
{
    SvcStreamPrice price;
    ASSERT_EQ(SVC_STREAM_PRICE, Pricing(FullPricing().bytes, &price));
    EXPECT_STREQ("BTC-USD", price.symbol);
    // 94745.08 has no 32-bit float: it arrives as its nearest one, and its two
    // decimals give back the cents meant.
    EXPECT_EQ(94745.078125, price.price);
    int64_t cents = 0;
    // With hint 2 and fallback 2 the float's value rounds back to the cents of 94745.08.
    EXPECT_EQ(1, SvcStreamCents(price.price, price.priceHint, 2, &cents));
    EXPECT_EQ(9474508, cents);
    EXPECT_EQ(kTime, price.timeMs);
    EXPECT_STREQ("USD", price.currency);
    EXPECT_STREQ("CCC", price.exchange);
    EXPECT_EQ(1, price.marketHours);
    EXPECT_EQ(2, price.priceHint);
    EXPECT_TRUE(price.hasChangePercent && price.hasChange && price.hasPreviousClose);
    // Float fields arrive widened to double, so each is compared with its float value, not the
    // decimal written.
    EXPECT_EQ((double)-1.25f, price.changePercent);
    EXPECT_EQ((double)-1200.5f, price.change);
    EXPECT_EQ((double)95945.58f, price.previousClose);

    // Only the id and the price: everything else reads as not sent.
    Proto bare;
    bare.Bytes(ID, "AAPL").Float(PRICE, 231.5f);
    ASSERT_EQ(SVC_STREAM_PRICE, Pricing(bare.bytes, &price));
    EXPECT_STREQ("AAPL", price.symbol);
    EXPECT_EQ(231.5, price.price);
    // Absent fields read as 0 for the time, -1 for market hours and price hint, false flags and
    // empty strings.
    EXPECT_EQ(0, price.timeMs);
    EXPECT_EQ(-1, price.marketHours);
    EXPECT_EQ(-1, price.priceHint);
    EXPECT_FALSE(price.hasChange || price.hasChangePercent || price.hasPreviousClose);
    EXPECT_STREQ("", price.exchange);
    EXPECT_STREQ("", price.currency);
}

TEST(ServiceStream, PricingSkipsUnknownFieldsOfEachWireTypeAndRefusesWhatDoesNotFrame)
{
    // Nine bytes of 0xff then 0x01 carry 9 × 7 + 1 = 64 set bits, the largest uint64_t; one more
    // 0xff makes eleven bytes, past what any 64-bit varint needs.
    std::string tenByteVarint = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01";
    std::string elevenByteVarint = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01";
    // The id must be 1 to 15 printable ASCII characters and the message is refused otherwise,
    // unlike the exchange and currency, which the next test shows cut or masked instead.
    const struct {
        const char *what;
        std::string bytes;
        int result;
    } cases[] = {
        {"unknown varint, fixed64, bytes and fixed32 fields",
         Proto().Varint(10, 5).Bytes(ID, "MSFT").Fixed(11, FIXED64, 0x0102030405060708u)
             .Bytes(19, std::string("\x08\x01\xff", 3)).Float(PRICE, 410.25f).Fixed(13, FIXED32, 7)
             .Varint(536870911, 1).bytes,  // the highest field number there is
         SVC_STREAM_PRICE},
        {"an unknown varint of ten bytes", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Key(20, VARINT).bytes +
         tenByteVarint, SVC_STREAM_PRICE},
        {"a varint of eleven bytes", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Key(20, VARINT).bytes +
         elevenByteVarint, SVC_STREAM_MALFORMED},
        {"wire type 3 (group start)", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Key(20, 3).bytes,
         SVC_STREAM_MALFORMED},
        {"wire type 4 (group end)", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Key(20, 4).bytes,
         SVC_STREAM_MALFORMED},
        {"wire type 6", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Key(20, 6).Raw(0).bytes, SVC_STREAM_MALFORMED},
        {"wire type 7", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Key(20, 7).Raw(0).bytes, SVC_STREAM_MALFORMED},
        {"field number 0", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Varint(0, 1).bytes, SVC_STREAM_MALFORMED},
        {"a length past the end", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Key(20, BYTES).Raw(5).bytes + "abcd",
         SVC_STREAM_MALFORMED},
        {"a length beyond any size", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Key(20, BYTES).bytes +
         tenByteVarint, SVC_STREAM_MALFORMED},
        {"no id", Proto().Float(PRICE, 1).bytes, SVC_STREAM_MALFORMED},
        {"no price", Proto().Bytes(ID, "MSFT").Sint(TIME, kTime).bytes, SVC_STREAM_MALFORMED},
        {"an empty id", Proto().Bytes(ID, "").Float(PRICE, 1).bytes, SVC_STREAM_MALFORMED},
        {"an id of 15 characters", Proto().Bytes(ID, "ABCDEFGHIJKLMNO").Float(PRICE, 1).bytes, SVC_STREAM_PRICE},
        {"an id of 16 characters", Proto().Bytes(ID, "ABCDEFGHIJKLMNOP").Float(PRICE, 1).bytes,
         SVC_STREAM_MALFORMED},
        {"an id with a control character", Proto().Bytes(ID, "MS\nFT").Float(PRICE, 1).bytes, SVC_STREAM_MALFORMED},
        {"an id with a zero byte", Proto().Bytes(ID, std::string("MS\0FT", 5)).Float(PRICE, 1).bytes,
         SVC_STREAM_MALFORMED},
        {"an id outside ASCII", Proto().Bytes(ID, "M\xc3\xa9").Float(PRICE, 1).bytes, SVC_STREAM_MALFORMED},
        // A known number with a wire type not its own is not the field known:
        // skipped, so a price sent as a double is no price.
        {"price as a double", Proto().Bytes(ID, "MSFT").Fixed(PRICE, FIXED64, 0x4059000000000000u).bytes,
         SVC_STREAM_MALFORMED},
        {"id as a varint", Proto().Varint(ID, 5).Float(PRICE, 1).bytes, SVC_STREAM_MALFORMED},
        {"exchange as a varint", Proto().Bytes(ID, "MSFT").Float(PRICE, 1).Varint(EXCHANGE, 3).bytes,
         SVC_STREAM_PRICE},
        {"empty", std::string(), SVC_STREAM_MALFORMED},
    };
    // Every case that reads must have taken its id from the message, which is MSFT or the
    // 15-character id.
    for (const auto &c : cases) {
        SvcStreamPrice price;
        int result = Pricing(c.bytes, &price);
        EXPECT_EQ(c.result, result) << c.what;
        if (result == SVC_STREAM_PRICE) {
            EXPECT_TRUE(strcmp(price.symbol, "MSFT") == 0 || strcmp(price.symbol, "ABCDEFGHIJKLMNO") == 0) << c.what;
        }
    }
}

TEST(ServiceStream, PricingKeepsTheLastOfARepeatedFieldAndMakesLabelsSafe)
{
    Proto p;
    // Repeated id and price: the later of each wins. The market-hours varint is ten bytes of -1,
    // and the -1 expected is also what an absent field reads as, so this checks only that such a
    // varint does not spoil the message.
    p.Bytes(ID, "OLD").Float(PRICE, 1.0f).Bytes(ID, "NEW").Float(PRICE, 2.0f)
        .Bytes(EXCHANGE, "A VERY LONG EXCHANGE NAME").Bytes(CURRENCY, "U\x01\xc3\xa9")
        .Varint(MARKET_HOURS, (uint64_t)-1);  // a negative int32 takes ten bytes
    SvcStreamPrice price;
    ASSERT_EQ(SVC_STREAM_PRICE, Pricing(p.bytes, &price));
    EXPECT_STREQ("NEW", price.symbol);
    EXPECT_EQ(2.0, price.price);
    EXPECT_STREQ("A VERY LONG EXC", price.exchange);  // cut to 15 characters
    EXPECT_STREQ("U???", price.currency);             // a control and a cut UTF-8 character
    EXPECT_EQ(-1, price.marketHours);
}

TEST(ServiceStream, PricingCutAtEveryByteIsRefusedOrReadButNeverOverRead)
{
    // The message and, for each prefix, whether it ends on a field boundary
    // after both the id and the price.
    std::string full = FullPricing().bytes;
    // whole[n] is true where a cut of n bytes still ends on a field boundary with both the id and
    // the price read.
    std::vector<bool> whole(full.size() + 1, false);
    // FullPricing again, field by field, to know where each field ends.
    Proto b;
    std::vector<size_t> ends;
    b.Bytes(ID, "BTC-USD");
    ends.push_back(b.bytes.size());
    b.Float(PRICE, 94745.08f);
    ends.push_back(b.bytes.size());
    b.Sint(TIME, kTime);
    ends.push_back(b.bytes.size());
    b.Bytes(CURRENCY, "USD");
    ends.push_back(b.bytes.size());
    b.Bytes(EXCHANGE, "CCC");
    ends.push_back(b.bytes.size());
    b.Varint(6, 1);
    ends.push_back(b.bytes.size());
    b.Varint(MARKET_HOURS, 1);
    ends.push_back(b.bytes.size());
    b.Float(CHANGE_PERCENT, -1.25f);
    ends.push_back(b.bytes.size());
    b.Sint(9, 123456789);
    ends.push_back(b.bytes.size());
    b.Float(CHANGE, -1200.5f);
    ends.push_back(b.bytes.size());
    b.Float(PREVIOUS_CLOSE, 95945.58f);
    ends.push_back(b.bytes.size());
    b.Sint(PRICE_HINT, 2);
    ends.push_back(b.bytes.size());
    ASSERT_EQ(full, b.bytes);
    // ends[0], the end of the id alone, stays false: no price yet. Every field after the price is
    // optional, so each later boundary reads.
    for (size_t i = 1; i < ends.size(); i++)  // from the price on, id and price are both there
        whole[ends[i]] = true;

    // Every length from 0 to the whole message, each copied by Pricing to a heap buffer of exactly
    // that size; a cut inside any field must be refused.
    for (size_t n = 0; n <= full.size(); n++) {
        SvcStreamPrice price;
        int result = Pricing(full.substr(0, n), &price);
        EXPECT_EQ(whole[n] ? SVC_STREAM_PRICE : SVC_STREAM_MALFORMED, result) << "cut at " << n;
        if (result == SVC_STREAM_PRICE) {
            EXPECT_STREQ("BTC-USD", price.symbol) << "cut at " << n;
        }
    }
}

TEST(ServiceStream, PricingTellsZigzagFromPlainTimesAndHintsByTheirValue)
{
    const int64_t late = INT64_C(3155673599000);  // 2069-12-31T23:59:59Z: the window still tells them apart
    // A zigzag reading of the time is taken only when it lands in the window of plausible
    // milliseconds: kTime is odd, so as zigzag it would be negative, and kTime + 1 as zigzag would
    // be half of itself, 882775922562, which the expected plain reading shows lies outside. A time
    // outside the window either way, as seconds or below zero, leaves timeMs 0; a hint above 8 or
    // below 0 leaves -1.
    const struct {
        const char *what;
        bool hasTime, timeZigzag;
        int64_t time;
        bool hasHint, hintZigzag;
        int64_t hint;
        int64_t timeMs;
        int priceHint;
    } cases[] = {
        {"zigzag time and hint, as the schema says", true, true, kTime, true, true, 2, kTime, 2},
        {"plain time and hint", true, false, kTime, true, false, 2, kTime, 2},
        {"plain odd time", true, false, kTime + 0, true, false, 4, kTime, 4},
        {"plain even time", true, false, kTime + 1, true, false, 4, kTime + 1, 4},
        {"plain hint 4 reads as zigzag 2 only with a zigzag time", true, true, kTime, true, false, 4, kTime, 2},
        {"plain time, late", true, false, late, false, false, 0, late, -1},
        {"zigzag time, late", true, true, late, false, false, 0, late, -1},
        {"zigzag time at the window's start", true, true, SVC_STREAM_TIME_MIN_MS, false, false, 0,
         SVC_STREAM_TIME_MIN_MS, -1},
        {"a time in seconds is no time", true, true, kTime / 1000, false, false, 0, 0, -1},
        {"a negative time is no time", true, true, -1000, false, false, 0, 0, -1},
        {"no time, zigzag hint", false, false, 0, true, true, 4, 0, 4},
        {"no time, plain odd hint", false, false, 0, true, false, 3, 0, 3},
        {"hint beyond 8 decimals", true, true, kTime, true, true, 9, kTime, -1},
        {"negative hint", true, true, kTime, true, true, -2, kTime, -1},
        {"hint 0", true, true, kTime, true, true, 0, kTime, 0},
    };
    for (const auto &c : cases) {
        Proto p;
        // The hint first: its reading must wait for the time's, wherever that comes.
        if (c.hasHint) {
            if (c.hintZigzag)
                p.Sint(PRICE_HINT, c.hint);
            else
                p.Varint(PRICE_HINT, (uint64_t)c.hint);
        }
        // The id and price sit between the hint and the time, so the message is valid whatever the
        // case leaves out.
        p.Bytes(ID, "AAPL").Float(PRICE, 231.5f);
        if (c.hasTime) {
            if (c.timeZigzag)
                p.Sint(TIME, c.time);
            else
                p.Varint(TIME, (uint64_t)c.time);
        }
        SvcStreamPrice price;
        ASSERT_EQ(SVC_STREAM_PRICE, Pricing(p.bytes, &price)) << c.what;
        // 0 and -1 are the not-sent values, so each case shows whether its field was taken.
        EXPECT_EQ(c.timeMs, price.timeMs) << c.what;
        EXPECT_EQ(c.priceHint, price.priceHint) << c.what;
    }
}

// ---------------------------------------------------------------- Yahoo frames

TEST(ServiceStream, YahooFramesReadInBothFormsAndOtherTypesAreIgnored)
{
    // message is padded and bare is not; notPricing has an id but no price, so it decodes but is
    // no PricingData the reader accepts.
    std::string message = Base64(FullPricing().bytes);
    std::string bare = Base64(Proto().Bytes(ID, "MSFT").Float(PRICE, 410.25f).bytes, false);
    std::string notPricing = Base64(Proto().Bytes(ID, "MSFT").bytes);
    // A frame reads as JSON with a string type, or else as bare base64; only type "pricing" with a
    // string message goes on to the protobuf reader, any other type string is ignored, and a
    // missing or non-string type is refused.
    const struct {
        const char *what;
        std::string text;
        int result;
        const char *symbol;
    } cases[] = {
        {"JSON", "{\"type\":\"pricing\",\"message\":\"" + message + "\"}", SVC_STREAM_PRICE, "BTC-USD"},
        {"JSON, members reversed, blanks", " {\"message\" : \"" + message + "\", \"type\":\"pricing\"}\n",
         SVC_STREAM_PRICE, "BTC-USD"},
        {"bare base64", message, SVC_STREAM_PRICE, "BTC-USD"},
        {"bare base64 without padding, line end", bare + "\r\n", SVC_STREAM_PRICE, "MSFT"},
        {"JSON of another type", "{\"type\":\"heartbeat\",\"message\":\"x\"}", SVC_STREAM_IGNORED, NULL},
        {"JSON without a type", "{\"message\":\"" + message + "\"}", SVC_STREAM_MALFORMED, NULL},
        {"JSON whose type is a number", "{\"type\":1}", SVC_STREAM_MALFORMED, NULL},
        {"pricing without a message", "{\"type\":\"pricing\"}", SVC_STREAM_MALFORMED, NULL},
        {"pricing whose message is a number", "{\"type\":\"pricing\",\"message\":12}", SVC_STREAM_MALFORMED, NULL},
        {"pricing whose message is not base64", "{\"type\":\"pricing\",\"message\":\"no base64!\"}",
         SVC_STREAM_MALFORMED, NULL},
        {"pricing whose message is no PricingData", "{\"type\":\"pricing\",\"message\":\"" + notPricing + "\"}",
         SVC_STREAM_MALFORMED, NULL},
        {"a JSON array", "[\"" + message + "\"]", SVC_STREAM_MALFORMED, NULL},
        {"cut JSON", "{\"type\":\"pricing\",\"message\":\"" + message, SVC_STREAM_MALFORMED, NULL},
        {"nested past the limit", std::string(100, '{'), SVC_STREAM_MALFORMED, NULL},
        {"garbage", "hello, world", SVC_STREAM_MALFORMED, NULL},
        {"base64 of garbage", Base64("garbage"), SVC_STREAM_MALFORMED, NULL},
        {"blanks only", " \r\n", SVC_STREAM_MALFORMED, NULL},
        {"empty", "", SVC_STREAM_MALFORMED, NULL},
    };
    for (const auto &c : cases) {
        SvcStreamPrice price;
        int result = YahooFrame(c.text, &price);
        EXPECT_EQ(c.result, result) << c.what;
        // The symbol is checked only when the frame read and the case names one.
        if (c.symbol && result == SVC_STREAM_PRICE) {
            EXPECT_STREQ(c.symbol, price.symbol) << c.what;
        }
    }
}

TEST(ServiceStream, YahooFrameOfTheLongestMessageReadsAndOneByteMoreIsRefused)
{
    // A PricingData that fills the decoded room exactly: its base64 is the
    // longest message there may be.
    const size_t room = SVC_STREAM_MESSAGE_MAX / 4 * 3;
    Proto head;
    head.Bytes(ID, "AAPL").Float(PRICE, 231.5f);
    // Field 15's key, 15 << 3 | 2 = 122, fits one byte; the three-byte length holds for any n from
    // 16384 to 2097151, which the size check below confirms.
    size_t n = room - head.bytes.size() - 4;  // key (1 byte) and a 3-byte length
    Proto p = head;
    p.Bytes(15, std::string(n, 'x'));
    ASSERT_EQ(room, p.bytes.size());
    std::string text = Base64(p.bytes);
    // room is a whole number of three-byte groups, so its padded base64 has no '=' and must come
    // to exactly the limit.
    ASSERT_EQ((size_t)SVC_STREAM_MESSAGE_MAX, text.size());
    SvcStreamPrice price;
    EXPECT_EQ(SVC_STREAM_PRICE, YahooFrame(text, &price));
    EXPECT_STREQ("AAPL", price.symbol);
    // A line end was accepted on a bare frame in the previous test, yet here the one extra byte
    // takes the frame past the limit and it is refused.
    EXPECT_EQ(SVC_STREAM_MALFORMED, YahooFrame(text + "\n", &price));
}

// ---------------------------------------------------------------- Finnhub

struct Finnhub {
    int result;
    // Set to -1 before each read so a case shows the reader wrote it.
    int count;
    SvcStreamPrice prices[SVC_STREAM_TRADES_MAX];
    // 32 bytes of room: the error cases below expect texts of at most 31 characters plus the
    // terminating zero.
    char error[32];
};

// capacity defaults to the full array; a smaller one limits how many symbols the reader may fill.
Finnhub ReadFinnhub(const std::string &text, int capacity = SVC_STREAM_TRADES_MAX)
{
    Finnhub f;
    std::vector<char> exact(text.begin(), text.end());
    f.count = -1;
    f.result = SvcFinnhubMessageRead(exact.data(), exact.size(), f.prices, capacity, &f.count, f.error,
                                      sizeof f.error);
    return f;
}

TEST(ServiceStream, FinnhubTradesGiveTheLastPriceOfEachSymbolInOrderOfFirstAppearance)
{
    // Of the fourteen entries only those with a number p and a string s from 1 to the 15
    // characters of BINANCE:BTCUSDT count. AAPL's second trade replaces its first and keeps its
    // first place; GE's second trade replaces its first, and its time in seconds reads as 0.
    Finnhub f = ReadFinnhub(
        "{\"type\":\"trade\",\"data\":["
        "{\"p\":231.5,\"s\":\"AAPL\",\"t\":1765551845123,\"v\":100,\"c\":[\"1\"]},"
        "{\"p\":410.25,\"s\":\"MSFT\",\"t\":1765551845200,\"v\":5},"
        "{\"p\":231.75,\"s\":\"AAPL\",\"t\":1765551845300,\"v\":1},"
        "{\"p\":\"1.0\",\"s\":\"IBM\"},"          // p not a number
        "{\"s\":\"IBM\",\"t\":1765551845300},"     // no p
        "{\"p\":1,\"s\":7},"                      // s not a string
        "{\"p\":1,\"s\":\"\"},"                   // an empty symbol
        "{\"p\":1,\"s\":\"ABCDEFGHIJKLMNOPQ\"},"  // longer than a symbol
        "[1,2],\"x\",null,"
        "{\"p\":95000,\"s\":\"BINANCE:BTCUSDT\"},"
        "{\"p\":17,\"s\":\"GE\",\"t\":\"soon\"},"
        "{\"p\":18,\"s\":\"GE\",\"t\":1765551845}]}");  // seconds are no time
    ASSERT_EQ(SVC_STREAM_PRICE, f.result);
    ASSERT_EQ(4, f.count);
    const struct {
        const char *symbol;
        double price;
        int64_t timeMs;
    } expected[] = {{"AAPL", 231.75, 1765551845300}, {"MSFT", 410.25, 1765551845200},
                    {"BINANCE:BTCUSDT", 95000, 0}, {"GE", 18, 0}};
    // Every trade reads with market hours 1, no price hint, no change fields and no exchange,
    // whatever the message sends.
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(expected[i].symbol, f.prices[i].symbol) << i;
        EXPECT_EQ(expected[i].price, f.prices[i].price) << i;
        EXPECT_EQ(expected[i].timeMs, f.prices[i].timeMs) << i;
        EXPECT_EQ(1, f.prices[i].marketHours) << i;
        EXPECT_EQ(-1, f.prices[i].priceHint) << i;
        EXPECT_FALSE(f.prices[i].hasChange || f.prices[i].hasChangePercent || f.prices[i].hasPreviousClose) << i;
        EXPECT_STREQ("", f.prices[i].exchange) << i;
    }
    EXPECT_STREQ("", f.error);

    // With room for two symbols a third is left out, and a later trade of the
    // first still wins.
    f = ReadFinnhub("{\"type\":\"trade\",\"data\":[{\"p\":1,\"s\":\"A\"},{\"p\":2,\"s\":\"B\"},"
                    "{\"p\":3,\"s\":\"C\"},{\"p\":4,\"s\":\"A\"}]}",
                    2);
    ASSERT_EQ(SVC_STREAM_PRICE, f.result);
    // The count stops at the capacity given, not at SVC_STREAM_TRADES_MAX.
    ASSERT_EQ(2, f.count);
    EXPECT_STREQ("A", f.prices[0].symbol);
    EXPECT_EQ(4, f.prices[0].price);
    EXPECT_STREQ("B", f.prices[1].symbol);
}

TEST(ServiceStream, FinnhubPingsOtherTypesErrorsAndMalformedMessages)
{
    const struct {
        const char *what;
        std::string text;
        int result;
        const char *error;
    } cases[] = {
        {"ping", "{\"type\":\"ping\"}", SVC_STREAM_IGNORED, ""},
        {"news", "{\"type\":\"news\",\"data\":[{\"p\":1,\"s\":\"A\"}]}", SVC_STREAM_IGNORED, ""},
        {"trades, none", "{\"type\":\"trade\",\"data\":[]}", SVC_STREAM_IGNORED, ""},
        {"error", "{\"type\":\"error\",\"msg\":\"Subscribing to too many symbols\"}", SVC_STREAM_ERROR,
         "Subscribing to too many symbols"},
        {"error, long and with controls", "{\"type\":\"error\",\"msg\":\"Line one\\nline\\u0007two and much more\"}",
         SVC_STREAM_ERROR, "Line one line two and much more"},
        {"error cut on a character's boundary", "{\"type\":\"error\",\"msg\":\"0123456789012345678901234567890\\u00e9\"}",
         SVC_STREAM_ERROR, "0123456789012345678901234567890"},
        {"error without msg", "{\"type\":\"error\"}", SVC_STREAM_ERROR, ""},
        {"trade without data", "{\"type\":\"trade\"}", SVC_STREAM_MALFORMED, ""},
        {"trade whose data is an object", "{\"type\":\"trade\",\"data\":{\"p\":1,\"s\":\"A\"}}",
         SVC_STREAM_MALFORMED, ""},
        {"trades all skipped", "{\"type\":\"trade\",\"data\":[{\"p\":null,\"s\":\"A\"},{}]}", SVC_STREAM_MALFORMED,
         ""},
        {"no type", "{\"data\":[{\"p\":1,\"s\":\"A\"}]}", SVC_STREAM_MALFORMED, ""},
        {"an array", "[{\"type\":\"ping\"}]", SVC_STREAM_MALFORMED, ""},
        {"not JSON", "ping", SVC_STREAM_MALFORMED, ""},
        {"cut", "{\"type\":\"trade\",\"data\":[{\"p\":1,\"s\":\"A\"}", SVC_STREAM_MALFORMED, ""},
        {"empty", "", SVC_STREAM_MALFORMED, ""},
        {"longer than a message may be",
         "{\"type\":\"ping\",\"pad\":\"" + std::string(SVC_STREAM_MESSAGE_MAX, ' ') + "\"}", SVC_STREAM_MALFORMED,
         ""},
    };
    for (const auto &c : cases) {
        Finnhub f = ReadFinnhub(c.text);
        EXPECT_EQ(c.result, f.result) << c.what;
        // No case yields a price, so count must be written as 0 even when the message is refused.
        EXPECT_EQ(0, f.count) << c.what;
        EXPECT_STREQ(c.error, f.error) << c.what;
    }
    // No room for the error text is no fault.
    int count = -1;
    const char *text = "{\"type\":\"error\",\"msg\":\"x\"}";
    // Null price and error buffers with zero capacity: the message still reads as an error and
    // count is still set.
    EXPECT_EQ(SVC_STREAM_ERROR, SvcFinnhubMessageRead(text, strlen(text), NULL, 0, &count, NULL, 0));
    EXPECT_EQ(0, count);
}

// ---------------------------------------------------------------- subscription texts

const char kSymbols[][SVC_SYMBOL_SIZE] = {"AAPL", "BRK.B", "^GSPC", "A\"B\\\x01"};

// The fourth symbol holds a quote, a backslash and the byte 0x01, each of which must be escaped in
// the JSON written, as both writers show.
TEST(ServiceStream, SubscriptionTextsFitOrLeaveNothing)
{
    const struct {
        const char *expected;
        size_t (*write)(char *out, size_t size);
    } cases[] = {
        {"{\"subscribe\":[\"AAPL\",\"BRK.B\"]}",
         [](char *o, size_t s) { return SvcYahooSubscribeText(kSymbols, 2, 0, o, s); }},
        {"{\"unsubscribe\":[\"^GSPC\"]}",
         [](char *o, size_t s) { return SvcYahooSubscribeText(kSymbols + 2, 1, 1, o, s); }},
        {"{\"subscribe\":[]}", [](char *o, size_t s) { return SvcYahooSubscribeText(kSymbols, 0, 0, o, s); }},
        {"{\"subscribe\":[\"A\\\"B\\\\\\u0001\"]}",  // escaped all the same
         [](char *o, size_t s) { return SvcYahooSubscribeText(kSymbols + 3, 1, 0, o, s); }},
        {"{\"type\":\"subscribe\",\"symbol\":\"AAPL\"}",
         [](char *o, size_t s) { return SvcFinnhubSubscribeText("AAPL", 0, o, s); }},
        {"{\"type\":\"unsubscribe\",\"symbol\":\"BRK.B\"}",
         [](char *o, size_t s) { return SvcFinnhubSubscribeText("BRK.B", 1, o, s); }},
        {"{\"type\":\"subscribe\",\"symbol\":\"A\\\"B\\\\\\u0001\"}",
         [](char *o, size_t s) { return SvcFinnhubSubscribeText(kSymbols[3], 0, o, s); }},
    };
    for (const auto &c : cases) {
        size_t length = strlen(c.expected);
        // The exact buffer has room for the text and its zero; the return is the length without
        // the zero.
        std::vector<char> exact(length + 1, '#');
        EXPECT_EQ(length, c.write(exact.data(), exact.size())) << c.expected;
        EXPECT_STREQ(c.expected, exact.data());
        std::vector<char> small(length, '#');  // no room for the terminating zero
        // One byte short, the writer returns 0 and leaves an empty string rather than a cut text.
        EXPECT_EQ(0u, c.write(small.data(), small.size())) << c.expected;
        EXPECT_STREQ("", small.data()) << c.expected;
    }
    char out[64];
    // A negative symbol count is refused the same way.
    EXPECT_EQ(0u, SvcYahooSubscribeText(kSymbols, -1, 0, out, sizeof out));
    EXPECT_STREQ("", out);
}

// ---------------------------------------------------------------- cents

TEST(ServiceStream, StreamCentsRoundToTheDecimalsFirstThenToCents)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The price is rounded to the hint's decimals when the hint is 0 to 8, else the fallback's
    // when that is, else 2, then half up to cents: 94745.078125 at hint 4 is 94745.0781, giving
    // 9474508, and at hint 0 is 94745, giving 9474500; (double)1.005f at three decimals is 1.005,
    // giving 101, but at two is 1.00, giving 100; 0.125 at four decimals gives 13.
    const struct {
        double price;
        int hint, fallback;
        int ok;
        int64_t cents;
    } cases[] = {
        {94745.078125, 2, 2, 1, 9474508},  // 94745.08 as a 32-bit float
        {94745.078125, 4, 2, 1, 9474508},  // 94745.0781
        {94745.078125, 0, 2, 1, 9474500},  // whole units
        {94745.078125, -1, 0, 1, 9474500}, // no hint: the polled answers' decimals
        {94745.078125, 9, 2, 1, 9474508},  // a hint out of range counts as none
        {94745.078125, -1, 9, 1, 9474508}, // and so does a fallback out of range: 2
        {(double)1.005f, 3, 2, 1, 101},    // 1.00499999...: 1.005 at three decimals, then half up
        {(double)1.005f, 2, 2, 1, 100},
        {0.1234, 4, 2, 1, 12},
        {0.125, 4, 2, 1, 13},
        {231.5, 8, 2, 1, 23150},
        {1e11, 8, 2, 1, 10000000000000},   // beyond a double's 2^53 units
        {1e12, 2, 2, 1, 100000000000000},
        {1e12 * 1.5, 2, 2, 0, 0},          // beyond a trillion
        {0.004, 2, 2, 0, 0},               // rounds to nothing
        {0.0, 2, 2, 0, 0},
        {-5.0, 2, 2, 0, 0},
        {nan, 2, 2, 0, 0},
        {inf, 2, 2, 0, 0},
        {-inf, 2, 2, 0, 0},
    };
    for (const auto &c : cases) {
        // On refusal cents must keep the -7 set here, so the function writes it only on success;
        // zero, negative, non-finite and 1.5e12 prices are all refused.
        int64_t cents = -7;
        int ok = SvcStreamCents(c.price, c.hint, c.fallback, &cents);
        EXPECT_EQ(c.ok, ok) << c.price << " hint " << c.hint;
        EXPECT_EQ(c.ok ? c.cents : -7, cents) << c.price << " hint " << c.hint;
    }
}

}  // namespace
