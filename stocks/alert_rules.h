/* Price alerts as pure rules: the numbers, when a condition fires, rests and is
 * armed again, the check of the user's input and the texts the user reads.
 *
 * Every number is a whole count of ten-thousandths (420.5 is 4205000), so a
 * limit of at most 4 decimals compares exactly with a quote's price. A quote's
 * previous close is its price less its change.
 *
 * A condition fires when it holds, then rests: "Above" until the price is at or
 * below the limit less 0.5 % of it, "Below" until it is at or above the limit
 * plus 0.5 %, "Move %" until the previous close changes (the next trading day).
 * Pure: no Windows headers; any thread, on the caller's own records. */
#ifndef QUOTARION_STOCKS_ALERT_RULES_H
#define QUOTARION_STOCKS_ALERT_RULES_H

#include <stddef.h>
#include <stdint.h>

#include "stocks/stock_item.h"

#define ALERT_SCALE 10000           /* ten-thousandths in one */
#define ALERT_VALUE_MAX 999999999LL /* the largest whole part a limit may have */

/* The three conditions, also as bits of a firing mask. */
enum { ALERT_ABOVE = 1, ALERT_BELOW = 2, ALERT_MOVE = 4 };

/* One stock's alert: each limit in ten-thousandths, 0 when not set. move is a
 * percentage (5 % is 50000). */
struct AlertRule {
    int64_t above;
    int64_t below;
    int64_t move;
};

/* What the conditions remember between quotes: which rest, and the previous
 * close "Move %" fired on. All zero: every condition armed. */
struct AlertState {
    int aboveResting;
    int belowResting;
    int moveResting;
    int64_t moveClose;
};

/* 1 when the rule has at least one condition. */
int AlertRuleIsSet(const AlertRule *rule);

/* Reads a quote's number as the service writes it: an optional sign, digits
 * (a comma may group thousands), a dot and decimals (past the fourth they are
 * cut). 1 and the value on success; 0 for an empty text, text after the
 * number, or a whole part above ALERT_VALUE_MAX (value left alone). */
int AlertReadQuoteNumber(const char *text, int64_t *value);

/* Checks one quote (price and change in ten-thousandths) against the rule and
 * updates the state: resting conditions that have gone back far enough are
 * armed again first, then armed conditions that hold fire and rest. Returns
 * the mask of the conditions that fired; *changed (when not null) is set to 1
 * when the state changed, and left alone otherwise. A price of 0 or less
 * checks nothing; "Move %" needs a previous close above 0. */
int AlertCheck(const AlertRule *rule, AlertState *state, int64_t price, int64_t change, int *changed);

/* The state of a rule the user set over an older one: a condition whose limit
 * is new or changed is armed (so a limit already past fires at the next
 * quote); an unchanged one keeps its state. */
AlertState AlertStateForNewRule(const AlertRule *old, const AlertState *oldState, const AlertRule *rule);

/* The dialog's fields, in their tab order. */
enum { ALERT_FIELD_NONE = -1, ALERT_FIELD_ABOVE = 0, ALERT_FIELD_BELOW = 1, ALERT_FIELD_MOVE = 2 };

#define ALERT_MESSAGE_SIZE 160

/* Checks the three fields as typed (each may be empty; a field of spaces only
 * counts as empty): a positive number with at most 4 decimals, the decimal
 * point a dot or the user's separator; "Move %" above 0 and at most 100;
 * "Above" greater than "Below" when both are given. On success returns
 * ALERT_FIELD_NONE and fills *rule (all zero when every field is empty).
 * Otherwise returns the first bad field, writes its message into message
 * (ALERT_MESSAGE_SIZE bytes) and leaves *rule alone. */
int AlertCheckInput(const char *above, const char *below, const char *move, char decimalSeparator, AlertRule *rule,
                    char *message);

/* Writes a value in ten-thousandths with the given decimal separator: at least
 * minDecimals decimals and at most 4, trailing zeros past minDecimals left out
 * ("420.00", "0.1234", "5"). Cut to size, always terminated. */
void AlertFormatValue(char *out, size_t size, int64_t value, int minDecimals, char decimalSeparator);

/* What fired, in words: "above 420.00", "below 99.50", "move 5%". */
void AlertFormatCondition(char *out, size_t size, int condition, const AlertRule *rule);

/* One firing as the notification and the history tell it. */
#define ALERT_TEXT_SIZE 32
struct AlertFiring {
    int64_t key;                  /* the stock's row key */
    char ticker[TICKER_SIZE];
    char condition[ALERT_TEXT_SIZE];  /* "above 420.00" */
    char price[QUOTE_TEXT_SIZE];      /* the row's Price, Change and Last Tx */
    char change[QUOTE_TEXT_SIZE];
    char lastTx[QUOTE_TEXT_SIZE];
};

#define ALERT_NOTICE_TITLE_SIZE 64
#define ALERT_NOTICE_TEXT_SIZE 256

/* The notification of the firings of one answer: for one, the title "MSFT
 * above 420.00" and the text "421.00  +3.00  Dec 10, 4:00PM EST"; for several,
 * the title "3 alerts: MSFT, GOOG, AAPL" (short, as a notification's title
 * line must be; each ticker once) and one line per firing ("MSFT above 420.00: 421.00 +3.00
 * Dec 10, 4:00PM EST"). Both cut to their
 * sizes (ALERT_NOTICE_TITLE_SIZE, ALERT_NOTICE_TEXT_SIZE); nothing for count 0
 * (empty texts). */
void AlertFormatNotice(const AlertFiring *firings, int count, char *title, char *text);

#endif
