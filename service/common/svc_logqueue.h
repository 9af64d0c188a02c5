/* A bounded queue of log lines, written outside every lock. Windows only
 * (part of quoteserver_lib).
 *
 * Whoever has something to log adds a line, stamped and formatted at once,
 * often under a lock of its own (the live cache's, the server's) so the line
 * says what that lock guards; a flush, with no lock held, writes the lines to
 * the queue's stream. A write can block for as long as the console or pipe
 * behind the log is not read (a QuickEdit selection, a full pipe), so a thread
 * that answers clients only ever adds. A full queue drops the line and counts
 * it; the next flush that empties the queue writes the count, once.
 *
 * Threads: SvcLogQueueAdd and SvcLogQueueFlush may be called from any thread,
 * at the same time. The queue's own lock (csLines) is held only to copy a line
 * in or out; it is the innermost lock of the service, taken under any of the
 * callers' locks and never held while writing. Flushes take turns on a second
 * lock (csWrite), held while writing, so the lines leave in the order they were
 * added: a flush waits for one under way in another thread, and a log that
 * blocks stalls every thread flushing this queue, never one that only adds. */
#ifndef QUOTARION_SERVICE_SVC_LOGQUEUE_H
#define QUOTARION_SERVICE_SVC_LOGQUEUE_H

#include <windows.h>
#include <stdint.h>
#include <stdio.h>

#define SVC_LOG_LINE_SIZE 384  /* one line with its stamp and line end; longer ones are cut */

struct SvcLogQueue {
    CRITICAL_SECTION csLines;          /* guards first, count, lost and the lines */
    CRITICAL_SECTION csWrite;          /* held by the flush that writes */
    char (*lines)[SVC_LOG_LINE_SIZE];  /* capacity lines, the owner's storage; a ring */
    int32_t capacity, first, count;
    uint32_t lost;                     /* lines dropped since the last count was written */
    FILE *out;                         /* set once at init; null: every line is dropped unsaid */
    const char *lostFormat;            /* set once at init */
    HANDLE added;                      /* null at init; an event the owner may set
                                          before other threads use the queue, set after
                                          each line is added, for a writer that waits
                                          for lines rather than looking now and then */
};

/* Makes an empty queue of capacity lines (1 or more) kept in storage, which the
 * caller keeps until SvcLogQueueFree, writing to out; a null out makes a queue
 * that takes nothing (no log). lostFormat is the line that says how many lines
 * a full queue dropped: one %lu for the count, no stamp and no line end; kept
 * by pointer. Cannot fail. Call before any other thread uses the queue. */
void SvcLogQueueInit(SvcLogQueue *queue, char (*storage)[SVC_LOG_LINE_SIZE], int32_t capacity, FILE *out,
                     const char *lostFormat);

/* Deletes the queue's locks; lines still queued are dropped (flush first).
 * Call once no thread uses the queue any more. */
void SvcLogQueueFree(SvcLogQueue *queue);

/* Adds one line: the UTC time ("2026-12-12T15:04:05Z "), then format with its
 * arguments (printf's), then a line end; a line longer than the queue's lines
 * is cut before its end. A full queue drops it and counts it. Any thread, under
 * any lock of the caller's; it waits only for another add or flush copying a
 * line, never for the log. Cannot fail otherwise. */
void SvcLogQueueAdd(SvcLogQueue *queue, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Writes every queued line to the stream in the order they were added, then
 * the count of dropped lines if any, then flushes the stream; returns once it
 * found the queue empty, so a line added before the call is written when it
 * returns. Any thread holding no lock (the writes may block while the stream is
 * not read); waits for a flush under way in another thread. A write that fails
 * is not reported: its lines are gone. */
void SvcLogQueueFlush(SvcLogQueue *queue);

#endif
