/*
 * These tests drive the real grid and list widgets over one shared model, store and cover image
 * cache, and check layout, cover and page requests, hover animation, activation and menus. A test
 * shows a view through showGrid or showList, which expose the window and settle it, then scrolls,
 * clicks or moves the pointer and settles again. Requests are judged by taking the fake server's
 * request count beforehand and looking only at what came later. Settling before each check
 * matters, because visible rows are worked out in a scheduled pass and covers arrive
 * asynchronously.
 */
#include "support/CatalogScreenTesting.h"

#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookList.h"
#include "browse/CatalogBookListModel.h"
#include "browse/CatalogBookPosterDelegate.h"
#include "browse/VisibleRangeDriver.h"
#include "kit/CatalogCoverImages.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QListView>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

// Holds at most one grid and one list at a time. Tests that run for both views drop them at the
// end of each case, so a view left over from one case cannot ask for pages or covers during the
// next.
class BookViewsTest : public CatalogScreenTest {
protected:
    void SetUp() override
    {
        CatalogScreenTest::SetUp();
        model = std::make_unique<CatalogBookListModel>(*store);
        images = std::make_unique<CatalogCoverImages>(*store);
        watchModel(model.get());
    }

    // The views go first because they were built on the store, model and images, and must not
    // outlive the store that the base class tears down.
    void TearDown() override
    {
        grid.reset();
        list.reset();
        CatalogScreenTest::TearDown();
    }

    // By default as wide as four columns of 148 need (652 plus the paddings and the scroll bar).
    CatalogBookGrid &showGrid(int height = 420)
    {
        // The 652 is four covers of 148 (592) plus three gaps of 20. The scroll bar's width is
        // taken from the style, so the column count does not depend on the platform's theme.
        grid = std::make_unique<CatalogBookGrid>(*store, *model, *images);
        grid->resize(652 + 48 + grid->view()->verticalScrollBar()->sizeHint().width(), height);
        grid->show();
        // EXPECT is used because ASSERT returns without a value and cannot be used in a function
        // that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        settle(*grid->visibleRange());
        return *grid;
    }

    CatalogBookList &showList(QSize size = {760, 400})
    {
        list = std::make_unique<CatalogBookList>(*store, *model, *images);
        list->resize(size);
        list->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        settle(*list->visibleRange());
        return *list;
    }

    // Lets the scheduled pass run and what it asked for end: the page and the covers on screen.
    void settle(VisibleRangeDriver &driver, qsizetype from = 0)
    {
        // The result of wait() is ignored on purpose: if the pass has already run, no signal comes
        // and the wait just ends after 200 ms. The argument from is a position in the request log
        // that coverSettled takes into account, needed when covers loaded earlier have to be
        // fetched again.
        QSignalSpy passes(&driver, &VisibleRangeDriver::updated);
        passes.wait(200);
        ASSERT_TRUE(waitForIdle());
        ASSERT_TRUE(waitUntil([&] {
            // The visible rows are read again on each try, since a page or layout change during
            // the wait can alter them.
            const QList<int> rows = driver.visibleRows();
            return std::all_of(rows.begin(), rows.end(),
                               [&](int row) { return coverSettled(model->book(row)->id, from); });
        }));
    }

    static QList<qint64> idsOfRows(const CatalogBookListModel &model, const QList<int> &rows)
    {
        QList<qint64> ids;
        for (const int row : rows)
            ids << model.book(row)->id;
        return ids;
    }

    // Gives the book only when the top of the path is a book page, so an empty path and any other
    // page both read as nothing opened.
    std::optional<qint64> openedBook() const
    {
        if (store->path().empty() || store->path().back().kind() != CatalogRoute::Kind::book)
            return std::nullopt;
        return store->path().back().id();
    }

    // Members are destroyed in reverse order, so the views declared last go before the model and
    // images they use.
    std::unique_ptr<CatalogBookListModel> model;
    std::unique_ptr<CatalogCoverImages> images;
    std::unique_ptr<CatalogBookGrid> grid;
    std::unique_ptr<CatalogBookList> list;
};

