/*
 * Checks the collection screen by driving its search field, the store and the fake server, then
 * reading back what the view shows and what the server was asked. Typing changes the store's
 * search text at once, while the applied search, which triggers the request, follows after a delay
 * or on Return. The empty, loading, grid and list contents and the offline banner follow from the
 * store's state. One fixture starts from a store ready for use; the other signs in during the
 * test, with replies held back so that the loading state can be observed.
 */
#include "support/CatalogScreenTesting.h"

#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookList.h"
#include "browse/CatalogCollectionView.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogScreenHeader.h"
#include "kit/CatalogWindowContext.h"
#include "kit/StoreTasks.h"
#include "support/PaintWatcher.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tobrin::test {
namespace {

class CatalogCollectionViewTest : public CatalogScreenTest {
protected:
    // The view is built from the store's state at this moment and is not shown. Tests that never
    // show it therefore ask isVisibleTo(view), which tells whether a child would be visible if the
    // view were.
    std::unique_ptr<CatalogCollectionView> makeView()
    {
        return std::make_unique<CatalogCollectionView>(*store, context);
    }

    // The searches the server was asked for since `from`, in order.
    QStringList searchesSince(qsizetype from) const
    {
        // from is a requestCount() taken earlier and serves as an index into the request log. Book
        // requests without a search text are skipped, so clearing the field adds no entry here and
        // has to be checked through appliedSearch().
        QStringList searches;
        const QList<RecordedRequest> &all = server->requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            const QString search = all[i].query().queryItemValue(u"search"_s, QUrl::FullyDecoded);
            if (all[i].path == u"/api/v1/app/books"_s && !search.isEmpty())
                searches << search;
        }
        return searches;
    }

    // Longer than the search delay, with room for the answer.
    static void settle() { QTest::qWait(int(CatalogCollectionView::kSearchDelay.count()) + 250); }

    CatalogWindowContext context;
};

TEST_F(CatalogCollectionViewTest, TypingAppliesTheSearchOncePausedAndReturnAtOnce)
{
    auto view = makeView();
    QLineEdit *field = view->searchField();

    // Four keys in a row: one search, and not before the delay has passed since the last.
    qsizetype from = requestCount();
    // The typed text reaches the store with the keys themselves; only appliedSearch() waits for
    // the pause.
    QTest::keyClicks(field, u"dune"_s);
    EXPECT_EQ(store->searchText(), u"dune"_s);
    // This wait has to stay shorter than kSearchDelay, or the check that nothing was sent yet
    // would fail with a correct view.
    QTest::qWait(150);
    EXPECT_TRUE(searchesSince(from).isEmpty());
    settle();
    EXPECT_EQ(searchesSince(from), QStringList{u"dune"_s});
    EXPECT_EQ(store->appliedSearch(), u"dune"_s);

    // A pause between the third and the fourth key: two searches.
    // Emptying the field applies the empty search after the delay.
    field->selectAll();
    // The whole text is selected first, so one key empties the field and there is a single change
    // to wait for.
    QTest::keyClick(field, Qt::Key_Backspace);
    settle();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(store->appliedSearch().isEmpty());
    // Counting starts again once the store is idle, so the requests of the emptied search stay out
    // of the next comparison.
    from = requestCount();
    QTest::keyClicks(field, u"sea"_s);
    settle();
    // The field still holds "sea", so this key makes it "seas" and the second request carries the
    // full text, not the one new letter.
    QTest::keyClicks(field, u"s"_s);
    settle();
    EXPECT_EQ(searchesSince(from), (QStringList{u"sea"_s, u"seas"_s}));

    // Return applies at once and the pending search goes.
    from = requestCount();
    // Typing goes on from "seas", which gives "season". A single entry after settle() also shows
    // that the delay did not send the same search a second time.
    QTest::keyClicks(field, u"on"_s);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(view->isSearchPending());
    settle();
    EXPECT_EQ(searchesSince(from), QStringList{u"season"_s});
}

