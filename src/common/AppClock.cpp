#include "common/AppClock.h"

#include <ctime>

std::atomic<std::int64_t> g_appClock{static_cast<std::int64_t>(std::time(nullptr))};
