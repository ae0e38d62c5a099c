// The author and series indexes, the books of one series, and the rails of the dashboard and
// the book page. Index pages come from the cache first, then from the server (the cache only
// while working offline); an answer that arrives after a sign-in or sign-out is dropped.

#include "store/CatalogOwedAnswers.h"
#include "store/CatalogStore.h"
#include "support/Logging.h"

#include "model/IsCancellationError.h"
#include "model/UserMessage.h"

#include <algorithm>

namespace tobrin {

using Owed = CatalogOwedAnswers::Owed;

namespace {

// The cached read and the server request of an index page both pass this size, so a page number
// stands for the same rows in both.
constexpr int kIndexPageSize = 50;

} // namespace

// loadIndexPage calls this through a member pointer, up to twice for one load: with the cached
// page, then with the server's. The stored page number is what loadMoreAuthorsIfNeeded adds one
// to. With reset, merging starts from an empty list, so the result replaces what was shown.
void CatalogStore::applyAuthors(const PagedResult<AuthorSummary> &result, bool reset)
{
    m_authorPage = result.page;
    setAuthorsHaveNext(result.hasNext);
    setAuthors(merge(reset ? std::vector<AuthorSummary>() : authors(), result.content,
                     [](const AuthorSummary &author) { return author.id; }));
}

void CatalogStore::applySeries(const PagedResult<SeriesSummary> &result, bool reset)
{
    m_seriesPage = result.page;
    setSeriesHaveNext(result.hasNext);
    // Series are keyed by name, the same value loadMoreSeriesIfNeeded compares with the last row.
    setSeries(merge(reset ? std::vector<SeriesSummary>() : series(), result.content,
                    [](const SeriesSummary &entry) { return entry.seriesName; }));
}

// Keeps three records per series name in step: the last page applied, whether more follow, and the
// merged rows. The maps read from the state are copied, changed and set back whole.
void CatalogStore::applySeriesBooks(const PagedResult<BookSummary> &result, const QString &name, bool reset)
{
    m_seriesBookPages.insert(name, result.page);
    QHash<QString, bool> haveNext = seriesBooksHaveNext();
    haveNext.insert(name, result.hasNext);
    setSeriesBooksHaveNext(std::move(haveNext));
    QHash<QString, std::vector<BookSummary>> lists = seriesBooks();
    std::vector<BookSummary> merged = merge(reset ? std::vector<BookSummary>() : lists.value(name), result.content,
                                            [](const BookSummary &book) { return book.id; });
    // Has to run before the rows are moved into the map below, which leaves merged without usable
    // contents.
    for (const BookSummary &book : merged)
        rememberSummary(book);
    lists.insert(name, std::move(merged));
    setSeriesBooks(std::move(lists));
}

// The one loading path of both indexes; the member pointers choose the cache read, the request,
// the apply step and the list shown. Cached rows are applied before the first wait, and the
// server's answer is then applied with the same reset. A first page from the server therefore
// replaces the cached rows instead of being merged into them.
template<typename Entry>
QCoro::Task<void>
CatalogStore::loadIndexPage(int page, bool reset,
                            std::optional<PagedResult<Entry>> (CatalogRepository::*cached)(int, int) const,
                            QCoro::Task<PagedResult<Entry>> (CatalogRepository::*fetch)(int, int, CancellationToken),
                            void (CatalogStore::*apply)(const PagedResult<Entry> &, bool),
                            const std::vector<Entry> &(CatalogStoreState::*shown)() const)
{
    QPointer<CatalogStore> alive(this);
    const quint64 epoch = m_accountEpoch;
    // One flag serves both indexes: while a series page loads, loadMoreAuthorsIfNeeded also
    // returns without asking. Each way out with the store still alive has to clear it, or paging
    // stops.
    setLoadingIndex(true);
    // A later page leaves an earlier failure standing until an answer arrives; only a load from
    // the start clears it up front.
    if (reset)
        setIndexFailure(std::nullopt);
    if (const auto fromCache = ((*m_repository).*cached)(page, kIndexPageSize))
        (this->*apply)(*fromCache, reset);
    if (m_displayPreferences->workOffline()) {
        setLoadingIndex(false);
        co_return;
    }
    std::optional<PagedResult<Entry>> fetched;
    std::exception_ptr failure;
    try {
        auto request = ((*m_repository).*fetch)(page, kIndexPageSize, {});
        fetched = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // The store may have been destroyed during the wait, so this comes before any member is
    // touched, the epoch included.
    if (!alive)
        co_return;
    // An answer for an earlier account skips the whole block but still reaches the flag reset at
    // the end.
    if (epoch == m_accountEpoch) {
        if (fetched) {
            (this->*apply)(*fetched, reset);
            setIndexFailure(std::nullopt);
            followConnection();
        } else if (!isCancellationError(failure)) {
            syncConnectionState();
            // Said in the index screen itself, with a way to try again; an index that shows
            // entries keeps them, and the connection button says the rest.
            if ((this->*shown)().empty())
                setIndexFailure(userMessage(failure));
        }
    }
    setLoadingIndex(false);
}

QCoro::Task<void> CatalogStore::loadAuthorsPage(int page, bool reset)
{
    return loadIndexPage(page, reset, &CatalogRepository::cachedAuthors, &CatalogRepository::authors,
                         &CatalogStore::applyAuthors, &CatalogStore::authors);
}

QCoro::Task<void> CatalogStore::loadSeriesPage(int page, bool reset)
{
    return loadIndexPage(page, reset, &CatalogRepository::cachedSeries, &CatalogRepository::series,
                         &CatalogStore::applySeries, &CatalogStore::series);
}

// Unlike the indexes, loading is marked per name, so several series can load side by side. The
// name is taken by value because it is used again after the wait, when a caller's string might be
// gone. Offline, neither an answer nor a failure is set, so only the cached rows are applied and
// the mark removed.
QCoro::Task<void> CatalogStore::loadSeriesBookPage(QString name, int page, bool reset)
{
    QPointer<CatalogStore> alive(this);
    const quint64 epoch = m_accountEpoch;
    QSet<QString> loading = seriesBooksLoading();
    loading.insert(name);
    setSeriesBooksLoading(std::move(loading));
    if (const auto cached = m_repository->cachedSeriesBooks(name, page, kIndexPageSize))
        applySeriesBooks(*cached, name, reset);

    std::optional<PagedResult<BookSummary>> fetched;
    std::exception_ptr failure;
    if (!m_displayPreferences->workOffline()) {
        try {
            auto request = m_repository->seriesBooks(name, page, kIndexPageSize);
            fetched = co_await std::move(request);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;
    }
    if (epoch == m_accountEpoch) {
        if (fetched) {
            // Only books the server listed are reported here, with the time of arrival; cached
            // rows are not.
            for (const BookSummary &book : fetched->content)
                m_ownPositions.listed(book, m_clock->now());
            applySeriesBooks(*fetched, name, reset);
            CatalogOwedAnswers &owed = *m_owedAnswers;
            // The debt is settled only when no series is left in it. If A and B both failed and A
            // now loads, B remains and the debt stands.
            owed.seriesPages.remove(name);
            if (owed.seriesPages.isEmpty())
                owed.settle(Owed::seriesBooks);
        } else if (failure && !isCancellationError(failure)) {
            // The series' rows keep their place empty (or what the cache gave): the connection
            // button says why, and they are asked for again once the server answers.
            qCInfo(lcApp) << "Series books not loaded:" << loggedFailure(failure);
            // The page is recorded before the debt is declared, so seriesPages already names this
            // series when owe runs.
            m_owedAnswers->seriesPages.insert(name, page);
            syncConnectionState();
            m_owedAnswers->owe(Owed::seriesBooks);
        }
    }
    // The set is read afresh, since other series may have started or finished during the wait;
    // writing back the earlier copy would undo their marks.
    QSet<QString> done = seriesBooksLoading();
    done.remove(name);
    setSeriesBooksLoading(std::move(done));
}

QCoro::Task<void> CatalogStore::loadMoreAuthorsIfNeeded(qint64 id)
{
    // Only the last row's id asks for more. After page 0 has been applied, reaching that row
    // requests page 1; an empty list never pages.
    if (!authorsHaveNext() || loadingIndex() || authors().empty() || authors().back().id != id)
        co_return;
    auto load = loadAuthorsPage(int(m_authorPage) + 1, false);
    co_await std::move(load);
}

QCoro::Task<void> CatalogStore::loadMoreSeriesIfNeeded(QString name)
{
    if (!seriesHaveNext() || loadingIndex() || series().empty() || series().back().seriesName != name)
        co_return;
    auto load = loadSeriesPage(int(m_seriesPage) + 1, false);
    co_await std::move(load);
}

QCoro::Task<void> CatalogStore::loadSeriesBooksIfNeeded(QString name)
{
    // An entry counts as loaded even when its list is empty. A failed load with nothing cached
    // leaves no entry, so the next call asks again.
    if (seriesBooks().contains(name) || seriesBooksLoading().contains(name))
        co_return;
    auto load = loadSeriesBookPage(name, 0, true);
    co_await std::move(load);
}

QCoro::Task<void> CatalogStore::loadMoreSeriesBooksIfNeeded(QString seriesName, qint64 visibleBookID)
{
    // A name with no record yet reads as having no next page, so the first page has to come
    // through loadSeriesBooksIfNeeded.
    if (!seriesBooksHaveNext().value(seriesName, false) || seriesBooksLoading().contains(seriesName))
        co_return;
    const auto list = seriesBooks().constFind(seriesName);
    if (list == seriesBooks().cend() || list->empty() || list->back().id != visibleBookID)
        co_return;
    auto load = loadSeriesBookPage(seriesName, int(m_seriesBookPages.value(seriesName, 0)) + 1, false);
    co_await std::move(load);
}

// Fills the book list from rows the series already has, without a request of its own, then opens
// the book on top of that list.
void CatalogStore::openSeriesBook(const BookSummary &book, const QString &seriesName)
{
    rememberSummary(book);
    clearDetail(book.id);

    // The series becomes a list of its own: a new generation, no search or filters, and its
    // loaded books as the list's pages, so scrolling it pages the series, not the list left.
    resetTransientQuery();
    setCollectionTitle(seriesName);
    setBaseScope(CatalogScope::series(seriesName));
    setSort(BookSort::seriesNumber);
    setSortDirection(SortDirection::ascending);

    const std::vector<BookSummary> loaded = seriesBooks().value(seriesName);
    // Taken after the scope and sort are set, so that the active query describes the series and
    // not the list just left.
    m_activeBookQuery = currentQuery();
    m_bookPages.clear();
    // Cuts the rows into pages keyed from 0. With 2 * kPageSize + 1 books the keys are 0, 1 and 2,
    // the last holding one book; with none, no page is made.
    for (std::size_t start = 0; start < loaded.size(); start += kPageSize) {
        const std::size_t end = std::min(loaded.size(), start + std::size_t(kPageSize));
        m_bookPages[qint64(start / kPageSize)] =
            std::vector<BookSummary>(loaded.begin() + qsizetype(start), loaded.begin() + qsizetype(end));
    }
    // This number counts pages of kIndexPageSize, while the slices above are kPageSize long, so
    // the two sizes have to agree for the next page to follow the last slice.
    m_nextBookPage = qint64(m_seriesBookPages.value(seriesName, 0)) + 1;
    setHasNextPage(seriesBooksHaveNext().value(seriesName, false));

    setBooks(loaded);
    qint64 indexed = 0;
    const auto entry = std::find_if(series().begin(), series().end(),
                                    [&](const SeriesSummary &summary) { return summary.seriesName == seriesName; });
    if (entry != series().end())
        indexed = entry->bookCount;
    // The index may know of more books than are loaded: 50 loaded and a bookCount of 73 give 73. A
    // series not in the loaded index counts as 0 there, leaving 50.
    setTotalBooks(std::max(qint64(loaded.size()), indexed));

    // The collection goes on the path before the book, so going back from the book lands on the
    // series list.
    std::vector<CatalogRoute> pushed = path();
    pushed.push_back(CatalogRoute::forCollection(CatalogCollectionRoute{
        seriesName, CatalogScope::series(seriesName), BookSort::seriesNumber, SortDirection::ascending}));
    pushed.push_back(CatalogRoute::book(book.id, book.title));
    setPath(std::move(pushed));
}

// Returns the rail's books alone; a caller that needs the failure text uses previewRail.
QCoro::Task<std::vector<BookSummary>> CatalogStore::previewBooks(CatalogScope scope, int limit)
{
    auto loading = previewRail(std::move(scope), limit);
    RailBooks rail = co_await std::move(loading);
    co_return std::move(rail.books);
}

QCoro::Task<CatalogStore::RailBooks> CatalogStore::previewRail(CatalogScope scope, int limit)
{
    QPointer<CatalogStore> alive(this);
    // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned count.
    const std::size_t wanted = std::size_t(std::max(limit, 0));
    if (scope.kind() == CatalogScope::Kind::series) {
        const QString name = scope.text();
        auto load = loadSeriesBooksIfNeeded(name);
        co_await std::move(load);
        if (!alive)
            co_return RailBooks{};
        // A series rail carries no failure text: loadSeriesBookPage has already recorded the
        // failed page as owed. Taking the minimum means resize can only shorten the list, never
        // pad it with blank books.
        RailBooks rail{seriesBooks().value(name), std::nullopt};
        rail.books.resize(std::min(rail.books.size(), wanted));
        co_return rail;
    }

    // The page size is held to 1 to 50 while wanted still decides what is kept: a limit of 0 asks
    // for one row and returns none, and a limit of 80 returns at most 50.
    BookQuery query(std::move(scope), BookFilters(), QString(), BookSort::title, SortDirection::ascending,
                    std::clamp(limit, 1, 50));
    auto loading = railBooks(std::move(query), wanted);
    co_return co_await std::move(loading);
}

QCoro::Task<std::vector<BookSummary>> CatalogStore::recentlyAddedBooks(int limit)
{
    auto loading = recentlyAddedRail(limit);
    RailBooks rail = co_await std::move(loading);
    co_return std::move(rail.books);
}

QCoro::Task<CatalogStore::RailBooks> CatalogStore::recentlyAddedRail(int limit)
{
    BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::addedOn, SortDirection::descending,
                    BookQuery::clampedPageSize(limit));
    auto loading = railBooks(std::move(query), std::size_t(std::max(limit, 0)));
    co_return co_await std::move(loading);
}

// Shared by the rails that are not a series. It asks the server unless offline, turns to the cache
// when there is no answer, and returns the rows together with any failure.
QCoro::Task<CatalogStore::RailBooks> CatalogStore::railBooks(BookQuery query, std::size_t wanted)
{
    QPointer<CatalogStore> alive(this);
    const quint64 epoch = m_accountEpoch;
    std::optional<PagedResult<BookSummary>> fetched;
    std::exception_ptr failure;
    if (!m_displayPreferences->workOffline()) {
        try {
            auto request = m_repository->books(query, 0);
            fetched = co_await std::move(request);
        } catch (...) {
            // The cache answers instead.
            failure = std::current_exception();
            qCInfo(lcApp) << "Rail falls back to the cache:" << loggedFailure(failure);
            fetched.reset();
        }
        // Empty rather than cached: after an account change, the rows would belong to a different
        // sign-in than the one that asked.
        if (!alive || epoch != m_accountEpoch)
            co_return RailBooks{};
        if (fetched) {
            for (const BookSummary &book : fetched->content)
                m_ownPositions.listed(book, m_clock->now());
            followConnection();
        } else if (!isCancellationError(failure)) {
            // The connection button says a server that went away, and its return is watched for.
            syncConnectionState();
        }
    }
    // The cache's page is shared, not copied: only the books kept are.
    const CatalogRepository::SharedBookPage cached = fetched ? nullptr : m_repository->cachedBooks(query, 0);
    // Points into one of two locals, fetched or cached, and both live until the function returns.
    const PagedResult<BookSummary> *page = fetched ? &*fetched : cached.get();
    // Rows from the cache do not make the failure the server's answer: it is said beside them,
    // and the rail is asked for again after its pause and with the server's return.
    RailBooks rail;
    // A cancelled request, like working offline, neither adds to the debt nor settles it; the
    // cached rows are returned without a failure.
    if (failure && !isCancellationError(failure)) {
        rail.failure = userMessage(failure);
        m_owedAnswers->owe(CatalogOwedAnswers::Owed::rails);
    } else if (fetched) {
        m_owedAnswers->settle(CatalogOwedAnswers::Owed::rails);
    }
    if (!page)
        co_return rail;
    // The whole page is remembered, including rows beyond the number the rail keeps.
    for (const BookSummary &book : page->content)
        rememberSummary(book);
    const auto kept = page->content.begin() + std::ptrdiff_t(std::min(page->content.size(), wanted));
    rail.books.assign(page->content.begin(), kept);
    co_return rail;
}

// Builds the list from local records alone, newest opening first, with no request.
std::vector<BookSummary> CatalogStore::continueReadingBooks(int limit) const
{
    if (limit <= 0)
        return {};
    std::vector<std::pair<qint64, Timestamp>> opened;
    const QHash<qint64, Timestamp> &lastOpened = lastOpenedByBookID();
    opened.reserve(std::size_t(lastOpened.size()));
    for (auto it = lastOpened.cbegin(); it != lastOpened.cend(); ++it)
        opened.emplace_back(it.key(), it.value());
    // The pairs come out of a hash, so books opened at the same instant have no dependable order
    // among themselves.
    std::stable_sort(opened.begin(), opened.end(), [](const auto &a, const auto &b) { return a.second > b.second; });

    std::vector<BookSummary> result;
    for (const auto &[id, when] : opened) {
        Q_UNUSED(when);
        const auto known = m_bookLookup.constFind(id);
        // A book whose summary is not in the lookup is passed over and does not use up the limit,
        // so older openings can fill the place.
        if (known == m_bookLookup.cend())
            continue;
        // A book without a readable file type still counts when a copy is on the device.
        if (!known->preferredReadableFileType() && !onDeviceBookIDs().contains(id))
            continue;
        result.push_back(*known);
        if (result.size() == std::size_t(limit))
            break;
    }
    return result;
}

} // namespace tobrin
