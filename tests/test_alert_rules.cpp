// Price alerts' pure rules: firing, resting and arming again over runs of
// quotes; the user's input; the numbers of quotes; the texts the user reads.
#include "stocks/alert_rules.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// S is ALERT_SCALE, the unit the ten-thousandths fields use: 420 * S and 4200000 both stand for
// 420.00, as the formatting test shows, and 4199999 is 419.9999.
const int64_t S = ALERT_SCALE;

// One quote in a run, fed to AlertCheck in order; fired is compared with the bit mask AlertCheck
// returns, built from ALERT_ABOVE, ALERT_BELOW and ALERT_MOVE.
struct Quote {
    int64_t price;   // ten-thousandths
    int64_t change;  // ten-thousandths
    int fired;       // the mask expected from this quote
};

// A case fixes the rule and its starting state, then carries the state from quote to quote, so
// each quote's expectation depends on every quote before it in the same case.
struct RunCase {
    const char *name;
    AlertRule rule;
    AlertState start;
    std::vector<Quote> quotes;
};

TEST(AlertRules, FiringRestingAndArmingAgain)
{
    // An AlertRule's fields are above, below and move, in that order; a zero field sets no
    // condition of that kind.
    const AlertRule above420 = {420 * S, 0, 0};
    const AlertRule below100 = {0, 100 * S, 0};
    const AlertRule move5 = {0, 0, 5 * S};
    // All zero: nothing is resting, so every condition is armed. The states below are written as
    // {aboveResting, belowResting, moveResting, moveClose}.
    const AlertState armed = {};
    // Worked numbers: below 100 is armed again at 100.50 (1005000), 0.5 % above, but not at
    // 100.49. The previous close is price minus change: 104.99 with +4.99 is a 4.99 % move, no
    // firing. At 108 with +1 the close becomes 107, which arms the move again; 114 with +7 is then
    // 7 / 107, about 6.5 %, so it fires. In "all three", 425 is at least 420 and at most 430, and
    // +25 on a close of 400 is 6.25 %.
    RunCase cases[] = {
        {"above fires at the limit itself", above420, armed, {{4199999, 0, 0}, {420 * S, 0, ALERT_ABOVE}}},
        {"above fires once while the price stays past it",
         above420,
         armed,
         {{421 * S, 0, ALERT_ABOVE}, {425 * S, 0, 0}, {421 * S, 0, 0}, {430 * S, 0, 0}}},
        {"a price hovering at the limit does not fire on every tick",
         above420,
         armed,
         {{420 * S, 0, ALERT_ABOVE}, {4199000, 0, 0}, {420 * S, 0, 0}, {4180000, 0, 0}, {4201000, 0, 0}}},
        // 0.5 % of 420 is 2.10: armed again at 417.90 or below, not at 417.91.
        {"above is armed again 0.5 % below its limit",
         above420,
         armed,
         {{421 * S, 0, ALERT_ABOVE}, {4179100, 0, 0}, {421 * S, 0, 0}, {4179000, 0, 0}, {420 * S, 0, ALERT_ABOVE}}},
        {"below fires, rests, and is armed again 0.5 % above its limit",
         below100,
         armed,
         {{101 * S, 0, 0},
          {100 * S, 0, ALERT_BELOW},
          {99 * S, 0, 0},
          {1004900, 0, 0},
          {99 * S, 0, 0},
          {1005000, 0, 0},
          {999900, 0, ALERT_BELOW}}},
        {"a limit already past when set fires at the first quote", above420, armed, {{500 * S, 0, ALERT_ABOVE}}},
        {"a rested condition stays quiet after a restart",
         above420,
         {1, 0, 0, 0},
         {{425 * S, 0, 0}, {421 * S, 0, 0}}},
        {"a crossing while not running fires at the first quote after",
         above420,
         {1, 0, 0, 0},
         {{410 * S, 0, 0}, {421 * S, 0, ALERT_ABOVE}}},
        // previous close 100: a 5 % move either way fires, once a day.
        {"move fires up at exactly its percent",
         move5,
         armed,
         {{1049900, 49900, 0}, {105 * S, 5 * S, ALERT_MOVE}, {110 * S, 10 * S, 0}, {101 * S, 1 * S, 0}}},
        {"move fires down too", move5, armed, {{96 * S, -4 * S, 0}, {95 * S, -5 * S, ALERT_MOVE}}},
        {"move is armed again when the previous close changes",
         move5,
         armed,
         {{106 * S, 6 * S, ALERT_MOVE}, {107 * S, 7 * S, 0}, {108 * S, 1 * S, 0}, {114 * S, 7 * S, ALERT_MOVE}}},
        {"all three in one quote", {420 * S, 430 * S, 1 * S}, armed, {{425 * S, 25 * S, ALERT_ABOVE | ALERT_BELOW | ALERT_MOVE}}},
        {"a quote without a price checks nothing", above420, armed, {{0, 0, 0}, {-5 * S, 0, 0}}},
        {"no rule, nothing fires", {0, 0, 0}, armed, {{500 * S, 100 * S, 0}}},
    };
    for (const RunCase &c : cases) {
        // A fresh copy of the case's start for each case, so no state leaks between cases.
        AlertState state = c.start;
        for (size_t i = 0; i < c.quotes.size(); i++) {
            // Reset for each quote, so the check below sees only this call's report.
            int changed = 0;
            EXPECT_EQ(AlertCheck(&c.rule, &state, c.quotes[i].price, c.quotes[i].change, &changed), c.quotes[i].fired)
                << c.name << ", quote " << i;
            // A firing must always report the state as changed, because resting has to be saved. A
            // quiet quote may also change it (arming again), so its flag is not checked.
            if (c.quotes[i].fired) {
                EXPECT_EQ(changed, 1) << c.name << ", quote " << i;
            }
        }
    }
}

