// The index lists of the catalogue: filter options, libraries, authors, series, series books,
// shelves and magic shelves, from the server and from the catalogue cache.

#include "library/CatalogRepository.h"

#include "model/ModelJson.h"
#include "model/ReadableBookPolicy.h"
#include "model/VellacorError.h"
#include "support/LocaleCompare.h"

#include <QHash>
#include <QSet>

#include <limits>

namespace tobrin {

namespace {

// The number of readable books per name, from the names the rows carry (one entry per book
// and name).
QHash<QString, qint64> countsByName(const QStringList &names)
{
    // Goes through CatalogRepository::counted, so names are grouped in one place. A name the map
    // does not hold reads as 0 with value(), and the author and series lists rely on that to drop
    // names without a readable book.
    QHash<QString, qint64> counts;
    for (const FacetOption &option : CatalogRepository::counted(names))
        counts.insert(option.name, option.count);
    return counts;
}

// The readable types a stored row says it has: its learned types when it has them (even none),
// else its primary type when that is one of them.
QStringList storedFileTypes(const BookSummary &row)
{
    // The test is whether types were learned, not whether the list has entries: a row with a
    // learned but empty list returns here, and its primary type is not consulted.
    if (row.availableFileTypes)
        return ReadableBookPolicy::normalizedFileTypes(*row.availableFileTypes);
    if (row.primaryFileType) {
        // The upper-case form is both what is looked up and what is returned, so rows saying
        // "epub" and "EPUB" are counted as one type.
        const QString primary = row.primaryFileType->toUpper();
        if (ReadableBookPolicy::fileTypes().contains(primary))
            return QStringList{primary};
    }
    return {};
}

// One page of a whole server list read 100 rows a request; `identity` names a row.
template<typename Row, typename Identity>
bool appendNewRows(std::vector<Row> &rows, QSet<QString> &seen, const std::vector<Row> &page, Identity identity)
{
    // Tells wholeServerList whether the page made progress. With a and b already seen, a page of
    // b, c, c appends c once and gives true, while a page of b, a appends nothing and gives false.
    bool added = false;
    for (const Row &row : page) {
        // The first occurrence wins, within a page as across pages: a list never shows one
        // author or series twice.
        const QString id = identity(row);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        rows.push_back(row);
        added = true;
    }
    return added;
}

// The size of the requests made by wholeServerList. The page size a caller asked for plays no part
// there; it applies later, when pageOfIndexList cuts its page out of the built list.
constexpr int kServerListPageSize = 100;

} // namespace

// --- Whole server lists ------------------------------------------------------------------

template<typename Row>
QCoro::Task<std::vector<Row>> CatalogRepository::wholeServerList(VellacorAccount owner, ServerListPage<Row> fetchPage,
                                                                 QString repeated, CancellationToken cancel)
{
    // Pages are read one after another, since only the answer to one page tells whether another
    // follows. A failure on a later page discards the rows gathered so far: callers get the
    // complete list or an exception.
    std::vector<Row> listed;
    QSet<QString> seen;
    for (int page = 0;; ++page) {
        // The origin and token are the ones the session passes in, so the request goes out with
        // the account it is really performed for. The captures are copies, the loop's page number
        // among them.
        auto operation = [service = m_service, fetchPage, page, cancel](VellacorAccount performedFor, QString token) {
            return fetchPage(*service, performedFor.origin, std::move(token), page, kServerListPageSize, cancel);
        };
        auto performing = m_session->perform(std::optional<VellacorAccount>(owner), operation, cancel);
        const Performed<PagedResult<Row>> fetched = co_await std::move(performing);
        const bool added =
            appendNewRows(listed, seen, fetched.value.content, [](const Row &row) { return legacyRowIdentity(row); });
        // Tested before the progress check, so a last page that is empty or holds known rows only
        // is a normal end. Pages a, b and then b without a next page give a, b; the same second
        // page announcing a next one is refused below.
        if (!fetched.value.hasNext)
            break;
        // A server that kept answering with the same page and hasNext set would hold this loop
        // forever, so a page without a new row ends it. The second test stops before ++page could
        // overflow the int.
        if (!added || page == std::numeric_limits<int>::max())
            throw VellacorError::invalidResponse(repeated);
    }
    co_return listed;
}

// --- Shared flights -----------------------------------------------------------------------

template<typename T>
QCoro::Task<Performed<T>> CatalogRepository::sharedFlight(QHash<QString, Flight<T>> *tasks, QString key,
                                                          typename Flight<T>::Body body, CancellationToken cancel)
{
    // A finished flight still listed was left by callers that all gave up waiting: its answer
    // is not joined, a new read starts.
    Flight<T> flight = tasks->value(key);
    // A key not listed yields a default flight, which counts as not valid and starts a new one.
    // When a running flight is joined, the caller's own body is dropped unused, so two calls may
    // share a key only if their bodies would give the same answer. That is why the keys are made
    // from the account and the thing asked for.
    if (!flight.isValid() || flight.isFinished()) {
        // The body gets the token the flight hands it, not the caller's `cancel`. The caller's
        // token goes to its own wait further down, which keeps one caller's giving up apart from
        // the shared work.
        flight = Flight<T>::start(
            [body = std::move(body)](CancellationToken token) { return endingAsCancelled(body(token), token); });
        tasks->insert(key, flight);
    }
    // Several callers can resume from one flight. The first takes the entry out, and a new call
    // may then start another flight under the same key before the next waiter resumes. Comparing
    // the listed flight with the one waited for keeps that late waiter from removing the new
    // entry. A flight still running stays listed so that others can join it.
    const auto release = [tasks, key, flight] {
        if (flight.isFinished() && tasks->value(key) == flight)
            tasks->remove(key);
    };

    // Declared outside the try so that the answer outlives it: the entry has to be released on
    // success as well as on failure, and the account check comes after both.
    std::optional<Performed<T>> result;
    try {
        auto waiting = flight.result(cancel);
        result.emplace(co_await std::move(waiting));
    } catch (...) {
        // Reached when the flight failed and also when just this caller's wait was cancelled. A
        // failed flight is finished and gets removed, so the next call tries again instead of
        // receiving the old error; after a cancelled wait the flight may still be running and then
        // keeps its entry.
        release();
        throw;
    }
    release();
    // The account may have changed while this caller waited, so every waiter checks for itself
    // before it is given the answer. The check comes after the release because it can throw, and
    // the finished flight should not stay listed then.
    requireCurrent(result->account);
    Performed<T> answered = std::move(*result);
    co_return answered;
}

// Answers one page of a list that has to be built whole, because rows are dropped and recounted
// before paging. The flight name carries neither page nor size, so simultaneous requests for pages
// 0 and 3 share a single build and each cuts its own page. The cutting and storing happen here,
// per caller, since the cache key does depend on page and size.
template<typename Row>
QCoro::Task<PagedResult<Row>> CatalogRepository::pageOfIndexList(QHash<QString, Flight<std::vector<Row>>> *tasks,
                                                                 QString flightName, IndexListBuild<Row> build,
                                                                 QString resourceKey, int page, int size,
                                                                 CancellationToken cancel)
{
    auto signingIn = signedInAccount(cancel);
    const VellacorAccount owner = co_await std::move(signingIn);
    auto sharing = sharedFlight<std::vector<Row>>(
        tasks, flightKey(owner, flightName), [build, owner](CancellationToken token) { return build(owner, token); },
        cancel);
    const Performed<std::vector<Row>> built = co_await std::move(sharing);

    const PagedResult<Row> result = paged(built.value, page, size);
    store(result, resourceKey, owner);
    co_return result;
}

namespace {

// The session's perform has to be given an operation; this one sends nothing and yields nothing.
// signedInAccount uses it solely for the refusal that perform gives without an account.
QCoro::Task<void> unreachableOperation(VellacorAccount, QString)
{
    co_return;
}

} // namespace

// Fixes the owner at the start of a server read. The later steps are all pinned to this one
// account, so a list cannot be put together from the answers of two accounts when a sign-in
// happens between them.
QCoro::Task<VellacorAccount> CatalogRepository::signedInAccount(CancellationToken cancel)
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (current) {
        VellacorAccount account = *current;
        co_return account;
    }
    // Without an account the session refuses before running anything, and records that a
    // sign-in is needed.
    auto refusing = m_session->perform(&unreachableOperation, cancel);
    co_await std::move(refusing);
    // The refusal normally leaves through the await above. This throw covers a normal return from
    // it: there is no account to hand back, so the outcome is the same kind of error.
    throw VellacorError::authenticationRequired();
}

