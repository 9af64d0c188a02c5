// The hang watch itself (support/hang_watch.cpp), seen from outside. Two probes,
// each run only under its check declared in tests/CMakeLists.txt (a limit of 3 s):
// with QUOTARION_HANG_PROBE=1 a case waits for ever on a thread that never ends;
// with QUOTARION_HANG_PROBE=end every case passes but the program's exit never
// finishes. Each check passes when the program ended by itself with the hang's
// name, the threads still alive and, on Windows, a stack for each.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> gNever{false};

void WaitForNothing()
{
    while (!gNever)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

const char *Probe()
{
    const char *probe = getenv("QUOTARION_HANG_PROBE");
    return probe ? probe : "";
}

TEST(HangWatchProbe, WaitsForEver)
{
    if (strcmp(Probe(), "1") != 0)
        GTEST_SKIP() << "run by the hang watch's check alone";
    std::thread stuck(WaitForNothing);
    stuck.join();  // never returns: the watch must end the program
}

TEST(HangWatchProbe, ExitNeverEnds)
{
    if (strcmp(Probe(), "end") != 0)
        GTEST_SKIP() << "run by the hang watch's check alone";
    // Runs inside exit(), after every case has passed: the watch must end it.
    atexit(WaitForNothing);
}

}  // namespace
