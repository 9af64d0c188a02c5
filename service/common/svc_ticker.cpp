/* The tickers the quote service answers for; see svc_ticker.h. */
#include "service/common/svc_ticker.h"

static int TickerChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '^' || c == '=' || c == '_' || c == ':';
}

int SvcTickerIsValid(const char *text, size_t length)
{
    if (length == 0 || length >= SVC_TICKER_SIZE)
        return 0;
    for (size_t i = 0; i < length; i++) {
        if (!TickerChar(text[i]))
            return 0;
    }
    return 1;
}
