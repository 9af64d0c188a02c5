/* QuoteServer.exe: the quote service that Quotarion talks to, as a console
 * program. It answers the quote and history requests on port 80 (or --port N)
 * from a simulated market, from CSV files (--data DIR), or from a live provider
 * (--provider yahoo|finnhub, through the live cache), serves only this
 * machine unless --allow-remote is given, logs to standard output (a line for
 * each answer that is not a 200, a summary of the 200s once a minute), and
 * stops cleanly on Ctrl+C (or when its console closes).
 *
 * The main thread only starts the server, waits for the stop request that the
 * console control handler raises, and stops the server; all serving happens on
 * the socket layer's threads and the server's pump. */
#include <windows.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "service/common/svc_logfile.h"
#include "service/common/svc_text.h"
#include "service/common/svc_time.h"
#include "service/http/svc_server.h"
#include "service/live/svc_live.h"
#include "service/live/svc_provider.h"

static volatile long bStopRequested;  /* set by the console control handler */
static volatile long bStopped;        /* set by the main thread once the server is down and the log written */

static BOOL WINAPI ConsoleHandler(DWORD type)
{
    InterlockedExchange(&bStopRequested, 1);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        /* The process ends when this handler returns: give the stop its time
         * (Windows itself allows about 5 seconds). */
        for (int i = 0; i < 500 && !bStopped; i++)
            Sleep(10);
    }
    return TRUE;
}

static void Usage(void)
{
    fputs("Usage: QuoteServer [--port N] [--data DIR | --provider NAME [provider options]] [--allow-remote]\n"
          "                   [--now YYYY-MM-DDTHH:MM:SSZ]\n"
          "  --port N        listen on port N instead of 80\n"
          "  --data DIR      answer from DIR/TICKER.csv files (Date,Open,High,Low,Close,Volume)\n"
          "                  instead of the simulated market\n"
          "  --provider NAME live prices from a provider: yahoo (no key) or finnhub (a key)\n"
          "  --allow-remote  serve other machines too (by default only this one)\n"
          "  --now TIME      freeze the market clock at TIME (UTC), for demonstrations and tests\n"
          "  --log FILE      write the log to FILE instead of standard output; at each start and\n"
          "                  at 1 MB the file becomes FILE.1 (replacing the older one)\n"
          "  --log-roll N    roll the log at N bytes instead (tests)\n"
          "Provider options:\n"
          "  --key-file FILE   finnhub's key, the first line of FILE (or set QUOTARION_FINNHUB_KEY;\n"
          "                    a key is never given on the command line)\n"
          "  --budget N        requests a minute to the provider at most (yahoo 20, finnhub 50)\n"
          "  --refresh S       refresh a quote at most every S seconds while its market is open (15)\n"
          "  --batch N         yahoo symbols asked in one request, 1 to 50 (20; 1 asks one at a time)\n"
          "  --clock-speed N   run the cache's clock N times as fast (benchmarks only)\n"
          "  --clock-start TIME  start the cache's clock at TIME (UTC; tests and benchmarks only)\n"
          "  --provider-url URL  the provider's address instead of its own (https://host[:port]);\n"
          "                      also finnhub's histories' unless --history-url is given; no\n"
          "                      stream then unless --stream-url is given\n"
          "  --history-url URL   the address of yahoo, which gives finnhub's histories\n"
          "  --stream-url URL    the address of the provider's price stream (wss://host[:port]/path)\n"
          "  --no-stream         poll only: no price stream\n",
          stderr);
}

/* "2026-12-10T17:03:20Z" to seconds since 1970; 0 when malformed. */
static int ParseUtc(const char *text, int64_t *utc)
{
    int32_t days;
    unsigned h, m, s;
    char z;
    if (strlen(text) != 20 || !SvcParseDate(text, 10, &days) || text[10] != 'T')
        return 0;
    if (sscanf(text + 11, "%2u:%2u:%2u%c", &h, &m, &s, &z) != 4 || z != 'Z' || h > 23 || m > 59 || s > 59)
        return 0;
    *utc = (int64_t)days * SVC_SECONDS_PER_DAY + h * 3600 + m * 60 + s;
    return 1;
}

/* A key from the first line of a file (ASCII, UTF-8 or UTF-16 with its mark),
 * blanks around it dropped; 0 when the file is missing, cannot be read or holds
 * no usable key, with the real reason on standard error (which the launcher shows
 * the user). The key is never printed. */
