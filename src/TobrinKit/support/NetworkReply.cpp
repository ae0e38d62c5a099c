#include "support/NetworkReply.h"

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
        co_await qCoro(reply).waitForFinished();
    }
    if (token.isCancelled())
        throw CancellationError();
}

} // namespace tobrin
