/* The quote service's answers; see svc_answer.h. */
#include "service/http/svc_answer.h"

#include "service/common/svc_time.h"

#include <stdlib.h>
#include <string.h>

// Starts one key line as ,"key" : " and leaves the value open for the caller, which closes it with
// a quote and a line feed; only the id, a record's first key, passes first.
static void AddKey(SvcText *text, const char *key, int first)
{
    if (!first)
        SvcTextAdd(text, ",");
    SvcTextAdd(text, "\"");
    SvcTextAdd(text, key);
    SvcTextAdd(text, "\" : \"");
}

static void AddTextValue(SvcText *text, const char *key, const char *value)
{
    AddKey(text, key, 0);
    SvcTextAdd(text, value);
    SvcTextAdd(text, "\"\n");
}

// plus adds "+" only to a positive amount, so an unchanged price stays unsigned, and grouped
// chooses the grouped formatter over the plain one.
static void AddCentsValue(SvcText *text, const char *key, int64_t cents, int grouped, int plus)
{
    AddKey(text, key, 0);
    if (plus && cents > 0)
        SvcTextAdd(text, "+");
    if (grouped)
        SvcTextAddCentsGrouped(text, cents);
    else
        SvcTextAddCents(text, cents);
    SvcTextAdd(text, "\"\n");
}

/* Percent change in hundredths of a percent, rounded half away from zero. */
static int64_t PercentHundredths(int64_t change, int64_t base)
{
    // A zero or negative previous close gives 0 instead of a division by it.
    if (base <= 0)
        return 0;
    int64_t scaled = change * 10000;
    int64_t q = scaled / base;
    int64_t r = scaled % base;
    // Division truncates toward zero, so the remainder's size decides the rounding: change 2 on
    // base 3 gives 20000 / 3 = 6666 rest 2, and 4 >= 3 makes 6667; change -2 gives -6666 rest -2,
    // so -6667.
    if (r < 0)
        r = -r;
    if (2 * r >= base)
        q += change < 0 ? -1 : 1;
    return q;
}

void SvcFormatQuoteRecord(const SvcQuote *quote, int first, SvcText *text)
{
    // One buffer serves all three trade-time formats, and each is copied into the text before the
    // next one overwrites it.
    char buf[48];
    int64_t change = quote->last - quote->prevClose;
    int64_t percent = PercentHundredths(change, quote->prevClose);

    SvcTextAdd(text, first ? "{\n" : ",{\n");
    AddKey(text, "id", 1);
    SvcTextAddInt(text, quote->id);
    SvcTextAdd(text, "\"\n");
    AddTextValue(text, "t", quote->ticker);
    AddTextValue(text, "e", quote->exchange);
    AddCentsValue(text, "l", quote->last, 1, 0);
    AddCentsValue(text, "l_fix", quote->last, 0, 0);
    AddCentsValue(text, "l_cur", quote->last, 1, 0);
    AddTextValue(text, "s", "0");
    SvcFormatTradeTime(quote->tradeDay, quote->tradeSecond, quote->zone, buf, sizeof buf);
    AddTextValue(text, "ltt", buf);
    SvcFormatTradeLong(quote->tradeDay, quote->tradeSecond, quote->zone, buf, sizeof buf);
    AddTextValue(text, "lt", buf);
    SvcFormatTradeStamp(quote->tradeDay, quote->tradeSecond, buf, sizeof buf);
    AddTextValue(text, "lt_dts", buf);
    // The percent is an integer in hundredths like a cents amount, so it goes through the same
    // formatter; c carries a plus sign for a rise, c_fix never does.
    AddCentsValue(text, "c", change, 0, 1);
    AddCentsValue(text, "c_fix", change, 0, 0);
    AddCentsValue(text, "cp", percent, 0, 0);
    AddCentsValue(text, "cp_fix", percent, 0, 0);
    /* Red for a fall, green for a rise; an unchanged price is neither and gets the
     * legacy service's neutral code, which the program draws in black. */
    AddTextValue(text, "ccol", change < 0 ? "chr" : change > 0 ? "chg" : "chb");
    AddCentsValue(text, "pcls_fix", quote->prevClose, 0, 0);
    SvcTextAdd(text, "}\n");
}

