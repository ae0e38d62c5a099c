#include "support/BackgroundWork.h"

#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new tobrin::test::BackgroundWorkListener);
    return RUN_ALL_TESTS();
}
