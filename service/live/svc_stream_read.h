/* The live providers' WebSocket streams as pure functions over their messages:
 * Yahoo's frames (a protobuf PricingData in base64, bare or inside a small JSON
 * envelope), Finnhub's JSON trade messages, the subscription texts both expect,
 * and a streamed price turned into the cents the service's quotes keep.
 *
 * The protobuf reading is our own, small and bounded (no protobuf runtime builds
 * for the Windows target): it walks the wire format field by field, skips every
 * field it does not use by its wire type and refuses anything that does not
 * frame. JSON is read with nlohmann/json without exceptions, as svc_provider
 * reads the providers' answers. Every function is reentrant: any thread, no
 * state kept between calls. Pure: no Windows headers. */
#ifndef QUOTARION_SERVICE_SVC_STREAM_READ_H
#define QUOTARION_SERVICE_SVC_STREAM_READ_H

#include <stddef.h>
#include <stdint.h>

#include "service/live/svc_provider.h"

#define SVC_STREAM_MESSAGE_MAX 65536   /* a message longer than this is a protocol fault */
#define SVC_STREAM_TRADES_MAX 64       /* prices one Finnhub message can give at most */

/* The times a stream may plausibly stamp a price with, in milliseconds since
 * 1970 (2020-01-01 to 2100-01-01, UTC): what tells Yahoo's two encodings of its
 * time apart (see SvcPricingRead). */
#define SVC_STREAM_TIME_MIN_MS INT64_C(1577836800000)
#define SVC_STREAM_TIME_MAX_MS INT64_C(4102444800000)

/* One price a stream frame gives. */
struct SvcStreamPrice {
    char symbol[SVC_SYMBOL_SIZE];   /* the provider's symbol, as sent: printable ASCII, never empty */
    double price;                   /* as sent (Yahoo's 32-bit float widened) */
    int64_t timeMs;                 /* milliseconds since 1970, UTC; 0 when not sent (or not a plausible time) */
    int marketHours;                /* Yahoo: 0 pre, 1 regular, 2 post, 3 extended (another value >= 0 as
                                       sent); -1 not sent; Finnhub trades: 1 */
    int priceHint;                  /* the price's decimals 0 to 8; -1 when not sent or out of that range */
    int hasChange, hasChangePercent, hasPreviousClose;
    double change, changePercent, previousClose;
    char exchange[16];              /* as sent, cut to fit; may be empty; a byte outside printable ASCII
                                       becomes '?' */
    char currency[8];               /* the same */
};

enum { SVC_STREAM_PRICE = 1,     /* prices were read */
       SVC_STREAM_IGNORED = 0,   /* a valid message with nothing to apply (Finnhub ping, another type) */
       SVC_STREAM_MALFORMED = -1,/* not base64, not a PricingData, not the JSON expected: dropped and counted */
       SVC_STREAM_ERROR = -2 };  /* Finnhub {"type":"error","msg":...}: msg copied (cut) for one log line */

/* Decodes standard base64 (alphabet A-Z a-z 0-9 + /, with or without its '='
 * padding; whitespace and every other byte refused) into out. Returns the bytes
 * written, or -1 when the text is not base64 (a bad byte, a length of 4n+1, '='
 * anywhere but the end or more of it than the length calls for) or its bytes do
 * not fit capacity; out's contents are then unspecified. Leftover bits of the
 * last character are ignored. */
long SvcBase64Decode(const char *text, size_t length, unsigned char *out, size_t capacity);

/* Reads a protobuf PricingData message (fields: 1 id, 2 price float, 3 time
 * sint64, 4 currency, 5 exchange, 7 market_hours int32, 8 change_percent float,
 * 12 change float, 16 previous_close float, 27 price_hint sint64; any other
 * field, or a known one with an unexpected wire type, is skipped by its wire
 * type 0, 1, 2 or 5; a field sent twice keeps its last value). Returns
 * SVC_STREAM_PRICE with *price filled (fields absent left as "not sent"), or
 * SVC_STREAM_MALFORMED (truncated, wire type 3, 4, 6 or 7, field number 0, a
 * varint over 10 bytes, a length past the end, no id or no price, an id that is
 * empty, longer than SVC_SYMBOL_SIZE - 1 or not printable ASCII); *price is
 * then unspecified. Never reads outside bytes[0, length).
 * Yahoo has sent time and price_hint as plain int64 in some versions instead of
 * the zigzag its schema names, so the encoding is told by the value: the time is
 * the zigzag reading when that lies within SVC_STREAM_TIME_MIN_MS to _MAX_MS,
 * else the plain reading when that does, else 0 (both readings differ by a
 * factor of two, so only one can lie in the window before 2070); price_hint
 * follows the time's encoding, and with no time to go by, the zigzag reading
 * when it is 0 to 8, else the plain one. */