void SvcFormatReasonRecord(const SvcQuote *quote, int first, SvcText *text)
{
    // The same keys in the same order as the quote record after e, so the line scanner meets one
    // layout, here with empty values.
    static const char *const aEmptyKeys[] = {"l", "l_fix", "l_cur", "s", "ltt", "lt", "lt_dts",
                                             "c", "c_fix", "cp", "cp_fix", "ccol", "pcls_fix"};
    SvcTextAdd(text, first ? "{\n" : ",{\n");
    AddKey(text, "id", 1);
    SvcTextAddInt(text, quote->id);
    SvcTextAdd(text, "\"\n");
    AddTextValue(text, "t", quote->ticker);
    AddTextValue(text, "e", quote->exchange);
    for (const char *key : aEmptyKeys)
        AddTextValue(text, key, "");
    SvcTextAdd(text, "}\n");
}

// SvcBuildAnswer writes its list inline instead, so it can mix in reason records and skip tickers
// with nothing to show.
void SvcFormatQuoteBody(const SvcQuote *quotes, int count, SvcText *text)
{
    SvcTextAdd(text, "// [\n");
    for (int i = 0; i < count; i++)
        SvcFormatQuoteRecord(&quotes[i], i == 0, text);
    SvcTextAdd(text, "]\n");
}

static void AddPriceField(SvcText *text, int64_t cents)
{
    SvcTextAdd(text, ",");
    if (cents == SVC_MISSING)
        SvcTextAdd(text, "-");
    else
        SvcTextAddCents(text, cents);
}

void SvcFormatHistoryBody(const SvcHistory *history, size_t maxBytes, SvcText *text)
{
    static const char szHeader[] = "Date,Open,High,Low,Close,Volume\n";
    // Only bytes from this point on, header included, count against maxBytes, so text may already
    // hold other content.
    size_t start = text->length;
    SvcTextAdd(text, szHeader);
    for (int32_t i = 0; i < history->count; i++) {
        char row[160];
        char date[16];
        SvcText r;
        const SvcDay *d = &history->days[i];
        // Each row is built apart in a 160-byte buffer and appended only when it fits whole, so
        // the body never ends in a partial row.
        SvcTextInit(&r, row, sizeof row);
        SvcFormatCsvDate(d->day, date, sizeof date);
        SvcTextAdd(&r, date);
        AddPriceField(&r, d->open);
        AddPriceField(&r, d->high);
        AddPriceField(&r, d->low);
        AddPriceField(&r, d->close);
        SvcTextAdd(&r, ",");
        if (d->volume == SVC_MISSING)
            SvcTextAdd(&r, "-");
        else
            SvcTextAddInt(&r, d->volume);
        SvcTextAdd(&r, "\n");
        // The first row that overflows its own buffer or would pass maxBytes ends the loop,
        // leaving out it and every older row.
        if (r.overflow || text->length - start + r.length > maxBytes)
            break;
        SvcTextAddBytes(text, row, r.length);
    }
}

void SvcFormatHeader(int status, const char *contentType, size_t bodyLength, SvcText *text)
{
    // Any status other than 200 and 404 is labelled 400.
    SvcTextAdd(text, status == 200 ? "HTTP/1.0 200 OK\r\n"
                     : status == 404 ? "HTTP/1.0 404 Not Found\r\n"
                                     : "HTTP/1.0 400 Bad Request\r\n");
    SvcTextAdd(text, "Content-Type: ");
    SvcTextAdd(text, contentType);
    SvcTextAdd(text, "\r\nContent-Length: ");
    SvcTextAddInt(text, (int64_t)bodyLength);
    SvcTextAdd(text, "\r\nConnection: close\r\n\r\n");
}

/* Puts the header in front of a body that was written at offset SVC_HEADER_MAX of
 * the same allocation, and hands the whole over to the answer. */
