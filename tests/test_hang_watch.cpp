// The hang watch itself (support/hang_watch.cpp), seen from outside: the one case
// here waits for ever on a thread that never ends. It runs only under the check
// declared in tests/CMakeLists.txt (QUOTARION_HANG_PROBE=1, a limit of 3 s), which
// passes when the program ended by itself with the case's name, the threads still
// alive and, on Windows, a stack for each.
#include <gtest/gtest.h>

#include <stdlib.h>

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

TEST(HangWatchProbe, WaitsForEver)
{
    if (!getenv("QUOTARION_HANG_PROBE"))
        GTEST_SKIP() << "run by the hang watch's check alone";
    std::thread stuck(WaitForNothing);
    stuck.join();  // never returns: the watch must end the program
}

}  // namespace
