#include "OwnDisplay.h"
#include "support/BackgroundWork.h"

#include <QApplication>

#include <gmock/gmock.h>

#include <cstdio>

#include <unistd.h>

// For the tests that need the windows as a desktop has them: an X display of the suite's own
// with a real window manager (openbox) stacking, framing and activating them. A test that wants
// a compositor as well starts one on the display named by TOBRIN_TEST_DISPLAY.
int main(int argc, char **argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    tobrin::test::OwnDisplay display;
    if (display.name().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    tobrin::test::DisplayProgram windowManager(display.name(), "openbox");
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    qputenv("TOBRIN_TEST_DISPLAY", QByteArray::fromStdString(display.name()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    int result = 0;
    {
        QApplication app(argc, argv);
        if (!windowManager.running()) {
            std::fprintf(stderr, "openbox did not start\n");
            return 1;
        }
        ::testing::UnitTest::GetInstance()->listeners().Append(new tobrin::test::BackgroundWorkListener);
        result = RUN_ALL_TESTS();
    }
    return result;
}
