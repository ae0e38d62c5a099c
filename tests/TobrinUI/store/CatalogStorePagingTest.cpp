/*
 * Drives a catalogue store's paging against a fake server and checks which pages are asked for,
 * kept and shown. Many tests start from a signed-in store with a first page of 50 books, then hold
 * or fail a reply and count the book requests made since a noted position. Others skip the server
 * and hand built pages straight to apply(). A held reply needs a fixed order: inject the fault,
 * start the task, spin until the reply is waiting, release it, then run the task to its end.
 */
#include "ServerStoreTesting.h"

#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

// Faults are set on this path and requests are counted by it, so both speak of the same calls.
const auto kBooksPath = u"/api/v1/app/books"_s;

class CatalogStorePagingTest : public ServerStoreTest {
protected:
    // Tests rely on the first page being listed when this returns: they call books().back() at
    // once, which needs a list that is not empty.
    std::unique_ptr<ListsStore> signedInStore()
    {
        auto store = makeStore();
        signIn(*store, *server);
        return store;
    }

    // The requests for a page of a book list since `from`.
    qsizetype bookRequestsSince(qsizetype from) const
    {
        // `from` is a requestCount() noted just before the action under test. Entries are compared
        // whole, so requests with another method or path in between do not disturb the count.
        const QStringList all = requestsSince(from);
        return std::count(all.begin(), all.end(), u"GET "_s + kBooksPath);
    }

    // The total and hasNext are given apart from the ids, so a page of one book can report 77 in
    // all. The size stays 50 however few ids are passed.
    static PagedResult<BookSummary> pageOf(std::vector<qint64> ids, int page, bool hasNext, qint64 total)
    {
        PagedResult<BookSummary> result;
        for (qint64 id : ids)
            result.content.push_back(testBook(id));
        result.page = page;
        result.size = 50;
        result.totalElements = total;
        result.hasNext = hasNext;
        return result;
    }
};

} // namespace

TEST_F(CatalogStorePagingTest, AReloadOfTheQueryOnScreenKeepsItsBooksAndTheirPlaceWhenTheServerAnswers)
{
    const auto store = signedInStore();
    ASSERT_EQ(store->books().size(), 50u);
    // back() is read anew for each call: the first asks from row 49 for page 1, the second from
    // the end of the longer list for page 2.
    runTask(store->loadMoreIfNeeded(store->books().back().id));
    runTask(store->loadMoreIfNeeded(store->books().back().id));
    const std::vector<qint64> shown = idsOf(store->books());
    ASSERT_GT(shown.size(), 100u);
    ASSERT_EQ(store->m_bookPages.size(), 3u);

    const auto held = std::make_shared<HeldReplies>();
    server->injectFault("GET", kBooksPath, FakeFault::held(held), 1);
    const qsizetype before = requestCount();
    auto reload = store->loadFirstPage(true);
    // The request has to be waiting at the server before the list is compared, or the checks would
    // pass merely because the reload had not started.
    ASSERT_TRUE(spinUntil([&] { return held->waiting() == 1; }));
    EXPECT_EQ(idsOf(store->books()), shown);
    EXPECT_FALSE(store->loadingInitial());
    held->release();
    runTask(std::move(reload));

    // The server's first page takes the place of the one held; the pages after it stay, and
    // paging goes on from the last of them.
    EXPECT_EQ(bookRequestsSince(before), 1);
    EXPECT_EQ(store->m_bookPages.size(), 3u);
    // Pages are numbered from 0, so with pages 0, 1 and 2 held the next is 3. A reload that began
    // paging afresh would leave 1 here and drop the rows the user had scrolled to.
    EXPECT_EQ(store->m_nextBookPage, 3);
    EXPECT_TRUE(store->hasNextPage());
    EXPECT_EQ(idsOf(store->books()), shown);
    EXPECT_FALSE(store->showingCachedData());
}

