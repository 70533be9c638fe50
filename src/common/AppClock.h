#pragma once
#include "common/Clock.h"

// The program's clock: a SystemClock made during static initialisation, whose
// seconds start at the current time and advance with each tick of the main
// window's one-second timer. Whatever starts timed work (the merge scheduler,
// the shutdown countdown) takes this clock when it is made; a test puts a
// ManualClock in its place first, with ScopedAppClock.
extern Clock* g_appClock;

// Puts `clock` in the place of the program's clock for the life of this
// object. Tests only; made and ended while nothing runs on the clock.
class ScopedAppClock {
public:
    explicit ScopedAppClock(Clock& clock) : m_previous(g_appClock) { g_appClock = &clock; }
    ~ScopedAppClock() { g_appClock = m_previous; }
    ScopedAppClock(const ScopedAppClock&) = delete;
    ScopedAppClock& operator=(const ScopedAppClock&) = delete;

private:
    Clock* m_previous;
};
