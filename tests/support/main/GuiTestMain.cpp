#include "support/BackgroundWork.h"

#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    // The offscreen platform, with the options a test's registration gives it (its screens).
    if (!qgetenv("QT_QPA_PLATFORM").startsWith("offscreen"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new tobrin::test::BackgroundWorkListener);
    return RUN_ALL_TESTS();
}
