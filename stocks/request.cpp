/* The quote request text; see request.h. */
#include "stocks/request.h"

#include <string.h>

#include "base/ticker_char.h"
#include "stocks/stock_item.h"

int TickerIsValid(const char *ticker)
{
    for (const char *p = ticker; *p; p++) {
        if (!TickerCharIsAllowed(*p))
            return 0;
    }
    return 1;
}

// sizeof a string literal counts its terminating zero, so 1 is taken off to get the text length.
static const size_t nPrefixLength = sizeof QUOTE_REQUEST_PREFIX - 1;
static const size_t nSuffixLength = sizeof QUOTE_REQUEST_SUFFIX - 1;

int QuoteRequestFormat(char *out, size_t size, List *stocks)
{
    if (size == 0)
        return 0;
    // Zeroing the whole buffer first means the suffix copied at the end is already
    // zero-terminated, which is why the fit check counts one byte for the zero.
    memset(out, 0, size);
    ListNode *node = ListFirst(stocks);
    if (!node || nPrefixLength + nSuffixLength >= size)
        return 0;
    memcpy(out, QUOTE_REQUEST_PREFIX, nPrefixLength);
    size_t n = nPrefixLength;
    int requested = 0;
    for (; node; node = ListNext(node)) {
        if (requested == QUOTE_REQUEST_MAX_TICKERS)
            break;
        const StockItem *item = (const StockItem *)node->data;
        if (!TickerIsValid(item->ticker))
            continue;
        size_t length = strnlen(item->ticker, TICKER_SIZE - 1);
        /* ticker, comma, suffix and the terminating zero must all still fit */
        if (n + length + 1 + nSuffixLength + 1 > size)
            continue;
        memcpy(out + n, item->ticker, length);
        n += length;
        out[n++] = ',';
        requested++;
    }
    if (requested == 0) {
        memset(out, 0, size);  /* nothing to ask for: no request at all */
        return 0;
    }
    memcpy(out + n, QUOTE_REQUEST_SUFFIX, nSuffixLength);
    return requested;
}

int QuoteRequestHasRoom(List *stocks, const char *ticker, size_t size)
{
    // The count starts from what every request holds: the prefix, the suffix and the terminating
    // zero.
    size_t n = nPrefixLength + nSuffixLength + 1;
    int count = 0;
    for (ListNode *node = ListFirst(stocks); node; node = ListNext(node)) {
        // With 252 records the count stops at 252, so a 253rd may join; with 253 records the last
        // node reaches the limit and the answer is 0.
        if (++count >= QUOTE_REQUEST_MAX_TICKERS)
            return 0;  /* one more would be more than one answer carries */
        const StockItem *item = (const StockItem *)node->data;
        // An invalid ticker still counts toward the limit but adds no length, as
        // QuoteRequestFormat leaves it out.
        if (TickerIsValid(item->ticker))
            n += strnlen(item->ticker, TICKER_SIZE - 1) + 1;
    }
    n += strlen(ticker) + 1;
    return n <= size;
}
