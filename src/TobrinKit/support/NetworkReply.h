#pragma once

#include "support/Cancellation.h"

#include <QCoroTask>
#include <QNetworkReply>

#include <memory>

namespace tobrin {

// Owns a reply; Qt wants replies deleted from the event loop, not inside their own signals.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Waits until `reply` has finished. Cancelling `token` aborts the reply at once and makes the
// wait throw CancellationError; any other outcome (errors included) is left on the reply for
// the caller to read.
QCoro::Task<void> awaitReply(QNetworkReply *reply, CancellationToken token);

} // namespace tobrin
