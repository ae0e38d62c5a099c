#pragma once

#include "library/BookPages.h"
#include "library/CatalogContext.h"
#include "library/CatalogRows.h"
#include "library/ReadableIndex.h"
#include "model/AuthorSummary.h"
#include "model/PagedResult.h"
#include "model/SeriesSummary.h"
#include "model/VellacorAccount.h"
#include "server/VellacorSession.h"
#include "support/Cancellation.h"
#include "support/KeyedFlights.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace tobrin {

// The author and series lists: the server's whole list (read 100 a request) kept to the names
// of readable books, counted over the catalogue's readable index, and paged here. A build is
// shared by identical calls of the same account in flight and serves every page of the list.
class AuthorSeriesLists final {
public:
    AuthorSeriesLists(std::shared_ptr<CatalogContext> context, BookPages &pages, ReadableIndex &index);

    // A page of authors as last stored; from the older pages of that size, the authors with
    // stored readable books, counted by them.
    std::optional<PagedResult<AuthorSummary>> cachedAuthors(int page, int size) const;
    // The server's whole author list in its order, kept to the authors of readable books and
    // counted over the catalogue's readable index, then paged here. Throws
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

    // The rows of the older-layout pages prefix:n:size, n from 0, each identity once (the first
    // wins); ends at a missing page, a last page or a page with nothing new. Nothing when page 0
    // is missing.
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
            const std::optional<PagedResult<Row>> stored = m_context->cached<PagedResult<Row>>(key);
            if (!stored) {
                if (!readAny)
                    return std::nullopt;
                return rows;
            }
            readAny = true;
            bool added = false;
            for (const Row &row : stored->content) {
                const QString identity = catalogrows::rowIdentity(row);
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

    // The sign-out purge: forgets the builds in flight (cancelled by the caller).
    void takeInFlight(FlightCancels &cancels);

private:
    template<typename Row>
    using Flights = KeyedFlights<Performed<std::vector<Row>>>;
    // Builds a whole list for an account.
    template<typename Row>
    using ListBuild = std::function<QCoro::Task<Performed<std::vector<Row>>>(VellacorAccount, CancellationToken)>;
    // The server operation that reads one page of a list.
    template<typename Row>
    using ListPage =
        VellacorSession::ServiceOperation<PagedResult<Row>, int, int, std::optional<QString>, CancellationToken>;

    // A page of a list built once for all its pages (the build shared with identical calls
    // meanwhile), stored under `resourceKey` for the account it was built for.
    template<typename Row>
    QCoro::Task<PagedResult<Row>> pageOfList(Flights<Row> *flights, QString flightName, ListBuild<Row> build,
                                             QString resourceKey, int page, int size, CancellationToken cancel);
    // Every row of a server list for `owner`, read 100 a request, each row once (the first
    // wins); throws invalidResponse(`repeated`) when a page that promises more brings nothing
    // new.
    template<typename Row>
    QCoro::Task<std::vector<Row>> wholeServerList(VellacorAccount owner, ListPage<Row> operation, QString repeated,
                                                  CancellationToken cancel);
    QCoro::Task<Performed<std::vector<AuthorSummary>>> buildAuthors(VellacorAccount owner, CancellationToken cancel);
    QCoro::Task<Performed<std::vector<SeriesSummary>>> buildSeries(VellacorAccount owner, CancellationToken cancel);

    std::shared_ptr<CatalogContext> m_context;
    BookPages &m_pages;
    ReadableIndex &m_index;

    Flights<AuthorSummary> m_authorTasks;
    Flights<SeriesSummary> m_seriesTasks;
};

} // namespace tobrin
