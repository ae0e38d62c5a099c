// The book list of the current collection, page by page: the first page (cache, then server),
// the next page near the end of the list, the one place a page enters the store, and every
// change of search, filters and sort that alters the query.

#include "store/CatalogOwedAnswers.h"
#include "store/CatalogStore.h"

#include "model/IsCancellationError.h"
#include "model/ReadableBookPolicy.h"
#include "model/UserMessage.h"
#include "support/Logging.h"
#include "support/RetryPause.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tobrin {

using Owed = CatalogOwedAnswers::Owed;

QCoro::Task<void> CatalogStore::loadFirstPage(bool network, CancellationToken cancel)
{
    QPointer<CatalogStore> alive(this);
    if (section() == CatalogSection::onThisDevice) {
        auto onDevice = loadOnDeviceCollection();
        co_await std::move(onDevice);
        co_return;
    }

    const BookQuery query = currentQuery();
    const QUuid generation = QUuid::createUuid();
    m_loadGeneration = generation;
    const bool sameQuery = m_activeBookQuery && *m_activeBookQuery == query;
    m_activeBookQuery = query;
    if (!sameQuery) {
        m_bookPages.clear();
        setBooks({});
        setTotalBooks(0);
        m_nextBookPage = 0;
        setHasNextPage(false);
        setShowingCachedData(false);
        Q_EMIT bookListReplaced();
    }
    // The pages held, not the rows shown, say whether the list is there: while only this
    // device's books are shown (the server away, working offline) the rows of the pages loaded
    // are hidden, not gone, and come back where they stood when everything is shown again.
    const bool holdsPages = sameQuery && holdsPagedRows();
    setLoadingInitial(!holdsPages && books().empty());
    setLoadingMore(false);
    if (holdsPages) {
        // The rows stay, and so does a next page that failed below them: a reload of the
        // list is no new request for that page, which would then be asked for again at once.
        if (m_nextPageHold)
            m_nextPageHold->generation = generation;
    } else {
        m_nextPageFailuresInRow = 0;
        if (m_nextPageHold || nextPageFailure())
            releaseNextPage();
    }
    if (listFailure())
        setListFailure(std::nullopt);

    // The same query with pages held keeps them until the server answers.
    if (!holdsPages) {
        const auto cached = m_repository->cachedBooks(query, 0);
        // The query is compared too: a depth-0 breadcrumb changes the scope under the same generation.
        if (cached && m_loadGeneration == generation && currentQuery() == query) {
            m_bookPages.clear();
            apply(*cached, 0, true);
        }
    }
    // Showing this computer's books, a list the cache lacks still lists its downloads.
    if (m_bookPages.empty() && presence() == CatalogPresence::onThisDevice && m_loadGeneration == generation)
        rebuildBooks();

    if (network && !m_displayPreferences->workOffline()) {
        qCDebug(lcStore) << "first page asked";
        std::optional<PagedResult<BookSummary>> fetched;
        std::exception_ptr failure;
        try {
            auto request = m_repository->books(query, 0, cancel);
            fetched = co_await std::move(request);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;
        if (fetched) {
            if (m_loadGeneration == generation && currentQuery() == query) {
                m_owedAnswers->settle(Owed::list);
                mergeFirstPage(*fetched);
                setLastError(std::nullopt);
                followConnection();
            }
        } else if (m_loadGeneration == generation && !isCancellationError(failure)) {
            qCDebug(lcStore) << "first page failed:" << loggedFailure(failure);
            // Whatever the list shows now (the cache's rows, this computer's downloads, its
            // failure) stands in for the server's answer until the server gives it. Another
            // list starts its failures in a row afresh; the same one asked again goes on.
            CatalogOwedAnswers &owed = *m_owedAnswers;
            if (!sameQuery)
                owed.settle(Owed::list);
            owed.listGeneration = generation;
            owed.owe(Owed::list);
            syncConnectionState();
            // Rows held (cached, or hidden by the switch to this device's books) need no word:
            // the connection button and the banner say why nothing new came. A list left empty
            // says why in its own screen, and only there.
            if (books().empty() && m_bookPages.empty())
                setListFailure(userMessage(failure));
        }
    }

    if (m_loadGeneration == generation)
        setLoadingInitial(false);
}

bool CatalogStore::holdsPagedRows() const
{
    return std::any_of(m_bookPages.begin(), m_bookPages.end(), [](const auto &page) { return !page.second.empty(); });
}

void CatalogStore::mergeFirstPage(const PagedResult<BookSummary> &result)
{
    // The pages after the first are this very list's (a next page joins only the list it was
    // asked for), loaded while the first page was on its way or before a reload of the list
    // shown: the fresh first page takes the place of the one held, and the rows the user went
    // on to stay where they are until the server has been asked for their pages again, one
    // after another behind this one, so that a book that moved across a page boundary
    // meanwhile is listed once, where the server lists it now.
    std::vector<qint64> later;
    for (const auto &[page, content] : m_bookPages) {
        Q_UNUSED(content);
        if (page > 0)
            later.push_back(page);
    }
    if (later.empty() || !result.hasNext) {
        // A list that ends on its first page now has no rows after it.
        m_bookPages.clear();
        apply(result, 0, false);
        return;
    }
    const qint64 nextPage = m_nextBookPage;
    const bool more = hasNextPage();
    apply(result, 0, false);
    m_nextBookPage = nextPage;
    setHasNextPage(more);

    auto again = askHeldPagesAgain(QPointer<CatalogStore>(this), m_loadGeneration, currentQuery(), std::move(later));
    Q_UNUSED(again);
}

QCoro::Task<void> CatalogStore::loadMoreIfNeeded(qint64 visibleBookID, PageAsk ask)
{
    if (!hasNextPage() || loadingMore() || nextPageHeld(ask))
        co_return;
    // This computer's downloads stand in for the list while the server is away (or the user
    // works offline), all of them listed already: no page of the server's could add one, and
    // there is no server to ask.
    if (listsEveryDownload() && showsDownloadsInPlace())
        co_return;
    const std::vector<BookSummary> &shown = books();
    const auto found =
        std::find_if(shown.begin(), shown.end(), [&](const BookSummary &book) { return book.id == visibleBookID; });
    if (found == shown.end())
        co_return;
    const auto position = qint64(found - shown.begin());
    if (position < qint64(shown.size()) - 10)
        co_return;
    auto next = loadNextBookPage();
    co_await std::move(next);
}

QCoro::Task<void> CatalogStore::retryNextPage()
{
    releaseNextPage();
    if (!hasNextPage() || loadingMore())
        co_return;
    auto next = loadNextBookPage();
    co_await std::move(next);
}

bool CatalogStore::nextPageHeld(PageAsk ask) const
{
    // A hold belongs to the list it was made for: a list loaded afresh starts free.
    if (!m_nextPageHold || m_nextPageHold->generation != m_loadGeneration)
        return false;
    // The last row looked at again is no new request of the user's: only a row that comes
    // into view once the pause has passed asks again.
    return ask == PageAsk::stillInView || m_clock->now() < m_nextPageHold->until;
}

void CatalogStore::holdNextPage(std::optional<QString> message)
{
    ++m_nextPageFailuresInRow;
    const double pause = retryPauseSeconds(m_nextPageFailuresInRow);
    m_nextPageHold = NextPageHold{m_loadGeneration, m_clock->now() + pause};
    qCDebug(lcStore) << "next page held for" << pause << "s after" << m_nextPageFailuresInRow << "failures in a row";
    setNextPageFailure(std::move(message));
}

void CatalogStore::releaseNextPage()
{
    m_nextPageHold.reset();
    // Announced even when nothing was said: the views look at the end of the list again.
    setNextPageFailure(std::nullopt);
}

QCoro::Task<void> CatalogStore::loadNextBookPage()
{
    QPointer<CatalogStore> alive(this);
    const BookQuery query = currentQuery();
    // The next page continues the pages held, and only while they are the current query's:
    // another query's page would be appended to a list it does not belong to.
    if (!m_activeBookQuery || *m_activeBookQuery != query)
        co_return;
    const int page = int(m_nextBookPage);
    const QUuid generation = m_loadGeneration;
    const auto continuesList = [&] { return m_loadGeneration == generation && currentQuery() == query; };
    const quint64 load = ++m_nextPageLoads;
    const auto done = [this, load] {
        if (m_nextPageLoads == load)
            setLoadingMore(false);
    };
    setLoadingMore(true);

    const auto cached = m_repository->cachedBooks(query, page);
    if (cached && continuesList())
        apply(*cached, page, true);

    if (m_displayPreferences->workOffline()) {
        // The cache is all there is: a page it lacks is not looked for again and again while
        // the end of the list stays in view.
        if (!cached && continuesList()) {
            qCDebug(lcStore) << "next page" << page << "not cached, working offline";
            holdNextPage(std::nullopt);
        }
        done();
        co_return;
    }

    qCDebug(lcStore) << "next page" << page << "asked";
    std::optional<PagedResult<BookSummary>> fetched;
    std::exception_ptr failure;
    try {
        auto request = m_repository->books(query, page);
        fetched = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (fetched) {
        if (continuesList()) {
            m_nextPageFailuresInRow = 0;
            if (m_nextPageHold || nextPageFailure())
                releaseNextPage();
            apply(*fetched, page, false);
            followConnection();
        }
    } else if (continuesList() && !isCancellationError(failure)) {
        qCDebug(lcStore) << "next page" << page << "failed:" << loggedFailure(failure);
        syncConnectionState();
        // The rows above stay; the failure is said below them, with a way to ask again, unless
        // the cache gave the page meanwhile, or the server found away has put this computer's
        // books in the list's place: they are not the server's list, and the page is asked for
        // again once it answers.
        const bool said = !m_bookPages.contains(page) && !showsDownloadsInPlace();
        holdNextPage(said ? userMessage(failure) : std::nullopt);
    }
    done();
}

QCoro::Task<void> CatalogStore::reloadList()
{
    if (section() == CatalogSection::onThisDevice) {
        auto onDevice = loadOnDeviceCollection();
        co_await std::move(onDevice);
    } else {
        auto load = loadFirstPage(true);
        co_await std::move(load);
    }
}

void CatalogStore::apply(const PagedResult<BookSummary> &result, int page, bool cached)
{
    const bool newLastPage = !m_bookPages.empty() && page > m_bookPages.rbegin()->first;
    // The server's copy of a page shown from the cache is most often the same books: the list
    // built from them stands as it is.
    const auto known = m_bookPages.find(page);
    const bool samePage =
        known != m_bookPages.end() && m_pagedBooksRevision == booksRevision() && known->second == result.content;
    m_bookPages[page] = result.content;
    m_nextBookPage = qint64(result.page) + 1;
    setHasNextPage(result.hasNext);
    setTotalBooks(result.totalElements);
    const BookQuery query = currentQuery();
    if (query.scope.kind() == CatalogScope::Kind::all && query.filters.isEmpty() && query.search.isEmpty())
        setCatalogBookCount(result.totalElements);
    setShowingCachedData(cached);
    if (!cached) {
        setLastCatalogUpdate(m_clock->now());
    } else if (!lastCatalogUpdate()) {
        // The cache answers at once; asking now reads the same query and generation the page
        // was applied under.
        setLastCatalogUpdate(m_repository->lastCatalogUpdate(query));
    }
    // The server's figures come in now; when the cache's came in is not known here.
    if (!cached) {
        for (const BookSummary &book : result.content)
            m_ownPositions.listed(book, m_clock->now());
    }
    if (newLastPage)
        appendBookPage(page);
    else if (!samePage)
        rebuildBooks();

    if (m_displayPreferences->progressSyncMode() != ProgressSyncMode::off && m_progressSync) {
        auto handOver =
            rememberServerProgress(QPointer<CatalogStore>(this), m_progressSync, result.content, m_accountEpoch);
        Q_UNUSED(handOver);
    }
    if (m_displayPreferences->prefetchCovers()) {
        auto prefetch = prefetchCoversLater(QPointer<CatalogStore>(this));
        Q_UNUSED(prefetch);
    }
}

QCoro::Task<void> CatalogStore::rememberServerProgress(QPointer<CatalogStore> store,
                                                       std::shared_ptr<ProgressSyncCoordinator> coordinator,
                                                       std::vector<BookSummary> books, quint64 epoch)
{
    for (const BookSummary &book : books) {
        if (!store || store->m_accountEpoch != epoch)
            co_return;
        // The server reports percent; the coordinator keeps fractions. A non-finite value is no position.
        if (!book.readProgress || !std::isfinite(*book.readProgress) || *book.readProgress <= 0)
            continue;
        const double fraction = std::min(*book.readProgress / 100.0, 1.0);
        auto remember =
            coordinator->remember(book.id, fraction, std::nullopt, std::nullopt, true, ProgressOrigin::server);
        co_await std::move(remember);
    }
}

QCoro::Task<void> CatalogStore::prefetchCoversLater(QPointer<CatalogStore> store)
{
    if (!store)
        co_return;
    auto prefetch = store->prefetchVisibleCovers();
    co_await std::move(prefetch);
}

QCoro::Task<void> CatalogStore::applySearch(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == appliedSearch())
        co_return;
    setAppliedSearch(trimmed);
    if (searchKind() != CatalogSearchKind::books)
        co_return;
    auto reload = reloadList();
    co_await std::move(reload);
}

QCoro::Task<void> CatalogStore::clearAppliedSearch()
{
    setSearchText(QString());
    auto apply = applySearch(QString());
    co_await std::move(apply);
}

QCoro::Task<void> CatalogStore::toggleReadStatus(QString status)
{
    auto toggle = toggleFilterValue(std::move(status), FilterList::readStatuses);
    co_await std::move(toggle);
}

QCoro::Task<void> CatalogStore::toggleFilterValue(QString value, FilterList list)
{
    BookFilters next = filters();
    QStringList *values = nullptr;
    switch (list) {
    case FilterList::readStatuses:
        values = &next.readStatuses;
        break;
    case FilterList::fileTypes:
        values = &next.fileTypes;
        break;
    case FilterList::categories:
        values = &next.categories;
        break;
    case FilterList::tags:
        values = &next.tags;
        break;
    }
    const qsizetype index = values->indexOf(value);
    if (index >= 0) {
        values->removeAt(index);
    } else {
        values->append(value);
        // Plain code-unit order, as the server's own lists compare.
        std::sort(values->begin(), values->end(), [](const QString &a, const QString &b) { return a < b; });
    }
    auto apply = applyFiltersImmediately(std::move(next));
    co_await std::move(apply);
}

QCoro::Task<void> CatalogStore::applyFiltersImmediately(BookFilters value)
{
    value.fileTypes = ReadableBookPolicy::normalizedFileTypes(value.fileTypes);
    setFilters(value);
    setDraftFilters(value);
    auto load = loadFirstPage(true);
    co_await std::move(load);
}

QCoro::Task<void> CatalogStore::applyDraftFilters()
{
    BookFilters value = draftFilters();
    value.fileTypes = ReadableBookPolicy::normalizedFileTypes(value.fileTypes);
    setFilters(value);
    setDraftFilters(value);
    setShowingFilters(false);
    auto load = loadFirstPage(true);
    co_await std::move(load);
}

QCoro::Task<void> CatalogStore::clearFilters()
{
    setDraftFilters(BookFilters());
    setFilters(BookFilters());
    setShowingFilters(false);
    auto load = loadFirstPage(true);
    co_await std::move(load);
}

QCoro::Task<void> CatalogStore::resetArrange()
{
    setSearchText(QString());
    setAppliedSearch(QString());
    auto clear = clearFilters();
    co_await std::move(clear);
}

QCoro::Task<void> CatalogStore::updateSort(BookSort sortKey, SortDirection direction)
{
    ++m_navigationGeneration;
    setSort(sortKey);
    setSortDirection(direction);
    auto load = loadFirstPage(true);
    co_await std::move(load);
}

QCoro::Task<void> CatalogStore::setSearchKind(CatalogSearchKind kind)
{
    assignSearchKind(kind);
    switch (kind) {
    case CatalogSearchKind::books: {
        auto load = loadFirstPage(true);
        co_await std::move(load);
        break;
    }
    case CatalogSearchKind::authors: {
        setAuthors({});
        m_authorPage = 0;
        auto load = loadAuthorsPage(0, true);
        co_await std::move(load);
        break;
    }
    case CatalogSearchKind::tags:
    case CatalogSearchKind::categories:
        if (filterOptions().categories.empty() && filterOptions().tags.empty()) {
            auto load = refreshFilterOptions();
            co_await std::move(load);
        }
        break;
    }
}

} // namespace tobrin