// readableIndex takes no account, so this ties its result to an explicit owner by checking the
// session on both sides of the call.
QCoro::Task<CatalogRepository::ReadableRows>
CatalogRepository::readableIndexFor(CatalogScope scope, VellacorAccount owner, CancellationToken cancel)
{
    // The index takes the session's account before it first suspends: checked right before,
    // the index is the owner's.
    requireCurrent(owner);
    auto indexing = readableIndex(std::move(scope), std::move(cancel));
    ReadableRows rows = co_await std::move(indexing);
    // The account can change while the index is being awaited. Without this second check, the rows
    // could be combined with lists or counts requested for an account that is no longer signed in.
    requireCurrent(owner);
    co_return rows;
}

// Reads the total that comes with page 0 and ignores the rows. The callers here ask for a page
// size of 1 to keep the answer small: a shelf of 37 readable books comes back with one row at most
// and a total of 37.
QCoro::Task<qint64> CatalogRepository::readableCount(BookQuery query, VellacorAccount owner, CancellationToken cancel)
{
    auto counting = fetchPage(std::move(query), 0, std::optional<VellacorAccount>(std::move(owner)), std::move(cancel));
    const Performed<BookPage> counted = co_await std::move(counting);
    co_return counted.value.totalElements;
}

// Counts books, not mentions. A book listing A, A, B and another listing A give A 2 and B 1.
QHash<QString, qint64> CatalogRepository::authorCounts(const std::vector<BookSummary> &rows)
{
    QStringList names;
    for (const BookSummary &row : rows) {
        QStringList authors = row.authors;
        // Works on a copy because the rows are shared and const. Without it, a book naming the
        // same author twice would count as two books.
        authors.removeDuplicates();
        names += authors;
    }
    return countsByName(names);
}

