/* The quote service's answering verdict; see quote_health.h. */
#include "market/quote_health.h"

#include <windows.h>

static volatile long nFailedCycles;  /* written by the cycles' ends, one at a time */
static volatile long bServiceSilent; /* the verdict, read from any thread */
static QuoteHealthHook pfnHealthHook;

void QuoteHealthReset(QuoteHealthHook hook)
{
    InterlockedExchange(&nFailedCycles, 0);
    InterlockedExchange(&bServiceSilent, 0);
    pfnHealthHook = hook;
}

void QuoteHealthNote(int good)
{
    long failed = good ? 0 : nFailedCycles + 1;
    if (failed > QUOTE_HEALTH_FAILED_CYCLES)
        failed = QUOTE_HEALTH_FAILED_CYCLES;  /* no overflow however long it lasts */
    InterlockedExchange(&nFailedCycles, failed);
    long silent = failed >= QUOTE_HEALTH_FAILED_CYCLES;
    if (InterlockedExchange(&bServiceSilent, silent) != silent && pfnHealthHook)
        pfnHealthHook();
}

int QuoteHealthSilent(void)
{
    return (int)InterlockedCompareExchange(&bServiceSilent, 0, 0);
}
