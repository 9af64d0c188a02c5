/* The bounded queue of log lines; see svc_logqueue.h. */
#include "service/common/svc_logqueue.h"

#include <stdarg.h>
#include <string.h>

#define FLUSH_BATCH 16  /* lines a flush copies out at a time */

void SvcLogQueueInit(SvcLogQueue *queue, char (*storage)[SVC_LOG_LINE_SIZE], int32_t capacity, FILE *out,
                     const char *lostFormat)
{
    memset(queue, 0, sizeof *queue);
    InitializeCriticalSection(&queue->csLines);
    InitializeCriticalSection(&queue->csWrite);
    queue->lines = storage;
    queue->capacity = capacity;
    queue->out = out;
    queue->lostFormat = lostFormat;
}

void SvcLogQueueFree(SvcLogQueue *queue)
{
    DeleteCriticalSection(&queue->csLines);
    DeleteCriticalSection(&queue->csWrite);
    queue->count = 0;
}

void SvcLogQueueAdd(SvcLogQueue *queue, const char *format, ...)
{
    SYSTEMTIME st;
    if (!queue->out)
        return;
    GetSystemTime(&st);
    EnterCriticalSection(&queue->csLines);
    if (queue->count == queue->capacity) {
        queue->lost++;
        LeaveCriticalSection(&queue->csLines);
        return;
    }
    char *line = queue->lines[(queue->first + queue->count) % queue->capacity];
    int n = _snprintf(line, SVC_LOG_LINE_SIZE, "%04u-%02u-%02uT%02u:%02u:%02uZ ", st.wYear, st.wMonth, st.wDay,
                      st.wHour, st.wMinute, st.wSecond);
    va_list args;
    va_start(args, format);
    /* _vsnprintf leaves a cut line unterminated: the end is set below. */
    _vsnprintf(line + n, (size_t)(SVC_LOG_LINE_SIZE - 2 - n), format, args);
    va_end(args);
    line[SVC_LOG_LINE_SIZE - 2] = '\0';
    strcat(line, "\n");
    queue->count++;
    LeaveCriticalSection(&queue->csLines);
    if (queue->added)
        SetEvent(queue->added);
}

void SvcLogQueueFlush(SvcLogQueue *queue)
{
    char lines[FLUSH_BATCH][SVC_LOG_LINE_SIZE];
    if (!queue->out)
        return;
    /* Lines are taken with csWrite held: a flush that finds the queue empty
     * knows that no other flush still holds lines it has not written. */
    EnterCriticalSection(&queue->csWrite);
    int wrote = 0;
    for (;;) {
        int n = 0;
        uint32_t lost = 0;
        EnterCriticalSection(&queue->csLines);
        while (n < FLUSH_BATCH && queue->count > 0) {
            memcpy(lines[n++], queue->lines[queue->first], SVC_LOG_LINE_SIZE);
            queue->first = (queue->first + 1) % queue->capacity;
            queue->count--;
        }
        /* The count goes after the lines that were queued before the drops. */
        if (queue->count == 0) {
            lost = queue->lost;
            queue->lost = 0;
        }
        LeaveCriticalSection(&queue->csLines);
        if (n == 0 && lost == 0)
            break;
        for (int i = 0; i < n; i++)
            fputs(lines[i], queue->out);
        if (lost) {
            fprintf(queue->out, queue->lostFormat, (unsigned long)lost);
            fputs("\n", queue->out);
        }
        wrote = 1;
    }
    if (wrote)
        fflush(queue->out);
    LeaveCriticalSection(&queue->csWrite);
}
