/* The chart's line for an empty chart; see chart_text.h. */
#include "market/chart_text.h"

#include <stdio.h>

void ChartEmptyText(int state, const char *ticker, char *out, size_t size)
{
    // A null out or a zero size leaves nothing written, since there is no room even for the
    // terminator.
    if (!out || size == 0)
        return;
    switch (state) {
    case CHART_STATE_IDLE:
        snprintf(out, size, "%s", CHART_TEXT_IDLE);
        break;
    case CHART_STATE_NO_HISTORY:
        // snprintf cuts the text to size - 1 characters and always terminates it.
        snprintf(out, size, "%s%s", CHART_TEXT_NO_HISTORY_PREFIX, ticker ? ticker : "");
        break;
    case CHART_STATE_UNAVAILABLE:
        snprintf(out, size, "%s", CHART_TEXT_UNAVAILABLE);
        break;
    // Loading, shown and any unknown state get the empty text.
    default:
        out[0] = 0;
        break;
    }
}
