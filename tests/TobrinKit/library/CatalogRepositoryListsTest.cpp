/*
 * Checks how the repository turns a server's index lists into lists of readable books: what it
 * counts, leaves out, sorts, pages, shares between callers and stores per account. A scripted
 * service passes each call to a coroutine that answers from a small in-memory server, whose fields
 * a test may change between calls. Time comes from a manual clock, and a hold can keep list
 * requests open while a test cancels, joins or changes the account. Most expectations come in
 * pairs, the answer of a read and then what the cache gives for the same request. The last test
 * skips the server and fills the cache directly with lists in the older layout.
 */
#include "library/CatalogRepository.h"

#include "RepositoryTesting.h"

#include "model/VellacorError.h"
#include "server/MemoryRefreshTokenStore.h"
#include "support/FakeVellacorService.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/SharedValue.h"
#include "support/Sleep.h"
#include "support/TempFolderTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace tobrin {
namespace {

using test::FakeVellacorService;
using test::runTask;
using test::spinUntil;
using Operation = FakeVellacorService::Operation;
using Hold = FakeVellacorService::Hold;
using BookPage = PagedResult<BookSummary>;

using test::account;
using test::s;

// Sets only the fields that most tests need. Authors, series, library and read status stay as a
// new row has them, and a test fills them in when it counts by them.
BookSummary book(qint64 id, const char *title, const char *type = "EPUB")
{
    BookSummary row;
    row.id = id;
    row.title = s(title);
    row.primaryFileType = s(type);
    return row;
}

// The totals describe this one page whatever hasNext says: a scripted page of one author that
// promises more still reports 1 element and 1 page. What a script tells the reader about further
// pages is hasNext alone.
template<typename Row>
PagedResult<Row> pageOf(std::vector<Row> rows, int page, bool hasNext)
{
    PagedResult<Row> result;
    result.content = std::move(rows);
    result.page = page;
    result.size = 100;
    result.totalElements = qint64(result.content.size());
    result.totalPages = 1;
    result.hasNext = hasNext;
    result.hasPrevious = page > 0;
    return result;
}

// Keeps the order of the entries, and the comparisons made with it are of vectors, so an expected
// list fixes the order of the options as well as their counts.
std::vector<FacetOption> facets(std::initializer_list<std::pair<const char *, qint64>> entries)
{
    std::vector<FacetOption> result;
    for (const auto &[name, count] : entries)
        result.push_back(FacetOption{s(name), count});
    return result;
}

// A small server: its books (filtered by scope and file type, cut into pages as asked), and
// its index lists. Author and series pages may be scripted one by one; otherwise the whole
// list is one page. Every list request can be held until the test lets it go.
struct Server {
    std::vector<BookSummary> books;                // in title order, as the server sorts
    // Shelves and magic shelves share this map, so a test must give them different ids, as with 10
    // and 11 against 20. An id that is absent is a shelf without books.
    std::map<qint64, std::set<qint64>> shelfBooks; // shelf or magic shelf id -> book ids
    std::vector<LibrarySummary> libraries;
    std::vector<AuthorSummary> authors;
    std::vector<SeriesSummary> series;
    // Once one page is scripted here, every page that is asked for must be: the lookup throws
    // std::out_of_range for a page that is missing.
    std::map<int, PagedResult<AuthorSummary>> authorPages;
    std::map<int, PagedResult<SeriesSummary>> seriesPages;
    std::vector<ShelfSummary> shelves;
    std::vector<MagicShelfSummary> magicShelves;
    FilterOptions options;
    // Holds every request but books and details until released or cancelled.
    std::shared_ptr<Hold> listHold;
    std::function<bool(const BookQuery &)> failBooks; // a book request to fail

    // Decides by the row's own fields for a library or series, and by the id map for both sorts of
    // shelf. A scope of another kind holds nothing, so a test that uses one gets an empty page and
    // no error.
    bool inScope(const BookSummary &row, const CatalogScope &scope) const
    {
        switch (scope.kind()) {
        case CatalogScope::Kind::all:
            return true;
        case CatalogScope::Kind::library:
            return row.libraryID == scope.id();
        case CatalogScope::Kind::shelf:
        case CatalogScope::Kind::magicShelf: {
            const auto found = shelfBooks.find(scope.id());
            return found != shelfBooks.end() && found->second.count(row.id) > 0;
        }
        case CatalogScope::Kind::series:
            return row.seriesName == scope.text();
        default:
            return false;
        }
    }