TEST_F(BookViewsTest, TheGridFitsItsColumnsToTheWidth)
{
    CatalogBookGrid &shown = showGrid();
    EXPECT_EQ(shown.layout().columnCount, 4);
    EXPECT_DOUBLE_EQ(shown.layout().coverWidth, 148);
    // Four cells side by side on the first row, the fifth below them.
    QListView *view = shown.view();
    // Waits until the fifth cell has been laid out below the first row; until then its rectangle
    // does not have its final position.
    ASSERT_TRUE(waitUntil([&] { return view->visualRect(model->index(4, 0)).top() > 0; }));
    const int top = view->visualRect(model->index(0, 0)).top();
    for (int row = 1; row < 4; ++row)
        EXPECT_EQ(view->visualRect(model->index(row, 0)).top(), top) << row;
    EXPECT_GT(view->visualRect(model->index(4, 0)).top(), top);

    // Three covers of 220 with two gaps would need 700, more than the 652 available. The grid
    // still takes three columns and shrinks them: (652 - 40) / 3 = 204.
    shown.setCoverWidth(220);
    EXPECT_EQ(shown.layout().columnCount, 3);
    EXPECT_NEAR(shown.layout().coverWidth, 204, 0.01);
}

TEST_F(BookViewsTest, OnlyTheCoversOnScreenAreAskedFor)
{
    // Taken before the grid exists, so that the requests made while it first appears are counted.
    const qsizetype before = requestCount();
    CatalogBookGrid &shown = showGrid();
    ASSERT_TRUE(waitUntil([&] { return images->pendingDecodes() == 0; }));
    const QList<int> rows = shown.visibleRange()->visibleRows();
    ASSERT_FALSE(rows.isEmpty());
    // Guards the comparison below: if all rows counted as visible, asking for every cover would
    // pass too.
    ASSERT_LT(rows.size(), 20) << "a few rows fit in the window";
    EXPECT_EQ(rows.first(), 0);
    QList<qint64> asked = coverRequestsSince(before);
    // Both lists are sorted because covers may be requested in any order. Duplicates stay in, so a
    // cover asked for twice fails the comparison.
    std::sort(asked.begin(), asked.end());
    QList<qint64> expected = idsOfRows(*model, rows);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);

    // Scrolling down asks for the newly shown rows only, once each.
    const qsizetype scrolled = requestCount();
    shown.view()->scrollTo(model->index(20, 0), QAbstractItemView::PositionAtTop);
    settle(*shown.visibleRange());
    const QList<int> now = shown.visibleRange()->visibleRows();
    ASSERT_TRUE(now.contains(20));
    QList<qint64> newlyAsked = coverRequestsSince(scrolled);
    std::sort(newlyAsked.begin(), newlyAsked.end());
    QList<qint64> newlyShown;
    // Rows visible both before and after the scroll are left out, as their covers are loaded and
    // must not be asked for again.
    for (const int row : now) {
        if (!rows.contains(row))
            newlyShown << model->book(row)->id;
    }
    std::sort(newlyShown.begin(), newlyShown.end());
    EXPECT_EQ(newlyAsked, newlyShown);

    // Back up again: those covers are loaded already and cost nothing.
    const qsizetype back = requestCount();
    shown.view()->scrollToTop();
    settle(*shown.visibleRange());
    EXPECT_TRUE(coverRequestsSince(back).isEmpty());
}

TEST_F(BookViewsTest, ANewCoverGenerationAsksTheVisibleCoversAgain)
{
    CatalogBookGrid &shown = showGrid();
    const QList<int> rows = shown.visibleRange()->visibleRows();
    ASSERT_FALSE(rows.isEmpty());
    // Clearing the cover cache forgets every cover and its files and raises the generation;
    // with prefetching off only the grid asks for the ones on screen again.
    const qsizetype before = requestCount();
    runTask(store->clearCoverCache());
    // Passing the earlier request count makes settling wait for the new round of covers and not be
    // satisfied by the round before the clearing.
    settle(*shown.visibleRange(), before);
    const QList<qint64> visible = idsOfRows(*model, rows);
    for (const qint64 book : visible) {
        // Books for which the fake server has no cover are skipped, since nothing can be loaded
        // for them.
        if (server->coverImage(book, true)) {
            EXPECT_TRUE(store->covers().contains(book)) << book;
        }
    }
    // The other direction: a cover held for a book that is off screen would mean that more than
    // the visible rows were asked for.
    for (const qint64 book : store->covers().keys())
        EXPECT_TRUE(visible.contains(book)) << book;
}

