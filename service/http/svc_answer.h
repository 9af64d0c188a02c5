/* The quote service's answers: the HTTP/1.0 header, the quote body in the legacy
 * line layout, the history CSV, and the short error answers.
 *
 * The quote body is what the program's line scanner relies on: a line "// [",
 * one record per ticker between a line "{" (",{" after the first) and a line
 * "}", one key per line written ,"key" : "value" (the first without the comma),
 * and the last bytes "}\n]\n". The history body is CSV with line feeds: the
 * header "Date,Open,High,Low,Close,Volume", then one row per day, newest first,
 * prices with two decimals; a history answer never exceeds 32000 bytes, the
 * program's buffer, so the oldest rows are left out if it would.
 * Every answer says Content-Length and is followed by the close of the
 * connection. Pure: no Windows headers. */
#ifndef QUOTARION_SERVICE_SVC_ANSWER_H
#define QUOTARION_SERVICE_SVC_ANSWER_H

#include <stddef.h>
#include <stdint.h>

#include "service/common/svc_text.h"
#include "service/data/svc_source.h"
#include "service/http/svc_request.h"

#define SVC_QUOTE_RECORD_MAX 1024       /* bytes of one record at most */
#define SVC_HISTORY_ANSWER_MAX 32000    /* bytes of a whole history answer at most */
#define SVC_HEADER_MAX 192              /* bytes of an answer's header at most */

/* One answer, ready to send. bytes is the caller's to free with SvcAnswerFree. */
struct SvcAnswer {
    char *bytes;
    size_t length;
    int status;  /* 200, 400 or 404 */
};

/* Appends one record; first says whether it opens the list (no leading comma). */
void SvcFormatQuoteRecord(const SvcQuote *quote, int first, SvcText *text);

/* Appends the record of a ticker without a quote (SVC_QUOTE_REASON): its id and
 * ticker, the reason as its exchange ("e"), and every other key of the layout
 * with an empty value, so the program shows the reason in the Exchange cell
 * and empty price, change and trade time cells. */
void SvcFormatReasonRecord(const SvcQuote *quote, int first, SvcText *text);

/* The whole quote body for count records (count may be 0: "// [\n]\n"). */
void SvcFormatQuoteBody(const SvcQuote *quotes, int count, SvcText *text);

/* The history CSV; rows that would take the body past maxBytes are left out
 * (oldest first, since rows are newest first). */
void SvcFormatHistoryBody(const SvcHistory *history, size_t maxBytes, SvcText *text);

/* "HTTP/1.0 200 OK\r\n" ... "\r\n\r\n" for a body of bodyLength bytes. */
void SvcFormatHeader(int status, const char *contentType, size_t bodyLength, SvcText *text);

/* Builds the whole answer to a parsed request (a 400 or 404 request gets its
 * error answer). Returns 1, or 0 when memory ran out (answer->bytes null), or
 * SVC_ANSWER_PENDING (answer->bytes null) when a live source is still fetching
 * the history asked for: build again later, or answer 404 when tired of waiting.
 * Reads data files when the source has a folder. Any thread. */
int SvcBuildAnswer(const SvcSource *source, const SvcRequest *request, int64_t utc, SvcAnswer *answer);

/* The short error answer for 400 or 404. Returns 1, or 0 without memory. */
int SvcBuildError(int status, SvcAnswer *answer);

/* Frees the bytes (null allowed) and clears the record. */
void SvcAnswerFree(SvcAnswer *answer);

#endif
