/* Daily prices from CSV files; see svc_csv.h. */
#include "service/data/svc_csv.h"

#include "service/common/svc_text.h"
#include "service/common/svc_time.h"

#include <stdio.h>
#include <string.h>

// Fields past the 16th of a line are not stored, so a column beyond them is never found by a
// header and reads as missing.
#define MAX_FIELDS 16

// The order matches aColumnNames and the reader's columns array.
enum { COL_DATE, COL_OPEN, COL_HIGH, COL_LOW, COL_CLOSE, COL_VOLUME };

static const char *const aColumnNames[6] = {"Date", "Open", "High", "Low", "Close", "Volume"};

struct Field {
    const char *text;
    size_t length;
};

void SvcCsvStart(SvcCsvReader *reader)
{
    memset(reader, 0, sizeof *reader);
    // Default columns 0..5 read a file without a header in the order Date, Open, High, Low, Close,
    // Volume.
    for (int i = 0; i < 6; i++)
        reader->columns[i] = i;
}

/* Splits at commas, each field trimmed of blanks and of one pair of double quotes. */
static int SplitFields(const char *line, size_t length, Field *fields)
{
    // There is always at least one field: an empty line gives one field of length 0.
    int n = 0;
    size_t pos = 0;
    for (;;) {
        size_t end = pos;
        while (end < length && line[end] != ',')
            end++;
        if (n < MAX_FIELDS) {
            const char *t = line + pos;
            size_t l = end - pos;
            while (l > 0 && (*t == ' ' || *t == '\t')) {
                t++;
                l--;
            }
            while (l > 0 && (t[l - 1] == ' ' || t[l - 1] == '\t'))
                l--;
            // Quotes come off only when both ends carry one, after the blanks: ` "47.75" ` gives
            // 47.75, while a lone quote stays.
            if (l >= 2 && t[0] == '"' && t[l - 1] == '"') {
                t++;
                l -= 2;
            }
            fields[n].text = t;
            fields[n].length = l;
            n++;
        }
        if (end >= length)
            break;
        pos = end + 1;
    }
    return n;
}

static int NameIs(const Field *field, const char *name)
{
    // Same length and case-insensitive: "close" matches Close, "Adj Close" does not.
    size_t n = strlen(name);
    if (field->length != n)
        return 0;
    for (size_t i = 0; i < n; i++) {
        if (SvcUpper(field->text[i]) != SvcUpper(name[i]))
            return 0;
    }
    return 1;
}

/* A header line names at least the date and the close column. */
static int TakeHeader(SvcCsvReader *reader, const Field *fields, int count)
{
    int32_t columns[6];
    // The first field with each name wins; without Date or Close nothing is changed and the reader
    // keeps its columns so far.
    for (int c = 0; c < 6; c++) {
        columns[c] = -1;
        for (int i = 0; i < count; i++) {
            if (NameIs(&fields[i], aColumnNames[c])) {
                columns[c] = i;
                break;
            }
        }
    }
    if (columns[COL_DATE] < 0 || columns[COL_CLOSE] < 0)
        return 0;
    memcpy(reader->columns, columns, sizeof columns);
    reader->headerSeen = 1;
    return 1;
}

/* A price or volume field; missing ("-", empty, absent column, unreadable) gives SVC_MISSING. */
static int64_t Value(const Field *fields, int count, int32_t column, int isPrice)
{
    int64_t v;
    // An absent column (-1) or a row shorter than the header reads as missing.
    if (column < 0 || column >= count)
        return SVC_MISSING;
    if (isPrice ? SvcParseCents(fields[column].text, fields[column].length, 0, &v)
                : SvcParseCount(fields[column].text, fields[column].length, &v))
        return v;
    return SVC_MISSING;
}

static void Keep(SvcHistory *newest, const SvcDay *row)
{
    int32_t pos = 0;
    // newest is kept newest first; pos is the first entry not newer than the row.
    while (pos < newest->count && newest->days[pos].day > row->day)
        pos++;
    if (pos < newest->count && newest->days[pos].day == row->day)
        return;  /* the first row of a date wins */
    if (pos >= SVC_HISTORY_DAYS)
        return;  /* older than the newest year's worth of dates */
    // When the list is full the oldest entry drops out, so one entry fewer moves: full N with pos
    // = N - 2 moves only entry N - 2, onto the oldest.
    int32_t moved = newest->count - pos;
    if (newest->count == SVC_HISTORY_DAYS)
        moved--;
    if (moved > 0)
        memmove(&newest->days[pos + 1], &newest->days[pos], (size_t)moved * sizeof(SvcDay));
    newest->days[pos] = *row;
    if (newest->count < SVC_HISTORY_DAYS)
        newest->count++;
}

void SvcCsvAddLine(SvcCsvReader *reader, const char *line, size_t length)
{
    Field fields[MAX_FIELDS];
    int count;
    SvcDay row;
    int32_t dateColumn = reader->columns[COL_DATE];
    // Every line is counted, but only the first is checked for a UTF-8 byte-order mark.
    if (reader->lines++ == 0 && length >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0) {
        line += 3;
        length -= 3;
    }
    if (length > 0 && line[length - 1] == '\r')
        length--;
    count = SplitFields(line, length, fields);
    // A line without a readable date may be the header; it is tried only before a header and
    // before any row was kept, so a later text line is just skipped.
    if (dateColumn >= count || !SvcParseDate(fields[dateColumn].text, fields[dateColumn].length, &row.day)) {
        if (!reader->headerSeen && reader->newest.count == 0)
            TakeHeader(reader, fields, count);
        return;
    }
    row.close = Value(fields, count, reader->columns[COL_CLOSE], 1);
    // Close is required; open, high, low and volume may each be SVC_MISSING.
    if (row.close == SVC_MISSING)
        return;
    row.open = Value(fields, count, reader->columns[COL_OPEN], 1);
    row.high = Value(fields, count, reader->columns[COL_HIGH], 1);
    row.low = Value(fields, count, reader->columns[COL_LOW], 1);
    row.volume = Value(fields, count, reader->columns[COL_VOLUME], 0);
    Keep(&reader->newest, &row);
}

