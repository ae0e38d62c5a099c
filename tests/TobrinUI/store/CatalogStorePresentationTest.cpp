/*
 * Checks what the store derives from its state for display: the status line, counts, ages,
 * breadcrumbs and connection texts, and how moving along the path affects the open book detail.
 * State is put in through setters, or straight into members, and the derived value is read back
 * without waiting for a server. Texts are compared exactly, separators included. Many tests carry
 * one store through several steps, so an expected text also contains what earlier lines set, and
 * reordering them changes the result.
 */
#include "StoreTesting.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;

namespace {

class CatalogStorePresentationTest : public StoreTest {
protected:
    // Ids run from 1 to count, as in idsUpTo, so the smaller of the two counts is how many ids the
    // list and the set share.
    static std::vector<BookSummary> booksNumbered(qint64 count)
    {
        std::vector<BookSummary> books;
        for (qint64 id = 1; id <= count; ++id)
            books.push_back(testBook(id));
        return books;
    }

    static QSet<qint64> idsUpTo(qint64 count)
    {
        QSet<qint64> ids;
        for (qint64 id = 1; id <= count; ++id)
            ids.insert(id);
        return ids;
    }
};

} // namespace

TEST_F(CatalogStorePresentationTest, statusTextJoinsItsPartsWithTheWideSeparator)
{
    const auto store = makeStore();
    EXPECT_EQ(store->statusText(), QStringLiteral("0 loaded of 0 books  ·  Title ↑"));

    store->setBooks(booksNumbered(50));
    store->setTotalBooks(1204);
    // Filters are counted by value: the two read statuses make "2 filters", and the single 7 set
    // further down makes "1 filter".
    store->setFilters(BookFilters({QStringLiteral("READ"), QStringLiteral("UNREAD")}, {}, std::nullopt, {}, {}));
    store->setShowingCachedData(true);
    // 3 h and 59 s ago still reads "3h": ages are cut to whole units, not rounded.
    store->setLastCatalogUpdate(clock->now() - 3 * 3600 - 59);
    EXPECT_EQ(store->statusText(),
              QStringLiteral("50 loaded of 1204 books  ·  2 filters  ·  Title ↑  ·  Cached  ·  Updated 3h ago"));

    store->setFilters(BookFilters({}, {}, 7, {}, {}));
    store->setShowingCachedData(false);
    // Without an update time the "Updated" part goes altogether, as "Cached" does when its flag is
    // cleared; no empty part or doubled separator stays behind.
    store->setLastCatalogUpdate(std::nullopt);
    store->setSort(BookSort::addedOn);
    store->setSortDirection(SortDirection::descending);
    store->setConnectionState(ConnectionState::offline(QStringLiteral("no route")));
    EXPECT_EQ(store->statusText(), QStringLiteral("50 loaded of 1204 books  ·  1 filter  ·  Date Added ↓  ·  Offline"));

    // Of the connection states tried here only offline adds a part. A server error or a needed
    // sign-in leaves the line as it was.
    for (const ConnectionState &state :
         {ConnectionState::serverError(503), ConnectionState::authenticationRequired()}) {
        store->setConnectionState(state);
        EXPECT_EQ(store->statusText(), QStringLiteral("50 loaded of 1204 books  ·  1 filter  ·  Date Added ↓"));
    }

    // On this device the line gives the number of books listed and drops the total, though 1204 is
    // still set. The order stays from the steps above.
    store->setBooks(booksNumbered(3));
    store->assignPresence(CatalogPresence::onThisDevice);
    store->setFilters({});
    EXPECT_EQ(store->statusText(), QStringLiteral("3 on this device  ·  Date Added ↓"));
}

TEST_F(CatalogStorePresentationTest, collectionCountSubtitleShowsTheLoadedShareOnlyWhenNarrowed)
{
    struct Case {
        qint64 loaded;
        qint64 total;
        qint64 onDevice;
        bool search;
        CatalogPresence presence;
        const char *expected;
    };
    // "x of y" appears when a search or the on-device presence narrows the list and the total is
    // larger than what is loaded: 50 of 120. With 60 loaded against a total of 50, the larger
    // number stands alone, so the text never says "60 of 50". Only 1 takes the singular.
    const Case cases[] = {
        {50, 1204, 7, false, CatalogPresence::everything, "1204 books · 7 on this device"},
        {50, 120, 3, true, CatalogPresence::everything, "50 of 120 books · 3 on this device"},
        {60, 50, 0, true, CatalogPresence::everything, "60 books · 0 on this device"},
        {1, 1, 0, false, CatalogPresence::everything, "1 book · 0 on this device"},
        {0, 0, 0, false, CatalogPresence::everything, "0 books · 0 on this device"},
        {3, 10, 3, false, CatalogPresence::onThisDevice, "3 of 10 books · 3 on this device"},
        // A download on a page not loaded yet is on this device all the same.
        {2, 120, 3, false, CatalogPresence::everything, "120 books · 3 on this device"},
    };
    // One store serves all cases, so each case sets every value again, the empty search included,
    // or a search would carry over into the next one.
    const auto store = makeStore();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        store->setBooks(booksNumbered(c.loaded));
        store->setTotalBooks(c.total);
        store->setOnDeviceBookIDs(idsUpTo(c.onDevice));
        store->setAppliedSearch(c.search ? QStringLiteral("dune") : QString());
        store->assignPresence(c.presence);
        EXPECT_EQ(store->collectionCountSubtitle(), QString::fromUtf8(c.expected));
        // The full count is the larger of the two numbers, since a stale total can be lower than
        // the books already listed.
        EXPECT_EQ(store->collectionAllCount(), std::max(c.loaded, c.total));
    }
}

