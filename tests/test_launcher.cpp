// The launcher's decisions: the quote service's arguments from the settings,
// the quoting of one argument, and telling a quote service on port 80 from
// another program.
#include "launcher/launch_args.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// Each row pairs one argument with the exact text LaunchAppendArgument must add to an empty line
// for it; the same table feeds the Windows round trip further down.
struct QuoteCase {
    const char *arg;
    const char *quoted;
};

// Rows: plain options and paths without blanks stay bare; a blank, a tab or an empty argument
// brings quotes; backslashes before a quote are doubled and the quote escaped, so two backslashes
// then a quote come out as five backslashes then the quote; a trailing backslash inside quotes is
// doubled.
const QuoteCase kQuoteCases[] = {
    {"--provider", "--provider"},
    {"C:\\Users\\Ann\\AppData\\Roaming\\Quotarion\\finnhub.key", "C:\\Users\\Ann\\AppData\\Roaming\\Quotarion\\finnhub.key"},
    {"C:\\My Prices", "\"C:\\My Prices\""},
    {"C:\\My Prices\\", "\"C:\\My Prices\\\\\""},
    {"", "\"\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
    {"tab\there", "\"tab\there\""},
};

// Each case starts from an empty line, so no separating blank is expected; a return of 1 means the
// whole argument was appended.
TEST(LaunchAppendArgument, QuotesOnlyWhatTheSplitterWouldCut)
{
    for (const QuoteCase &c : kQuoteCases) {
        // A fresh buffer on every pass keeps one case's text out of the next.
        char line[256] = "";
        ASSERT_EQ(LaunchAppendArgument(line, sizeof line, c.arg), 1) << c.arg;
        EXPECT_STREQ(line, c.quoted) << c.arg;
    }
}

// The first call writes into an empty line with no blank before it, and the second call adds
// exactly one blank between the two arguments.
TEST(LaunchAppendArgument, SeparatesArgumentsWithOneBlank)
{
    char line[256] = "";
    ASSERT_EQ(LaunchAppendArgument(line, sizeof line, "--data"), 1);
    ASSERT_EQ(LaunchAppendArgument(line, sizeof line, "D:\\csv files"), 1);
    EXPECT_STREQ(line, "--data \"D:\\csv files\"");
}

TEST(LaunchAppendArgument, WhatDoesNotFitLeavesTheLineAsItWas)
{
    // The buffer holds 15 characters. "C:\a long folder" is 16 characters, 18 once quoted, so 6 +
    // 1 + 18 = 25 cannot fit; the call returns 0 and the line is unchanged, so an append is all or
    // nothing.
    char line[16] = "--data";
    EXPECT_EQ(LaunchAppendArgument(line, sizeof line, "C:\\a long folder"), 0);
    EXPECT_STREQ(line, "--data");
    // Exactly full: 6 + 1 + 8 characters and the terminator.
    EXPECT_EQ(LaunchAppendArgument(line, sizeof line, "12345678"), 1);
    EXPECT_STREQ(line, "--data 12345678");
    // Once the line is full, even "x" needs a blank as well and is refused with the line kept
    // whole.
    EXPECT_EQ(LaunchAppendArgument(line, sizeof line, "x"), 0);
    EXPECT_STREQ(line, "--data 12345678");
}

#ifdef _WIN32
// Windows' own splitter gives every argument back exactly.
TEST(LaunchAppendArgument, WindowsSplitsTheLineBackIntoTheArguments)
{
    // The line starts with a program name because argv[0] from CommandLineToArgvW is the program;
    // the check therefore starts at index 1 and expects one more entry than the table has.
    char line[1024] = "QuoteServer.exe";
    for (const QuoteCase &c : kQuoteCases)
        ASSERT_EQ(LaunchAppendArgument(line, sizeof line, c.arg), 1);
    // CP_ACP is used both ways, and every case in the table is plain ASCII, so the conversion does
    // not change the bytes being compared.
    wchar_t wide[1024];
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, line, -1, wide, 1024), 0);
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW(wide, &count);
    ASSERT_NE(argv, nullptr);
    // Every argument, the empty one included, must come back as its own entry; a lost "" or a path
    // split at its blank would change this count.
    ASSERT_EQ(count, (int)(1 + sizeof kQuoteCases / sizeof kQuoteCases[0]));
    for (int i = 1; i < count; i++) {
        char back[512];
        WideCharToMultiByte(CP_ACP, 0, argv[i], -1, back, sizeof back, NULL, NULL);
        EXPECT_STREQ(back, kQuoteCases[i - 1].arg) << line;
    }
    // The array from CommandLineToArgvW is released with LocalFree.
    LocalFree(argv);
}
#endif