int32_t SvcCsvFinish(SvcCsvReader *reader, SvcHistory *history)
{
    int32_t n = 0;
    if (reader->newest.count > 0) {
        // Dates after the newest minus 365 are kept: newest 20000 keeps 19636..20000; entries are
        // newest first, so the first older one ends the count.
        int32_t oldest = reader->newest.days[0].day - 365;
        while (n < reader->newest.count && reader->newest.days[n].day > oldest)
            n++;
    }
    // history may be the reader's own list, in which case the rows are already in place.
    if (history != &reader->newest)
        memcpy(history->days, reader->newest.days, (size_t)n * sizeof(SvcDay));
    history->count = n;
    return n;
}

int32_t SvcCsvParseText(const char *text, size_t length, SvcHistory *history)
{
    SvcCsvReader reader;
    size_t start = 0;
    SvcCsvStart(&reader);
    // i == length stands for the end of the text, so a last line without a line feed is read; the
    // test below skips only the empty piece after a final line feed, so "a\n" passes "a" once.
    for (size_t i = 0; i <= length; i++) {
        if (i == length || text[i] == '\n') {
            if (i > start || i < length)
                SvcCsvAddLine(&reader, text + start, i - start);
            start = i + 1;
        }
    }
    return SvcCsvFinish(&reader, history);
}

static int IsDeviceName(const char *ticker)
{
    static const char *const aDevices[] = {"CON", "PRN", "AUX", "NUL"};
    char base[SVC_TICKER_SIZE];
    size_t n = 0;
    // The name before the first dot, upper-cased: "nul.x" gives "NUL", a device.
    while (ticker[n] && ticker[n] != '.' && n < sizeof base - 1) {
        base[n] = SvcUpper(ticker[n]);
        n++;
    }
    base[n] = '\0';
    for (int i = 0; i < 4; i++) {
        if (strcmp(base, aDevices[i]) == 0)
            return 1;
    }
    // COM or LPT followed by one digit, as "COM1" or "lpt9".
    return n == 4 && (memcmp(base, "COM", 3) == 0 || memcmp(base, "LPT", 3) == 0) && base[3] >= '0' &&
           base[3] <= '9';
}

static int LoadFile(const char *path, SvcCsvReader *reader)
{
    char chunk[4096];
    char line[SVC_CSV_LINE];
    size_t lineLength = 0;
    size_t got;
    FILE *file = fopen(path, "rb");
    if (!file)
        return 0;
    SvcCsvStart(reader);
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (size_t i = 0; i < got; i++) {
            if (chunk[i] == '\n') {
                SvcCsvAddLine(reader, line, lineLength);
                lineLength = 0;
            } else if (lineLength < sizeof line) {
                line[lineLength++] = chunk[i];
            }
        }
    }
    if (lineLength > 0)
        SvcCsvAddLine(reader, line, lineLength);
    fclose(file);
    // Any file that opens gives 1, even with no rows; SvcCsvFinish judges the rows.
    return 1;
}

int SvcCsvLoad(const char *dir, const char *ticker, SvcHistory *history)
{
    char path[1200];
    char upper[SVC_TICKER_SIZE];
    size_t dirLength = strlen(dir);
    size_t tickerLength = strlen(ticker);
    SvcCsvReader reader;
    history->count = 0;
    /* A colon cannot be part of a file name here: "NASDAQ:GOOG.csv" would open the
     * stream "GOOG.csv" of a file "NASDAQ" on NTFS, so such a ticker has no file. */
    if (!SvcTickerIsValid(ticker, tickerLength) || IsDeviceName(ticker) || strchr(ticker, ':'))
        return 0;
    // dir, a slash, the ticker, ".csv" and its zero take dirLength + tickerLength + 6 bytes,
    // within this bound.
    if (dirLength + tickerLength + 8 > sizeof path)
        return 0;
    // The terminating zero is copied too; the validity check keeps tickerLength below
    // SVC_TICKER_SIZE, so upper holds it.
    for (size_t i = 0; i <= tickerLength; i++)
        upper[i] = SvcUpper(ticker[i]);
    int found = 0;
    for (int attempt = 0; attempt < 2 && !found; attempt++) {
        const char *name = attempt == 0 ? upper : ticker;
        // An already upper-case ticker would open the same path again.
        if (attempt == 1 && strcmp(upper, ticker) == 0)
            break;
        memcpy(path, dir, dirLength);
        size_t n = dirLength;
        if (n > 0 && path[n - 1] != '/' && path[n - 1] != '\\')
            path[n++] = '/';
        memcpy(path + n, name, tickerLength);
        memcpy(path + n + tickerLength, ".csv", 5);
        // The first file that opens ends the attempts, even when it then has no usable row.
        found = LoadFile(path, &reader);
    }
    if (found)
        found = SvcCsvFinish(&reader, history) > 0;
    return found;
}

void SvcCsvQuote(const char *ticker, const SvcHistory *history, SvcQuote *quote)
{
    SvcQuoteBegin(ticker, quote);
    quote->last = history->days[0].close;
    // With a single row the previous close is the last one, so the change is zero.
    quote->prevClose = history->count > 1 ? history->days[1].close : history->days[0].close;
    quote->tradeDay = history->days[0].day;
    quote->tradeSecond = SVC_SESSION_CLOSE;
}
