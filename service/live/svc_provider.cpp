/* Live quote providers: requests and the translation of their answers; see
 * svc_provider.h. The JSON library is used only through its non-throwing calls
 * (parse without exceptions, every value's type checked before it is read). */
#define JSON_NOEXCEPTION 1
#include "service/live/svc_provider.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "service/common/svc_text.h"
#include "service/common/svc_time.h"
#include "service/live/svc_json.h"

int SvcProviderFromName(const char *name)
{
    if (!name)
        return SVC_PROVIDER_NONE;
    if (strcmp(name, "yahoo") == 0)
        return SVC_PROVIDER_YAHOO;
    if (strcmp(name, "finnhub") == 0)
        return SVC_PROVIDER_FINNHUB;
    return SVC_PROVIDER_NONE;
}

const char *SvcProviderDefaultUrl(int provider)
{
    return provider == SVC_PROVIDER_FINNHUB ? "https://finnhub.io" : "https://query1.finance.yahoo.com";
}

/* Exchange prefixes of US markets that the program lets a user type; the
 * providers know those tickers by the plain symbol. */
static const char *const aUsPrefixes[] = {"NASDAQ", "NYSE", "NYSEARCA", "NYSEAMERICAN", "NYSEMKT", "AMEX", "BATS"};

static int SymbolChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '^' || c == '=' ||
           c == '_';
}

int SvcProviderSymbol(const char *ticker, char *symbol)
{
    char upper[SVC_SYMBOL_SIZE];
    size_t n = strlen(ticker);
    symbol[0] = '\0';
    if (n == 0 || n >= SVC_SYMBOL_SIZE)
        return 0;
    for (size_t i = 0; i <= n; i++)
        upper[i] = SvcUpper(ticker[i]);
    const char *start = upper;
    const char *colon = strchr(upper, ':');
    if (colon) {
        size_t prefix = (size_t)(colon - upper);
        int known = 0;
        for (const char *p : aUsPrefixes)
            known |= strlen(p) == prefix && memcmp(p, upper, prefix) == 0;
        if (!known)
            return 0;
        start = colon + 1;
    }
    if (!*start)
        return 0;
    for (const char *p = start; *p; p++) {
        if (!SymbolChar(*p))
            return 0;
    }
    strcpy(symbol, start);
    return 1;
}

static void AddEncoded(SvcText *text, const char *symbol)
{
    static const char szHex[] = "0123456789ABCDEF";
    for (const char *p = symbol; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            SvcTextAddBytes(text, p, 1);
        } else {
            char esc[3] = {'%', szHex[c >> 4], szHex[c & 15]};
            SvcTextAddBytes(text, esc, 3);
        }
    }
}

size_t SvcProviderPath(int provider, const char *symbol, int year, char *out, size_t size)
{
    SvcText text;
    SvcTextInit(&text, out, size);
    if (provider == SVC_PROVIDER_YAHOO) {
        SvcTextAdd(&text, "/v8/finance/chart/");
        AddEncoded(&text, symbol);
        SvcTextAdd(&text, year ? "?range=1y&interval=1d" : "?range=5d&interval=1d");
    } else if (provider == SVC_PROVIDER_FINNHUB) {
        SvcTextAdd(&text, "/api/v1/quote?symbol=");
        AddEncoded(&text, symbol);
    } else {
        return 0;
    }
    if (text.overflow) {
        if (size)
            out[0] = '\0';
        return 0;
    }
    return text.length;
}

/* The parsed body, or a discarded value when it is not JSON within the limits. */
static Json Parse(const char *body, size_t length)
{
    return SvcJsonParse(body, length, SVC_PROVIDER_MAX_BODY);
}

static const Json *Member(const Json &object, const char *name)
{
    return SvcJsonMember(object, name);
}

/* A finite number member; 0 when absent, null or of another type. */
static int Number(const Json &object, const char *name, double *value)
{
    return SvcJsonNumber(object, name, value);
}

static const char *String(const Json &object, const char *name)
{
    const Json *v = Member(object, name);
    return v && v->is_string() ? v->get_ref<const std::string &>().c_str() : NULL;
}

/* A price in cents; 0 for a value no market quotes (beyond a trillion). */
static int Cents(double value, int64_t *cents)
{
    if (!isfinite(value) || fabs(value) > 1e12)
        return 0;
    *cents = (int64_t)llround(value * 100.0);
    return 1;
}

static int32_t DayOf(int64_t localSeconds)
{
    int64_t day = localSeconds / SVC_SECONDS_PER_DAY;
    if (localSeconds % SVC_SECONDS_PER_DAY < 0)
        day--;
    return (int32_t)day;
}

