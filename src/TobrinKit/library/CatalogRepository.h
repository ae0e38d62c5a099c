#pragma once

#include "library/AuthorSeriesLists.h"
#include "library/BookCache.h"
#include "library/BookPages.h"
#include "library/CatalogCache.h"
#include "library/CatalogContext.h"
#include "library/CatalogResourceKey.h"
#include "library/CatalogRows.h"
#include "library/CatalogThumbnails.h"
#include "library/IndexLists.h"
#include "library/ReadableIndex.h"
#include "model/AuthorSummary.h"
#include "model/BookDetail.h"
#include "model/BookQuery.h"
#include "model/BookSummary.h"
#include "model/CachedBook.h"
#include "model/CatalogScope.h"
#include "model/ConnectionState.h"
#include "model/FacetOption.h"
#include "model/FilterOptions.h"
#include "model/LibrarySummary.h"
#include "model/MagicShelfSummary.h"
#include "model/PagedResult.h"
#include "model/SeriesSummary.h"
#include "model/ShelfSummary.h"
#include "model/VellacorAccount.h"
#include "server/VellacorServing.h"
#include "server/VellacorSession.h"
#include "support/Cancellation.h"
#include "support/Clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace tobrin {

// Answers the catalogue questions of the window, each usually twice: from the catalogue cache
// alone (the cached… reads: at once, offline, never failing) and from the server (which then
// writes its answer back to the cache). Identical server requests in flight share one request.
//
// The work is done by one part per responsibility, which this class holds and calls:
// BookPages (book pages and details), ReadableIndex (every readable book of a scope),
// IndexLists (filter options, libraries, shelves), AuthorSeriesLists (authors and series) and
// CatalogThumbnails (covers). Every server call goes through the session
// (VellacorSession::call); the downloaded books are BookCache's, which callers use directly.
//
// Lives on the GUI thread; the server reads are coroutines, and every await is a point where
// other calls run, so the in-flight maps are the only coordination between them. The cache
// reads are plain calls: the cache and the session's account are both read synchronously.
//
// Everything the repository keeps or writes belongs to one account: cache rows are written
// under the account a request was performed for, and only while that account is still the
// session's; in-flight requests and readable indexes are keyed with the account. A server read
// whose account is signed out while it runs ends with VellacorError::authenticationRequired
// and writes nothing, so a result never lands under (or is shown for) another account.
//
// Without a cache (the database could not be opened) every cached… read answers nothing and
// the server reads still work. A failed cache write is logged and otherwise ignored.
//
// The repository must outlive the operations started on it.
class CatalogRepository final {
public:
    using BookPage = PagedResult<BookSummary>;
    using SharedBookPage = BookPages::SharedBookPage;
    using ReadableRows = ReadableIndex::Rows;

    static constexpr double kReadableIndexLifetime = ReadableIndex::kLifetime;
    static constexpr int kReadableIndexPageSize = ReadableIndex::kPageSize;
    static constexpr std::size_t kIndexPagesAhead = ReadableIndex::kPagesAhead;
    static constexpr qint64 kIndexReserveLimit = ReadableIndex::kReserveLimit;
    static constexpr int kThumbnailDownloads = CatalogThumbnails::kDownloads;

    // `service` is the session's: every server call goes through the session, which holds it.
    CatalogRepository(std::shared_ptr<VellacorServing> service, std::shared_ptr<VellacorSession> session,
                      std::shared_ptr<CatalogCache> cache, std::shared_ptr<Clock> clock = Clock::system(),
                      std::shared_ptr<BookCache> books = nullptr);
    CatalogRepository(const CatalogRepository &) = delete;
    CatalogRepository &operator=(const CatalogRepository &) = delete;

    // The session, passed through; none of these touches the cache or the in-flight maps.
    std::optional<VellacorAccount> account() const;
    ConnectionState connectionState() const;
    // See VellacorSession::setReconnectedObserver.
    void setReconnectedObserver(std::function<void()> observer);
    QCoro::Task<void> restoreSession(CancellationToken cancel = {});
    QCoro::Task<VellacorAccount> login(QString host, QString username, QString password, CancellationToken cancel = {});

