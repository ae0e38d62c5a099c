// The author and series lists, from the server and from the catalogue cache.

#include "library/AuthorSeriesLists.h"

#include "library/CatalogResourceKey.h"
#include "model/ModelJson.h"
#include "model/VellacorError.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace tobrin {

// Answers pages of authors and series, either from the catalogue cache alone or from a fresh
// build. A build waits for the readable index, reads the server's whole list, drops the names
// without readable books and replaces the counts with its own; the requested page is then cut from
// the result and stored under its own key. Calls for the same account and list share one build
// through the flight tables. The owner is checked again after the waits and before a page is
// stored. The pages and the index are held by reference, so both must outlive this object.
AuthorSeriesLists::AuthorSeriesLists(std::shared_ptr<CatalogContext> context, BookPages &pages, ReadableIndex &index)
    : m_context(std::move(context))
    , m_pages(pages)
    , m_index(index)
{
}

void AuthorSeriesLists::takeInFlight(FlightCancels &cancels)
{
    // Each kind of list has its own table of builds. A further table would have to be emptied here
    // too, or its builds would be left out of the purge.
    m_authorTasks.takeAll(cancels);
    m_seriesTasks.takeAll(cancels);
}

// --- Whole server lists ------------------------------------------------------------------

namespace {

// The step of the requests to the server, independent of the page size a caller of authors() or
// series() asks for. When the server fills its pages, 250 rows take three requests.
constexpr int kServerListPageSize = 100;

} // namespace

// Asks for page after page until the server reports no next one. Pages [A, B] and [B, C], the
// second being the last, give A, B, C. If the second page were [A, B] again and still promised
// more, the call would throw instead of asking without end.
template<typename Row>
QCoro::Task<std::vector<Row>> AuthorSeriesLists::wholeServerList(VellacorAccount owner, ListPage<Row> operation,
                                                                 QString repeated, CancellationToken cancel)
{
    std::vector<Row> listed;
    QSet<QString> seen;
    for (int page = 0;; ++page) {
        auto calling =
            m_context->session().call(owner, operation, page, kServerListPageSize, std::optional<QString>(), cancel);
        const Performed<PagedResult<Row>> fetched = co_await std::move(calling);
        bool added = false;
        for (const Row &row : fetched.value.content) {
            // The first occurrence wins, within a page as across pages: a list never shows one
            // author or series twice.
            const QString id = catalogrows::rowIdentity(row);
            if (seen.contains(id))
                continue;
            seen.insert(id);
            listed.push_back(row);
            added = true;
        }
        // Tested before the check for new rows, so a last page that is empty or holds only repeats
        // ends the list normally.
        if (!fetched.value.hasNext)
            break;
        // The second condition stops the loop before ++page could overflow, which is undefined for
        // an int.
        if (!added || page == std::numeric_limits<int>::max())
            throw VellacorError::invalidResponse(repeated);
    }
    co_return listed;
}

// The flight name holds neither page nor size, so simultaneous calls for page 0 and page 3 join
// the same build. The resource key holds both, so each page is stored separately.
template<typename Row>
QCoro::Task<PagedResult<Row>> AuthorSeriesLists::pageOfList(Flights<Row> *flights, QString flightName,
                                                            ListBuild<Row> build, QString resourceKey, int page,
                                                            int size, CancellationToken cancel)
{
    const VellacorAccount owner = m_context->session().requireSignedIn();
    // The build runs with the token the flight hands it. This caller's `cancel` goes to join()
    // only, because the same build may be serving other callers.
    auto joining = flights->join(
        CatalogContext::flightKey(owner, flightName),
        [build, owner](CancellationToken token) { return build(owner, token); }, cancel);
    const Performed<std::vector<Row>> built = co_await std::move(joining);
    // Must stay ahead of the store: the account may have changed during the wait.
    m_context->session().requireCurrent(built.account);

    // Pages are cut after the filtering, so page n here is not the server's page n. If 30 of 100
    // server authors are kept, size 20 gives pages of 20 and 10.
    const PagedResult<Row> result = catalogrows::paged(built.value, page, size);
    m_context->store(result, resourceKey, owner);
    co_return result;
}