// Escape in the search field clears it and shows the whole list at once; in an empty field it
// does nothing.
TEST_F(CatalogCollectionViewTest, EscapeClearsTheSearch)
{
    auto view = makeView();
    view->show();
    view->activateWindow();
    // The window has to be active before setFocus() can give the field real keyboard focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QLineEdit *field = view->searchField();
    field->setFocus();
    QTest::keyClicks(field, u"dune"_s);
    QTest::keyClick(field, Qt::Key_Return);
    // Escape needs an applied search to undo, so the test goes on only after the store has taken
    // "dune" and its load has ended.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->appliedSearch() == u"dune"_s; }));
    ASSERT_TRUE(waitForIdle());

    QTest::keyClick(field, Qt::Key_Escape);
    // These three change within the key press itself. The applied search is waited for below,
    // because it follows through the store's own task.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(store->searchText().isEmpty());
    EXPECT_FALSE(view->isSearchPending());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->appliedSearch().isEmpty(); }));
    ASSERT_TRUE(waitForIdle());

    // Covers of the rows shown may still be asked for meanwhile: what must not come is any other
    // request.
    const qsizetype from = requestCount();
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    // The paths are collected instead of counted, so a failure prints which request was not
    // expected.
    QStringList asked;
    const QList<RecordedRequest> &all = server->requests();
    for (qsizetype i = from; i < all.size(); ++i)
        if (!all[i].path.startsWith(u"/api/v1/media/book/"_s))
            asked << all[i].path;
    EXPECT_EQ(asked, QStringList{});
}

// A search typed but not yet applied belongs to the list it was typed over. If it outlived a
// change of screen, it would filter a list the user never searched.
TEST_F(CatalogCollectionViewTest, APendingSearchDiesWithItsVisit)
{
    struct Case {
        const char *name;
        // The owner is passed by reference so that a case can destroy the view; the others leave
        // it alive and only move the store elsewhere.
        std::function<void(std::unique_ptr<CatalogCollectionView> &)> leave;
    };
    const std::vector<Case> cases{
        {"the screen is destroyed", [](auto &view) { view.reset(); }},
        {"another section is chosen",
         [this](auto &) { startDetached(store->selectSection(CatalogSection::onThisDevice)); }},
        {"a collection is opened",
         [this](auto &) {
             startDetached(store->openCollection(u"Poetry"_s, CatalogScope::category(u"Poetry"_s), BookSort::title,
                                                 SortDirection::ascending));
         }},
    };
    for (const Case &c : cases) {
        // Earlier cases leave the store in another section or with an open collection, so each
        // round starts from the same list.
        runTask(store->selectSection(CatalogSection::allBooks));
        ASSERT_TRUE(waitForIdle());
        auto view = makeView();
        const qsizetype from = requestCount();
        QTest::keyClicks(view->searchField(), u"moby"_s);
        // Without a pending search the case would pass without testing anything.
        ASSERT_TRUE(!view || view->isSearchPending());
        c.leave(view);
        // The wait is longer than the search delay, so a timer that survived would fire within it
        // and "moby" would turn up in the log. It also gives the detached store task time to run.
        settle();
        ASSERT_TRUE(waitForIdle());
        EXPECT_TRUE(searchesSince(from).isEmpty()) << c.name;
        EXPECT_TRUE(store->appliedSearch().isEmpty()) << c.name;
    }
}