// Defaults are empty strings, so a case names only the fields it needs; strcpy expects every value
// to fit its field.
LaunchSettings Settings(const char *provider, const char *keyFile = "", const char *dataFolder = "",
                        const char *url = "", const char *historyUrl = "", const char *stream = "",
                        const char *streamUrl = "")
{
    LaunchSettings s;
    // Zeroing first leaves every field of LaunchSettings, including any this helper does not fill,
    // empty and terminated.
    memset(&s, 0, sizeof s);
    strcpy(s.provider, provider);
    strcpy(s.keyFile, keyFile);
    strcpy(s.dataFolder, dataFolder);
    strcpy(s.providerUrl, url);
    strcpy(s.historyUrl, historyUrl);
    strcpy(s.stream, stream);
    strcpy(s.streamUrl, streamUrl);
    return s;
}

TEST(LaunchServiceArguments, EachProviderGetsItsOwnOptions)
{
    // Each case names the settings and the exact argument line expected; an empty expected line
    // means the service is started with no arguments at all.
    struct Case {
        const char *label;
        LaunchSettings settings;
        const char *args;
    } cases[] = {
        {"nothing set: the keyless live provider", Settings(""), "--provider yahoo"},
        {"simulated", Settings("simulated"), ""},
        {"simulated in capitals", Settings("Simulated"), ""},
        {"simulated ignores a key file", Settings("simulated", "C:\\k.key"), ""},
        {"csv", Settings("csv", "", "C:\\Users\\Ann\\My Prices"), "--data \"C:\\Users\\Ann\\My Prices\""},
        {"yahoo", Settings("yahoo"), "--provider yahoo"},
        {"finnhub with its key file", Settings("finnhub", "C:\\Users\\Ann\\AppData\\Roaming\\Quotarion\\finnhub.key"),
         "--provider finnhub --key-file C:\\Users\\Ann\\AppData\\Roaming\\Quotarion\\finnhub.key"},
        {"a local provider address", Settings("yahoo", "", "", "https://localhost:8443"),
         "--provider yahoo --provider-url https://localhost:8443"},
        {"finnhub's histories from their own address", Settings("finnhub", "k.key", "", "https://localhost:1", "https://127.0.0.1:2"),
         "--provider finnhub --key-file k.key --provider-url https://localhost:1 --history-url https://127.0.0.1:2"},
        {"another provider name passes through", Settings("some_feed-2"), "--provider some_feed-2"},
        // The real-time stream: on unless Stream says off; its address only when set.
        {"stream on", Settings("yahoo", "", "", "", "", "on"), "--provider yahoo"},
        {"stream off", Settings("yahoo", "", "", "", "", "off"), "--provider yahoo --no-stream"},
        {"stream OFF in capitals", Settings("finnhub", "k.key", "", "", "", "OFF"),
         "--provider finnhub --key-file k.key --no-stream"},
        {"a stream address", Settings("finnhub", "k.key", "", "", "", "", "wss://localhost:9443/ws"),
         "--provider finnhub --key-file k.key --stream-url wss://localhost:9443/ws"},
        {"a provider address alone: the service decides about the stream",
         Settings("finnhub", "k.key", "", "https://localhost:1"), "--provider finnhub --key-file k.key --provider-url https://localhost:1"},
        {"every option at once", Settings("finnhub", "C:\\My Keys\\f.key", "", "https://localhost:1", "https://localhost:2", "Off", "ws://127.0.0.1:3/a b"),
         "--provider finnhub --key-file \"C:\\My Keys\\f.key\" --provider-url https://localhost:1 --history-url "
         "https://localhost:2 --no-stream --stream-url \"ws://127.0.0.1:3/a b\""},
        {"the simulated market does not stream", Settings("simulated", "", "", "", "", "off", "ws://localhost:1"), ""},
        {"nor do csv files", Settings("csv", "", "D:\\csv", "", "", "off", "ws://localhost:1"), "--data D:\\csv"},
    };
    for (const Case &c : cases) {
        // Both buffers start as "junk", so the checks prove that the call overwrites the arguments
        // and clears the problem on success.
        char args[LAUNCH_ARGS_MAX] = "junk", problem[LAUNCH_PROBLEM_MAX] = "junk";
        // NULL as the last argument asks for no setting name; the refusal test below passes a
        // pointer instead.
        EXPECT_EQ(LaunchServiceArguments(&c.settings, args, sizeof args, problem, sizeof problem, NULL), 1) << c.label;
        EXPECT_STREQ(args, c.args) << c.label;
        EXPECT_STREQ(problem, "") << c.label;
    }
}

