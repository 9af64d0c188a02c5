/* Price alerts as pure rules; see alert_rules.h. */
#include "stocks/alert_rules.h"

#include <stdio.h>
#include <string.h>

#include "base/text.h"

// Turns quote and dialog text into ten-thousandths, decides which alert conditions fire, and
// writes values and notifications back as text. ReadNumber is the one digit scanner.
// AlertReadQuoteNumber calls it with grouping commas and cut decimals for the service's numbers.
// ReadField calls it with no grouping and a 4-decimal cap for what the user types, and
// AlertCheckInput runs ReadField over the three fields. AlertCheck keeps each condition's resting
// flag in the caller's AlertState, which AlertStateForNewRule carries over when a rule is
// replaced. The formatting functions build on AlertFormatValue, and AlertFormatNotice joins the
// firings' ready-made texts.
int AlertRuleIsSet(const AlertRule *rule)
{
    return rule->above > 0 || rule->below > 0 || rule->move > 0;
}

/* Reads digits into a whole part and up to 4 decimals. allowGroups lets a comma
 * stand between thousands of the whole part (as quotes write "1,258.60");
 * maxDecimals past which a number is refused (-1: further decimals are cut).
 * Returns the number of characters read, 0 when no digit was read or the
 * number is refused. */
static size_t ReadNumber(const char *text, char point, int allowGroups, int maxDecimals, int64_t *value)
{
    const char *p = text;
    int64_t whole = 0;
    int digits = 0;
    // A comma counts only after a digit and before another, so "1,258" reads as 1258, while a
    // leading comma or ",," stops the scan; with allowGroups 0 any comma stops it.
    while ((*p >= '0' && *p <= '9') || (allowGroups && *p == ',' && digits > 0 && p[1] >= '0' && p[1] <= '9')) {
        if (*p != ',') {
            whole = whole * 10 + (*p - '0');
            digits++;
            // Checked after each digit, so the whole part never grows past ALERT_VALUE_MAX times
            // 10 plus 9, and the later scaling by ALERT_SCALE stays within int64_t.
            if (whole > ALERT_VALUE_MAX)
                return 0;
        }
        p++;
    }
    int64_t fraction = 0;
    int decimals = 0;
    if (*p == point) {
        p++;
        while (*p >= '0' && *p <= '9') {
            // Only the first 4 decimals are kept. A fifth or later one refuses the number when
            // maxDecimals is 0 or more, and is read past and dropped when it is negative.
            if (decimals < 4) {
                fraction = fraction * 10 + (*p - '0');
            } else if (maxDecimals >= 0) {
                return 0;
            }
            decimals++;
            // Decimals count as digits, so ".5" is accepted with no whole digit and reads as 5000.
            digits++;
            p++;
        }
    }
    if (digits == 0)
        return 0;
    // Scales the fraction to 4 places: "12.3" gives fraction 3, then 3000, and the value
    // 12*10000+3000 = 123000.
    for (int d = decimals; d < 4; d++)
        fraction *= 10;
    *value = whole * ALERT_SCALE + fraction;
    return (size_t)(p - text);
}

int AlertReadQuoteNumber(const char *text, int64_t *value)
{
    const char *p = text;
    int negative = 0;
    // The sign is handled here because ReadNumber reads only digits: "-1,258.60" reads 1258 and 60
    // (scaled to 6000), giving -12586000.
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    int64_t read = 0;
    size_t length = ReadNumber(p, '.', 1, -1, &read);
    // Anything after the number, such as a trailing "%" or a space, fails the whole text; *value
    // is written only on success.
    if (length == 0 || p[length] != '\0')
        return 0;
    *value = negative ? -read : read;
    return 1;
}

/* price <= limit less 0.5 % of it (or, for Below, >= limit plus 0.5 %), exactly:
 * both sides in thousandths of the limit. Values stay below 10^13, so the
 * products stay far below 2^63. */