// The replies land in the order 1, 0, 2, yet the list has to read 0, 1, 2. A late page 0 may
// therefore neither throw away page 1 nor set the next page back.
TEST_F(CatalogStorePagingTest, NextPagesAskedForWhileAReloadsFirstPageIsOnItsWayRunOnFromItWithoutAHole)
{
    const auto store = signedInStore();
    std::vector<qint64> inOrder;
    for (int page = 0; page < 3; ++page) {
        // The expected order is read through the repository for the same query, before a fault is
        // in place, so it does not depend on how the store joins its pages.
        const std::vector<qint64> ids = idsOf(runTask(repository->books(store->currentQuery(), page)).content);
        inOrder.insert(inOrder.end(), ids.begin(), ids.end());
    }

    // The reload of the list shown waits for its page 0 while the user pages on: page 1 comes,
    // and page 2 is on its way when page 0 lands.
    const auto firstPage = std::make_shared<HeldReplies>();
    // The hold takes one request only: the reload's page 0 waits while the request for page 1
    // below is answered.
    server->injectFault("GET", kBooksPath, FakeFault::held(firstPage), 1);
    auto reload = store->loadFirstPage(true);
    ASSERT_TRUE(spinUntil([&] { return firstPage->waiting() == 1; }));
    runTask(store->loadMoreIfNeeded(store->books().back().id));
    ASSERT_EQ(store->books().size(), 100u);
    const auto thirdPage = std::make_shared<HeldReplies>();
    server->injectFault("GET", kBooksPath, FakeFault::held(thirdPage), 1);
    auto late = store->loadMoreIfNeeded(store->books().back().id);
    ASSERT_TRUE(spinUntil([&] { return thirdPage->waiting() == 1; }));
    // Page 0 lands with page 1 listed and page 2 still held. If it cut the list to itself, page 2
    // would follow page 0 directly and 50 books would be missing between them.
    firstPage->release();
    runTask(std::move(reload));
    thirdPage->release();
    runTask(std::move(late));

    EXPECT_EQ(idsOf(store->books()), inOrder);
    EXPECT_EQ(store->m_nextBookPage, 3);
    EXPECT_FALSE(store->loadingMore());
}