TEST(LaunchServiceArguments, UnusableSettingsGiveTheUserASentenceAndNoArguments)
{
    // inProblem is a fragment the user's sentence must contain, and key is the setting the call
    // must name as the one at fault.
    struct Case {
        const char *label;
        LaunchSettings settings;
        const char *inProblem, *key;
    } cases[] = {
        {"csv without a folder", Settings("csv"), "DataFolder", "DataFolder"},
        {"a provider with a blank", Settings("yahoo --port 81"), "not a provider name", "Provider"},
        {"a provider that is an option", Settings("--allow-remote"), "not a provider name", "Provider"},
        {"a provider with a quote", Settings("ya\"hoo"), "not a provider name", "Provider"},
        {"a stream neither on nor off", Settings("yahoo", "", "", "", "", "no"), "Stream=on or Stream=off", "Stream"},
        {"a stream switch with a typo", Settings("finnhub", "k.key", "", "", "", "of"), "\"Stream=of\"", "Stream"},
    };
    for (const Case &c : cases) {
        char args[LAUNCH_ARGS_MAX] = "junk", problem[LAUNCH_PROBLEM_MAX] = "";
        EXPECT_EQ(LaunchServiceArguments(&c.settings, args, sizeof args, problem, sizeof problem, NULL), 0) << c.label;
        // A refusal must leave the argument line empty, not half built.
        EXPECT_STREQ(args, "") << c.label;
        // Only a fragment is checked, so the wording around it can change without breaking the
        // test.
        EXPECT_NE(strstr(problem, c.inProblem), nullptr) << c.label << ": " << problem;
        // key and args are reset to "junk" so this second call must write the setting's name
        // itself rather than pass by leaving an old value.
        const char *key = "junk";
        strcpy(args, "junk");
        EXPECT_EQ(LaunchServiceArguments(&c.settings, args, sizeof args, problem, sizeof problem, &key), 0);
        EXPECT_STREQ(key, c.key) << c.label;
    }
    // Usable settings name no setting.
    const LaunchSettings usable[] = {Settings("simulated"), Settings("csv", "", "C:\\data"), Settings("yahoo")};
    for (const LaunchSettings &settings : usable) {
        char args[LAUNCH_ARGS_MAX], problem[LAUNCH_PROBLEM_MAX];
        const char *key = "junk";
        EXPECT_EQ(LaunchServiceArguments(&settings, args, sizeof args, problem, sizeof problem, &key), 1);
        // On success the name is set to null, not left as it was.
        EXPECT_EQ(key, nullptr) << settings.provider;
    }
}