static int Finish(int status, const char *contentType, char *block, size_t bodyLength, SvcAnswer *answer)
{
    char header[SVC_HEADER_MAX];
    SvcText h;
    SvcTextInit(&h, header, sizeof header);
    SvcFormatHeader(status, contentType, bodyLength, &h);
    // The header comes from a SVC_HEADER_MAX-byte buffer, so copying it to the block's start stays
    // below the body; the body then slides down to follow it, and since the old and new ranges may
    // overlap, memmove is used.
    memcpy(block, header, h.length);
    memmove(block + h.length, block + SVC_HEADER_MAX, bodyLength);
    answer->bytes = block;
    answer->length = h.length + bodyLength;
    answer->status = status;
    return 1;
}

int SvcBuildError(int status, SvcAnswer *answer)
{
    const char *body = status == 404 ? "Not Found\n" : "Bad Request\n";
    size_t n = strlen(body);
    char *block = (char *)malloc(SVC_HEADER_MAX + n + 1);
    // Cleared before allocating, so a failed allocation leaves bytes null.
    memset(answer, 0, sizeof *answer);
    if (!block)
        return 0;
    memcpy(block + SVC_HEADER_MAX, body, n);
    return Finish(status == 404 ? 404 : 400, "text/plain", block, n, answer);
}

int SvcBuildAnswer(const SvcSource *source, const SvcRequest *request, int64_t utc, SvcAnswer *answer)
{
    SvcText body;
    char *block;
    size_t capacity;
    // Cleared first, so every early return, a pending one included, leaves bytes null.
    memset(answer, 0, sizeof *answer);
    if (request->status != 200)
        return SvcBuildError(request->status, answer);

    if (request->kind == SVC_REQ_HISTORY) {
        SvcHistory history;
        int found = SvcSourceHistory(source, request->tickers[0], utc, &history);
        if (found == SVC_ANSWER_PENDING)
            return SVC_ANSWER_PENDING;
        if (!found)
            return SvcBuildError(404, answer);
        // The body may take 32000 - 192 = 31808 bytes, so with a header of at most 192 the whole
        // answer stays within SVC_HISTORY_ANSWER_MAX.
        capacity = SVC_HISTORY_ANSWER_MAX + 1;
        block = (char *)malloc(SVC_HEADER_MAX + capacity);
        if (!block)
            return 0;
        SvcTextInit(&body, block + SVC_HEADER_MAX, capacity);
        SvcFormatHistoryBody(&history, SVC_HISTORY_ANSWER_MAX - SVC_HEADER_MAX, &body);
        return Finish(200, "text/csv; charset=ISO-8859-1", block, body.length, answer);
    }

    // Each ticker gets SVC_QUOTE_RECORD_MAX bytes, and the extra 16 cover the seven bytes of "//
    // [\n" and "]\n".
    capacity = (size_t)request->tickerCount * SVC_QUOTE_RECORD_MAX + 16;
    block = (char *)malloc(SVC_HEADER_MAX + capacity);
    if (!block)
        return 0;
    SvcTextInit(&body, block + SVC_HEADER_MAX, capacity);
    SvcTextAdd(&body, "// [\n");
    // written counts only the records emitted, so when the first ticker has nothing yet (0) and is
    // skipped, the next record still opens without a comma.
    int written = 0;
    for (int i = 0; i < request->tickerCount; i++) {
        SvcQuote quote;
        int found = SvcSourceQuote(source, request->tickers[i], utc, &quote);
        if (found == SVC_QUOTE_REASON)
            SvcFormatReasonRecord(&quote, written++ == 0, &body);
        else if (found)
            SvcFormatQuoteRecord(&quote, written++ == 0, &body);
    }
    SvcTextAdd(&body, "]\n");
    /* A record cannot outgrow its share (values are bounded), so this is a
     * fault of the bounds above, never of the input: refuse rather than send a
     * cut answer. */
    if (body.overflow) {
        free(block);
        return SvcBuildError(400, answer);
    }
    return Finish(200, "text/javascript; charset=ISO-8859-1", block, body.length, answer);
}

void SvcAnswerFree(SvcAnswer *answer)
{
    // Clearing after the free makes a second call free a null pointer, which does nothing.
    free(answer->bytes);
    memset(answer, 0, sizeof *answer);
}
