/*
 * Checks how the store's lists and counts are put together, and what remains of them when the
 * server fails or is left out. Library lists combine the server's rows with the filter facets,
 * pages merge by key, and counts and rails fall back to what the store or its cache holds. Several
 * tests run their cases against one shared server, so faults, preferences and library contents
 * changed for one case are put back before the next.
 */
#include "ServerStoreTesting.h"

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

class CatalogStoreListsTest : public ServerStoreTest {
protected:
    std::unique_ptr<ListsStore> signedInStore()
    {
        auto store = makeStore();
        signIn(*store, *server);
        return store;
    }

    static LibrarySummary library(qint64 id, QString name, qint64 books)
    {
        LibrarySummary value;
        value.id = id;
        value.name = std::move(name);
        value.bookCount = books;
        return value;
    }
    // The expected form of a library known only from a facet. The icon fields set it apart from
    // library(), so comparing whole values also shows which source an entry came from.
    static LibrarySummary fromFacet(qint64 id, QString name, qint64 books)
    {
        LibrarySummary value = library(id, std::move(name), books);
        value.icon = u"library"_s;
        value.iconType = u"LUCIDE"_s;
        return value;
    }
};

} // namespace

// A facet value reads as identifier, colon, name. Colons at the front are skipped and the first
// one after the identifier splits, so ":12:x" gives library 12 named "x" and "7:a:b" gives library
// 7 named "a:b". Where the server lists the same identifier, the facet adds no row and only fills
// in a count of 0.
TEST_F(CatalogStoreListsTest, LibrariesAreTheServersFollowedByThoseOnlyTheFacetsName)
{
    struct Case {
        const char *name;
        std::vector<LibrarySummary> given;
        std::vector<FacetOption> facets;
        std::vector<LibrarySummary> expected;
    };
    const Case cases[] = {
        {"a facet of an unknown library",
         {},
         {{u"12:Science Fiction"_s, 40}},
         {fromFacet(12, u"Science Fiction"_s, 40)}},
        {"leading colons are skipped", {}, {{u":12:x"_s, 3}}, {fromFacet(12, u"x"_s, 3)}},
        {"the label keeps further colons", {}, {{u"7:a:b"_s, 2}}, {fromFacet(7, u"a:b"_s, 2)}},
        {"no label, no identifier, no colon or identifier 0 name nothing",
         {},
         {{u"12:"_s, 1}, {u":x"_s, 1}, {u"x"_s, 1}, {u"0:x"_s, 1}, {u"1a:x"_s, 1}},
         {}},
        {"a server library without books takes the facet's count",
         {library(5, u"Comics"_s, 0)},
         {{u"5:Comics"_s, 15}},
         {library(5, u"Comics"_s, 15)}},
        {"a server count stays", {library(5, u"Comics"_s, 3)}, {{u"5:Comics"_s, 15}}, {library(5, u"Comics"_s, 3)}},
        {"server libraries first, in their order",
         {library(9, u"B"_s, 1), library(2, u"A"_s, 0)},
         {{u"4:New"_s, 6}, {u"2:A"_s, 8}},
         {library(9, u"B"_s, 1), library(2, u"A"_s, 8), fromFacet(4, u"New"_s, 6)}},
        {"nothing at all", {}, {}, {}},
    };
    const auto store = makeStore();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FilterOptions options;
        options.libraries = c.facets;
        // The facets have to be in place first, since adoptLibraries() is handed only the server's
        // list. The store is reused, so later cases also show that the previous libraries are
        // replaced, not added to.
        store->setFilterOptions(options);
        // 33 equals none of the libraries' sums in the cases, so a count recomputed from them
        // would show.
        store->setCatalogBookCount(33);
        store->adoptLibraries(c.given);
        EXPECT_EQ(store->libraries(), c.expected);
        EXPECT_EQ(store->catalogBookCount(), 33);
    }
}

// Rows are matched by key: a match overwrites in place, the rest go to the end in the order they
// come. This also holds within one page: for 4x, 5y, 4w the w lands where x stood, giving 4w, 5y.
TEST_F(CatalogStoreListsTest, MergeKeepsPlacesAndTakesTheNewerRows)
{
    using Row = std::pair<int, char>; // key, value
    const auto key = [](const Row &row) { return row.first; };
    struct Case {
        const char *name;
        std::vector<Row> existing;
        std::vector<Row> incoming;
        std::vector<Row> expected;
    };
    const Case cases[] = {
        {"new rows are appended", {{1, 'a'}}, {{2, 'b'}, {3, 'c'}}, {{1, 'a'}, {2, 'b'}, {3, 'c'}}},
        {"a known row is replaced in its place", {{1, 'a'}, {2, 'b'}}, {{1, 'z'}}, {{1, 'z'}, {2, 'b'}}},
        {"a page repeating a row keeps the first place with the last row",
         {},
         {{4, 'x'}, {5, 'y'}, {4, 'w'}},
         {{4, 'w'}, {5, 'y'}}},
        {"into an empty list", {}, {{1, 'a'}}, {{1, 'a'}}},
        {"nothing incoming", {{1, 'a'}}, {}, {{1, 'a'}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CatalogStore::merge(c.existing, c.incoming, key), c.expected);
    }
}

TEST_F(CatalogStoreListsTest, AFailedNavigationRefreshKeepsTheLibrariesShown)
{
    struct Case {
        const char *name;
        QStringList failing; // the paths answering 500 during the refresh
    };
    const Case cases[] = {
        {"both library lists fail", {u"/api/v1/libraries"_s, u"/api/v1/app/libraries"_s}},
        {"the library lists and the facets fail",
         {u"/api/v1/libraries"_s, u"/api/v1/app/libraries"_s, u"/api/v1/app/filter-options"_s}},
    };
    const auto store = signedInStore();
    runTask(store->refreshNavigation());
    const std::vector<LibrarySummary> shown = store->libraries();
    // Without this, a list that is empty before and after the refresh would pass as kept.
    ASSERT_FALSE(shown.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &path : c.failing)
            server->injectFault("GET", path, FakeFault::answering(500));
        runTask(store->refreshNavigation());
        server->clearFaults();
        EXPECT_EQ(store->libraries(), shown);
    }
}