// --- Authors ------------------------------------------------------------------------------

std::optional<PagedResult<AuthorSummary>> AuthorSeriesLists::cachedAuthors(int page, int size) const
{
    // A page stored by an earlier authors() call is answered as it stands, with the counts of that
    // build.
    if (std::optional<PagedResult<AuthorSummary>> stored =
            m_context->cached<PagedResult<AuthorSummary>>(CatalogResourceKey::readableAuthors(page, size)))
        return stored;
    // The size is part of the older keys too, so pages stored with another size are not found.
    const std::optional<std::vector<AuthorSummary>> legacy =
        cachedLegacyRows<AuthorSummary>(QStringLiteral("authors"), size);
    if (!legacy)
        return std::nullopt;

    const QHash<QString, qint64> counts = catalogrows::authorCounts(m_pages.cachedReadableRows(CatalogScope::all()));
    std::vector<AuthorSummary> kept;
    for (AuthorSummary author : *legacy) {
        // value() gives 0 for a name the hash lacks, so an author without stored readable books
        // drops out here.
        const qint64 count = counts.value(author.name);
        if (count <= 0)
            continue;
        author.bookCount = count;
        kept.push_back(std::move(author));
    }
    // Worked out anew on each such call; the result is not written back to the cache.
    return catalogrows::paged(kept, page, size);
}

QCoro::Task<PagedResult<AuthorSummary>> AuthorSeriesLists::authors(int page, int size, CancellationToken cancel)
{
    // The build captures `this`, so this object has to live as long as a build it started.
    return pageOfList<AuthorSummary>(
        &m_authorTasks, QStringLiteral("readable-authors-v1"),
        [this](VellacorAccount owner, CancellationToken token) { return buildAuthors(owner, token); },
        CatalogResourceKey::readableAuthors(page, size), page, size, cancel);
}

QCoro::Task<Performed<std::vector<AuthorSummary>>> AuthorSeriesLists::buildAuthors(VellacorAccount owner,
                                                                                   CancellationToken cancel)
{
    auto indexing = m_index.rowsFor(CatalogScope::all(), owner, cancel);
    const ReadableIndex::Rows index = co_await std::move(indexing);
    const QHash<QString, qint64> counts = catalogrows::authorCounts(*index);

    auto listing = wholeServerList<AuthorSummary>(owner, &VellacorServing::authors,
                                                  QStringLiteral("Vellacor repeated an author page."), cancel);
    std::vector<AuthorSummary> listed = co_await std::move(listing);

    std::vector<AuthorSummary> kept;
    for (AuthorSummary &author : listed) {
        // The server's own count is not used. With counts of {A: 3}, an author A sent with 5 books
        // is kept with 3, and an author B is dropped.
        const qint64 count = counts.value(author.name);
        if (count <= 0)
            continue;
        author.bookCount = count;
        kept.push_back(std::move(author));
    }
    // Comes after the last wait, so a change of account during either the indexing or the listing
    // is noticed.
    m_context->session().requireCurrent(owner);
    co_return Performed<std::vector<AuthorSummary>>{kept, owner};
}

// --- Series -------------------------------------------------------------------------------

