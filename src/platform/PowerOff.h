#pragma once
#include <functional>

// Asks the login manager (org.freedesktop.login1 on the system bus) to power the
// computer off. Failures are ignored. Tests replace the request with a handler of
// their own; with the environment variable VELLUMARK_NO_POWEROFF set, the real
// request is never sent.
void RequestPowerOff();

using PowerOffHandler = std::function<void()>;
// Replaces the real request (an empty handler restores it). Test code only.
void SetPowerOffHandlerForTesting(PowerOffHandler handler);
