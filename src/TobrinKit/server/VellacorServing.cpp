/*
 * Default download overloads that fall back step by step: edition to progress to the plain
 * download, which implementations must supply.
 */
#include "server/VellacorServing.h"

#include "model/VellacorError.h"

namespace tobrin {

QCoro::Task<DownloadedBookFile> VellacorServing::bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                             DownloadProgress progress, CancellationToken cancel)
{
    Q_UNUSED(progress);
    co_return co_await bookContent(std::move(origin), std::move(bearerToken), bookID, std::move(cancel));
}

QCoro::Task<DownloadedBookFile> VellacorServing::bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                             BookFile file, DownloadProgress progress,
                                                             CancellationToken cancel)
{
    // Thrown inside the coroutine, so the caller receives it on awaiting the task, not from the
    // call itself.
    if (!file.isPrimary)
        throw VellacorError::invalidResponse(
            QStringLiteral("This server connection cannot download the selected edition."));
    // A virtual call, so an implementation overriding just the progress overload still reports
    // progress for primary files.
    co_return co_await bookContent(std::move(origin), std::move(bearerToken), bookID, std::move(progress),
                                   std::move(cancel));
}

} // namespace tobrin
