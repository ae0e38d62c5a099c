#include "library/CatalogThumbnails.h"

#include "library/CoverThumbnail.h"
#include "model/IsCancellationError.h"
#include "model/VellacorError.h"
#include "support/Logging.h"
#include "support/OffThread.h"

#include <QDir>
#include <QThreadPool>

#include <exception>
#include <utility>

namespace tobrin {

CatalogThumbnails::CatalogThumbnails(std::shared_ptr<CatalogContext> context)
    : m_context(std::move(context))
    , m_reader(std::make_shared<QThreadPool>())
{
    m_reader->setMaxThreadCount(1);
}

QCoro::Task<std::optional<QByteArray>> CatalogThumbnails::thumbnail(qint64 bookID, QString revision,
                                                                    CancellationToken cancel, bool mayDownload)
{
    const std::optional<VellacorAccount> current = m_context->session().currentAccount();
    if (!current)
        throw VellacorError::authenticationRequired();
    const VellacorAccount account = *current;

    const QString key = flightKey(account, bookID, revision);
    const quint64 purges = m_context->purges();

    // The cover's place among the downloads is taken now, as it is asked for: the file is looked
    // for first, and a row that leaves the screen meanwhile must still put it behind, and a
    // request asked for later must not find it renewed once the file turns out to be missing.
    AsyncGate::Standing standing;
    if (mayDownload) {
        standing = m_standings.value(key);
        if (!standing) {
            standing = std::make_shared<quint64>();
            m_standings.insert(key, standing);
        }
        m_gate->renew(standing);
    }
    // Nothing to download after all: the place is forgotten unless a download holds it.
    const auto forgetPlace = [this, key, &standing] {
        if (standing && m_standings.value(key) == standing && !m_downloads.running(key).isValid())
            m_standings.remove(key);
    };

    // A cover downloaded once is served from its file: no session, no gate, no re-encoding.
    // Opening and reading files can take longer than a frame, so it happens on a worker.
    std::optional<QByteArray> fallback;
    if (const std::shared_ptr<CatalogCache> shared = m_context->sharedCache()) {
        auto reading = m_reads.join(
            key,
            [reader = m_reader, shared, bookID, revision, account](CancellationToken) {
                return offThread(reader.get(), [shared, bookID, revision, account] {
                    Stored stored;
                    stored.current = shared->thumbnail(bookID, revision, account, false);
                    if (!stored.current)
                        stored.legacy = shared->thumbnail(bookID, revision, account, true);
                    return stored;
                });
            },
            cancel);
        Stored stored = co_await std::move(reading);
        // The stored cover of an account that has gone is not shown to the next one.
        m_context->requireNotPurgedSince(purges);
        m_context->session().requireCurrent(account);
        if (stored.current) {
            forgetPlace();
            co_return std::move(stored.current);
        }
        fallback = std::move(stored.legacy);
    }
    if (!mayDownload)
        co_return fallback;

    if (const auto storing = m_storing.running(key); storing.isValid()) {
        forgetPlace();
        // Downloaded already and being stored: the re-encoded bytes, without a second download.
        auto waiting = m_storing.share(storing, cancel);
        QByteArray bytes = co_await std::move(waiting);
        m_context->requireNotPurgedSince(purges);
        m_context->session().requireCurrent(account);
        co_return bytes;
    }

    if (const auto joined = m_downloads.running(key); joined.isValid()) {
        // Someone is downloading this cover already: take its thumbnail when it is made.
        // Storing it is left to that caller, and so is the fallback. Asked for again, it went
        // before the downloads waiting since when it was asked for.
        auto waiting = m_downloads.share(joined, cancel);
        Performed<std::optional<QByteArray>> shared = co_await std::move(waiting);
        m_context->requireNotPurgedSince(purges);
        m_context->session().requireCurrent(shared.account);
        std::optional<QByteArray> bytes = std::move(shared.value);
        co_return bytes;
    }

    // The download is bound to the account this call was made for: one that reaches the gate
    // after a switch of account fails rather than fetch the other account's cover of this id.
    const auto flight = m_downloads.start(
        key,
        [gate = m_gate, session = m_context->sharedSession(), workers = m_imageWorkers, bookID, account,
         standing](CancellationToken token) {
            return endingAsCancelled(download(gate, session, workers, bookID, account, standing, token), token);
        });
    m_standings.insert(key, standing);

    std::optional<Performed<std::optional<QByteArray>>> fetched;
    std::exception_ptr failure;
    try {
        auto taking = m_downloads.take(key, flight, cancel, [this, key, standing] {
            if (m_standings.value(key) == standing)
                m_standings.remove(key);
        });
        fetched.emplace(co_await std::move(taking));
    } catch (...) {
        failure = std::current_exception();
    }
    // A caller that gave up, work that was cancelled, or a wait that outlived the covers gets
    // no cover in its place.
    if (failure && (cancel.isCancelled() || isCancellationError(failure)))
        std::rethrow_exception(failure);
    m_context->requireNotPurgedSince(purges);

    if (failure) {
        // The stored cover of an account that has gone is not shown to the next one.
        m_context->session().requireCurrent(account);
        if (fallback)
            co_return fallback;
        std::rethrow_exception(failure);
    }

    m_context->session().requireCurrent(fetched->account);
    if (!fetched->value) {
        // The server has no cover for the book.
        co_return fallback;
    }

    // Started before this caller waits again, so that no request finds neither the download
    // nor the file.
    const auto storing =
        m_storing.start(key,
                        [context = m_context, workers = m_imageWorkers, prepared = std::move(*fetched->value), bookID,
                         revision, account, purges](CancellationToken token) {
                            return endingAsCancelled(
                                storePrepared(context, workers, prepared, bookID, revision, account, purges), token);
                        });
    auto taking = m_storing.take(key, storing, cancel);
    std::optional<QByteArray> prepared = co_await std::move(taking);
    co_return prepared;
}

void CatalogThumbnails::putBehind(qint64 bookID, const QString &revision)
{
    if (const std::optional<VellacorAccount> account = m_context->session().currentAccount())
        m_gate->putBehind(m_standings.value(flightKey(*account, bookID, revision)));
}

QString CatalogThumbnails::flightKey(const VellacorAccount &account, qint64 bookID, const QString &revision)
{
    // The file name keeps only the revision's safe characters; the key keeps all of it.
    return CatalogContext::flightKey(account, QString::number(bookID) + QLatin1Char(':') + revision);
}

QCoro::Task<QByteArray> CatalogThumbnails::storePrepared(std::shared_ptr<CatalogContext> context, QThreadPool *workers,
                                                         QByteArray prepared, qint64 bookID, QString revision,
                                                         VellacorAccount account, quint64 purges)
{
    // The purge or a switch of account while the cover was made: it belongs to no one now.
    context->requireNotPurgedSince(purges);
    context->session().requireCurrent(account);
    if (const std::shared_ptr<CatalogCache> shared = context->sharedCache()) {
        // Creating and renaming a file can take longer than a frame: the write runs on a worker.
        auto saving = offThread(workers, [shared, prepared, bookID, revision, account]() -> QString {
            try {
                shared->saveThumbnail(prepared, bookID, revision, account);
            } catch (const std::exception &error) {
                return QString::fromUtf8(error.what());
            }
            return {};
        });
        const QString failure = co_await std::move(saving);
        if (!failure.isEmpty()) {
            // The cover is shown all the same and downloaded again next time.
            qCWarning(lcCache) << "could not store the cover of book" << bookID << ":" << failure;
        } else if (context->purges() != purges) {
            // The account was purged while the file was written: the file goes with the rest.
            shared->removeThumbnail(bookID, revision, account);
        }
        context->requireNotPurgedSince(purges);
        context->session().requireCurrent(account);
    }
    co_return prepared;
}

QCoro::Task<Performed<std::optional<QByteArray>>>
CatalogThumbnails::download(std::shared_ptr<AsyncGate> gate, std::shared_ptr<VellacorSession> session,
                            QThreadPool *workers, qint64 bookID, VellacorAccount account, AsyncGate::Standing standing,
                            CancellationToken cancel)
{
    // A download cancelled while it waits leaves the queue at once.
    auto acquiring = gate->acquire(cancel, std::move(standing));
    const AsyncGate::Permit permit = co_await std::move(acquiring);
    // A cover's outcome is the cover's alone: it says nothing of the connection either way.
    auto calling = session->callAside(std::move(account), &VellacorServing::thumbnail, bookID, cancel);
    Performed<std::optional<QByteArray>> fetched = co_await std::move(calling);
    if (!fetched.value)
        co_return fetched;
    // Made into a thumbnail while the permit is held, so that no more than kDownloads bodies
    // (each within the cap of any answer) are held at once. Bytes that are no picture are the
    // cover's failure, never kept in its place.
    auto preparing = CoverThumbnail::prepare(std::move(*fetched.value), CoverThumbnail::maxPixel, workers);
    fetched.value.reset();
    std::optional<QByteArray> prepared = co_await std::move(preparing);
    cancel.throwIfCancelled();
    if (!prepared) {
        qCInfo(lcCache) << "the cover of book" << bookID << "is not a picture";
        throw VellacorError::invalidResponse(QStringLiteral("The cover is not a picture."));
    }
    fetched.value = std::move(prepared);
    co_return fetched;
}

QCoro::Task<qint64> CatalogThumbnails::cacheDiskUsage()
{
    const std::optional<VellacorAccount> current = m_context->session().currentAccount();
    if (!current || !m_context->cache())
        co_return 0;
    // A walk over every stored cover: off the GUI thread.
    const VellacorAccount account = *current;
    auto walking = offThread([cache = m_context->sharedCache(), account] { return cache->diskUsage(account); });
    const qint64 bytes = co_await std::move(walking);
    // The figure of an account signed out meanwhile is no one's.
    co_return m_context->session().isCurrent(account) ? bytes : 0;
}

QCoro::Task<void> CatalogThumbnails::purgeThumbnails()
{
    const std::optional<VellacorAccount> current = m_context->session().currentAccount();
    if (!current || !m_context->cache())
        co_return;
    const VellacorAccount account = *current;
    const std::shared_ptr<CatalogCache> cache = m_context->sharedCache();
    const quint64 purges = m_context->purges();
    std::exception_ptr failure;
    try {
        auto removing = offThread([cache, account] { cache->purgeThumbnails(account); });
        co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The account was signed out and purged meanwhile: the folder made again above must not
    // outlive that purge.
    if (m_context->purges() != purges) {
        QDir(cache->thumbnailFolder(account)).removeRecursively();
        co_return;
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tobrin
