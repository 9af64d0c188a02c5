/* The launcher's decisions, as plain text work. */
#include "launcher/launch_args.h"

#include <stdio.h>
#include <string.h>

int LaunchAppendArgument(char *line, size_t size, const char *arg)
{
    size_t start = strlen(line);
    size_t n = start;
    // An empty argument is quoted too, since written bare it would vanish from the line.
    int needQuotes = arg[0] == '\0' || strpbrk(arg, " \t\n\v\"") != NULL;

// The check keeps one byte free for the terminator; a failure cuts line back to start, so no
// partial argument is left behind.
#define PUT(c)                     \
    do {                           \
        if (n + 1 >= size) {       \
            line[start] = '\0';    \
            return 0;              \
        }                          \
        line[n++] = (char)(c);     \
    } while (0)

    if (start > 0)
        PUT(' ');
    if (!needQuotes) {
        for (const char *p = arg; *p; p++)
            PUT(*p);
    } else {
        /* Backslashes are literal except right before a quote (or the closing
         * quote), where each must be doubled. */
        PUT('"');
        for (const char *p = arg;; p++) {
            size_t backslashes = 0;
            while (*p == '\\') {
                backslashes++;
                p++;
            }
            if (*p == '\0') {
                for (size_t i = 0; i < backslashes * 2; i++)
                    PUT('\\');
                break;
            }
            // n backslashes before a quote become 2n+1, which gives n literal backslashes and then
            // an escaped quote.
            if (*p == '"') {
                for (size_t i = 0; i < backslashes * 2 + 1; i++)
                    PUT('\\');
            } else {
                for (size_t i = 0; i < backslashes; i++)
                    PUT('\\');
            }
            PUT(*p);
        }
        PUT('"');
    }
#undef PUT
    line[n] = '\0';
    return 1;
}

/* Letters, digits, - and _, starting with a letter or digit (never an option). */
static int IsPlainName(const char *name)
{
    // Rejecting a leading - or _ keeps a name from being read as an option of the service.
    if (!name[0] || name[0] == '-' || name[0] == '_')
        return 0;
    for (const char *p = name; *p; p++) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return 0;
    }
    return 1;
}

// Only ASCII letters are folded; the strings match only when both end at the same place.
static int EqualsIgnoringCase(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
        if (x != y)
            return 0;
    }
    return *a == *b;
}

// Clears args so a failed call never leaves a partial line; text is a format with one %s, filled
// from detail.
static int Fail(char *args, char *problem, size_t problemSize, const char *text, const char *detail)
{
    args[0] = '\0';
    snprintf(problem, problemSize, text, detail);
    return 0;
}

