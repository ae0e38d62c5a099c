/*
 * Drives the series index, as a grid of cards and as an expandable list, against a store signed in
 * to a fake server, and checks both what the screen shows and which requests it causes. A screen
 * test signs in, loads the series section, and then builds a view over that store. To count
 * requests, a test notes the length of the server's log as a mark, acts on the view, and looks at
 * the entries from the mark on. Faults injected into the server make a reply fail or hold it back,
 * so that failed and loading states stay long enough to be seen.
 */
#include "IndexScreenTesting.h"

#include "browse/CatalogCoverGridLayout.h"
#include "browse/CatalogSeriesIndexModel.h"
#include "browse/CatalogSeriesIndexView.h"
#include "kit/CatalogContentUnavailable.h"
#include "model/CoverRevision.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace tobrin;
using namespace tobrin::test;

namespace {

// The count line uses one plural form for every count, so a single book reads "1 books". A series
// number drops a zero fraction (3.0 gives 3) and is rounded to two decimals (1.257 gives 1.26).
// Zero is a number like the others and gets its line; only an absent one does not.
TEST(CatalogSeriesIndexModelTest, textsOfCardsAndBookRows)
{
    EXPECT_EQ(CatalogSeriesIndexModel::seriesCountLine(1), u"1 books"_s);
    EXPECT_EQ(CatalogSeriesIndexModel::seriesCountLine(0), u"0 books"_s);
    EXPECT_EQ(CatalogSeriesIndexModel::seriesCountLine(12), u"12 books"_s);
    const struct {
        std::optional<double> number;
        QString line;
    } numbers[] = {
        {std::nullopt, QString()}, {3.0, u"Book 3"_s}, {2.5, u"Book 2.5"_s},
        {1.257, u"Book 1.26"_s},   {0.0, u"Book 0"_s},
    };
    for (const auto &c : numbers)
        EXPECT_EQ(CatalogSeriesIndexModel::seriesNumberLine(c.number), c.line) << c.line.toStdString();
}

class SeriesIndexTest : public IndexScreenTest {
protected:
    // Assigning server replaces whatever the base class set up from its two counts. This has to
    // happen before signInNow, which signs in to the server held at that moment.
    SeriesIndexTest()
        : IndexScreenTest(120, 40)
    {
        // Several series, one of them long enough to page.
        FakeLibraryOptions options;
        options.bookCount = 160;
        options.seriesCount = 8;
        options.seed = 3;
        server = std::make_unique<FakeVellacorServer>(FakeLibrary::generate(options));
    }

    // Requests for one series' books since `from`.
    int seriesBookRequestsSince(qsizetype from, const QString &name) const
    {
        int count = 0;
        const QList<RecordedRequest> &all = server->requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            // The page asked for is not looked at, so later pages of the same series count too: a
            // first and a second page give 2.
            if (all[i].path == u"/api/v1/app/books"_s && all[i].query().queryItemValue(u"series"_s) == name)
                ++count;
        }
        return count;
    }