// A row carries one series name at most, so unlike the authors no duplicates within a book can
// arise. Rows without a series add nothing.
QHash<QString, qint64> CatalogRepository::seriesCounts(const std::vector<BookSummary> &rows)
{
    QStringList names;
    for (const BookSummary &row : rows) {
        if (row.seriesName)
            names.append(*row.seriesName);
    }
    return countsByName(names);
}

// --- Filter options -----------------------------------------------------------------------

std::optional<FilterOptions> CatalogRepository::cachedFilterOptions(const CatalogScope &scope) const
{
    // The readable entry is what buildFilterOptions stored, with its counts already limited to
    // readable books, so it is returned as it is. The legacy entry is a fallback and has to be
    // recounted from the stored rows first.
    if (std::optional<FilterOptions> stored = cached<FilterOptions>(CatalogResourceKey::readableFilterOptions(scope)))
        return stored;
    const std::optional<FilterOptions> legacy = cached<FilterOptions>(CatalogResourceKey::legacyFilterOptions(scope));
    if (!legacy)
        return std::nullopt;

    // The legacy options supply the starting point, while the counts have to come from readable
    // books. The recount reaches no further than the rows held in the cache for this scope.
    const std::vector<BookSummary> rows = cachedReadableRows(scope);
    FilterOptions options = metadataOptions(*legacy, rows);
    QStringList types;
    for (const BookSummary &row : rows)
        types += storedFileTypes(row);
    // A book adds one entry for each of its types, so it can appear under several: a book in X and
    // Y and another in X give X 2 and Y 1. The sum can therefore exceed the number of books.
    options.fileTypes = counted(types);
    return options;
}

// The flight is keyed with the account and the scope's cache key, so windows asking for the same
// scope at once share one build while different scopes run side by side.
QCoro::Task<FilterOptions> CatalogRepository::filterOptions(CatalogScope scope, CancellationToken cancel)
{
    auto signingIn = signedInAccount(cancel);
    const VellacorAccount owner = co_await std::move(signingIn);
    // The body copies scope and owner instead of referring to this call's locals, because the
    // flight can go on for other callers after this one has stopped waiting.
    auto sharing = sharedFlight<FilterOptions>(
        &m_filterOptionTasks, flightKey(owner, CatalogResourceKey::readableFilterOptions(scope)),
        [this, scope, owner](CancellationToken token) { return buildFilterOptions(scope, owner, token); }, cancel);
    Performed<FilterOptions> built = co_await std::move(sharing);
    FilterOptions options = std::move(built.value);
    co_return options;
}