TEST_F(BookViewsTest, TheGridSaysWhenEveryCellOnScreenIsPaintedWithItsCover)
{
    // Every book has a cover but the first one listed.
    for (FakeBook &book : server->library().books)
        book.cover = FakeCover::full;
    server->library().book(store->books().front().id)->cover = FakeCover::none;
    // The grid is built here and not through showGrid, because the spy has to be connected before
    // the first paint to catch a signal sent too early.
    grid = std::make_unique<CatalogBookGrid>(*store, *model, *images);
    QSignalSpy painted(grid.get(), &CatalogBookGrid::paintedWithCovers);
    grid->resize(652 + 48 + grid->view()->verticalScrollBar()->sizeHint().width(), 420);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    settle(*grid->visibleRange());
    ASSERT_TRUE(waitUntil([&] { return images->pendingDecodes() == 0; }));
    // The fades end and every cell has been painted again since.
    QTest::qWait(CatalogCoverImages::kFadeDuration + 200);
    EXPECT_TRUE(painted.isEmpty()) << "the first cell still shows the placeholder";

    // The book without a cover scrolled away: the cells on screen all show theirs.
    grid->view()->scrollTo(model->index(8, 0), QAbstractItemView::PositionAtTop);
    settle(*grid->visibleRange());
    // Makes sure that the coverless book has really left the screen; otherwise the signal expected
    // next could never come.
    ASSERT_FALSE(grid->visibleRange()->visibleRows().contains(0));
    EXPECT_TRUE(waitUntil([&] { return !painted.isEmpty(); }));
}

TEST_F(BookViewsTest, TheCoverUnderThePointerLiftsOverAFewFramesAndSettlesBack)
{
    CatalogBookGrid &shown = showGrid();
    QListView *view = shown.view();
    // The static cast relies on the grid installing a CatalogBookPosterDelegate; there is no check
    // at run time.
    auto *delegate = static_cast<CatalogBookPosterDelegate *>(view->itemDelegate());
    const qint64 first = model->book(0)->id;
    const qint64 second = model->book(1)->id;
    const QRect firstCell = view->visualRect(model->index(0, 0));
    // The cover rectangle is taken from the delegate, so the pointer positions follow its layout
    // and not fixed pixel offsets.
    const QPoint onFirstCover = delegate->coverRect(firstCell).center().toPoint();
    const QPoint onSecondCover = delegate->coverRect(view->visualRect(model->index(1, 0))).center().toPoint();
    const QPoint underFirstCover(onFirstCover.x(), firstCell.bottom() - 2); // the lines, not the cover

    QTest::mouseMove(view->viewport(), underFirstCover);
    QTest::qWait(40);
    EXPECT_EQ(delegate->lift(first), 0.0) << "only the cover lifts, not the lines under it";

    QTest::mouseMove(view->viewport(), onFirstCover);
    // Read straight after the move, before the event loop has run the animation, so the lift must
    // still be zero.
    EXPECT_EQ(delegate->lift(first), 0.0) << "the lift is animated, not jumped to";
    // Needs one value strictly between 0 and 1; a lift that jumped from 0 to 1 would never satisfy
    // it.
    EXPECT_TRUE(waitUntil([&] { return delegate->lift(first) > 0 && delegate->lift(first) < 1; }));
    EXPECT_TRUE(waitUntil([&] { return delegate->lift(first) == 1.0; }));

    // Moving on: the first settles back while the second lifts.
    QTest::mouseMove(view->viewport(), onSecondCover);
    // Both ends are tested in one condition, which requires that the two lifts are tracked per
    // book and can run at the same time.
    EXPECT_TRUE(waitUntil([&] { return delegate->lift(first) == 0.0 && delegate->lift(second) == 1.0; }));

    // Another order puts another book under the still pointer: that one lifts, the moved one rests.
    runTask(store->updateSort(BookSort::title, SortDirection::descending));
    ASSERT_TRUE(waitForIdle());
    // The pointer stays over row 1 and no mouse event is sent, so the hover has to be worked out
    // again from the model change alone.
    const qint64 nowSecond = model->book(1)->id;
    ASSERT_NE(nowSecond, second);
    EXPECT_TRUE(waitUntil([&] { return delegate->lift(second) == 0.0 && delegate->lift(nowSecond) == 1.0; }));
}