TEST(CatalogStoreAgeTexts, boundariesOfTheCompactAndTheRelativeAge)
{
    struct Case {
        double secondsAgo;
        const char *compact;
        const char *relative;
    };
    // Each unit begins exactly at its boundary and is cut down before it: 3599 s is 59m and 3600 s
    // is 1h. Compact ages start at 1s, so 0.4 s and times in the future, such as -30, all give
    // "1s". The relative text counts only from a full minute; 59.9 s is still "just now".
    const Case cases[] = {
        {0, "1s", "Updated just now"},   {0.4, "1s", "Updated just now"},
        {1, "1s", "Updated just now"},   {2, "2s", "Updated just now"},
        {59, "59s", "Updated just now"}, {59.9, "59s", "Updated just now"},
        {60, "1m", "Updated 1m ago"},    {3599, "59m", "Updated 59m ago"},
        {3600, "1h", "Updated 1h ago"},  {86399, "23h", "Updated 23h ago"},
        {86400, "1d", "Updated 1d ago"}, {40 * 86400 + 5, "40d", "Updated 40d ago"},
        {-30, "1s", "Updated just now"}, {-86400, "1s", "Updated just now"},
    };
    const Timestamp now = 700'000'000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        EXPECT_EQ(CatalogStore::compactAgeText(now - c.secondsAgo, now), QString::fromUtf8(c.compact));
        EXPECT_EQ(CatalogStore::relativeUpdateText(now - c.secondsAgo, now), QString::fromUtf8(c.relative));
    }
    // Converting NaN to an integer is undefined in C++, so it has to end at the lowest age before
    // a conversion.
    EXPECT_EQ(CatalogStore::compactAgeText(std::numeric_limits<double>::quiet_NaN(), now), QStringLiteral("1s"));
}

// The section gives the first crumb, at depth 0, and its own route gives none, or "Series" would
// be listed twice. Depths count the routes after the section: T is 1 and B is 2.
TEST_F(CatalogStorePresentationTest, breadcrumbsSkipSectionRoutes)
{
    const auto store = makeStore();
    EXPECT_EQ(store->breadcrumbs(), (std::vector<CatalogBreadcrumb>{{QStringLiteral("All Books"), 0}}));
    store->setSection(CatalogSection::series);
    store->setPath({CatalogRoute::forSection(CatalogSection::series),
                    CatalogRoute::forCollection({QStringLiteral("T"), CatalogScope::series(QStringLiteral("T")),
                                                 BookSort::seriesNumber, SortDirection::ascending}),
                    CatalogRoute::book(4, QStringLiteral("B"))});
    EXPECT_EQ(store->breadcrumbs(),
              (std::vector<CatalogBreadcrumb>{
                  {QStringLiteral("Series"), 0}, {QStringLiteral("T"), 1}, {QStringLiteral("B"), 2}}));
}