    // --- Book pages and details (BookPages) ---------------------------------------------

    SharedBookPage cachedBooks(const BookQuery &query, int page) const { return m_pages.cachedBooks(query, page); }
    QCoro::Task<BookPage> books(BookQuery query, int page, CancellationToken cancel = {})
    {
        return m_pages.books(std::move(query), page, std::move(cancel));
    }
    std::optional<BookDetail> cachedBookDetail(qint64 bookID) const { return m_pages.cachedBookDetail(bookID); }
    QCoro::Task<BookDetail> bookDetail(qint64 bookID, std::optional<BookSummary> fallback,
                                       CancellationToken cancel = {})
    {
        return m_pages.bookDetail(bookID, std::move(fallback), std::move(cancel));
    }
    std::optional<Timestamp> lastCatalogUpdate(const BookQuery &query) const
    {
        return m_pages.lastCatalogUpdate(query);
    }
    std::vector<BookSummary> cachedReadableRows(const CatalogScope &scope) const
    {
        return m_pages.cachedReadableRows(scope);
    }

    // The readable books of a series in series order, `size` (clamped to 1...100) a page.
    SharedBookPage cachedSeriesBooks(const QString &name, int page, int size) const
    {
        return m_pages.cachedBooks(seriesBooksQuery(name, size), page);
    }
    QCoro::Task<BookPage> seriesBooks(QString name, int page, int size, CancellationToken cancel = {})
    {
        return m_pages.books(seriesBooksQuery(name, size), page, std::move(cancel));
    }

    // --- Readable index (ReadableIndex) -------------------------------------------------

    QCoro::Task<ReadableRows> readableIndex(CatalogScope scope, CancellationToken cancel = {})
    {
        return m_index.rows(std::move(scope), std::move(cancel));
    }

    // --- Index lists (IndexLists, AuthorSeriesLists) -------------------------------------

    std::optional<FilterOptions> cachedFilterOptions(const CatalogScope &scope) const
    {
        return m_lists.cachedFilterOptions(scope);
    }
    QCoro::Task<FilterOptions> filterOptions(CatalogScope scope, CancellationToken cancel = {})
    {
        return m_lists.filterOptions(std::move(scope), std::move(cancel));
    }
    std::optional<std::vector<LibrarySummary>> cachedLibraries() const { return m_lists.cachedLibraries(); }
    QCoro::Task<std::vector<LibrarySummary>> libraries(CancellationToken cancel = {})
    {
        return m_lists.libraries(std::move(cancel));
    }
    std::optional<std::vector<ShelfSummary>> cachedShelves() const { return m_lists.cachedShelves(); }
    QCoro::Task<std::vector<ShelfSummary>> shelves(CancellationToken cancel = {})
    {
        return m_lists.shelves(std::move(cancel));
    }
    std::optional<std::vector<MagicShelfSummary>> cachedMagicShelves() const { return m_lists.cachedMagicShelves(); }
    QCoro::Task<std::vector<MagicShelfSummary>> magicShelves(CancellationToken cancel = {})
    {
        return m_lists.magicShelves(std::move(cancel));
    }
    std::optional<PagedResult<AuthorSummary>> cachedAuthors(int page, int size) const
    {
        return m_names.cachedAuthors(page, size);
    }
    QCoro::Task<PagedResult<AuthorSummary>> authors(int page, int size, CancellationToken cancel = {})
    {
        return m_names.authors(page, size, std::move(cancel));
    }
    std::optional<PagedResult<SeriesSummary>> cachedSeries(int page, int size) const
    {
        return m_names.cachedSeries(page, size);
    }
    QCoro::Task<PagedResult<SeriesSummary>> series(int page, int size, CancellationToken cancel = {})
    {
        return m_names.series(page, size, std::move(cancel));
    }
    template<typename Row>
    std::optional<std::vector<Row>> cachedLegacyRows(const QString &prefix, int size) const
    {
        return m_names.cachedLegacyRows<Row>(prefix, size);
    }

