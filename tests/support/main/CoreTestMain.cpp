/*
 * Runs the linked GoogleTest tests under a QCoreApplication, without a GUI, adding
 * BackgroundWorkListener first.
 */
#include "support/BackgroundWork.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new tobrin::test::BackgroundWorkListener);
    return RUN_ALL_TESTS();
}