static void SetTradeTime(int64_t localSeconds, SvcQuote *quote)
{
    quote->tradeDay = DayOf(localSeconds);
    quote->tradeSecond = (int32_t)(localSeconds - (int64_t)quote->tradeDay * SVC_SECONDS_PER_DAY);
}

/* A zone label as the answer gives it ("EST", "GMT+1"); letters, digits, + and -
 * only, so nothing else reaches the record. Empty when there is none usable. */
static void ZoneLabel(const char *zone, int32_t offset, char *out, size_t size)
{
    size_t n = 0;
    if (zone) {
        for (; zone[n] && n + 1 < size; n++) {
            char c = zone[n];
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-')) {
                n = 0;
                break;
            }
            out[n] = c;
        }
        if (zone[n])
            n = 0;  /* too long or cut short: not a label */
    }
    out[n] = '\0';
    if (n == 0) {
        /* No label: say the offset, so the time is never read as New York's. */
        SvcText t;
        int32_t hours = offset / 3600;
        SvcTextInit(&t, out, size);
        SvcTextAdd(&t, "GMT");
        if (hours > 0)
            SvcTextAdd(&t, "+");
        if (hours != 0)
            SvcTextAddInt(&t, hours);
    }
}

void SvcExchangeName(const char *code, const char *fullName, char *out)
{
    static const struct {
        const char *code, *name;
    } aKnown[] = {{"NMS", "NASDAQ"}, {"NGM", "NASDAQ"},       {"NCM", "NASDAQ"}, {"NYQ", "NYSE"},
                  {"ASE", "NYSEAMERICAN"}, {"PCX", "NYSEARCA"}, {"BATS", "BATS"}};
    out[0] = '\0';
    if (code) {
        for (const auto &k : aKnown) {
            if (strcmp(code, k.code) == 0) {
                strcpy(out, k.name);
                return;
            }
        }
    }
    const char *name = fullName && fullName[0] ? fullName : code;
    if (!name)
        return;
    /* The record is Latin-1 text between quotes: UTF-8 letters of Latin-1 are
     * converted, anything else unprintable becomes '?', quotes are dropped. */
    size_t n = 0;
    const unsigned char *p = (const unsigned char *)name;
    while (*p && n + 1 < SVC_EXCHANGE_SIZE) {
        unsigned char c = *p++;
        if (c == '"' || c == '\\')
            continue;
        if (c < 0x80) {
            out[n++] = c < 0x20 || c == 0x7f ? '?' : (char)c;
        } else if ((c == 0xC2 || c == 0xC3) && *p >= 0x80 && *p < 0xC0) {
            unsigned char v = (unsigned char)(((c & 0x1F) << 6) | (*p++ & 0x3F));
            out[n++] = v < 0xA0 ? '?' : (char)v;
        } else {
            while (*p >= 0x80 && *p < 0xC0)
                p++;  /* the rest of a character Latin-1 does not have */
            out[n++] = '?';
        }
    }
    out[n] = '\0';
}

/* The daily bars of a chart result, newest first, one row per day. */
static void ReadBars(const Json &result, int32_t gmtoffset, SvcHistory *history)
{
    history->count = 0;
    const Json *stamps = Member(result, "timestamp");
    const Json *indicators = Member(result, "indicators");
    const Json *quotes = indicators ? Member(*indicators, "quote") : NULL;
    if (!stamps || !stamps->is_array() || !quotes || !quotes->is_array() || quotes->empty())
        return;
    const Json &q = (*quotes)[0];
    const Json *columns[5] = {Member(q, "open"), Member(q, "high"), Member(q, "low"), Member(q, "close"),
                              Member(q, "volume")};
    for (const Json *c : columns) {
        if (!c || !c->is_array())
            return;
    }
    /* Oldest first in the answer: walk it backwards. */
    for (size_t i = stamps->size(); i-- > 0 && history->count < SVC_HISTORY_DAYS;) {
        const Json &stamp = (*stamps)[i];
        if (!stamp.is_number())
            continue;
        double when = stamp.get<double>();
        if (!isfinite(when) || fabs(when) > 1e11)
            continue;
        int64_t v[4];
        int usable = 1;
        for (int k = 0; k < 4 && usable; k++) {
            const Json &col = *columns[k];
            usable = i < col.size() && col[i].is_number() && Cents(col[i].get<double>(), &v[k]);
        }
        if (!usable)
            continue;  /* a bar with a null price (a halted day, a glitch) is no row */
        int64_t volume = SVC_MISSING;  /* without a volume the row still has its prices */
        const Json &vol = *columns[4];
        if (i < vol.size() && vol[i].is_number()) {
            double n = vol[i].get<double>();
            if (isfinite(n) && n >= 0 && n < 1e15)
                volume = (int64_t)n;
        }
        int32_t day = DayOf((int64_t)when + gmtoffset);
        if (history->count > 0 && history->days[history->count - 1].day <= day)
            continue;  /* a second bar of a day already taken (the newer one wins), or out of order */
        SvcDay *d = &history->days[history->count++];
        d->day = day;
        d->open = v[0];
        d->high = v[1];
        d->low = v[2];
        d->close = v[3];
        d->volume = volume;
    }
}

