#pragma once

#include "library/CatalogContext.h"
#include "model/BookDetail.h"
#include "model/BookQuery.h"
#include "model/BookSummary.h"
#include "model/CatalogScope.h"
#include "model/PagedResult.h"
#include "model/VellacorAccount.h"
#include "server/VellacorSession.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/KeyedFlights.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tobrin {

class AsyncGate;

// Book pages and book details: from the catalogue cache (the cached… reads: at once, never
// failing) and from the server, whose answers are written back to the cache under the account
// they were fetched for. Identical page requests in flight share one request.
//
// One book page from the server, read downward: books() → fetchPage() (join or start the shared
// request) → requestPage() → VellacorSession::call(&VellacorServing::books) → the server; then
// completeRows() (the details of rows that name no readable type) and storePage().
class BookPages final {
public:
    using BookPage = PagedResult<BookSummary>;
    // A stored page, shared read-only: reading one again copies no rows.
    using SharedBookPage = std::shared_ptr<const BookPage>;

    // How many detail requests complete the rows of one page at once.
    static constexpr int kRowCompletions = 6;

    // How a fetched page is written to the cache. A page asked for on its own is written at once
    // on the GUI thread, where an unchanged page reuses the text made for it last time: that is
    // quicker than a trip to a worker thread and back. The pages of a library walk have their
    // text made on a worker thread, in the shadow of the requests for the next pages.
    enum class PageWrite { atOnce, offGuiThread };

    explicit BookPages(std::shared_ptr<CatalogContext> context);

    // A book page as last stored from the server; when only pages of the older layout are
    // stored, the requested page cut from their readable rows. Null without an account, a cache
    // or stored rows.
    SharedBookPage cachedBooks(const BookQuery &query, int page) const;
    // A book page from the server, asked for readable types only. Rows that name no readable
    // type are completed from their book detail (at most kRowCompletions requests at once,
    // applied in row order; a row whose detail fails stays as the server sent it). Identical
    // calls meanwhile share the request and receive the page as the server sent it. The page is
    // stored, then answered. `cancel` ends this caller's wait only; the shared request goes on
    // for the others.
    QCoro::Task<BookPage> books(BookQuery query, int page, CancellationToken cancel = {});
    // The same for `account` (the session's account when none is given), with the account the
    // page belongs to.
    QCoro::Task<Performed<BookPage>> fetchPage(BookQuery query, int page, std::optional<VellacorAccount> account,
                                               CancellationToken cancel, PageWrite write = PageWrite::atOnce);

    // The stored detail of a book, its available types filled in from its readable files.
    std::optional<BookDetail> cachedBookDetail(qint64 bookID) const;
    // The detail from the server, completed from the list row it was opened from, keeping the
    // edition last chosen for reading on this computer while it is still readable; stored,
    // then answered.
    QCoro::Task<BookDetail> bookDetail(qint64 bookID, std::optional<BookSummary> fallback,
                                       CancellationToken cancel = {});

    // When the first page of the book list was last stored from the server; nothing without an
    // account, a cache or a stored first page.
    std::optional<Timestamp> lastCatalogUpdate(const BookQuery &query) const;
    // Every stored readable row of the scope (its listing query, 50 a page), each book once, in
    // stored order; empty when nothing is stored.
    std::vector<BookSummary> cachedReadableRows(const CatalogScope &scope) const;

    // The sign-out purge: forgets the requests in flight (cancelled by the caller).
    void takeInFlight(FlightCancels &cancels) { m_pageTasks.takeAll(cancels); }

private:
    // The shared request of one page for `account`, as the server sends it.
    static QCoro::Task<Performed<BookPage>> requestPage(std::shared_ptr<VellacorSession> session, BookQuery query,
                                                        int page, VellacorAccount account, CancellationToken cancel);
    // Rows that name no readable type learn it from their detail, asked for `owner`.
    QCoro::Task<BookPage> completeRows(BookPage page, VellacorAccount owner, CancellationToken cancel);
    // One row's detail, once `gate` lets it through.
    QCoro::Task<Performed<BookDetail>> gatedDetail(std::shared_ptr<AsyncGate> gate, BookSummary row,
                                                   VellacorAccount owner, CancellationToken cancel);
    // Writes a fetched page to the cache for `owner` and answers it. Throws
    // authenticationRequired when `owner` is no longer signed in, and CancellationError when
    // the account was purged while the text was made.
    QCoro::Task<BookPage> storePage(BookPage page, QString resourceKey, VellacorAccount owner, PageWrite write);
    QCoro::Task<Performed<BookDetail>> fetchDetail(qint64 bookID, std::optional<BookSummary> fallback,
                                                   std::optional<VellacorAccount> account, CancellationToken cancel);

    std::shared_ptr<CatalogContext> m_context;
    KeyedFlights<Performed<BookPage>> m_pageTasks;
};

} // namespace tobrin
