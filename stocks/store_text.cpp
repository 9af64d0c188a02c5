/* Statement formatting and row reading for the stock store; see store_text.h. */
#include "stocks/store_text.h"

#include "base/text.h"

#include <stdlib.h>
#include <string.h>

// The length must be below capacity to leave room for the zero; the copy includes it, and on
// failure nothing is written.
int CopyIfFits(const char *source, char *destination, int capacity)
{
    size_t length = strlen(source);
    if (capacity <= 0 || length >= (size_t)capacity)
        return 0;
    memcpy(destination, source, length + 1);
    return 1;
}

int StoreFormatInsert(char *out, size_t size, const char *ticker)
{
    static const char head[] = "insert into stocks (iKey,ticker) values (NULL,";
    static const char tail[] = ");";
    if (size == 0)
        return 0;
    out[0] = '\0';
    // The head without its zero must leave at least one byte for what follows.
    if (sizeof head - 1 >= size)
        return 0;
    memcpy(out, head, sizeof head);
    size_t n = sizeof head - 1;
    if (!StoreFormatQuoted(out + n, size - n, ticker)) {
        out[0] = '\0';
        return 0;
    }
    // n moves past the quoted ticker, whose zero is where the tail will start.
    n += strlen(out + n);
    // sizeof tail counts the tail's zero, so this checks that the tail and its terminator both
    // fit.
    if (n + sizeof tail > size) {
        out[0] = '\0';
        return 0;
    }
    memcpy(out + n, tail, sizeof tail);
    return 1;
}

// Each single quote is doubled inside the quotes, so O'B becomes 'O''B', taking 7 bytes with the
// zero. Even an empty text needs 3 bytes: two quotes and the zero.
int StoreFormatQuoted(char *out, size_t size, const char *text)
{
    size_t n = 0;
    if (size == 0)
        return 0;
    out[0] = '\0';
    if (size < 3)
        return 0;
    out[n++] = '\'';
    for (const char *p = text; *p; p++) {
        size_t need = (*p == '\'') ? 2 : 1;
        // On failure the output is left empty rather than holding a cut quoted text.
        if (n + need + 2 > size) {  /* the closing quote and the zero must still fit */
            out[0] = '\0';
            return 0;
        }
        out[n++] = *p;
        if (*p == '\'')
            out[n++] = '\'';
    }
    out[n++] = '\'';
    out[n] = '\0';
    return 1;
}

// Columns are matched by name, ignoring case, so their order does not matter, and unknown columns
// are skipped. A NULL key reads as 0.
void StoreFillItem(int count, char **values, char **names, StockItem *item)
{
    for (int i = 0; i < count; i++) {
        if (!names || !names[i])
            continue;
        const char *value = values ? values[i] : NULL;
        if (AsciiEqualIgnoreCase(names[i], "iKey")) {
            item->iKey = value ? strtoll(value, NULL, 10) : 0;
        } else if (AsciiEqualIgnoreCase(names[i], "ticker")) {
            if (!CopyIfFits(value ? value : "", item->ticker, TICKER_SIZE)) {
                item->ticker[0] = '\0';
                // A stored ticker too long for the record leaves it empty, and no column after it
                // is read.
                return;
            }
        }
    }
}
