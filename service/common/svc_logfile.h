/* The service's log file (--log FILE): its standard output and error go to a
 * file it owns, kept bounded by rolling. Windows only (part of
 * quoteserver_lib).
 *
 * Standard output and error become a pipe; one thread copies what arrives to
 * the file and, where a line ends at or past rollBytes, renames it to FILE.1
 * (replacing the older one) and starts a new FILE. At the start an existing
 * FILE becomes FILE.1 the same way, so the file shows this run and FILE.1 the
 * one before, unless another instance still writes FILE: then this one appends
 * to it (and leaves the rolling to that owner until it is gone). Every writer
 * (the server's pump, the live cache's worker, main) keeps writing to stdout
 * as before. The writer's rules are in svc_logfile_internal.h. */
#ifndef QUOTARION_SERVICE_SVC_LOGFILE_H
#define QUOTARION_SERVICE_SVC_LOGFILE_H

#include <stdint.h>

#define SVC_LOG_ROLL_BYTES (1024 * 1024)  /* the log is rolled at 1 MB */
#define SVC_LOG_THREAD_NAME L"QuoteServer log"  /* the copying thread's description */

/* Sends this process's standard output and error to path, rolled at rollBytes
 * (0: SVC_LOG_ROLL_BYTES). Returns 1, or 0 when the file cannot be opened (or
 * no pipe or thread), leaving standard output and error as they were. Call
 * once, from main, before anything is written; SvcLogFileStop runs at exit if
 * main has not called it. */
int SvcLogFileStart(const char *path, uint32_t rollBytes);

/* Flushes standard output and error, ends the pipe and waits until the thread
 * wrote everything to the file: whatever was written before the call is in the
 * file when it returns, and nothing written after it is. Main thread, once
 * its last line is written and before the process may end (a console's close,
 * logoff or shutdown ends it as soon as the control handler returns); does
 * nothing when not started or already stopped. */
void SvcLogFileStop(void);

#endif