    // The books whose cover image was asked for since `from` (the cover, or its thumbnail when
    // that fails), each once, in ascending order.
    QList<qint64> coverRequestsSince(qsizetype from) const
    {
        // A cover that falls back to its thumbnail makes two requests for one book, hence the
        // check for ids already listed. Requests for 12/cover, 12/thumbnail and 5/cover give 5,
        // 12. Sorting makes the result independent of the order in which the requests arrived.
        QList<qint64> ids;
        static const QRegularExpression thumbnail(u"^/api/v1/media/book/(\\d+)/(cover|thumbnail)$"_s);
        const QList<RecordedRequest> &all = server->requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            const QRegularExpressionMatch match = thumbnail.match(all[i].path);
            if (match.hasMatch() && !ids.contains(match.captured(1).toLongLong()))
                ids << match.captured(1).toLongLong();
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Needs signInNow first, since the store is created there. A failed ASSERT in here ends only
    // this helper, not the test that called it.
    void loadSeries()
    {
        runTask(store->selectSection(CatalogSection::series));
        ASSERT_TRUE(waitUntil([&] { return !store->loadingIndex() && !store->series().empty(); }));
    }

    // The series screen in list mode, shown, over the loaded series.
    std::unique_ptr<CatalogSeriesIndexView> showSeriesList()
    {
        signInNow();
        loadSeries();
        // Set before the view is built, so that it comes up as a list and has a tree to expand.
        preferences->setViewMode(CatalogViewMode::list);
        auto screen = std::make_unique<CatalogSeriesIndexView>(*store, context);
        // The tester checks the model's signals and structure on changes from here on and aborts
        // the run at the first inconsistency. It is attached before the screen is shown so that
        // changes caused by showing are covered too.
        watchModel(screen->model());
        showScreen(*screen);
        return screen;
    }

    // Gives an invalid index when no row has the name. Models also read an invalid index as their
    // root, so rowCount of a missing row would count the series instead of a series' books.
    static QModelIndex rowNamed(CatalogSeriesIndexModel &model, const QString &name)
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.index(row, 0).data().toString() == name)
                return model.index(row, 0);
        }
        return {};
    }
};

// A first page the server fails to give is said in the screen itself with Try Again, never as an
// alert; a later visit shows loading, then cards.
TEST_F(SeriesIndexTest, aFailedFirstPageIsSaidInTheScreenThenLoadingThenCards)
{
    signInNow();
    server->injectFault("GET", u"/api/v1/app/series"_s, FakeFault::answering(503));
    runTask(store->selectSection(CatalogSection::series));
    // loadSeries would not do here: it also waits for a non-empty list, which a failed load does
    // not bring.
    ASSERT_TRUE(waitUntil([&] { return !store->loadingIndex(); }));
    {
        // Confined to this block, so the screen that showed the failure is gone before the second
        // visit builds its own.
        CatalogSeriesIndexView failed(*store, context);
        showScreen(failed);
        EXPECT_EQ(failed.state(), CatalogIndexFrame::State::failed);
        EXPECT_EQ(failed.failure()->title(), u"Could not load series"_s);
        EXPECT_EQ(failed.failure()->symbol(), u"xmark.circle"_s);
        // Checked before the dereference below. The failure of a list is kept apart from
        // lastError, which has to stay empty for no alert to appear.
        ASSERT_TRUE(store->indexFailure().has_value());
        EXPECT_EQ(failed.failure()->description(), *store->indexFailure());
        EXPECT_EQ(failed.subtitle(), QString()) << "a count of what did not load";
        EXPECT_FALSE(store->lastError().has_value()) << "no alert";
        // isVisible is true only when the ancestors are shown as well, which is why this screen
        // had to be put on display first.
        EXPECT_TRUE(failed.failure()->actionButton()->isVisible());
    }

    server->clearFaults();
    const auto firstPage = std::make_shared<HeldReplies>();
    server->injectFault("GET", u"/api/v1/app/series"_s, FakeFault::held(firstPage), 1);
    // The task is kept rather than passed to runTask at once, because runTask would wait for a
    // reply that is held until the release further down.
    auto select = store->selectSection(CatalogSection::series);
    // Waits for the request to reach the server as well as for the loading flag, so that there is
    // a reply to release.
    ASSERT_TRUE(waitUntil([&] { return store->loadingIndex() && firstPage->waiting() == 1; }));
    CatalogSeriesIndexView screen(*store, context);
    watchModel(screen.model());
    EXPECT_EQ(screen.state(), CatalogIndexFrame::State::loading);
    EXPECT_EQ(screen.loadingLabel(), u"Loading series…"_s);
    // The release has to come before runTask, or the task could not finish.
    firstPage->release();
    runTask(std::move(select));
    ASSERT_TRUE(waitUntil([&] { return screen.state() == CatalogIndexFrame::State::grid; }));
    EXPECT_EQ(screen.subtitle(), QString::number(store->series().size()) + u" Series"_s);
    // An ASSERT, because the loop uses the model's rows as positions in the store's list and would
    // read past its end if the model had more.
    ASSERT_EQ(screen.model()->rowCount(), int(store->series().size()));
    for (int row = 0; row < screen.model()->rowCount(); ++row) {
        const SeriesSummary &series = store->series()[std::size_t(row)];
        const QModelIndex card = screen.model()->index(row, 0);
        EXPECT_EQ(card.data().toString(), series.seriesName);
        EXPECT_EQ(card.data(CatalogSeriesIndexModel::CountLineRole).toString(),
                  CatalogSeriesIndexModel::seriesCountLine(series.bookCount));
        // The read line is books read over books in all: 3 read of 12 gives "3/12".
        EXPECT_EQ(card.data(CatalogSeriesIndexModel::ReadLineRole).toString(),
                  QString::number(series.booksRead) + u'/' + QString::number(series.bookCount));
    }
}