TEST_F(CatalogStorePresentationTest, connectionValuesFollowTheStateAndTheWorkOfflineSetting)
{
    const auto store = makeStore();
    store->setConnectionState(ConnectionState::connected());
    store->setOnDeviceBookIDs({1, 2});
    EXPECT_TRUE(store->isServerReachable());
    EXPECT_EQ(store->linkVisual(), CatalogLinkVisual::online);
    EXPECT_EQ(store->connectionDetailLine(), QStringLiteral("Connected"));
    EXPECT_EQ(store->onDeviceSidebarCaption(), QStringLiteral("2 books on this device"));
    EXPECT_EQ(store->connectionHostLabel(), QStringLiteral("books.example.org"));

    // 300 s is five whole minutes, hence "5m" in the line below.
    store->setLastCatalogUpdate(clock->now() - 300);
    store->setConnectionState(ConnectionState::offline());
    EXPECT_FALSE(store->isServerReachable());
    EXPECT_EQ(store->linkVisual(), CatalogLinkVisual::offline);
    EXPECT_EQ(store->connectionDetailLine(), QStringLiteral("Unreachable · last synced 5m ago"));
    EXPECT_EQ(store->onDeviceSidebarCaption(), QStringLiteral("2 books on this device · readable now"));

    // The setting wins over the state: the connection is up, yet the server counts as unreachable
    // and the look is manual, not offline.
    store->setConnectionState(ConnectionState::connected());
    preferences->setWorkOffline(true);
    EXPECT_FALSE(store->isServerReachable());
    EXPECT_EQ(store->linkVisual(), CatalogLinkVisual::manual);
    EXPECT_EQ(store->connectionDetailLine(), QStringLiteral("Working offline · server not contacted"));

    store->setOnDeviceBookIDs({1});
    EXPECT_EQ(store->onDeviceSidebarCaption(), QStringLiteral("1 book on this device · readable now"));

    // A file URL has no host, so the label falls back to the whole address, and without an account
    // to a fixed name.
    store->setAccount(VellacorAccount{QUrl(QStringLiteral("file:///srv/library")), QStringLiteral("alice")});
    EXPECT_EQ(store->connectionHostLabel(), QStringLiteral("file:///srv/library"));
    store->setAccount(std::nullopt);
    EXPECT_EQ(store->connectionHostLabel(), QStringLiteral("Vellacor"));
}

TEST_F(CatalogStorePresentationTest, browsingNeedsAnAccountThatNeedNotSignInAgain)
{
    const auto store = makeStore();
    // Being offline, refused or answered with an error does not stop browsing. Only a needed
    // sign-in or a missing account does.
    const ConnectionState states[] = {ConnectionState::checking(),       ConnectionState::connected(),
                                      ConnectionState::offline(),        ConnectionState::forbidden(),
                                      ConnectionState::serverError(500), ConnectionState::invalidResponse()};
    for (const ConnectionState &state : states) {
        store->setConnectionState(state);
        EXPECT_TRUE(store->canBrowseCatalog());
    }
    store->setConnectionState(ConnectionState::authenticationRequired());
    EXPECT_FALSE(store->canBrowseCatalog());
    // Back to connected first, so that the missing account alone is what stops browsing below.
    store->setConnectionState(ConnectionState::connected());
    store->setAccount(std::nullopt);
    EXPECT_FALSE(store->canBrowseCatalog());
    EXPECT_FALSE(store->isSignedIn());
}

TEST_F(CatalogStorePresentationTest, lookupsAndSelectionTests)
{
    const auto store = makeStore();
    // A reader counts as open through either source: the set of ids, as for 9, or the current
    // session, as for 8.
    store->setOpenReaderBookIDs({9});
    EXPECT_TRUE(store->isReaderOpen(9));
    EXPECT_FALSE(store->isReaderOpen(8));
    store->setReaderSession(ReaderSession{8});
    EXPECT_TRUE(store->isReaderOpen(8));

    store->setPinnedBookIDs({3});
    EXPECT_TRUE(store->isPinned(3));
    // Being pinned does not make a book known. Its summary comes from the lookup, so it is empty
    // until the entry is put in below.
    EXPECT_FALSE(store->summary(3));
    store->m_bookLookup.insert(3, testBook(3));
    EXPECT_EQ(store->summary(3), testBook(3));

    store->m_baseScope = CatalogScope::shelf(4, QStringLiteral("S"));
    EXPECT_EQ(store->selectedShelfID(), 4);
    EXPECT_FALSE(store->selectedLibraryID());
    EXPECT_TRUE(store->hasSidebarCollectionSelected());
    // A series scope is a collection without a place in the sidebar, so it must not count as a
    // sidebar selection as the shelf does.
    store->m_baseScope = CatalogScope::series(QStringLiteral("S"));
    EXPECT_TRUE(store->isSeriesCollection());
    EXPECT_FALSE(store->hasSidebarCollectionSelected());
    EXPECT_EQ(store->currentQuery().pageSize, 50);
}

