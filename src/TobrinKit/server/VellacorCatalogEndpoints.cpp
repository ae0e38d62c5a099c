// Placeholder catalogue endpoints so that the service links; each fails until the real
// endpoints replace this file.
#include "server/URLSessionVellacorService.h"

#include "model/VellacorError.h"

namespace tobrin {

namespace {

[[noreturn]] void notBuilt()
{
    throw VellacorError::invalidResponse(QStringLiteral("not built"));
}

} // namespace

QCoro::Task<PagedResult<BookSummary>> URLSessionVellacorService::books(QUrl, QString, BookQuery, int,
                                                                       CancellationToken)
{
    notBuilt();
}

QCoro::Task<BookDetail> URLSessionVellacorService::bookDetail(QUrl, QString, qint64, CancellationToken)
{
    notBuilt();
}

QCoro::Task<FilterOptions> URLSessionVellacorService::filterOptions(QUrl, QString, CatalogScope, CancellationToken)
{
    notBuilt();
}

QCoro::Task<std::vector<LibrarySummary>> URLSessionVellacorService::libraries(QUrl, QString, CancellationToken)
{
    notBuilt();
}

QCoro::Task<PagedResult<AuthorSummary>> URLSessionVellacorService::authors(QUrl, QString, int, int,
                                                                           std::optional<QString>, CancellationToken)
{
    notBuilt();
}

QCoro::Task<PagedResult<SeriesSummary>> URLSessionVellacorService::series(QUrl, QString, int, int,
                                                                          std::optional<QString>, CancellationToken)
{
    notBuilt();
}

QCoro::Task<PagedResult<BookSummary>> URLSessionVellacorService::seriesBooks(QUrl, QString, QString, int, int,
                                                                             CancellationToken)
{
    notBuilt();
}

QCoro::Task<std::vector<ShelfSummary>> URLSessionVellacorService::shelves(QUrl, QString, CancellationToken)
{
    notBuilt();
}

QCoro::Task<std::vector<MagicShelfSummary>> URLSessionVellacorService::magicShelves(QUrl, QString,
                                                                                    CancellationToken)
{
    notBuilt();
}

QCoro::Task<PagedResult<BookSummary>> URLSessionVellacorService::magicShelfBooks(QUrl, QString, qint64, int, int,
                                                                                 CancellationToken)
{
    notBuilt();
}

VellacorOrigin::QueryItems URLSessionVellacorService::queryItems(const BookQuery &, int)
{
    notBuilt();
}

QCoro::Task<std::vector<LibrarySummary>> URLSessionVellacorService::libraryRows(QUrl, QString, CancellationToken)
{
    notBuilt();
}

} // namespace tobrin
