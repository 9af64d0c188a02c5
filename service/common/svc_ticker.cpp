/* The tickers the quote service answers for; see svc_ticker.h. */
#include "service/common/svc_ticker.h"

#include "base/ticker_char.h"

int SvcTickerIsValid(const char *text, size_t length)
{
    if (length == 0 || length >= SVC_TICKER_SIZE)
        return 0;
    for (size_t i = 0; i < length; i++) {
        if (!TickerCharIsAllowed(text[i]))
            return 0;
    }
    return 1;
}
