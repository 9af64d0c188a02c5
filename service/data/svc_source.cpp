/* The choice of the quote service's data source; see svc_source.h. */
#include "service/data/svc_source.h"

#include <string.h>

#include "service/data/svc_csv.h"
#include "service/data/svc_market.h"

// Sources are tried in the header's order: a live cache answers outright, no folder means the
// simulated market, which always yields 1, and otherwise the ticker's whole CSV history is loaded
// to derive one quote.
int SvcSourceQuote(const SvcSource *source, const char *ticker, int64_t utc, SvcQuote *quote)
{
    SvcHistory history;
    if (source->liveQuote)
        return source->liveQuote(ticker, quote);
    if (!source->dataDir) {
        SvcSimQuote(ticker, utc, quote);
        return 1;
    }
    if (!SvcCsvLoad(source->dataDir, ticker, &history)) {
        SvcQuoteBegin(ticker, quote);
        // The reason fits the 32-byte exchange field, and the id and ticker set just before stay,
        // so the record still names its ticker.
        strcpy(quote->exchange, SVC_REASON_NO_DATA);
        return SVC_QUOTE_REASON;
    }
    SvcCsvQuote(ticker, &history, quote);
    return 1;
}

int SvcSourceHistory(const SvcSource *source, const char *ticker, int64_t utc, SvcHistory *history)
{
    if (source->liveHistory)
        return source->liveHistory(ticker, history);
    if (!source->dataDir) {
        SvcSimHistory(ticker, utc, history);
        return 1;
    }
    return SvcCsvLoad(source->dataDir, ticker, history);
}