// A crumb's depth is the number of routes kept after a leading section route. With section,
// collection and book, depth 1 keeps the first two; with collection and book alone, depth 1 keeps
// just the collection.
TEST_F(CatalogStorePresentationTest, goingToACrumbCutsThePathAndDropsAnotherBooksDetail)
{
    const auto store = makeStore();
    const auto section = CatalogRoute::forSection(CatalogSection::tags);
    const auto collection = CatalogRoute::forCollection(
        {QStringLiteral("T"), CatalogScope::tag(QStringLiteral("t")), BookSort::title, SortDirection::ascending});
    const auto book = CatalogRoute::book(4, QStringLiteral("B"));
    BookDetail other;
    other.summary = testBook(5);

    store->setPath({section, collection, book});
    store->go({QString(), 1});
    EXPECT_EQ(store->path(), (std::vector<CatalogRoute>{section, collection}));

    store->setPath({section, collection, book});
    store->setBookDetail(other);
    // Depth 2 leaves the path whole, but it ends at book 4 while the detail is of book 5. Keeping
    // it would show one book's detail under another's crumb.
    store->go({QString(), 2});
    EXPECT_EQ(store->path(), (std::vector<CatalogRoute>{section, collection, book}));
    EXPECT_FALSE(store->bookDetail());

    store->setPath({collection, book});
    store->go({QString(), 1});
    EXPECT_EQ(store->path(), (std::vector<CatalogRoute>{collection}));
    store->setPath({collection, book});
    // A depth beyond the end of the path changes nothing.
    store->go({QString(), 9});
    EXPECT_EQ(store->path(), (std::vector<CatalogRoute>{collection, book}));

    // Depth 0 in All Books opens the whole catalogue afresh, in its own order.
    store->m_currentCollectionTitle = QStringLiteral("T");
    store->m_baseScope = CatalogScope::tag(QStringLiteral("t"));
    // Title, scope and order are all moved off their starting values, so that the reset by depth 0
    // shows in each of them.
    store->setSort(BookSort::addedOn);
    store->setPath({section, collection});
    const QUuid generation = store->m_loadGeneration;
    store->go({QString(), 0});
    EXPECT_EQ(store->path(), (std::vector<CatalogRoute>{section}));
    EXPECT_EQ(store->collectionTitle(), QStringLiteral("All Books"));
    EXPECT_EQ(store->m_baseScope, CatalogScope::all());
    EXPECT_EQ(store->sort(), BookSort::title);
    // A new generation shows that a fresh load was begun and not only the path cut.
    EXPECT_NE(store->m_loadGeneration, generation);

    // In a section other than All Books, depth 0 only cuts the path. The title stays "T", since
    // there is no whole catalogue to reopen.
    store->setSection(CatalogSection::tags);
    store->m_currentCollectionTitle = QStringLiteral("T");
    store->setPath({collection});
    store->go({QString(), 0});
    EXPECT_TRUE(store->path().empty());
    EXPECT_EQ(store->collectionTitle(), QStringLiteral("T"));
}

// The id passed to clearDetail() is the book whose detail may stay. Clearing for 4 with no detail,
// and again with the detail of 4 shown, raises no signal, so the count of 1 comes from
// setBookDetail() alone. Clearing for 5 then drops it.
TEST_F(CatalogStorePresentationTest, clearingTheDetailOfTheShownBookPublishesNothing)
{
    const auto store = makeStore();
    QSignalSpy details(store.get(), &CatalogStore::bookDetailChanged);
    store->clearDetail(4);
    BookDetail shown;
    shown.summary = testBook(4);
    store->setBookDetail(shown);
    store->clearDetail(4);
    EXPECT_EQ(details.count(), 1);
    store->clearDetail(5);
    EXPECT_FALSE(store->bookDetail());
}

TEST_F(CatalogStorePresentationTest, goingBackOntoAnotherBookDropsTheDetail)
{
    const auto store = makeStore();
    // Going back on an empty path must be harmless, as there is no route to take off.
    store->goBack();
    EXPECT_TRUE(store->path().empty());
    BookDetail shown;
    shown.summary = testBook(5);
    store->setBookDetail(shown);
    store->setPath({CatalogRoute::book(4, QStringLiteral("A")), CatalogRoute::book(5, QStringLiteral("B"))});
    // Taking off book 5 leaves book 4 on top. The detail still held is of book 5, so it has to go
    // with its route.
    store->goBack();
    EXPECT_EQ(store->path(), (std::vector<CatalogRoute>{CatalogRoute::book(4, QStringLiteral("A"))}));
    EXPECT_FALSE(store->bookDetail());
}

TEST_F(CatalogStorePresentationTest, commandsRaiseTheirRequests)
{
    const auto store = makeStore();
    store->presentFilters();
    EXPECT_TRUE(store->showingArrange());
    EXPECT_FALSE(store->showingFilters());
    store->requestSearchFocus();
    // Requests are counted, not flagged: a second one before the first is acted on still changes
    // the value, so it can be noticed.
    store->requestSearchFocus();
    store->requestLoginFocus();
    EXPECT_EQ(store->searchFocusRequest(), 2);
    EXPECT_EQ(store->loginFocusRequest(), 1);
}
