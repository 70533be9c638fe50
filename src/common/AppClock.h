#pragma once
#include <atomic>
#include <cstdint>

// The program's seconds clock: seconds since 1970 (UTC), set from the current
// time at start and advanced by one on each tick of the main window's one-second
// timer. Countdowns measure elapsed seconds as differences of it. Atomic, so
// worker threads read it whole while the UI thread advances it.
extern std::atomic<std::int64_t> g_appClock;
