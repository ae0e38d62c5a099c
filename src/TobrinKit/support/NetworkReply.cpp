/*
 * Suspends a coroutine until a network reply has finished, with cancellation carried out as an
 * abort of the reply.
 */
#include "support/NetworkReply.h"

#include "support/SuspendedWaits.h"

#include <QCoroNetworkReply>
#include <QPointer>

namespace tobrin {

QCoro::Task<void> awaitReply(QNetworkReply *reply, CancellationToken token)
{
    QPointer<QNetworkReply> guarded(reply);
    if (token.isCancelled()) {
        reply->abort();
        throw CancellationError();
    }
    if (!reply->isFinished()) {
        auto registration = token.onCancel([guarded] {
            if (guarded)
                guarded->abort();
        });
        const CountedWait counted(SuspendedOn::networkReply);
        auto awaitable = qCoro(reply);
        auto finished = awaitable.waitForFinished();
        co_await std::move(finished);
    }
    // An aborted reply finishes like any other, so the token is what tells a cancellation from an
    // ordinary network error.
    if (token.isCancelled())
        throw CancellationError();
}

} // namespace tobrin
