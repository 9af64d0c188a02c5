// A watch on every test case of a test program: a case that runs longer than its
// limit is reported with its name and the threads still alive (each with its
// stack, where the system lets us walk it), and the program ends at once with a
// failure. A hang then costs minutes, not the whole run's time-out, and the log
// alone says where it hung.
//
// Linked into every test program (tests/CMakeLists.txt); it registers itself with
// GoogleTest before main runs. The limit is QUOTARION_CASE_LIMIT_S seconds (the
// test's CMake declaration sets it; 120 when unset). The watch is a thread of its
// own that looks once a second: it judges nothing of the code under test, it only
// stops a run that can no longer end by itself.
//
// The watch also covers the program's end: after the last case, the exit's own
// work (handlers registered with atexit, static destructors, the runtime's
// clean-up) runs under the same limit, so a program whose cases all passed but
// which never ends is reported with its threads' stacks instead of waiting for
// CTest's time-out. The process's very last step, once the system has ended
// every other thread, is out of the watch's reach.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <dbghelp.h>
#include <tlhelp32.h>

#include <cxxabi.h>

#include <algorithm>
#include <vector>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace {

std::atomic<long long> gCaseStartMs{0};  // 0: no case runs
char gCaseName[512];                     // written before gCaseStartMs is set
int gLimitS = 120;

long long NowMs()
{
#ifdef _WIN32
    return (long long)GetTickCount64();
#else
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

#ifdef _WIN32
// ---- Windows: each thread's start, and its stack by the unwind tables ----

typedef BOOL(WINAPI *SymInitializeFn)(HANDLE, PCSTR, BOOL);
typedef BOOL(WINAPI *SymFromAddrFn)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
typedef DWORD(WINAPI *SymSetOptionsFn)(DWORD);
typedef LONG(NTAPI *NtQueryInformationThreadFn)(HANDLE, int, PVOID, ULONG, PULONG);

SymFromAddrFn pSymFromAddr;

// The functions of this program, by address, from its file's COFF symbol table
// (the mingw linkers keep one; dbghelp under Wine reads no DWARF names).
struct FunctionName {
    DWORD rva;
    std::string name;
};
std::vector<FunctionName> gFunctions;

void LoadOwnFunctions()
{
    char path[MAX_PATH];
    if (!GetModuleFileNameA(NULL, path, sizeof path))
        return;
    FILE *file = fopen(path, "rb");
    if (!file)
        return;
    std::vector<unsigned char> image;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        image.insert(image.end(), chunk, chunk + n);
    fclose(file);
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)image.data();
    if ((size_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS64) > image.size())
        return;
    const IMAGE_NT_HEADERS64 *nt = (const IMAGE_NT_HEADERS64 *)(image.data() + dos->e_lfanew);
    const IMAGE_FILE_HEADER &header = nt->FileHeader;
    const IMAGE_SECTION_HEADER *sections = IMAGE_FIRST_SECTION(nt);
    size_t symbols = header.PointerToSymbolTable;
    size_t strings = symbols + (size_t)header.NumberOfSymbols * IMAGE_SIZEOF_SYMBOL;
    if (!symbols || strings + 4 > image.size())
        return;
    for (DWORD i = 0; i < header.NumberOfSymbols; i++) {
        const IMAGE_SYMBOL *symbol = (const IMAGE_SYMBOL *)(image.data() + symbols + (size_t)i * IMAGE_SIZEOF_SYMBOL);
        int section = symbol->SectionNumber;
        if (ISFCN(symbol->Type) && section > 0 && section <= header.NumberOfSections) {
            std::string name;
            if (symbol->N.Name.Short) {
                name.assign((const char *)symbol->N.ShortName, strnlen((const char *)symbol->N.ShortName, 8));
            } else if (strings + symbol->N.Name.Long < image.size()) {
                const char *text = (const char *)image.data() + strings + symbol->N.Name.Long;
                name.assign(text, strnlen(text, image.size() - (strings + symbol->N.Name.Long)));
            }
            int status = 0;
            char *plain = abi::__cxa_demangle(name.c_str(), NULL, NULL, &status);
            if (plain && status == 0)
                name = plain;
            free(plain);
            gFunctions.push_back({sections[section - 1].VirtualAddress + symbol->Value, name});
        }
        i += symbol->NumberOfAuxSymbols;
    }
    std::sort(gFunctions.begin(), gFunctions.end(),
              [](const FunctionName &a, const FunctionName &b) { return a.rva < b.rva; });
}

// The function of this program holding rva, or null.
const FunctionName *OwnFunction(DWORD rva)
{
    auto after = std::upper_bound(gFunctions.begin(), gFunctions.end(), rva,
                                  [](DWORD value, const FunctionName &f) { return value < f.rva; });
    return after == gFunctions.begin() ? NULL : &*(after - 1);
}

void LoadSymbols()
{
    HMODULE dbghelp = LoadLibraryA("dbghelp.dll");
    if (!dbghelp)
        return;
    auto init = (SymInitializeFn)(void *)GetProcAddress(dbghelp, "SymInitialize");
    auto options = (SymSetOptionsFn)(void *)GetProcAddress(dbghelp, "SymSetOptions");
    pSymFromAddr = (SymFromAddrFn)(void *)GetProcAddress(dbghelp, "SymFromAddr");
    if (options)
        options(0x00000002 /* SYMOPT_UNDNAME */ | 0x00000004 /* SYMOPT_DEFERRED_LOADS */);
    if (!init || !pSymFromAddr || !init(GetCurrentProcess(), NULL, TRUE))
        pSymFromAddr = NULL;
}

