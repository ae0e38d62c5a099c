#include "library/CatalogRepository.h"

#include "library/CatalogResourceKey.h"
#include "model/BookLibraryError.h"
#include "model/ReaderFormat.h"
#include "model/VellacorError.h"
#include "model/WholeBookFile.h"

#include <QFileInfo>

#include <utility>

namespace tobrin {

CatalogRepository::CatalogRepository(std::shared_ptr<VellacorServing> service, std::shared_ptr<VellacorSession> session,
                                     std::shared_ptr<CatalogCache> cache, std::shared_ptr<Clock> clock,
                                     std::shared_ptr<BookCache> books)
    : m_context(std::make_shared<CatalogContext>(std::move(session), std::move(cache), std::move(clock)))
    , m_books(books ? std::move(books) : BookCache::standard())
    , m_pages(m_context)
    , m_index(m_context, m_pages)
    , m_lists(m_context, m_pages, m_index)
    , m_names(m_context, m_pages, m_index)
    , m_thumbnails(m_context)
{
    // The session holds the service and makes every call to it.
    Q_UNUSED(service);
}

std::optional<VellacorAccount> CatalogRepository::account() const
{
    return m_context->session().currentAccount();
}

ConnectionState CatalogRepository::connectionState() const
{
    return m_context->session().connectionState();
}

void CatalogRepository::setReconnectedObserver(std::function<void()> observer)
{
    m_context->session().setReconnectedObserver(std::move(observer));
}

QCoro::Task<void> CatalogRepository::restoreSession(CancellationToken cancel)
{
    auto restoring = m_context->session().restore(std::move(cancel));
    co_await std::move(restoring);
}

QCoro::Task<VellacorAccount> CatalogRepository::login(QString host, QString username, QString password,
                                                      CancellationToken cancel)
{
    auto signingIn =
        m_context->session().login(std::move(host), std::move(username), std::move(password), std::move(cancel));
    VellacorAccount signedIn = co_await std::move(signingIn);
    co_return signedIn;
}

// --- Books on this device -----------------------------------------------------------------

QCoro::Task<CachedBook> CatalogRepository::downloadBook(BookDetail detail, DownloadProgress progress,
                                                        CancellationToken cancel)
{
    const qint64 bookID = detail.summary.id;
    const std::optional<BookFile> preferred = detail.preferredReadableFile();
    if (!preferred) {
        if (!detail.files.empty())
            throw BookLibraryError::unsupported(detail.files.front().formatLabel());
        throw BookLibraryError::missingFile();
    }

    // A stored edition needs no server: the preferred one first, then the other readable ones.
    const std::optional<VellacorAccount> current = m_context->session().currentAccount();
    if (current) {
        std::vector<BookFile> candidates{*preferred};
        for (const BookFile &file : detail.readableFiles()) {
            if (file.id != preferred->id)
                candidates.push_back(file);
        }
        for (const BookFile &candidate : candidates) {
            auto looking = m_books->stored(*current, bookID, candidate);
            const std::optional<CachedBook> found = co_await std::move(looking);
            if (!found || !canOpen(found->format))
                continue;
            rememberReaderFile(candidate.id, detail, *current);
            if (progress)
                progress(1.0);
            CachedBook result = *found;
            co_return result;
        }
    }

    // bookContent is overloaded: the edition download is named through its type.
    const VellacorSession::ServiceOperation<DownloadedBookFile, qint64, BookFile, DownloadProgress, CancellationToken>
        editionDownload = &VellacorServing::bookContent;
    auto calling = m_context->session().call(editionDownload, bookID, *preferred, progress, cancel);
    Performed<DownloadedBookFile> downloaded = co_await std::move(calling);

    // A name that says another reader format means the server sent something other than the
    // edition asked for; storing it would put the wrong book behind this edition.
    if (downloaded.value.fileName) {
        const QString extension = QFileInfo(*downloaded.value.fileName).suffix();
        if (!extension.isEmpty()) {
            BookFile probe;
            probe.id = preferred->id;
            probe.fileName = downloaded.value.fileName;
            if (readerFormat(probe) != readerFormat(*preferred))
                throw VellacorError::invalidResponse(
                    QStringLiteral("Vellacor returned a different format from the selected edition."));
        }
    }
    // A body cut short where no length told it (the connection closed early) is not the book:
    // nothing is stored, so the next open asks the server again.
    if (!endsAsWholeFile(readerFormat(*preferred), downloaded.value.data))
        throw VellacorError::invalidResponse(QStringLiteral("Vellacor returned an incomplete book file."));

    // The file belongs to the account it was downloaded for, and only while that account is
    // still signed in: a book id of one server means another book on the next.
    m_context->session().requireCurrent(downloaded.account);
    auto storing = m_books->store(downloaded.account, bookID, *preferred, std::move(downloaded.value));
    CachedBook stored = co_await std::move(storing);
    rememberReaderFile(preferred->id, detail, downloaded.account);
    co_return stored;
}

void CatalogRepository::rememberReaderFile(qint64 fileID, const BookDetail &detail, const VellacorAccount &account)
{
    BookDetail remembered = detail;
    remembered.selectedReaderFileID = fileID;
    m_context->store(remembered, CatalogResourceKey::bookDetail(detail.summary.id), account);
}

QCoro::Task<bool> CatalogRepository::removeBook(qint64 bookID)
{
    const std::optional<VellacorAccount> current = m_context->session().currentAccount();
    if (!current)
        co_return false;
    auto removing = m_books->remove(*current, bookID);
    const bool removed = co_await std::move(removing);
    if (removed) {
        auto unpinning = m_books->setPinned(*current, bookID, false);
        co_await std::move(unpinning);
    }
    co_return removed;
}

// --- Sign-out -----------------------------------------------------------------------------

QCoro::Task<void> CatalogRepository::signOutAndPurge()
{
    auto signingOut = m_context->session().signOut();
    const std::optional<VellacorAccount> former = co_await std::move(signingOut);
    // From here on there is no await: no other call sees the cache or the maps half purged.
    if (former && m_context->cache())
        m_context->cache()->purge(*former);
    m_context->countPurge();
    // Every map is emptied before the first cancel: a cancelled request's waiters run at once
    // and may change the maps or start new requests.
    FlightCancels cancels;
    m_pages.takeInFlight(cancels);
    m_thumbnails.takeInFlight(cancels);
    m_index.takeInFlight(cancels);
    m_lists.takeInFlight(cancels);
    m_names.takeInFlight(cancels);
    for (const auto &cancel : cancels)
        cancel();
}

} // namespace tobrin
