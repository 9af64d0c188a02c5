/* Live quote providers behind the quote service: what to ask them and how to
 * read what they answer, as pure functions over bytes.
 *
 * Two providers are known. Yahoo's chart endpoint (/v8/finance/chart/SYMBOL, no
 * key) gives a quote and its daily bars in one answer, and its spark endpoint
 * (/v8/finance/spark?symbols=A,B,C) the same chart results for many symbols in
 * one; Finnhub's quote endpoint
 * (/api/v1/quote?symbol=S, a key the user supplies) gives a quote only. Every
 * answer is classified (a quote, an unknown symbol, rate-limited, or a failure
 * to back off from) and a usable one is translated into the service's own
 * records: SvcQuote with the provider's market time at the exchange and its
 * zone label, never the time of fetching, and SvcHistory newest first.
 * JSON is read with nlohmann/json without exceptions; bodies nested deeper than
 * SVC_PROVIDER_MAX_DEPTH or longer than SVC_PROVIDER_MAX_BODY are refused before
 * parsing, so hostile input costs bounded time and stack.
 * Pure: no Windows headers. */
#ifndef QUOTARION_SERVICE_SVC_PROVIDER_H
#define QUOTARION_SERVICE_SVC_PROVIDER_H

#include <stddef.h>
#include <stdint.h>

#include "service/data/svc_records.h"

#define SVC_PROVIDER_MAX_BODY (4 * 1024 * 1024)  /* bytes of an answer that are read at most */
#define SVC_PROVIDER_MAX_DEPTH 64                 /* JSON nesting accepted */
#define SVC_SYMBOL_SIZE 16                        /* a provider symbol and its terminating zero */
#define SVC_PROVIDER_PATH_SIZE 128                /* a request path with its query */
#define SVC_BACKOFF_FIRST_MS 2000                 /* first delay after a failure without Retry-After */
#define SVC_BACKOFF_CAP_MS 60000                  /* growing delays stop here */
#define SVC_RETRY_AFTER_CAP_S 3600                /* a Retry-After longer than this is taken as this */
#define SVC_SPARK_MAX 50                          /* symbols of one spark request at most */
#define SVC_SPARK_PATH_SIZE 4096                  /* a spark request path for SVC_SPARK_MAX symbols */

enum { SVC_PROVIDER_NONE = 0, SVC_PROVIDER_YAHOO = 1, SVC_PROVIDER_FINNHUB = 2 };

/* How one answer of a provider reads. */
enum {
    SVC_READ_OK = 0,       /* a quote was read (and the bars, when asked for) */
    SVC_READ_UNKNOWN = 1,  /* the provider does not know the symbol: leave it out */
    SVC_READ_LIMITED = 2,  /* HTTP 429: the provider wants fewer requests */
    SVC_READ_FAILED = 3,   /* 5xx, an HTML page, an error object, malformed JSON: back off */
    SVC_READ_TOO_LARGE = 4 /* spark only: HTTP 400, 413 or 414, the request was too long */
};

/* What a chart result tells beyond the quote. */
#define SVC_LACKS_EXCHANGE 1    /* neither an exchange code nor a name */
#define SVC_LACKS_ZONE 2        /* neither a zone label nor an offset: the trade time was taken as UTC */
#define SVC_LACKS_PREV_CLOSE 4  /* no bar before the trade day and no previous close: the price stands in */
struct SvcChartFacts {
    int64_t sessionStart;  /* the regular session of currentTradingPeriod, UTC seconds; both 0 when absent */
    int64_t sessionEnd;
    int64_t tradeUtc;      /* regularMarketTime, UTC seconds */
    int32_t gmtoffset;     /* seconds east of UTC as given (0 when absent) */
    unsigned lacks;        /* SVC_LACKS_* */
};

/* One asked symbol of a spark answer. */
struct SvcSparkItem {
    int found;             /* 1: quote and facts are read; 0: left out, or without a usable price */
    SvcQuote quote;        /* ticker and id left empty, as SvcYahooRead leaves them */
    SvcChartFacts facts;
};

/* The provider named on the command line ("yahoo", "finnhub"), or NONE. */
int SvcProviderFromName(const char *name);

/* The provider's usual base address ("https://query1.finance.yahoo.com"). */
const char *SvcProviderDefaultUrl(int provider);

/* The provider's symbol for a ticker as the program asked for it: upper-cased,
 * and a US exchange prefix the program allows ("NASDAQ:GOOG", "NYSE:IBM")
 * removed. Returns 1, or 0 when the provider could not take the ticker (another
 * prefix such as "LON:VOD", a character outside A-Z 0-9 . - ^ = _, empty); the
 * ticker is then simply unknown. symbol holds SVC_SYMBOL_SIZE bytes. */
int SvcProviderSymbol(const char *ticker, char *symbol);

