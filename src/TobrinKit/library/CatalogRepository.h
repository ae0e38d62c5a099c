#pragma once

#include "library/BookCache.h"
#include "library/CatalogCache.h"
#include "library/CatalogResourceKey.h"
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
#include "support/AsyncGate.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/SharedTask.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QThreadPool;

namespace tobrin {

// Answers the catalogue questions of the window, each usually twice: from the catalogue cache
// alone (the cached… reads: at once, offline, never failing) and from the server (which then
// writes its answer back to the cache). Identical server requests in flight share one request.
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
// the server reads still work. A failed cache write is ignored.
//
// The repository must outlive the operations started on it.
class CatalogRepository final {
public:
    using BookPage = PagedResult<BookSummary>;
    // A readable index as it is built, kept and handed out: one list that never changes,
    // however many callers read it.
    using ReadableRows = std::shared_ptr<const std::vector<BookSummary>>;

    // An index of a scope is answered again for this many seconds after it was built.
    static constexpr double kReadableIndexLifetime = 30;
    // The page size of an index build.
    static constexpr int kReadableIndexPageSize = 100;
    // How many pages an index build asks for beyond the one it waits for: twice the six
    // connections the network manager opens to one server, so that a connection that frees up
    // goes on to a queued page at once, even while the GUI thread is busy with the last one.
    static constexpr std::size_t kIndexPagesAhead = 12;
    // An index build makes room at once for as many rows as the server counts, up to this.
    static constexpr qint64 kIndexReserveLimit = 100'000;

    CatalogRepository(std::shared_ptr<VellacorServing> service, std::shared_ptr<VellacorSession> session,
                      std::shared_ptr<CatalogCache> cache, std::shared_ptr<Clock> clock = Clock::system(),
                      std::shared_ptr<BookCache> books = nullptr);
    CatalogRepository(const CatalogRepository &) = delete;
    CatalogRepository &operator=(const CatalogRepository &) = delete;

    // The session, passed through; none of these touches the cache or the in-flight maps.
    std::optional<VellacorAccount> account() const;
    ConnectionState connectionState() const;
    QCoro::Task<void> restoreSession(CancellationToken cancel = {});
    QCoro::Task<VellacorAccount> login(QString host, QString username, QString password, CancellationToken cancel = {});

    // A book page as last stored from the server; when only pages of the older layout are
    // stored, the requested page cut from their readable rows. Nothing without an account, a
    // cache or stored rows.
    std::optional<BookPage> cachedBooks(const BookQuery &query, int page) const;
    // A book page from the server, asked for readable types only. Rows that name no readable
    // type are completed from their book detail, one request after another (a row whose
    // detail fails stays as the server sent it). Identical calls meanwhile share the request
    // and receive the page as the server sent it. The page is stored, then answered.
    // `cancel` ends this caller's wait only; the shared request goes on for the others.
    QCoro::Task<BookPage> books(BookQuery query, int page, CancellationToken cancel = {});

    // The stored detail of a book, its available types filled in from its readable files.
    std::optional<BookDetail> cachedBookDetail(qint64 bookID) const;
    // The detail from the server, completed from the list row it was opened from, keeping the
    // edition last chosen for reading on this computer while it is still readable; stored,
    // then answered.
    QCoro::Task<BookDetail> bookDetail(qint64 bookID, std::optional<BookSummary> fallback,
                                       CancellationToken cancel = {});

    // When the first page of the book list was last stored from the server; nothing without
    // an account, a cache or a stored first page.
    std::optional<Timestamp> lastCatalogUpdate(const BookQuery &query) const;

    // Every readable book of the scope in server order, each once, read 100 a page through
    // books(). A list built under 30 seconds ago for the same account and scope is answered
    // again; a build in flight is joined. Throws authenticationRequired without an account,
    // invalidResponse when a page that promises more brings nothing new, and the error of a
    // failed page.
    QCoro::Task<ReadableRows> readableIndex(CatalogScope scope, CancellationToken cancel = {});