// With 50 rows the last ten are rows 40 to 49, so row 39 is the last that asks for nothing and row
// 40 the first that loads.
TEST_F(CatalogStorePagingTest, TheNextPageIsAskedForOnlyFromTheLastTenRows)
{
    struct Case {
        const char *name;
        std::optional<int> row; // none: a book that is not listed
        bool loads;
    };
    const Case cases[] = {
        {"row 39 of 50", 39, false},
        {"row 40 of 50", 40, true},
        {"the last row", 49, true},
        {"a book not listed", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own store, because one that loads leaves 100 rows and so moves the
        // point from which the next page is asked for.
        const auto store = signedInStore();
        ASSERT_EQ(store->books().size(), 50u);
        // A case without a row passes -5, an id the list does not hold. An unknown book must not
        // be taken for the end of the list.
        const qint64 id = c.row ? store->books()[std::size_t(*c.row)].id : -5;
        const qsizetype before = requestCount();
        runTask(store->loadMoreIfNeeded(id));
        EXPECT_EQ(bookRequestsSince(before) > 0, c.loads);
        EXPECT_EQ(store->books().size(), c.loads ? 100u : 50u);
        EXPECT_FALSE(store->loadingMore());
    }
}

TEST_F(CatalogStorePagingTest, APageIsKeptUnderTheNumberAskedForAndPagingFollowsTheReportedOne)
{
    const auto store = makeStore();
    // The page is asked for as 2 but calls itself 3. It is stored under 2, while the next page is
    // the reported number plus one, 3 + 1 = 4. The total is the reported 500, not the two books
    // held.
    store->apply(pageOf({1, 2}, 3, true, 500), 2, false);
    EXPECT_EQ(store->m_bookPages.count(2), 1u);
    EXPECT_EQ(store->m_bookPages.count(3), 0u);
    EXPECT_EQ(store->m_nextBookPage, 4);
    EXPECT_TRUE(store->hasNextPage());
    EXPECT_EQ(store->totalBooks(), 500);
}

// A page can have three outcomes, told apart by the signals: an append raises booksAppended and
// booksChanged, a rebuild raises booksChanged alone, and an unchanged page raises neither. The
// first page of an empty list counts as a rebuild.
TEST_F(CatalogStorePagingTest, APageAfterTheLastIsAppendedAChangedOneRebuildsTheListAnUnchangedOneLeavesIt)
{
    struct Step {
        int page; // -1: another list is put on screen without pages
        std::vector<qint64> ids;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<qint64> shown;
        int appends; // pages taken in by booksAppended
        int changes; // booksChanged, appends included
    };
    // In "an earlier page late", page 0 builds the list (1 change), page 2 is appended although
    // page 1 is absent (1 append, 2 changes), and page 1 then belongs before a page already held,
    // so the list is rebuilt in page order (3 changes). Books listed twice keep their first place:
    // {1, 2} and {2, 3} give 1, 2, 3.
    const Case cases[] = {
        {"the next pages", {{0, {1, 2}}, {1, {3, 4}}, {2, {5}}}, {1, 2, 3, 4, 5}, 2, 3},
        {"a book listed again on the next page", {{0, {1, 2}}, {1, {2, 3}}}, {1, 2, 3}, 1, 2},
        {"a page of books all listed", {{0, {1, 2}}, {1, {2, 1}}}, {1, 2}, 1, 2},
        {"the last page again, changed", {{0, {1, 2}}, {1, {3, 4}}, {1, {3, 5}}}, {1, 2, 3, 5}, 1, 3},
        {"the last page again, the same", {{0, {1, 2}}, {1, {3, 4}}, {1, {3, 4}}}, {1, 2, 3, 4}, 1, 2},
        {"the first page again, the same", {{0, {1, 2}}, {0, {1, 2}}}, {1, 2}, 0, 1},
        {"an earlier page late", {{0, {1, 2}}, {2, {5, 6}}, {1, {3, 4}}}, {1, 2, 3, 4, 5, 6}, 1, 3},
        {"a list put on screen meanwhile", {{0, {1, 2}}, {-1, {9}}, {1, {3}}}, {1, 2, 3}, 0, 3},
        {"the same page over another list", {{0, {1, 2}}, {-1, {9}}, {0, {1, 2}}}, {1, 2}, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = makeStore();
        int appends = 0;
        int changes = 0;
        QObject::connect(store.get(), &CatalogStoreState::booksChanged, [&] { ++changes; });
        // An append may bring no new row: after {1, 2} the page {2, 1} still raises the signal.
        // The first new row can then equal the list's size, which is why the bound includes it.
        QObject::connect(store.get(), &CatalogStoreState::booksAppended, [&](qsizetype firstRow) {
            ++appends;
            // Only books after the ones listed before are new.
            EXPECT_LE(firstRow, qsizetype(store->books().size()));
        });
        for (const Step &step : c.steps) {
            // setBooks replaces the list on screen but leaves the held pages alone. After {1, 2}
            // and then {9}, page 1 with {3} cannot be appended to 9; the list is rebuilt from
            // pages 0 and 1 as 1, 2, 3. For the same reason an identical page 0 must still be
            // shown again once another list has covered it.
            if (step.page < 0)
                store->setBooks({testBook(step.ids.front())});
            else
                store->apply(pageOf(step.ids, step.page, true, 500), step.page, false);
        }
        EXPECT_EQ(idsOf(store->books()), c.shown);
        EXPECT_EQ(appends, c.appends);
        EXPECT_EQ(changes, c.changes);
        // Whichever way a page was taken in, each book shown must be found by id in the lookup as
        // well.
        for (const qint64 id : c.shown)
            EXPECT_TRUE(store->m_bookLookup.contains(id)) << id;
    }
}

// For an order the store sorts itself, a later page may belong anywhere in the list. Appending
// would leave Zora Quill before Abel Moss; the rebuilt list puts book 2 from page 1 ahead of book
// 1 from page 0.
TEST_F(CatalogStorePagingTest, APageSortedHereIsNeverAddedAtTheEnd)
{
    const auto store = makeStore();
    store->setSort(BookSort::author);
    // Titles and authors decide the result here, so the pages are built from whole books and not
    // from ids as in pageOf.
    const auto pageOfOne = [](BookSummary book, int page) {
        PagedResult<BookSummary> result;
        result.content.push_back(std::move(book));
        result.page = page;
        result.size = 50;
        result.totalElements = 2;
        result.hasNext = page == 0;
        return result;
    };
    store->apply(pageOfOne(testBook(1, u"Dusk"_s, {u"Zora Quill"_s}), 0), 0, false);
    store->apply(pageOfOne(testBook(2, u"Dawn"_s, {u"Abel Moss"_s}), 1), 1, false);
    EXPECT_EQ(idsOf(store->books()), (std::vector<qint64>{2, 1}));
}

// The total of 77 reaches totalBooks() in every case, but catalogBookCount() takes it only with
// the scope of all books, no filter and no search. Otherwise a shelf's or a search's total would
// pass for the size of the catalogue.
TEST_F(CatalogStorePagingTest, OnlyTheWholeUnfilteredCatalogueSetsTheCatalogueCount)
{
    struct Case {
        const char *name;
        CatalogScope scope;
        BookFilters filters;
        QString search;
        bool counts;
    };
    BookFilters reading;
    reading.readStatuses = {u"READING"_s};
    const Case cases[] = {
        {"all books", CatalogScope::all(), {}, {}, true},
        {"a library", CatalogScope::library(3, u"Fiction"_s), {}, {}, false},
        {"a shelf", CatalogScope::shelf(4, u"Later"_s), {}, {}, false},
        {"a search", CatalogScope::all(), {}, u"dune"_s, false},
        {"a filter", CatalogScope::all(), reading, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = makeStore();
        // Scope, filters and search must be in place before apply(), which is not told the query
        // and so goes by the store's own state.
        store->m_baseScope = c.scope;
        store->setFilters(c.filters);
        store->setAppliedSearch(c.search);
        // The last argument marks the page as cached. A cached page sets the catalogue count just
        // as a server page does, and showingCachedData() then reports it.
        store->apply(pageOf({1}, 0, false, 77), 0, true);
        EXPECT_EQ(store->catalogBookCount(), c.counts ? 77 : 0);
        EXPECT_EQ(store->totalBooks(), 77);
        EXPECT_TRUE(store->showingCachedData());
    }
}

TEST_F(CatalogStorePagingTest, OfTwoQuickFilterChangesOnlyTheSecondApplies)
{
    const auto store = signedInStore();
    BookFilters unread;
    unread.readStatuses = {u"UNREAD"_s};
    BookFilters read;
    read.readStatuses = {u"READ"_s};

    const auto firstAnswer = std::make_shared<HeldReplies>();
    server->injectFault("GET", kBooksPath, FakeFault::held(firstAnswer), 1);
    auto first = store->applyFiltersImmediately(unread);
    ASSERT_TRUE(spinUntil([&] { return firstAnswer->waiting() == 1; }));
    // The second change runs to its end while the first answer is still held, so the older answer
    // arrives last. Without a check that it still belongs to the current query, it would overwrite
    // the newer list.
    runTask(store->applyFiltersImmediately(read));
    const std::vector<qint64> second = idsOf(store->books());
    firstAnswer->release();
    runTask(std::move(first));

    EXPECT_EQ(store->filters(), read);
    EXPECT_EQ(idsOf(store->books()), second);
    // That the list did not change is not enough, since it could have been wrong before. A fresh
    // answer for the current query shows that it really holds the books of the second filter.
    const auto expected = runTask(repository->books(store->currentQuery(), 0));
    EXPECT_EQ(idsOf(store->books()), idsOf(expected.content));
    EXPECT_FALSE(store->loadingInitial());
}

TEST_F(CatalogStorePagingTest, ALatePageOfAnotherListIsNeverShown)
{
    const auto store = signedInStore();
    runTask(store->openCollection(
        u"Library"_s,
        CatalogScope::library(server->library().libraries.front().id, server->library().libraries.front().name),
        BookSort::title, SortDirection::ascending));
    // The library must have a further page, otherwise the loadMoreIfNeeded below would send
    // nothing to hold.
    ASSERT_TRUE(store->hasNextPage());

    // The breadcrumb back to All Books while the library's next page is on its way: All Books
    // opens afresh and the library's page never joins it.
    const auto held = std::make_shared<HeldReplies>();
    server->injectFault("GET", kBooksPath, FakeFault::held(held), 1);
    auto more = store->loadMoreIfNeeded(store->books().back().id);
    ASSERT_TRUE(spinUntil([&] { return held->waiting() == 1; }));
    store->go(CatalogBreadcrumb{u"All Books"_s, 0});
    held->release();
    runTask(std::move(more));
    // The load that go() starts is not handed to runTask, so its end is seen by loadingInitial()
    // turning false.
    ASSERT_TRUE(spinUntil([&] { return !store->loadingInitial(); }));

    EXPECT_EQ(store->collectionTitle(), u"All Books"_s);
    EXPECT_EQ(store->currentQuery().scope, CatalogScope::all());
    // One held page and exactly one page of rows show that the library's late page was neither
    // stored nor listed.
    EXPECT_EQ(store->m_bookPages.size(), 1u);
    EXPECT_EQ(store->books().size(), std::size_t(CatalogStore::kPageSize));
    EXPECT_FALSE(store->loadingMore());
}

TEST_F(CatalogStorePagingTest, AServerFailureIsToldOnlyWhenNoBooksAreAndOnlyToTheList)
{
    preferences->setAutoSwitchToOnDevice(false);
    const auto store = signedInStore();
    // Asking for this order once puts its first page in the cache. Moving on to title order makes
    // the return to it in the loop a real change of query. Sort and direction must both match the
    // case below for the cached page to be found.
    runTask(store->updateSort(BookSort::addedOn, SortDirection::descending));
    runTask(store->updateSort(BookSort::title, SortDirection::ascending));
    struct Case {
        const char *name;
        BookSort sort; // a query whose first page is cached, or one never asked for
        bool message;
    };
    const Case cases[] = {
        {"the cached page stays on screen", BookSort::addedOn, false},
        {"nothing on screen", BookSort::lastReadTime, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set without a count, the fault answers until clearFaults() is called.
        server->injectFault("GET", kBooksPath, FakeFault::answering(500));
        runTask(store->updateSort(c.sort, SortDirection::descending));
        server->clearFaults();
        // One flag decides all of these: with a cached page the books stay, marked as cached, and
        // no failure is told; without one the list is empty and listFailure() is set. In both
        // cases lastError() stays empty, so the same failure is not told twice.
        EXPECT_EQ(store->listFailure().has_value(), c.message);
        EXPECT_FALSE(store->lastError().has_value()) << "the list's own screen says it";
        EXPECT_EQ(store->books().empty(), c.message);
        EXPECT_EQ(store->showingCachedData(), !c.message);
        EXPECT_FALSE(store->loadingInitial());
    }
}

TEST_F(CatalogStorePagingTest, ScrollingASeriesOpenedFromItsIndexPagesTheSeries)
{
    const auto store = signedInStore();
    runTask(store->selectSection(CatalogSection::series));
    ASSERT_FALSE(store->series().empty());
    const auto largest = std::max_element(store->series().begin(), store->series().end(),
                                          [](const auto &a, const auto &b) { return a.bookCount < b.bookCount; });
    const QString name = largest->seriesName;
    // A series of 50 books or fewer would have no second page, and the paging below would prove
    // nothing.
    ASSERT_GT(largest->bookCount, 50);
    runTask(store->loadSeriesBooksIfNeeded(name));
    ASSERT_EQ(store->seriesBooks().value(name).size(), 50u);

    const BookSummary chosen = store->seriesBooks().value(name).front();
    store->openSeriesBook(chosen, name);
    EXPECT_EQ(store->books().size(), 50u);
    EXPECT_EQ(store->totalBooks(), largest->bookCount);
    EXPECT_EQ(store->path().size(), 2u);
    // The list starts from the books the index had already loaded, so the active query has to
    // become the series' own query. Were it left as before, the next page would bring books of
    // another list.
    EXPECT_EQ(store->m_activeBookQuery, BookQuery::seriesBooks(name, 50));
    EXPECT_TRUE(store->hasNextPage());

    runTask(store->loadMoreIfNeeded(store->books().back().id));
    // Two full pages are the most that can be listed by now: a series of 120 books gives 100, one
    // of 70 gives all 70.
    EXPECT_EQ(std::int64_t(store->books().size()), std::min<qint64>(100, largest->bookCount));
    for (const BookSummary &book : store->books())
        EXPECT_EQ(book.seriesName, name);
}

// The loading mark belongs to the newest list's request. An older request that ends late must
// neither clear it nor add its books.
TEST_F(CatalogStorePagingTest, ANextPageOfAListReloadedMeanwhileLeavesTheNewListsPageLoading)
{
    const auto store = signedInStore();
    const auto olderPage = std::make_shared<HeldReplies>();
    server->injectFault("GET", kBooksPath, FakeFault::held(olderPage), 1);
    auto older = store->loadMoreIfNeeded(store->books().back().id);
    // This is checked before the event loop is spun, so the mark must be set by the call itself
    // and not when the answer comes.
    ASSERT_TRUE(store->loadingMore());
    ASSERT_TRUE(spinUntil([&] { return olderPage->waiting() == 1; }));

    // Another order while that page is on its way, and the new list's own next page after it.
    runTask(store->updateSort(BookSort::title, SortDirection::descending));
    const auto newerPage = std::make_shared<HeldReplies>();
    server->injectFault("GET", kBooksPath, FakeFault::held(newerPage), 1);
    auto newer = store->loadMoreIfNeeded(store->books().back().id);
    ASSERT_TRUE(store->loadingMore());
    ASSERT_TRUE(spinUntil([&] { return newerPage->waiting() == 1; }));

    // The older page is released first on purpose: the list must stay at 50 rows and keep loading
    // until the newer page lands and makes it 100.
    olderPage->release();
    runTask(std::move(older));
    EXPECT_TRUE(store->loadingMore()) << "the new list's page is still loading";
    EXPECT_EQ(store->books().size(), 50u);
    newerPage->release();
    runTask(std::move(newer));
    EXPECT_FALSE(store->loadingMore());
    EXPECT_EQ(store->books().size(), 100u);
}

TEST_F(CatalogStorePagingTest,
       AFailedNextPageIsAskedAgainOnlyByTryAgainARowComingIntoViewAfterAPauseOrTheServerComingBack)
{
    using PageAsk = CatalogStore::PageAsk;
    // The clock moves only by advance(), so the pauses are passed by exact amounts without real
    // waiting.
    const auto clock = std::make_shared<ManualClock>(Clock::system()->now());
    preferences->setAutoSwitchToOnDevice(false);
    const auto store = makeStore(clock);
    signIn(*store, *server);
    ASSERT_EQ(store->books().size(), 50u);
    // Reads the last row at each call, so it keeps asking from the end as the list grows from 50
    // to 150.
    const auto askFromTheEnd = [&](PageAsk ask) { runTask(store->loadMoreIfNeeded(store->books().back().id, ask)); };

    // The server answers the next page with an error: it is said below the rows, not in an alert.
    server->injectFault("GET", kBooksPath, FakeFault::answering(500));
    qsizetype before = requestCount();
    askFromTheEnd(PageAsk::cameIntoView);
    EXPECT_EQ(bookRequestsSince(before), 1);
    ASSERT_TRUE(store->nextPageFailure().has_value());
    EXPECT_FALSE(store->lastError().has_value());
    EXPECT_EQ(store->books().size(), 50u);

    // The end of the list looked at again asks nothing, however long it stays in view; a row
    // coming into view asks again once the pause has passed, and the pause doubles.
    struct Step {
        const char *name;
        double secondsLater;
        PageAsk ask;
        qsizetype requests;
    };
    // The times add up from step to step. The fourth step asks and fails for the second time; 2.5
    // s later nothing is asked, and 2 s after that, at 4.5 s, a request goes out. The minute in
    // the third step shows that an end merely staying in view asks nothing even when the pause is
    // long over.
    const Step steps[] = {
        {"at once, the end still in view", 0, PageAsk::stillInView, 0},
        {"at once, a row come into view", 0, PageAsk::cameIntoView, 0},
        {"a minute later, the end still in view", 60, PageAsk::stillInView, 0},
        {"after the pause, a row come into view", 0, PageAsk::cameIntoView, 1},
        {"2 s after the second failure", 2.5, PageAsk::cameIntoView, 0},
        {"4 s after the second failure", 2, PageAsk::cameIntoView, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        clock->advance(step.secondsLater);
        before = requestCount();
        askFromTheEnd(step.ask);
        EXPECT_EQ(bookRequestsSince(before), step.requests);
        EXPECT_FALSE(store->loadingMore());
    }

    // Try Again asks at once, once; the page that comes clears the failure.
    server->clearFaults();
    before = requestCount();
    // The last failure was at this same clock time, so a row coming into view would still be held
    // back. Trying again has to pass over the pause.
    runTask(store->retryNextPage());
    EXPECT_EQ(bookRequestsSince(before), 1);
    EXPECT_EQ(store->books().size(), 100u);
    EXPECT_FALSE(store->nextPageFailure().has_value());

    // The server away: held alike, until its first answer lets the page be asked at once.
    server->injectFault({}, u"/api/*"_s, FakeFault::cutAfter(0));
    before = requestCount();
    askFromTheEnd(PageAsk::cameIntoView);
    // With the clock unmoved, the second ask falls within the pause, so the two asks make one
    // request.
    askFromTheEnd(PageAsk::cameIntoView);
    EXPECT_EQ(bookRequestsSince(before), 1);
    EXPECT_TRUE(store->connectionState().isOffline());
    EXPECT_TRUE(store->nextPageFailure().has_value());
    server->clearFaults();
    // This answer comes through the repository, not through the store's own paging.
    // syncConnectionState() then brings the store up to date, which clears the failure and with it
    // the pause.
    runTask(repository->books(store->currentQuery(), 0));
    store->syncConnectionState();
    EXPECT_FALSE(store->connectionState().isOffline());
    EXPECT_FALSE(store->nextPageFailure().has_value());
    before = requestCount();
    // Even the end still in view, which asked nothing while the failure stood, may ask now, and no
    // time has passed on the clock.
    askFromTheEnd(PageAsk::stillInView);
    EXPECT_EQ(bookRequestsSince(before), 1);
    EXPECT_EQ(store->books().size(), 150u);
}

TEST_F(CatalogStorePagingTest, WorkingOfflineANextPageTheCacheLacksIsLookedForOncePerPause)
{
    using PageAsk = CatalogStore::PageAsk;
    const auto clock = std::make_shared<ManualClock>(Clock::system()->now());
    const auto store = makeStore(clock);
    signIn(*store, *server);
    // Set only after signing in, so the first page is already listed and the second is in neither
    // the list nor the cache.
    preferences->setWorkOffline(true);
    QSignalSpy loading(store.get(), &CatalogStoreState::loadingMoreChanged);
    for (int i = 0; i < 5; ++i)
        runTask(store->loadMoreIfNeeded(store->books().back().id, PageAsk::stillInView));
    runTask(store->loadMoreIfNeeded(store->books().back().id, PageAsk::cameIntoView));
    // Six asks at one clock time make one look: the mark goes on and off, 2 signals, where six
    // looks would make 12. Without the pause, an end that stays in view would search the cache
    // over and over.
    EXPECT_EQ(loading.size(), 2) << "one look at the cache, on and off";
    EXPECT_FALSE(store->nextPageFailure().has_value()) << "nothing failed";
    EXPECT_EQ(store->books().size(), 50u);
}
