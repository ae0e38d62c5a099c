// The catalogue endpoints of URLSessionVellacorService: book lists, book detail, filter options
// and the indexes. Each builds its URL, makes one JSON call (the libraries: up to two) and hands
// the parsed body to the pure mapping in VellacorCatalogMapping.
#include "server/URLSessionVellacorService.h"

#include "server/VellacorCatalogMapping.h"
#include "support/Logging.h"
#include "support/OffThread.h"

namespace tobrin {

namespace {

namespace Mapping = VellacorCatalogMapping;

const QByteArray kGet = QByteArrayLiteral("GET");

// QString::number writes plain digits without locale grouping, so book 1234 gives
// "/api/v1/app/books/1234".
QString bookPath(qint64 bookID)
{
    return QStringLiteral("/api/v1/app/books/") + QString::number(bookID);
}

// Shelf 7 gives "/api/v1/app/shelves/magic/7/books", one level below the path that magicShelves
// reads.
QString magicShelfBooksPath(qint64 shelfID)
{
    return QStringLiteral("/api/v1/app/shelves/magic/") + QString::number(shelfID) + QStringLiteral("/books");
}

} // namespace

// Pages count from 0, and a negative page is sent as 0. The mapping also clamps the page size, so
// callers may pass both unchecked.
VellacorOrigin::QueryItems URLSessionVellacorService::queryItems(const BookQuery &query, int page)
{
    return Mapping::bookQueryItems(query, page);
}

// One page of the book list for any scope, filter and sort. seriesBooks comes through here as
// well, so a change to the request or the author re-sort reaches both.
QCoro::Task<PagedResult<BookSummary>>
URLSessionVellacorService::books(QUrl origin, QString bearerToken, BookQuery query, int page, CancellationToken cancel)
{
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/app/books"), queryItems(query, page));
    // The server cannot sort by author: it was asked for titles, and the page is re-sorted here.
    const std::optional<SortDirection> authorSort =
        query.sort == BookSort::author ? std::optional(query.direction) : std::nullopt;
    // The size is clamped here exactly as in the query items, so the row limit equals the size the
    // server was asked for: a pageSize of 500 sends size=100 and keeps at most 100 rows. The
    // author sort orders rows within this one page; which books fall on which page still follows
    // the server's title order.
    auto request = bookPage(url, std::move(bearerToken), authorSort, BookQuery::clampedPageSize(query.pageSize),
                            std::move(cancel));
    co_return co_await std::move(request);
}

// Shared end of books and magicShelfBooks. It fetches raw bytes with jsonBody instead of a parsed
// reader, so that parsing, mapping and sorting a full page can all be done in the task given to
// offThread.
QCoro::Task<PagedResult<BookSummary>> URLSessionVellacorService::bookPage(QUrl url, QString bearerToken,
                                                                          std::optional<SortDirection> authorSort,
                                                                          int askedSize, CancellationToken cancel)
{
    auto request = jsonBody(std::move(url), kGet, std::move(bearerToken), std::nullopt, std::move(cancel));
    QByteArray body = co_await std::move(request);
    // The closure owns the bytes and holds copies of the other two values, so it does not depend
    // on this coroutine's locals.
    auto mapping = offThread([body = std::move(body), authorSort, askedSize] {
        // Parsing sits inside decoding together with the mapping, so a failure in either passes
        // through it.
        return decoding([&] { return Mapping::bookPage(JsonReader::parse(body), authorSort, askedSize); });
    });
    co_return co_await std::move(mapping);
}

QCoro::Task<BookDetail> URLSessionVellacorService::bookDetail(QUrl origin, QString bearerToken, qint64 bookID,
                                                              CancellationToken cancel)
{
    const QUrl url = VellacorOrigin::endpoint(origin, bookPath(bookID));
    auto request = json(url, kGet, std::move(bearerToken), std::nullopt, std::move(cancel));
    const JsonReader body = co_await std::move(request);
    // Reading is strict: one known key with a value of the wrong JSON type fails the whole book,
    // while an absent or null key gets a fallback.
    co_return decoding([&] { return Mapping::bookDetail(body); });
}

// Only library, shelf and magic-shelf scopes narrow the options. Any other scope, such as a tag or
// an author, adds no query item and so sends the same request as the whole catalogue.
QCoro::Task<FilterOptions> URLSessionVellacorService::filterOptions(QUrl origin, QString bearerToken,
                                                                    CatalogScope scope, CancellationToken cancel)
{
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/app/filter-options"),
                                              Mapping::filterOptionsQueryItems(scope));
    auto request = json(url, kGet, std::move(bearerToken), std::nullopt, std::move(cancel));
    const JsonReader body = co_await std::move(request);
    co_return decoding([&] { return Mapping::filterOptions(body); });
}