    // --- Index lists: filter options, libraries, authors, series, shelves -------------------
    // Every count here counts readable books only. Each server read is shared by identical
    // calls of the same account in flight, and stores its answer under the account it was
    // asked for while that account is still signed in; a read whose account is signed out
    // meanwhile throws authenticationRequired and stores nothing.

    // The filter values of the scope as last stored; when only the older form is stored, its
    // facets recounted over the scope's stored readable rows, with the file types those rows
    // carry. Nothing without an account, a cache or a stored value.
    std::optional<FilterOptions> cachedFilterOptions(const CatalogScope &scope) const;
    // The server's filter values with every facet but the libraries' counted over the scope's
    // readable books (libraries: only those with readable books, counted by them), and one
    // file type per readable type that has books ("EPUB" before "PDF"), counted by the server.
    QCoro::Task<FilterOptions> filterOptions(CatalogScope scope, CancellationToken cancel = {});

    // The libraries as last stored; from the older form, each counted by the stored readable
    // rows of its scope (or, with none, by the stored rows of the whole catalogue in it).
    std::optional<std::vector<LibrarySummary>> cachedLibraries() const;
    // The server's libraries in its order, each with its number of readable books (one
    // one-row request per library, one after another) and its formats narrowed to the
    // readable ones. No library is left out.
    QCoro::Task<std::vector<LibrarySummary>> libraries(CancellationToken cancel = {});

    // A page of authors as last stored; from the older pages of that size, the authors with
    // stored readable books, counted by them.
    std::optional<PagedResult<AuthorSummary>> cachedAuthors(int page, int size) const;
    // The server's whole author list (read 100 a request) in its order, kept to the authors of
    // readable books and counted over the catalogue's readable index, then paged here. Throws
    // invalidResponse("Vellacor repeated an author page.") when a page that promises more
    // brings no new author.
    QCoro::Task<PagedResult<AuthorSummary>> authors(int page, int size, CancellationToken cancel = {});

    // A page of series as last stored; from the older pages of that size, the series with
    // stored readable books, counted by them, their cover books kept to the stored ones.
    std::optional<PagedResult<SeriesSummary>> cachedSeries(int page, int size) const;
    // As authors(), for series: each kept series also takes its number of books read and its
    // first four readable books (in title order) as cover books. Throws
    // invalidResponse("Vellacor repeated a series page.").
    QCoro::Task<PagedResult<SeriesSummary>> series(int page, int size, CancellationToken cancel = {});

    // The readable books of a series in series order, `size` (clamped to 1...100) a page.
    std::optional<BookPage> cachedSeriesBooks(const QString &name, int page, int size) const;
    QCoro::Task<BookPage> seriesBooks(QString name, int page, int size, CancellationToken cancel = {});

    // The shelves as last stored (sorted by name, with readable counts); from the older form,
    // in its stored order, each counted by its stored readable rows.
    std::optional<std::vector<ShelfSummary>> cachedShelves() const;
    // The server's shelves sorted by name in the user's locale ignoring case (equal names in
    // the server's order), each with its number of readable books (one one-row request per
    // shelf, in that order). No shelf is left out.
    QCoro::Task<std::vector<ShelfSummary>> shelves(CancellationToken cancel = {});
    // As the shelves. From the older form a magic shelf without stored readable rows has no
    // count; from the server every magic shelf has one, 0 included.
    std::optional<std::vector<MagicShelfSummary>> cachedMagicShelves() const;
    QCoro::Task<std::vector<MagicShelfSummary>> magicShelves(CancellationToken cancel = {});

    // The query of a series' books: no filters, no search, series order ascending.
    static BookQuery seriesBooksQuery(const QString &name, int size);
    // --- End of index lists -------------------------------------------------------------