TEST_F(SeriesIndexTest, aCardOpensItsSeriesInSeriesOrder)
{
    signInNow();
    loadSeries();
    preferences->setViewMode(CatalogViewMode::grid);
    CatalogSeriesIndexView screen(*store, context);
    showScreen(screen);
    const QString name = store->series().front().seriesName;
    const QModelIndex card = screen.model()->index(0, 0);
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the view
    // itself.
    QTest::mouseClick(screen.gridView()->viewport(), Qt::LeftButton, {}, screen.gridView()->visualRect(card).center());
    ASSERT_TRUE(waitUntil([&] { return topCollection().has_value(); }));
    EXPECT_EQ(topCollection()->title, name);
    EXPECT_EQ(topCollection()->scope, CatalogScope::series(name));
    // The collection has to carry its own default order, so that a series opens by number.
    EXPECT_EQ(topCollection()->defaultSort, BookSort::seriesNumber);
    EXPECT_EQ(topCollection()->defaultDirection, SortDirection::ascending);
}

TEST_F(SeriesIndexTest, theGridFitsCardsToAtLeast150)
{
    signInNow();
    loadSeries();
    preferences->setViewMode(CatalogViewMode::grid);
    CatalogSeriesIndexView screen(*store, context);
    showScreen(screen, QSize(800, 600));
    // The terms add up to the viewport's width less 20: a viewport of 772 gives 772 + 28 - 48 =
    // 752.
    const double available = screen.gridView()->viewport()->width() + 2 * 14 - 48;
    for (const double preferred : {110.0, 150.0, 200.0}) {
        // Changed while the screen is up, so the layout has to follow the preference without a new
        // view. The minimum lifts 110 to 150 and leaves 150 and 200 as they are.
        preferences->setCoverWidth(preferred);
        const CatalogCoverGridLayout expected(available, 20, std::max(preferred, 150.0));
        EXPECT_EQ(screen.gridLayout(), expected) << preferred;
        const QRect first = screen.gridView()->visualRect(screen.model()->index(0, 0));
        const QRect second = screen.gridView()->visualRect(screen.model()->index(1, 0));
        // The step between two cards is the cover width cut to whole pixels plus 20, so 163.7
        // gives 183. This holds only while the first two cards share a row.
        EXPECT_EQ(second.left() - first.left(), int(expected.coverWidth) + 20) << preferred;
    }
}

