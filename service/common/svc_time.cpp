/* Calendar and market-clock arithmetic; see svc_time.h. The civil-date
 * conversions are the well-known era-based ones (400-year cycles), exact for
 * every date and free of floating point. */
#include "service/common/svc_time.h"

#include "service/common/svc_text.h"

#include <string.h>

// Indexed by month - 1; SvcMonthName writes these spellings and SvcMonthFromName reads them back,
// so the CSV dates written and parsed here agree.
static const char *const aMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/* Division that rounds towards minus infinity, for days before 1970. */
static int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // C division truncates towards zero, so with a remainder and opposite signs the quotient is
    // one too high: FloorDiv(-1, 7) gives 0 from the division and is lowered to -1.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        q--;
    return q;
}

int32_t SvcDaysFromCivil(int32_t year, int32_t month, int32_t day)
{
    // Years are counted from March, so the leap day falls at the end of a counting year and
    // January and February belong to the year before.
    int64_t y = (int64_t)year - (month <= 2 ? 1 : 0);
    int64_t era = FloorDiv(y, 400);
    int64_t yoe = y - era * 400;
    int64_t mp = (month + 9) % 12;  /* March = 0 */
    // (153 * mp + 2) / 5 is the days from March 1 to the first of month mp: mp = 10 (January)
    // gives 1532 / 5 = 306.
    int64_t doy = (153 * mp + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1970-01-01: y = 1969, era = 4, yoe = 369, mp = 10, doy = 306, doe = 134685 + 92 -
    // 3 + 306 = 135080, and 4 * 146097 + 135080 - 719468 = 0, so the offset makes 1970-01-01 day
    // 0.
    return (int32_t)(era * 146097 + doe - 719468);
}

void SvcCivilFromDays(int32_t days, int32_t *year, int32_t *month, int32_t *day)
{
    // The inverse of SvcDaysFromCivil, traced for day 0: z = 719468, era = 4, doe = 135080, yoe =
    // 134991 / 365 = 369, doy = 306, mp = 10, d = 1, m = 1, year = 369 + 1600 + 1 = 1970.
    int64_t z = (int64_t)days + 719468;
    int64_t era = FloorDiv(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = (int32_t)(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = (int32_t)m;
    *day = (int32_t)d;
}

// The % of a negative day number is negative in C; adding 11 (7 plus Thursday's 4) before the
// second % keeps the result in 0..6: day -1 gives 10 % 7 = 3, Wednesday 1969-12-31.
int SvcWeekday(int32_t days)
{
    /* 1970-01-01 was a Thursday (4). */
    return (int)(((int64_t)days % 7 + 11) % 7);
}

int SvcIsTradingDay(int32_t days)
{
    int w = SvcWeekday(days);
    return w >= 1 && w <= 5;
}

int32_t SvcPrevTradingDay(int32_t days)
{
    // Steps back at least once, so a trading day gives the one before it; from a Monday the loop
    // passes Sunday and Saturday and stops on Friday, three days back.
    do {
        days--;
    } while (!SvcIsTradingDay(days));
    return days;
}

/* Day number of the n-th Sunday (n >= 1) of a month. */
static int32_t NthSunday(int32_t year, int32_t month, int n)
{
    int32_t first = SvcDaysFromCivil(year, month, 1);
    // (7 - weekday) % 7 is the days to the first Sunday, 0 when the 1st is itself a Sunday; each
    // further Sunday is 7 days on.
    int toSunday = (7 - SvcWeekday(first)) % 7;
    return first + toSunday + 7 * (n - 1);
}

/* Daylight time runs from 2:00 standard time on the second Sunday of March to
 * 2:00 daylight time (6:00 UTC) on the first Sunday of November. */
uint32_t SvcTicksSince(uint32_t now, uint32_t since)
{
    // The unsigned subtraction already wraps; reading it as signed makes a since taken after now
    // negative: now 5 and since 0xFFFFFFFB give 10, now 5 and since 8 give -3 and so 0.
    int32_t elapsed = (int32_t)(now - since);
    return elapsed < 0 ? 0 : (uint32_t)elapsed;
}

int32_t SvcEasternOffset(int64_t utc)
{
    int32_t days = (int32_t)FloorDiv(utc, SVC_SECONDS_PER_DAY);
    int32_t year, month, day;
    SvcCivilFromDays(days, &year, &month, &day);
    // 7:00 UTC is 2:00 EST and 6:00 UTC is 2:00 EDT, so both switches are compared in UTC; the
    // year comes from the UTC date, which differs from New York's only around New Year, far from
    // either switch.
    int64_t start = (int64_t)NthSunday(year, 3, 2) * SVC_SECONDS_PER_DAY + 7 * 3600;
    int64_t end = (int64_t)NthSunday(year, 11, 1) * SVC_SECONDS_PER_DAY + 6 * 3600;
    return (utc >= start && utc < end) ? -4 * 3600 : -5 * 3600;
}

int32_t SvcEasternOffsetLocal(int32_t days, int32_t secondOfDay)
{
    /* Read as standard time; the hour that the change skips or repeats is never
     * a trading hour, so the choice there does not matter. */
    int64_t utc = (int64_t)days * SVC_SECONDS_PER_DAY + secondOfDay + 5 * 3600;
    return SvcEasternOffset(utc);
}

const char *SvcMonthName(int32_t month)
{
    return (month >= 1 && month <= 12) ? aMonths[month - 1] : "???";
}

int32_t SvcMonthFromName(const char *name)
{
    // Exactly three characters, matched in any letter case: "dec" and "DEC" give 12, "Sept" gives
    // 0.
    if (strlen(name) != 3)
        return 0;
    for (int i = 0; i < 12; i++) {
        if (SvcUpper(name[0]) == SvcUpper(aMonths[i][0]) && SvcUpper(name[1]) == SvcUpper(aMonths[i][1]) &&
            SvcUpper(name[2]) == SvcUpper(aMonths[i][2]))
            return i + 1;
    }
    return 0;
}

size_t SvcFormatCsvDate(int32_t days, char *out, size_t size)
{
    int32_t y, m, d;
    SvcText t;
    SvcCivilFromDays(days, &y, &m, &d);
    SvcTextInit(&t, out, size);
    SvcTextAddInt(&t, d);
    SvcTextAdd(&t, "-");
    SvcTextAdd(&t, SvcMonthName(m));
    SvcTextAdd(&t, "-");
    // The year is zero-padded to two digits, so 2005-03-09 is "9-Mar-05"; adding 100 before the
    // second % keeps the digits in 0..99 for years before 0 as well.
    SvcTextAddIntPad(&t, ((y % 100) + 100) % 100, 2);
    return t.length;
}

static void AddClock(SvcText *t, int32_t days, int32_t secondOfDay, const char *zone)
{
    int32_t hour = secondOfDay / 3600;
    int32_t minute = secondOfDay / 60 % 60;
    // Hour 0 reads 12 AM and hour 12 reads 12 PM; 16:00 gives 4 and "4:00PM".
    int32_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
    SvcTextAddInt(t, hour12);
    SvcTextAdd(t, ":");
    SvcTextAddIntPad(t, minute, 2);
    SvcTextAdd(t, hour < 12 ? "AM " : "PM ");
    // Without a label the time is taken as New York wall-clock and labelled by whether that date
    // and time fall in daylight time.
    if (!zone || !zone[0])
        zone = SvcEasternOffsetLocal(days, secondOfDay) == -4 * 3600 ? "EDT" : "EST";
    SvcTextAdd(t, zone);
}

size_t SvcFormatTradeTime(int32_t days, int32_t secondOfDay, const char *zone, char *out, size_t size)
{
    SvcText t;
    SvcTextInit(&t, out, size);
    AddClock(&t, days, secondOfDay, zone);
    return t.length;
}

size_t SvcFormatTradeLong(int32_t days, int32_t secondOfDay, const char *zone, char *out, size_t size)
{
    int32_t y, m, d;
    SvcText t;
    SvcCivilFromDays(days, &y, &m, &d);
    SvcTextInit(&t, out, size);
    SvcTextAdd(&t, SvcMonthName(m));
    SvcTextAdd(&t, " ");
    SvcTextAddInt(&t, d);
    SvcTextAdd(&t, ", ");
    AddClock(&t, days, secondOfDay, zone);
    return t.length;
}

size_t SvcFormatTradeStamp(int32_t days, int32_t secondOfDay, char *out, size_t size)
{
    int32_t y, m, d;
    SvcText t;
    SvcCivilFromDays(days, &y, &m, &d);
    SvcTextInit(&t, out, size);
    // Every field is the wall-clock value passed in; nothing is converted to UTC before the Z.
    SvcTextAddIntPad(&t, y, 4);
    SvcTextAdd(&t, "-");
    SvcTextAddIntPad(&t, m, 2);
    SvcTextAdd(&t, "-");
    SvcTextAddIntPad(&t, d, 2);
    SvcTextAdd(&t, "T");
    SvcTextAddIntPad(&t, secondOfDay / 3600, 2);
    SvcTextAdd(&t, ":");
    SvcTextAddIntPad(&t, secondOfDay / 60 % 60, 2);
    SvcTextAdd(&t, ":");
    SvcTextAddIntPad(&t, secondOfDay % 60, 2);
    SvcTextAdd(&t, "Z");
    return t.length;
}

/* Reads 1..maxDigits digits at *pos; 0 when there are none or too many. */
static int ReadNumber(const char *text, size_t length, size_t *pos, int maxDigits, int32_t *value,
                      int *digits)
{
    int32_t v = 0;
    int n = 0;
    while (*pos < length && text[*pos] >= '0' && text[*pos] <= '9') {
        // The digit limit is checked before v grows, so at most 4 digits are ever accumulated and
        // v cannot overflow; one digit more fails the whole number.
        if (++n > maxDigits)
            return 0;
        v = v * 10 + (text[*pos] - '0');
        (*pos)++;
    }
    if (n == 0)
        return 0;
    *value = v;
    *digits = n;
    return 1;
}

static int DaysInMonth(int32_t year, int32_t month)
{
    static const int aDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return aDays[month - 1];
}

int SvcParseDate(const char *text, size_t length, int32_t *days)
{
    size_t pos = 0;
    int32_t first, year, month, day;
    int digits, yearDigits;
    // The first number's digit count picks the form: 4 digits is year first, 1 or 2 is day first,
    // 3 fails below.
    if (!ReadNumber(text, length, &pos, 4, &first, &digits) || pos >= length || text[pos] != '-')
        return 0;
    pos++;
    if (digits == 4) {
        /* 2026-12-09 */
        year = first;
        if (!ReadNumber(text, length, &pos, 2, &month, &digits) || pos >= length || text[pos] != '-')
            return 0;
        pos++;
        if (!ReadNumber(text, length, &pos, 2, &day, &digits))
            return 0;
    } else if (digits <= 2) {
        /* 9-Dec-26 or 09-Dec-2026 */
        char name[4];
        day = first;
        // Three letters and a dash are needed ("Dec-"); pos is at most length here, so the
        // subtraction cannot wrap.
        if (length - pos < 4 || text[pos + 3] != '-')
            return 0;
        memcpy(name, text + pos, 3);
        name[3] = '\0';
        month = SvcMonthFromName(name);
        if (month == 0)
            return 0;
        pos += 4;
        if (!ReadNumber(text, length, &pos, 4, &year, &yearDigits))
            return 0;
        // Two digits: 26 gives 2026, 69 gives 2069, 70 gives 1970; a one- or three-digit year
        // fails.
        if (yearDigits == 2)
            year += year < 70 ? 2000 : 1900;
        else if (yearDigits != 4)
            return 0;
    } else {
        return 0;
    }
    // The month is range-checked before DaysInMonth indexes its table with month - 1; pos !=
    // length rejects text after the date, such as "2026-12-09x".
    if (pos != length || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return 0;
    *days = SvcDaysFromCivil(year, month, day);
    return 1;
}

void SvcTextAddStamp(SvcText *text, int64_t utc)
{
    // Only positive times reach the split below, where / and % then give day and second directly.
    if (utc <= 0) {
        SvcTextAdd(text, "null");
        return;
    }
    char stamp[32];
    SvcFormatTradeStamp((int32_t)(utc / SVC_SECONDS_PER_DAY), (int32_t)(utc % SVC_SECONDS_PER_DAY), stamp, sizeof stamp);
    SvcTextAdd(text, "\"");
    SvcTextAdd(text, stamp);
    SvcTextAdd(text, "\"");
}