    // Books on this device. Every operation works on the session's current account; without
    // one the queries answer nothing and the changes do nothing.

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
    QCoro::Task<std::optional<CachedBook>> cachedBook(qint64 bookID, BookFile file);
    QCoro::Task<QSet<qint64>> onDeviceBookIDs();
    QCoro::Task<QSet<qint64>> pinnedBookIDs();
    QCoro::Task<bool> isPinned(qint64 bookID);
    QCoro::Task<void> setPinned(qint64 bookID, bool pinned);
    // Deletes the book's files; only when something was deleted is its pin dropped too.
    QCoro::Task<bool> removeBook(qint64 bookID);
    QCoro::Task<QList<BookCacheEntry>> bookEntries();
    QCoro::Task<qint64> bookUsageBytes();

    // Cache-only building blocks of the offline reads.

    // The value stored under the key for the current account.
    template<typename T>
    std::optional<T> cached(const QString &resourceKey) const
    {
        const std::optional<VellacorAccount> current = m_session->currentAccount();
        if (!current || !m_cache)
            return std::nullopt;
        return m_cache->value<T>(resourceKey, *current);
    }

    // The rows of the older-layout pages prefix:n:size, n from 0, each identity once (the
    // first wins); ends at a missing page, a last page or a page with nothing new. Nothing
    // when page 0 is missing.
    template<typename Row>
    std::optional<std::vector<Row>> cachedLegacyRows(const QString &prefix, int size) const
    {
        std::vector<Row> rows;
        QSet<QString> seen;
        int page = 0;
        bool readAny = false;
        for (;;) {
            const QString key =
                prefix + QLatin1Char(':') + QString::number(page) + QLatin1Char(':') + QString::number(size);
            const std::optional<PagedResult<Row>> stored = cached<PagedResult<Row>>(key);
            if (!stored) {
                if (!readAny)
                    return std::nullopt;
                return rows;
            }
            readAny = true;
            bool added = false;
            for (const Row &row : stored->content) {
                const QString identity = legacyRowIdentity(row);
                if (seen.contains(identity))
                    continue;
                seen.insert(identity);
                rows.push_back(row);
                added = true;
            }
            // A stored page number at the top of the range has no next page to look for.
            if (!stored->hasNext || !added || stored->page < 0 || stored->page == std::numeric_limits<int>::max())
                return rows;
            page = stored->page + 1;
        }
    }

    // Every stored readable row of the scope (its listing query, 50 a page), each book once,
    // in stored order; empty when nothing is stored.
    std::vector<BookSummary> cachedReadableRows(const CatalogScope &scope) const;

    // Pure helpers.

    // One page cut from a complete list: size clamped to 1...100, page at least 0.
    template<typename Row>
    static PagedResult<Row> paged(const std::vector<Row> &rows, int page, int size)
    {
        size = std::clamp(size, 1, 100);
        page = std::max(page, 0);
        const qint64 count = qint64(rows.size());
        const qint64 start = std::min(qint64(page) * size, count);
        const qint64 end = std::min(start + size, count);
        PagedResult<Row> result;
        result.content.assign(rows.begin() + start, rows.begin() + end);
        result.page = page;
        result.size = size;
        result.totalElements = count;
        result.totalPages = int((count + size - 1) / size);
        result.hasNext = start + size < count;
        result.hasPrevious = page > 0;
        return result;
    }

    // One option per distinct non-empty value with its number of occurrences, sorted by name
    // in the user's locale, ignoring case.
    static std::vector<FacetOption> counted(const QStringList &values);
    // The facets of the server's options recounted over the readable rows: authors, read
    // statuses ("UNREAD" for none), genres, series and tags from the rows; library facets in
    // the server's order, kept only for libraries with rows and counted by them; the file
    // types as given.
    static FilterOptions metadataOptions(const FilterOptions &options, const std::vector<BookSummary> &rows);
    // The fetched detail completed from the list row it was opened from (when that row is of
    // the same book): values the detail lacks are taken from the row, and the row's ratings
    // from sources the detail lacks are added after the detail's own.
    static BookDetail mergedDetail(const BookDetail &detail, const std::optional<BookSummary> &fallback);
    // "EPUB" or "PDF" per readable file of the detail, in file order.
    static QStringList readableTypes(const BookDetail &detail);
    // The scope with no filters, no search, title ascending, `pageSize` a page.
    static BookQuery listingQuery(const CatalogScope &scope, int pageSize);

private:
    template<typename T>
    using Flight = SharedTask<Performed<T>>;