    // The value stored under the key for the current account.
    template<typename T>
    std::optional<T> cached(const QString &resourceKey) const
    {
        return m_context->cached<T>(resourceKey);
    }

    // --- Cover thumbnails (CatalogThumbnails) -------------------------------------------

    // Without `mayDownload`, the stored cover only.
    QCoro::Task<std::optional<QByteArray>> thumbnail(qint64 bookID, QString revision, CancellationToken cancel = {},
                                                     bool mayDownload = true)
    {
        return m_thumbnails.thumbnail(bookID, std::move(revision), std::move(cancel), mayDownload);
    }
    void putCoverBehind(qint64 bookID, const QString &revision) { m_thumbnails.putBehind(bookID, revision); }
    QCoro::Task<qint64> cacheDiskUsage() { return m_thumbnails.cacheDiskUsage(); }
    QCoro::Task<void> purgeThumbnails() { return m_thumbnails.purgeThumbnails(); }
    // Where covers are re-encoded: the background workers unless another pool is set.
    void setImageWorkers(QThreadPool *pool) { m_thumbnails.setImageWorkers(pool); }

    // --- Books on this device -----------------------------------------------------------

    // A readable edition of the book on this device: the first stored one of the preferred
    // edition and then the other readable editions, with no request and one progress report
    // of 1.0; else the preferred edition downloaded (the server's progress passed on) and
    // stored under the account it was downloaded for. Either way the edition handed out is
    // remembered as the book's reading edition. Throws BookLibraryError::unsupported (the first
    // file's label) or missingFile when there is no readable edition, invalidResponse when the
    // server's file name says another format, authenticationRequired when the account changed
    // during the download, and the download's or the store's failure.
    QCoro::Task<CachedBook> downloadBook(BookDetail detail, DownloadProgress progress = {},
                                         CancellationToken cancel = {});
    // Deletes the book's files of the current account; only when something was deleted is its
    // pin dropped too. False without an account.
    QCoro::Task<bool> removeBook(qint64 bookID);

    // --- Sign-out -------------------------------------------------------------------------

    // Signs out and forgets the account: its cache rows and covers, then every request and
    // index held in memory (whoever waits for a cancelled request receives CancellationError,
    // and an identical request afterwards starts afresh). Downloaded books and the reading
    // history stay. A failed sign-out or purge is thrown before anything in memory is touched.
    QCoro::Task<void> signOutAndPurge();

    // --- Pure helpers (catalogrows) -----------------------------------------------------

    template<typename Row>
    static PagedResult<Row> paged(const std::vector<Row> &rows, int page, int size)
    {
        return catalogrows::paged(rows, page, size);
    }
    static std::vector<FacetOption> counted(const QStringList &values) { return catalogrows::counted(values); }
    static FilterOptions metadataOptions(const FilterOptions &options, const std::vector<BookSummary> &rows)
    {
        return catalogrows::metadataOptions(options, rows);
    }
    static BookDetail mergedDetail(const BookDetail &detail, const std::optional<BookSummary> &fallback)
    {
        return catalogrows::mergedDetail(detail, fallback);
    }
    static QStringList readableTypes(const BookDetail &detail) { return catalogrows::readableTypes(detail); }
    static BookQuery listingQuery(const CatalogScope &scope, int pageSize)
    {
        return catalogrows::listingQuery(scope, pageSize);
    }
    // The query of a series' books: no filters, no search, series order ascending.
    static BookQuery seriesBooksQuery(const QString &name, int size) { return BookQuery::seriesBooks(name, size); }

private:
    // Saves the detail with `fileID` as its reading edition for the account; never fails.
    void rememberReaderFile(qint64 fileID, const BookDetail &detail, const VellacorAccount &account);

    std::shared_ptr<CatalogContext> m_context;
    std::shared_ptr<BookCache> m_books;
    BookPages m_pages;
    ReadableIndex m_index;
    IndexLists m_lists;
    AuthorSeriesLists m_names;
    CatalogThumbnails m_thumbnails;
};

} // namespace tobrin
