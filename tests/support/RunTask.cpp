/*
 * Spins a nested event loop; timeScale() does not stretch its duration.
 */
#include "RunTask.h"

namespace tobrin::test {

void spinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tobrin::test