TEST_F(BookViewsTest, ALiftedCoverIsDrawnWholeAndLeavesNothingBehindWhenItSettles)
{
    CatalogBookGrid &shown = showGrid();
    QListView *view = shown.view();
    auto *delegate = static_cast<CatalogBookPosterDelegate *>(view->itemDelegate());
    ASSERT_TRUE(waitUntil([&] { return images->pendingDecodes() == 0; }));
    // Cover fades must be over before pictures are compared, or two grabs taken moments apart
    // would differ for that reason.
    QTest::qWait(CatalogCoverImages::kFadeDuration + 100);
    const qint64 first = model->book(0)->id;
    const QRect firstCell = view->visualRect(model->index(0, 0));
    // The lifted cover and its deeper shadow reach past the cell, into its neighbour's margin.
    const QRect reached = delegate->liftedArea(firstCell);
    EXPECT_GT(reached.right(), firstCell.right());

    // What is on screen (the window's backing store) around the cell, against a fresh paint of
    // the whole grid.
    const auto onScreenAndPainted = [&] {
        const QPoint corner = view->viewport()->mapTo(view->window(), QPoint(0, 0));
        // grabWindow copies the pixels already on screen, while grab() further down renders the
        // viewport anew. The two differ exactly where a needed repaint was not requested.
        const QImage onScreen = view->window()
                                    ->windowHandle()
                                    ->screen()
                                    ->grabWindow(view->window()->winId(), corner.x(), corner.y(),
                                                 view->viewport()->width(), view->viewport()->height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        // Both images use the same pixel format, so that QImage equality compares colours and not
        // storage.
        const QImage painted = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Two extra pixels on each side catch stray edges, and the intersection keeps the area
        // inside the viewport for a cell at its border.
        const QRect around = reached.adjusted(-2, -2, 2, 2) & QRect(QPoint(0, 0), painted.size());
        return std::pair(onScreen.copy(around), painted.copy(around));
    };

    QTest::mouseMove(view->viewport(), delegate->coverRect(firstCell).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return delegate->lift(first) == 1.0; }));
    // The lift value reaches its end before the last frame is shown, so a short wait lets that
    // frame get to the screen.
    QTest::qWait(50);
    {
        const auto [onScreen, painted] = onScreenAndPainted();
        EXPECT_EQ(onScreen, painted) << "the lifted cover is cut at its cell's edge";
    }

    // The pointer moves to the text lines of the same cell, so the cover settles although the cell
    // is still hovered.
    QTest::mouseMove(view->viewport(), QPoint(firstCell.center().x(), firstCell.bottom() - 2));
    ASSERT_TRUE(waitUntil([&] { return delegate->lift(first) == 0.0; }));
    QTest::qWait(50);
    {
        const auto [onScreen, painted] = onScreenAndPainted();
        EXPECT_EQ(onScreen, painted) << "the settled cover left some of its lift on screen";
    }
}