/* The request path and query for a symbol, every byte outside the unreserved
 * set percent-encoded: Yahoo "/v8/finance/chart/SYM?range=1y&interval=1d" (a
 * year of daily bars when year is set, else five days, enough for the previous
 * close), Finnhub "/api/v1/quote?symbol=SYM" (its key goes in a header, never in
 * the path). Returns the length, or 0 when it does not fit size bytes. */
size_t SvcProviderPath(int provider, const char *symbol, int year, char *out, size_t size);

/* Reads a Yahoo chart answer. On OK the quote holds the price, previous close,
 * exchange, trade day and second at the exchange and its zone label (ticker and
 * id are left empty for the caller), and history, when not null, the daily bars
 * newest first (bars with a null price skipped, one row per day). The previous
 * close is the close of the newest bar before the day of the last trade; only
 * when there is none, meta.previousClose, then meta.chartPreviousClose, then the
 * price itself. Any other result leaves quote and history unspecified. */
int SvcYahooRead(int httpStatus, const char *body, size_t length, SvcQuote *quote, SvcHistory *history);

/* SvcYahooRead that also fills facts (may be null) on OK. */
int SvcYahooReadChart(int httpStatus, const char *body, size_t length, SvcQuote *quote, SvcHistory *history,
                      SvcChartFacts *facts);

/* The spark request for count (1 to SVC_SPARK_MAX) symbols, in the order given:
 * "/v8/finance/spark?symbols=A,B,C&range=5d&interval=1d", each symbol
 * percent-encoded as in SvcProviderPath. Returns the length, or 0 when it does
 * not fit size bytes or count is out of range. */
size_t SvcSparkPath(const char (*symbols)[SVC_SYMBOL_SIZE], int count, char *out, size_t size);

/* Reads a spark answer to the count symbols asked (the envelope
 * {"spark":{"result":[{"symbol":S,"response":[CHART RESULT]}],"error":null}}).
 * Returns SVC_READ_LIMITED for 429, SVC_READ_TOO_LARGE for 400, 413 and 414,
 * SVC_READ_FAILED for any other status than 200 and for a body that is not that
 * envelope (HTML, bad JSON, an error object, no result array), else SVC_READ_OK
 * with items[i] for symbols[i]: each chart result read by SvcYahooReadChart's
 * rules (an unknown symbol is simply left out; a result without a price, or one
 * that does not read, counts as left out: the caller asks it alone). Results for
 * symbols not asked are ignored; a symbol answered twice keeps its first result.
 * Items of any other result are left unspecified. */
int SvcSparkRead(int httpStatus, const char *body, size_t length, const char (*symbols)[SVC_SYMBOL_SIZE], int count,
                 SvcSparkItem *items);

/* The US regular session (9:30AM to 4PM New York time, Monday to Friday;
 * holidays are not known, so a holiday counts as a trading day) that is under
 * way at utc or, when none is, the next one: its start and end in UTC seconds.
 * For Finnhub, whose quotes are US ones and name no trading period. */
void SvcUsSession(int64_t utc, int64_t *start, int64_t *end);

/* Reads a Finnhub quote answer (c, pc, t). An answer of zeros is an unknown
 * symbol, and so is a refusal of that one symbol (HTTP 401 or 403 with an error
 * saying the key has no access to it, as the free tier answers for foreign
 * symbols); any other error, a wrong key among them, is a failure. The trade time is taken in New York's zone (Finnhub gives US quotes
 * without a zone); the exchange is left empty (the answer does not name it). */
int SvcFinnhubRead(int httpStatus, const char *body, size_t length, SvcQuote *quote);

/* The exchange as users know it for a Yahoo exchange code and full name:
 * NMS, NGM, NCM -> NASDAQ; NYQ -> NYSE; ASE -> NYSEAMERICAN; PCX -> NYSEARCA;
 * BATS -> BATS; otherwise the full name (or the code when there is none),
 * reduced to printable Latin-1 without quotes or backslashes and cut to fit
 * SVC_EXCHANGE_SIZE. Either argument may be null. Cannot fail. */
void SvcExchangeName(const char *code, const char *fullName, char *out);

/* Seconds a Retry-After header value asks to wait: delta seconds ("120") or an
 * HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT", against nowUtc), capped at
 * SVC_RETRY_AFTER_CAP_S; -1 when the value is absent (null), empty or neither. */
int32_t SvcParseRetryAfter(const char *value, int64_t nowUtc);

/* The delay before the next request after failures in a row (1 for the first):
 * SVC_BACKOFF_FIRST_MS doubled per further failure, capped at SVC_BACKOFF_CAP_MS,
 * or the provider's Retry-After (retryAfterS >= 0) when that is longer. */
uint32_t SvcBackoffDelayMs(uint32_t failures, int32_t retryAfterS);

#endif
