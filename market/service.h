/* What the program relies on of the quote service: where it is, how its address
 * is found, and what its answers look like. One TCP connection per request, one
 * request text per connection, no header lines; the service answers and closes
 * the connection. The quote request text itself is built with the stock list
 * (stocks/request.h). No Windows headers here. */
#ifndef QUOTARION_MARKET_SERVICE_H
#define QUOTARION_MARKET_SERVICE_H

/* Host name of the service, resolved once to dotted text and then reused.
 * A build may point it elsewhere (CMake cache variable QUOTARION_SERVICE_HOST). */
#ifndef QUOTARION_SERVICE_HOST
#define QUOTARION_SERVICE_HOST "localhost"
#endif
#define SERVICE_HOST QUOTARION_SERVICE_HOST
#define SERVICE_PORT 80

/* The quote answer's body starts at this marker and the answer ends with the end marker. */
#define QUOTE_START_MARKER "// [\n{"
#define QUOTE_END_MARKER "}\n]\n"

/* History request for one ticker; the answer is CSV after a "\r\n\r\n" header end. */
#define HISTORY_REQUEST_FORMAT "GET /finance/historical?q=%s&output=csv HTTP/1.0\r\n\r\n"
#define HISTORY_HEADER_END "\r\n\r\n"

#define SERVICE_ADDR_SIZE 16

/* The service's dotted address: empty until the first successful look-up, then
 * kept for the life of the process; shared by the quote refresh and the history.
 * Written only by ServiceAddrLookup, under the address lock. */
extern char szServiceAddr[SERVICE_ADDR_SIZE];
extern volatile long nServiceLookups;  /* name look-ups made so far (diagnostics) */

/* Copies the address known now (SERVICE_ADDR_SIZE bytes, zero-terminated) into
 * out and returns 1, or copies the empty text and returns 0 while it is not
 * known. Never looks anything up, so it never blocks: the user-interface
 * thread uses this. Any thread. */
int ServiceAddrGet(char *out);

/* As ServiceAddrGet, but first looks SERVICE_HOST up while the address is still
 * unknown. The look-up can take seconds with a slow or missing name service: it
 * runs outside the address lock (ServiceAddrGet on other threads goes on
 * meanwhile), one at a time; a call while another look-up runs does not wait and
 * returns 0. A failed look-up leaves the address empty and returns 0; the next
 * call tries again. Never on the user-interface thread: the timer thread calls
 * it, and only when there is something to fetch. */
int ServiceAddrLookup(char *out);

#endif