TEST_F(BookViewsTest, ThePageLoadsWhenARowNearTheEndComesIntoView)
{
    const struct {
        const char *name;
        bool grid;
    } cases[] = {{"grid", true}, {"list", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Holds for the second case only: the grid case left 100 books behind, and the test needs
        // a list of 50 again.
        if (store->books().size() > 50) {
            // Another order, a new list of one page, for the next view: a reload of the list
            // shown keeps its pages.
            const SortDirection other = store->sortDirection() == SortDirection::ascending ? SortDirection::descending
                                                                                           : SortDirection::ascending;
            runTask(store->updateSort(BookSort::title, other));
            ASSERT_TRUE(waitForIdle());
        }
        ASSERT_EQ(store->books().size(), 50u);
        QAbstractItemView *view = c.grid ? static_cast<QAbstractItemView *>(showGrid().view())
                                         : static_cast<QAbstractItemView *>(showList().view());
        // Refers into the view created just above, so it is valid only until the views are reset
        // at the end of the case.
        VisibleRangeDriver &driver = c.grid ? *grid->visibleRange() : *list->visibleRange();
        const qsizetype before = requestCount();

        // Down to row 39 at the bottom: rows before the last ten ask for nothing.
        view->scrollTo(model->index(39, 0), QAbstractItemView::PositionAtBottom);
        settle(driver);
        ASSERT_TRUE(driver.visibleRows().contains(39));
        ASSERT_FALSE(driver.visibleRows().contains(40));
        EXPECT_TRUE(bookPageRequestsSince(before).isEmpty());

        // Row 40 comes into view: one request, for page 1.
        view->scrollTo(model->index(40, 0), QAbstractItemView::PositionAtBottom);
        settle(driver);
        ASSERT_TRUE(waitForIdle());
        // Pages are numbered from zero, so 1 is the second page. Comparing the whole list also
        // rules out a repeated request while rows 40 and up stay visible.
        EXPECT_EQ(bookPageRequestsSince(before), QList<int>{1});
        EXPECT_EQ(store->books().size(), 100u);
        grid.reset();
        list.reset();
    }
}

TEST_F(BookViewsTest, TheBusyIndicatorShowsWhileAPageLoads)
{
    CatalogBookGrid &shown = showGrid();
    EXPECT_FALSE(shown.loadingMoreIndicator()->isVisible());
    // Holding the reply keeps the page in its loading state for as long as the test needs. The
    // fault applies to one request only, so later ones are answered as usual.
    const auto held = std::make_shared<HeldReplies>();
    server->injectFault("GET", u"/api/v1/app/books"_s, FakeFault::held(held), 1);
    // The task is kept and not run to its end here; loading has already begun when the call
    // returns, which the next check relies on.
    auto more = store->loadMoreIfNeeded(store->books().back().id);
    ASSERT_TRUE(store->loadingMore());
    EXPECT_TRUE(shown.loadingMoreIndicator()->isVisible());
    // The reply has to be released before the task is run to its end, or the wait for it would not
    // finish.
    held->release();
    runTask(std::move(more));
    EXPECT_FALSE(shown.loadingMoreIndicator()->isVisible());
}

TEST_F(BookViewsTest, AClickOrReturnOpensTheBook)
{
    const struct {
        const char *name;
        bool grid;
    } cases[] = {{"grid", true}, {"list", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store->setPath({});
        QAbstractItemView *view = c.grid ? static_cast<QAbstractItemView *>(showGrid().view())
                                         : static_cast<QAbstractItemView *>(showList().view());
        QObject *widget = c.grid ? static_cast<QObject *>(grid.get()) : static_cast<QObject *>(list.get());
        // The string form of the signal is used because the grid and the list are handled here as
        // plain QObject pointers, which offer no common member to point to. The signature text
        // must match the declaration, since it is looked up at run time.
        QSignalSpy activated(widget, SIGNAL(activated(qint64)));

        const QModelIndex third = model->index(2, c.grid ? 0 : CatalogBookListModel::TitleColumn);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(third).center());
        EXPECT_EQ(openedBook(), model->book(2)->id);
        ASSERT_EQ(activated.size(), 1);
        // takeFirst also empties the spy.
        EXPECT_EQ(activated.takeFirst().at(0).toLongLong(), model->book(2)->id);
        // No selection may remain after opening, so a row does not look chosen when the user comes
        // back.
        EXPECT_FALSE(view->selectionModel()->hasSelection());

        // Back, and the same row again opens it again.
        store->goBack();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(third).center());
        EXPECT_EQ(openedBook(), model->book(2)->id);
        EXPECT_FALSE(view->selectionModel()->hasSelection());

        // The keyboard: an arrow moves on, Return opens the current book.
        store->goBack();
        view->setFocus();
        view->setCurrentIndex(model->index(0, third.column()));
        // The next book is to the right in the grid and below in the list; both keys must lead to
        // row 1.
        QTest::keyClick(view, c.grid ? Qt::Key_Right : Qt::Key_Down);
        EXPECT_EQ(view->currentIndex().row(), 1);
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_EQ(openedBook(), model->book(1)->id);
        EXPECT_FALSE(view->selectionModel()->hasSelection());
        grid.reset();
        list.reset();
    }
}