TEST_F(CatalogCollectionViewTest, EverySearchRequestFocusesTheField)
{
    // The window sits on the stack and owns the button and the view as its children, so the raw
    // pointers are valid until the test ends.
    QWidget window;
    auto *other = new QPushButton(u"Other"_s, &window);
    auto *view = new CatalogCollectionView(*store, context, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(other);
    layout->addWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Two rounds, because the second request has to work like the first. A view that reacted only
    // to a change of some flag could pass the first and miss the second.
    for (int i = 0; i < 2; ++i) {
        other->setFocus();
        ASSERT_FALSE(view->searchField()->hasFocus());
        store->requestSearchFocus();
        EXPECT_TRUE(view->searchField()->hasFocus()) << "request " << i + 1;
    }

    // A screen kept under a pushed page leaves the focus where it is: typing must not search
    // a list no one sees.
    view->hide();
    other->setFocus();
    store->requestSearchFocus();
    EXPECT_TRUE(other->hasFocus());
    EXPECT_FALSE(view->searchField()->hasFocus());
}

// Walks through the order in which the reasons for an empty list win over one another. Several
// cases set more than one reason at once, and the expected text shows which one is told.
TEST_F(CatalogCollectionViewTest, EmptyStates)
{
    struct Case {
        const char *name;
        CatalogPresence presence;
        ConnectionState connection;
        BookFilters filters;
        QString search;
        CatalogCollectionView::EmptyState expected;
        // A failure also decides about the button: the empty view offers its action exactly when
        // this has a value.
        std::optional<QString> failure = {};
        // Working offline counts as offline even with a connected server, as the third case shows.
        bool workOffline = false;
    };
    BookFilters oneFilter;
    oneFilter.tags = {u"Sea"_s};
    const QString offlineText = u"This collection has not been cached on this device."_s;
    // The order can be read from the pairs. An offline connection beats a filter and a search set
    // together, and a filter beats a search. The choice of this device's books beats a plain
    // offline state, but not one that comes with a load failure. A server error with no failure
    // recorded gives the ordinary "No books".
    const std::vector<Case> cases{
        {"on this device, whatever the connection",
         CatalogPresence::onThisDevice,
         ConnectionState::offline(),
         oneFilter,
         {},
         {u"Nothing on this device"_s, u"arrow.down.circle"_s, u"Books you download will show up here."_s}},
        {"offline wins over filters",
         CatalogPresence::everything,
         ConnectionState::offline(u"No route"_s),
         oneFilter,
         u"x"_s,
         {u"Not available offline"_s, u"wifi.slash"_s, offlineText}},
        {"working offline, a collection never cached",
         CatalogPresence::everything,
         ConnectionState::connected(),
         {},
         {},
         {u"Not available offline"_s, u"wifi.slash"_s, offlineText},
         {},
         true},
        {"an unreachable server says so, also under the switch to this device's books",
         CatalogPresence::onThisDevice,
         ConnectionState::offline(u"No route"_s),
         {},
         {},
         {u"Not available offline"_s, u"wifi.slash"_s, offlineText + u"\nCould not reach Vellacor. No route"_s, true},
         u"Could not reach Vellacor. No route"_s},
        {"filters before search",
         CatalogPresence::everything,
         ConnectionState::connected(),
         oneFilter,
         u"x"_s,
         {u"No books"_s, u"books.vertical.fill"_s, u"Try clearing the filters."_s}},
        {"a search that matches nothing",
         CatalogPresence::everything,
         ConnectionState::connected(),
         {},
         u"x"_s,
         {u"No books"_s, u"books.vertical.fill"_s, u"No books match that search."_s}},
        {"a server error is no offline",
         CatalogPresence::everything,
         ConnectionState::serverError(503),
         {},
         {},
         {u"No books"_s, u"books.vertical.fill"_s, u"Nothing is available in this collection."_s}},
        {"a failed load says its failure",
         CatalogPresence::everything,
         ConnectionState::serverError(500),
         oneFilter,
         {},
         {u"Could not load books"_s, u"xmark.circle"_s, u"boom"_s, true},
         u"boom"_s},
    };
    // One view serves all the cases, so it has to follow the store's changes and not just its
    // state at creation.
    auto view = makeView();
    for (const Case &c : cases) {
        // Every input is set in every round, so nothing is left over from the case before. The
        // books are emptied last, when the rest of the state is in place.
        store->assignPresence(c.presence);
        store->setConnectionState(c.connection);
        store->setFilters(c.filters);
        store->setAppliedSearch(c.search);
        store->setListFailure(c.failure);
        store->displayPreferences().setWorkOffline(c.workOffline);
        store->setBooks({});
        // The static function is compared whole, including the icon name. The lines after it check
        // that the view really displays that state.
        EXPECT_EQ(CatalogCollectionView::emptyState(*store), c.expected) << c.name;
        EXPECT_EQ(view->content(), CatalogCollectionView::Content::empty) << c.name;
        EXPECT_EQ(view->emptyView()->title(), c.expected.title) << c.name;
        EXPECT_EQ(view->emptyView()->description(), c.expected.description) << c.name;
        EXPECT_EQ(view->emptyView()->actionButton()->isVisibleTo(view.get()), c.failure.has_value()) << c.name;
    }
}

// The banner explains a switch to this device's books that the user did not make. It therefore
// depends on the overlay flag and the section, and workOffline only selects the wording.
TEST_F(CatalogCollectionViewTest, OfflineBanner)
{
    struct Case {
        const char *name;
        bool overlay;
        CatalogSection section;
        bool workOffline;
        bool shown;
        QString status;
    };
    const std::vector<Case> cases{
        {"no automatic switch", false, CatalogSection::allBooks, false, false, {}},
        {"switched, server unreachable", true, CatalogSection::allBooks, false, true, u"Server unreachable"_s},
        {"switched, working offline", true, CatalogSection::allBooks, true, true, u"Working offline"_s},
        {"the on-device section needs no banner", true, CatalogSection::onThisDevice, false, false, {}},
    };
    for (const Case &c : cases) {
        // The flag is written straight into the store, and the view is made afterwards in each
        // round, so the check does not rely on the view being told of the write.
        store->m_autoPresenceOverlay = c.overlay;
        store->setSection(c.section);
        preferences->setWorkOffline(c.workOffline);
        auto view = makeView();
        EXPECT_EQ(view->offlineBanner()->isVisibleTo(view.get()), c.shown) << c.name;
        // The status text matters only while the banner shows; hidden cases leave it unchecked.
        if (c.shown) {
            EXPECT_EQ(view->offlineBannerStatus(), c.status) << c.name;
        }
    }
}

TEST_F(CatalogCollectionViewTest, HeaderBreadcrumbsAndViewMode)
{
    auto view = makeView();
    EXPECT_EQ(view->header()->title(), u"All Books"_s);
    EXPECT_EQ(view->windowTitle(), u"All Books"_s);
    EXPECT_EQ(view->header()->subtitle(), store->collectionCountSubtitle());
    EXPECT_EQ(view->content(), CatalogCollectionView::Content::grid);
    auto *crumbs = view->findChild<QWidget *>(u"catalogBreadcrumbs"_s);
    ASSERT_NE(crumbs, nullptr);
    EXPECT_FALSE(crumbs->isVisibleTo(view.get())) << "one crumb: no bar";

    const FakeLibraryRecord &library = server->library().libraries.first();
    // The title is made up of markup and an ampersand while the scope names a real library of the
    // fake server, so the page still has books to show.
    runTask(store->openCollection(u"<img src=x>&Co"_s, CatalogScope::library(library.id, library.name), BookSort::title,
                                  SortDirection::ascending));
    ASSERT_FALSE(store->books().empty());
    // A second view is made for the opened collection; the first one stays alive on the same
    // store.
    auto collection = makeView();
    auto *bar = collection->findChild<QWidget *>(u"catalogBreadcrumbs"_s);
    EXPECT_TRUE(bar->isVisibleTo(collection.get()));
    QList<QPushButton *> buttons = bar->findChildren<QPushButton *>();
    // Hidden buttons are left out, so the count is that of the crumbs in the trail.
    buttons.removeIf([](QPushButton *b) { return b->isHidden(); });
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->accessibleName(), u"All Books"_s);
    EXPECT_TRUE(buttons[0]->isEnabled());
    EXPECT_EQ(buttons[1]->accessibleName(), u"<img src=x>&Co"_s);
    // The doubled ampersand is drawn as one; a single one would vanish and underline the "C".
    EXPECT_EQ(buttons[1]->text(), u"<img src=x>&&Co"_s);
    EXPECT_FALSE(buttons[1]->isEnabled());
    EXPECT_EQ(collection->header()->title(), u"<img src=x>&Co"_s);
    // With plain text the label shows the title's "<img src=x>" as letters, where automatic
    // detection could treat it as rich text.
    EXPECT_EQ(collection->header()->titleLabel()->textFormat(), Qt::PlainText);

    // The preference reaches the existing view directly: its content turns to the list with no new
    // view and no reload asked for here.
    preferences->setViewMode(CatalogViewMode::list);
    EXPECT_EQ(collection->content(), CatalogCollectionView::Content::list);
    EXPECT_NE(collection->list(), nullptr);

    // The first crumb stands for the section itself, so clicking it leaves no collection on the
    // path.
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_TRUE(store->path().empty());
}

