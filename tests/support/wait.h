// The tests' one wait on a condition: no verdict from a wall clock, only a
// generous deadline for a condition that should come to hold. Test code only;
// builds on every host.
#ifndef QUOTARION_TESTS_SUPPORT_WAIT_H
#define QUOTARION_TESTS_SUPPORT_WAIT_H

#include <stdint.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Polls the condition every 5 ms until it holds or timeoutMs have passed;
// returns the condition's last answer.
inline bool WaitFor(const std::function<bool()> &condition, uint32_t timeoutMs = 20000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testsupport

#endif
