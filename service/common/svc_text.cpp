/* Bounded text builder and number formats of the quote service; see svc_text.h. */
#include "service/common/svc_text.h"

#include <string.h>

// Starts an empty text over the caller's buffer; with size 0 nothing is written and the first add
// that follows marks the text as overflowed.
void SvcTextInit(SvcText *text, char *bytes, size_t size)
{
    text->bytes = bytes;
    text->size = size;
    text->length = 0;
    text->overflow = 0;
    if (size > 0)
        bytes[0] = '\0';
}

void SvcTextAddBytes(SvcText *text, const char *bytes, size_t count)
{
    // Overflow is sticky: after one piece fails to fit, every later add is ignored, even a short
    // one.
    if (text->overflow)
        return;
    // One byte is always kept for the terminator, and a piece that does not fit adds nothing at
    // all. With size 8 and length 5, two bytes fit but three overflow.
    if (text->size == 0 || count >= text->size - text->length) {
        text->overflow = 1;
        return;
    }
    memcpy(text->bytes + text->length, bytes, count);
    text->length += count;
    text->bytes[text->length] = '\0';
}

void SvcTextAdd(SvcText *text, const char *string)
{
    SvcTextAddBytes(text, string, strlen(string));
}

/* Digits of a magnitude, most significant first; returns their count. */
static int UnsignedDigits(uint64_t value, char *digits /* >= 20 */)
{
    char reversed[20];
    int n = 0;
    // The do-while gives "0" for zero; a uint64 has at most 20 decimal digits.
    do {
        reversed[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; i++)
        digits[i] = reversed[n - 1 - i];
    return n;
}

static uint64_t Magnitude(int64_t value)
{
    /* Negating INT64_MIN as a signed value would overflow; do it unsigned. */
    return value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
}

void SvcTextAddIntPad(SvcText *text, int64_t value, int width)
{
    char buf[48];
    char digits[20];
    size_t n = 0;
    int count = UnsignedDigits(Magnitude(value), digits);
    if (value < 0)
        buf[n++] = '-';
    // Width counts digits only, without the minus sign, and is capped at 20 so the buffer holds
    // the sign plus 20 digits. For example, -7 at width 3 gives "-007".
    if (width > 20)
        width = 20;
    for (int i = count; i < width; i++)
        buf[n++] = '0';
    memcpy(buf + n, digits, (size_t)count);
    n += (size_t)count;
    SvcTextAddBytes(text, buf, n);
}

void SvcTextAddInt(SvcText *text, int64_t value)
{
    SvcTextAddIntPad(text, value, 1);
}

static void AddCents(SvcText *text, int64_t cents, int grouped)
{
    char buf[48];
    char digits[20];
    size_t n = 0;
    uint64_t magnitude = Magnitude(cents);
    int count = UnsignedDigits(magnitude / 100, digits);
    if (cents < 0)
        buf[n++] = '-';
    // A comma goes before each digit that starts a group of three counted from the right. For
    // 1234567 whole units, the comma check holds at the second and fifth digit, giving
    // "1,234,567".
    for (int i = 0; i < count; i++) {
        if (grouped && i > 0 && (count - i) % 3 == 0)
            buf[n++] = ',';
        buf[n++] = digits[i];
    }
    buf[n++] = '.';
    // The cents come from the magnitude, so -5 cents gives "-0.05".
    buf[n++] = (char)('0' + (magnitude % 100) / 10);
    buf[n++] = (char)('0' + magnitude % 10);
    SvcTextAddBytes(text, buf, n);
}

void SvcTextAddCents(SvcText *text, int64_t cents)
{
    AddCents(text, cents, 0);
}

void SvcTextAddCentsGrouped(SvcText *text, int64_t cents)
{
    AddCents(text, cents, 1);
}

static void TrimBlanks(const char **text, size_t *length)
{
    while (*length > 0 && (**text == ' ' || **text == '\t')) {
        (*text)++;
        (*length)--;
    }
    // Trailing carriage returns are trimmed too, so a line read with CRLF still parses.
    while (*length > 0 && ((*text)[*length - 1] == ' ' || (*text)[*length - 1] == '\t' ||
                           (*text)[*length - 1] == '\r'))
        (*length)--;
}

int SvcParseCents(const char *text, size_t length, int allowGrouping, int64_t *cents)
{
    int64_t whole = 0;
    int wholeDigits = 0;
    int fracDigits = 0;
    int64_t frac = 0;  /* first two decimals */
    int roundUp = 0;
    size_t i = 0;
    TrimBlanks(&text, &length);
    if (length == 0)
        return 0;
    for (; i < length && text[i] != '.'; i++) {
        char c = text[i];
        // Commas are skipped only after a first digit and are not checked for group size, so
        // "1,2,3" parses as 123. No sign is accepted.
        if (c == ',' && allowGrouping && wholeDigits > 0)
            continue;
        if (c < '0' || c > '9')
            return 0;
        // At most 12 whole digits keep whole * 100 well inside int64.
        if (++wholeDigits > 12)
            return 0;
        whole = whole * 10 + (c - '0');
    }
    if (i < length) {
        for (i++; i < length; i++) {
            char c = text[i];
            if (c < '0' || c > '9')
                return 0;
            fracDigits++;
            // Only the third decimal counts, rounding half up; later decimals must be digits but
            // are ignored. For example, "1.005" gives 100 + 0 + 1 = 101 cents.
            if (fracDigits <= 2)
                frac = frac * 10 + (c - '0');
            else if (fracDigits == 3)
                roundUp = c >= '5';
        }
    }
    if (wholeDigits == 0 && fracDigits == 0)
        return 0;
    // A single decimal is tenths: "1.5" gives frac 50, so 150 cents. ".5" and "5." parse, while
    // "." alone fails.
    if (fracDigits == 1)
        frac *= 10;
    *cents = whole * 100 + frac + roundUp;
    return 1;
}

int SvcParseCount(const char *text, size_t length, int64_t *value)
{
    int64_t v = 0;
    TrimBlanks(&text, &length);
    // At most 18 digits always fit int64, so no overflow check is needed.
    if (length == 0 || length > 18)
        return 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return 1;
}

char SvcUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

int SvcKeyFromFile(const unsigned char *bytes, size_t n, char *key, size_t size)
{
    if (size == 0)
        return SVC_KEY_TOO_LONG;
    memset(key, 0, size);
    /* The encoding: a byte-order mark, else plain bytes (ASCII or UTF-8). */
    size_t at = 0;
    int unit = 1, bigEndian = 0;
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        at = 3;
    } else if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        at = 2, unit = 2;
    } else if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        at = 2, unit = 2, bigEndian = 1;
    } else if (memchr(bytes, 0, n)) {
        return SVC_KEY_UNKNOWN_TEXT;
    }

    /* The first line, blanks around it dropped, one character at a time. */
    size_t length = 0;
    int result = SVC_KEY_OK;
    int seenBlankAfter = 0;
    // Only whole units are read, so a trailing odd byte of UTF-16 is ignored.
    for (; at + (size_t)unit <= n; at += (size_t)unit) {
        unsigned c = unit == 1 ? bytes[at]
                     : bigEndian ? (unsigned)bytes[at] << 8 | bytes[at + 1]
                                 : (unsigned)bytes[at + 1] << 8 | bytes[at];
        if (c == '\r' || c == '\n')
            break;
        // Blanks before the key are skipped. A blank after it is allowed only if no further
        // character follows, so "ab " is accepted and "ab cd" is refused.
        if (c == ' ' || c == '\t') {
            if (length > 0)
                seenBlankAfter = 1;
            continue;
        }
        if (c < 0x21 || c >= 0x7f || seenBlankAfter) {
            result = SVC_KEY_BAD_CHARACTER;
            break;
        }
        // One byte is kept for the terminator: size 4 holds a three-character key.
        if (length + 1 >= size) {
            result = SVC_KEY_TOO_LONG;
            break;
        }
        key[length++] = (char)c;
    }
    if (result == SVC_KEY_OK && length == 0)
        result = SVC_KEY_EMPTY;
    // On any failure the whole key buffer is zeroed.
    if (result != SVC_KEY_OK)
        length = 0;
    memset(key + length, 0, size - length);
    return result;
}