static int BackBelow(int64_t price, int64_t limit)
{
    // With Above at 420.00 (4200000), the right side is 4179000000, so a price of 417.90 (4179000)
    // or less arms Above again.
    return price * 1000 <= limit * 995;
}

static int BackAbove(int64_t price, int64_t limit)
{
    // With Below at 100.00 (1000000), the right side is 1005000000, so a price of 100.50 (1005000)
    // or more arms Below again.
    return price * 1000 >= limit * 1005;
}

/* |change| / previous close >= move percent: both sides as doubles, exact for
 * the prices and percentages of real quotes. */
static int MoveHolds(int64_t change, int64_t previousClose, int64_t move)
{
    // Both sides are percent times ten-thousandths squared: a change of 5.00 (50000) on a close of
    // 100.00 (1000000) with move 5 % (50000) gives 5e10 on each side, so the move holds.
    double moved = (double)(change < 0 ? -change : change) * 100.0;
    return moved * ALERT_SCALE >= (double)move * (double)previousClose;
}

int AlertCheck(const AlertRule *rule, AlertState *state, int64_t price, int64_t change, int *changed)
{
    // Returns before touching the state, so *changed keeps whatever the caller put there.
    if (price <= 0)
        return 0;
    // Copy of the state, kept for the comparison that sets *changed.
    AlertState before = *state;
    int fired = 0;

    if (rule->above > 0) {
        // Re-arming is tested before firing. Because a resting Above re-arms only at 99.5 % of the
        // limit, a price hovering around the limit fires once, not at each crossing.
        if (state->aboveResting && BackBelow(price, rule->above))
            state->aboveResting = 0;
        if (!state->aboveResting && price >= rule->above) {
            state->aboveResting = 1;
            fired |= ALERT_ABOVE;
        }
    }
    if (rule->below > 0) {
        if (state->belowResting && BackAbove(price, rule->below))
            state->belowResting = 0;
        if (!state->belowResting && price <= rule->below) {
            state->belowResting = 1;
            fired |= ALERT_BELOW;
        }
    }
    // The previous close is derived: a price of 421.00 (4210000) with a change of +3.00 (30000)
    // gives 418.00 (4180000).
    int64_t previousClose = price - change;
    if (rule->move > 0 && previousClose > 0) {
        // A previous close different from the one Move % fired on marks a new trading day. Because
        // re-arming comes first, the first quote of that day can fire at once.
        if (state->moveResting && previousClose != state->moveClose)
            state->moveResting = 0;
        if (!state->moveResting && MoveHolds(change, previousClose, rule->move)) {
            state->moveResting = 1;
            state->moveClose = previousClose;
            fired |= ALERT_MOVE;
        }
    }
    /* Field by field: the struct's padding is not part of the state. */
    if (changed && (before.aboveResting != state->aboveResting || before.belowResting != state->belowResting ||
                    before.moveResting != state->moveResting || before.moveClose != state->moveClose))
        *changed = 1;
    // Mask of the conditions that fired in this call, for example 5 for Above and Move % together.
    return fired;
}

AlertState AlertStateForNewRule(const AlertRule *old, const AlertState *oldState, const AlertRule *rule)
{
    AlertState state;
    // memset also zeroes padding; an all-zero state means every condition is armed.
    memset(&state, 0, sizeof state);
    // Compared limit by limit, so changing only Below keeps a resting Above from firing again.
    if (rule->above == old->above)
        state.aboveResting = oldState->aboveResting;
    if (rule->below == old->below)
        state.belowResting = oldState->belowResting;
    // moveClose goes with moveResting, since a resting Move % re-arms only when the previous close
    // differs from it.
    if (rule->move == old->move) {
        state.moveResting = oldState->moveResting;
        state.moveClose = oldState->moveClose;
    }
    return state;
}

static const char *const aFieldNames[] = {"Above", "Below"};

/* One field: 1 with *value 0 for an empty one, 1 with the value for a positive
 * number of at most 4 decimals, 0 otherwise. */