int SvcPricingRead(const unsigned char *bytes, size_t length, SvcStreamPrice *price);

/* One Yahoo stream message: the JSON {"type":"pricing","message":"<base64>"} or
 * the older form, the base64 text alone (blanks and line ends around it
 * allowed). Returns SVC_STREAM_PRICE with *price read as SvcPricingRead reads
 * it, SVC_STREAM_IGNORED (a JSON object whose type is another string), or
 * SVC_STREAM_MALFORMED (longer than SVC_STREAM_MESSAGE_MAX, JSON that is not
 * such an object, a pricing message without a string message, bad base64, bad
 * PricingData); *price is unspecified unless SVC_STREAM_PRICE. Uses about 48 KB
 * of stack for the decoded bytes. */
int SvcYahooFrameRead(const char *text, size_t length, SvcStreamPrice *price);

/* One Finnhub message. {"type":"trade","data":[{"p":..,"s":"AAPL","t":ms,"v":..},...]}
 * gives one price per symbol in prices[0, *count): the last trade of each
 * symbol within the message wins, the order of first appearance is kept, and a
 * symbol beyond capacity distinct ones is left out; each has marketHours 1,
 * priceHint -1, timeMs t (0 when absent, not a number or not a plausible time)
 * and nothing else. A trade entry without a numeric p or a string s that is a
 * symbol (as SvcPricingRead requires of an id) is skipped, not the whole
 * message. Returns SVC_STREAM_PRICE with *count > 0; SVC_STREAM_IGNORED for
 * {"type":"ping"}, any other type, or a trade message with an empty data array;
 * SVC_STREAM_ERROR for {"type":"error","msg":...} with msg in error (cut to
 * errorSize, on a character boundary; control characters become ' ', an absent
 * msg gives ""); SVC_STREAM_MALFORMED for a message that is not a JSON object
 * with a string type, longer than SVC_STREAM_MESSAGE_MAX, a trade message
 * without a data array, or one whose entries were all skipped. *count is set on
 * every return (0 unless SVC_STREAM_PRICE); error (may be null when errorSize is
 * 0) is "" unless SVC_STREAM_ERROR; prices beyond *count are unspecified. */
int SvcFinnhubMessageRead(const char *text, size_t length, SvcStreamPrice *prices, int capacity, int *count,
                          char *error, size_t errorSize);

/* Subscription texts. Yahoo: {"subscribe":["AAPL","MSFT"]} or
 * {"unsubscribe":[...]} for count (0 or more) symbols. Finnhub:
 * {"type":"subscribe","symbol":"AAPL"} or {"type":"unsubscribe","symbol":"AAPL"}.
 * Return the length written (zero-terminated), or 0 when it does not fit size
 * bytes or count is negative (out then holds "" when size > 0). Symbols hold
 * only A-Z 0-9 . - ^ = _ (the service's own symbols) but are escaped for JSON
 * anyway. */
size_t SvcYahooSubscribeText(const char (*symbols)[SVC_SYMBOL_SIZE], int count, int unsubscribe, char *out,
                             size_t size);
size_t SvcFinnhubSubscribeText(const char *symbol, int unsubscribe, char *out, size_t size);

/* A streamed price in cents, as the service's quotes keep prices: rounded
 * first to its decimals (priceHint 0 to 8; -1 or out of range:
 * fallbackDecimals, which the caller takes from the ticker's polled answers, 2
 * when that is out of range too), then to cents, each half away from zero.
 * 94745.078125 with hint 2 gives 9474508. Returns 1 with *cents set, or 0 for
 * a price that is not finite, is 0 or less, rounds to 0 cents or is beyond a
 * trillion (the caller drops and counts it); *cents is then unchanged. */
int SvcStreamCents(double price, int priceHint, int fallbackDecimals, int64_t *cents);

#endif
