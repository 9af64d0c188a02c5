/* The records every data source of the quote service fills (the simulated
 * market, the CSV folder, the live providers) and a ticker's identity, which is
 * the same whichever source answers: its id and its exchange when the data does
 * not name one. The identity functions are defined with the simulated market
 * (svc_market.cpp), whose hash they share. Pure: no Windows headers. */
#ifndef QUOTARION_SERVICE_SVC_RECORDS_H
#define QUOTARION_SERVICE_SVC_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "service/common/svc_ticker.h"

#define SVC_MISSING (-1)        /* a price or volume that the data does not have */
#define SVC_HISTORY_DAYS 366    /* rows of a history answer at most: one year of days */
#define SVC_EXCHANGE_SIZE 32     /* as the program keeps the exchange: 31 characters */

/* One trading day. Prices in cents; open, high, low and volume may be SVC_MISSING
 * (data files may lack them), close never is. */
struct SvcDay {
    int32_t day;     /* day number (days since 1970-01-01) */
    int64_t open;
    int64_t high;
    int64_t low;
    int64_t close;
    int64_t volume;
};

/* Up to one year of days, newest first, each date once. */
struct SvcHistory {
    int32_t count;
    SvcDay days[SVC_HISTORY_DAYS];
};

/* A quote source's answer for a ticker that has no quote to show, besides 1
 * (a quote) and 0 (nothing to say yet): the quote's ticker and id are set and
 * its exchange holds why in a few words (one of the SVC_REASON_ texts below);
 * the answer's record then shows that text in the Exchange cell and leaves
 * every other cell empty. */
#define SVC_QUOTE_REASON 2

/* The reasons a row without a price shows. The program shows them in its
 * Exchange column, which is narrow: each must fit it whole at every screen
 * scale, so they are a word or two, and the program's window tests show every
 * one of them (with a three-digit status) through the real cells. */
#define SVC_REASON_UNKNOWN "unknown symbol"     /* the provider does not know the ticker */
#define SVC_REASON_NO_DATA "no data file"       /* the CSV folder has no TICKER.csv */
#define SVC_REASON_UNREACHABLE "unreachable"    /* the provider gave no answer */
#define SVC_REASON_UNREADABLE "unreadable"      /* its answer is not its data */
#define SVC_REASON_REFUSED "refused (%d)"       /* a 4xx status, 429 most often */
#define SVC_REASON_FAILS "fails (%d)"           /* a 5xx status */

/* What one quote record says. */
struct SvcQuote {
    char ticker[SVC_TICKER_SIZE];       /* as asked, letter case kept */
    char exchange[SVC_EXCHANGE_SIZE];
    uint32_t id;                        /* the record's "id": a number fixed per ticker */
    int64_t last;                       /* cents */
    int64_t prevClose;                  /* cents: the close of the trading day before the last trade's */
    int32_t tradeDay;                   /* day number of the last trade at its exchange */
    int32_t tradeSecond;                /* its wall-clock time there, seconds after midnight */
    char zone[8];                       /* that time's zone label ("EST", "CET"), or empty for
                                           New York's EST/EDT by the date */
};

/* 64-bit seed of a ticker: letter case ignored. */
uint64_t SvcTickerSeed(const char *ticker);

/* The number the service gives a ticker as its record's "id" (six digits). */
uint32_t SvcTickerId(const char *ticker);

/* The exchange the service names for a ticker ("NASDAQ", "NYSE", "NYSEARCA",
 * "NYSEMKT"), fixed per ticker. Never null. */
const char *SvcExchangeFor(const char *ticker);

/* Clears a quote and gives it the ticker's identity: the ticker as asked (cut to
 * fit), its exchange and its id. */
void SvcQuoteBegin(const char *ticker, SvcQuote *quote);

#endif