// Combines three sources: the server's options, the readable index of the scope for the metadata
// counts, and one count per file type. Nothing is stored before all of them have succeeded, so a
// failure halfway leaves the previously cached options in place.
QCoro::Task<Performed<FilterOptions>> CatalogRepository::buildFilterOptions(CatalogScope scope, VellacorAccount owner,
                                                                            CancellationToken cancel)
{
    auto operation = [service = m_service, scope, cancel](VellacorAccount performedFor, QString token) {
        return service->filterOptions(performedFor.origin, std::move(token), scope, cancel);
    };
    auto performing = m_session->perform(std::optional<VellacorAccount>(owner), operation, cancel);
    const Performed<FilterOptions> fetched = co_await std::move(performing);

    auto indexing = readableIndexFor(scope, owner, cancel);
    const ReadableRows rows = co_await std::move(indexing);
    FilterOptions options = metadataOptions(fetched.value, *rows);

    // The file types are counted by the server, one readable type at a time: a type without
    // a readable book is left out.
    std::vector<FacetOption> fileTypes;
    // The counts are awaited one by one in the order of fileTypes(), so the resulting options keep
    // that order rather than being sorted by count.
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

    // Comes after the last await with the store directly behind it. No other call can run between
    // the two on this thread, so the account checked is still the session's when the row is
    // written.
    requireCurrent(owner);
    store(options, CatalogResourceKey::readableFilterOptions(scope), owner);
    co_return Performed<FilterOptions>{options, owner};
}

// --- Libraries ----------------------------------------------------------------------------

std::optional<std::vector<LibrarySummary>> CatalogRepository::cachedLibraries() const
{
    if (std::optional<std::vector<LibrarySummary>> stored =
            cached<std::vector<LibrarySummary>>(CatalogResourceKey::readableLibraries()))
        return stored;
    std::optional<std::vector<LibrarySummary>> libraries =
        cached<std::vector<LibrarySummary>>(CatalogResourceKey::legacyLibraries());
    // Hands back both cases unchanged: no value means the list was never stored, an empty list
    // means the account was stored with no libraries. It also spares reading the whole catalogue's
    // rows when there is nothing to count.
    if (!libraries || libraries->empty())
        return libraries;

    // Read once ahead of the loop, as several libraries may need it for their fallback count.
    const std::vector<BookSummary> everything = cachedReadableRows(CatalogScope::all());
    for (LibrarySummary &library : *libraries) {
        // With 12 rows stored for the library's own scope the count is 12. With none stored there,
        // but 5 rows of the whole catalogue carrying its id, it becomes 5.
        qint64 count = qint64(cachedReadableRows(CatalogScope::library(library.id, library.name)).size());
        // A library whose own list was never stored is counted in the whole catalogue's.
        if (count == 0)
            count = std::count_if(everything.begin(), everything.end(),
                                  [&](const BookSummary &row) { return row.libraryID == library.id; });
        library.bookCount = count;
        library.allowedFormats = ReadableBookPolicy::normalizedFileTypes(library.allowedFormats);
    }
    return libraries;
}

QCoro::Task<std::vector<LibrarySummary>> CatalogRepository::libraries(CancellationToken cancel)
{
    auto signingIn = signedInAccount(cancel);
    const VellacorAccount owner = co_await std::move(signingIn);
    auto sharing = sharedFlight<std::vector<LibrarySummary>>(
        &m_libraryTasks, flightKey(owner, CatalogResourceKey::readableLibraries()),
        [this, owner](CancellationToken token) { return buildLibraries(owner, token); }, cancel);
    Performed<std::vector<LibrarySummary>> built = co_await std::move(sharing);
    std::vector<LibrarySummary> libraries = std::move(built.value);
    co_return libraries;
}