static int ReadField(const char *text, char decimalSeparator, int64_t *value)
{
    while (*text == ' ')
        text++;
    size_t end = strlen(text);
    while (end > 0 && text[end - 1] == ' ')
        end--;
    // An empty or all-space field is valid and gives 0, which means that limit is not set.
    if (end == 0) {
        *value = 0;
        return 1;
    }
    char trimmed[64];
    // Text of 64 characters or more after trimming is refused rather than cut, so a long number is
    // never read as a shorter one.
    if (end >= sizeof trimmed)
        return 0;
    memcpy(trimmed, text, end);
    trimmed[end] = '\0';
    /* The user's own separator, or a dot whatever it is. */
    for (char *p = trimmed; *p; p++) {
        // With ',' as the separator, "12,5" becomes "12.5".
        if (*p == decimalSeparator && decimalSeparator != '\0')
            *p = '.';
    }
    int64_t read = 0;
    // No grouping here: with a dot separator a comma ends the number, and the trailing-text test
    // then refuses "1,000".
    size_t length = ReadNumber(trimmed, '.', 0, 4, &read);
    // Zero, including "0.0000", is refused, because 0 stands for an unset limit.
    if (length == 0 || trimmed[length] != '\0' || read <= 0)
        return 0;
    *value = read;
    return 1;
}

int AlertCheckInput(const char *above, const char *below, const char *move, char decimalSeparator, AlertRule *rule,
                    char *message)
{
    const char *texts[] = {above, below, move};
    int64_t values[3] = {0, 0, 0};
    char example[16];
    // The example in the messages is 420.5 written with at least 2 decimals in the user's
    // separator, so "420.50" or "420,50".
    AlertFormatValue(example, sizeof example, 4205000, 2, decimalSeparator);
    // Fields are checked in tab order and the first bad one returns at once, so the returned index
    // names the field the message is about.
    for (int field = ALERT_FIELD_ABOVE; field <= ALERT_FIELD_MOVE; field++) {
        int read = ReadField(texts[field], decimalSeparator, &values[field]);
        // Move % has its own message, for unreadable text and for values over 100 (1000000). An
        // empty Move reads as 0 and passes.
        if (field == ALERT_FIELD_MOVE && (!read || values[field] > 100 * ALERT_SCALE)) {
            snprintf(message, ALERT_MESSAGE_SIZE,
                     "Move %% must be a number greater than 0 and at most 100, with at most 4 decimals.");
            return field;
        }
        if (!read) {
            snprintf(message, ALERT_MESSAGE_SIZE,
                     "%s must be a positive number with at most 4 decimals, for example %s.", aFieldNames[field],
                     example);
            return field;
        }
    }
    // Compared only when both limits are set; equal limits are refused as well.
    if (values[ALERT_FIELD_ABOVE] > 0 && values[ALERT_FIELD_BELOW] > 0 &&
        values[ALERT_FIELD_ABOVE] <= values[ALERT_FIELD_BELOW]) {
        snprintf(message, ALERT_MESSAGE_SIZE, "Above must be greater than Below.");
        return ALERT_FIELD_ABOVE;
    }
    // *rule is written only after every check has passed.
    rule->above = values[ALERT_FIELD_ABOVE];
    rule->below = values[ALERT_FIELD_BELOW];
    rule->move = values[ALERT_FIELD_MOVE];
    return ALERT_FIELD_NONE;
}

