// Sections and collections: which list the catalogue window shows, what the navigation path
// holds, what is cleared between two collections and what each section loads.

#include "store/CatalogOwedAnswers.h"
#include "store/CatalogStore.h"

#include "model/IsCancellationError.h"

namespace tobrin {

using Owed = CatalogOwedAnswers::Owed;

namespace {

// Both callers in loadCachedNavigation() read only totalElements from the result, so the order of
// the books does not matter here; the empty search text and default filters keep the total that of
// the whole scope.
BookQuery countQuery(CatalogScope scope)
{
    return BookQuery(std::move(scope), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 1);
}

} // namespace

// Puts search, filters, order and the two panels back to their defaults, but leaves section,
// scope, title and path to the caller. Since it sets title ascending, a caller that wants another
// order has to set it after this call.
void CatalogStore::resetTransientQuery()
{
    m_loadGeneration = QUuid::createUuid();
    // start() compares this counter with the value it read at launch. Once they differ it skips
    // its own title, scope, order and page loads, so every reset counts as navigation that start()
    // must not overwrite.
    ++m_navigationGeneration;
    setSearchText(QString());
    setAppliedSearch(QString());
    setFilters(BookFilters());
    setDraftFilters(BookFilters());
    setSort(BookSort::title);
    setSortDirection(SortDirection::ascending);
    setShowingFilters(false);
    setShowingArrange(false);
}

// Publishes the section with its state cleared, then awaits whatever that section shows. With
// updatePath false the navigation path stays as it is, which activateSection() relies on. The
// cancel token reaches only the page load of allBooks; the other loads take none.
QCoro::Task<void> CatalogStore::applySection(CatalogSection value, bool updatePath, CancellationToken cancel)
{
    QPointer<CatalogStore> alive(this);
    // Before the section is published: the sidebar reads the scope when the section changes, and
    // a section that loads no books publishes nothing else that would correct it.
    setBaseScope(CatalogScope::all());
    setSection(value);
    if (updatePath)
        setPath({});
    setBookDetail(std::nullopt);
    setDetailLoadError(std::nullopt);
    setLastError(std::nullopt);
    // Has to run before the branches below choose an order: after them it would turn the on-device
    // order, last read first, back into title ascending.
    resetTransientQuery();

    // This section returns early, so neither returnToEverything() nor the title assignment below
    // runs for it.
    if (value == CatalogSection::onThisDevice) {
        setSort(BookSort::lastReadTime);
        setSortDirection(SortDirection::descending);
        auto onDevice = loadOnDeviceCollection();
        co_await std::move(onDevice);
        co_return;
    }
    returnToEverything();
    setCollectionTitle(tobrin::title(value));

    switch (value) {
    case CatalogSection::dashboard: {
        auto local = syncLocalLibraryState();
        co_await std::move(local);
        break;
    }
    case CatalogSection::allBooks: {
        setSort(BookSort::title);
        setSortDirection(SortDirection::ascending);
        auto load = loadFirstPage(true, cancel);
        co_await std::move(load);
        break;
    }
    case CatalogSection::categories:
    case CatalogSection::tags:
        // Categories and tags arrive in one answer, so either list being filled counts as loaded:
        // with 3 categories and no tags, no request is made.
        if (filterOptions().categories.empty() && filterOptions().tags.empty()) {
            auto load = refreshFilterOptions();
            co_await std::move(load);
        }
        break;
    case CatalogSection::series: {
        // Opening the section starts the list again from page 0, even if pages were already
        // loaded; ensureSectionLoaded() is the path that keeps them.
        setSeries({});
        m_seriesPage = 0;
        auto load = loadSeriesPage(0, true);
        co_await std::move(load);
        break;
    }
    case CatalogSection::authors: {
        setAuthors({});
        m_authorPage = 0;
        auto load = loadAuthorsPage(0, true);
        co_await std::move(load);
        break;
    }
    case CatalogSection::shelves: {
        auto load = refreshShelves();
        co_await std::move(load);
        break;
    }
    case CatalogSection::magicShelves: {
        auto load = refreshMagicShelves();
        co_await std::move(load);
        break;
    }
    case CatalogSection::account:
    case CatalogSection::settings: {
        auto usage = m_repository->cacheDiskUsage();
        const qint64 bytes = co_await std::move(usage);
        // The store may have been destroyed while the size was being worked out. The other
        // branches touch no member after their co_await and need no such check.
        if (alive)
            setCacheDiskUsage(bytes);
        break;
    }
    case CatalogSection::onThisDevice:
        break;
    }
}

// Empties the navigation path and loads the section afresh, even when it is already the current
// one.
QCoro::Task<void> CatalogStore::selectSection(CatalogSection value)
{
    auto show = applySection(value, true);
    co_await std::move(show);
}

// Brings the store in line with a section without changing the path. A token cancelled beforehand
// leaves everything as it was.
QCoro::Task<void> CatalogStore::activateSection(CatalogSection value, CancellationToken cancel)
{
    if (cancel.isCancelled())
        co_return;
    // An equal section is not enough to skip the full switch: if the path ends in a route for this
    // very section, it is applied again. With section tags and an empty path, activating tags only
    // fills missing lists; with a path ending in tags, it resets the query and scope too.
    const bool endsWithThisSection =
        !path().empty() && path().back().kind() == CatalogRoute::Kind::section && path().back().section() == value;
    if (value != section() || endsWithThisSection) {
        auto show = applySection(value, false, cancel);
        co_await std::move(show);
    } else {
        auto ensure = ensureSectionLoaded(value);
        co_await std::move(ensure);
    }
}

// Loads a section's list only if it is empty and leaves query, scope and title alone. An empty
// list cannot be told from one never loaded, so an account without series asks again on each
// activation.
QCoro::Task<void> CatalogStore::ensureSectionLoaded(CatalogSection value)
{
    switch (value) {
    case CatalogSection::categories:
    case CatalogSection::tags:
        if (filterOptions().categories.empty() && filterOptions().tags.empty()) {
            auto load = refreshFilterOptions();
            co_await std::move(load);
        }
        break;
    case CatalogSection::series:
        if (series().empty()) {
            setSeries({});
            m_seriesPage = 0;
            auto load = loadSeriesPage(0, true);
            co_await std::move(load);
        }
        break;
    case CatalogSection::authors:
        if (authors().empty()) {
            setAuthors({});
            m_authorPage = 0;
            auto load = loadAuthorsPage(0, true);
            co_await std::move(load);
        }
        break;
    case CatalogSection::shelves:
        if (shelves().empty()) {
            auto load = refreshShelves();
            co_await std::move(load);
        }
        break;
    case CatalogSection::magicShelves:
        if (magicShelves().empty()) {
            auto load = refreshMagicShelves();
            co_await std::move(load);
        }
        break;
    // Nothing is loaded for these, whatever their lists hold.
    case CatalogSection::dashboard:
    case CatalogSection::allBooks:
    case CatalogSection::onThisDevice:
    case CatalogSection::account:
    case CatalogSection::settings:
        break;
    }
}

// Opens a collection on top of the current path and keeps the current section, so going back can
// lead to where the reader was.
QCoro::Task<void> CatalogStore::openCollection(QString collectionTitle, CatalogScope scope, BookSort defaultSort,
                                               SortDirection direction)
{
    std::vector<CatalogRoute> pushed = path();
    // The route carries the order as well as the scope, because activateCollection() restores both
    // from it.
    pushed.push_back(
        CatalogRoute::forCollection(CatalogCollectionRoute{collectionTitle, scope, defaultSort, direction}));
    setPath(std::move(pushed));
    resetTransientQuery();
    if (section() != CatalogSection::onThisDevice)
        returnToEverything();
    setCollectionTitle(collectionTitle);
    setBaseScope(scope);
    setSort(defaultSort);
    setSortDirection(direction);
    auto load = loadFirstPage(true);
    co_await std::move(load);
}

// Unlike openCollection(), this replaces the path instead of adding to it and moves to the
// allBooks section.
QCoro::Task<void> CatalogStore::openSidebarCollection(QString collectionTitle, CatalogScope scope, BookSort defaultSort,
                                                      SortDirection direction)
{
    returnToEverything();
    setSection(CatalogSection::allBooks);
    resetTransientQuery();
    setPath({});
    setCollectionTitle(collectionTitle);
    setBaseScope(scope);
    setSort(defaultSort);
    setSortDirection(direction);
    auto load = loadFirstPage(true);
    co_await std::move(load);
}

// Shows the collection a route describes and does not touch the path itself.
QCoro::Task<void> CatalogStore::activateCollection(CatalogCollectionRoute route, CancellationToken cancel)
{
    if (cancel.isCancelled())
        co_return;
    if (section() == CatalogSection::onThisDevice) {
        setSection(CatalogSection::allBooks);
        // The presence is held in the store and in the display preferences, so both are changed
        // together.
        assignPresence(CatalogPresence::everything);
        m_displayPreferences->setPresence(CatalogPresence::everything);
    }
    // Scope and title must both match for the list to stay, and with it the reader's search,
    // filters and order. The same scope under another title is loaded again.
    if (m_baseScope == route.scope && m_currentCollectionTitle == route.title)
        co_return;
    resetTransientQuery();
    const CatalogScope::Kind kind = route.scope.kind();
    if (route.scope.hasIdentifier() || kind == CatalogScope::Kind::unshelved)
        setSection(CatalogSection::allBooks);
    setCollectionTitle(route.title);
    setBaseScope(route.scope);
    setSort(route.defaultSort);
    setSortDirection(route.defaultDirection);
    auto load = loadFirstPage(true, cancel);
    co_await std::move(load);
}

// The section is applied first, which empties the path; the collection is then pushed onto it.
QCoro::Task<void> CatalogStore::navigateToRelated(CatalogSection value, QString collectionTitle, CatalogScope scope)
{
    QPointer<CatalogStore> alive(this);
    auto show = applySection(value, true);
    co_await std::move(show);
    if (!alive)
        co_return;
    // Read before the scope is moved away below. A series scope opens in series order, any other
    // by title.
    const BookSort order = scope.kind() == CatalogScope::Kind::series ? BookSort::seriesNumber : BookSort::title;
    auto open = openCollection(std::move(collectionTitle), std::move(scope), order, SortDirection::ascending);
    co_await std::move(open);
}

// Only prepares the state and pushes the route; no detail is requested here.
void CatalogStore::openBook(const BookSummary &summary)
{
    rememberSummary(summary);
    clearDetail(summary.id);
    // A result for the same book survives: one for book 7 stays when 7 is opened again and goes
    // when 8 is opened.
    if (progressResult() && progressResult()->bookID != summary.id)
        setProgressResult(std::nullopt);
    std::vector<CatalogRoute> pushed = path();
    pushed.push_back(CatalogRoute::book(summary.id, summary.title));
    setPath(std::move(pushed));
}

QCoro::Task<void> CatalogStore::loadCachedNavigation()
{
    // Cache reads only, each answered at once: nothing of another account can arrive between them.
    if (const auto options = m_repository->cachedFilterOptions(CatalogScope::all()))
        setFilterOptions(*options);
    if (const auto cachedLibraries = m_repository->cachedLibraries())
        adoptLibraries(*cachedLibraries);
    // The count is taken from the first source that gives one: the value already held, the sum
    // over the libraries, then the total of a cached page. Libraries of 120 and 30 books give 150,
    // and the page is not consulted.
    if (catalogBookCount() == 0) {
        qint64 sum = 0;
        for (const LibrarySummary &library : libraries())
            sum += library.bookCount;
        setCatalogBookCount(sum);
    }
    if (catalogBookCount() == 0) {
        const auto page = m_repository->cachedBooks(countQuery(CatalogScope::all()), 0);
        if (page && page->totalElements >= 1)
            setCatalogBookCount(page->totalElements);
    }
    if (const auto cachedShelves = m_repository->cachedShelves())
        setShelves(*cachedShelves);
    if (const auto cachedMagicShelves = m_repository->cachedMagicShelves())
        setMagicShelves(*cachedMagicShelves);
    // Zero is accepted here, unlike for the catalogue count: no unshelved books is a valid answer.
    if (const auto page = m_repository->cachedBooks(countQuery(CatalogScope::unshelved()), 0))
        setUnshelvedCount(page->totalElements);
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

// Fetches the sidebar's lists one after another. signIn() and signOut() raise m_accountEpoch, so
// the check after each wait stops the run before an old account's state is carried on into the
// next one.
QCoro::Task<void> CatalogStore::refreshNavigation()
{
    if (m_displayPreferences->workOffline())
        co_return;
    QPointer<CatalogStore> alive(this);
    const quint64 epoch = m_accountEpoch;
    // Compared again at the end: if it was 4 and is still 4, the navigation is settled; if it has
    // become 5, some list failed and the debt stays.
    const quint64 failuresBefore = m_owedAnswers->failures(Owed::navigation);
    auto options = refreshFilterOptions();
    co_await std::move(options);
    if (!alive || epoch != m_accountEpoch)
        co_return;

    std::optional<std::vector<LibrarySummary>> fetched;
    std::exception_ptr failure;
    try {
        auto request = m_repository->libraries();
        fetched = co_await std::move(request);
    } catch (...) {
        // The libraries shown stay, with any the facets name besides: a server that is away or
        // refuses the list empties nothing the reader browsed. They are asked for again once
        // it answers.
        failure = std::current_exception();
    }
    if (!alive || epoch != m_accountEpoch)
        co_return;
    // Runs after a failure too, then with the libraries already held.
    adoptLibraries(fetched ? std::move(*fetched) : libraries());
    // A cancelled request is not recorded as owed.
    if (!fetched && !isCancellationError(failure))
        m_owedAnswers->owe(Owed::navigation);

    auto count = refreshCatalogBookCount();
    co_await std::move(count);
    if (!alive || epoch != m_accountEpoch)
        co_return;
    auto shelvesLoad = refreshShelves();
    co_await std::move(shelvesLoad);
    if (!alive || epoch != m_accountEpoch)
        co_return;
    auto magic = refreshMagicShelves();
    co_await std::move(magic);
    if (!alive || epoch != m_accountEpoch)
        co_return;
    auto unshelved = refreshUnshelvedCount();
    co_await std::move(unshelved);
    if (!alive || epoch != m_accountEpoch)
        co_return;
    // Every list of the sidebar came: nothing of it is owed any more.
    if (m_owedAnswers->failures(Owed::navigation) == failuresBefore)
        m_owedAnswers->settle(Owed::navigation);
    syncConnectionState();
}

// Signals on every call, even for an equal scope, whereas setCollectionTitle() stays silent when
// nothing changed.
void CatalogStore::setBaseScope(CatalogScope scope)
{
    m_baseScope = std::move(scope);
    Q_EMIT baseScopeChanged();
}

void CatalogStore::setCollectionTitle(const QString &title)
{
    if (title == m_currentCollectionTitle)
        return;
    m_currentCollectionTitle = title;
    Q_EMIT collectionTitleChanged();
}

} // namespace tobrin