static int IsNotFound(const Json &error)
{
    const char *code = String(error, "code");
    return code && strcmp(code, "Not Found") == 0;
}

/* The close of the newest usable bar before day: the previous close. A bar is
 * usable as a history row is (open, high, low and close all numbers); an answer
 * with closes only (as spark answers may be) is read by its closes. */
static int CloseBefore(const Json &result, int32_t gmtoffset, int32_t day, int64_t *close)
{
    const Json *stamps = Member(result, "timestamp");
    const Json *indicators = Member(result, "indicators");
    const Json *quotes = indicators ? Member(*indicators, "quote") : NULL;
    if (!stamps || !stamps->is_array() || !quotes || !quotes->is_array() || quotes->empty())
        return 0;
    const Json &q = (*quotes)[0];
    const Json *closes = Member(q, "close");
    if (!closes || !closes->is_array())
        return 0;
    const Json *others[3] = {Member(q, "open"), Member(q, "high"), Member(q, "low")};
    int closesOnly = 0;
    for (const Json *c : others)
        closesOnly |= !c || !c->is_array();
    for (size_t i = stamps->size(); i-- > 0;) {
        const Json &stamp = (*stamps)[i];
        if (!stamp.is_number() || i >= closes->size() || !(*closes)[i].is_number())
            continue;
        int usable = 1;
        for (int k = 0; k < 3 && !closesOnly && usable; k++)
            usable = i < others[k]->size() && (*others[k])[i].is_number();
        if (!usable)
            continue;
        double when = stamp.get<double>();
        if (!isfinite(when) || fabs(when) > 1e11)
            continue;
        if (DayOf((int64_t)when + gmtoffset) < day && Cents((*closes)[i].get<double>(), close))
            return 1;
    }
    return 0;
}

/* The regular session of currentTradingPeriod; 0 when it is not there whole. */
static int Session(const Json &meta, int64_t *start, int64_t *end)
{
    const Json *period = Member(meta, "currentTradingPeriod");
    const Json *regular = period ? Member(*period, "regular") : NULL;
    double a, b;
    if (!regular || !Number(*regular, "start", &a) || !Number(*regular, "end", &b) || fabs(a) > 1e11 ||
        fabs(b) > 1e11 || b <= a)
        return 0;
    *start = (int64_t)a;
    *end = (int64_t)b;
    return 1;
}

/* One chart result (of a chart answer or a spark answer) read into a quote,
 * the bars (history may be null) and the facts (may be null). */
static int ReadChartResult(const Json &result, SvcQuote *quote, SvcHistory *history, SvcChartFacts *facts)
{
    const Json *meta = Member(result, "meta");
    if (!meta || !meta->is_object())
        return SVC_READ_FAILED;

    double price, when, offset = 0, prev;
    if (!Number(*meta, "regularMarketPrice", &price) || !Number(*meta, "regularMarketTime", &when))
        return SVC_READ_UNKNOWN;  /* "no data": a symbol without a market price */
    int hasOffset = Number(*meta, "gmtoffset", &offset);
    if (fabs(when) > 1e11 || fabs(offset) > 18 * 3600)
        return SVC_READ_FAILED;

    memset(quote, 0, sizeof *quote);
    if (!Cents(price, &quote->last))
        return SVC_READ_FAILED;
    int32_t gmtoffset = (int32_t)offset;
    const char *zone = String(*meta, "timezone");
    SetTradeTime((int64_t)when + gmtoffset, quote);
    ZoneLabel(zone, gmtoffset, quote->zone, sizeof quote->zone);
    const char *code = String(*meta, "exchangeName"), *fullName = String(*meta, "fullExchangeName");
    SvcExchangeName(code, fullName, quote->exchange);

    /* The previous close comes from the bars: meta.chartPreviousClose is the close
     * before the whole range, which is yesterday's only for a one-day range. */
    if (history)
        ReadBars(result, gmtoffset, history);
    int found = CloseBefore(result, gmtoffset, quote->tradeDay, &quote->prevClose);
    if (!found) {
        if ((Number(*meta, "previousClose", &prev) || Number(*meta, "chartPreviousClose", &prev)) &&
            Cents(prev, &quote->prevClose))
            found = 1;
        else
            quote->prevClose = quote->last;
    }
    if (facts) {
        memset(facts, 0, sizeof *facts);
        Session(*meta, &facts->sessionStart, &facts->sessionEnd);
        facts->tradeUtc = (int64_t)when;
        facts->gmtoffset = gmtoffset;
        if (!quote->exchange[0])
            facts->lacks |= SVC_LACKS_EXCHANGE;
        if (!hasOffset && !(zone && zone[0]))
            facts->lacks |= SVC_LACKS_ZONE;
        if (!found)
            facts->lacks |= SVC_LACKS_PREV_CLOSE;
    }
    return SVC_READ_OK;
}