void AlertFormatValue(char *out, size_t size, int64_t value, int minDecimals, char decimalSeparator)
{
    const char *sign = value < 0 ? "-" : "";
    // The sign is split off so that % and / work on a non-negative magnitude: -12586000 gives "-",
    // whole part 1258 and fraction 6000.
    int64_t magnitude = value < 0 ? -value : value;
    int64_t fraction = magnitude % ALERT_SCALE;
    char decimals[8];
    // %04lld keeps the fraction's leading zeros: 50 is written "0050", so the value 50 prints as
    // "0.005".
    snprintf(decimals, sizeof decimals, "%04lld", (long long)fraction);
    int keep = 4;
    // Trailing zeros are dropped down to minDecimals: fraction 6000 with minDecimals 2 keeps "60",
    // giving "1258.60".
    while (keep > minDecimals && decimals[keep - 1] == '0')
        keep--;
    decimals[keep] = '\0';
    char text[48];
    // With no decimals left the separator is also left out, so a move of 50000 with minDecimals 0
    // prints "5".
    if (keep > 0)
        snprintf(text, sizeof text, "%s%lld%c%s", sign, (long long)(magnitude / ALERT_SCALE), decimalSeparator,
                 decimals);
    else
        snprintf(text, sizeof text, "%s%lld", sign, (long long)(magnitude / ALERT_SCALE));
    CopyTextCut(out, size, text);
}

void AlertFormatCondition(char *out, size_t size, int condition, const AlertRule *rule)
{
    char value[32];
    char text[48];
    switch (condition) {
    case ALERT_ABOVE:
        // Limits in condition texts always use a dot, whatever the user's separator.
        AlertFormatValue(value, sizeof value, rule->above, 2, '.');
        snprintf(text, sizeof text, "above %s", value);
        break;
    case ALERT_BELOW:
        AlertFormatValue(value, sizeof value, rule->below, 2, '.');
        snprintf(text, sizeof text, "below %s", value);
        break;
    // Any condition other than Above or Below is written as Move %, with no minimum decimals: move
    // 50000 gives "move 5%".
    default:
        AlertFormatValue(value, sizeof value, rule->move, 0, '.');
        snprintf(text, sizeof text, "move %s%%", value);
        break;
    }
    CopyTextCut(out, size, text);
}

/* Appends text at *used within size, cut to fit, always terminated. */
static void Append(char *out, size_t size, size_t *used, const char *text)
{
    // Once the buffer holds size-1 characters, no further text is added.
    if (*used + 1 >= size)
        return;
    CopyTextCut(out + *used, size - *used, text);
    *used += strlen(out + *used);
}

void AlertFormatNotice(const AlertFiring *firings, int count, char *title, char *text)
{
    // Both outputs are emptied first, so a count of 0 or less leaves empty texts.
    title[0] = '\0';
    text[0] = '\0';
    if (count <= 0)
        return;
    char line[160];
    if (count == 1) {
        snprintf(line, sizeof line, "%s %s", firings[0].ticker, firings[0].condition);
        CopyTextCut(title, ALERT_NOTICE_TITLE_SIZE, line);
        snprintf(line, sizeof line, "%s  %s  %s", firings[0].price, firings[0].change, firings[0].lastTx);
        CopyTextCut(text, ALERT_NOTICE_TEXT_SIZE, line);
        return;
    }
    size_t titleUsed = 0, textUsed = 0;
    // The count is of firings, not tickers: two conditions of MSFT and one of GOOG give "3 alerts:
    // MSFT, GOOG".
    snprintf(line, sizeof line, "%d alerts: ", count);
    Append(title, ALERT_NOTICE_TITLE_SIZE, &titleUsed, line);
    for (int i = 0; i < count; i++) {
        /* Each ticker once in the title, however many of its conditions fired. */
        int named = 0;
        for (int j = 0; j < i && !named; j++)
            named = strcmp(firings[j].ticker, firings[i].ticker) == 0;
        if (!named) {
            // The ", " depends on i, so the first firing's ticker never gets one, while any later
            // new ticker does.
            snprintf(line, sizeof line, "%s%s", i ? ", " : "", firings[i].ticker);
            Append(title, ALERT_NOTICE_TITLE_SIZE, &titleUsed, line);
        }
        // Every line after the first starts with a newline, so the text has one line per firing.
        snprintf(line, sizeof line, "%s%s %s: %s %s %s", i ? "\n" : "", firings[i].ticker, firings[i].condition,
                 firings[i].price, firings[i].change, firings[i].lastTx);
        Append(text, ALERT_NOTICE_TEXT_SIZE, &textUsed, line);
    }
}
