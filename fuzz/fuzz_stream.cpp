// Fuzzes the reading of the providers' stream messages: every input is read as
// a Yahoo frame, as a Finnhub message, as raw PricingData and as base64. Whatever
// the bytes, a result is one of the stream's classes, every price read holds a
// symbol the service can key on and labels that are safe to log, a PricingData
// that reads reads the same when framed in base64, and a subscription text for
// any symbol read is JSON that names that symbol back.
#define JSON_NOEXCEPTION 1  // as the readers under test are built
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <nlohmann/json.hpp>

#include "service/live/svc_stream_read.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        abort();
}

void CheckLabel(const char *label, size_t size)
{
    Require(memchr(label, 0, size) != NULL);
    for (const char *p = label; *p; p++)
        Require(*p >= 0x20 && *p <= 0x7E);
}

void CheckPrice(const SvcStreamPrice &price)
{
    CheckLabel(price.symbol, sizeof price.symbol);
    Require(price.symbol[0] != '\0');
    CheckLabel(price.exchange, sizeof price.exchange);
    CheckLabel(price.currency, sizeof price.currency);
    Require(price.marketHours >= -1);
    Require(price.priceHint >= -1 && price.priceHint <= 8);
    Require(price.timeMs == 0 ||
            (price.timeMs >= SVC_STREAM_TIME_MIN_MS && price.timeMs < SVC_STREAM_TIME_MAX_MS));
    int64_t cents = -1;
    if (SvcStreamCents(price.price, price.priceHint, 2, &cents))
        Require(cents > 0 && cents <= INT64_C(100000000000000));
    else
        Require(cents == -1);

    // The subscription texts for the symbol: JSON that gives the symbol back.
    char text[128];
    size_t n = SvcFinnhubSubscribeText(price.symbol, 0, text, sizeof text);
    Require(n > 0 && n == strlen(text));
    nlohmann::json doc = nlohmann::json::parse(text, text + n, nullptr, false);
    Require(doc.is_object() && doc["symbol"].is_string() && doc["symbol"].get<std::string>() == price.symbol);
    n = SvcYahooSubscribeText(&price.symbol, 1, 1, text, sizeof text);
    Require(n > 0 && n == strlen(text));
    doc = nlohmann::json::parse(text, text + n, nullptr, false);
    Require(doc.is_object() && doc["unsubscribe"].is_array() && doc["unsubscribe"].size() == 1 &&
            doc["unsubscribe"][0].is_string() && doc["unsubscribe"][0].get<std::string>() == price.symbol);
}

std::string Base64(const uint8_t *bytes, size_t size)
{
    static const char szAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t v = (uint32_t)bytes[i] << 16;
        if (i + 1 < size)
            v |= (uint32_t)bytes[i + 1] << 8;
        if (i + 2 < size)
            v |= bytes[i + 2];
        out += szAlphabet[(v >> 18) & 63];
        out += szAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? szAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? szAlphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static SvcStreamPrice prices[SVC_STREAM_TRADES_MAX];
    static unsigned char decoded[SVC_STREAM_MESSAGE_MAX];
    const char *text = (const char *)data;
    SvcStreamPrice price;

    int result = SvcYahooFrameRead(text, size, &price);
    Require(result == SVC_STREAM_PRICE || result == SVC_STREAM_IGNORED || result == SVC_STREAM_MALFORMED);
    if (result == SVC_STREAM_PRICE)
        CheckPrice(price);

    for (int capacity : {3, SVC_STREAM_TRADES_MAX}) {
        char error[24];
        int count = -1;
        result = SvcFinnhubMessageRead(text, size, prices, capacity, &count, error, sizeof error);
        Require(result >= SVC_STREAM_ERROR && result <= SVC_STREAM_PRICE);
        Require(count >= 0 && count <= capacity && (count > 0) == (result == SVC_STREAM_PRICE));
        Require(memchr(error, 0, sizeof error) != NULL);
        Require(result == SVC_STREAM_ERROR || error[0] == '\0');
        for (const char *p = error; *p; p++)
            Require((unsigned char)*p >= 0x20 && *p != 0x7F);
        for (int i = 0; i < count; i++) {
            CheckPrice(prices[i]);
            Require(prices[i].marketHours == 1 && prices[i].priceHint == -1);
            for (int k = 0; k < i; k++)
                Require(strcmp(prices[i].symbol, prices[k].symbol) != 0);
        }
    }

    result = SvcPricingRead(data, size, &price);
    Require(result == SVC_STREAM_PRICE || result == SVC_STREAM_MALFORMED);
    if (result == SVC_STREAM_PRICE) {
        CheckPrice(price);
        std::string framed = Base64(data, size);
        SvcStreamPrice again;
        if (framed.size() <= SVC_STREAM_MESSAGE_MAX) {
            Require(SvcYahooFrameRead(framed.data(), framed.size(), &again) == SVC_STREAM_PRICE);
            Require(strcmp(again.symbol, price.symbol) == 0 && again.timeMs == price.timeMs &&
                    again.priceHint == price.priceHint &&
                    memcmp(&again.price, &price.price, sizeof price.price) == 0);
        }
    }

    long n = SvcBase64Decode(text, size, decoded, sizeof decoded);
    Require(n >= -1 && (size_t)(n + 1) <= size / 4 * 3 + 3);
    if (n >= 0) {
        // A text that decodes is as long as its bytes call for, padded or not.
        size_t bare = size;
        while (bare > 0 && text[bare - 1] == '=')
            bare--;
        Require((size_t)n == bare * 6 / 8);
    }
    return 0;
}