    static QString legacyRowIdentity(const AuthorSummary &row) { return QString::number(row.id); }
    static QString legacyRowIdentity(const SeriesSummary &row) { return row.seriesName; }
    static QString flightKey(const VellacorAccount &account, const QString &key);

    // How a fetched page is written to the cache. A page asked for on its own is written at once
    // on the GUI thread, where an unchanged page reuses the text made for it last time: that is
    // quicker than a trip to a worker thread and back. The pages of a library walk have their
    // text made on a worker thread, in the shadow of the requests for the next pages.
    enum class PageWrite { atOnce, offGuiThread };

    // One book page for `account` (the session's account when none is given).
    QCoro::Task<Performed<BookPage>> fetchPage(BookQuery query, int page, std::optional<VellacorAccount> account,
                                               CancellationToken cancel, PageWrite write = PageWrite::atOnce);
    // Writes a fetched page to the cache for `owner` and answers it. Throws
    // authenticationRequired when `owner` is no longer signed in, and CancellationError when
    // the account was purged while the text was made.
    QCoro::Task<BookPage> storePage(BookPage page, QString resourceKey, VellacorAccount owner, PageWrite write);
    static QCoro::Task<Performed<BookPage>> requestPage(std::shared_ptr<VellacorSession> session,
                                                        std::shared_ptr<VellacorServing> service, BookQuery query,
                                                        int page, VellacorAccount account, CancellationToken cancel);
    QCoro::Task<Performed<BookDetail>> fetchDetail(qint64 bookID, std::optional<BookSummary> fallback,
                                                   std::optional<VellacorAccount> account, CancellationToken cancel);
    QCoro::Task<ReadableRows> buildIndex(BookQuery query, VellacorAccount account, CancellationToken cancel);