// Replaces the server's own book counts with counts of readable books, one awaited count per
// library: three libraries take the list request and then three counts. The order the server gave
// is kept, whereas shelves are sorted.
QCoro::Task<Performed<std::vector<LibrarySummary>>> CatalogRepository::buildLibraries(VellacorAccount owner,
                                                                                      CancellationToken cancel)
{
    auto operation = [service = m_service, cancel](VellacorAccount performedFor, QString token) {
        return service->libraries(performedFor.origin, std::move(token), cancel);
    };
    auto performing = m_session->perform(std::optional<VellacorAccount>(owner), operation, cancel);
    Performed<std::vector<LibrarySummary>> fetched = co_await std::move(performing);

    std::vector<LibrarySummary> libraries = std::move(fetched.value);
    for (LibrarySummary &library : libraries) {
        auto counting = readableCount(listingQuery(CatalogScope::library(library.id, library.name), 1), owner, cancel);
        library.bookCount = co_await std::move(counting);
        // The cached fallback normalizes the formats in the same way, so a library shows the same
        // format names whichever of the two paths answered.
        library.allowedFormats = ReadableBookPolicy::normalizedFileTypes(library.allowedFormats);
    }

    requireCurrent(owner);
    store(libraries, CatalogResourceKey::readableLibraries(), owner);
    co_return Performed<std::vector<LibrarySummary>>{libraries, owner};
}

// --- Authors ------------------------------------------------------------------------------

std::optional<PagedResult<AuthorSummary>> CatalogRepository::cachedAuthors(int page, int size) const
{
    if (std::optional<PagedResult<AuthorSummary>> stored =
            cached<PagedResult<AuthorSummary>>(CatalogResourceKey::readableAuthors(page, size)))
        return stored;
    // The fallback takes the legacy rows as one list and pages them itself at the end. Paging has
    // to follow the filtering: of three authors with one lacking readable books, page size 2
    // should give the two that remain, not a page with a gap.
    const std::optional<std::vector<AuthorSummary>> legacy =
        cachedLegacyRows<AuthorSummary>(QStringLiteral("authors"), size);
    if (!legacy)
        return std::nullopt;

    const QHash<QString, qint64> counts = authorCounts(cachedReadableRows(CatalogScope::all()));
    std::vector<AuthorSummary> kept;
    for (AuthorSummary author : *legacy) {
        // Authors are matched by their exact name, as the rows carry names and no author ids. An
        // unknown name reads as 0 and is dropped.
        const qint64 count = counts.value(author.name);
        if (count <= 0)
            continue;
        author.bookCount = count;
        kept.push_back(std::move(author));
    }
    // If legacy rows exist but none is kept, this is an empty page and not "nothing stored", which
    // the caller can tell apart.
    return paged(kept, page, size);
}

QCoro::Task<PagedResult<AuthorSummary>> CatalogRepository::authors(int page, int size, CancellationToken cancel)
{
    // The built list is not kept once its flight has ended: pages requested together share a
    // build, while a page requested later builds the list again. The page and size passed on
    // affect the cache key and the final cut.
    return pageOfIndexList<AuthorSummary>(
        &m_authorTasks, QStringLiteral("readable-authors-v1"),
        [this](VellacorAccount owner, CancellationToken token) { return buildAuthors(owner, token); },
        CatalogResourceKey::readableAuthors(page, size), page, size, cancel);
}

// The index provides the counts and the server list provides the author rows; an author has to be
// in both to be kept. The result is the whole list, and pageOfIndexList stores it page by page, so
// there is no store here.
QCoro::Task<Performed<std::vector<AuthorSummary>>> CatalogRepository::buildAuthors(VellacorAccount owner,
                                                                                   CancellationToken cancel)
{
    auto indexing = readableIndexFor(CatalogScope::all(), owner, cancel);
    const ReadableRows index = co_await std::move(indexing);
    const QHash<QString, qint64> counts = authorCounts(*index);

    auto listing = wholeServerList<AuthorSummary>(
        owner,
        [](VellacorServing &service, QUrl origin, QString token, int page, int size, CancellationToken cancel) {
            return service.authors(std::move(origin), std::move(token), page, size, std::nullopt, std::move(cancel));
        },
        QStringLiteral("Vellacor repeated an author page."), cancel);
    std::vector<AuthorSummary> listed = co_await std::move(listing);

    std::vector<AuthorSummary> kept;
    for (AuthorSummary &author : listed) {
        const qint64 count = counts.value(author.name);
        if (count <= 0)
            continue;
        author.bookCount = count;
        kept.push_back(std::move(author));
    }
    // Needed because reading the server list suspended after the last check on the index: a
    // sign-out in that time must not let this list through.
    requireCurrent(owner);
    co_return Performed<std::vector<AuthorSummary>>{kept, owner};
}

