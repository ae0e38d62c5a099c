#include "library/ReadableIndex.h"

#include "library/CatalogRows.h"
#include "model/VellacorError.h"
#include "support/Logging.h"
#include "support/OffThread.h"

#include <QSet>

#include <algorithm>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <utility>

namespace tobrin {

ReadableIndex::ReadableIndex(std::shared_ptr<CatalogContext> context, BookPages &pages)
    : m_context(std::move(context))
    , m_pages(pages)
{
}

QCoro::Task<ReadableIndex::Rows> ReadableIndex::rows(CatalogScope scope, CancellationToken cancel)
{
    const std::optional<VellacorAccount> current = m_context->session().currentAccount();
    if (!current)
        throw VellacorError::authenticationRequired();
    const BookQuery query = catalogrows::listingQuery(scope, kPageSize);
    const QString key = CatalogContext::flightKey(*current, query.cacheKey());

    const auto fresh = m_held.constFind(key);
    if (fresh != m_held.cend() && m_context->now() - fresh->builtAt < kLifetime) {
        Rows rows = fresh->rows;
        co_return rows;
    }

    if (const auto joined = m_builds.running(key); joined.isValid()) {
        auto waiting = m_builds.share(joined, cancel);
        Rows rows = co_await std::move(waiting);
        m_context->session().requireCurrent(*current);
        co_return rows;
    }

    const VellacorAccount owner = *current;
    const auto building = m_builds.start(key, [this, query, owner](CancellationToken token) {
        return endingAsCancelled(build(query, owner, token), token);
    });
    auto taking = m_builds.take(key, building, cancel);
    Rows rows = co_await std::move(taking);
    m_context->session().requireCurrent(owner);
    // The index it replaces can hold thousands of rows: they are freed off the GUI thread.
    Held &kept = m_held[key];
    if (Rows replaced = std::exchange(kept.rows, rows))
        dropOffThread(std::move(replaced));
    kept.builtAt = m_context->now();
    co_return rows;
}

QCoro::Task<ReadableIndex::Rows> ReadableIndex::rowsFor(CatalogScope scope, VellacorAccount owner,
                                                        CancellationToken cancel)
{
    // The index takes the session's account before it first suspends: checked right before,
    // the index is the owner's.
    m_context->session().requireCurrent(owner);
    auto indexing = rows(std::move(scope), std::move(cancel));
    Rows rows = co_await std::move(indexing);
    m_context->session().requireCurrent(owner);
    co_return rows;
}

void ReadableIndex::takeInFlight(FlightCancels &cancels)
{
    m_held.clear();
    m_builds.takeAll(cancels);
}

namespace {

// A page of an index walk asked for before the walk reaches it.
struct PageAhead {
    int page = 0;
    CancellationSource source;
    QCoro::Task<Performed<BookPages::BookPage>> fetching;
};

// Cancels pages asked for ahead and waits until each has ended, whatever its outcome: nothing
// of a walk is left running after it.
QCoro::Task<void> abandon(std::deque<PageAhead> pages)
{
    for (const PageAhead &ahead : pages)
        ahead.source.cancel();
    for (PageAhead &ahead : pages) {
        try {
            co_await std::move(ahead.fetching);
        } catch (...) {
            // Its page is not needed, nor its failure (mostly the cancellation just asked for).
            qCDebug(lcServer) << "a catalogue page asked for ahead ended unused:"
                              << loggedFailure(std::current_exception());
        }
    }
}

} // namespace

QCoro::Task<ReadableIndex::Rows> ReadableIndex::build(BookQuery query, VellacorAccount account,
                                                      CancellationToken cancel)
{
    // Once a page has said how many there are, the next ones (up to kPagesAhead) are
    // asked for before this one is taken in: the server prepares them while this computer maps
    // and stores the ones it has, and a distant server's round trips overlap. Pages asked for ahead that the walk does
    // not go on to (the server answered another page number than the one asked for, or said it had no more) are
    // cancelled.
    std::deque<PageAhead> ahead;
    std::vector<BookSummary> rows;
    QSet<qint64> seen;
    std::exception_ptr failure;
    try {
        QCoro::Task<Performed<BookPages::BookPage>> fetching =
            m_pages.fetchPage(query, 0, account, cancel, BookPages::PageWrite::offGuiThread);
        for (;;) {
            Performed<BookPages::BookPage> fetched = co_await std::move(fetching);
            if (rows.empty())
                rows.reserve(std::size_t(std::clamp<qint64>(fetched.value.totalElements, 0, kReserveLimit)));
            bool added = false;
            for (BookSummary &row : fetched.value.content) {
                if (seen.contains(row.id))
                    continue;
                seen.insert(row.id);
                rows.push_back(std::move(row));
                added = true;
            }
            if (!fetched.value.hasNext)
                break;
            if (!added || fetched.value.page < 0 || fetched.value.page == std::numeric_limits<int>::max())
                throw VellacorError::invalidResponse(QStringLiteral("Vellacor repeated a catalogue page."));
            const int page = fetched.value.page + 1;
            // Pages asked for ahead that the walk skips are dropped: all of them when it goes
            // on elsewhere.
            const auto reached =
                std::find_if(ahead.begin(), ahead.end(), [page](const PageAhead &asked) { return asked.page == page; });
            std::deque<PageAhead> skipped;
            std::move(ahead.begin(), reached, std::back_inserter(skipped));
            ahead.erase(ahead.begin(), reached);
            if (!skipped.empty()) {
                auto abandoning = abandon(std::move(skipped));
                co_await std::move(abandoning);
            }
            if (!ahead.empty()) {
                fetching = std::move(ahead.front().fetching);
                ahead.pop_front();
            } else {
                fetching = m_pages.fetchPage(query, page, account, cancel, BookPages::PageWrite::offGuiThread);
            }
            for (qint64 next = qint64(ahead.empty() ? page : ahead.back().page) + 1;
                 ahead.size() < kPagesAhead && next < fetched.value.totalPages; ++next) {
                CancellationSource source = CancellationSource::linkedTo(cancel);
                auto fetchingAhead =
                    m_pages.fetchPage(query, int(next), account, source.token(), BookPages::PageWrite::offGuiThread);
                ahead.push_back(PageAhead{int(next), std::move(source), std::move(fetchingAhead)});
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    auto abandoning = abandon(std::move(ahead));
    co_await std::move(abandoning);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::make_shared<const std::vector<BookSummary>>(std::move(rows));
}

} // namespace tobrin
