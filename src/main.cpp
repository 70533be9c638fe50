#include "app/ui/CVellumarkApp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool WantsOnlyText(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--version"))
            return true;
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    const bool hasDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    if (!hasDisplay && !WantsOnlyText(argc, argv)) {
        std::fprintf(stderr,
                     "vellumark: no display found. Start it from a desktop session, or run it headless with\n"
                     "  QT_QPA_PLATFORM=offscreen vellumark ...   or   xvfb-run vellumark ...\n");
        return 2;
    }
    if (!hasDisplay)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CVellumarkApp app;
    return app.Run(argc, argv);
}