// The line a bad setting is on, as the profile reader finds it, so the
// message can name it.
TEST(LaunchSettingLine, TheLineOfAKeyInItsSection)
{
    const std::string ini = "; comment Provider=x\r\n"
                            "[Other]\r\n"
                            "Provider=elsewhere\r\n"
                            "[ quoteservice ]\r\n"
                            ";Provider=commented\r\n"
                            "  provider = yah oo\r\n"
                            "Stream=of\n"
                            "Provider=second\r\n"
                            "[QuoteService]\r\n"
                            "DataFolder=C:\\late\r\n"
                            "StreamUrl";
    struct Case {
        const char *section, *key;
        int line;
    } cases[] = {
        {"QuoteService", "Provider", 6}, {"QuoteService", "Stream", 7}, {"QuoteService", "DataFolder", 0},
        {"Other", "Provider", 3},        {"QuoteService", "KeyFile", 0}, {"Missing", "Provider", 0},
        {"QuoteService", "StreamUrl", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LaunchSettingLine(ini.data(), ini.size(), c.section, c.key), c.line) << c.section << " " << c.key;
    // Empty text finds nothing, which is 0.
    EXPECT_EQ(LaunchSettingLine("", 0, "QuoteService", "Provider"), 0);
    const char unix[] = "[QuoteService]\nStream=maybe";  // last line without an end
    // sizeof unix - 1 leaves out the terminator, so the length counts only the text; lines count
    // from 1, and a last line without an end still counts.
    EXPECT_EQ(LaunchSettingLine(unix, sizeof unix - 1, "QuoteService", "Stream"), 2);
}

// The delays before each restart of a service that keeps ending: growing from
// 1 s to at most 60 s, and from 1 s again after a calm run.
TEST(LaunchRestartDelay, GrowsToAMinuteAndStartsAgainAfterACalmRun)
{
    // Starting from 0, each doubling gives the next value until 32000 would double to 64000 and
    // the result is held at 60000.
    unsigned delay = 0;
    const unsigned expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (unsigned want : expected) {
        // 500 ms is shorter than a calm run, so every restart counts as another quick ending and
        // the delay keeps growing.
        delay = LaunchRestartDelayMs(delay, 500);  // each run ends within a second
        EXPECT_EQ(delay, want);
    }
    // previous is the last delay in milliseconds, ran is how long the service ran before it ended,
    // and want is the next delay.
    struct Case {
        unsigned previous;
        unsigned long ran;
        unsigned want;
    } cases[] = {
        {0, 0, 1000},
        {0, LAUNCH_RESTART_CALM_MS * 10, 1000},
        {60000, LAUNCH_RESTART_CALM_MS, 1000},       // a calm run starts the sequence again
        {60000, LAUNCH_RESTART_CALM_MS - 1, 60000},  // not quite
        {1000, 59000, 2000},
        {29999, 0, 59998},
        {30000, 0, 60000},
        {4000000000u, 0, 60000},                      // never past the cap, never overflowing
    };
    // Traced: 29999 doubles to 59998, under the cap; 30000 meets the cap at 60000; 4000000000
    // doubled would not fit a 32-bit unsigned yet must give 60000; 1000 after 59000 ms still
    // doubles, so 59000 ms is not yet a calm run.
    for (const Case &c : cases)
        EXPECT_EQ(LaunchRestartDelayMs(c.previous, c.ran), c.want) << c.previous << " after " << c.ran;
}

TEST(LaunchServiceArguments, ArgumentsThatDoNotFitAreRefused)
{
    // LAUNCH_PATH_MAX - 1 characters fill the field exactly, leaving room only for its terminator.
    std::string folder(LAUNCH_PATH_MAX - 1, 'x');
    LaunchSettings s = Settings("yahoo", "", "", "");
    // memcpy copies the terminator too, putting the long value into keyFile while every other
    // field stays as Settings left it.
    memcpy(s.keyFile, folder.c_str(), folder.size() + 1);
    // 64 bytes of arguments cannot hold a full-length key file after "--provider yahoo", so the
    // call must refuse.
    char args[64], problem[LAUNCH_PROBLEM_MAX] = "";
    // The refusal is whole: the arguments come back empty and the sentence says "too long".
    EXPECT_EQ(LaunchServiceArguments(&s, args, sizeof args, problem, sizeof problem, NULL), 0);
    EXPECT_STREQ(args, "");
    EXPECT_NE(strstr(problem, "too long"), nullptr) << problem;
}

TEST(LaunchIsQuoteAnswer, TellsAQuoteServiceFromOtherPrograms)
{
    // answer is the raw bytes read back from a program on the port, header and body together.
    struct Case {
        const char *label;
        const char *answer;
        int isQuote;
    } cases[] = {
        {"the service's quote answer",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\n\n// [\n{\n\"id\": \"1\"\n", 1},
        {"an empty quote list", "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n// [\n]\n", 1},
        {"HTTP/1.1 answer", "HTTP/1.1 200 OK\r\n\r\n// [\n]\n", 1},
        {"a web server's 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found", 0},
        {"a web page", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<!DOCTYPE html><html>", 0},
        {"a header cut short", "HTTP/1.0 200 OK\r\nContent-Le", 0},
        {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", 0},
        {"nothing", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LaunchIsQuoteAnswer(c.answer, strlen(c.answer)), c.isQuote) << c.label;
}

TEST(LaunchFindListener, TheProcessALoopbackConnectionReaches)
{
    const unsigned long lo = 0x7F000001UL, any = 0, lan = 0xC0A80114UL;  // 127.0.0.1, 0.0.0.0, 192.168.1.20
    // Each row lists an address, a port and the owning process id; found says whether a process on
    // port 80 is reached from loopback and pid is the owner expected when it is.
    struct Case {
        const char *label;
        std::vector<LaunchTcpListener> rows;
        int found;
        unsigned long pid;
    } cases[] = {
        {"nothing listens", {}, 0, 0},
        {"another port only", {{lo, 8080, 11}, {any, 443, 12}}, 0, 0},
        {"on loopback", {{lo, 8080, 11}, {lo, 80, 42}}, 1, 42},
        {"on every interface", {{any, 80, 43}}, 1, 43},
        {"loopback wins over every interface", {{any, 80, 43}, {lo, 80, 42}}, 1, 42},
        {"only another interface: not reached from loopback", {{lan, 80, 44}}, 0, 0},
        {"the table does not know the owner", {{lo, 80, 0}}, 1, 0},
    };
    for (const Case &c : cases) {
        // pid starts at 999, so a found row must write its owner, even the 0 of a row whose owner
        // is unknown; when nothing is found the value is not checked.
        unsigned long pid = 999;
        EXPECT_EQ(LaunchFindListener(c.rows.data(), c.rows.size(), 80, &pid), c.found) << c.label;
        if (c.found) {
            EXPECT_EQ(pid, c.pid) << c.label;
        }
    }
}

TEST(LaunchSameUser, OnlyAKnownOwnerThatIsThisUserIsTrusted)
{
    // Security ids as a token gives them: S-1-5-21-...-1001 and -1002.
    const unsigned char ann[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 7, 7, 7, 7, 0xE9, 3, 0, 0};
    const unsigned char bob[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 7, 7, 7, 7, 0xEA, 3, 0, 0};
    const unsigned char system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    // Ids must match in length as well as bytes: the same id with its last four bytes dropped is
    // refused, and a missing id on either side always refuses.
    EXPECT_EQ(LaunchSameUser(ann, sizeof ann, ann, sizeof ann), 1);
    EXPECT_EQ(LaunchSameUser(ann, sizeof ann, bob, sizeof bob), 0) << "another user";
    EXPECT_EQ(LaunchSameUser(ann, sizeof ann, system, sizeof system), 0) << "a system service";
    EXPECT_EQ(LaunchSameUser(ann, sizeof ann, nullptr, 0), 0) << "an owner that could not be read";
    EXPECT_EQ(LaunchSameUser(nullptr, 0, ann, sizeof ann), 0) << "our own user unknown";
    EXPECT_EQ(LaunchSameUser(nullptr, 0, nullptr, 0), 0) << "neither known";
    EXPECT_EQ(LaunchSameUser(ann, sizeof ann - 4, ann, sizeof ann), 0) << "a prefix is not the same id";
}

TEST(LaunchInFolder, OnlyProgramsDirectlyInTheInstalledFolder)
{
    const wchar_t *folder = L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion";
    // A path counts only when it names a file directly inside the folder.
    struct Case {
        const wchar_t *path;
        const wchar_t *folder;
        int inFolder;
    } cases[] = {
        {L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\QuoteServer.exe", folder, 1},
        {L"c:\\users\\ann\\appdata\\local\\programs\\QUOTARION\\QuoteServer.exe", folder, 1},
        {L"C:/Users/Ann/AppData/Local/Programs/Quotarion/QuoteServer.exe", folder, 1},
        {L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\QuoteServer.exe",
         L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\", 1},
        {L"C:\\Users\\Ann\\Desktop\\Quotarion\\QuoteServer.exe", folder, 0},  // an unpacked zip elsewhere
        {L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion2\\QuoteServer.exe", folder, 0},
        {L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\old\\QuoteServer.exe", folder, 0},
        {L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\", folder, 0},
        {L"C:\\Users\\Ann\\AppData\\Local\\Programs", folder, 0},
        {L"C:\\QuoteServer.exe", L"", 0},
        {L"", folder, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(LaunchInFolder(cases[i].path, cases[i].folder), cases[i].inFolder) << "case " << i;
}

// The installer passes its folder quoted; one with a trailing backslash (a
// drive root, "Q:\") reaches the helper with the backslash taken for an escaped
// quote. The folder the helper then works on, and whether the service of that
// folder is found in it.
TEST(LaunchStopFolder, TheFolderAsTheSplitterHandsItOver)
{
    const wchar_t *installed = L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion";
    struct Case {
        const char *label;
        const wchar_t *arg;
        int ok;
        const wchar_t *folder;
        // Null where nothing valid comes out, and so no program lookup is tried.
        const wchar_t *service;  // a program of that folder
    } cases[] = {
        {"the installed folder", installed, 1, installed,
         L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\QuoteServer.exe"},
        {"with its trailing backslash", L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\", 1,
         L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\",
         L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\QuoteServer.exe"},
        {"\"DIR\\\" as it arrives", L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\"", 1, installed,
         L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Quotarion\\QuoteServer.exe"},
        {"\"Q:\\\", a drive root, as it arrives", L"Q:\"", 1, L"Q:", L"Q:\\QuoteServer.exe"},
        {"Q:\\ unquoted", L"Q:\\", 1, L"Q:\\", L"Q:\\QuoteServer.exe"},
        {"nothing", L"", 0, L"", nullptr},
        {"a quote alone", L"\"", 0, L"", nullptr},
    };
    for (const Case &c : cases) {
        // The buffer starts as "junk", so a refusal must clear it to an empty string.
        wchar_t folder[64] = L"junk";
        EXPECT_EQ(LaunchStopFolder(c.arg, folder, 64), c.ok) << c.label;
        EXPECT_EQ(std::wstring(folder), std::wstring(c.folder)) << c.label;
        if (c.service) {
            EXPECT_EQ(LaunchInFolder(c.service, folder), 1) << c.label;
        }
    }
    // The buffer holds 3 characters and a terminator; "C:\x" is 4 characters once the quote is
    // dropped, so it is refused and the output cleared rather than cut short.
    wchar_t small[4] = L"abc";
    EXPECT_EQ(LaunchStopFolder(L"C:\\x\"", small, 4), 0) << "a folder that does not fit";
    EXPECT_EQ(std::wstring(small), L"");
}

#ifdef _WIN32
// Windows' own splitter is what hands the folder over: "Q:\" arrives as Q:".
TEST(LaunchStopFolder, WindowsHandsAQuotedRootOverWithAQuote)
{
    int count = 0;
    // The installer's quoted drive root "Q:\" is split as the splitter sees it, so the escaped
    // quote stays in argv[2].
    LPWSTR *argv = CommandLineToArgvW(L"QuotarionLauncher.exe --stop-folder \"Q:\\\"", &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::wstring(argv[2]), L"Q:\"");
    wchar_t folder[16];
    // The splitter's real output must give a folder in which the drive root's service is found.
    EXPECT_EQ(LaunchStopFolder(argv[2], folder, 16), 1);
    EXPECT_EQ(LaunchInFolder(L"Q:\\QuoteServer.exe", folder), 1);
    // The array from CommandLineToArgvW is released with LocalFree.
    LocalFree(argv);
}
#endif

}  // namespace
