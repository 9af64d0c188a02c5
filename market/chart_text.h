/* The one line the chart shows when it has no year to draw, saying why.
 * Pure: no Windows headers. */
#ifndef QUOTARION_MARKET_CHART_TEXT_H
#define QUOTARION_MARKET_CHART_TEXT_H

#include <stddef.h>

/* What the chart holds: nothing asked yet (or the shown stock was removed), a
 * year on its way, a year drawn, an answer without a year for the ticker, or
 * no answer from the quote service (no connection, an answer cut or never
 * finished). */
enum {
    CHART_STATE_IDLE = 0,
    CHART_STATE_LOADING,
    CHART_STATE_SHOWN,
    CHART_STATE_NO_HISTORY,
    CHART_STATE_UNAVAILABLE
};

#define CHART_TEXT_IDLE "Click a stock to see its year"
#define CHART_TEXT_NO_HISTORY_PREFIX "No history for "
#define CHART_TEXT_UNAVAILABLE "History unavailable: quote service not answering"

/* Writes the chart's line for the state into out (cut to size - 1 characters,
 * zero-terminated when size > 0): CHART_TEXT_IDLE, the prefix and the ticker,
 * CHART_TEXT_UNAVAILABLE, or the empty text while loading, once drawn and for
 * an unknown state. A null ticker counts as empty. */
void ChartEmptyText(int state, const char *ticker, char *out, size_t size);

#endif