// --- Series -------------------------------------------------------------------------------

std::optional<PagedResult<SeriesSummary>> CatalogRepository::cachedSeries(int page, int size) const
{
    if (std::optional<PagedResult<SeriesSummary>> stored =
            cached<PagedResult<SeriesSummary>>(CatalogResourceKey::readableSeries(page, size)))
        return stored;
    const std::optional<std::vector<SeriesSummary>> legacy =
        cachedLegacyRows<SeriesSummary>(QStringLiteral("series"), size);
    if (!legacy)
        return std::nullopt;

    const std::vector<BookSummary> rows = cachedReadableRows(CatalogScope::all());
    const QHash<QString, qint64> counts = seriesCounts(rows);
    // The ids of the readable books in the cache, used below to trim the covers: a series with
    // cover books 4, 9 and 12 of which 9 is not stored keeps 4 and 12.
    QSet<qint64> storedBooks;
    for (const BookSummary &row : rows)
        storedBooks.insert(row.id);

    std::vector<SeriesSummary> kept;
    for (SeriesSummary series : *legacy) {
        const qint64 count = counts.value(series.seriesName);
        if (count <= 0)
            continue;
        series.bookCount = count;
        std::erase_if(series.coverBooks,
                      [&](const SeriesCoverBook &book) { return !storedBooks.contains(book.bookID); });
        kept.push_back(std::move(series));
    }
    return paged(kept, page, size);
}

QCoro::Task<PagedResult<SeriesSummary>> CatalogRepository::series(int page, int size, CancellationToken cancel)
{
    return pageOfIndexList<SeriesSummary>(
        &m_seriesTasks, QStringLiteral("readable-series-v1"),
        [this](VellacorAccount owner, CancellationToken token) { return buildSeries(owner, token); },
        CatalogResourceKey::readableSeries(page, size), page, size, cancel);
}

// Works like buildAuthors, but also derives the read count and the cover books from the index, so
// that those describe readable books too.
QCoro::Task<Performed<std::vector<SeriesSummary>>> CatalogRepository::buildSeries(VellacorAccount owner,
                                                                                  CancellationToken cancel)
{
    auto indexing = readableIndexFor(CatalogScope::all(), owner, cancel);
    const ReadableRows index = co_await std::move(indexing);
    const QHash<QString, qint64> counts = seriesCounts(*index);

    auto listing = wholeServerList<SeriesSummary>(
        owner,
        [](VellacorServing &service, QUrl origin, QString token, int page, int size, CancellationToken cancel) {
            return service.series(std::move(origin), std::move(token), page, size, std::nullopt, std::move(cancel));
        },
        QStringLiteral("Vellacor repeated a series page."), cancel);
    std::vector<SeriesSummary> listed = co_await std::move(listing);

    // The books of each series in the index's (title) order.
    QHash<QString, std::vector<const BookSummary *>> booksOfSeries;
    // The map holds pointers into the rows, not copies. They stay valid because `index` keeps the
    // rows for the rest of this function and nothing here changes them.
    for (const BookSummary &row : *index) {
        if (row.seriesName)
            booksOfSeries[*row.seriesName].push_back(&row);
    }

    std::vector<SeriesSummary> kept;
    for (SeriesSummary &series : listed) {
        const qint64 count = counts.value(series.seriesName);
        if (count <= 0)
            continue;
        // The count and this map come from the same rows, so a series that passed the check above
        // has its books listed here.
        const std::vector<const BookSummary *> &books = booksOfSeries[series.seriesName];
        series.bookCount = count;
        // The comparison is exact, so a book with another status, or with none, counts as not
        // read.
        series.booksRead = std::count_if(books.begin(), books.end(), [](const BookSummary *book) {
            return book->readStatus == QLatin1String("READ");
        });
        // The server's choice of covers may include books without a readable edition, so it is
        // replaced by the first four books of the index: a series of nine books gets four covers,
        // one of two gets two.
        series.coverBooks.clear();
        for (std::size_t i = 0; i < books.size() && i < 4; ++i) {
            const BookSummary &book = *books[i];
            // A number that is not finite is no number: it would not survive the cache, and
            // the stored list would then differ from the one answered.
            series.coverBooks.push_back(SeriesCoverBook{book.id, modeljson::finiteOrNone(book.coverUpdatedOn),
                                                        modeljson::finiteOrNone(book.seriesNumber),
                                                        book.preferredReadableFileType()});
        }
        kept.push_back(std::move(series));
    }
    requireCurrent(owner);
    co_return Performed<std::vector<SeriesSummary>>{kept, owner};
}

