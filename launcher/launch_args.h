/* What the launcher decides without touching Windows: the quote service's
 * arguments from the user's settings, the quoting of one argument as Windows
 * programs split their command lines, and whether what answers on port 80 is a
 * quote service at all. Pure: no Windows headers, so it is tested natively. */
#ifndef QUOTARION_LAUNCHER_LAUNCH_ARGS_H
#define QUOTARION_LAUNCHER_LAUNCH_ARGS_H

#include <stddef.h>
#include <wchar.h>

#define LAUNCH_PROVIDER_MAX 64
#define LAUNCH_PATH_MAX 1024
#define LAUNCH_ARGS_MAX 4096
#define LAUNCH_PROBLEM_MAX 512

/* The provider names the launcher itself understands; any other plain name is
 * handed to the service as --provider NAME. */
#define LAUNCH_PROVIDER_SIMULATED "simulated"  /* the service's built-in market: no options */
#define LAUNCH_PROVIDER_CSV "csv"              /* --data DataFolder */

/* The provider used when the settings name none: the keyless live one. */
#define LAUNCH_DEFAULT_PROVIDER "yahoo"

/* The quote request sent to whatever answers on port 80, to tell a quote
 * service from another program (a web server, say). */
#define LAUNCH_PROBE_REQUEST "GET /finance/info?client=ig&q=MSFT, HTTP/1.0\r\n\r\n"

/* The settings as read from the file, paths already made absolute by the
 * caller; an empty text means "not set". */
struct LaunchSettings {
    char provider[LAUNCH_PROVIDER_MAX];
    char keyFile[LAUNCH_PATH_MAX];
    char dataFolder[LAUNCH_PATH_MAX];
    char providerUrl[LAUNCH_PATH_MAX];
    char historyUrl[LAUNCH_PATH_MAX];  /* finnhub's histories (from yahoo); else ProviderUrl's */
    char stream[LAUNCH_PROVIDER_MAX];  /* Stream=: "on" (also when empty) or "off", any letter case */
    char streamUrl[LAUNCH_PATH_MAX];   /* StreamUrl=: another address for the real-time stream */
};

/* Appends arg to the command line in line (size bytes, NUL-terminated), after
 * a blank when line is not empty, quoted so that the C runtime's splitting
 * gives back exactly arg (blanks, tabs, quotes and backslashes before quotes).
 * Returns 1, or 0 when it does not fit; line is then left as it was. */
int LaunchAppendArgument(char *line, size_t size, const char *arg);

/* The arguments for QuoteServer.exe (without the program name) chosen by the
 * settings: nothing for the simulated market, --data for csv, otherwise
 * --provider NAME with --key-file, --provider-url and --history-url when set,
 * --no-stream when Stream is off and --stream-url when StreamUrl is set (the
 * service itself decides what a ProviderUrl without a StreamUrl means for the
 * stream). A key is only ever passed as the name of its file. Returns 1 with
 * args filled, or 0 with a sentence for the user in problem (args then empty):
 * an unusable provider name (anything but letters, digits, - and _, or one
 * that starts like an option), csv without a DataFolder, a Stream that is
 * neither on nor off, or text that does not fit. When key is not null, *key
 * then names the setting the problem is about ("Provider", "DataFolder",
 * "Stream"), or is null when it is about no one setting (text that does not
 * fit); *key is null on success. */
int LaunchServiceArguments(const LaunchSettings *settings, char *args, size_t argsSize, char *problem,
                           size_t problemSize, const char **key);

/* The line number (from 1) of the setting key in section [section] of a
 * settings file's text (length bytes), as Windows' profile reader finds it:
 * section and key names in any letter case, blanks around them allowed, the
 * first such line of the first such section; lines starting with ; are
 * comments. 0 when the section has no such line. */
int LaunchSettingLine(const char *text, size_t length, const char *section, const char *key);

/* The service the launcher started ended without being asked to: it is started
 * again after a delay that grows while it keeps ending. previousMs is the delay
 * before the run that just ended (0 for the first start) and ranMs how long that
 * run lasted. The first restart, and one after a run of LAUNCH_RESTART_CALM_MS
 * or more, waits LAUNCH_RESTART_FIRST_MS; each next one twice the one before,
 * at most LAUNCH_RESTART_MAX_MS (1, 2, 4, 8, 16, 32, 60, 60 ... s). */
#define LAUNCH_RESTART_FIRST_MS 1000u
#define LAUNCH_RESTART_MAX_MS 60000u
#define LAUNCH_RESTART_CALM_MS 120000ul
unsigned LaunchRestartDelayMs(unsigned previousMs, unsigned long ranMs);

/* 1 when answer (length bytes, the start of what port 80 sent back to
 * LAUNCH_PROBE_REQUEST) is a quote service's quote answer: status 200 and a
 * body in the quote layout. 0 for anything else, including nothing. */
int LaunchIsQuoteAnswer(const char *answer, size_t length);

/* One listening row of the system's TCP table, as the launcher reads it:
 * address and port in host byte order, the owning process id (0 unknown). */
struct LaunchTcpListener {
    unsigned long address;
    unsigned short port;
    unsigned long pid;
};

/* The process listening where a connection to 127.0.0.1:port arrives: a row of
 * that port on 127.0.0.1 itself, else one on every interface (0.0.0.0). 1 with
 * *pid set (0 when the table does not know it), 0 when no row matches. */
int LaunchFindListener(const LaunchTcpListener *rows, size_t count, unsigned short port, unsigned long *pid);

/* Whether the launcher may use the quote service on port 80: only when it runs
 * as the same user. ownUser and listenerUser are the users' security ids as
 * bytes (their tokens' user), null or empty when they could not be read (no
 * process id, a process this user may not open: another user's). 1 only when
 * both are known and the same; 0 otherwise. */
int LaunchSameUser(const unsigned char *ownUser, size_t ownLength, const unsigned char *listenerUser,
                   size_t listenerLength);

/* The installer's helper, QuotarionLauncher.exe --stop-folder DIR, ends with
 * one of these. */
#define LAUNCH_STOP_NONE_LEFT 0 /* no QuoteServer.exe or QuotarionLauncher.exe of DIR runs */
#define LAUNCH_STOP_UNUSABLE 2  /* no usable DIR, or the running processes could not be listed */
#define LAUNCH_STOP_SOME_LEFT 4 /* one of DIR's still runs: it could not be opened to be ended, or did not end */

/* The folder given to the installer's helper, as the command-line splitter
 * hands it over, into out (size characters). A folder passed quoted with a
 * trailing backslash ("Q:\") arrives with that backslash taken for an escaped
 * quote (Q:"); the quote, which no Windows path holds, is dropped. Returns 1,
 * or 0 when no folder is left or it does not fit (out is then empty). */
int LaunchStopFolder(const wchar_t *arg, wchar_t *out, size_t size);

/* 1 when the program file at path (a full Windows path) lies directly in folder
 * (with or without its trailing backslash), comparing letters without regard to
 * case (ASCII) and / as \; 0 otherwise, and for empty texts. For the
 * installer's stop of the installed copy's programs. */
int LaunchInFolder(const wchar_t *path, const wchar_t *folder);

#endif
