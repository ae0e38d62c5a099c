/*
 * Starts store coroutines and keeps them running after their task handles are dropped, either with
 * nobody waiting or with a nested event loop waiting up to a limit.
 */
#include "kit/StoreTasks.h"

#include "support/Logging.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <memory>

namespace tobrin {

namespace {

QCoro::Task<void> runToEnd(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "background store work failed:" << error.what();
    } catch (...) {
        qCWarning(lcApp) << "background store work failed";
    }
}

// Runs on after a timeout, when the waiting function has returned: the flag is therefore shared,
// and store and loop are guarded pointers.
QCoro::Task<void> awaitWrites(QPointer<CatalogStore> store, std::shared_ptr<bool> done, QPointer<QEventLoop> loop)
{
    if (store) {
        auto writes = store->progressWrites();
        co_await std::move(writes);
    }
    *done = true;
    if (loop)
        loop->quit();
}

} // namespace

void startDetached(QCoro::Task<void> task)
{
    auto running = runToEnd(std::move(task));
    Q_UNUSED(running);
}

bool waitForProgressWrites(CatalogStore &store, std::chrono::milliseconds limit)
{
    auto done = std::make_shared<bool>(false);
    QEventLoop loop;
    auto waiting = awaitWrites(QPointer<CatalogStore>(&store), done, QPointer<QEventLoop>(&loop));
    Q_UNUSED(waiting);
    // With nothing to wait for, quit() has already come before exec() and would not end it.
    if (*done)
        return true;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return *done;
}

} // namespace tobrin
