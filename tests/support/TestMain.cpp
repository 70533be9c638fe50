// Entry point of every test binary: an application on the offscreen platform,
// and a power-off request that fails the test instead of reaching the system.
#include "platform/PowerOff.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VELLUMARK_NO_POWEROFF", "1");
    QApplication app(argc, argv);
    SetPowerOffHandlerForTesting([] { ADD_FAILURE() << "a test reached the real power-off request"; });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