    // --- Index lists (private) ----------------------------------------------------------
    // Joins the unfinished flight under `key` in `tasks`, or starts `body` as a new one there;
    // answers its value when its account is still the session's, else throws
    // authenticationRequired.
    template<typename T>
    QCoro::Task<Performed<T>> sharedFlight(QHash<QString, Flight<T>> *tasks, QString key, typename Flight<T>::Body body,
                                           CancellationToken cancel);
    // Throws authenticationRequired (through the session, which shows it) when nobody is
    // signed in; answers the account otherwise.
    QCoro::Task<VellacorAccount> signedInAccount(CancellationToken cancel);
    // The bodies of the shared flights, each for the account it is given and no other.
    QCoro::Task<Performed<FilterOptions>> buildFilterOptions(CatalogScope scope, VellacorAccount owner,
                                                             CancellationToken cancel);
    QCoro::Task<Performed<std::vector<LibrarySummary>>> buildLibraries(VellacorAccount owner, CancellationToken cancel);
    // Builds a whole index list for an account.
    template<typename Row>
    using IndexListBuild = std::function<QCoro::Task<Performed<std::vector<Row>>>(VellacorAccount, CancellationToken)>;
    // A page of an index list built once for all its pages (the build shared with identical
    // calls meanwhile), stored under `resourceKey` for the account it was built for.
    template<typename Row>
    QCoro::Task<PagedResult<Row>> pageOfIndexList(QHash<QString, Flight<std::vector<Row>>> *tasks, QString flightName,
                                                  IndexListBuild<Row> build, QString resourceKey, int page, int size,
                                                  CancellationToken cancel);
    // One page of a server list: the service, the origin, the access token, the page, its size.
    template<typename Row>
    using ServerListPage =
        std::function<QCoro::Task<PagedResult<Row>>(VellacorServing &, QUrl, QString, int, int, CancellationToken)>;
    // Every row of a server list for `owner`, read 100 a request, each row once (the first
    // wins); throws invalidResponse(`repeated`) when a page that promises more brings nothing new.
    template<typename Row>
    QCoro::Task<std::vector<Row>> wholeServerList(VellacorAccount owner, ServerListPage<Row> fetchPage,
                                                  QString repeated, CancellationToken cancel);
    QCoro::Task<Performed<std::vector<AuthorSummary>>> buildAuthors(VellacorAccount owner, CancellationToken cancel);
    QCoro::Task<Performed<std::vector<SeriesSummary>>> buildSeries(VellacorAccount owner, CancellationToken cancel);
    QCoro::Task<Performed<std::vector<ShelfSummary>>> buildShelves(VellacorAccount owner, CancellationToken cancel);
    QCoro::Task<Performed<std::vector<MagicShelfSummary>>> buildMagicShelves(VellacorAccount owner,
                                                                             CancellationToken cancel);
    // The readable index of the scope, built for `owner` only.
    QCoro::Task<ReadableRows> readableIndexFor(CatalogScope scope, VellacorAccount owner, CancellationToken cancel);
    // The number of readable books of the scope, as the server counts them for `owner`.
    QCoro::Task<qint64> readableCount(BookQuery query, VellacorAccount owner, CancellationToken cancel);
    // The number of readable books per name: each row's distinct authors (or its series),
    // names compared exactly.
    static QHash<QString, qint64> authorCounts(const std::vector<BookSummary> &rows);
    static QHash<QString, qint64> seriesCounts(const std::vector<BookSummary> &rows);
    // --- End of index lists (private) ---------------------------------------------------

    // Saves the detail with `fileID` as its reading edition for the account; never fails.
    void rememberReaderFile(qint64 fileID, const BookDetail &detail, const VellacorAccount &account);

    bool isCurrent(const VellacorAccount &account) const;
    // Throws authenticationRequired unless `account` is still the session's.
    void requireCurrent(const VellacorAccount &account) const;
    // Stores the value for the account while it is the session's; a failure is ignored.
    template<typename T>
    void store(const T &value, const QString &resourceKey, const VellacorAccount &account)
    {
        if (!m_cache || !isCurrent(account))
            return;
        try {
            m_cache->save(value, resourceKey, account);
        } catch (const std::exception &) {
            // The answer stands without its offline copy.
        }
    }

    std::shared_ptr<VellacorServing> m_service;
    std::shared_ptr<VellacorSession> m_session;
    std::shared_ptr<CatalogCache> m_cache;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<BookCache> m_books;

    // In-flight work and indexes, keyed by account and resource (flightKey). The sign-out purge
    // cancels and empties them, together with the thumbnail downloads in flight.
    QHash<QString, Flight<BookPage>> m_pageTasks;
    struct ReadableIndex {
        Timestamp builtAt = 0;
        ReadableRows rows;
    };
    QHash<QString, ReadableIndex> m_readableIndexes;
    QHash<QString, SharedTask<ReadableRows>> m_readableIndexTasks;
    // Index-list reads in flight, keyed by flightKey(account, resource key); the sign-out
    // purge cancels and empties them too (cancelInFlightWork).
    QHash<QString, Flight<FilterOptions>> m_filterOptionTasks;
    QHash<QString, Flight<std::vector<LibrarySummary>>> m_libraryTasks;
    QHash<QString, Flight<std::vector<AuthorSummary>>> m_authorTasks;
    QHash<QString, Flight<std::vector<SeriesSummary>>> m_seriesTasks;
    QHash<QString, Flight<std::vector<ShelfSummary>>> m_shelfTasks;
    QHash<QString, Flight<std::vector<MagicShelfSummary>>> m_magicShelfTasks;

