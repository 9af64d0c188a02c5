/* The providers' stream messages: base64, protobuf PricingData, the JSON of
 * Yahoo's and Finnhub's streams, subscription texts; see svc_stream_read.h.
 * The protobuf walk keeps a cursor and the end and checks every step against
 * the end before it reads, so a message cut anywhere is refused, never over-read.
 * JSON is read with nlohmann/json's non-throwing calls only. */
#define JSON_NOEXCEPTION 1
#include "service/live/svc_stream_read.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include "service/common/svc_text.h"
#include "service/live/svc_json.h"

/* ------------------------------------------------------------------ base64 */

static int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

long SvcBase64Decode(const char *text, size_t length, unsigned char *out, size_t capacity)
{
    size_t data = length, pad = 0;
    while (pad < 2 && data > 0 && text[data - 1] == '=') {
        data--;
        pad++;
    }
    /* A padded text is whole quads; either way the data cannot leave one
     * character alone in its last quad (it would carry only 6 bits). */
    if (data % 4 == 1 || (pad > 0 && (data + pad) % 4 != 0))
        return -1;
    size_t bytes = data / 4 * 3 + (data % 4 == 0 ? 0 : data % 4 - 1);
    if (bytes > capacity || bytes > (size_t)LONG_MAX)
        return -1;
    size_t n = 0;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < data; i++) {
        int v = Base64Value((unsigned char)text[i]);
        if (v < 0)
            return -1;
        bits = (bits << 6) | (uint32_t)v;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[n++] = (unsigned char)(bits >> held);
            bits &= (1u << held) - 1;
        }
    }
    return (long)n;
}

/* ------------------------------------------------------------------ protobuf PricingData */