// A scroll position belongs to the books it was reached in. After a new search or order the same
// offset would point into unrelated rows, so the view has to go back to the start.
TEST_F(CatalogCollectionViewTest, AnotherQuerysBooksStartAtTheTop)
{
    struct Case {
        const char *name;
        CatalogViewMode mode;
        std::function<void(CatalogCollectionView &)> change;
    };
    // Return applies the search at once, so no delay has to be waited out.
    const auto search = [](CatalogCollectionView &view) {
        QTest::keyClicks(view.searchField(), u"the"_s);
        QTest::keyClick(view.searchField(), Qt::Key_Return);
    };
    const std::vector<Case> cases{
        {"a search in the grid", CatalogViewMode::grid, search},
        {"a search in the list", CatalogViewMode::list, search},
        {"another order in the grid", CatalogViewMode::grid,
         [this](CatalogCollectionView &) {
             startDetached(store->updateSort(BookSort::addedOn, SortDirection::descending));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(store->selectSection(CatalogSection::allBooks));
        ASSERT_TRUE(waitForIdle());
        preferences->setViewMode(c.mode);
        auto view = makeView();
        // The fixed size keeps the window small enough for the books to overflow it; the scroll
        // checks below need a range.
        view->resize(900, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QAbstractItemView *items = c.mode == CatalogViewMode::grid
            ? static_cast<QAbstractItemView *>(view->grid()->view())
            : static_cast<QAbstractItemView *>(view->list()->view());
        QScrollBar *bar = items->verticalScrollBar();
        // The bar is pushed to its end again on each try, because the maximum can grow while rows
        // are laid out or more books arrive. The wait ends once there is a range and the bar rests
        // at its end.
        ASSERT_TRUE(waitUntil([&] {
            bar->setValue(bar->maximum());
            return bar->maximum() > 0 && bar->value() == bar->maximum();
        }));
        ASSERT_TRUE(waitForIdle());

        // Taken before the change, so the wait below can tell the new list from the old one. The
        // books must also be non-empty, or a list cleared on the way to the answer would end the
        // wait too early.
        const quint64 before = store->booksRevision();
        c.change(*view);
        ASSERT_TRUE(waitUntil([&] { return store->booksRevision() != before && !store->books().empty(); }));
        ASSERT_TRUE(waitForIdle());
        // Lets layout and scroll work still in the event queue happen before the position is read.
        QCoreApplication::processEvents();
        // With no range the bar would stand at 0 anyway and the next check would prove nothing.
        ASSERT_GT(bar->maximum(), 0) << "more books than one screen shows";
        EXPECT_EQ(bar->value(), 0);
        EXPECT_GE(items->visualRect(items->model()->index(0, 0)).top(), 0) << "the first row whole";
    }
}

// A store that has not signed in yet: the screen shows what the sign-in's first page does.
class CatalogCollectionLoadingTest : public ServerStoreTest {
protected:
    CatalogCollectionLoadingTest()
        : ServerStoreTest(30)
    {
    }
    CatalogWindowContext context;
};

TEST_F(CatalogCollectionLoadingTest, LoadingThenBooks)
{
    // The view is made before the sign-in, so it has to pass from empty to loading to books by
    // following the store.
    auto store = makeStore();
    CatalogCollectionView view(*store, context);
    EXPECT_EQ(view.content(), CatalogCollectionView::Content::empty);

    // The list's first page waits until the loading state has been seen.
    const auto firstPage = std::make_shared<HeldReplies>();
    server->injectFault("GET", u"/api/v1/app/books?page=0&size=50"_s, FakeFault::held(firstPage), 1);
    startDetached(store->signIn(server->origin().toString(), server->options().username, server->options().password));
    // Both conditions are needed: the store says it is loading, and the request has arrived and is
    // being held. From then on the loading state cannot end before release().
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->loadingInitial() && firstPage->waiting() == 1; }));
    EXPECT_EQ(view.content(), CatalogCollectionView::Content::loading);
    firstPage->release();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->books().empty(); }));
    EXPECT_EQ(view.content(), CatalogCollectionView::Content::grid);
    // The books can appear before the loading flag falls. Waiting for the flag keeps the local
    // view and store alive until the detached sign-in has finished this load.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->loadingInitial(); }));
}

