#include "library/BookPages.h"

#include "library/CatalogResourceKey.h"
#include "library/CatalogRows.h"
#include "model/IsCancellationError.h"
#include "support/AsyncGate.h"
#include "support/Logging.h"
#include "support/OffThread.h"

#include <QSet>

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <utility>

namespace tobrin {

BookPages::BookPages(std::shared_ptr<CatalogContext> context)
    : m_context(std::move(context))
{
}

// --- Book pages ---------------------------------------------------------------------------

BookPages::SharedBookPage BookPages::cachedBooks(const BookQuery &query, int page) const
{
    const std::optional<VellacorAccount> current = m_context->session().currentAccount();
    CatalogCache *cache = m_context->cache();
    if (!current || !cache)
        return nullptr;
    if (SharedBookPage stored = cache->shared<BookPage>(CatalogResourceKey::readableBooks(query, page), *current))
        return stored;

    // Pages of the older layout, stored under the query as it was asked: gather their rows,
    // learn the type of rows that name none from their stored detail, keep the readable ones
    // and cut the requested page from them.
    std::vector<BookSummary> kept;
    QSet<qint64> seen;
    bool tookAny = false;
    for (int n = 0; n < std::numeric_limits<int>::max(); ++n) {
        const SharedBookPage legacy = cache->shared<BookPage>(CatalogResourceKey::legacyBooks(query, n), *current);
        if (!legacy || legacy->content.empty())
            break;
        bool added = false;
        for (BookSummary row : legacy->content) {
            if (seen.contains(row.id))
                continue;
            seen.insert(row.id);
            added = true;
            tookAny = true;
            if (!row.preferredReadableFileType()) {
                const std::optional<BookDetail> detail =
                    cache->value<BookDetail>(CatalogResourceKey::bookDetail(row.id), *current);
                if (detail)
                    row.availableFileTypes = catalogrows::readableTypes(*detail);
            }
            if (row.preferredReadableFileType())
                kept.push_back(std::move(row));
        }
        if (!legacy->hasNext || !added)
            break;
    }
    if (!tookAny)
        return nullptr;
    return std::make_shared<const BookPage>(catalogrows::paged(kept, page, query.pageSize));
}

QCoro::Task<BookPages::BookPage> BookPages::books(BookQuery query, int page, CancellationToken cancel)
{
    auto fetching = fetchPage(std::move(query), page, std::nullopt, std::move(cancel));
    Performed<BookPage> fetched = co_await std::move(fetching);
    BookPage result = std::move(fetched.value);
    co_return result;
}

QCoro::Task<Performed<BookPages::BookPage>> BookPages::fetchPage(BookQuery query, int page,
                                                                 std::optional<VellacorAccount> account,
                                                                 CancellationToken cancel, PageWrite write)
{
    // Nobody signed in: the session says so (and shows it in its state).
    const VellacorAccount owner = account ? *account : m_context->session().requireSignedIn();
    const BookQuery readable = query.readableOnly();
    const QString resourceKey = CatalogResourceKey::readableBooks(readable, page);
    const QString key = CatalogContext::flightKey(owner, resourceKey);

    if (const auto joined = m_pageTasks.running(key); joined.isValid()) {
        // Someone's request for this page is on its way: share it and its page as the server
        // sends it. Completing and storing the page is left to them.
        auto waiting = m_pageTasks.share(joined, cancel);
        Performed<BookPage> shared = co_await std::move(waiting);
        m_context->session().requireCurrent(shared.account);
        co_return shared;
    }

    const auto flight =
        m_pageTasks.start(key, [session = m_context->sharedSession(), readable, page, owner](CancellationToken token) {
            return endingAsCancelled(requestPage(session, readable, page, owner, token), token);
        });
    // Once the page is in, the request is no longer shared: later identical calls make their
    // own, and the page goes to this call without a copy when no one else waited for it.
    auto taking = m_pageTasks.take(key, flight, cancel);
    Performed<BookPage> fetched = co_await std::move(taking);

    // The details are asked for the account the page came from, never for whoever signed in
    // since.
    auto completing = completeRows(std::move(fetched.value), fetched.account, cancel);
    BookPage completed = co_await std::move(completing);
    auto storing = storePage(std::move(completed), resourceKey, fetched.account, write);
    BookPage stored = co_await std::move(storing);
    co_return Performed<BookPage>{std::move(stored), fetched.account};
}

QCoro::Task<Performed<BookPages::BookPage>> BookPages::requestPage(std::shared_ptr<VellacorSession> session,
                                                                   BookQuery query, int page, VellacorAccount account,
                                                                   CancellationToken cancel)
{
    auto calling = session->call(account, &VellacorServing::books, std::move(query), page, cancel);
    Performed<BookPage> fetched = co_await std::move(calling);
    co_return fetched;
}

QCoro::Task<BookPages::BookPage> BookPages::completeRows(BookPage page, VellacorAccount owner, CancellationToken cancel)
{
    // The requests run side by side, at most kRowCompletions at once; their answers are taken
    // in row order.
    const auto gate = std::make_shared<AsyncGate>(kRowCompletions);
    struct Completion {
        std::size_t row;
        QCoro::Task<Performed<BookDetail>> detail;
    };
    std::deque<Completion> completions;
    for (std::size_t i = 0; i < page.content.size(); ++i) {
        const BookSummary &row = page.content[i];
        if (row.preferredReadableFileType())
            continue;
        completions.push_back(Completion{i, gatedDetail(gate, row, owner, cancel)});
    }

    std::exception_ptr cancelled;
    for (Completion &completion : completions) {
        try {
            const Performed<BookDetail> detail = co_await std::move(completion.detail);
            if (!cancelled)
                page.content[completion.row].availableFileTypes = catalogrows::readableTypes(detail.value);
        } catch (...) {
            // The row stays as the server sent it; only the caller's cancellation stops the page
            // (the requests after it end at once, and are awaited all the same).
            if (isCancellationError(std::current_exception())) {
                if (!cancelled)
                    cancelled = std::current_exception();
            } else {
                qCDebug(lcServer) << "a row of a book page keeps its types: its detail failed:"
                                  << loggedFailure(std::current_exception());
            }
        }
    }
    if (cancelled)
        std::rethrow_exception(cancelled);
    co_return page;
}

QCoro::Task<Performed<BookDetail>> BookPages::gatedDetail(std::shared_ptr<AsyncGate> gate, BookSummary row,
                                                          VellacorAccount owner, CancellationToken cancel)
{
    // A request cancelled while it waits leaves the queue at once.
    auto acquiring = gate->acquire(cancel);
    const AsyncGate::Permit permit = co_await std::move(acquiring);
    const qint64 bookID = row.id;
    auto fetching = fetchDetail(bookID, std::optional<BookSummary>(std::move(row)), std::move(owner), cancel);
    Performed<BookDetail> fetched = co_await std::move(fetching);
    co_return fetched;
}

QCoro::Task<BookPages::BookPage> BookPages::storePage(BookPage page, QString resourceKey, VellacorAccount owner,
                                                      PageWrite write)
{
    m_context->session().requireCurrent(owner);
    CatalogCache *cache = m_context->cache();
    if (!cache)
        co_return page;
    if (write == PageWrite::atOnce) {
        m_context->store(page, resourceKey, owner);
        co_return page;
    }
    // Only the row is written here. While the text is made, the account may be signed out, or
    // purged and signed in again: then the page is not stored.
    const quint64 purges = m_context->purges();
    auto encoding = offThread([page = std::move(page)]() mutable {
        QByteArray text = catalogcache::Coding<BookPage>::encode(page);
        return std::pair(std::move(page), std::move(text));
    });
    std::pair<BookPage, QByteArray> encoded = co_await std::move(encoding);
    m_context->requireNotPurgedSince(purges);
    m_context->session().requireCurrent(owner);
    try {
        cache->savePayload(encoded.second, resourceKey, owner);
    } catch (const std::exception &error) {
        // The answer stands without its offline copy.
        qCWarning(lcCache) << "could not store" << resourceKey << "in the catalogue cache:" << error.what();
    }
    co_return std::move(encoded.first);
}

// --- Book detail --------------------------------------------------------------------------

std::optional<BookDetail> BookPages::cachedBookDetail(qint64 bookID) const
{
    std::optional<BookDetail> detail = m_context->cached<BookDetail>(CatalogResourceKey::bookDetail(bookID));
    if (detail)
        detail->summary.availableFileTypes = catalogrows::readableTypes(*detail);
    return detail;
}

QCoro::Task<BookDetail> BookPages::bookDetail(qint64 bookID, std::optional<BookSummary> fallback,
                                              CancellationToken cancel)
{
    auto fetching = fetchDetail(bookID, std::move(fallback), std::nullopt, std::move(cancel));
    Performed<BookDetail> fetched = co_await std::move(fetching);
    m_context->session().requireCurrent(fetched.account);
    BookDetail result = std::move(fetched.value);
    co_return result;
}

QCoro::Task<Performed<BookDetail>> BookPages::fetchDetail(qint64 bookID, std::optional<BookSummary> fallback,
                                                          std::optional<VellacorAccount> account,
                                                          CancellationToken cancel)
{
    auto calling = m_context->session().call(std::move(account), &VellacorServing::bookDetail, bookID, cancel);
    const Performed<BookDetail> fetched = co_await std::move(calling);

    BookDetail detail = catalogrows::mergedDetail(fetched.value, fallback);
    // Keep the edition this computer last chose for reading, while the book still has it as a
    // readable file. The choice is the account's own: read under the account the detail is for.
    CatalogCache *cache = m_context->cache();
    if (cache && m_context->session().isCurrent(fetched.account)) {
        const std::optional<BookDetail> stored =
            cache->value<BookDetail>(CatalogResourceKey::bookDetail(bookID), fetched.account);
        if (stored && stored->selectedReaderFileID) {
            const std::vector<BookFile> readable = detail.readableFiles();
            const bool stillReadable = std::any_of(readable.begin(), readable.end(), [&](const BookFile &file) {
                return file.id == *stored->selectedReaderFileID;
            });
            if (stillReadable)
                detail.selectedReaderFileID = stored->selectedReaderFileID;
        }
    }
    detail.summary.availableFileTypes = catalogrows::readableTypes(detail);
    m_context->store(detail, CatalogResourceKey::bookDetail(bookID), fetched.account);
    co_return Performed<BookDetail>{detail, fetched.account};
}

// --- Cache-only reads ---------------------------------------------------------------------

std::optional<Timestamp> BookPages::lastCatalogUpdate(const BookQuery &query) const
{
    const std::optional<VellacorAccount> current = m_context->session().currentAccount();
    if (!current || !m_context->cache())
        return std::nullopt;
    return m_context->cache()->updatedAt(CatalogResourceKey::readableBooks(query, 0), *current);
}

std::vector<BookSummary> BookPages::cachedReadableRows(const CatalogScope &scope) const
{
    const BookQuery query = catalogrows::listingQuery(scope, 50);
    std::vector<BookSummary> rows;
    QSet<qint64> seen;
    int page = 0;
    for (;;) {
        const SharedBookPage stored = cachedBooks(query, page);
        if (!stored)
            return rows;
        bool added = false;
        for (const BookSummary &row : stored->content) {
            if (seen.contains(row.id))
                continue;
            seen.insert(row.id);
            rows.push_back(row);
            added = true;
        }
        if (!stored->hasNext || !added || stored->page < 0 || stored->page == std::numeric_limits<int>::max())
            return rows;
        page = stored->page + 1;
    }
}

} // namespace tobrin