TEST(AlertRules, StateChangesAreReportedOnlyWhenTheyHappen)
{
    AlertRule rule = {420 * S, 0, 0};
    AlertState state = {};
    int changed = 0;
    AlertCheck(&rule, &state, 410 * S, 0, &changed);
    EXPECT_EQ(changed, 0);
    AlertCheck(&rule, &state, 421 * S, 0, &changed);
    EXPECT_EQ(changed, 1);
    // Cleared by hand, so a 0 after the next call means that call reported nothing.
    changed = 0;
    AlertCheck(&rule, &state, 422 * S, 0, &changed);
    EXPECT_EQ(changed, 0);
    // 400 is below 417.90, 0.5 % under 420, so the condition is armed again. Only the state
    // changed here, and that is reported too.
    AlertCheck(&rule, &state, 400 * S, 0, &changed);  // armed again: saved too
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(state.aboveResting, 0);
}

TEST(AlertRules, ANewRuleArmsOnlyWhatChanged)
{
    const AlertRule old = {420 * S, 100 * S, 5 * S};
    // All three conditions are resting, with the move's previous close at 100.
    const AlertState rested = {1, 1, 1, 100 * S};
    struct Case {
        const char *name;
        AlertRule rule;
        AlertState expected;
    } cases[] = {
        {"the same rule", old, rested},
        {"a new Above", {430 * S, 100 * S, 5 * S}, {0, 1, 1, 100 * S}},
        {"a new Move %", {420 * S, 100 * S, 6 * S}, {1, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        // The expected states show that only the conditions whose limit changed are armed again. A
        // new Move % also clears moveClose; a new Above leaves Below, Move and the close as they
        // were.
        AlertState s = AlertStateForNewRule(&old, &rested, &c.rule);
        EXPECT_EQ(s.aboveResting, c.expected.aboveResting) << c.name;
        EXPECT_EQ(s.belowResting, c.expected.belowResting) << c.name;
        EXPECT_EQ(s.moveResting, c.expected.moveResting) << c.name;
        EXPECT_EQ(s.moveClose, c.expected.moveClose) << c.name;
    }
}

TEST(AlertRules, QuoteNumbersAsTheServiceWritesThem)
{
    struct Case {
        const char *text;
        int ok;
        int64_t value;
    } cases[] = {
        {"420.00", 1, 420 * S},         {"1,258.60", 1, 12586000},   {"+3.25", 1, 32500},
        {"-0.50", 1, -5000},            {"0.123456", 1, 1234},       {"7", 1, 7 * S},
        {"", 0, 0},                     {"-", 0, 0},                 {"unreachable", 0, 0},
        {"12.5x", 0, 0},                {",100", 0, 0},              {"1,,000", 0, 0},
        {"9999999999.00", 0, 0},        {"999999999.9999", 1, 9999999999999LL},
    };
    for (const Case &c : cases) {
        // -77 is a marker: a failed read must leave the value untouched.
        int64_t value = -77;
        EXPECT_EQ(AlertReadQuoteNumber(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : -77) << c.text;
    }
}

TEST(AlertRules, InputIsCheckedFieldByField)
{
    struct Case {
        const char *above, *below, *move;
        // The user's decimal separator; the cases show a dot is accepted as well.
        char separator;
        // The first bad field in the order above, below, move; ALERT_FIELD_NONE when all are good.
        int badField;
        const char *message;  // start of the message, or the rule's values below
        AlertRule rule;
    } cases[] = {
        {"420", "", "", '.', ALERT_FIELD_NONE, "", {420 * S, 0, 0}},
        {" 420.5 ", "99.1234", "2.5", '.', ALERT_FIELD_NONE, "", {4205000, 991234, 25000}},
        {"420,5", "", "", ',', ALERT_FIELD_NONE, "", {4205000, 0, 0}},  // the user's separator
        {"420.5", "", "", ',', ALERT_FIELD_NONE, "", {4205000, 0, 0}},  // or a dot
        {"", "", "", '.', ALERT_FIELD_NONE, "", {0, 0, 0}},
        {"", "", "100", '.', ALERT_FIELD_NONE, "", {0, 0, 100 * S}},
        {"abc", "", "", '.', ALERT_FIELD_ABOVE, "Above must be a positive number with at most 4 decimals", {}},
        {"0", "", "", '.', ALERT_FIELD_ABOVE, "Above must be a positive number", {}},
        {"-5", "", "", '.', ALERT_FIELD_ABOVE, "Above must be a positive number", {}},
        {"1.23456", "", "", '.', ALERT_FIELD_ABOVE, "Above must be a positive number with at most 4 decimals", {}},
        {"1,000", "", "", '.', ALERT_FIELD_ABOVE, "Above must be", {}},
        {"420", "1e3", "", '.', ALERT_FIELD_BELOW, "Below must be a positive number", {}},
        {"", "", "0", '.', ALERT_FIELD_MOVE, "Move % must be a number greater than 0 and at most 100", {}},
        {"", "", "100.0001", '.', ALERT_FIELD_MOVE, "Move % must be a number greater than 0 and at most 100", {}},
        {"", "", "-1", '.', ALERT_FIELD_MOVE, "Move % must be", {}},
        {"100", "100", "", '.', ALERT_FIELD_ABOVE, "Above must be greater than Below.", {}},
        {"99", "100", "", '.', ALERT_FIELD_ABOVE, "Above must be greater than Below.", {}},
        {"x", "y", "z", '.', ALERT_FIELD_ABOVE, "Above", {}},  // the first bad field in tab order
        {"10000000000", "", "", '.', ALERT_FIELD_ABOVE, "Above must be", {}},
    };
    for (const Case &c : cases) {
        // -1 in every field, so the else branch can show the rule is left unwritten on refused
        // input.
        AlertRule rule = {-1, -1, -1};
        char message[ALERT_MESSAGE_SIZE] = "";
        int bad = AlertCheckInput(c.above, c.below, c.move, c.separator, &rule, message);
        EXPECT_EQ(bad, c.badField) << c.above << "|" << c.below << "|" << c.move;
        if (c.badField == ALERT_FIELD_NONE) {
            EXPECT_EQ(rule.above, c.rule.above) << c.above;
            EXPECT_EQ(rule.below, c.rule.below) << c.below;
            EXPECT_EQ(rule.move, c.rule.move) << c.move;
        } else {
            EXPECT_EQ(rule.above, -1) << "nothing is taken from bad input";
            // rfind with position 0 is a prefix test: the message must start with the case's text.
            EXPECT_EQ(std::string(message).rfind(c.message, 0), 0u) << message;
        }
    }
}

TEST(AlertRules, TextsTheUserReads)
{
    char out[64];
    // The last argument to AlertFormatValue is the decimal separator, and the one before it sets
    // how many decimals are always shown. Further digits appear only when the value has them: 1234
    // with 2 gives "0,1234", and 25000 with 0 gives "2.5".
    AlertFormatValue(out, sizeof out, 4200000, 2, '.');
    EXPECT_STREQ(out, "420.00");
    AlertFormatValue(out, sizeof out, 1234, 2, ',');
    EXPECT_STREQ(out, "0,1234");
    AlertFormatValue(out, sizeof out, 50000, 0, '.');
    EXPECT_STREQ(out, "5");
    AlertFormatValue(out, sizeof out, 25000, 0, '.');
    EXPECT_STREQ(out, "2.5");
    AlertRule rule = {420 * S, 995000, 25000};
    // Above and Below are written with two decimals; Move is written with none it does not need,
    // followed by %.
    AlertFormatCondition(out, sizeof out, ALERT_ABOVE, &rule);
    EXPECT_STREQ(out, "above 420.00");
    AlertFormatCondition(out, sizeof out, ALERT_BELOW, &rule);
    EXPECT_STREQ(out, "below 99.50");
    AlertFormatCondition(out, sizeof out, ALERT_MOVE, &rule);
    EXPECT_STREQ(out, "move 2.5%");
}

// The change and the time are the same in every firing, so the texts below differ only by ticker,
// condition and price.
AlertFiring Firing(const char *ticker, const char *condition, const char *price)
{
    AlertFiring f = {};
    strcpy(f.ticker, ticker);
    strcpy(f.condition, condition);
    strcpy(f.price, price);
    strcpy(f.change, "+3.00");
    strcpy(f.lastTx, "Dec 10, 4:00PM EST");
    return f;
}

TEST(AlertRules, OneNotificationForTheFiringsOfAnAnswer)
{
    char title[ALERT_NOTICE_TITLE_SIZE], text[ALERT_NOTICE_TEXT_SIZE];
    AlertFiring one = Firing("MSFT", "above 420.00", "421.00");
    // One firing: the title is ticker and condition, and the text is price, change and time
    // separated by two spaces.
    AlertFormatNotice(&one, 1, title, text);
    EXPECT_STREQ(title, "MSFT above 420.00");
    EXPECT_STREQ(text, "421.00  +3.00  Dec 10, 4:00PM EST");

    AlertFiring two[] = {one, Firing("MSFT", "move 5%", "421.00")};
    AlertFormatNotice(two, 2, title, text);
    EXPECT_STREQ(title, "2 alerts: MSFT");  // each ticker once
    AlertFiring three[] = {one, Firing("GOOG", "below 99.50", "99.00"), Firing("AAPL", "move 5%", "210.00")};
    AlertFormatNotice(three, 3, title, text);
    // Several firings: the title is the count and then the tickers in firing order. The text has
    // one line per firing, "ticker condition: price change time", with single spaces and no
    // newline after the last.
    EXPECT_STREQ(title, "3 alerts: MSFT, GOOG, AAPL");
    EXPECT_STREQ(text, "MSFT above 420.00: 421.00 +3.00 Dec 10, 4:00PM EST\n"
                       "GOOG below 99.50: 99.00 +3.00 Dec 10, 4:00PM EST\n"
                       "AAPL move 5%: 210.00 +3.00 Dec 10, 4:00PM EST");

    // Many firings are cut to the notification's fields, never written past them.
    std::vector<AlertFiring> many(40, Firing("VERYLONGTICKER", "above 123456.1234", "123456.12"));
    // Each ticker is made distinct by a two-digit index, so the title's ticker list can be
    // checked.
    for (size_t i = 0; i < many.size(); i++)
        snprintf(many[i].ticker, sizeof many[i].ticker, "VERYLONGTICK%02d", (int)i);
    // Eight spare bytes past each size, filled with 'Z', so any write beyond
    // ALERT_NOTICE_TITLE_SIZE or ALERT_NOTICE_TEXT_SIZE shows up in the loops below.
    char bigTitle[ALERT_NOTICE_TITLE_SIZE + 8], bigText[ALERT_NOTICE_TEXT_SIZE + 8];
    memset(bigTitle, 'Z', sizeof bigTitle);
    memset(bigText, 'Z', sizeof bigText);
    AlertFormatNotice(many.data(), (int)many.size(), bigTitle, bigText);
    // A length of exactly size minus one means the output was cut to fill the field and still ends
    // with a terminator.
    EXPECT_EQ(strlen(bigTitle), (size_t)ALERT_NOTICE_TITLE_SIZE - 1);
    EXPECT_EQ(strlen(bigText), (size_t)ALERT_NOTICE_TEXT_SIZE - 1);
    EXPECT_EQ(std::string(bigTitle).rfind("40 alerts: VERYLONGTICK00, VERYLONGTICK01", 0), 0u);
    for (size_t i = ALERT_NOTICE_TITLE_SIZE; i < sizeof bigTitle; i++)
        EXPECT_EQ(bigTitle[i], 'Z');
    for (size_t i = ALERT_NOTICE_TEXT_SIZE; i < sizeof bigText; i++)
        EXPECT_EQ(bigText[i], 'Z');
    // With zero firings the title comes out empty.
    AlertFormatNotice(three, 0, title, text);
    EXPECT_STREQ(title, "");
}

}  // namespace