QCoro::Task<std::vector<LibrarySummary>> URLSessionVellacorService::libraries(QUrl origin, QString bearerToken,
                                                                              CancellationToken cancel)
{
    // Servers answer the library list on one of two paths; the first is preferred, and any
    // failure or empty answer there only means the second is asked.
    std::vector<LibrarySummary> rows;
    try {
        // The token and the cancellation token are copied here, not moved, because the catch block
        // and the second request still need them.
        auto first =
            libraryRows(VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/libraries")), bearerToken, cancel);
        // Awaiting inside the try also catches failures in reading the answer. Rows without an id
        // are dropped, so an answer of [{"name":"A"}] counts as empty and leads to the second
        // path.
        rows = co_await std::move(first);
    } catch (...) {
        // The caller's own cancellation ends the call: nothing more is sent for it.
        if (cancel.isCancelled())
            throw;
        // Expected on servers that answer only the second path.
        qCDebug(lcServer) << "the first library path failed; asking the second:"
                          << loggedFailure(std::current_exception());
        rows.clear();
    }
    if (!rows.empty())
        co_return rows;
    // C++ forbids co_await inside a catch handler, so the handler falls through to this point.
    // This answer is final: its failure reaches the caller, and an empty list is returned as it
    // is.
    auto second = libraryRows(VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/app/libraries")),
                              std::move(bearerToken), std::move(cancel));
    co_return co_await std::move(second);
}

// One attempt at one path. It accepts a bare array or an object holding the rows, so both library
// paths can share it.
QCoro::Task<std::vector<LibrarySummary>> URLSessionVellacorService::libraryRows(QUrl url, QString bearerToken,
                                                                                CancellationToken cancel)
{
    auto request = json(std::move(url), kGet, std::move(bearerToken), std::nullopt, std::move(cancel));
    const JsonReader body = co_await std::move(request);
    co_return decoding([&] { return Mapping::libraries(body); });
}

// The search text is sent untrimmed, unlike the book search: two spaces are sent as a search here
// but dropped there.
QCoro::Task<PagedResult<AuthorSummary>> URLSessionVellacorService::authors(QUrl origin, QString bearerToken, int page,
                                                                           int size, std::optional<QString> search,
                                                                           CancellationToken cancel)
{
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/app/authors"),
                                              Mapping::indexQueryItems(page, size, search));
    auto request = json(url, kGet, std::move(bearerToken), std::nullopt, std::move(cancel));
    const JsonReader body = co_await std::move(request);
    // Clamped as in the query items: a size of 0 asks for one row and keeps at most one.
    co_return decoding([&] { return Mapping::authorPage(body, BookQuery::clampedPageSize(size)); });
}

QCoro::Task<PagedResult<SeriesSummary>> URLSessionVellacorService::series(QUrl origin, QString bearerToken, int page,
                                                                          int size, std::optional<QString> search,
                                                                          CancellationToken cancel)
{
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/app/series"),
                                              Mapping::indexQueryItems(page, size, search));
    auto request = json(url, kGet, std::move(bearerToken), std::nullopt, std::move(cancel));
    const JsonReader body = co_await std::move(request);
    // Totals the server leaves out are derived from the kept rows. With a size of 20 and 25 rows
    // sent without page, size, totals or flags, the result has 20 rows, one page and no next page.
    co_return decoding([&] { return Mapping::seriesPage(body, BookQuery::clampedPageSize(size)); });
}

QCoro::Task<PagedResult<BookSummary>> URLSessionVellacorService::seriesBooks(QUrl origin, QString bearerToken,
                                                                             QString seriesName, int page, int size,
                                                                             CancellationToken cancel)
{
    // The clamped size travels inside the query, which asks for series order, so books does no
    // author re-sort.
    BookQuery query = Mapping::seriesBooksQuery(seriesName, size);
    auto request = books(std::move(origin), std::move(bearerToken), std::move(query), page, std::move(cancel));
    co_return co_await std::move(request);
}

QCoro::Task<std::vector<ShelfSummary>> URLSessionVellacorService::shelves(QUrl origin, QString bearerToken,
                                                                          CancellationToken cancel)
{
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/app/shelves"));
    auto request = json(url, kGet, std::move(bearerToken), std::nullopt, std::move(cancel));
    const JsonReader body = co_await std::move(request);
    // Needs a bare array, unlike the library list; one malformed row fails the whole list.
    co_return decoding([&] { return Mapping::shelves(body); });
}

QCoro::Task<std::vector<MagicShelfSummary>> URLSessionVellacorService::magicShelves(QUrl origin, QString bearerToken,
                                                                                    CancellationToken cancel)
{
    const QUrl url = VellacorOrigin::endpoint(origin, QStringLiteral("/api/v1/app/shelves/magic"));
    auto request = json(url, kGet, std::move(bearerToken), std::nullopt, std::move(cancel));
    const JsonReader body = co_await std::move(request);
    co_return decoding([&] { return Mapping::magicShelves(body); });
}

QCoro::Task<PagedResult<BookSummary>> URLSessionVellacorService::magicShelfBooks(QUrl origin, QString bearerToken,
                                                                                 qint64 shelfID, int page, int size,
                                                                                 CancellationToken cancel)
{
    // No sort or direction is sent, so the rows stay in the order the server gives them.
    const QUrl url =
        VellacorOrigin::endpoint(origin, magicShelfBooksPath(shelfID), Mapping::pageQueryItems(page, size));
    auto request =
        bookPage(url, std::move(bearerToken), std::nullopt, BookQuery::clampedPageSize(size), std::move(cancel));
    co_return co_await std::move(request);
}

} // namespace tobrin