namespace {

/* Wire types of the protobuf encoding. */
enum { WIRE_VARINT = 0, WIRE_FIXED64 = 1, WIRE_BYTES = 2, WIRE_FIXED32 = 5 };

/* Field numbers of PricingData this reader uses. */
enum {
    F_ID = 1, F_PRICE = 2, F_TIME = 3, F_CURRENCY = 4, F_EXCHANGE = 5, F_MARKET_HOURS = 7,
    F_CHANGE_PERCENT = 8, F_CHANGE = 12, F_PREVIOUS_CLOSE = 16, F_PRICE_HINT = 27
};

struct Cursor {
    const unsigned char *at;
    const unsigned char *end;
};

/* One field as it framed: its number, wire type and value (the varint, the
 * fixed bits, or the bytes of a length-delimited field). */
struct Field {
    uint32_t number;
    int wire;
    uint64_t value;
    const unsigned char *bytes;
    size_t length;
};

/* Reads a varint of at most 10 bytes; 0 when cut short or longer. Bits beyond
 * 64 (the 10th byte's upper six) are dropped, as protobuf's own readers do. */
int ReadVarint(Cursor *c, uint64_t *value)
{
    uint64_t v = 0;
    for (int i = 0; i < 10; i++) {
        if (c->at == c->end)
            return 0;
        unsigned char b = *c->at++;
        v |= (uint64_t)(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *value = v;
            return 1;
        }
    }
    return 0;
}

uint64_t ReadLittleEndian(const unsigned char *p, int count)
{
    uint64_t v = 0;
    for (int i = count - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

/* The next field; 0 when it does not frame within the message. */
int ReadField(Cursor *c, Field *f)
{
    uint64_t key;
    if (!ReadVarint(c, &key) || key > 0xFFFFFFFFu)
        return 0;
    f->number = (uint32_t)(key >> 3);
    f->wire = (int)(key & 7);
    f->value = 0;
    f->bytes = NULL;
    f->length = 0;
    if (f->number == 0)
        return 0;
    size_t left = (size_t)(c->end - c->at);
    switch (f->wire) {
    case WIRE_VARINT:
        return ReadVarint(c, &f->value);
    case WIRE_FIXED64:
    case WIRE_FIXED32: {
        int size = f->wire == WIRE_FIXED64 ? 8 : 4;
        if (left < (size_t)size)
            return 0;
        f->value = ReadLittleEndian(c->at, size);
        c->at += size;
        return 1;
    }
    case WIRE_BYTES: {
        uint64_t n;
        if (!ReadVarint(c, &n))
            return 0;
        left = (size_t)(c->end - c->at);
        if (n > left)
            return 0;
        f->bytes = c->at;
        f->length = (size_t)n;
        c->at += n;
        return 1;
    }
    default:  /* groups (3, 4) are long gone from protobuf; 6 and 7 do not exist */
        return 0;
    }
}

double FloatOf(uint64_t bits)
{
    uint32_t b = (uint32_t)bits;
    float f;
    memcpy(&f, &b, sizeof f);
    return (double)f;
}

int64_t Zigzag(uint64_t v)
{
    return (int64_t)(v >> 1) ^ -(int64_t)(v & 1);
}

int PlausibleTime(int64_t ms)
{
    return ms >= SVC_STREAM_TIME_MIN_MS && ms < SVC_STREAM_TIME_MAX_MS;
}

/* 1 when bytes are a provider symbol: 1 to SVC_SYMBOL_SIZE - 1 printable ASCII
 * characters. */
int SymbolBytes(const char *bytes, size_t length)
{
    if (length == 0 || length >= SVC_SYMBOL_SIZE)
        return 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (c < 0x20 || c > 0x7E)
            return 0;
    }
    return 1;
}

/* A label (exchange, currency) cut to size - 1 bytes; a byte outside printable
 * ASCII becomes '?', so no cut character or control reaches a log or a record. */
void CopyLabel(const unsigned char *bytes, size_t length, char *out, size_t size)
{
    size_t n = length < size - 1 ? length : size - 1;
    for (size_t i = 0; i < n; i++)
        out[i] = bytes[i] >= 0x20 && bytes[i] <= 0x7E ? (char)bytes[i] : '?';
    out[n] = '\0';
}

void PriceClear(SvcStreamPrice *price)
{
    memset(price, 0, sizeof *price);
    price->marketHours = -1;
    price->priceHint = -1;
}

}  // namespace

int SvcPricingRead(const unsigned char *bytes, size_t length, SvcStreamPrice *price)
{
    PriceClear(price);
    Cursor c = {bytes, bytes + length};
    Field f;
    const unsigned char *id = NULL;
    size_t idLength = 0;
    int hasPrice = 0, hasTime = 0, hasHint = 0;
    uint64_t rawTime = 0, rawHint = 0;
    if (!bytes && length)
        return SVC_STREAM_MALFORMED;
    while (c.at < c.end) {
        if (!ReadField(&c, &f))
            return SVC_STREAM_MALFORMED;
        /* A known field with another wire type than its own is skipped like an
         * unknown one: it is not the field this reader knows. */
        switch (f.number * 8 + (uint32_t)f.wire) {
        case F_ID * 8 + WIRE_BYTES:
            id = f.bytes;
            idLength = f.length;
            break;
        case F_PRICE * 8 + WIRE_FIXED32:
            price->price = FloatOf(f.value);
            hasPrice = 1;
            break;
        case F_TIME * 8 + WIRE_VARINT:
            rawTime = f.value;
            hasTime = 1;
            break;
        case F_CURRENCY * 8 + WIRE_BYTES:
            CopyLabel(f.bytes, f.length, price->currency, sizeof price->currency);
            break;
        case F_EXCHANGE * 8 + WIRE_BYTES:
            CopyLabel(f.bytes, f.length, price->exchange, sizeof price->exchange);
            break;
        case F_MARKET_HOURS * 8 + WIRE_VARINT: {
            int32_t hours = (int32_t)(uint32_t)f.value;  /* int32 keeps the low 32 bits */
            price->marketHours = hours >= 0 ? hours : -1;
            break;
        }
        case F_CHANGE_PERCENT * 8 + WIRE_FIXED32:
            price->changePercent = FloatOf(f.value);
            price->hasChangePercent = 1;
            break;
        case F_CHANGE * 8 + WIRE_FIXED32:
            price->change = FloatOf(f.value);
            price->hasChange = 1;
            break;
        case F_PREVIOUS_CLOSE * 8 + WIRE_FIXED32:
            price->previousClose = FloatOf(f.value);
            price->hasPreviousClose = 1;
            break;
        case F_PRICE_HINT * 8 + WIRE_VARINT:
            rawHint = f.value;
            hasHint = 1;
            break;
        default:
            break;
        }
    }
    if (!id || !hasPrice || !SymbolBytes((const char *)id, idLength))
        return SVC_STREAM_MALFORMED;
    memcpy(price->symbol, id, idLength);
    price->symbol[idLength] = '\0';

    /* The schema says zigzag, some of Yahoo's versions send plain int64: the
     * reading that gives a plausible time wins (zigzag first, as the schema
     * says), and the price hint goes the same way as the time. */
    int plain = -1;  /* unknown */
    if (hasTime) {
        if (PlausibleTime(Zigzag(rawTime))) {
            price->timeMs = Zigzag(rawTime);
            plain = 0;
        } else if (PlausibleTime((int64_t)rawTime)) {
            price->timeMs = (int64_t)rawTime;
            plain = 1;
        }
    }
    if (hasHint) {
        int64_t hint;
        if (plain == 1)
            hint = (int64_t)rawHint;
        else if (plain == 0)
            hint = Zigzag(rawHint);
        else
            hint = Zigzag(rawHint) >= 0 && Zigzag(rawHint) <= 8 ? Zigzag(rawHint) : (int64_t)rawHint;
        price->priceHint = hint >= 0 && hint <= 8 ? (int)hint : -1;
    }
    return SVC_STREAM_PRICE;
}

/* ------------------------------------------------------------------ JSON messages */

namespace {

/* The message parsed, or a discarded value when it is not JSON within bounds. */
Json Parse(const char *text, size_t length)
{
    return SvcJsonParse(text, length, SVC_STREAM_MESSAGE_MAX);
}

const Json *Member(const Json &object, const char *name)
{
    return SvcJsonMember(object, name);
}

const std::string *StringMember(const Json &object, const char *name)
{
    const Json *v = Member(object, name);
    return v && v->is_string() ? &v->get_ref<const std::string &>() : NULL;
}


int Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

int SvcYahooFrameRead(const char *text, size_t length, SvcStreamPrice *price)
{
    /* A base64 text of the longest message decodes to three quarters of it. */
    unsigned char bytes[SVC_STREAM_MESSAGE_MAX / 4 * 3];
    if (!text || length > SVC_STREAM_MESSAGE_MAX)
        return SVC_STREAM_MALFORMED;
    while (length > 0 && Blank(text[length - 1]))
        length--;
    while (length > 0 && Blank(*text)) {
        text++;
        length--;
    }
    if (length == 0)
        return SVC_STREAM_MALFORMED;
    long n;
    if (*text == '{') {
        Json doc = Parse(text, length);
        const std::string *type = StringMember(doc, "type");
        if (!type)
            return SVC_STREAM_MALFORMED;
        if (*type != "pricing")
            return SVC_STREAM_IGNORED;
        const std::string *message = StringMember(doc, "message");
        if (!message)
            return SVC_STREAM_MALFORMED;
        n = SvcBase64Decode(message->data(), message->size(), bytes, sizeof bytes);
    } else {
        n = SvcBase64Decode(text, length, bytes, sizeof bytes);
    }
    if (n < 0)
        return SVC_STREAM_MALFORMED;
    return SvcPricingRead(bytes, (size_t)n, price);
}

/* Copies a provider's error text for one log line: cut to size on a UTF-8
 * character boundary, control characters as blanks. */
static void CopyErrorText(const std::string &msg, char *out, size_t size)
{
    size_t n = msg.size();
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && ((unsigned char)msg[n] & 0xC0) == 0x80)
            n--;
    }
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)msg[i];
        out[i] = c < 0x20 || c == 0x7F ? ' ' : (char)c;
    }
    out[n] = '\0';
}

