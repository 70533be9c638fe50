#pragma once
#include "common/ThreadFlags.h"

#include <functional>

// One thread that steps the fast progress counts of every running job, one
// value each per kFastCountStepMs. A hundred workers each sleeping 10 ms per
// value would wake the kernel ten thousand times a second; this way one thread
// wakes a hundred times a second, and a waiting worker not at all.
namespace ProgressClock {

enum class CountResult { Done, Stopped, Failed };

// Calls show(first) at once, then show(first + 1) .. show(last) on the clock's
// thread, one per step, and returns one step after show(last). A stop in
// `flags` is seen before each value (Stopped: no more values shown); Failed
// when `show` threw. `show` must not call into the clock.
CountResult Count(const std::function<void(int)>& show, int first, int last, const ThreadFlagWord& flags);

} // namespace ProgressClock