    BookPage booksFor(const BookQuery &query, int page) const
    {
        std::vector<BookSummary> matching;
        for (const BookSummary &row : books) {
            // The type is dereferenced, so each row in the server needs one. It is raised to upper
            // case first, which lets a row typed "pdf" match a filter that asks for "PDF". A query
            // without file types would match nothing.
            if (inScope(row, query.scope) && query.filters.fileTypes.contains(row.primaryFileType->toUpper()))
                matching.push_back(row);
        }
        // Paging happens after filtering, so a request for a single row can still tell the total:
        // two books in a library at page size 1 give one row, and the libraries test expects the
        // count 2 from it.
        return CatalogRepository::paged(matching, page, query.pageSize);
    }
};

// Takes the server as a shared pointer by value, so the coroutine keeps it alive while it is
// suspended. An exception thrown in here reaches the repository as the failure of its request.
QCoro::Task<std::any> answer(std::shared_ptr<Server> server, FakeVellacorService::Call call)
{
    if (call.operation != Operation::books && call.operation != Operation::bookDetail) {
        // Book requests pass the hold, so counting can go on while a list is held. The field is
        // read again on every turn: a test that puts in a new hold also holds the requests that
        // were still waiting on the old one.
        while (server->listHold && !server->listHold->isReleased()) {
            // The call's own token goes into the sleep, which is how a held request ends when it
            // is cancelled, without the hold ever being released.
            auto wait = sleepFor(std::chrono::milliseconds(2), call.cancel);
            co_await std::move(wait);
        }
    }
    switch (call.operation) {
    case Operation::books: {
        const BookQuery query = call.argument<BookQuery>(s("query"));
        // Asked for each query, so a test can fail one count out of several, such as only the PDF
        // one, and let the others succeed.
        if (server->failBooks && server->failBooks(query))
            throw VellacorError::server(503);
        co_return std::any(server->booksFor(query, call.argument<int>(s("page"))));
    }
    case Operation::filterOptions:
        co_return std::any(server->options);
    case Operation::libraries:
        co_return std::any(server->libraries);
    case Operation::authors: {
        const int page = call.argument<int>(s("page"));
        if (!server->authorPages.empty())
            co_return std::any(server->authorPages.at(page));
        co_return std::any(pageOf(server->authors, page, false));
    }
    case Operation::series: {
        const int page = call.argument<int>(s("page"));
        if (!server->seriesPages.empty())
            co_return std::any(server->seriesPages.at(page));
        co_return std::any(pageOf(server->series, page, false));
    }
    case Operation::shelves:
        co_return std::any(server->shelves);
    case Operation::magicShelves:
        co_return std::any(server->magicShelves);
    // An operation the server does not script fails, so a test notices a request it did not
    // expect.
    default:
        throw VellacorError::notFound();
    }
}

// Gives each test a repository with alice already signed in, without a login: the session is built
// with her account and a refresh token is saved for it. Later changes of account go through
// switchTo. The cache lies in the test's own temporary folder, so nothing stored by one test is
// seen by the next.
class CatalogRepositoryListsTest : public test::TempFolderTest {
protected:
    CatalogRepositoryListsTest()
    {
        // The handler holds its own reference to the server. Tests change the same object through
        // the fixture, and the next request sees the change.
        service->setHandler([server = server](FakeVellacorService::Call call) { return answer(server, call); });
        cache = std::make_shared<CatalogCache>(pathIn(s("Catalog")), clock);
        session = std::make_shared<VellacorSession>(service, tokens, accounts, account("alice"), clock);
        // Saved before the repository is used, because the session has an account but no access
        // token yet and needs this one to ask for it.
        runTask(tokens->save(s("r-alice"), account("alice")));
        service->answerEveryRefresh(FakeVellacorService::TokenReply::success({s("a-alice"), s("r-alice"), 3600, {}}));
        repository = std::make_unique<CatalogRepository>(service, session, cache, clock);
    }

    // Signs out through the session and not through the repository's purge, so the lists cached
    // for the earlier account stay on disk. The login's answer has to be set before the login is
    // made. Both tasks are run to their end, so the new account is in place on return; for "bob"
    // the tokens are "a-bob" and "r-bob".
    void switchTo(const char *user)
    {
        runTask(session->signOut());
        service->answerLogin(
            FakeVellacorService::TokenReply::success({s("a-") + s(user), s("r-") + s(user), 3600, {}}));
        runTask(session->login(s("10.0.0.5:6060"), s(user), s("secret")));
    }

    // Saves a value for alice as an earlier version (or a server read) would have.
    template<typename T>
    void storeForAlice(const T &value, const QString &key)
    {
        // Writes past the repository and always under alice's account, whoever is signed in at the
        // time, so no request is recorded for it.
        cache->save(value, key, account("alice"));
    }

    // The scopes' readable rows as a book list of that scope would have stored them.
    void storeReadableRows(const CatalogScope &scope, std::vector<BookSummary> rows)
    {
        // The page size must be the same 50 here and in the key below, since the key is built from
        // the query. Up to 50 rows fit into this one page, which is far more than the tests store.
        BookPage page = CatalogRepository::paged(rows, 0, 50);
        storeForAlice(page, CatalogResourceKey::readableBooks(CatalogRepository::listingQuery(scope, 50), 0));
    }

