// A list reloaded in place: the pages it held after the first are asked of the server again,
// one after another behind the fresh first page, each taking its rows' place when it arrives.

#include "store/CatalogStore.h"

#include "model/IsCancellationError.h"
#include "support/Logging.h"
#include "support/RetryPause.h"
#include "support/Sleep.h"

namespace tobrin {

namespace {

// Failures in a row of one held page asked again before its rows are left as they were.
constexpr int kHeldPageAttempts = 3;

} // namespace

QCoro::Task<void> CatalogStore::askHeldPagesAgain(QPointer<CatalogStore> store, QUuid generation, BookQuery query,
                                                  std::vector<qint64> pages)
{
    // Stops once the list is another's, reloaded again, or read from the cache alone.
    const auto current = [&store, &generation, &query] {
        return store && store->m_loadGeneration == generation && store->currentQuery() == query &&
            !store->m_displayPreferences->workOffline();
    };
    int failuresInRow = 0;
    for (std::size_t next = 0; next < pages.size();) {
        const qint64 page = pages[next];
        if (!current() || !store->m_bookPages.contains(page))
            co_return;
        qCDebug(lcStore) << "held page" << page << "asked again";
        std::optional<PagedResult<BookSummary>> fetched;
        std::exception_ptr failure;
        try {
            auto request = store->m_repository->books(query, int(page));
            fetched = co_await std::move(request);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!current() || !store->m_bookPages.contains(page))
            co_return;
        if (fetched) {
            failuresInRow = 0;
            // In the place of the rows it held; a page in the middle says nothing of where
            // the list goes on, and a page that ends the list now drops those after it.
            bool dropped = false;
            if (!fetched->hasNext) {
                for (auto after = store->m_bookPages.upper_bound(page); after != store->m_bookPages.end();) {
                    after = store->m_bookPages.erase(after);
                    dropped = true;
                }
                if (store->m_nextPageHold || store->nextPageFailure())
                    store->releaseNextPage();
            }
            const bool last = page >= store->m_bookPages.rbegin()->first;
            const qint64 nextPage = store->m_nextBookPage;
            const bool more = store->hasNextPage();
            store->apply(*fetched, int(page), false);
            if (!last) {
                store->m_nextBookPage = nextPage;
                store->setHasNextPage(more);
            }
            if (dropped)
                store->rebuildBooks();
            store->followConnection();
            if (!fetched->hasNext)
                co_return;
            ++next;
            continue;
        }
        if (isCancellationError(failure))
            co_return;
        qCDebug(lcStore) << "held page" << page << "failed:" << loggedFailure(failure);
        store->syncConnectionState();
        // The rows stay as they were, and nothing is said: they are shown. A server that
        // cannot be reached reloads the list when it is back; one that answered is asked
        // again after the pause any repeat waits, a few times.
        if (!answers(store->connectionState()) || ++failuresInRow >= kHeldPageAttempts)
            co_return;
        auto pause = sleepFor(std::chrono::milliseconds(qint64(retryPauseSeconds(failuresInRow) * 1000)));
        co_await std::move(pause);
    }
}

} // namespace tobrin