// Builds the quote service's arguments from the settings, using the default provider when Provider
// is empty. It returns 1 with args, which stays empty for the simulated market. On failure it
// returns 0 with a message in problem, and *key names the setting at fault; *key stays null when
// the only fault is a line too long for argsSize.
int LaunchServiceArguments(const LaunchSettings *settings, char *args, size_t argsSize, char *problem,
                           size_t problemSize, const char **key)
{
    const char *provider = settings->provider[0] ? settings->provider : LAUNCH_DEFAULT_PROVIDER;
    static const char *const tooLong = "The settings hold a value too long for the quote service's command line%s.";
    const char *unused;
    int ok = 1;

    // key is optional; writes go to a local when the caller passes null.
    if (!key)
        key = &unused;
    *key = NULL;
    args[0] = '\0';
    if (problemSize)
        problem[0] = '\0';
    if (!IsPlainName(provider)) {
        *key = "Provider";
        return Fail(args, problem, problemSize,
                    "\"%s\" is not a provider name (letters, digits, - and _ only): use simulated, csv, "
                    "yahoo or finnhub.",
                    provider);
    }
    if (EqualsIgnoringCase(provider, LAUNCH_PROVIDER_SIMULATED))
        return 1;
    if (EqualsIgnoringCase(provider, LAUNCH_PROVIDER_CSV)) {
        if (!settings->dataFolder[0]) {
            *key = "DataFolder";
            return Fail(args, problem, problemSize,
                        "Provider=csv needs DataFolder, the folder of your TICKER.csv files%s.", "");
        }
        ok = LaunchAppendArgument(args, argsSize, "--data") &&
             LaunchAppendArgument(args, argsSize, settings->dataFolder);
        return ok ? 1 : Fail(args, problem, problemSize, tooLong, "");
    }
    /* Only a live provider streams: csv and the simulated market ignore Stream. */
    int streamOff = EqualsIgnoringCase(settings->stream, "off");
    // An empty Stream counts as on; any text other than on or off, in any case, is refused.
    if (!streamOff && settings->stream[0] && !EqualsIgnoringCase(settings->stream, "on")) {
        *key = "Stream";
        return Fail(args, problem, problemSize, "\"Stream=%s\" is neither on nor off: write Stream=on or Stream=off.",
                    settings->stream);
    }
    ok = LaunchAppendArgument(args, argsSize, "--provider") && LaunchAppendArgument(args, argsSize, provider);
    if (ok && settings->keyFile[0])
        ok = LaunchAppendArgument(args, argsSize, "--key-file") &&
             LaunchAppendArgument(args, argsSize, settings->keyFile);
    if (ok && settings->providerUrl[0])
        ok = LaunchAppendArgument(args, argsSize, "--provider-url") &&
             LaunchAppendArgument(args, argsSize, settings->providerUrl);
    if (ok && settings->historyUrl[0])
        ok = LaunchAppendArgument(args, argsSize, "--history-url") &&
             LaunchAppendArgument(args, argsSize, settings->historyUrl);
    if (ok && streamOff)
        ok = LaunchAppendArgument(args, argsSize, "--no-stream");
    if (ok && settings->streamUrl[0])
        ok = LaunchAppendArgument(args, argsSize, "--stream-url") &&
             LaunchAppendArgument(args, argsSize, settings->streamUrl);
    return ok ? 1 : Fail(args, problem, problemSize, tooLong, "");
}

/* text[0..length) without blanks at both ends equals name, ignoring case. */
static int NameIs(const char *text, size_t length, const char *name)
{
    // Names of 64 characters or more never match, since the trimmed copy must fit here with its
    // terminator.
    char trimmed[64];
    while (length && (*text == ' ' || *text == '\t')) {
        text++;
        length--;
    }
    while (length && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        length--;
    if (length >= sizeof trimmed)
        return 0;  /* longer than any name asked for */
    memcpy(trimmed, text, length);
    trimmed[length] = '\0';
    return EqualsIgnoringCase(trimmed, name);
}

// Gives the 1-based number of the line that sets key in section, or 0 when there is none. Lines
// end at \n and a trailing \r is dropped. Lines that open with ; are skipped, and blanks around
// names and keys are ignored. Only the first section of that name counts.
int LaunchSettingLine(const char *text, size_t length, const char *section, const char *key)
{
    int line = 0, inSection = 0, sectionSeen = 0;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n')
            end++;
        line++;
        size_t stop = end > at && text[end - 1] == '\r' ? end - 1 : end;
        size_t first = at;
        while (first < stop && (text[first] == ' ' || text[first] == '\t'))
            first++;
        if (first < stop && text[first] == '[') {
            size_t close = first + 1;
            while (close < stop && text[close] != ']')
                close++;
            // Once the section has been left, sectionSeen stops a later header of the same name
            // from opening it again.
            if (inSection)
                sectionSeen = 1;
            // A header with no closing ] also ends the section.
            inSection = !sectionSeen && close < stop && NameIs(text + first + 1, close - first - 1, section);
        } else if (inSection && first < stop && text[first] != ';') {
            size_t equals = first;
            while (equals < stop && text[equals] != '=')
                equals++;
            if (equals < stop && NameIs(text + first, equals - first, key))
                return line;
        }
        at = end + 1;
    }
    return 0;
}

// Doubles the delay after each quick failure, up to the maximum. The delay goes back to the first
// step on the first restart (previousMs 0), or when the last run lasted at least the calm time.
unsigned LaunchRestartDelayMs(unsigned previousMs, unsigned long ranMs)
{
    if (previousMs == 0 || ranMs >= LAUNCH_RESTART_CALM_MS)
        return LAUNCH_RESTART_FIRST_MS;
    // At half the maximum or more, the maximum is returned, so doubling never passes it or
    // overflows.
    if (previousMs >= LAUNCH_RESTART_MAX_MS / 2)
        return LAUNCH_RESTART_MAX_MS;
    return previousMs * 2;
}

