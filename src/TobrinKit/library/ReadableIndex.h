#pragma once

#include "library/BookPages.h"
#include "library/CatalogContext.h"
#include "model/BookQuery.h"
#include "model/BookSummary.h"
#include "model/CatalogScope.h"
#include "model/VellacorAccount.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/KeyedFlights.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

namespace tobrin {

// Every readable book of a scope in server order, read a page at a time through BookPages and
// kept for a short while per account and scope: the lists that count books (filters, authors,
// series) are counted over it.
class ReadableIndex final {
public:
    // A readable index as it is built, kept and handed out: one list that never changes,
    // however many callers read it.
    using Rows = std::shared_ptr<const std::vector<BookSummary>>;

    // An index of a scope is answered again for this many seconds after it was built.
    static constexpr double kLifetime = 30;
    // The page size of an index build.
    static constexpr int kPageSize = 100;
    // How many pages an index build asks for beyond the one it waits for: twice the six
    // connections the network manager opens to one server, so that a connection that frees up
    // goes on to a queued page at once, even while the GUI thread is busy with the last one.
    static constexpr std::size_t kPagesAhead = 12;
    // An index build makes room at once for as many rows as the server counts, up to this.
    static constexpr qint64 kReserveLimit = 100'000;

    ReadableIndex(std::shared_ptr<CatalogContext> context, BookPages &pages);

    // Every readable book of the scope in server order, each once, read 100 a page. A list built
    // under 30 seconds ago for the same account and scope is answered again; a build in flight
    // is joined. Throws authenticationRequired without an account, invalidResponse when a page
    // that promises more brings nothing new, and the error of a failed page.
    QCoro::Task<Rows> rows(CatalogScope scope, CancellationToken cancel = {});
    // The same, built for `owner` only: authenticationRequired when it is not (or no longer) the
    // session's account.
    QCoro::Task<Rows> rowsFor(CatalogScope scope, VellacorAccount owner, CancellationToken cancel);

    // The sign-out purge: forgets the indexes held and the builds in flight (cancelled by the
    // caller).
    void takeInFlight(FlightCancels &cancels);

private:
    // Reads the pages of the query in order, asking for pages ahead once the first has said how
    // many there are.
    QCoro::Task<Rows> build(BookQuery query, VellacorAccount account, CancellationToken cancel);

    std::shared_ptr<CatalogContext> m_context;
    BookPages &m_pages;

    struct Held {
        Timestamp builtAt = 0;
        Rows rows;
    };
    // Keyed by CatalogContext::flightKey(account, query key).
    QHash<QString, Held> m_held;
    KeyedFlights<Rows> m_builds;
};

} // namespace tobrin
