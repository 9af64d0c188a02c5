/* Where the quote service's answers come from: a live provider's cache, a
 * folder of CSV files or the simulated market, chosen once before serving
 * starts. Pure: no Windows headers. */
#ifndef QUOTARION_SERVICE_SVC_SOURCE_H
#define QUOTARION_SERVICE_SVC_SOURCE_H

#include <stdint.h>

#include "service/data/svc_records.h"

#define SVC_ANSWER_PENDING 2   /* SvcBuildAnswer: the source is still fetching a history */

/* Where answers come from: a live provider's cache when liveQuote is set, else
 * CSV files in dataDir, else the simulated market. Set once before serving starts. */
struct SvcSource {
    const char *dataDir;  /* null: simulated market */
    /* The live cache (both set or both null): a quote, 1, 0 when there is none
     * yet, or SVC_QUOTE_REASON when the ticker has none and the record says why; a history, 1 found, 0 unknown, SVC_ANSWER_PENDING while it is being
     * fetched. Neither may wait for the provider. */
    int (*liveQuote)(const char *ticker, SvcQuote *quote);
    int (*liveHistory)(const char *ticker, SvcHistory *history);
};

/* The quote of one ticker from the source: 1 with the quote; SVC_QUOTE_REASON
 * when there is none and quote->exchange says why (a ticker without a data
 * file: "no data file"; the live cache's reasons); 0 when there is nothing to
 * answer yet (a live ticker asked for the first time). Any thread. */
int SvcSourceQuote(const SvcSource *source, const char *ticker, int64_t utc, SvcQuote *quote);

/* The history of one ticker from the source; 0 when unknown, SVC_ANSWER_PENDING
 * when a live source is still fetching it. Any thread. */
int SvcSourceHistory(const SvcSource *source, const char *ticker, int64_t utc, SvcHistory *history);

#endif