std::optional<PagedResult<SeriesSummary>> AuthorSeriesLists::cachedSeries(int page, int size) const
{
    if (std::optional<PagedResult<SeriesSummary>> stored =
            m_context->cached<PagedResult<SeriesSummary>>(CatalogResourceKey::readableSeries(page, size)))
        return stored;
    const std::optional<std::vector<SeriesSummary>> legacy =
        cachedLegacyRows<SeriesSummary>(QStringLiteral("series"), size);
    if (!legacy)
        return std::nullopt;

    // One reading of the rows feeds both the counts and the set of stored books, so the two agree
    // with each other.
    const std::vector<BookSummary> rows = m_pages.cachedReadableRows(CatalogScope::all());
    const QHash<QString, qint64> counts = catalogrows::seriesCounts(rows);
    QSet<qint64> storedBooks;
    for (const BookSummary &row : rows)
        storedBooks.insert(row.id);

    std::vector<SeriesSummary> kept;
    for (SeriesSummary series : *legacy) {
        const qint64 count = counts.value(series.seriesName);
        if (count <= 0)
            continue;
        // The count and the covers are renewed from the stored rows; the other fields stay as the
        // older page had them.
        series.bookCount = count;
        // With covers 7 and 9 and only book 9 stored, cover 9 remains. A series may lose its last
        // cover here and still be kept.
        std::erase_if(series.coverBooks,
                      [&](const SeriesCoverBook &book) { return !storedBooks.contains(book.bookID); });
        kept.push_back(std::move(series));
    }
    return catalogrows::paged(kept, page, size);
}

QCoro::Task<PagedResult<SeriesSummary>> AuthorSeriesLists::series(int page, int size, CancellationToken cancel)
{
    return pageOfList<SeriesSummary>(
        &m_seriesTasks, QStringLiteral("readable-series-v1"),
        [this](VellacorAccount owner, CancellationToken token) { return buildSeries(owner, token); },
        CatalogResourceKey::readableSeries(page, size), page, size, cancel);
}

QCoro::Task<Performed<std::vector<SeriesSummary>>> AuthorSeriesLists::buildSeries(VellacorAccount owner,
                                                                                  CancellationToken cancel)
{
    auto indexing = m_index.rowsFor(CatalogScope::all(), owner, cancel);
    const ReadableIndex::Rows index = co_await std::move(indexing);
    const QHash<QString, qint64> counts = catalogrows::seriesCounts(*index);

    auto listing = wholeServerList<SeriesSummary>(owner, &VellacorServing::series,
                                                  QStringLiteral("Vellacor repeated a series page."), cancel);
    std::vector<SeriesSummary> listed = co_await std::move(listing);

    // The books of each series in the index's (title) order.
    QHash<QString, std::vector<const BookSummary *>> booksOfSeries;
    // The lists hold pointers into the index's rows, so `index` must stay alive and unchanged
    // until the loop below is done. Books without a series are left out.
    for (const BookSummary &row : *index) {
        if (row.seriesName)
            booksOfSeries[*row.seriesName].push_back(&row);
    }

    std::vector<SeriesSummary> kept;
    for (SeriesSummary &series : listed) {
        const qint64 count = counts.value(series.seriesName);
        if (count <= 0)
            continue;
        // A name without rows gets an empty list from operator[], which gives no books read and no
        // covers below.
        const std::vector<const BookSummary *> &books = booksOfSeries[series.seriesName];
        series.bookCount = count;
        // Counts over all the readable books of the series, not only the four that become covers.
        series.booksRead = std::count_if(books.begin(), books.end(), [](const BookSummary *book) {
            return book->readStatus == QLatin1String("READ");
        });
        // The covers sent by the server are discarded, so that only books of the readable index
        // appear.
        series.coverBooks.clear();
        for (std::size_t i = 0; i < books.size() && i < 4; ++i) {
            const BookSummary &book = *books[i];
            // A number that is not finite is no number: it would not survive the cache, and
            // the stored list would then differ from the one answered.
            series.coverBooks.push_back(SeriesCoverBook{book.id, modeljson::finiteOrNone(book.coverUpdatedOn),
                                                        modeljson::finiteOrNone(book.seriesNumber),
                                                        book.preferredReadableFileType()});
        }
        kept.push_back(std::move(series));
    }
    m_context->session().requireCurrent(owner);
    co_return Performed<std::vector<SeriesSummary>>{kept, owner};
}

} // namespace tobrin