// --- Series books -------------------------------------------------------------------------

BookQuery CatalogRepository::seriesBooksQuery(const QString &name, int size)
{
    // Both the cached and the server read get their query from here, so equal arguments lead to
    // the same query and thus the same stored page. A size of 0 becomes 1 and 500 becomes 100,
    // which also makes 500 and 100 the same request.
    return BookQuery(CatalogScope::series(name), BookFilters(), QString(), BookSort::seriesNumber,
                     SortDirection::ascending, std::clamp(size, 1, 100));
}

std::optional<CatalogRepository::BookPage> CatalogRepository::cachedSeriesBooks(const QString &name, int page,
                                                                                int size) const
{
    return cachedBooks(seriesBooksQuery(name, size), page);
}

QCoro::Task<CatalogRepository::BookPage> CatalogRepository::seriesBooks(QString name, int page, int size,
                                                                        CancellationToken cancel)
{
    // A series' books are an ordinary book listing with a series scope, so they use the sharing
    // and storing of books() and have no flight of their own here.
    auto fetching = books(seriesBooksQuery(name, size), page, std::move(cancel));
    BookPage result = co_await std::move(fetching);
    co_return result;
}

// --- Shelves and magic shelves ------------------------------------------------------------

std::optional<std::vector<ShelfSummary>> CatalogRepository::cachedShelves() const
{
    if (std::optional<std::vector<ShelfSummary>> stored =
            cached<std::vector<ShelfSummary>>(CatalogResourceKey::readableShelves()))
        return stored;
    std::optional<std::vector<ShelfSummary>> shelves =
        cached<std::vector<ShelfSummary>>(CatalogResourceKey::legacyShelves());
    if (!shelves)
        return std::nullopt;
    // The count is the number of rows stored for the shelf's own scope. The whole catalogue is no
    // help as it is for libraries, because the fallback there rests on the library id that a row
    // carries.
    for (ShelfSummary &shelf : *shelves)
        shelf.bookCount = qint64(cachedReadableRows(CatalogScope::shelf(shelf.id, shelf.name)).size());
    return shelves;
}

QCoro::Task<std::vector<ShelfSummary>> CatalogRepository::shelves(CancellationToken cancel)
{
    auto signingIn = signedInAccount(cancel);
    const VellacorAccount owner = co_await std::move(signingIn);
    auto sharing = sharedFlight<std::vector<ShelfSummary>>(
        &m_shelfTasks, flightKey(owner, CatalogResourceKey::readableShelves()),
        [this, owner](CancellationToken token) { return buildShelves(owner, token); }, cancel);
    Performed<std::vector<ShelfSummary>> built = co_await std::move(sharing);
    std::vector<ShelfSummary> shelves = std::move(built.value);
    co_return shelves;
}

