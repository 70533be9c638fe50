/*
 * Divides merge waits by a process-wide speed factor, held at 1 or more, and sleeps for the scaled
 * time.
 */
#include "merge/MergeTiming.h"

#include <atomic>
#include <thread>

namespace MergeTiming {
namespace {
std::atomic<int> g_speedFactor{1};
}

void SetSpeedFactorForTesting(int factor)
{
    g_speedFactor = factor < 1 ? 1 : factor;
}

int Scaled(int milliseconds)
{
    // Integer division truncates, so 150 ms at factor 4 gives 37 ms.
    return milliseconds / g_speedFactor.load();
}

void SleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Scaled(milliseconds)));
}

} // namespace MergeTiming