    // --- Cover thumbnails and the sign-out purge -------------------------------------------
public:
    // How many cover downloads run at once, across all books and accounts.
    static constexpr int kThumbnailDownloads = 4;

    // The cover of the book at `revision` (the list row's coverRevision): the account's stored
    // file as it is, without the server; else downloaded (at most kThumbnailDownloads at once,
    // later ones queued in arrival order), re-encoded as a JPEG of at most 1024 pixels on its
    // longer side (bytes that do not decode stay as they came), stored and answered. A caller
    // that joins an identical download in flight receives the server's bytes as they came and
    // stores nothing. When the server has no cover, or the download fails while this caller
    // still waits, the book's older-format file of the revision is answered if there is one;
    // otherwise nothing, or the failure. Throws authenticationRequired without an account or
    // when the account is signed out meanwhile, and CancellationError when `cancel` ends the
    // wait (the download goes on for the others) or the sign-out purge cancels the download.
    QCoro::Task<std::optional<QByteArray>> thumbnail(qint64 bookID, QString revision, CancellationToken cancel = {});
    // The bytes of the current account's stored covers; 0 without an account or a cache.
    QCoro::Task<qint64> cacheDiskUsage();
    // Deletes the current account's stored covers; downloads in flight go on and store theirs.
    // Does nothing without an account or a cache; throws FileWriteError when the emptied folder
    // cannot be made again.
    QCoro::Task<void> purgeThumbnails();

    // Signs out and forgets the account: its cache rows and covers, then every request and
    // index held in memory (whoever waits for a cancelled request receives CancellationError,
    // and an identical request afterwards starts afresh). Downloaded books and the reading
    // history stay. A failed sign-out or purge is thrown before anything in memory is touched.
    QCoro::Task<void> signOutAndPurge();

    // Where covers are re-encoded: the global thread pool unless another is set.
    void setImageWorkers(QThreadPool *pool) { m_imageWorkers = pool; }

private:
    using ThumbnailFlight = SharedTask<Performed<std::optional<QByteArray>>>;

    // Cancels and forgets everything in flight and every index held. The maps are emptied
    // before any task hears of its cancellation, as a cancelled task's waiters run at once.
    void cancelInFlightWork();
    // Throws CancellationError when the purge cancelled in-flight work since `generation`.
    void requireNotPurgedSince(quint64 generation) const;

    // One cover download for `account` through the gate; the permit is held until it ends.
    static QCoro::Task<Performed<std::optional<QByteArray>>> downloadThumbnail(std::shared_ptr<AsyncGate> gate,
                                                                               std::shared_ptr<VellacorSession> session,
                                                                               std::shared_ptr<VellacorServing> service,
                                                                               qint64 bookID, VellacorAccount account,
                                                                               CancellationToken cancel);

    // The body of a shared request. Once the purge has cancelled it, it ends as the
    // cancellation it is, whatever it then throws: the sign-out before the purge makes the
    // session report every request it had begun as authenticationRequired.
    template<typename T>
    static QCoro::Task<T> endingAsCancelled(QCoro::Task<T> body, CancellationToken cancel)
    {
        try {
            T value = co_await std::move(body);
            co_return value;
        } catch (...) {
            if (cancel.isCancelled())
                throw CancellationError();
            throw;
        }
    }

    std::shared_ptr<AsyncGate> m_thumbnailGate = std::make_shared<AsyncGate>(kThumbnailDownloads);
    QHash<QString, ThumbnailFlight> m_thumbnailTasks;
    // Counts the purges of in-flight work: a caller that began before one stores nothing.
    quint64 m_inFlightGeneration = 0;
    QThreadPool *m_imageWorkers = nullptr;
};

} // namespace tobrin
