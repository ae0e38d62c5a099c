/*
 * Runs the dashboard screen and its book rails against a store with a fake server, from the load
 * to what is on screen. Making a view starts loading the recently added books; the tests wait for
 * that load and then compare the list, the cells and their geometry. Held replies and injected
 * faults set the order in which answers arrive, to show that a late one changes nothing. The empty
 * states are tested by a second fixture, which builds a new store for each case.
 */
#include "support/CatalogScreenTesting.h"
#include "support/ToolTipText.h"

#include "browse/CatalogDashboardRail.h"
#include "browse/CatalogDashboardView.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogWindowContext.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tobrin::test {
namespace {

class CatalogDashboardViewTest : public CatalogScreenTest {
protected:
    // The clock decides the ages shown under the covers, so a test that checks such a text passes
    // one it controls; the others take the system's.
    std::unique_ptr<CatalogDashboardView> makeView(std::shared_ptr<Clock> clock = Clock::system())
    {
        return std::make_unique<CatalogDashboardView>(*store, context, std::move(clock));
    }

    // Waits up to five seconds until a load has finished and none is running, and returns false on
    // timeout, so callers must assert the result.
    static bool loaded(const CatalogDashboardView &view)
    {
        return tobrin::test::waitFor([&] { return view.didLoadRecent() && !view.loadingRecent(); }, 5000);
    }

