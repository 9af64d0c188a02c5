/* The tickers the quote service answers for: 1 to 15 of the characters
 * A-Z a-z 0-9 . - ^ = _ : (base/ticker_char.h: the characters the program lets
 * a user type, so "NASDAQ:GOOG" is a ticker). Requests, data files and the live cache all keep
 * a ticker in SVC_TICKER_SIZE bytes. Pure: no Windows headers. */
#ifndef QUOTARION_SERVICE_SVC_TICKER_H
#define QUOTARION_SERVICE_SVC_TICKER_H

#include <stddef.h>

#define SVC_TICKER_SIZE 16          /* 15 characters and the terminating zero, as the program keeps them */

/* 1 when the text is a ticker the service can answer for (see above). */
int SvcTickerIsValid(const char *text, size_t length);

#endif
