#include "OwnDisplayMain.h"

#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

// For the tests that need the windows as a desktop has them: an X display of the suite's own
// with a real window manager (openbox) stacking, framing and activating them. A test that wants
// a compositor as well starts one on the display named by TOBRIN_TEST_DISPLAY.
int main(int argc, char **argv)
{
    // Owned by the run, which stops it before the display goes.
    tobrin::test::DisplayProgram *windowManager = nullptr;
    return tobrin::test::runOnOwnDisplay(
        argc, argv,
        [&](const std::string &display) -> std::shared_ptr<void> {
            auto program = std::make_shared<tobrin::test::DisplayProgram>(display, "openbox");
            windowManager = program.get();
            qputenv("TOBRIN_TEST_DISPLAY", QByteArray::fromStdString(display));
            if (::geteuid() == 0)
                qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            return program;
        },
        [&] {
            if (windowManager->running())
                return true;
            std::fprintf(stderr, "openbox did not start\n");
            return false;
        });
}