    // The views are locals of the test bodies, so this context is made before them and outlives
    // them.
    CatalogWindowContext context;
};

TEST_F(CatalogDashboardViewTest, RecentlyAddedShowsTheNewestWithTheirAge)
{
    // Asked through the same store call and limit that the view uses, so the ids can be compared
    // one for one, order included.
    const std::vector<BookSummary> newest = runTask(store->recentlyAddedBooks(CatalogDashboardView::kRailLimit));
    ASSERT_FALSE(newest.empty());
    ASSERT_TRUE(newest.front().addedOn.has_value());
    // The clock stands 90 seconds after the newest book's date. Ages are cut to whole units, so
    // this reads as one minute, not two.
    auto clock = std::make_shared<ManualClock>(*newest.front().addedOn + 90);

    auto view = makeView(clock);
    ASSERT_TRUE(loaded(*view));
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_EQ(idsOf(view->recentlyAdded()), idsOf(newest));
    const std::vector<CatalogDashboardCell *> cells = view->recentRail()->cells();
    ASSERT_EQ(cells.size(), newest.size());
    EXPECT_EQ(cells.front()->meta(), u"Added 1m ago"_s);
    // The view is never shown in this test, so isVisible() would be false whatever happened;
    // isVisibleTo() tells whether the label would appear with its view.
    EXPECT_FALSE(view->nothingNewLabel()->isVisibleTo(view.get()));

    // A click on a cell opens the book's page.
    QTest::mouseClick(cells.front(), Qt::LeftButton);
    ASSERT_FALSE(store->path().empty());
    EXPECT_EQ(store->path().back().id(), newest.front().id);
}

TEST_F(CatalogDashboardViewTest, ARailRebuiltWhileShownKeepsItsCellsWhole)
{
    auto view = makeView();
    view->resize(900, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(loaded(*view));
    CatalogDashboardRail *rail = view->recentRail();
    // Whole: the rail's row scrolls sideways only, so its viewport is as tall as every cell.
    const auto whole = [&] {
        auto *scroll = rail->findChild<QScrollArea *>();
        const std::vector<CatalogDashboardCell *> cells = rail->cells();
        // While the rail is being rebuilt it may have no visible cells. Returning false keeps
        // waitUntil() polling and keeps front() off an empty list.
        if (cells.empty() || !cells.front()->isVisible())
            return false;
        // The bottom edge of each cell is mapped into the viewport; a value beyond the viewport's
        // height means that the cell is cut off.
        for (const CatalogDashboardCell *cell : cells)
            if (cell->mapTo(scroll->viewport(), QPoint(0, cell->height())).y() > scroll->viewport()->height())
                return false;
        // A cell squeezed to fit the viewport would pass the loop above, so it must also have the
        // height it asks for.
        return cells.front()->height() >= cells.front()->sizeHint().height();
    };
    EXPECT_TRUE(waitUntil(whole)) << "first shown";

    // Larger covers rebuild the cells of the rail on screen.
    const int before = rail->cells().front()->sizeHint().height();
    // The old size hint is taken first, and the test waits until it is exceeded. Without that, the
    // last check could pass on the old cells before any rebuild. The cells are fetched anew at
    // each poll because the rebuild replaces them.
    store->displayPreferences().increaseCoverWidth();
    ASSERT_TRUE(
        waitUntil([&] { return !rail->cells().empty() && rail->cells().front()->sizeHint().height() > before; }));
    EXPECT_TRUE(waitUntil(whole)) << "rebuilt while shown";
}

TEST_F(CatalogDashboardViewTest, MetaAndTooltipTexts)
{
    // recentMeta() is given the time as an argument, so a fixed number serves and no clock is
    // involved.
    const Timestamp now = 1'000'000;
    BookSummary book = testBook(1, u"Tides"_s, {u"Ada"_s, u"Bo"_s});
    struct Case {
        const char *name;
        std::optional<Timestamp> addedOn;
        QStringList authors;
        QString meta;
    };
    // 90 seconds hold one full minute. Three days and five seconds are 259205 seconds, which hold
    // three full days of 86400. Without a date the authors take the place of the age, and without
    // those the text is a space, not an empty string.
    const std::vector<Case> cases{
        {"90 seconds", now - 90, {u"Ada"_s}, u"Added 1m ago"_s},
        {"three days", now - 3 * 86400 - 5, {u"Ada"_s}, u"Added 3d ago"_s},
        {"no date: the authors", std::nullopt, {u"Ada"_s, u"Bo"_s}, u"Ada, Bo"_s},
        {"no date, no authors: one space", std::nullopt, {}, u" "_s},
    };
    for (const Case &c : cases) {
        book.addedOn = c.addedOn;
        book.authors = c.authors;
        EXPECT_EQ(CatalogDashboardView::recentMeta(book, now), c.meta) << c.name;
    }
    book.authors = {u"Ada"_s, u"Bo"_s};
    // The dash belongs to the authors: with none, the title stands alone.
    EXPECT_EQ(CatalogDashboardCell::toolTipText(book), u"Tides — Ada, Bo"_s);
    book.authors = {};
    EXPECT_EQ(CatalogDashboardCell::toolTipText(book), u"Tides"_s);

    // The tooltip shows the server's text as it is.
    CatalogCoverImages images(*store, CatalogCoverImages::kDefaultByteLimit);
    // The last title holds a literal entity. It must show as those same characters, not as "a <
    // b", so the title has to be escaped exactly once, whatever it contains.
    for (const QString &title : {u"Tom & Jerry"_s, u"<b>Tides</b>"_s, u"a &lt; b"_s}) {
        book.title = title;
        const CatalogDashboardCell cell(*store, images, book, 120, u" "_s);
        EXPECT_EQ(shownToolTip(cell.toolTip()).toStdString(), title.toStdString()) << cell.toolTip().toStdString();
    }
}

// Under a title that takes two lines, the line below it (the authors, or the age) shows whole:
// the rail is as tall as its tallest cell at the cells' own width.
TEST_F(CatalogDashboardViewTest, TheLineUnderATwoLineTitleShowsWhole)
{
    CatalogCoverImages images(*store, CatalogCoverImages::kDefaultByteLimit);
    CatalogDashboardRail rail(*store, images, u"Continue Reading"_s);
    // The first title is short and the second long enough to wrap, while both cells have the same
    // line below, so the title alone makes their heights differ.
    rail.setBooks({testBook(1, u"Tides"_s, {u"Ada"_s}),
                   testBook(2, u"The Long and Winding History of Everything Under the Sea"_s, {u"Ada"_s})},
                  [](const BookSummary &) { return u"Ada Lovelace"_s; });
    rail.resize(900, 500);
    rail.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
    auto *scroll = rail.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    // Geometry is meaningful only once the cells are laid out, so the test waits for both of them
    // and for the last to be visible.
    ASSERT_TRUE(waitUntil([&] { return rail.cells().size() == 2 && rail.cells().back()->isVisible(); }));
    for (CatalogDashboardCell *cell : rail.cells()) {
        SCOPED_TRACE(cell->book().title.toStdString());
        auto *title = cell->findChild<QLabel *>(u"dashboardCellTitle"_s);
        auto *meta = cell->findChild<QLabel *>(u"dashboardCellMeta"_s);
        ASSERT_NE(title, nullptr);
        ASSERT_NE(meta, nullptr);
        // Three conditions together mean "whole": the line has its full height, it starts no
        // higher than the title's last row, and it ends inside the viewport.
        EXPECT_GE(meta->height(), meta->sizeHint().height());
        EXPECT_GE(meta->y(), title->geometry().bottom());
        EXPECT_LE(cell->mapTo(scroll->viewport(), meta->geometry().bottomLeft()).y(), scroll->viewport()->height());
    }
    // Integer division counts full lines: a title 38 high with a line spacing of 17 gives 2. If
    // the long title fitted on one line, the checks above would prove nothing about wrapped
    // titles.
    const int lines = rail.cells().back()->findChild<QLabel *>(u"dashboardCellTitle"_s)->height() /
        rail.cells().back()->fontMetrics().lineSpacing();
    EXPECT_GE(lines, 2) << "the long title takes two lines";
}

TEST_F(CatalogDashboardViewTest, ASupersededLoadNeverReplacesANewerList)
{
    // This computer has stored the newest books; then another book becomes the newest.
    const std::vector<BookSummary> stored = runTask(store->recentlyAddedBooks(CatalogDashboardView::kRailLimit));
    // With a single book the last would also be the first, and moving it forward would change
    // nothing.
    ASSERT_GE(stored.size(), 2u);
    // Only the server's copy gets the later date. From here on the server's answer starts with
    // this book while the stored list still starts with the old one, so the first id tells which
    // answer is on screen.
    FakeBook *late = server->library().book(stored.back().id);
    late->addedOn = QDateTime::currentDateTimeUtc().addDays(30);

    // The first load's answer, the late book first, is held back. Identical requests in flight
    // share one answer, so the second load reads the stored list, working offline.
    const auto first = std::make_shared<HeldReplies>();
    // The fault applies to one request only, so it catches the first load and no later one.
    server->injectFault("GET", u"/api/v1/app/books"_s, FakeFault::held(first), 1);
    auto view = makeView();
    ASSERT_TRUE(view->loadingRecent());
    // The request must have reached the server before the store goes offline, or there would be no
    // late answer to drop.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return first->waiting() == 1; }));
    store->setWorkOffline(true);
    runTask(store->clearCoverCache()); // a new cover generation: a second load
    ASSERT_TRUE(tobrin::test::waitFor([&] { return view->didLoadRecent(); }, 5000));
    ASSERT_EQ(view->recentlyAdded().front().id, stored.front().id);
    // The first request is still held at this point, so the flag follows the newer load and not
    // every request in flight.
    EXPECT_FALSE(view->loadingRecent());

    // The first answer arrives last and is dropped.
    first->release();
    // A dropped answer gives no sign to wait for, so the test allows it a fixed time to do harm.
    QTest::qWait(300);
    EXPECT_EQ(view->recentlyAdded().front().id, stored.front().id);
}

TEST_F(CatalogDashboardViewTest, ALoadEndingAfterTheScreenWentWritesNothing)
{
    const auto answer = std::make_shared<HeldReplies>();
    server->injectFault("GET", u"/api/v1/app/books"_s, FakeFault::held(answer), 1);
    auto view = makeView();
    // The order is the point: the load must be waiting at the server before the screen is
    // destroyed, and the answer is let go only afterwards.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return answer->waiting() == 1; }));
    view.reset();
    answer->release();
    QTest::qWait(300); // a write into the destroyed screen would crash here
    // There is no value left to compare; getting this far is the result.
    SUCCEED();
}

// A server without books.
class CatalogDashboardEmptyTest : public ServerStoreTest {
protected:
    CatalogDashboardEmptyTest()
        : ServerStoreTest(0)
    {
    }
    CatalogWindowContext context;
};

TEST_F(CatalogDashboardEmptyTest, EmptyStates)
{
    struct Case {
        const char *name;
        bool signIn;
        bool offline;
        QString title;
        QString symbol;
        QString description;
    };
    const std::vector<Case> cases{
        {"signed in, nothing yet", true, false, u"Your library is empty"_s, u"house"_s,
         u"Books you open and new arrivals will show up here."_s},
        {"signed out", false, false, u"Your library is empty"_s, u"house"_s,
         u"Sign in to your Vellacor server to see your books."_s},
        {"offline", true, true, u"Not available offline"_s, u"wifi.slash"_s,
         u"Recently added books have not been cached on this device."_s},
    };
    for (const Case &c : cases) {
        // Each case has a store of its own, so nothing that an earlier one loaded can fill the
        // screen.
        auto store = makeStore();
        if (c.signIn)
            signIn(*store, *server);
        // Offline: the server cannot be reached, and nothing was cached.
        if (c.offline)
            server->injectFault({}, u"/api/*"_s, FakeFault::cutAfter(0));
        // Made after the sign-in and the fault. Signing in needs a server that answers, while the
        // view's first load has to meet the fault.
        CatalogDashboardView view(*store, context);
        // Both conditions are awaited, so an empty screen counts only once its load has ended.
        ASSERT_TRUE(tobrin::test::waitFor([&] { return view.didLoadRecent() && view.showsEmptyState(); }, 5000))
            << c.name;
        EXPECT_EQ(view.emptyView()->title(), c.title) << c.name;
        EXPECT_EQ(view.emptyView()->symbol(), c.symbol) << c.name;
        // A load that failed adds its reason below.
        EXPECT_TRUE(view.emptyView()->description().startsWith(c.description))
            << c.name << ": " << view.emptyView()->description().toStdString();
        // The faults go first so that signing out can reach the server again. Clearing the account
        // then lets the next case start signed out.
        server->clearFaults();
        if (c.signIn)
            runTask(store->signOut());
        accounts->clearAccount();
    }
}

} // namespace
} // namespace tobrin::test
