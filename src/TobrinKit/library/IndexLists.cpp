// The lists whose entries are counted one by one: filter options, libraries, shelves and magic
// shelves, from the server and from the catalogue cache.

#include "library/IndexLists.h"

#include "library/CatalogResourceKey.h"
#include "library/CatalogRows.h"
#include "model/ReadableBookPolicy.h"
#include "support/LocaleCompare.h"

#include <algorithm>
#include <utility>

namespace tobrin {

// Each list has a cached reader, which answers at once, and an asynchronous path for fresh data.
// The asynchronous path goes through sharedRead, which lets callers wanting the same list for the
// same account wait on one build. A build fetches the server's list, replaces its counts with
// counts of readable books and stores the result under the list's readable key. The cached reader
// looks under that key first; failing that, it recounts a legacy entry from stored rows and does
// not write the outcome back. The builds run as members of this object, so it must outlive them.
IndexLists::IndexLists(std::shared_ptr<CatalogContext> context, BookPages &pages, ReadableIndex &index)
    : m_context(std::move(context))
    , m_pages(pages)
    , m_index(index)
{
}

// Runs `build` as a flight that identical requests join. The build receives the flight's own
// token, while `cancel` belongs to this caller's wait.
template<typename T>
QCoro::Task<T>
IndexLists::sharedRead(Flights<T> *flights, QString resourceKey,
                       std::function<QCoro::Task<Performed<T>>(VellacorAccount, CancellationToken)> build,
                       CancellationToken cancel)
{
    // The account is fixed before the first wait and handed to the build, so a later switch of
    // account cannot change whose data is fetched.
    const VellacorAccount owner = m_context->session().requireSignedIn();
    // The key holds the account as well as the resource, so two accounts asking for the same list
    // do not share a flight.
    auto joining = flights->join(
        CatalogContext::flightKey(owner, resourceKey),
        [build = std::move(build), owner](CancellationToken token) { return build(owner, token); }, cancel);
    Performed<T> built = co_await std::move(joining);
    // The session may have moved to another account during the wait. The check uses the account
    // the result was built for, so one account's list is not handed to the next.
    m_context->session().requireCurrent(built.account);
    T value = std::move(built.value);
    co_return value;
}

// Takes the total from the first page and drops the rows, which is why the callers in this file
// ask for a page size of 1. A failed count throws through the calling build, so that build stores
// nothing.
QCoro::Task<qint64> IndexLists::readableCount(BookQuery query, VellacorAccount owner, CancellationToken cancel)
{
    auto counting =
        m_pages.fetchPage(std::move(query), 0, std::optional<VellacorAccount>(std::move(owner)), std::move(cancel));
    const Performed<BookPages::BookPage> counted = co_await std::move(counting);
    co_return counted.value.totalElements;
}

void IndexLists::takeInFlight(FlightCancels &cancels)
{
    // Each kind of list keeps its own flights. A new kind needs a line here too, or its builds
    // would be left out of the cancels the caller receives.
    m_filterOptionTasks.takeAll(cancels);
    m_libraryTasks.takeAll(cancels);
    m_shelfTasks.takeAll(cancels);
    m_magicShelfTasks.takeAll(cancels);
}

// --- Filter options -----------------------------------------------------------------------

std::optional<FilterOptions> IndexLists::cachedFilterOptions(const CatalogScope &scope) const
{
    if (std::optional<FilterOptions> stored =
            m_context->cached<FilterOptions>(CatalogResourceKey::readableFilterOptions(scope)))
        return stored;
    const std::optional<FilterOptions> legacy =
        m_context->cached<FilterOptions>(CatalogResourceKey::legacyFilterOptions(scope));
    // Nothing means neither entry is cached, which callers can tell apart from options that are
    // present but empty.
    if (!legacy)
        return std::nullopt;

    const std::vector<BookSummary> rows = m_pages.cachedReadableRows(scope);
    FilterOptions options = catalogrows::metadataOptions(*legacy, rows);
    // metadataOptions passes file types through as given, so they are recounted here from the
    // rows. A book counts once under each type it has: rows with EPUB and PDF, EPUB, and PDF give
    // EPUB 2 and PDF 2 from three books.
    QStringList types;
    for (const BookSummary &row : rows)
        types += catalogrows::storedFileTypes(row);
    options.fileTypes = catalogrows::counted(types);
    return options;
}

QCoro::Task<FilterOptions> IndexLists::filterOptions(CatalogScope scope, CancellationToken cancel)
{
    // The flight is keyed by the same resource key the build stores under. The scope is captured
    // by value because the build can still be running after this function has returned.
    return sharedRead<FilterOptions>(
        &m_filterOptionTasks, CatalogResourceKey::readableFilterOptions(scope),
        [this, scope](VellacorAccount owner, CancellationToken token) {
            return buildFilterOptions(scope, owner, token);
        },
        std::move(cancel));
}

QCoro::Task<Performed<FilterOptions>> IndexLists::buildFilterOptions(CatalogScope scope, VellacorAccount owner,
                                                                     CancellationToken cancel)
{
    auto calling = m_context->session().call(owner, &VellacorServing::filterOptions, scope, cancel);
    const Performed<FilterOptions> fetched = co_await std::move(calling);

    // The remaining facets are recounted over the indexed rows of the same scope and account, not
    // taken from the server's figures.
    auto indexing = m_index.rowsFor(scope, owner, cancel);
    const ReadableIndex::Rows rows = co_await std::move(indexing);
    FilterOptions options = catalogrows::metadataOptions(fetched.value, *rows);

    // The file types are counted by the server, one readable type at a time: a type without
    // a readable book is left out.
    std::vector<FacetOption> fileTypes;
    // One request per type, each awaited before the next. With 12 EPUB books and no PDF, only EPUB
    // 12 is listed. The options keep the policy's order, whereas the cached fallback sorts them by
    // name.
    for (const QString &type : ReadableBookPolicy::fileTypes()) {
        BookFilters filters;
        filters.fileTypes = QStringList{type};
        const BookQuery query(scope, filters, QString(), BookSort::title, SortDirection::ascending, 1);
        auto counting = readableCount(query, owner, cancel);
        const qint64 count = co_await std::move(counting);
        if (count >= 1)
            fileTypes.push_back(FacetOption{type, count});
    }
    options.fileTypes = std::move(fileTypes);

    // Every wait above could have seen the account change. Nothing is awaited between this check
    // and the store, so keep the two together.
    m_context->session().requireCurrent(owner);
    m_context->store(options, CatalogResourceKey::readableFilterOptions(scope), owner);
    co_return Performed<FilterOptions>{options, owner};
}

// --- Libraries ----------------------------------------------------------------------------

std::optional<std::vector<LibrarySummary>> IndexLists::cachedLibraries() const
{
    if (std::optional<std::vector<LibrarySummary>> stored =
            m_context->cached<std::vector<LibrarySummary>>(CatalogResourceKey::readableLibraries()))
        return stored;
    std::optional<std::vector<LibrarySummary>> libraries =
        m_context->cached<std::vector<LibrarySummary>>(CatalogResourceKey::legacyLibraries());
    // An empty list is returned as it is, distinct from no entry at all, and spares reading the
    // whole catalogue's rows.
    if (!libraries || libraries->empty())
        return libraries;

    // Read once before the loop, since any number of libraries may need it for their fallback
    // count.
    const std::vector<BookSummary> everything = m_pages.cachedReadableRows(CatalogScope::all());
    for (LibrarySummary &library : *libraries) {
        // Zero covers both a list never stored and one stored empty. If library 7 has no rows of
        // its own but three catalogue rows carry its id, its count becomes 3; with none there
        // either it stays 0.
        qint64 count = qint64(m_pages.cachedReadableRows(CatalogScope::library(library.id, library.name)).size());
        // A library whose own list was never stored is counted in the whole catalogue's.
        if (count == 0)
            count = std::count_if(everything.begin(), everything.end(),
                                  [&](const BookSummary &row) { return row.libraryID == library.id; });
        library.bookCount = count;
        // The same normalization as in buildLibraries, so cached and fresh entries list formats
        // alike.
        library.allowedFormats = ReadableBookPolicy::normalizedFileTypes(library.allowedFormats);
    }
    return libraries;
}

QCoro::Task<std::vector<LibrarySummary>> IndexLists::libraries(CancellationToken cancel)
{
    return sharedRead<std::vector<LibrarySummary>>(
        &m_libraryTasks, CatalogResourceKey::readableLibraries(),
        [this](VellacorAccount owner, CancellationToken token) { return buildLibraries(owner, token); },
        std::move(cancel));
}

QCoro::Task<Performed<std::vector<LibrarySummary>>> IndexLists::buildLibraries(VellacorAccount owner,
                                                                               CancellationToken cancel)
{
    auto calling = m_context->session().call(owner, &VellacorServing::libraries, cancel);
    Performed<std::vector<LibrarySummary>> fetched = co_await std::move(calling);

    std::vector<LibrarySummary> libraries = std::move(fetched.value);
    // Counts are awaited one after another, so five libraries cost six requests. The server's
    // order is kept, unlike the shelves, which are sorted.
    for (LibrarySummary &library : libraries) {
        auto counting =
            readableCount(catalogrows::listingQuery(CatalogScope::library(library.id, library.name), 1), owner, cancel);
        library.bookCount = co_await std::move(counting);
        library.allowedFormats = ReadableBookPolicy::normalizedFileTypes(library.allowedFormats);
    }

    // Checked after the last count and directly before storing, so a list finished after a switch
    // of account is not stored.
    m_context->session().requireCurrent(owner);
    m_context->store(libraries, CatalogResourceKey::readableLibraries(), owner);
    co_return Performed<std::vector<LibrarySummary>>{libraries, owner};
}

// --- Shelves and magic shelves ------------------------------------------------------------

std::optional<std::vector<ShelfSummary>> IndexLists::cachedShelves() const
{
    if (std::optional<std::vector<ShelfSummary>> stored =
            m_context->cached<std::vector<ShelfSummary>>(CatalogResourceKey::readableShelves()))
        return stored;
    std::optional<std::vector<ShelfSummary>> shelves =
        m_context->cached<std::vector<ShelfSummary>>(CatalogResourceKey::legacyShelves());
    if (!shelves)
        return std::nullopt;
    // The legacy count is overwritten in each shelf; one without cached rows gets 0.
    for (ShelfSummary &shelf : *shelves)
        shelf.bookCount = qint64(m_pages.cachedReadableRows(CatalogScope::shelf(shelf.id, shelf.name)).size());
    return shelves;
}

QCoro::Task<std::vector<ShelfSummary>> IndexLists::shelves(CancellationToken cancel)
{
    return sharedRead<std::vector<ShelfSummary>>(
        &m_shelfTasks, CatalogResourceKey::readableShelves(),
        [this](VellacorAccount owner, CancellationToken token) { return buildShelves(owner, token); },
        std::move(cancel));
}

QCoro::Task<Performed<std::vector<ShelfSummary>>> IndexLists::buildShelves(VellacorAccount owner,
                                                                           CancellationToken cancel)
{
    auto calling = m_context->session().call(owner, &VellacorServing::shelves, cancel);
    Performed<std::vector<ShelfSummary>> fetched = co_await std::move(calling);

    std::vector<ShelfSummary> shelves = std::move(fetched.value);
    // Sorted before storing, so later cached reads have this order without sorting again. Shelves
    // whose names compare equal keep the server's order.
    stableSortByLocale(shelves, [](const ShelfSummary &shelf) { return shelf.name; });
    for (ShelfSummary &shelf : shelves) {
        auto counting =
            readableCount(catalogrows::listingQuery(CatalogScope::shelf(shelf.id, shelf.name), 1), owner, cancel);
        shelf.bookCount = co_await std::move(counting);
    }

    m_context->session().requireCurrent(owner);
    m_context->store(shelves, CatalogResourceKey::readableShelves(), owner);
    co_return Performed<std::vector<ShelfSummary>>{shelves, owner};
}

std::optional<std::vector<MagicShelfSummary>> IndexLists::cachedMagicShelves() const
{
    if (std::optional<std::vector<MagicShelfSummary>> stored =
            m_context->cached<std::vector<MagicShelfSummary>>(CatalogResourceKey::readableMagicShelves()))
        return stored;
    std::optional<std::vector<MagicShelfSummary>> shelves =
        m_context->cached<std::vector<MagicShelfSummary>>(CatalogResourceKey::legacyMagicShelves());
    if (!shelves)
        return std::nullopt;
    for (MagicShelfSummary &shelf : *shelves) {
        const qint64 count = qint64(m_pages.cachedReadableRows(CatalogScope::magicShelf(shelf.id, shelf.name)).size());
        // Without cached rows the count is left unknown rather than shown as 0, because an empty
        // result does not tell whether the shelf is empty or its rows were never stored. Five rows
        // give 5.
        shelf.bookCount = count > 0 ? std::optional<qint64>(count) : std::nullopt;
    }
    return shelves;
}

QCoro::Task<std::vector<MagicShelfSummary>> IndexLists::magicShelves(CancellationToken cancel)
{
    return sharedRead<std::vector<MagicShelfSummary>>(
        &m_magicShelfTasks, CatalogResourceKey::readableMagicShelves(),
        [this](VellacorAccount owner, CancellationToken token) { return buildMagicShelves(owner, token); },
        std::move(cancel));
}

QCoro::Task<Performed<std::vector<MagicShelfSummary>>> IndexLists::buildMagicShelves(VellacorAccount owner,
                                                                                     CancellationToken cancel)
{
    auto calling = m_context->session().call(owner, &VellacorServing::magicShelves, cancel);
    Performed<std::vector<MagicShelfSummary>> fetched = co_await std::move(calling);

    std::vector<MagicShelfSummary> shelves = std::move(fetched.value);
    stableSortByLocale(shelves, [](const MagicShelfSummary &shelf) { return shelf.name; });
    for (MagicShelfSummary &shelf : shelves) {
        auto counting =
            readableCount(catalogrows::listingQuery(CatalogScope::magicShelf(shelf.id, shelf.name), 1), owner, cancel);
        // A count from the server is definite, so 0 is kept here as a known zero, unlike in
        // cachedMagicShelves.
        shelf.bookCount = co_await std::move(counting);
    }

    // The counting loop may have waited many times since the fetch, so the account is confirmed
    // again before its entry is written.
    m_context->session().requireCurrent(owner);
    m_context->store(shelves, CatalogResourceKey::readableMagicShelves(), owner);
    co_return Performed<std::vector<MagicShelfSummary>>{shelves, owner};
}

} // namespace tobrin
