#include "library/CatalogRepository.h"

#include "library/CoverThumbnail.h"
#include "model/IsCancellationError.h"
#include "model/VellacorError.h"

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent>

#include <exception>
#include <utility>

namespace tobrin {

// --- Cover thumbnails ---------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> CatalogRepository::thumbnail(qint64 bookID, QString revision,
                                                                    CancellationToken cancel)
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        throw VellacorError::authenticationRequired();
    const VellacorAccount account = *current;

    // A cover downloaded once is served from its file: no session, no gate, no re-encoding.
    std::optional<QByteArray> fallback;
    if (m_cache) {
        std::optional<QByteArray> stored = m_cache->thumbnail(bookID, revision, account, false);
        if (stored)
            co_return stored;
        fallback = m_cache->thumbnail(bookID, revision, account, true);
    }

    // The key keeps the revision as given; the file name keeps only its safe characters, so
    // two revisions may share a file but never a download.
    const QString key = flightKey(account, QString::number(bookID) + QLatin1Char(':') + revision);
    const quint64 generation = m_inFlightGeneration;

    if (m_thumbnailTasks.contains(key)) {
        // Someone is downloading this cover already: take the server's bytes as they come.
        // Re-encoding and storing them is left to that caller, and so is the fallback.
        const ThumbnailFlight joined = m_thumbnailTasks.value(key);
        auto waiting = joined.result(cancel);
        Performed<std::optional<QByteArray>> shared = co_await std::move(waiting);
        requireNotPurgedSince(generation);
        requireCurrent(shared.account);
        std::optional<QByteArray> bytes = std::move(shared.value);
        co_return bytes;
    }

    // The download is bound to the account this call was made for: one that reaches the gate
    // after a switch of account fails rather than fetch the other account's cover of this id.
    const ThumbnailFlight flight = ThumbnailFlight::start(
        [gate = m_thumbnailGate, session = m_session, service = m_service, bookID, account](CancellationToken token) {
            return endingAsCancelled(downloadThumbnail(gate, session, service, bookID, account, token), token);
        });
    m_thumbnailTasks.insert(key, flight);

    std::optional<Performed<std::optional<QByteArray>>> fetched;
    std::exception_ptr failure;
    try {
        auto waiting = flight.result(cancel);
        fetched.emplace(co_await std::move(waiting));
    } catch (...) {
        failure = std::current_exception();
    }
    // Only this call's own entry: after a purge the key may already name a newer download.
    if (m_thumbnailTasks.value(key) == flight)
        m_thumbnailTasks.remove(key);
    requireNotPurgedSince(generation);

    if (failure) {
        // A caller that gave up, or work that was cancelled, gets no cover in its place.
        if (cancel.isCancelled() || isCancellationError(failure))
            std::rethrow_exception(failure);
        // The stored cover of an account that has gone is not shown to the next one.
        requireCurrent(account);
        if (fallback)
            co_return fallback;
        std::rethrow_exception(failure);
    }

    requireCurrent(fetched->account);
    if (!fetched->value) {
        // The server has no cover for the book.
        co_return fallback;
    }

    auto preparing = CoverThumbnail::prepare(std::move(*fetched->value), CoverThumbnail::maxPixel, m_imageWorkers);
    QByteArray prepared = co_await std::move(preparing);
    // The purge or a switch of account while the cover was re-encoded: it belongs to no one now.
    requireNotPurgedSince(generation);
    requireCurrent(account);
    if (m_cache) {
        try {
            m_cache->saveThumbnail(prepared, bookID, revision, account);
        } catch (const std::exception &) {
            // The cover is shown all the same and downloaded again next time.
        }
    }
    co_return prepared;
}

QCoro::Task<Performed<std::optional<QByteArray>>>
CatalogRepository::downloadThumbnail(std::shared_ptr<AsyncGate> gate, std::shared_ptr<VellacorSession> session,
                                     std::shared_ptr<VellacorServing> service, qint64 bookID, VellacorAccount account,
                                     CancellationToken cancel)
{
    // A download cancelled while it waits leaves the queue at once.
    auto acquiring = gate->acquire(cancel);
    const AsyncGate::Permit permit = co_await std::move(acquiring);
    auto operation = [service, bookID, cancel](VellacorAccount performedFor, QString token) {
        return service->thumbnail(performedFor.origin, std::move(token), bookID, cancel);
    };
    auto performing = session->perform(std::optional<VellacorAccount>(std::move(account)), operation, cancel);
    Performed<std::optional<QByteArray>> fetched = co_await std::move(performing);
    co_return fetched;
}

QCoro::Task<qint64> CatalogRepository::cacheDiskUsage()
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current || !m_cache)
        co_return 0;
    // A walk over every stored cover: off the GUI thread.
    const VellacorAccount account = *current;
    QFuture<qint64> walking = QtConcurrent::run([cache = m_cache, account] { return cache->diskUsage(account); });
    const qint64 bytes = co_await walking;
    // The figure of an account signed out meanwhile is no one's.
    co_return isCurrent(account) ? bytes : 0;
}

QCoro::Task<void> CatalogRepository::purgeThumbnails()
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current || !m_cache)
        co_return;
    const VellacorAccount account = *current;
    const quint64 generation = m_inFlightGeneration;
    QFuture<std::exception_ptr> removing = QtConcurrent::run([cache = m_cache, account]() -> std::exception_ptr {
        try {
            cache->purgeThumbnails(account);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr failure = co_await removing;
    // The account was signed out and purged meanwhile: the folder made again above must not
    // outlive that purge.
    if (m_inFlightGeneration != generation) {
        QDir(m_cache->thumbnailFolder(account)).removeRecursively();
        co_return;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// --- Sign-out -----------------------------------------------------------------------------

QCoro::Task<void> CatalogRepository::signOutAndPurge()
{
    auto signingOut = m_session->signOut();
    const std::optional<VellacorAccount> former = co_await std::move(signingOut);
    // From here on there is no await: no other call sees the cache or the maps half purged.
    if (former && m_cache)
        m_cache->purge(*former);
    cancelInFlightWork();
}

namespace {

template<typename... Maps>
void cancelEach(const Maps &...maps)
{
    const auto cancelAll = [](const auto &tasks) {
        for (const auto &task : tasks)
            task.cancel();
    };
    (cancelAll(maps), ...);
}

} // namespace

void CatalogRepository::cancelInFlightWork()
{
    ++m_inFlightGeneration;
    m_readableIndexes.clear();
    // Every map is taken before the first cancel (arguments are evaluated before the call):
    // a cancelled task's waiters run at once and may change the maps or start new requests.
    cancelEach(std::exchange(m_pageTasks, {}), std::exchange(m_thumbnailTasks, {}),
               std::exchange(m_readableIndexTasks, {}), std::exchange(m_filterOptionTasks, {}),
               std::exchange(m_libraryTasks, {}), std::exchange(m_authorTasks, {}), std::exchange(m_seriesTasks, {}),
               std::exchange(m_shelfTasks, {}), std::exchange(m_magicShelfTasks, {}));
}

void CatalogRepository::requireNotPurgedSince(quint64 generation) const
{
    if (m_inFlightGeneration != generation)
        throw CancellationError();
}

} // namespace tobrin