int SvcFinnhubMessageRead(const char *text, size_t length, SvcStreamPrice *prices, int capacity, int *count,
                          char *error, size_t errorSize)
{
    *count = 0;
    if (error && errorSize)
        error[0] = '\0';
    Json doc = Parse(text, length);
    const std::string *type = StringMember(doc, "type");
    if (!type)
        return SVC_STREAM_MALFORMED;
    if (*type == "error") {
        const std::string *msg = StringMember(doc, "msg");
        if (msg && error && errorSize)
            CopyErrorText(*msg, error, errorSize);
        return SVC_STREAM_ERROR;
    }
    if (*type != "trade")
        return SVC_STREAM_IGNORED;
    const Json *data = Member(doc, "data");
    if (!data || !data->is_array())
        return SVC_STREAM_MALFORMED;
    if (data->empty())
        return SVC_STREAM_IGNORED;
    int found = 0;
    for (const Json &trade : *data) {
        double p, t;
        const std::string *s = StringMember(trade, "s");
        if (!SvcJsonNumber(trade, "p", &p) || !s || !SymbolBytes(s->data(), s->size()))
            continue;
        int k = 0;
        while (k < found && strcmp(prices[k].symbol, s->c_str()) != 0)
            k++;
        if (k == found) {
            if (found >= capacity)
                continue;
            found++;
        }
        SvcStreamPrice *price = &prices[k];
        PriceClear(price);
        memcpy(price->symbol, s->data(), s->size() + 1);
        price->price = p;
        price->marketHours = 1;
        if (SvcJsonNumber(trade, "t", &t) && t >= (double)SVC_STREAM_TIME_MIN_MS && t < (double)SVC_STREAM_TIME_MAX_MS)
            price->timeMs = (int64_t)t;
    }
    *count = found;
    return found > 0 ? SVC_STREAM_PRICE : SVC_STREAM_MALFORMED;
}