// "module!symbol+0x12" or "module+0x1234" (addr2line takes the module offset).
void Describe(DWORD64 address, char *out, size_t size)
{
    HMODULE module = NULL;
    char path[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)address, &module))
        GetModuleFileNameA(module, path, sizeof path);
    const char *name = strrchr(path, '\\');
    name = name ? name + 1 : path;
    union {
        SYMBOL_INFO info;
        char bytes[sizeof(SYMBOL_INFO) + 256];
    } symbol;
    memset(&symbol, 0, sizeof symbol);
    symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol.info.MaxNameLen = 255;
    DWORD64 displacement = 0;
    const FunctionName *own = module == GetModuleHandleA(NULL) ? OwnFunction((DWORD)(address - (DWORD64)(uintptr_t)module)) : NULL;
    if (own)
        snprintf(out, size, "%s!%s+0x%llx", name, own->name.c_str(),
                 (unsigned long long)(address - (DWORD64)(uintptr_t)module - own->rva));
    else if (pSymFromAddr && pSymFromAddr(GetCurrentProcess(), address, &displacement, &symbol.info))
        snprintf(out, size, "%s!%s+0x%llx", name, symbol.info.Name, (unsigned long long)displacement);
    else
        snprintf(out, size, "%s+0x%llx", name, (unsigned long long)(address - (DWORD64)(uintptr_t)module));
}

void PrintStack(CONTEXT context)
{
    for (int frame = 0; frame < 24 && context.Rip; frame++) {
        char text[400];
        Describe(context.Rip, text, sizeof text);
        fprintf(stderr, "      #%-2d %s\n", frame, text);
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, NULL);
        if (!function) {
            // A leaf function: the return address is on top of the stack.
            context.Rip = *(DWORD64 *)(uintptr_t)context.Rsp;
            context.Rsp += 8;
            continue;
        }
        PVOID handlerData = NULL;
        DWORD64 establisher = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &establisher,
                         NULL);
    }
}

void PrintThreads()
{
    LoadSymbols();
    LoadOwnFunctions();
    auto query = (NtQueryInformationThreadFn)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                                     "NtQueryInformationThread");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    DWORD self = GetCurrentThreadId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == self)
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE,
                                   entry.th32ThreadID);
        if (!thread) {
            fprintf(stderr, "  thread %lu (cannot be opened)\n", entry.th32ThreadID);
            continue;
        }
        PVOID start = NULL;
        char startText[400] = "?";
        if (query && query(thread, 9 /* ThreadQuerySetWin32StartAddress */, &start, sizeof start, NULL) == 0)
            Describe((DWORD64)(uintptr_t)start, startText, sizeof startText);
        fprintf(stderr, "  thread %lu, started at %s\n", entry.th32ThreadID, startText);
        // The context is taken while the thread is held, the walk after it runs
        // again: a hung thread stays where it is, and a walk never holds a
        // thread that may own a lock the walk itself needs.
        CONTEXT context;
        memset(&context, 0, sizeof context);
        context.ContextFlags = CONTEXT_FULL;
        BOOL got = FALSE;
        if (SuspendThread(thread) != (DWORD)-1) {
            got = GetThreadContext(thread, &context);
            ResumeThread(thread);
        }
        if (got)
            PrintStack(context);
        fflush(stderr);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
}

[[noreturn]] void EndProgram()
{
    TerminateProcess(GetCurrentProcess(), 3);
    ExitProcess(3);
}

#else
// ---- Elsewhere (the native pure tests): each thread's name and where it waits ----

std::string ReadSmall(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "r");
    if (!file)
        return "?";
    char text[256];
    size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = '\0';
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' '))
        text[--n] = '\0';
    return text;
}

void PrintThreads()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return;
    while (struct dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::string base = std::string("/proc/self/task/") + task->d_name;
        fprintf(stderr, "  thread %s (%s), waiting in %s\n", task->d_name, ReadSmall(base + "/comm").c_str(),
                ReadSmall(base + "/wchan").c_str());
    }
    closedir(tasks);
}

[[noreturn]] void EndProgram()
{
    _exit(3);
}
#endif

void Report(long long ranMs)
{
    fprintf(stderr,
            "\n[  HANG    ] %s has run for %lld s, past its limit of %d s (QUOTARION_CASE_LIMIT_S); "
            "the threads still alive:\n",
            gCaseName, ranMs / 1000, gLimitS);
    fflush(stderr);
    PrintThreads();
    fprintf(stderr, "[  HANG    ] %s: the test program ends here, failed.\n", gCaseName);
    fflush(stderr);
    fflush(stdout);
}

void Watch()
{
    for (;;) {
#ifdef _WIN32
        Sleep(1000);
#else
        std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
        long long start = gCaseStartMs.load();
        if (start == 0)
            continue;
        long long ran = NowMs() - start;
        if (ran > (long long)gLimitS * 1000) {
            Report(ran);
            EndProgram();
        }
    }
}

class HangWatch : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest &) override
    {
        const char *limit = getenv("QUOTARION_CASE_LIMIT_S");
        if (limit && atoi(limit) > 0)
            gLimitS = atoi(limit);
#ifdef _WIN32
        HANDLE thread = CreateThread(
            NULL, 0,
            [](LPVOID) -> DWORD {
                Watch();
                return 0;
            },
            NULL, 0, NULL);
        if (thread)
            CloseHandle(thread);
#else
        std::thread(Watch).detach();
#endif
    }
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        snprintf(gCaseName, sizeof gCaseName, "%s.%s", info.test_suite_name(), info.name());
        gCaseStartMs = NowMs();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        gCaseStartMs = 0;
    }
    void OnTestProgramEnd(const ::testing::UnitTest &) override
    {
        snprintf(gCaseName, sizeof gCaseName, "The test program's end (after its last case)");
        gCaseStartMs = NowMs();
    }
};

struct Register {
    Register()
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch);
    }
} registerHangWatch;

}  // namespace
