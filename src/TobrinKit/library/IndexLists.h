#pragma once

#include "library/BookPages.h"
#include "library/CatalogContext.h"
#include "library/ReadableIndex.h"
#include "model/BookQuery.h"
#include "model/CatalogScope.h"
#include "model/FilterOptions.h"
#include "model/LibrarySummary.h"
#include "model/MagicShelfSummary.h"
#include "model/ShelfSummary.h"
#include "model/VellacorAccount.h"
#include "support/Cancellation.h"
#include "support/KeyedFlights.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tobrin {

// The lists whose entries are counted one by one: the filter options of a scope, the libraries,
// the shelves and the magic shelves. Every count counts readable books only. Each server read
// is shared by identical calls of the same account in flight, and stores its answer under the
// account it was asked for while that account is still signed in; a read whose account is
// signed out meanwhile throws authenticationRequired and stores nothing.
class IndexLists final {
public:
    IndexLists(std::shared_ptr<CatalogContext> context, BookPages &pages, ReadableIndex &index);

    // The filter values of the scope as last stored; when only the older form is stored, its
    // facets recounted over the scope's stored readable rows, with the file types those rows
    // carry. Nothing without an account, a cache or a stored value.
    std::optional<FilterOptions> cachedFilterOptions(const CatalogScope &scope) const;
    // The server's filter values with every facet but the libraries' counted over the scope's
    // readable books (libraries: only those with readable books, counted by them), and one file
    // type per readable type that has books ("EPUB" before "PDF"), counted by the server.
    QCoro::Task<FilterOptions> filterOptions(CatalogScope scope, CancellationToken cancel = {});

    // The libraries as last stored; from the older form, each counted by the stored readable
    // rows of its scope (or, with none, by the stored rows of the whole catalogue in it).
    std::optional<std::vector<LibrarySummary>> cachedLibraries() const;
    // The server's libraries in its order, each with its number of readable books (one one-row
    // request per library, one after another) and its formats narrowed to the readable ones.
    // No library is left out.
    QCoro::Task<std::vector<LibrarySummary>> libraries(CancellationToken cancel = {});

    // The shelves as last stored (sorted by name, with readable counts); from the older form,
    // in its stored order, each counted by its stored readable rows.
    std::optional<std::vector<ShelfSummary>> cachedShelves() const;
    // The server's shelves sorted by name in the user's locale ignoring case (equal names in the
    // server's order), each with its number of readable books (one one-row request per shelf,
    // in that order). No shelf is left out.
    QCoro::Task<std::vector<ShelfSummary>> shelves(CancellationToken cancel = {});
    // As the shelves. From the older form a magic shelf without stored readable rows has no
    // count; from the server every magic shelf has one, 0 included.
    std::optional<std::vector<MagicShelfSummary>> cachedMagicShelves() const;
    QCoro::Task<std::vector<MagicShelfSummary>> magicShelves(CancellationToken cancel = {});

    // The sign-out purge: forgets the reads in flight (cancelled by the caller).
    void takeInFlight(FlightCancels &cancels);

private:
    template<typename T>
    using Flights = KeyedFlights<Performed<T>>;

    // The read shared under `resourceKey` for the signed-in account (authenticationRequired,
    // shown in the session's state, without one), answered while its account is still signed in.
    template<typename T>
    QCoro::Task<T> sharedRead(Flights<T> *flights, QString resourceKey,
                              std::function<QCoro::Task<Performed<T>>(VellacorAccount, CancellationToken)> build,
                              CancellationToken cancel);
    // The bodies of the shared reads, each for the account it is given and no other.
    QCoro::Task<Performed<FilterOptions>> buildFilterOptions(CatalogScope scope, VellacorAccount owner,
                                                             CancellationToken cancel);
    QCoro::Task<Performed<std::vector<LibrarySummary>>> buildLibraries(VellacorAccount owner, CancellationToken cancel);
    QCoro::Task<Performed<std::vector<ShelfSummary>>> buildShelves(VellacorAccount owner, CancellationToken cancel);
    QCoro::Task<Performed<std::vector<MagicShelfSummary>>> buildMagicShelves(VellacorAccount owner,
                                                                             CancellationToken cancel);
    // The number of readable books of the query, as the server counts them for `owner`.
    QCoro::Task<qint64> readableCount(BookQuery query, VellacorAccount owner, CancellationToken cancel);

    std::shared_ptr<CatalogContext> m_context;
    BookPages &m_pages;
    ReadableIndex &m_index;

    Flights<FilterOptions> m_filterOptionTasks;
    Flights<std::vector<LibrarySummary>> m_libraryTasks;
    Flights<std::vector<ShelfSummary>> m_shelfTasks;
    Flights<std::vector<MagicShelfSummary>> m_magicShelfTasks;
};

} // namespace tobrin