// Accepts an HTTP/1.x 200 answer whose body, after the first blank line, opens with "// [", either
// at once or after one newline. Any character is accepted as the minor version digit at offset 7.
int LaunchIsQuoteAnswer(const char *answer, size_t length)
{
    static const char marker[] = "\n// [";
    size_t i, bodyStart = 0;

    /* "HTTP/1.x 200" */
    if (length < 12 || memcmp(answer, "HTTP/1.", 7) != 0 || memcmp(answer + 8, " 200", 4) != 0)
        return 0;
    // Stopping at i + 3 < length keeps the 4-byte compare inside the answer; a found body always
    // starts at 4 or later, so 0 means not found.
    for (i = 0; i + 3 < length; i++) {
        if (memcmp(answer + i, "\r\n\r\n", 4) == 0) {
            bodyStart = i + 4;
            break;
        }
    }
    if (!bodyStart)
        return 0;
    /* The body opens with the line "// [", after an optional blank line. */
    if (length - bodyStart >= 4 && memcmp(answer + bodyStart, "// [", 4) == 0)
        return 1;
    return length - bodyStart >= sizeof marker - 1 && memcmp(answer + bodyStart, marker, sizeof marker - 1) == 0;
}

int LaunchFindListener(const LaunchTcpListener *rows, size_t count, unsigned short port, unsigned long *pid)
{
    const unsigned long loopback = 0x7F000001UL;
    const LaunchTcpListener *any = NULL;
    for (size_t i = 0; i < count; i++) {
        if (rows[i].port != port)
            continue;
        if (rows[i].address == loopback) {
            *pid = rows[i].pid;
            return 1;
        }
        if (rows[i].address == 0 && !any)
            any = &rows[i];
    }
    if (!any)
        return 0;
    *pid = any->pid;
    return 1;
}

int LaunchSameUser(const unsigned char *ownUser, size_t ownLength, const unsigned char *listenerUser,
                   size_t listenerLength)
{
    // A missing or empty identity never matches, even when both sides are missing or empty.
    if (!ownUser || !listenerUser || ownLength == 0 || ownLength != listenerLength)
        return 0;
    return memcmp(ownUser, listenerUser, ownLength) == 0;
}

static wchar_t FoldPathChar(wchar_t c)
{
    if (c == L'/')
        return L'\\';
    return c >= L'A' && c <= L'Z' ? (wchar_t)(c + 32) : c;
}

// True only when path names an entry directly inside folder, not the folder itself and not
// something deeper. Trailing separators on folder are ignored. With folder C:\App\, the path
// c:/app/svc.exe gives 1, while C:\App\sub\x.exe and C:\Apps\x give 0.
int LaunchInFolder(const wchar_t *path, const wchar_t *folder)
{
    size_t folderLength = wcslen(folder);
    while (folderLength > 0 && FoldPathChar(folder[folderLength - 1]) == L'\\')
        folderLength--;
    if (folderLength == 0 || !path[0])
        return 0;
    for (size_t i = 0; i < folderLength; i++) {
        if (!path[i] || FoldPathChar(path[i]) != FoldPathChar(folder[i]))
            return 0;
    }
    const wchar_t *name = path + folderLength;
    // The character right after the prefix must be a separator, so C:\App never matches C:\Apps.
    if (FoldPathChar(*name) != L'\\' || !name[1])
        return 0;
    for (name++; *name; name++) {
        if (FoldPathChar(*name) == L'\\')
            return 0;  /* in a folder below it */
    }
    return 1;
}

// Copies arg without one trailing quote. It returns 0 with out emptied (when size allows) if the
// result would be empty or would not fit with its terminator.
int LaunchStopFolder(const wchar_t *arg, wchar_t *out, size_t size)
{
    size_t length = wcslen(arg);
    if (length > 0 && arg[length - 1] == L'"')
        length--;
    if (size)
        out[0] = L'\0';
    if (length == 0 || length >= size)
        return 0;
    wmemcpy(out, arg, length);
    out[length] = L'\0';
    return 1;
}