// The libraries set below hold 10 + 5 = 15 books, the figure expected whenever the server gives no
// usable total.
TEST_F(CatalogStoreListsTest, TheCatalogueCountFallsBackToTheLibrariesAndIsNeverSetToZero)
{
    struct Case {
        const char *name;
        std::optional<int> serverStatus; // a failure status, or the server's own answer
        bool emptyLibrary;
        bool expectServerTotal;
    };
    const Case cases[] = {
        {"the server's total", std::nullopt, false, true},
        {"a failing server leaves the libraries' sum", 500, false, false},
        {"a total of 0 leaves the libraries' sum", std::nullopt, true, false},
    };
    const auto signedIn = signedInStore();
    const qint64 total = signedIn->catalogBookCount();
    // The server's total has to differ from the sum of 15, or the cases could not tell the two
    // sources apart.
    ASSERT_GT(total, 15);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A store over an empty cache, so that only the libraries and the server give a count.
        openCache(u"Catalog %1"_s.arg(QUuid::createUuid().toString()));
        // Copied before the books are cleared; the emptied library is what brings about the total
        // of 0.
        const FakeLibrary saved = server->library();
        if (c.emptyLibrary)
            server->library().books.clear();
        if (c.serverStatus)
            server->injectFault("GET", u"/api/v1/app/books"_s, FakeFault::answering(*c.serverStatus));
        const auto store = makeStore();
        store->setLibraries({library(1, u"A"_s, 10), library(2, u"B"_s, 5)});

        runTask(store->refreshCatalogBookCount());
        server->clearFaults();
        server->library() = saved;

        EXPECT_EQ(store->catalogBookCount(), c.expectServerTotal ? total : 15);
    }
}

TEST_F(CatalogStoreListsTest, RailsAskForNoMoreThanAPageAndFallBackToTheCache)
{
    const auto store = signedInStore();
    const CatalogScope author = CatalogScope::author(server->library().books.front().authors.front());
    struct Case {
        const char *name;
        std::function<QCoro::Task<std::vector<BookSummary>>()> rail;
        const char *size;
        std::size_t most;
    };
    // The number asked for is capped per rail: 80 becomes size=50 and 150 becomes size=100.
    const Case cases[] = {
        {"a preview of 80", [&] { return store->previewBooks(author, 80); }, "size=50", 50},
        {"recently added 150", [&] { return store->recentlyAddedBooks(150); }, "size=100", 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = requestCount();
        const std::vector<BookSummary> online = runTask(c.rail());
        ASSERT_GT(requestCount(), before);
        // The entry at index before is the first request the rail sent.
        EXPECT_TRUE(QString::fromLatin1(server->requests()[before].rawQuery).contains(QLatin1String(c.size)));
        EXPECT_LE(online.size(), c.most);
        EXPECT_FALSE(online.empty());
        // Books that arrive through a rail are also entered in the store's lookup by identifier.
        for (const BookSummary &book : online)
            EXPECT_TRUE(store->m_bookLookup.contains(book.id));

        // Unreachable: the cached page of the same query.
        server->injectFault("GET", u"/api/v1/app/books"_s, FakeFault::answering(503));
        EXPECT_EQ(idsOf(runTask(c.rail())), idsOf(online));
        server->clearFaults();

        // Working offline: the cache alone, no request.
        preferences->setWorkOffline(true);
        const qsizetype offline = requestCount();
        EXPECT_EQ(idsOf(runTask(c.rail())), idsOf(online));
        EXPECT_EQ(requestCount(), offline);
        // Back online, or the next case's first call would send no request and stop at the check
        // on the count.
        preferences->setWorkOffline(false);
    }
    // A negative limit gives an empty rail.
    EXPECT_TRUE(store->continueReadingBooks(-1).empty());
}

TEST_F(CatalogStoreListsTest, WorkingOfflineEverySectionReadsTheCacheOnly)
{
    const auto store = signedInStore();
    // Visited online first, so that these sections have been loaded before the server is left out.
    for (CatalogSection section : {CatalogSection::series, CatalogSection::authors, CatalogSection::shelves,
                                   CatalogSection::magicShelves, CatalogSection::categories})
        runTask(store->selectSection(section));
    const auto shelves = store->shelves();
    const auto authors = store->authors();

    store->setWorkOffline(true);
    // Drops the filter options the store holds; having none while offline must not lead to a
    // request for them.
    store->setFilterOptions(FilterOptions());
    const qsizetype before = requestCount();
    for (int raw = 0; raw <= int(CatalogSection::settings); ++raw) {
        const auto section = CatalogSection(raw);
        SCOPED_TRACE(rawValue(section).toStdString());
        runTask(store->selectSection(section));
        EXPECT_EQ(requestCount(), before);
    }
    // An explicit refresh is held to the same rule as a change of section.
    runTask(store->refresh());
    runTask(store->refreshUnshelvedCount());
    EXPECT_EQ(requestCount(), before);
    EXPECT_EQ(store->shelves(), shelves);
    // The loop ended on the settings section, so the authors are opened again before they are
    // compared.
    runTask(store->selectSection(CatalogSection::authors));
    EXPECT_EQ(store->authors(), authors);
    EXPECT_FALSE(store->lastError());
}