static int ReadKeyFile(const char *path, char *key, size_t size)
{
    /* Room for the longest key in UTF-16 with its mark and line end. */
    unsigned char bytes[LIVE_KEY_SIZE * 2 + 16];
    key[0] = '\0';
    FILE *file = fopen(path, "rb");
    if (!file) {
        if (errno == ENOENT)
            fprintf(stderr, "QuoteServer: the key file %s is not there\n", path);
        else
            fprintf(stderr, "QuoteServer: the key file %s cannot be read (%s)\n", path, strerror(errno));
        return 0;
    }
    size_t n = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    int result = SvcKeyFromFile(bytes, n, key, size);
    SecureZeroMemory(bytes, sizeof bytes);
    switch (result) {
    case SVC_KEY_OK:
        return 1;
    case SVC_KEY_EMPTY:
        fprintf(stderr, "QuoteServer: no key in %s (the key goes on its first line)\n", path);
        break;
    case SVC_KEY_TOO_LONG:
        fprintf(stderr, "QuoteServer: the first line of %s is longer than any key (at most %u characters)\n", path,
                (unsigned)(size - 1));
        break;
    case SVC_KEY_BAD_CHARACTER:
        fprintf(stderr,
                "QuoteServer: the key in %s holds a character no key has (a blank inside it, or a letter that is "
                "not plain ASCII)\n",
                path);
        break;
    default:
        fprintf(stderr, "QuoteServer: %s is saved in an encoding the service does not read (save it as UTF-8 or "
                        "ANSI)\n",
                path);
        break;
    }
    return 0;
}

/* A whole number from lo to hi, or 0 when the text is not one. */
static int ParseBounded(const char *text, long lo, long hi, uint32_t *value)
{
    char *end;
    long n = strtol(text, &end, 10);
    if (*text == '\0' || *end || n < lo || n > hi)
        return 0;
    *value = (uint32_t)n;
    return 1;
}

