#include "support/OffThread.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace tobrin {

QThreadPool *backgroundWorkers()
{
    // Created on first use and never destroyed, like Qt's own pool it is waited for when the
    // application object goes, so that no work runs on while the rest of Qt is torn down.
    static QThreadPool *const pool = [] {
        auto *workers = new QThreadPool;
        workers->setObjectName(QStringLiteral("tobrin.backgroundWorkers"));
        // Half the cores: cover decodes keep up with a fast scroll, and the GUI thread and Qt's
        // own workers are left cores to run on.
        workers->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        qAddPostRoutine([] { backgroundWorkers()->waitForDone(); });
        return workers;
    }();
    return pool;
}

} // namespace tobrin