TEST_F(SeriesIndexTest, expandingLoadsTheSeriesBooksOnceAndABookOpensAboveItsSeries)
{
    const std::unique_ptr<CatalogSeriesIndexView> screen = showSeriesList();
    QTreeView *tree = screen->treeView();
    const QString name = store->series().front().seriesName;
    const QModelIndex row = rowNamed(*screen->model(), name);
    ASSERT_TRUE(row.isValid());
    // Nothing is asked for by a row that is merely shown.
    QTest::qWait(50);
    // Counted from 0, so requests made during sign-in and while loading the section are included.
    EXPECT_EQ(seriesBookRequestsSince(0, name), 0);

    const qsizetype mark = requestCount();
    tree->expand(row);
    ASSERT_TRUE(waitUntil([&] { return store->seriesBooks().contains(name); }));
    // While the first page loads, a progress row stands among the children. The row count is
    // compared with the book count only after loading has ended.
    ASSERT_TRUE(waitUntil([&] { return !store->seriesBooksLoading().contains(name); }));
    EXPECT_EQ(seriesBookRequestsSince(mark, name), 1);
    // A copy, so the comparisons below do not depend on later changes in the store.
    const std::vector<BookSummary> books = store->seriesBooks().value(name);
    ASSERT_FALSE(books.empty());
    ASSERT_EQ(screen->model()->rowCount(row), int(books.size()));
    for (int i = 0; i < int(books.size()); ++i) {
        const QModelIndex child = screen->model()->index(i, 0, row);
        EXPECT_EQ(child.data().toString(), books[std::size_t(i)].title);
        EXPECT_EQ(child.data(CatalogSeriesIndexModel::SeriesNumberRole).toString(),
                  CatalogSeriesIndexModel::seriesNumberLine(books[std::size_t(i)].seriesNumber));
    }

    tree->collapse(row);
    tree->expand(row);
    // A request that must not come cannot be waited for, so the event loop runs for a fixed time
    // before the count. The mark is still the one from before the first expansion, hence 1 and not
    // 0.
    QTest::qWait(100);
    EXPECT_EQ(seriesBookRequestsSince(mark, name), 1);

    // A click on a book row opens its page above the series' collection.
    const QModelIndex first = screen->model()->index(0, 0, row);
    // Brings the row into the viewport, since a click at the position of a row outside it would
    // miss.
    tree->scrollTo(first);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(first).center());
    // An ASSERT, because the last two entries of the path are read next. Taking the book off the
    // path leaves its series on top.
    ASSERT_GE(store->path().size(), 2u);
    const CatalogRoute &top = store->path().back();
    EXPECT_EQ(top.kind(), CatalogRoute::Kind::book);
    EXPECT_EQ(top.id(), books.front().id);
    const CatalogRoute &below = store->path()[store->path().size() - 2];
    ASSERT_EQ(below.kind(), CatalogRoute::Kind::collection);
    EXPECT_EQ(below.collection().scope, CatalogScope::series(name));
}

// One series long enough for three pages of its books.
class LongSeriesIndexTest : public SeriesIndexTest {
protected:
    // The base constructor has already put its eight-series server in place; this one takes over
    // before anything signs in.
    LongSeriesIndexTest()
    {
        FakeLibraryOptions options;
        options.bookCount = 600;
        options.seriesCount = 1;
        options.seed = 5;
        server = std::make_unique<FakeVellacorServer>(FakeLibrary::generate(options));
    }
};

TEST_F(LongSeriesIndexTest, onlyTheLastLoadedBookOfASeriesAsksForItsNextPage)
{
    const std::unique_ptr<CatalogSeriesIndexView> screen = showSeriesList();
    QTreeView *tree = screen->treeView();
    const QString name = store->series().front().seriesName;
    // Guards the meaning of the test: two pages of 50 make 100, so there must be more books than
    // that for an unwanted third request to be possible.
    ASSERT_GT(store->series().front().bookCount, 100);
    const QModelIndex row = rowNamed(*screen->model(), name);
    ASSERT_TRUE(row.isValid());

    const qsizetype mark = requestCount();
    tree->expand(row);
    // value gives an empty list for a series not loaded yet, so the condition is simply false
    // until the first page arrives.
    ASSERT_TRUE(waitUntil([&] { return store->seriesBooks().value(name).size() == 50; }));
    ASSERT_TRUE(waitUntil([&] { return !store->seriesBooksLoading().contains(name); }));
    // The first books are on screen, the 50th is not: nothing more is asked for.
    QTest::qWait(100);
    EXPECT_EQ(seriesBookRequestsSince(mark, name), 1);

    // Rows shown one by one up to the one before the last change nothing either.
    tree->scrollTo(screen->model()->index(40, 0, row), QAbstractItemView::PositionAtBottom);
    QTest::qWait(100);
    EXPECT_EQ(seriesBookRequestsSince(mark, name), 1);

    // The last loaded book coming into view asks for the second page, once.
    tree->scrollTo(screen->model()->index(49, 0, row), QAbstractItemView::PositionAtBottom);
    ASSERT_TRUE(waitUntil([&] { return store->seriesBooks().value(name).size() == 100; }));
    ASSERT_TRUE(waitUntil([&] { return !store->seriesBooksLoading().contains(name); }));
    QTest::qWait(100);
    // One request from expanding and one from reaching book 49. That row may still be in view, but
    // it is no longer the last loaded one, so it must not ask again.
    EXPECT_EQ(seriesBookRequestsSince(mark, name), 2);
    EXPECT_EQ(screen->model()->rowCount(row), 100);
}

