#pragma once
#include "common/ThreadFlags.h"

#include <functional>

// One thread that steps the fast progress counts of every running job, one
// value each per kFastCountStepMs, shown a few steps' worth at a time. A
// hundred workers each sleeping 10 ms per value would wake the kernel ten
// thousand times a second; this way one thread wakes twenty times a second, and
// a waiting worker not at all.
namespace ProgressClock {

enum class CountResult { Done, Stopped, Failed };

// What follows the last value: `begin` runs on the clock's thread one step
// after it, then the caller waits `milliseconds` more, to about a step. Stops
// are not looked at during the hold: the count is over by then.
struct Hold {
    std::function<void()> begin;
    int milliseconds = 0;
};

// Calls show(first) at once, then show(first + 1) .. show(last) in order on the
// clock's thread, about one per step, and returns about one step after
// show(last), or after the hold. A stop in `flags` is seen before each value
// (Stopped: no more values shown); Failed when `show` or `hold.begin` threw.
// Neither may call into the clock. The waiting caller is woken once, at the end.
CountResult Count(const std::function<void(int)>& show, int first, int last, const ThreadFlagWord& flags,
                  const Hold& hold = {});

} // namespace ProgressClock