int main(int argc, char **argv)
{
    ServerOptions options;
    LiveOptions live;
    const char *keyFile = NULL;
    memset(&options, 0, sizeof options);
    memset(&live, 0, sizeof live);
    options.port = 80;
    options.log = stdout;
    live.log = stdout;

    /* --log first: every message after it, errors included, goes to its file. */
    const char *logFile = NULL;
    uint32_t logRoll = 0;
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "--log") == 0)
            logFile = argv[i + 1];
        else if (strcmp(argv[i], "--log-roll") == 0 && !ParseBounded(argv[i + 1], 1024, 1 << 30, &logRoll)) {
            fprintf(stderr, "QuoteServer: not a size in bytes (1024 to 1073741824): %s\n", argv[i + 1]);
            return 2;
        }
    }
    if (logFile && !SvcLogFileStart(logFile, logRoll)) {
        fprintf(stderr, "QuoteServer: cannot write the log file %s\n", logFile);
        return 2;
    }

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(arg, "--port") == 0 && value) {
            char *end;
            long port = strtol(value, &end, 10);
            if (*end || port < 1 || port > 65535) {
                fprintf(stderr, "QuoteServer: not a port number: %s\n", value);
                return 2;
            }
            options.port = (uint16_t)port;
            i++;
        } else if (strcmp(arg, "--data") == 0 && value) {
            DWORD attributes = GetFileAttributesA(value);
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                fprintf(stderr, "QuoteServer: no such folder: %s\n", value);
                return 2;
            }
            options.dataDir = value;
            i++;
        } else if (strcmp(arg, "--provider") == 0 && value) {
            live.provider = SvcProviderFromName(value);
            if (!live.provider) {
                fprintf(stderr, "QuoteServer: no such provider: %s (yahoo or finnhub)\n", value);
                return 2;
            }
            i++;
        } else if (strcmp(arg, "--provider-url") == 0 && value) {
            live.providerUrl = value;
            i++;
        } else if (strcmp(arg, "--history-url") == 0 && value) {
            live.historyUrl = value;
            i++;
        } else if (strcmp(arg, "--stream-url") == 0 && value) {
            live.streamUrl = value;
            i++;
        } else if (strcmp(arg, "--no-stream") == 0) {
            live.noStream = 1;
        } else if (strcmp(arg, "--key-file") == 0 && value) {
            keyFile = value;
            i++;
        } else if (strcmp(arg, "--budget") == 0 && value) {
            if (!ParseBounded(value, 1, 6000, &live.budgetPerMinute)) {
                fprintf(stderr, "QuoteServer: not a number of requests a minute (1 to 6000): %s\n", value);
                return 2;
            }
            i++;
        } else if (strcmp(arg, "--refresh") == 0 && value) {
            if (!ParseBounded(value, 1, 3600, &live.refreshSeconds)) {
                fprintf(stderr, "QuoteServer: not a number of seconds (1 to 3600): %s\n", value);
                return 2;
            }
            i++;
        } else if (strcmp(arg, "--batch") == 0 && value) {
            if (!ParseBounded(value, 1, SVC_SPARK_MAX, &live.batch)) {
                fprintf(stderr, "QuoteServer: not a number of symbols a request (1 to %d): %s\n", SVC_SPARK_MAX, value);
                return 2;
            }
            i++;
        } else if (strcmp(arg, "--clock-start") == 0 && value) {
            int64_t start;
            if (!ParseUtc(value, &start) || start <= 0) {
                fprintf(stderr, "QuoteServer: not a time like 2026-12-10T17:03:20Z: %s\n", value);
                return 2;
            }
            live.clockStartMs = start * 1000;
            i++;
        } else if (strcmp(arg, "--clock-speed") == 0 && value) {
            if (!ParseBounded(value, 1, 1000, &live.clockSpeed)) {
                fprintf(stderr, "QuoteServer: not a clock speed (1 to 1000): %s\n", value);
                return 2;
            }
            i++;
        } else if ((strcmp(arg, "--log") == 0 || strcmp(arg, "--log-roll") == 0) && value) {
            i++;  /* taken above */
        } else if (strcmp(arg, "--allow-remote") == 0) {
            options.allowRemote = 1;
        } else if (strcmp(arg, "--now") == 0 && value) {
            if (!ParseUtc(value, &options.fixedUtc) || options.fixedUtc <= 0) {
                fprintf(stderr, "QuoteServer: not a time like 2026-12-10T17:03:20Z: %s\n", value);
                return 2;
            }
            i++;
        } else {
            Usage();
            return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 ? 0 : 2;
        }
    }

    if (live.provider && options.dataDir) {
        fputs("QuoteServer: --data and --provider cannot be used together\n", stderr);
        return 2;
    }
    if (!live.provider && (live.providerUrl || live.historyUrl || keyFile || live.budgetPerMinute ||
                           live.refreshSeconds || live.batch || live.clockSpeed || live.clockStartMs || live.streamUrl ||
                           live.noStream)) {
        fputs("QuoteServer: provider options need --provider yahoo or --provider finnhub\n", stderr);
        return 2;
    }
    if (keyFile) {
        if (!ReadKeyFile(keyFile, live.key, sizeof live.key))
            return 2;
    } else if (live.provider == SVC_PROVIDER_FINNHUB) {
        const char *env = getenv("QUOTARION_FINNHUB_KEY");
        if (env && strlen(env) < sizeof live.key)
            strcpy(live.key, env);
    }
    if (live.provider) {
        char why[256];
        int started = LiveStart(&live, why, sizeof why);
        SecureZeroMemory(live.key, sizeof live.key);
        if (!started) {
            fprintf(stderr, "QuoteServer: %s\n", why);
            return 2;
        }
        /* The live cache becomes the server's source. */
        options.liveQuote = LiveQuote;
        options.liveHistory = LiveHistory;
        options.historyWaitMs = LIVE_HISTORY_WAIT_MS;
        options.liveStatus = LiveStatusJson;
    }

    SetConsoleCtrlHandler(ConsoleHandler, TRUE);
    int error = 0;
    if (!ServerStart(&options, &error)) {
        LiveStop();
        fprintf(stderr, "QuoteServer: cannot listen on port %u (socket layer result %d%s)\n",
                (unsigned)options.port, error, error == 7 ? ": the port is in use" : "");
        return 1;
    }
    char source[600];
    if (live.provider)
        _snprintf(source, sizeof source, "live prices from %s (%s%s)", live.provider == SVC_PROVIDER_YAHOO ? "yahoo" : "finnhub",
                  live.providerUrl ? live.providerUrl : SvcProviderDefaultUrl(live.provider),
                  live.noStream || (live.providerUrl && !live.streamUrl) ? ", polled only" : ", streamed");
    else
        _snprintf(source, sizeof source, "%s", options.dataDir ? "answering from the data folder" : "simulated market");
    source[sizeof source - 1] = '\0';
    printf("QuoteServer listening on port %u, %s, %s\n", (unsigned)options.port, source,
           options.allowRemote ? "serving the network" : "serving this machine only");
    if (options.dataDir)
        printf("Data folder: %s\n", options.dataDir);
    fflush(stdout);

    while (!bStopRequested)
        Sleep(50);
    ServerStop();
    LiveStop();
    ServerStats stats;
    ServerGetStats(&stats);
    printf("QuoteServer stopped: %lu answered, %lu dropped, %lu refused\n", (unsigned long)stats.answered,
           (unsigned long)stats.dropped, (unsigned long)stats.refused);
    fflush(stdout);
    /* The log is written to its file before the handler may let the process
     * go: after a close, logoff or shutdown nothing runs once it returns, not
     * even the exit's own stop of the log. */
    SvcLogFileStop();
    InterlockedExchange(&bStopped, 1);
    return 0;
}