    // One clock is shared by the cache, the session and the repository, so moving it on moves all
    // three together.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::shared_ptr<FakeVellacorService> service = std::make_shared<FakeVellacorService>();
    std::shared_ptr<MemoryRefreshTokenStore> tokens = std::make_shared<MemoryRefreshTokenStore>();
    std::shared_ptr<VellacorAccountStore> accounts =
        std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    std::shared_ptr<CatalogCache> cache;
    std::shared_ptr<VellacorSession> session;
    std::unique_ptr<CatalogRepository> repository;
};

// Checks the text of the failure as well as its kind, since many bad answers share the kind. An
// exception of another type is not caught here and fails the test by itself.
void expectInvalidResponse(const std::function<void()> &call, const QString &detail)
{
    try {
        call();
        ADD_FAILURE() << "no failure, expected " << detail.toStdString();
    } catch (const VellacorError &error) {
        EXPECT_EQ(error.kind(), VellacorError::Kind::invalidResponse);
        EXPECT_EQ(error.detail(), detail);
    }
}

// --- Authors and series -------------------------------------------------------------------

TEST_F(CatalogRepositoryListsTest, AuthorsAreCountedByTheirReadableBooksAndPagedHere)
{
    // The second row's type is in lower case and must still be counted as readable.
    server->books = {book(1, "A"), book(2, "B", "pdf"), book(3, "C")};
    server->books[0].authors = QStringList{s("Ann"), s("Ann"), s("Bo")}; // Ann named twice: counts once
    server->books[1].authors = QStringList{s("Ann")};
    server->books[2].authors = QStringList{s("ann")}; // another name: no case folding
    // The server's own counts, 40 and 9, take in books that cannot be read here. None of them may
    // show in the answer.
    server->authors = {AuthorSummary{7, s("Bo"), 40, true}, AuthorSummary{8, s("Ghost"), 9, false},
                       AuthorSummary{9, s("Ann"), 40, false}};

    const PagedResult<AuthorSummary> first = runTask(repository->authors(0, 1));
    // The rows keep the server's order, so Bo comes first although Ann has more books.
    EXPECT_EQ(first.content, std::vector<AuthorSummary>{(AuthorSummary{7, s("Bo"), 1, true})});
    EXPECT_EQ(first.totalElements, 2); // Ghost has no readable book
    EXPECT_TRUE(first.hasNext);
    const PagedResult<AuthorSummary> second = runTask(repository->authors(1, 1));
    // Ann has 2: the first book, which names her twice but counts once, and the second. The third
    // book's "ann" matches no author of the server's list and adds no row.
    EXPECT_EQ(second.content, std::vector<AuthorSummary>{(AuthorSummary{9, s("Ann"), 2, false})});

    // One readable index, one whole-list read per call, 100 authors a request, no search.
    const auto calls = service->calls(Operation::authors);
    ASSERT_EQ(calls.size(), 2);
    // The caller asked for pages of 1, but the server is read in pages of 100: authors without
    // readable books must drop out before the pages are cut, or a page could come out short.
    EXPECT_EQ(calls.at(0).argument<int>(s("size")), 100);
    EXPECT_EQ(calls.at(0).argument<std::optional<QString>>(s("search")), std::nullopt);
    EXPECT_EQ(service->count(Operation::books), 1);
    EXPECT_EQ(repository->cachedAuthors(0, 1), first);
    EXPECT_EQ(repository->cachedAuthors(1, 1), second);
    // A size that was not asked for is not pieced together from cached pages, even though the two
    // pages of one row would make up this page of two.
    EXPECT_EQ(repository->cachedAuthors(0, 2), std::nullopt);
}

TEST_F(CatalogRepositoryListsTest, ASeriesIsCountedAndShownByItsReadableBooks)
{
    // Six readable books of the saga in title order, two of them read; a comic of the saga
    // that cannot be read is not on the server's readable list.
    for (qint64 id = 1; id <= 6; ++id) {
        BookSummary row = book(id, "Saga", id == 2 ? "PDF" : "EPUB");
        row.title += QString::number(id);
        row.seriesName = s("Saga");
        // The numbers run against the titles: book 2 has 5 and book 6 has 1. The covers expected
        // below can therefore only come from title order, not from series order.
        row.seriesNumber = double(7 - id);
        row.coverUpdatedOn = 100.0 * double(id);
        // Books 3 and 5 are read, which gives the expected count of 2.
        row.readStatus = id == 3 || id == 5 ? s("READ") : s("READING");
        server->books.push_back(row);
    }
    // Replaces the 6 of the first book. Its cover must come out with no number at all; a NaN
    // passed on would also break the comparisons below, since it is not equal even to itself.
    server->books[0].seriesNumber = std::nan(""); // not a number: no number
    BookSummary other = book(7, "Z");
    other.seriesName = s("Other");
    server->books.push_back(other);

    SeriesSummary saga;
    saga.seriesName = s("Saga");
    // The counts of 9 and cover book 99 must be replaced by what the readable rows give. The
    // series total, the authors and the date of the latest addition cannot be derived from those
    // rows and are kept as the server sent them.
    saga.bookCount = 9;
    saga.seriesTotal = 12;
    saga.authors = QStringList{s("Ann")};
    saga.booksRead = 9;
    saga.latestAddedOn = 55;
    saga.coverBooks = {SeriesCoverBook{99, {}, {}, s("CBZ")}};
    // No book on the server belongs to this series, so it must vanish from the list and not stay
    // with a count of 0.
    SeriesSummary empty;
    empty.seriesName = s("Comics only");
    SeriesSummary otherSeries;
    otherSeries.seriesName = s("Other");
    server->series = {saga, empty, otherSeries};

    const PagedResult<SeriesSummary> page = runTask(repository->series(0, 50));
    ASSERT_EQ(page.content.size(), 2u);
    const SeriesSummary &found = page.content.at(0);
    EXPECT_EQ(found.seriesName, s("Saga"));
    EXPECT_EQ(found.bookCount, 6);
    EXPECT_EQ(found.booksRead, 2);
    EXPECT_EQ(found.seriesTotal, 12);
    EXPECT_EQ(found.authors, saga.authors);
    EXPECT_EQ(found.latestAddedOn, 55);
    // The first four of the six books, with the types and cover dates of their own rows: book 3
    // has 100 * 3 = 300 and the number 7 - 3 = 4.
    EXPECT_EQ(found.coverBooks,
              (std::vector<SeriesCoverBook>{
                  SeriesCoverBook{1, 100, std::nullopt, s("EPUB")},
                  SeriesCoverBook{2, 200, 5, s("PDF")},
                  SeriesCoverBook{3, 300, 4, s("EPUB")},
                  SeriesCoverBook{4, 400, 3, s("EPUB")},
              }));
    EXPECT_EQ(page.content.at(1).seriesName, s("Other"));
    EXPECT_EQ(page.content.at(1).bookCount, 1);
    EXPECT_EQ(repository->cachedSeries(0, 50), page);
}

TEST_F(CatalogRepositoryListsTest, AServerListPageThatPromisesMoreButRepeatsEndsTheRead)
{
    server->books = {book(1, "A")};
    server->books[0].authors = QStringList{s("Ann")};
    server->books[0].seriesName = s("Saga");
    const AuthorSummary ann{1, s("Ann"), 0, false};
    SeriesSummary saga;
    saga.seriesName = s("Saga");

    // Promising more: the quoted failure, nothing stored.
    server->authorPages = {{0, pageOf<AuthorSummary>({ann}, 0, true)}, {1, pageOf<AuthorSummary>({ann}, 1, true)}};
    // The second page brings nothing new and still promises a third. A reader that followed
    // hasNext alone would go on asking such a server for ever, so the repeat itself has to end the
    // read.
    server->seriesPages = {{0, pageOf<SeriesSummary>({saga}, 0, true)}, {1, pageOf<SeriesSummary>({saga}, 1, true)}};
    expectInvalidResponse([&] { runTask(repository->authors(0, 50)); }, s("Vellacor repeated an author page."));
    expectInvalidResponse([&] { runTask(repository->series(0, 50)); }, s("Vellacor repeated a series page."));
    // The first page was good, but a list that broke off must not be stored as if it were whole.
    EXPECT_EQ(repository->cachedAuthors(0, 50), std::nullopt);
    EXPECT_EQ(repository->cachedSeries(0, 50), std::nullopt);

    // A last page of repeats just ends the list; a repeat within one page is shown once.
    server->authorPages = {{0, pageOf<AuthorSummary>({ann, ann}, 0, true)},
                           {1, pageOf<AuthorSummary>({ann}, 1, false)}};
    server->seriesPages = {{0, pageOf<SeriesSummary>({saga, saga}, 0, true)},
                           {1, pageOf<SeriesSummary>({saga}, 1, false)}};
    // Ann arrives three times, twice on the first page and once on the second, and is listed once.
    // The second page does not promise more, so its repeat is no failure.
    EXPECT_EQ(runTask(repository->authors(0, 50)).content.size(), 1u);
    EXPECT_EQ(runTask(repository->series(0, 50)).content.size(), 1u);
}

// --- Filter options -----------------------------------------------------------------------

TEST_F(CatalogRepositoryListsTest, FilterOptionsCountTheScopesReadableBooks)
{
    // Books 1 to 4 are Ann's and 5 to 12 are Bo's, hence the 4 and 8 expected below.
    for (qint64 id = 1; id <= 12; ++id) {
        BookSummary row = book(id, "Book");
        row.libraryID = 3;
        row.authors = QStringList{id <= 4 ? s("Ann") : s("Bo")};
        server->books.push_back(row);
    }
    // Bo is missing here and Ghost has no book. The answer lists Bo and not Ghost, so the authors
    // come from the readable rows and not from the server's options.
    server->options.authors = facets({{"Ann", 100}, {"Ghost", 5}});
    server->options.fileTypes = facets({{"CBZ", 40}, {"EPUB", 90}});
    // A library option's name is its id and name joined by a colon. Only library 3 has rows in
    // this scope, so the other one is left out.
    server->options.libraries = facets({{"3:Main", 90}, {"4:Comics", 40}});
    const CatalogScope scope = CatalogScope::library(3, s("Main"));

    EXPECT_EQ(repository->cachedFilterOptions(scope), std::nullopt);
    const FilterOptions options = runTask(repository->filterOptions(scope));
    EXPECT_EQ(options.fileTypes, facets({{"EPUB", 12}})); // no PDF: left out
    EXPECT_EQ(options.authors, facets({{"Ann", 4}, {"Bo", 8}}));
    // The rows were given no read status, and a book without one counts as unread.
    EXPECT_EQ(options.readStatuses, facets({{"UNREAD", 12}}));
    EXPECT_EQ(options.libraries, facets({{"3:Main", 12}}));
    EXPECT_EQ(service->calls(Operation::filterOptions).at(0).argument<CatalogScope>(s("scope")), scope);
    EXPECT_EQ(repository->cachedFilterOptions(scope), options);
    // Options are stored per scope, so those of one library do not stand in for the whole
    // catalogue.
    EXPECT_EQ(repository->cachedFilterOptions(CatalogScope::all()), std::nullopt);

    // A failed count stores nothing.
    server->failBooks = [](const BookQuery &query) { return query.filters.fileTypes == QStringList{s("PDF")}; };
    // With this book the EPUB count would be 13. If the failed read stored anything, the cached
    // options would no longer equal the earlier ones with their 12.
    server->books.push_back(book(13, "More"));
    server->books.back().libraryID = 3;
    clock->advance(60);
    EXPECT_THROW(runTask(repository->filterOptions(scope)), VellacorError);
    EXPECT_EQ(repository->cachedFilterOptions(scope), options);
}

// --- Libraries ----------------------------------------------------------------------------

TEST_F(CatalogRepositoryListsTest, LibrariesAreCountedOneAfterAnotherAndKeptWithoutBooks)
{
    server->books = {book(1, "A"), book(2, "B", "PDF")};
    server->books[0].libraryID = 1;
    server->books[1].libraryID = 1;
    // The server's counts of 99 and 40 are to be replaced. The formats are in mixed case and
    // include one that cannot be read here.
    server->libraries = {LibrarySummary{1, s("Main"), s("library"), s("LUCIDE"), 99, {s("epub"), s("cbz")}},
                         LibrarySummary{2, s("Comics"), {}, {}, 40, {s("CBZ")}}};

    const std::vector<LibrarySummary> libraries = runTask(repository->libraries());
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_EQ(libraries[0].bookCount, 2);
    // The formats come out in upper case and without CBZ. For the second library that leaves none,
    // and the list is then empty.
    EXPECT_EQ(libraries[0].allowedFormats, QStringList{s("EPUB")});
    // Unlike an author or a series, a library without readable books stays in the list, with a
    // count of 0.
    EXPECT_EQ(libraries[1].bookCount, 0);
    EXPECT_EQ(libraries[1].allowedFormats, QStringList());
    const auto counts = service->calls(Operation::books);
    ASSERT_EQ(counts.size(), 2);
    // Only the total is wanted, so each count asks for the smallest page. The calls are recorded
    // in order, which shows that the libraries are counted in the order of the list.
    EXPECT_EQ(counts.at(0).argument<BookQuery>(s("query")).pageSize, 1);
    EXPECT_EQ(counts.at(1).argument<BookQuery>(s("query")).scope, CatalogScope::library(2, s("Comics")));
    EXPECT_EQ(repository->cachedLibraries(), libraries);

    // The second count fails: the call fails and the stored list stays as it was.
    server->libraries[0].name = s("Renamed");
    // Library 1 is still counted with success, so the failure comes when part of the new list is
    // ready. The new name would show in the cache if that part had been stored.
    server->failBooks = [](const BookQuery &query) { return query.scope.id() == 2; };
    EXPECT_THROW(runTask(repository->libraries()), VellacorError);
    EXPECT_EQ(repository->cachedLibraries(), libraries);

    // An empty server list is an answer too.
    server->libraries.clear();
    // The failing count is still set but is not met, because no library with id 2 is left to be
    // counted.
    EXPECT_EQ(runTask(repository->libraries()), std::vector<LibrarySummary>{});
    EXPECT_EQ(repository->cachedLibraries(), std::vector<LibrarySummary>{});
}

// --- Shelves and series books -------------------------------------------------------------

TEST_F(CatalogRepositoryListsTest, ShelvesAreSortedByNameWithTheirReadableCounts)
{
    server->books = {book(1, "A"), book(2, "B"), book(3, "C")};
    // Shelf 12 and magic shelf 21 have no entry, which makes their counts 0.
    server->shelfBooks = {{10, {1, 2}}, {11, {3}}, {20, {1}}};
    // Sent out of order and with counts of 50 that must not survive. Two names differ only in
    // case, so the sort must not put the lower-case names in a block of their own.
    server->shelves = {ShelfSummary{12, s("beta"), {}, {}, 50, false}, ShelfSummary{10, s("Alpha"), {}, {}, 50, false},
                       ShelfSummary{11, s("alpha"), {}, {}, 50, true}};
    server->magicShelves = {MagicShelfSummary{21, s("Zed"), {}, {}, false, {}},
                            MagicShelfSummary{20, s("mid"), {}, {}, false, {}}};

    const std::vector<ShelfSummary> shelves = runTask(repository->shelves());
    std::vector<std::pair<QString, qint64>> seen;
    for (const ShelfSummary &shelf : shelves)
        seen.emplace_back(shelf.name, shelf.bookCount);
    // "Alpha" and "alpha" stand together before "beta"; sorting by plain character codes would
    // give that too, but the magic shelves below, "mid" before "Zed", tell the two apart.
    EXPECT_EQ(seen, (std::vector<std::pair<QString, qint64>>{{s("Alpha"), 2}, {s("alpha"), 1}, {s("beta"), 0}}));
    // Counted in the sorted order, one row each.
    QList<qint64> counted;
    for (const auto &call : service->calls(Operation::books)) {
        EXPECT_EQ(call.argument<BookQuery>(s("query")).pageSize, 1);
        counted.append(call.argument<BookQuery>(s("query")).scope.id());
    }
    // The server sent 12, 10, 11, so counting in this order shows that the sort comes first.
    EXPECT_EQ(counted, (QList<qint64>{10, 11, 12}));
    EXPECT_EQ(repository->cachedShelves(), shelves);

    // Magic shelves keep a count of 0 as a count.
    const std::vector<MagicShelfSummary> magic = runTask(repository->magicShelves());
    ASSERT_EQ(magic.size(), 2u);
    EXPECT_EQ(magic[0].name, s("mid"));
    EXPECT_EQ(magic[0].bookCount, 1);
    // The count is optional for a magic shelf: 0 means counted and empty, while no value means not
    // known.
    EXPECT_EQ(magic[1].bookCount, 0);
    EXPECT_EQ(repository->cachedMagicShelves(), magic);

    // An empty list asks for no count and is stored as an answer.
    server->shelves.clear();
    // Forgets the earlier counts, so the 0 below speaks of this read alone.
    service->clearCalls();
    EXPECT_EQ(runTask(repository->shelves()), std::vector<ShelfSummary>{});
    EXPECT_EQ(service->count(Operation::books), 0);
    EXPECT_EQ(repository->cachedShelves(), std::vector<ShelfSummary>{});
}

// A series needs its own order, by number, where a plain list is sorted by title. The size is
// brought into the range 1 to 100 before the server is asked.
TEST_F(CatalogRepositoryListsTest, SeriesBooksAreAskedInSeriesOrderWithAClampedSize)
{
    for (qint64 id = 1; id <= 3; ++id) {
        server->books.push_back(book(id, "S"));
        server->books.back().seriesName = s("Saga");
    }
    // The size the caller gives and the one the server must be asked for.
    struct Case {
        int size;
        int asked;
    };
    // Below the range, above it and within it: 0 becomes 1, 500 becomes 100 and 2 stays.
    for (const Case &c : {Case{0, 1}, Case{500, 100}, Case{2, 2}}) {
        SCOPED_TRACE(c.size);
        service->clearCalls();
        const BookPage page = runTask(repository->seriesBooks(s("Saga"), 0, c.size));
        const BookQuery asked = service->calls(Operation::books).at(0).argument<BookQuery>(s("query"));
        EXPECT_EQ(asked.scope, CatalogScope::series(s("Saga")));
        EXPECT_EQ(asked.sort, BookSort::seriesNumber);
        EXPECT_EQ(asked.direction, SortDirection::ascending);
        EXPECT_EQ(asked.pageSize, c.asked);
        // The cache is asked with the caller's size, not the clamped one, so reading and looking
        // up must clamp alike or the page stored for 500 would not be found.
        EXPECT_EQ(test::copyOf(repository->cachedSeriesBooks(s("Saga"), 0, c.size)), page);
    }
    EXPECT_EQ(test::copyOf(repository->cachedSeriesBooks(s("Other"), 0, 50)), std::nullopt);
}

// --- Sharing, accounts --------------------------------------------------------------------

TEST_F(CatalogRepositoryListsTest, IdenticalReadsInFlightShareOneServerRead)
{
    server->books = {book(1, "A")};
    server->books[0].authors = QStringList{s("Ann")};
    server->authors = {AuthorSummary{1, s("Ann"), 0, false}};
    server->shelves = {ShelfSummary{10, s("Alpha"), {}, {}, 0, false}};
    // Keeps the first requests unanswered, so that the later calls find them still in flight.
    server->listHold = std::make_shared<Hold>();

    // A QCoro task starts running when it is called, not when it is awaited, so all four reads are
    // under way before the hold is released.
    auto firstShelves = repository->shelves();
    auto secondShelves = repository->shelves();
    auto firstAuthors = repository->authors(0, 50);
    auto secondAuthors = repository->authors(0, 10); // another page of the same list
    server->listHold->release();
    EXPECT_EQ(runTask(std::move(firstShelves)), runTask(std::move(secondShelves)));
    // Only the rows are compared, because the two pages were asked for with different sizes.
    EXPECT_EQ(runTask(std::move(firstAuthors)).content, runTask(std::move(secondAuthors)).content);
    EXPECT_EQ(service->count(Operation::shelves), 1);
    EXPECT_EQ(service->count(Operation::authors), 1);
    // The caller who joined gets its own page stored as well, not only the one who started the
    // read.
    EXPECT_TRUE(repository->cachedAuthors(0, 10).has_value());

    // Once done, the next call reads again.
    runTask(repository->shelves());
    EXPECT_EQ(service->count(Operation::shelves), 2);

    // A caller that gives up leaves the shared read to the others.
    server->listHold = std::make_shared<Hold>();
    CancellationSource giveUp;
    // This caller starts the read that the next one joins, so the harder case is tested: the one
    // who leaves is the one who began.
    auto leaving = repository->shelves(giveUp.token());
    auto staying = repository->shelves();
    giveUp.cancel();
    // Checked before the hold is released, so giving up must end this caller's wait at once and
    // not when the server answers.
    EXPECT_THROW(runTask(std::move(leaving)), CancellationError);
    server->listHold->release();
    EXPECT_EQ(runTask(std::move(staying)).size(), 1u);
    EXPECT_EQ(service->count(Operation::shelves), 3);
    // The third shelves request, at index 2, must not have been cancelled along with the caller
    // who left.
    EXPECT_FALSE(service->calls(Operation::shelves).at(2).cancel.isCancelled());
}

// One server read of every index list, with what it leaves in the cache, over a server
// holding one of each.
struct ListRead {
    // Names the case in a failure's trace.
    const char *name;
    // The service operation whose calls are counted to see that the read has reached the server
    // and how often.
    Operation operation;
    std::function<QCoro::Task<void>(CatalogRepository &)> read;
    // Asks for the account signed in at the time of the call, so the same check can be made for
    // one account and then another.
    std::function<bool(CatalogRepository &)> anythingCached;
};

// Fills the server before it returns the reads. The one book names both the author and the series,
// since those lists drop entries without readable books and would otherwise be answered empty.
std::vector<ListRead> everyListRead(Server &server)
{
    server.books = {book(1, "A")};
    server.books[0].authors = QStringList{s("Ann")};
    server.books[0].seriesName = s("Saga");
    server.libraries = {LibrarySummary{1, s("Main"), {}, {}, 0, {}}};
    server.authors = {AuthorSummary{1, s("Ann"), 0, false}};
    server.series = {SeriesSummary{s("Saga"), 0, {}, {}, 0, {}, {}}};
    server.shelves = {ShelfSummary{10, s("Alpha"), {}, {}, 0, false}};
    server.magicShelves = {MagicShelfSummary{20, s("Magic"), {}, {}, false, {}}};

    // The reads return different types, and this turns each into a task without a result so that
    // they fit one table. Exceptions still pass through to whoever runs the task.
    const auto discard = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    return {
        {"filter options", Operation::filterOptions,
         [discard](CatalogRepository &r) { return discard(r.filterOptions(CatalogScope::all())); },
         [](CatalogRepository &r) { return r.cachedFilterOptions(CatalogScope::all()).has_value(); }},
        {"libraries", Operation::libraries, [discard](CatalogRepository &r) { return discard(r.libraries()); },
         [](CatalogRepository &r) { return r.cachedLibraries().has_value(); }},
        {"authors", Operation::authors, [discard](CatalogRepository &r) { return discard(r.authors(0, 50)); },
         [](CatalogRepository &r) { return r.cachedAuthors(0, 50).has_value(); }},
        {"series", Operation::series, [discard](CatalogRepository &r) { return discard(r.series(0, 50)); },
         [](CatalogRepository &r) { return r.cachedSeries(0, 50).has_value(); }},
        {"shelves", Operation::shelves, [discard](CatalogRepository &r) { return discard(r.shelves()); },
         [](CatalogRepository &r) { return r.cachedShelves().has_value(); }},
        {"magic shelves", Operation::magicShelves,
         [discard](CatalogRepository &r) { return discard(r.magicShelves()); },
         [](CatalogRepository &r) { return r.cachedMagicShelves().has_value(); }},
    };
}

// Goes through every list with the account changed between the request and its answer, the moment
// when alice's data could end up stored for bob.
TEST_F(CatalogRepositoryListsTest, AReadWhoseAccountIsSignedOutMeanwhileStoresNothing)
{
    for (const ListRead &c : everyListRead(*server)) {
        SCOPED_TRACE(c.name);
        switchTo("alice");
        // A new hold for each turn, because the one before has been released and would let the
        // request through.
        server->listHold = std::make_shared<Hold>();
        service->clearCalls();

        auto reading = c.read(*repository);
        // The account may change only after the request has left. Changed earlier, the read would
        // run for bob or fail before asking, and the test would cover another case.
        ASSERT_TRUE(spinUntil([&] { return service->count(c.operation) == 1; }));
        switchTo("bob");
        server->listHold->release();
        try {
            runTask(std::move(reading));
            ADD_FAILURE() << "a signed-out account's answer was given";
        } catch (const VellacorError &error) {
            // The read belongs to alice's session, so it fails as signed out even though bob is
            // signed in by now.
            EXPECT_EQ(error.kind(), VellacorError::Kind::authenticationRequired);
        }
        EXPECT_FALSE(c.anythingCached(*repository)); // bob's
        switchTo("alice");
        // Checked for alice too: her answer came after she had left, so it may not be stored under
        // her account either.
        EXPECT_FALSE(c.anythingCached(*repository));
    }
}

TEST_F(CatalogRepositoryListsTest, TheSignOutPurgeCancelsEveryListReadAndTheNextReadStartsAfresh)
{
    for (const ListRead &c : everyListRead(*server)) {
        SCOPED_TRACE(c.name);
        switchTo("alice");
        server->listHold = std::make_shared<Hold>();
        service->clearCalls();

        auto reading = c.read(*repository);
        // Joins the read above, which is why the count stays at 1 and why both callers must be
        // told of the cancellation.
        auto joining = c.read(*repository);
        ASSERT_TRUE(spinUntil([&] { return service->count(c.operation) == 1; }));
        // The hold is still closed here, so the reads can end only by being cancelled, not by an
        // answer that happens to arrive.
        runTask(repository->signOutAndPurge());
        EXPECT_THROW(runTask(std::move(reading)), CancellationError);
        EXPECT_THROW(runTask(std::move(joining)), CancellationError);
        EXPECT_TRUE(service->calls(c.operation).at(0).cancel.isCancelled());

        switchTo("alice");
        // The hold is opened before the next read, which would otherwise wait on it without end.
        server->listHold->release();
        runTask(c.read(*repository));
        // One request from before the purge and one new. A count of 1 would mean that the new
        // caller had joined the cancelled read.
        EXPECT_EQ(service->count(c.operation), 2);
        EXPECT_TRUE(c.anythingCached(*repository));
    }
}

TEST_F(CatalogRepositoryListsTest, WithoutAnAccountNothingIsAskedOrAnswered)
{
    // An empty list is a valid stored answer, so the missing value at the end shows that the cache
    // is closed without an account, not that it held nothing.
    storeForAlice(std::vector<ShelfSummary>{}, CatalogResourceKey::readableShelves());
    runTask(session->signOut());
    service->clearCalls();
    EXPECT_THROW(runTask(repository->shelves()), VellacorError);
    EXPECT_THROW(runTask(repository->authors(0, 50)), VellacorError);
    EXPECT_THROW(runTask(repository->filterOptions(CatalogScope::all())), VellacorError);
    // The reads are refused before any request is made, not after the server has turned one down.
    EXPECT_TRUE(service->calls().isEmpty());
    EXPECT_EQ(session->connectionState(), ConnectionState::authenticationRequired());
    EXPECT_EQ(repository->cachedShelves(), std::nullopt);
}

// --- Cached forms from the older layout ---------------------------------------------------

TEST_F(CatalogRepositoryListsTest, OlderCachedListsAreRecountedFromTheStoredReadableRows)
{
    BookSummary a = book(1, "A");
    a.libraryID = 1;
    a.authors = QStringList{s("Ann"), s("Ann")};
    a.seriesName = s("Saga");
    // The repeated EPUB checks that one book counts once per type. Rows b and c have no such list
    // and are counted by their primary type.
    a.availableFileTypes = QStringList{s("EPUB"), s("EPUB"), s("PDF")};
    BookSummary b = book(2, "B", "pdf");
    b.libraryID = 2;
    b.authors = QStringList{s("Ann")};
    b.seriesName = s("Saga");
    BookSummary c = book(3, "C", "pdf");
    c.libraryID = 2;
    // Rows are stored for the whole catalogue, for library 1 and for shelf 10 only. Libraries 2
    // and 3, shelf 12 and the magic shelf have none of their own, which sets apart the ways of
    // recounting checked below.
    storeReadableRows(CatalogScope::all(), {a, b, c});
    storeReadableRows(CatalogScope::library(1, s("Main")), {a});
    storeReadableRows(CatalogScope::shelf(10, s("Alpha")), {a, b});

    // The counts of 9 are the older layout's. None of them may come back as a readable count.
    storeForAlice(std::vector<LibrarySummary>{LibrarySummary{1, s("Main"), {}, {}, 9, {s("epub"), s("cbz")}},
                                              LibrarySummary{2, s("Comics"), {}, {}, 9, {}},
                                              LibrarySummary{3, s("Empty"), {}, {}, 9, {}}},
                  CatalogResourceKey::legacyLibraries());
    storeForAlice(
        pageOf<AuthorSummary>({AuthorSummary{5, s("Ghost"), 3, false}, AuthorSummary{6, s("Ann"), 3, true}}, 0, false),
        CatalogResourceKey::legacyAuthors(0, 50));
    // Cover book 2 is among the stored rows and is kept, while 8 is in none of them and has to go.
    SeriesSummary saga{
        s("Saga"), 7, 9, {s("Ann")}, 4, 12, {SeriesCoverBook{2, {}, {}, {}}, SeriesCoverBook{8, {}, {}, {}}}};
    storeForAlice(pageOf<SeriesSummary>({saga}, 0, false), CatalogResourceKey::legacySeries(0, 50));
    storeForAlice(std::vector<ShelfSummary>{ShelfSummary{12, s("beta"), {}, {}, 9, false},
                                            ShelfSummary{10, s("Alpha"), {}, {}, 9, false}},
                  CatalogResourceKey::legacyShelves());
    // Membership of a magic shelf cannot be told from the stored rows, so its old count can be
    // neither confirmed nor replaced.
    storeForAlice(std::vector<MagicShelfSummary>{MagicShelfSummary{20, s("Magic"), {}, {}, false, 9}},
                  CatalogResourceKey::legacyMagicShelves());
    FilterOptions legacyOptions;
    legacyOptions.fileTypes = facets({{"CBZ", 9}});
    storeForAlice(legacyOptions, CatalogResourceKey::legacyFilterOptions(CatalogScope::all()));

    const std::optional<std::vector<LibrarySummary>> cachedLibraries = repository->cachedLibraries();
    ASSERT_TRUE(cachedLibraries.has_value());
    std::vector<std::pair<qint64, qint64>> libraries;
    for (const LibrarySummary &library : *cachedLibraries)
        libraries.emplace_back(library.id, library.bookCount);
    // Main from its own rows, Comics from the whole catalogue's, Empty with none.
    EXPECT_EQ(libraries, (std::vector<std::pair<qint64, qint64>>{{1, 1}, {2, 2}, {3, 0}}));
    EXPECT_EQ(cachedLibraries->at(0).allowedFormats, QStringList{s("EPUB")});

    // Ghost is in no stored row and is dropped. Ann has 2, from a, which names her twice, and from
    // b; her id and the other fields stay as stored.
    EXPECT_EQ(repository->cachedAuthors(0, 50).value().content,
              std::vector<AuthorSummary>{(AuthorSummary{6, s("Ann"), 2, true})});
    EXPECT_EQ(repository->cachedAuthors(0, 10), std::nullopt); // no older pages of that size

    // Only the book count, from 7 to 2, and the covers change. The number of books read stays at
    // the stored 4, unlike in a read from the server, where it is counted anew.
    SeriesSummary recounted = saga;
    recounted.bookCount = 2;
    recounted.coverBooks = {SeriesCoverBook{2, {}, {}, {}}};
    EXPECT_EQ(repository->cachedSeries(0, 50).value().content, std::vector<SeriesSummary>{recounted});

    const std::optional<std::vector<ShelfSummary>> cachedShelves = repository->cachedShelves();
    ASSERT_TRUE(cachedShelves.has_value());
    std::vector<std::pair<QString, qint64>> shelves;
    for (const ShelfSummary &shelf : *cachedShelves)
        shelves.emplace_back(shelf.name, shelf.bookCount);
    // The shelf without stored rows counts 0, since a whole catalogue's rows do not say which
    // shelf a book is on.
    EXPECT_EQ(shelves, (std::vector<std::pair<QString, qint64>>{{s("beta"), 0}, {s("Alpha"), 2}})); // stored order
    // No value rather than 0 or the old 9: the count is unknown, and 0 would claim an empty shelf.
    EXPECT_EQ(repository->cachedMagicShelves().value().at(0).bookCount, std::nullopt);

    const std::optional<FilterOptions> options = repository->cachedFilterOptions(CatalogScope::all());
    ASSERT_TRUE(options.has_value());
    // a's repeated EPUB counts once; b and c count by their primary type.
    EXPECT_EQ(options->fileTypes, facets({{"EPUB", 1}, {"PDF", 3}}));
    EXPECT_EQ(options->authors, facets({{"Ann", 2}}));

    // Everything above was answered from the cache; recounting older lists must work offline as
    // well.
    EXPECT_TRUE(service->calls().isEmpty());
}

} // namespace
} // namespace tobrin