TEST_F(SeriesIndexTest, aFailedFirstPageShowsNothingAndReExpandingAsksAgain)
{
    const std::unique_ptr<CatalogSeriesIndexView> screen = showSeriesList();
    const QString name = store->series().front().seriesName;
    const QModelIndex row = rowNamed(*screen->model(), name);
    // Injected only after the list is up, so that sign-in and the series themselves load normally.
    server->injectFault("GET", u"/api/v1/app/books"_s, FakeFault::answering(503));
    const qsizetype mark = requestCount();

    screen->treeView()->expand(row);
    // The request is awaited first. Before the load begins the series is not in the loading set
    // either, so the second wait alone could pass at once.
    ASSERT_TRUE(waitUntil([&] { return seriesBookRequestsSince(mark, name) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !store->seriesBooksLoading().contains(name); }));
    EXPECT_EQ(screen->model()->rowCount(row), 0);
    // A series' books are a load like any list's: no alert, and expanding again asks again.
    EXPECT_FALSE(store->lastError().has_value());

    server->clearFaults();
    screen->treeView()->collapse(row);
    screen->treeView()->expand(row);
    ASSERT_TRUE(waitUntil([&] { return store->seriesBooks().contains(name); }));
    // The failed request and its repeat. The failure must not be remembered as a finished, empty
    // load.
    EXPECT_EQ(seriesBookRequestsSince(mark, name), 2);
    EXPECT_GT(screen->model()->rowCount(row), 0);
}

TEST_F(SeriesIndexTest, whileTheFirstBooksLoadTheRowShowsOnlyProgress)
{
    const std::unique_ptr<CatalogSeriesIndexView> screen = showSeriesList();
    const QString name = store->series().front().seriesName;
    const QModelIndex row = rowNamed(*screen->model(), name);
    QUrlQuery ofTheSeries;
    ofTheSeries.addQueryItem(u"series"_s, name);
    const auto firstBooks = std::make_shared<HeldReplies>();
    // The series name, percent-encoded as in a request, is part of the fault's address, so that
    // the reply held back is the one for this series.
    server->injectFault("GET", u"/api/v1/app/books?"_s + ofTheSeries.toString(QUrl::FullyEncoded),
                        FakeFault::held(firstBooks), 1);
    screen->treeView()->expand(row);
    ASSERT_TRUE(waitUntil([&] { return store->seriesBooksLoading().contains(name) && firstBooks->waiting() == 1; }));
    ASSERT_EQ(screen->model()->rowCount(row), 1);
    const QModelIndex progress = screen->model()->index(0, 0, row);
    EXPECT_EQ(screen->model()->kind(progress), CatalogSeriesIndexModel::Kind::progress);
    // Tells the progress of a first page from that of a later one.
    EXPECT_TRUE(progress.data(CatalogSeriesIndexModel::FirstPageRole).toBool());
    firstBooks->release();
    ASSERT_TRUE(waitUntil([&] { return !store->seriesBooksLoading().contains(name); }));
    // The progress row must have given way to the books, not stayed beside them.
    for (int i = 0; i < screen->model()->rowCount(row); ++i)
        EXPECT_EQ(screen->model()->kind(screen->model()->index(i, 0, row)), CatalogSeriesIndexModel::Kind::book);
}

