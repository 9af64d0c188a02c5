/* The characters a ticker may hold, the same for the program (what a user may
 * type and what a request carries) and for its quote service (what it answers
 * for): ASCII letters, digits and . - ^ = _ : (BRK.B, ^GSPC, EURUSD=X,
 * NASDAQ:GOOG). Anything else (a space, a control character, ? & # % / + ...)
 * would break a request line. Pure; any thread. */
#ifndef QUOTARION_BASE_TICKER_CHAR_H
#define QUOTARION_BASE_TICKER_CHAR_H

/* 1 when c may appear in a ticker, else 0. */
inline int TickerCharIsAllowed(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '^' || c == '=' || c == '_' || c == ':';
}

#endif
