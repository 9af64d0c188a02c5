/* Whether the quote service still answers: the verdict the rows show when
 * the service has been silent for QUOTE_HEALTH_FAILED_CYCLES cycles in a row.
 *
 * A cycle fails when it gets no complete, readable answer: no address, no
 * connection, a connection closed (or cut by the watchdog) before the answer
 * ended, or an answer without the quote list's start. The next cycle that gets
 * a readable answer clears the verdict. While the verdict holds, every row's
 * Exchange cell says QUOTE_HEALTH_SILENT_TEXT; the records keep their last
 * price, change and trade time, which the rows go on showing.
 *
 * Cycles run one at a time (each is armed by the previous one's end), so the
 * notes come from one thread at a time (the timer thread or the I/O thread);
 * the verdict is read from any thread. */
#ifndef QUOTARION_MARKET_QUOTE_HEALTH_H
#define QUOTARION_MARKET_QUOTE_HEALTH_H

#define QUOTE_HEALTH_FAILED_CYCLES 3
#define QUOTE_HEALTH_SILENT_TEXT "quote service not answering"

/* Called on the noting thread when the verdict changes (either way), with no
 * lock held; must not block. The program has its rows refreshed. */
typedef void (*QuoteHealthHook)(void);

/* Back to "answering" with no failure counted, and the hook (null: none).
 * Main thread, at start-up before any cycle runs. */
void QuoteHealthReset(QuoteHealthHook hook);

/* Notes one finished cycle: good 1 when it got a readable answer. Calls the
 * hook when the verdict changed. Thread of the cycle's end. */
void QuoteHealthNote(int good);

/* 1 while the service counts as not answering, else 0. Any thread. */
int QuoteHealthSilent(void);

#endif
