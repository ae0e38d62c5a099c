#pragma once

#include "support/TestTime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace tobrin::test {

// Runs the event loop until `condition` holds; false when it did not within `timeoutMs`
// (stretched by timeScale()). It answers what it saw when it stopped: it returns as soon as the
// condition holds, and never evaluates it once more after that.
//
// QTest::qWaitFor sleeps 10 ms after every round of events, so each hop of a network
// exchange (the reply from the network thread, the coroutine resuming, the next request)
// waited up to 10 ms: a sign-in of some thirty requests took over a second, and several under
// the sanitizers, which is where waits of five seconds ran out. This one sleeps in the event
// loop instead and wakes as soon as an event arrives. A timer still wakes it every 10 ms, for
// a condition that changes without posting an event (another thread, the clock).
template<typename Condition>
[[nodiscard]] bool waitFor(Condition condition, int timeoutMs = 5000)
{
    // Nothing runs when it already holds: running events could undo it.
    if (condition())
        return true;
    const QDeadlineTimer deadline(qint64(timeoutMs) * timeScale(), Qt::PreciseTimer);
    QTimer wake;
    wake.start(10);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition())
            return true;
    } while (!deadline.hasExpired());
    return false;
}

} // namespace tobrin::test
