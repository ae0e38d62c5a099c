#include "support/BackgroundWork.h"

#include "support/Sleep.h"
#include "support/SuspendedWaits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace tobrin::test {

bool letBackgroundWorkEnd(std::chrono::milliseconds limit, QNetworkAccessManager *abortOn)
{
    const QPointer<QNetworkAccessManager> network(abortOn);
    QElapsedTimer elapsed;
    elapsed.start();
    // Timers are ended a bounded number of times: a retry that fails re-arms its timer each
    // time, and that one is left to its owner, which ends it when it goes.
    constexpr int kTimerEndings = 20;
    int timerEndings = 0;
    // A few quiet turns in a row: work that has just ended may still post what ends the work
    // that waited for it.
    int quietTurns = 0;
    while (quietTurns < 3) {
        const bool endingTimers = timerEndings < kTimerEndings;
        if (endingTimers && suspendedSleeps() > 0) {
            endSleepsNow();
            ++timerEndings;
        }
        if (network) {
            for (QNetworkReply *reply : network->findChildren<QNetworkReply *>()) {
                if (!reply->isFinished())
                    reply->abort();
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool timersLeft = endingTimers && suspendedSleeps() > 0;
        if (suspendedWaits(SuspendedOn::networkReply) == 0 && suspendedWaits(SuspendedOn::backgroundThread) == 0 &&
            !timersLeft) {
            ++quietTurns;
            QCoreApplication::processEvents();
            continue;
        }
        quietTurns = 0;
        if (elapsed.elapsed() >= limit.count()) {
            // Said, so that a leak report that follows is read as this.
            qWarning("Background work still waits after the test: %d network replies, %d background threads",
                     suspendedWaits(SuspendedOn::networkReply), suspendedWaits(SuspendedOn::backgroundThread));
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace tobrin::test
