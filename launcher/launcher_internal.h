/* What the launcher's files share: the launcher's own pieces (launcher.cpp:
 * its folder, telling the user), the quote service's process and port 80
 * (launch_service.cpp) and the setup's helper (launch_stop.cpp). Everything
 * here runs on the launcher's one thread; nothing here is thread-safe, nor
 * needs to be. */
#ifndef QUOTARION_LAUNCHER_LAUNCHER_INTERNAL_H
#define QUOTARION_LAUNCHER_LAUNCHER_INTERNAL_H

#include <winsock2.h>
#include <windows.h>
#include <stddef.h>

#define LAUNCH_SETTINGS_FILE "QuotarionLauncher.ini"
#define LAUNCH_STOP_TIMEOUT_MS 10000   /* the service's own clean stop */

enum PortState { PORT_FREE, PORT_QUOTE_SERVICE, PORT_OTHER_PROGRAM };

/* ---- launcher.cpp ---- */

/* The programs' folder, with a trailing backslash; set once at the start, before
 * any service is started. */
extern char szFolder[MAX_PATH];

/* folder + name into out; 0 when it does not fit (out then holds a cut path,
 * not to be used). */
int InFolder(const char *folder, const char *name, char *out, size_t size);

/* Tells the user something in a message box titled as Quotarion, the text made
 * as printf makes it (cut at 2 KB); returns once the user has closed it. */
void Tell(UINT icon, const char *format, ...);

/* ---- launch_service.cpp: the quote service's process and port 80 ---- */

/* The launcher's line for the service's log, set by StartService when the
 * service runs without its job (empty otherwise); the caller writes it with
 * LogLine once the service listens, since the service starts its log afresh. */
extern char szServiceNote[512];

/* A blocking TCP connection to 127.0.0.1:80, or INVALID_SOCKET when nothing
 * listens (a refused connection on this machine fails at once). Sockets must
 * have been started (WSAStartup). */
SOCKET ConnectToPort(void);

/* Who holds port 80: nobody, a quote service (it answers a quote request in
 * the quote layout), or some other program. Waits at most a few seconds for an
 * answer; anything that does not answer as a quote service counts as another
 * program. */
PortState ProbePort(void);

/* 1 when the process listening on 127.0.0.1:80 runs as this user; 0 when it is
 * another user's, or its owner cannot be told (no table, no process, no
 * token). */
int PortOwnerIsThisUser(void);

/* Appends one line of the launcher's own to the service's log, which the
 * service writes in append mode too, so neither overwrites the other. A log
 * that cannot be opened gets nothing, silently. */
void LogLine(const char *log, const char *text);

/* Starts QuoteServer.exe hidden, writing its log to log itself (--log: the
 * service owns the file, so it can keep it bounded), inside job (null when
 * none could be made, jobError then saying why; szServiceNote then holds the
 * line for the log). Returns 1 with process filled (both handles the
 * caller's); 0 when it could not start, nothing left open, with the reason told
 * to the user, or when quiet only written to the log. */
int StartService(const char *args, const char *log, HANDLE job, DWORD jobError, PROCESS_INFORMATION *process,
                 int quiet);

/* Waits until the service listens on port 80. 1 when it does (or still runs
 * after the deadline, slow but alive); 0 when it ended, with the reason told
 * (its log's first line); its handles stay the caller's either way. */
int WaitUntilListening(const PROCESS_INFORMATION *service, const char *log);

/* Waits, without telling anyone, until a service started again listens on port
 * 80, ends, or has had its time to start. */
void WaitUntilListeningQuietly(HANDLE service);

/* Asks a process with a console to stop as Ctrl+C in its console would, and
 * ends it when it does not within the time its clean stop needs. 1 when it is
 * gone; 0 when it still runs after being ended. Leaves the launcher without a
 * console of its own. The handle stays the caller's. */
int StopProcessGently(HANDLE process, DWORD pid);

/* Stops the service this launcher started (it has a console of its own,
 * without a window) and closes its handles, stopped or not. */
void StopService(PROCESS_INFORMATION *service);

/* A job that ends the service with the launcher, however the launcher ends; null
 * with *error set when none can be made. */
HANDLE CreateServiceJob(DWORD *error);

/* ---- launch_stop.cpp: the setup's helper ---- */

/* "--stop-folder DIR": stops the services, then the launchers, running from the
 * folder given (see LaunchStopFolder), in up to three rounds, since a launcher
 * may start a service while the first round runs. Returns LAUNCH_STOP_NONE_LEFT
 * only when none is left, LAUNCH_STOP_SOME_LEFT when one still runs (it was
 * left running), LAUNCH_STOP_UNUSABLE when the folder or the process list is
 * unusable (nothing was stopped for an unusable folder). */
int StopFolder(const wchar_t *argument);

#endif