/* ------------------------------------------------------------------ subscription texts */

/* A JSON string of symbol: quotes and backslashes escaped, controls as \u00XX. */
static void AddJsonString(SvcText *text, const char *symbol)
{
    static const char szHex[] = "0123456789abcdef";
    SvcTextAdd(text, "\"");
    for (const char *p = symbol; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            char escaped[3] = {'\\', (char)c, '\0'};
            SvcTextAdd(text, escaped);
        } else if (c < 0x20) {
            char escaped[7] = {'\\', 'u', '0', '0', szHex[c >> 4], szHex[c & 15], '\0'};
            SvcTextAdd(text, escaped);
        } else {
            SvcTextAddBytes(text, p, 1);
        }
    }
    SvcTextAdd(text, "\"");
}

static size_t Finish(SvcText *text, char *out, size_t size)
{
    if (text->overflow) {
        if (size)
            out[0] = '\0';
        return 0;
    }
    return text->length;
}

size_t SvcYahooSubscribeText(const char (*symbols)[SVC_SYMBOL_SIZE], int count, int unsubscribe, char *out,
                             size_t size)
{
    SvcText text;
    SvcTextInit(&text, out, size);
    if (count < 0) {
        if (size)
            out[0] = '\0';
        return 0;
    }
    SvcTextAdd(&text, unsubscribe ? "{\"unsubscribe\":[" : "{\"subscribe\":[");
    for (int i = 0; i < count; i++) {
        if (i > 0)
            SvcTextAdd(&text, ",");
        char symbol[SVC_SYMBOL_SIZE];
        memcpy(symbol, symbols[i], SVC_SYMBOL_SIZE);
        symbol[SVC_SYMBOL_SIZE - 1] = '\0';
        AddJsonString(&text, symbol);
    }
    SvcTextAdd(&text, "]}");
    return Finish(&text, out, size);
}

size_t SvcFinnhubSubscribeText(const char *symbol, int unsubscribe, char *out, size_t size)
{
    SvcText text;
    SvcTextInit(&text, out, size);
    SvcTextAdd(&text, unsubscribe ? "{\"type\":\"unsubscribe\",\"symbol\":" : "{\"type\":\"subscribe\",\"symbol\":");
    AddJsonString(&text, symbol);
    SvcTextAdd(&text, "}");
    return Finish(&text, out, size);
}

/* ------------------------------------------------------------------ cents */

int SvcStreamCents(double price, int priceHint, int fallbackDecimals, int64_t *cents)
{
    static const int64_t aPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (!isfinite(price) || price <= 0 || price > 1e12)
        return 0;
    int decimals = priceHint;
    if (decimals < 0 || decimals > 8)
        decimals = fallbackDecimals >= 0 && fallbackDecimals <= 8 ? fallbackDecimals : 2;
    /* The price in units of its last decimal, rounded; then to cents in whole
     * numbers, so the second rounding sees the decimal value the provider meant
     * and not its binary neighbour. */
    double scaled = round(price * (double)aPow10[decimals]);
    if (scaled >= 9007199254740992.0) {
        /* Beyond 2^53 units the decimals are past a double's precision anyway. */
        *cents = (int64_t)llround(price * 100.0);
        return 1;
    }
    int64_t units = (int64_t)scaled, value;
    if (decimals <= 2) {
        value = units * aPow10[2 - decimals];
    } else {
        int64_t divisor = aPow10[decimals - 2];
        value = (units + divisor / 2) / divisor;
    }
    if (value <= 0)
        return 0;
    *cents = value;
    return 1;
}