TEST_F(SeriesIndexTest, aCardAsksForItsFirstCoverBookOnlyAndNotAgainForACoverTheGridHas)
{
    signInNow();
    loadSeries();
    // The book grid has loaded the cover of the first series' cover book.
    const SeriesSummary first = store->series().front();
    ASSERT_FALSE(first.coverBooks.empty());
    const qint64 coverBook = first.coverBooks.front().bookID;
    std::optional<BookSummary> summary = store->summary(coverBook);
    // The store may not hold the cover book yet. Loading the series' books is then the way to its
    // summary; if it is not among them, the ASSERT below ends the test.
    if (!summary) {
        runTask(store->loadSeriesBooksIfNeeded(first.seriesName));
        for (const BookSummary &book : store->seriesBooks().value(first.seriesName)) {
            if (book.id == coverBook)
                summary = book;
        }
    }
    ASSERT_TRUE(summary.has_value());
    // The book and the series' cover entry must lead to the same revision, otherwise the cover
    // loaded next would not be the one the card is about.
    EXPECT_EQ(summary->coverRevision(), coverRevision(first.coverBooks.front().coverUpdatedOn));
    runTask(store->loadCover(coverBook, summary->coverRevision()));
    ASSERT_TRUE(store->covers().contains(coverBook));

    // A second series without cover books.
    std::vector<SeriesSummary> series = store->series();
    ASSERT_GE(series.size(), 2u);
    series[1].coverBooks.clear();
    // Goes straight into the store's state, through the setter that IndexStore makes public, so no
    // server data has to lack covers.
    store->setSeries(series);

    // Taken after loadCover, so that its own request is not held against the grid.
    const qsizetype mark = requestCount();
    preferences->setViewMode(CatalogViewMode::grid);
    CatalogSeriesIndexView screen(*store, context);
    watchModel(screen.model());
    showScreen(screen, QSize(900, 700));
    EXPECT_EQ(screen.model()->index(1, 0).data(CatalogSeriesIndexModel::BookIDRole).toLongLong(), 0);
    EXPECT_EQ(screen.model()->index(1, 0).data(CatalogSeriesIndexModel::CoverRevisionRole).toString(), u"none"_s);
    // Each card on screen asks for its own first cover book, once; the one the grid has, never.
    QList<qint64> expected;
    for (int row = 0; row < screen.model()->rowCount(); ++row) {
        const QModelIndex card = screen.model()->index(row, 0);
        // Cards outside the viewport are left out, as only those on screen are expected to ask.
        if (!screen.gridView()->visualRect(card).intersects(screen.gridView()->viewport()->rect()))
            continue;
        const qint64 id = card.data(CatalogSeriesIndexModel::BookIDRole).toLongLong();
        // An id of 0 is a series without cover books. With ids 7, 0 and 4 on screen and 7 already
        // loaded, only 4 is expected.
        if (id > 0 && id != coverBook)
            expected << id;
    }
    // With nothing expected, the comparison below would pass without a single cover having been
    // asked for.
    ASSERT_FALSE(expected.isEmpty());
    std::sort(expected.begin(), expected.end());
    const auto asked = [&] { return coverRequestsSince(mark); };
    // Waits for enough requests, then a little longer for surplus ones, before the lists are
    // compared exactly. Being an EXPECT, a timeout still lets the comparison print both lists.
    EXPECT_TRUE(waitUntil([&] { return asked().size() >= expected.size(); }));
    QTest::qWait(100);
    EXPECT_EQ(asked(), expected);
    EXPECT_FALSE(asked().contains(coverBook));
}

} // namespace
