#pragma once

// An X server of the tests' own, on a display number it picks itself (no other test or desktop
// is disturbed, none disturbs these), and programs run on it (a window manager, a compositor).
// Everything started here is stopped when its owner goes.

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tobrin::test {

class OwnDisplay {
public:
    OwnDisplay();
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay &) = delete;
    OwnDisplay &operator=(const OwnDisplay &) = delete;

    // ":N", or empty when Xvfb did not start.
    const std::string &name() const { return m_display; }

private:
    pid_t m_server = -1;
    std::string m_display;
};

// A program run on `display` with its output thrown away, stopped (SIGTERM, then waited for)
// when this goes. `running()` is false when it could not be started or has ended.
class DisplayProgram {
public:
    DisplayProgram(const std::string &display, const char *program);
    ~DisplayProgram();
    DisplayProgram(const DisplayProgram &) = delete;
    DisplayProgram &operator=(const DisplayProgram &) = delete;

    bool running();

private:
    pid_t m_pid = -1;
};

inline OwnDisplay::OwnDisplay()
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

inline OwnDisplay::~OwnDisplay()
{
    if (m_server > 0) {
        ::kill(m_server, SIGTERM);
        ::waitpid(m_server, nullptr, 0);
    }
}

inline DisplayProgram::DisplayProgram(const std::string &display, const char *program)
{
    m_pid = ::fork();
    if (m_pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::execlp(program, program, static_cast<char *>(nullptr));
        ::_exit(127);
    }
}

inline DisplayProgram::~DisplayProgram()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

inline bool DisplayProgram::running()
{
    if (m_pid <= 0)
        return false;
    if (::waitpid(m_pid, nullptr, WNOHANG) == 0)
        return true;
    m_pid = -1;
    return false;
}

} // namespace tobrin::test
