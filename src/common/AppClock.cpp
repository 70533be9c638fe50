/*
 * Defines the program's clock, pointing by default at a file-local SystemClock.
 */
#include "common/AppClock.h"

namespace {
SystemClock g_systemClock;
}

Clock* g_appClock = &g_systemClock;