TEST_F(BookViewsTest, TheMenuKeyAndARightClickAskForTheBooksMenu)
{
    const struct {
        const char *name;
        bool grid;
    } cases[] = {{"grid", true}, {"list", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QAbstractItemView *view = c.grid ? static_cast<QAbstractItemView *>(showGrid().view())
                                         : static_cast<QAbstractItemView *>(showList().view());
        QObject *widget = c.grid ? static_cast<QObject *>(grid.get()) : static_cast<QObject *>(list.get());
        QSignalSpy asked(widget, SIGNAL(contextMenuRequested(qint64, QPoint)));

        const int column = c.grid ? 0 : CatalogBookListModel::TitleColumn;
        view->setFocus();
        view->setCurrentIndex(model->index(3, column));
        // The event is sent to the view with a position of (0, 0), which is not over row 3. The
        // book therefore has to come from the current index and not from the position.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), view->mapToGlobal(QPoint(0, 0)));
        QApplication::sendEvent(view, &key);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.takeFirst().at(0).toLongLong(), model->book(3)->id);

        // A right click reaches the view through its viewport.
        const QPoint onRow = view->visualRect(model->index(1, column)).center();
        // The current row is still 3 while the click is on row 1, so this shows that the mouse
        // position wins over the current index.
        QContextMenuEvent mouse(QContextMenuEvent::Mouse, onRow, view->viewport()->mapToGlobal(onRow));
        QApplication::sendEvent(view->viewport(), &mouse);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.takeFirst().at(0).toLongLong(), model->book(1)->id);
        EXPECT_TRUE(store->path().empty() || store->path().back().kind() != CatalogRoute::Kind::book)
            << "a menu request opens nothing";
        grid.reset();
        list.reset();
    }

    // An empty area of the list asks for no menu: a search for one title leaves a few rows.
    runTask(store->applySearch(store->books().front().title));
    ASSERT_TRUE(waitForIdle());
    ASSERT_FALSE(store->books().empty());
    // With fewer than five rows the bottom of the 400 pixel high list stays empty, which the point
    // used below depends on.
    ASSERT_LT(store->books().size(), 5u);
    CatalogBookList &shown = showList();
    QSignalSpy asked(&shown, &CatalogBookList::contextMenuRequested);
    // Five pixels above the viewport's bottom edge, where no row reaches, so the position maps to
    // no book.
    const QPoint below(20, shown.view()->viewport()->height() - 5);
    QContextMenuEvent empty(QContextMenuEvent::Mouse, below, shown.view()->viewport()->mapToGlobal(below));
    QApplication::sendEvent(shown.view()->viewport(), &empty);
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(BookViewsTest, TheListShowsItsColumns)
{
    CatalogBookList &shown = showList();
    QHeaderView *header = shown.view()->horizontalHeader();
    QStringList titles;
    for (int section = 0; section < header->count(); ++section)
        titles << model->headerData(section, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{u"Cover"_s, u"Title"_s, u"Author"_s, u"Status"_s, u"Format"_s}));
    // The cover column is as wide as a cover, or wider where its heading needs it (with the
    // margins on both sides that keep it apart from "Title").
    const int coverWidth = header->sectionSize(CatalogBookListModel::CoverColumn);
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    EXPECT_GE(coverWidth, 48);
    // Four margins are two on each side of the heading. The text is measured with the header's own
    // font, so the check holds for whatever font is in use.
    EXPECT_GE(coverWidth, header->fontMetrics().horizontalAdvance(u"Cover"_s) + 4 * headerMargin);
    EXPECT_EQ(header->sectionSize(CatalogBookListModel::FormatColumn), 75);
    EXPECT_FALSE(shown.view()->isSortingEnabled());
    EXPECT_FALSE(shown.view()->accessibleName().isEmpty());
}

// Checks the wrapping helper on its own, without a view: at most the given number of lines come
// back, and text that does not fit ends in an ellipsis on the last one. The exact break points
// depend on the default font, so only the line count and the ending are compared.
TEST(PosterText, TitlesWrapToTwoLinesAndStayLiteral)
{
    const QFont font;
    const QString literal = u"<img src=x>&Co"_s;
    EXPECT_EQ(CatalogBookPosterDelegate::wrappedLines(literal, font, 1000, 2), QStringList{literal});
    const QString longTitle = u"A very long title that certainly needs more than two lines at this width"_s;
    const QStringList lines = CatalogBookPosterDelegate::wrappedLines(longTitle, font, 120, 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(u"…"_s));
    // An empty title gives no lines at all, not a list with one empty line.
    EXPECT_TRUE(CatalogBookPosterDelegate::wrappedLines(QString(), font, 120, 2).isEmpty());
}

} // namespace