// One list request, then one awaited count per shelf. The counts overwrite what the server sent,
// so that shelves report readable books like the other lists.
QCoro::Task<Performed<std::vector<ShelfSummary>>> CatalogRepository::buildShelves(VellacorAccount owner,
                                                                                  CancellationToken cancel)
{
    auto operation = [service = m_service, cancel](VellacorAccount performedFor, QString token) {
        return service->shelves(performedFor.origin, std::move(token), cancel);
    };
    auto performing = m_session->perform(std::optional<VellacorAccount>(owner), operation, cancel);
    Performed<std::vector<ShelfSummary>> fetched = co_await std::move(performing);

    std::vector<ShelfSummary> shelves = std::move(fetched.value);
    // Sorted before storing, so the cached list comes back in the order the server read answered
    // with. The sort is stable: shelves whose names compare equal keep the server's order.
    stableSortByLocale(shelves, [](const ShelfSummary &shelf) { return shelf.name; });
    for (ShelfSummary &shelf : shelves) {
        auto counting = readableCount(listingQuery(CatalogScope::shelf(shelf.id, shelf.name), 1), owner, cancel);
        shelf.bookCount = co_await std::move(counting);
    }

    requireCurrent(owner);
    store(shelves, CatalogResourceKey::readableShelves(), owner);
    co_return Performed<std::vector<ShelfSummary>>{shelves, owner};
}

std::optional<std::vector<MagicShelfSummary>> CatalogRepository::cachedMagicShelves() const
{
    if (std::optional<std::vector<MagicShelfSummary>> stored =
            cached<std::vector<MagicShelfSummary>>(CatalogResourceKey::readableMagicShelves()))
        return stored;
    std::optional<std::vector<MagicShelfSummary>> shelves =
        cached<std::vector<MagicShelfSummary>>(CatalogResourceKey::legacyMagicShelves());
    if (!shelves)
        return std::nullopt;
    for (MagicShelfSummary &shelf : *shelves) {
        const qint64 count = qint64(cachedReadableRows(CatalogScope::magicShelf(shelf.id, shelf.name)).size());
        // Zero stored rows may mean an empty shelf or one whose books were never stored, and the
        // cache cannot tell which. The count is therefore left unknown instead of being shown as
        // 0.
        shelf.bookCount = count > 0 ? std::optional<qint64>(count) : std::nullopt;
    }
    return shelves;
}

QCoro::Task<std::vector<MagicShelfSummary>> CatalogRepository::magicShelves(CancellationToken cancel)
{
    auto signingIn = signedInAccount(cancel);
    const VellacorAccount owner = co_await std::move(signingIn);
    auto sharing = sharedFlight<std::vector<MagicShelfSummary>>(
        &m_magicShelfTasks, flightKey(owner, CatalogResourceKey::readableMagicShelves()),
        [this, owner](CancellationToken token) { return buildMagicShelves(owner, token); }, cancel);
    Performed<std::vector<MagicShelfSummary>> built = co_await std::move(sharing);
    std::vector<MagicShelfSummary> shelves = std::move(built.value);
    co_return shelves;
}

// Same course as buildShelves. Here a count of 0 comes from the server and is a real answer, so it
// is stored as 0, unlike in the cached fallback where 0 becomes unknown.
QCoro::Task<Performed<std::vector<MagicShelfSummary>>> CatalogRepository::buildMagicShelves(VellacorAccount owner,
                                                                                            CancellationToken cancel)
{
    auto operation = [service = m_service, cancel](VellacorAccount performedFor, QString token) {
        return service->magicShelves(performedFor.origin, std::move(token), cancel);
    };
    auto performing = m_session->perform(std::optional<VellacorAccount>(owner), operation, cancel);
    Performed<std::vector<MagicShelfSummary>> fetched = co_await std::move(performing);

    std::vector<MagicShelfSummary> shelves = std::move(fetched.value);
    stableSortByLocale(shelves, [](const MagicShelfSummary &shelf) { return shelf.name; });
    for (MagicShelfSummary &shelf : shelves) {
        auto counting = readableCount(listingQuery(CatalogScope::magicShelf(shelf.id, shelf.name), 1), owner, cancel);
        shelf.bookCount = co_await std::move(counting);
    }

    // The counts above were separate awaits, and the account may have changed since the last one.
    // Checking here keeps a list from being written for an account that has signed out.
    requireCurrent(owner);
    store(shelves, CatalogResourceKey::readableMagicShelves(), owner);
    co_return Performed<std::vector<MagicShelfSummary>>{shelves, owner};
}

} // namespace tobrin
