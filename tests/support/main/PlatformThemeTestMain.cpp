#include "TobrinUI/platformtheme/Qt6ctConfig.h"
#include "support/BackgroundWork.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An X server of the tests' own, on a display number it picks itself (no other test or desktop
// is disturbed, none disturbs these). Stopped when the tests end.
class OwnDisplay {
public:
    OwnDisplay()
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        m_server = ::fork();
        if (m_server == 0) {
            // The write end stays open across exec: Xvfb writes the display number to it.
            const int out = ::dup(pipe[1]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(out);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        std::string number;
        pollfd wait{pipe[0], POLLIN, 0};
        char c = 0;
        while (m_server > 0 && ::poll(&wait, 1, 30000) > 0 && ::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        if (!number.empty())
            m_display = ":" + number;
    }

    ~OwnDisplay()
    {
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
        }
    }

    const std::string &name() const { return m_display; }

private:
    pid_t m_server = -1;
    std::string m_display;
};

} // namespace

// For the tests that run the windows under a real X display and the qt6ct platform theme, with
// a qt6ct configuration of their own (a light colour scheme at the start).
int main(int argc, char **argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    OwnDisplay display;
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
