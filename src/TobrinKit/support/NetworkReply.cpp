#include "support/NetworkReply.h"

#include <QCoroNetworkReply>
#include <QPointer>

namespace tobrin {

namespace {

thread_local int suspendedWaits = 0;

// Counts a wait for as long as its frame waits, however the frame ends.
struct CountedWait {
    CountedWait() { ++suspendedWaits; }
    ~CountedWait() { --suspendedWaits; }
    CountedWait(const CountedWait &) = delete;
    CountedWait &operator=(const CountedWait &) = delete;
};

} // namespace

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
        const CountedWait counted;
        auto awaitable = qCoro(reply);
        auto finished = awaitable.waitForFinished();
        co_await std::move(finished);
    }
    if (token.isCancelled())
        throw CancellationError();
}

int suspendedReplyWaits()
{
    return suspendedWaits;
}

} // namespace tobrin
