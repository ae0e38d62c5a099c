#pragma once

// The start of the mains whose suites run the windows on an X display of their own.

#include "OwnDisplay.h"
#include "support/BackgroundWork.h"

#include <QApplication>
#include <QByteArray>

#include <gmock/gmock.h>

#include <cstdio>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

namespace tobrin::test {

// Under LeakSanitizer: the windows on an X display draw through Mesa's software GL driver, which
// the GL library opens for a window and closes again before the process exits. A block the driver
// keeps for its life is then reported as a leak of an unknown module, which no suppression can
// name. Opened here first and never closed, the driver stays loaded to the check, which sees the
// block still held by it, so a leak of ours in these suites is still reported.
inline void keepSoftwareGlDriverLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    const QByteArray folders = qgetenv("LIBGL_DRIVERS_PATH");
    QByteArrayList candidates;
    for (const QByteArray &folder : folders.split(':'))
        if (!folder.isEmpty())
            candidates.append(folder + "/swrast_dri.so");
    candidates.append("/usr/lib/" TOBRIN_MULTIARCH "/dri/swrast_dri.so");
    for (const QByteArray &path : candidates)
        if (::dlopen(path.constData(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE))
            return;
#endif
}

// Runs the suite's tests on an X display of its own (Xvfb) on the xcb platform. `prepare` runs
// once the display is up and before the application is made (the suite's environment, the
// programs it runs on the display); what it returns is kept until the tests have run, and
// nothing in its place ends the run as failed. `started` runs once the application is made;
// false ends the run as failed too. Listing the tests starts nothing.
template<typename Prepare, typename Started>
int runOnOwnDisplay(int argc, char **argv, Prepare prepare, Started started)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    OwnDisplay display;
    if (display.name().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    const std::shared_ptr<void> kept = prepare(display.name());
    if (!kept)
        return 1;
    keepSoftwareGlDriverLoaded();
    QApplication app(argc, argv);
    if (!started())
        return 1;
    ::testing::UnitTest::GetInstance()->listeners().Append(new BackgroundWorkListener);
    return RUN_ALL_TESTS();
}

} // namespace tobrin::test