int SvcYahooReadChart(int httpStatus, const char *body, size_t length, SvcQuote *quote, SvcHistory *history,
                      SvcChartFacts *facts)
{
    if (httpStatus == 429)
        return SVC_READ_LIMITED;
    if (httpStatus != 200 && httpStatus != 404)
        return SVC_READ_FAILED;
    Json doc = Parse(body, length);
    const Json *chart = Member(doc, "chart");
    if (!chart || !chart->is_object())
        return SVC_READ_FAILED;  /* not the chart endpoint's answer: an HTML page, a proxy's error */
    const Json *error = Member(*chart, "error");
    if (error && !error->is_null())
        return IsNotFound(*error) ? SVC_READ_UNKNOWN : SVC_READ_FAILED;
    if (httpStatus != 200)
        return SVC_READ_FAILED;
    const Json *results = Member(*chart, "result");
    if (!results || !results->is_array() || results->empty())
        return SVC_READ_UNKNOWN;
    if (history)
        history->count = 0;
    return ReadChartResult((*results)[0], quote, history, facts);
}

int SvcYahooRead(int httpStatus, const char *body, size_t length, SvcQuote *quote, SvcHistory *history)
{
    return SvcYahooReadChart(httpStatus, body, length, quote, history, NULL);
}

size_t SvcSparkPath(const char (*symbols)[SVC_SYMBOL_SIZE], int count, char *out, size_t size)
{
    SvcText text;
    SvcTextInit(&text, out, size);
    if (count < 1 || count > SVC_SPARK_MAX) {
        if (size)
            out[0] = '\0';
        return 0;
    }
    SvcTextAdd(&text, "/v8/finance/spark?symbols=");
    for (int i = 0; i < count; i++) {
        if (i)
            SvcTextAdd(&text, ",");
        AddEncoded(&text, symbols[i]);
    }
    SvcTextAdd(&text, "&range=5d&interval=1d");
    if (text.overflow) {
        if (size)
            out[0] = '\0';
        return 0;
    }
    return text.length;
}

int SvcSparkRead(int httpStatus, const char *body, size_t length, const char (*symbols)[SVC_SYMBOL_SIZE], int count,
                 SvcSparkItem *items)
{
    if (httpStatus == 429)
        return SVC_READ_LIMITED;
    if (httpStatus == 400 || httpStatus == 413 || httpStatus == 414)
        return SVC_READ_TOO_LARGE;
    if (httpStatus != 200)
        return SVC_READ_FAILED;
    Json doc = Parse(body, length);
    const Json *spark = Member(doc, "spark");
    if (!spark || !spark->is_object())
        return SVC_READ_FAILED;  /* no envelope: an HTML page, a proxy's error, another endpoint */
    const Json *error = Member(*spark, "error");
    if (error && !error->is_null())
        return SVC_READ_FAILED;
    const Json *results = Member(*spark, "result");
    if (!results || !results->is_array())
        return SVC_READ_FAILED;
    for (int i = 0; i < count; i++)
        items[i].found = 0;
    for (const Json &entry : *results) {
        const char *symbol = String(entry, "symbol");
        const Json *response = Member(entry, "response");
        if (!symbol || !response || !response->is_array() || response->empty())
            continue;
        for (int i = 0; i < count; i++) {
            if (items[i].found || strcmp(symbols[i], symbol) != 0)
                continue;
            SvcSparkItem *item = &items[i];
            item->found = ReadChartResult((*response)[0], &item->quote, NULL, &item->facts) == SVC_READ_OK;
            break;
        }
    }
    return SVC_READ_OK;
}

