/* The simulated market that the quote service answers from by default; it fills
 * the records of svc_records.h.
 *
 * The simulated market knows every ticker. Everything it says is a pure
 * function of the ticker (upper-cased, hashed into a seed) and the time, so two
 * requests at the same instant get the same answer, and a day's history never
 * changes once the day is over:
 *  - daily closes follow a random walk in the logarithm of the price, built from
 *    noise at scales of 1 to 2048 days, so any day's close is computed directly
 *    without walking from some first day;
 *  - a day opens near the previous trading day's close and moves to its close
 *    along a Brownian bridge of 15-second steps through the session (9:30AM to
 *    4:00PM New York time); high and low are the extremes of that path;
 *  - during the session the quote is the path's value at the current step, and
 *    today's history row is the session so far, so the newest history close is
 *    always the quote's price and the one before it the quote's previous close.
 * Pure: no Windows headers. */
#ifndef QUOTARION_SERVICE_SVC_MARKET_H
#define QUOTARION_SERVICE_SVC_MARKET_H

#include <stddef.h>
#include <stdint.h>

#include "service/data/svc_records.h"

#define SVC_SESSION_STEP 15     /* seconds between two simulated trades */
#define SVC_SESSION_STEPS ((16 * 3600 - (9 * 3600 + 30 * 60)) / SVC_SESSION_STEP)  /* 1560 */

/* The newest trading day whose session has begun at utc (the day the quote
 * speaks of), and the number of session steps done on it (SVC_SESSION_STEPS once
 * it closed). */
void SvcMarketDay(int64_t utc, int32_t *day, int32_t *steps);

/* The simulated day of a ticker, the session cut after steps steps (0..1560):
 * open, high and low of the path so far, close = its value at the cut, volume
 * in proportion. Cannot fail. */
void SvcSimDay(const char *ticker, int32_t day, int32_t steps, SvcDay *out);

/* The simulated quote at utc. ticker is copied as given (cut to 15 characters).
 * Cannot fail: every ticker is known. Any thread: each keeps its own table of the
 * quotes it worked out, so asking again within a session step costs no arithmetic. */
void SvcSimQuote(const char *ticker, int64_t utc, SvcQuote *quote);

/* The simulated history at utc: every trading day from one year before the
 * quote's day up to it, newest first, the newest one cut where the quote is.
 * Cannot fail. */
void SvcSimHistory(const char *ticker, int64_t utc, SvcHistory *history);

#endif