// A wait may last long (a slow server): the busy indicator redraws a few times a second, not at
// the screen's rate. More load only makes the paints fewer, never more.
TEST_F(CatalogCollectionLoadingTest, WaitingForBooksRedrawsFewTimesASecond)
{
    auto store = makeStore();
    CatalogCollectionView view(*store, context);
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto firstPage = std::make_shared<HeldReplies>();
    server->injectFault("GET", u"/api/v1/app/books?page=0&size=50"_s, FakeFault::held(firstPage), 1);
    // The sidebar's lists go beside the first page, one after another: the first of them is held
    // too, so that only the waiting is counted, not what the sidebar brings meanwhile.
    const auto sidebar = std::make_shared<HeldReplies>();
    server->injectFault("GET", u"/api/v1/app/filter-options"_s, FakeFault::held(sidebar), 1);
    startDetached(store->signIn(server->origin().toString(), server->options().username, server->options().password));
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] { return store->loadingInitial() && firstPage->waiting() == 1 && sidebar->waiting() == 1; }));
    ASSERT_EQ(view.content(), CatalogCollectionView::Content::loading);
    QProgressBar *indicator = nullptr;
    // A progress bar whose minimum and maximum are both 0 is Qt's busy indicator. Visibility is
    // checked too, so that a hidden one elsewhere in the view is not taken.
    for (QProgressBar *bar : view.findChildren<QProgressBar *>())
        if (bar->isVisible() && bar->maximum() == 0)
            indicator = bar;
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->accessibleName(), u"Loading books…"_s);

    // Each widget's paints are counted on their own: a step of the indicator repaints the
    // indicator and the view behind it, and a paint still owed for the switch to the loading
    // state must not count against either one's rate.
    int viewPaints = 0;
    int indicatorPaints = 0;
    // The watchers write to the two counters by reference, so they are declared after them and go
    // first.
    PaintWatcher watcher(&view, [&] { ++viewPaints; });
    PaintWatcher indicatorWatcher(indicator, [&] { ++indicatorPaints; });
    QElapsedTimer watched;
    watched.start();
    QTest::qWait(1500); // the time the paints are counted over
    // Rounded up to whole seconds, which keeps the limit generous: 1500 ms gives (1500 + 999) /
    // 1000 = 2, so up to 16 paints are allowed. A wait that overruns to 2001 ms counts as 3 and
    // allows 24.
    const qint64 seconds = (watched.elapsed() + 999) / 1000;
    EXPECT_LE(viewPaints, 8 * seconds) << "over " << watched.elapsed() << " ms";
    EXPECT_LE(indicatorPaints, 8 * seconds) << "over " << watched.elapsed() << " ms";
    // The lower bound keeps an indicator that stands still from passing as a thrifty one.
    EXPECT_GE(indicatorPaints, 1) << "it still shows that it waits";

    // Both held replies have to be let go, since the sign-in waits on them, and the load is then
    // waited out before the locals are destroyed.
    firstPage->release();
    sidebar->release();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->loadingInitial(); }));
}

} // namespace
} // namespace tobrin::test
