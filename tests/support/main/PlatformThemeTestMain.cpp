#include "OwnDisplay.h"
#include "TobrinUI/platformtheme/Qt6ctConfig.h"
#include "support/BackgroundWork.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <cstdio>

// For the tests that run the windows under a real X display and the qt6ct platform theme, with
// a qt6ct configuration of their own (a light colour scheme at the start).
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
    QTemporaryDir config;
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QPA_PLATFORMTHEME", "qt6ct");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    if (!config.isValid() || !tobrin::test::qt6ct::useScheme(false)) {
        std::fprintf(stderr, "the qt6ct configuration could not be written\n");
        return 1;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(new tobrin::test::BackgroundWorkListener);
        result = RUN_ALL_TESTS();
    }
    return result;
}