void SvcUsSession(int64_t utc, int64_t *start, int64_t *end)
{
    /* Walk from the New York day of utc to the first weekday whose session has
     * not ended yet. */
    int64_t local = utc + SvcEasternOffset(utc);
    int32_t day = DayOf(local);
    for (int i = 0; i < 8; i++, day++) {
        if (!SvcIsTradingDay(day))
            continue;
        int64_t open = (int64_t)day * SVC_SECONDS_PER_DAY + SVC_SESSION_OPEN;
        int64_t close = (int64_t)day * SVC_SECONDS_PER_DAY + SVC_SESSION_CLOSE;
        int64_t openUtc = open - SvcEasternOffsetLocal(day, SVC_SESSION_OPEN);
        int64_t closeUtc = close - SvcEasternOffsetLocal(day, SVC_SESSION_CLOSE);
        if (closeUtc > utc) {
            *start = openUtc;
            *end = closeUtc;
            return;
        }
    }
    *start = *end = 0;  /* not reached: a weekday comes within a week */
}

int SvcFinnhubRead(int httpStatus, const char *body, size_t length, SvcQuote *quote)
{
    if (httpStatus == 429)
        return SVC_READ_LIMITED;
    Json doc = Parse(body, length);
    if (httpStatus == 401 || httpStatus == 403) {
        /* The free tier refuses one symbol ("You don't have access to this
         * resource."), a wrong key is refused for all ("Invalid API key"). */
        const char *error = String(doc, "error");
        return error && strstr(error, "access") ? SVC_READ_UNKNOWN : SVC_READ_FAILED;
    }
    if (httpStatus != 200)
        return SVC_READ_FAILED;
    if (!doc.is_object() || Member(doc, "error"))
        return SVC_READ_FAILED;
    double price, when, prev;
    if (!Number(doc, "c", &price) || !Number(doc, "t", &when))
        return SVC_READ_FAILED;
    if (price == 0 && when == 0)
        return SVC_READ_UNKNOWN;  /* Finnhub's answer for a symbol it does not know */
    if (fabs(when) > 1e11)
        return SVC_READ_FAILED;
    memset(quote, 0, sizeof *quote);
    if (!Cents(price, &quote->last))
        return SVC_READ_FAILED;
    if (!Number(doc, "pc", &prev) || prev == 0 || !Cents(prev, &quote->prevClose))
        quote->prevClose = quote->last;
    int64_t utc = (int64_t)when;
    SetTradeTime(utc + SvcEasternOffset(utc), quote);
    return SVC_READ_OK;
}

/* "Wed, 21 Oct 2026 07:28:00 GMT" to seconds since 1970; 0 when it is not one. */
static int ParseHttpDate(const char *text, int64_t *utc)
{
    char weekday[4], month[4], zone[4];
    int day, year, h, m, s, used = 0;
    if (sscanf(text, "%3[A-Za-z], %d %3[A-Za-z] %d %d:%d:%d %3[A-Z]%n", weekday, &day, month, &year, &h, &m, &s,
               zone, &used) != 8 || used == 0)
        return 0;
    int32_t mon = SvcMonthFromName(month);
    if (text[used] != '\0' || strcmp(zone, "GMT") != 0 || mon == 0 || day < 1 || day > 31 || year < 1970 ||
        year > 9999 || h > 23 || m > 59 || s > 60 || h < 0 || m < 0 || s < 0)
        return 0;
    *utc = (int64_t)SvcDaysFromCivil(year, mon, day) * SVC_SECONDS_PER_DAY + h * 3600 + m * 60 + s;
    return 1;
}

int32_t SvcParseRetryAfter(const char *value, int64_t nowUtc)
{
    int64_t seconds, when;
    if (!value || !*value)
        return -1;
    if (SvcParseCount(value, strlen(value), &seconds)) {
        /* delta seconds */
    } else if (ParseHttpDate(value, &when)) {
        seconds = when > nowUtc ? when - nowUtc : 0;
    } else {
        return -1;
    }
    return (int32_t)(seconds > SVC_RETRY_AFTER_CAP_S ? SVC_RETRY_AFTER_CAP_S : seconds);
}

uint32_t SvcBackoffDelayMs(uint32_t failures, int32_t retryAfterS)
{
    uint32_t delay = SVC_BACKOFF_FIRST_MS;
    for (uint32_t i = 1; i < failures && delay < SVC_BACKOFF_CAP_MS; i++)
        delay *= 2;
    if (delay > SVC_BACKOFF_CAP_MS)
        delay = SVC_BACKOFF_CAP_MS;
    /* Never sooner than the provider asked; a "Retry-After: 0" does not turn the
     * back-off into a tight loop either. */
    if (retryAfterS >= 0 && (uint32_t)retryAfterS * 1000u > delay)
        delay = (uint32_t)retryAfterS * 1000u;
    return delay;
}
