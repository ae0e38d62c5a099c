#include "reader/epub/ReaderScheme.h"
#include "reader/epub/WebEngineGlContext.h"
#include "support/BackgroundWork.h"

#include <QApplication>

#include <gmock/gmock.h>

#include <unistd.h>

// For the tests that run a real web engine: the offscreen platform, no GPU, and Chromium's
// sandbox off when the tests run as root (it refuses to start otherwise).
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --num-raster-threads=1");
    // As the application starts: the web engine's GL context is made with the first profile.
    tobrin::deferWebEngineGlContext();
    tobrin::registerReaderScheme();
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new tobrin::test::BackgroundWorkListener);
    return RUN_ALL_TESTS();
}
