/*
 * Chooses how the program starts. --headless anywhere on the command line runs without a window.
 * Otherwise a display is required, except for help and version requests, which then run on Qt's
 * offscreen platform.
 */
#include "app/HeadlessSession.h"
#include "app/ui/CVellumarkApp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool HasArgument(int argc, char** argv, std::initializer_list<const char*> names)
{
    for (int i = 1; i < argc; ++i)
        for (const char* name : names)
            if (!std::strcmp(argv[i], name))
                return true;
    return false;
}

bool WantsOnlyText(int argc, char** argv)
{
    return HasArgument(argc, argv, {"--help", "-h", "--version"});
}
} // namespace

int main(int argc, char** argv)
{
    if (HasArgument(argc, argv, {"--headless"}))
        return RunHeadless(argc, argv);
    // Any of these variables counts as a display, including an explicit QT_QPA_PLATFORM choice.
    const bool hasDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    if (!hasDisplay && !WantsOnlyText(argc, argv)) {
        std::fprintf(stderr,
                     "vellumark: no display found. Start it from a desktop session, or run it without a window:\n"
                     "  vellumark --headless ...\n");
        return 2;
    }
    // Help or version output still goes through the window application, which needs a platform
    // even when nothing is shown.
    if (!hasDisplay)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CVellumarkApp app;
    return app.Run(argc, argv);
}
