// Scrolling All Books in the assembled catalogue window as a user does right after Tobrin opens
// with a kept session: the cached first page is on screen at once, the user goes down to its end
// (the wheel, End, Page Down) while the start's own refresh is still under way or once it has
// ended, and the next pages must come without scrolling back up, down to the last book.

#include "CatalogShellFixture.h"

#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookListModel.h"
#include "browse/CatalogCollectionView.h"
#include "browse/CatalogNextPageFailure.h"
#include "browse/VisibleRangeDriver.h"
#include "library/CatalogThumbnails.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "support/ListDifference.h"
#include "support/WaitFor.h"

#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tobrin {
namespace {

const auto kBooksPath = u"/api/v1/app/books"_s;
const auto kCoverPaths = u"/api/v1/media/book/*"_s;

enum class Input { wheel, end, pageDown };

struct ScrollCase {
    const char *name;
    Input input;
    bool duringStart; // scrolled while the start's own refresh is under way, else once it ended
};

void PrintTo(const ScrollCase &c, std::ostream *out)
{
    *out << c.name;
}

class CatalogScrollingTest : public test::CatalogShellFixture, public testing::WithParamInterface<ScrollCase> {
protected:
    CatalogScrollingTest()
    {
        test::FakeLibraryOptions library;
        library.bookCount = 300;
        server.library() = test::FakeLibrary::generate(library);
    }

    // Starts the application over a new store with the kept session and shows its window;
    // `shown` is the All Books grid once it is on screen (null when it never comes).
    TobrinApplication &launchShowingTheGrid(CatalogBookGrid *&shown)
    {
        TobrinApplication &application = launch(makeStore());
        showActive(application.catalogWindow());
        shown = nullptr;
        const bool onScreen = tobrin::test::waitFor(
            [&] { return (shown = collectionGrid(application.catalogWindow())) && shown->isVisible(); }, 10000);
        if (!onScreen)
            shown = nullptr;
        return application;
    }

    // The pages of All Books (50 books each) asked for from request `from` of the log on, in order.
    QList<int> pagesAskedSince(qsizetype from) const
    {
        QList<int> pages;
        const QList<test::RecordedRequest> &all = server.requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            const QUrlQuery query = all[i].query();
            if (all[i].path == kBooksPath && query.queryItemValue(u"size"_s) == u"50"_s)
                pages << query.queryItemValue(u"page"_s).toInt();
        }
        return pages;
    }

    // One step down, as the user gives it: a notch of the wheel, End or Page Down.
    static void stepDown(QListView &view, Input input)
    {
        switch (input) {
        case Input::wheel: {
            const QPointF at = QRectF(view.viewport()->rect()).center();
            QWheelEvent notch(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.viewport(), &notch);
            break;
        }
        case Input::end:
            QTest::keyClick(&view, Qt::Key_End);
            break;
        case Input::pageDown:
            QTest::keyClick(&view, Qt::Key_PageDown);
            break;
        }
    }

    // Goes down with `input` until the view is at the end of what it lists.
    static bool downToTheEnd(QListView &view, Input input)
    {
        QScrollBar *bar = view.verticalScrollBar();
        for (int step = 0; step < 400; ++step) {
            QCoreApplication::processEvents();
            if (bar->maximum() > 0 && bar->value() == bar->maximum())
                return true;
            stepDown(view, input);
        }
        return false;
    }

    // The books whose covers were asked for from request `from` of the log on, in order.
    QList<qint64> coversAskedSince(qsizetype from)
    {
        QList<qint64> ids;
        const QList<test::RecordedRequest> &all = server.requests();
        const QString media = server.options().pathPrefix + kCoverPaths.chopped(1);
        for (qsizetype i = from; i < all.size(); ++i) {
            if (all[i].path.startsWith(media))
                ids << all[i].path.mid(media.size()).section(u'/', 0, 0).toLongLong();
        }
        return ids;
    }

    // Covers are found on this device first, one read after another on one thread: once a read
    // asked for now has answered, every cover asked for before it waits for its download.
    static void letCoverReadsEnd(CatalogStore &store)
    {
        EXPECT_EQ(test::runTask(store.repository()->thumbnail(-1, u"0"_s, {}, false)), std::nullopt);
    }

    // The books on screen in `grid`.
    static QList<qint64> booksInView(CatalogBookGrid &grid)
    {
        QList<qint64> ids;
        grid.visibleRange()->updateNow();
        const QAbstractItemModel &rows = *grid.view()->model();
        for (const int row : grid.visibleRange()->visibleRows())
            ids << rows.index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong();
        return ids;
    }

    // The next `count` covers asked for from request `from` on, in the order the client started
    // their downloads. The downloads held by `held` end one at a time, the oldest first, each
    // once the download that took the place freed by the one before has reached the server
    // (and is held in turn). Downloads run side by side: ended together, the next ones would
    // start together and could reach the server in either order.
    QList<qint64> coversStartedOneByOne(test::HeldReplies &held, qsizetype from, qsizetype count)
    {
        qsizetype ended = 0;
        const bool started = tobrin::test::waitFor(
            [&] {
                const qsizetype asked = coversAskedSince(from).size();
                if (asked >= count)
                    return true;
                if (asked == ended && held.waiting() > 0) {
                    held.releaseOldest();
                    ++ended;
                }
                return false;
            },
            20000);
        EXPECT_TRUE(started) << "the covers asked for were " << ::testing::PrintToString(coversAskedSince(from));
        return coversAskedSince(from).mid(0, count);
    }

    // The downloads `held` holds now end; those that start next are held in turn.
    static void endTheHeldDownloads(test::HeldReplies &held)
    {
        for (qsizetype waiting = held.waiting(); waiting > 0; --waiting)
            held.releaseOldest();
    }

    // Whether the covers of all of `ids` are shown.
    static bool showCovers(const CatalogStore &store, const QList<qint64> &ids)
    {
        return std::all_of(ids.begin(), ids.end(), [&](qint64 id) { return store.covers().contains(id); });
    }
};

TEST_P(CatalogScrollingTest, theNextPagesComeWithoutScrollingBackUpAfterAStartWithAKeptSession)
{
    const ScrollCase &c = GetParam();
    {
        // The session, the account and the cached first page of a sign-in on an earlier run.
        const test::TestStore first = makeSignedInStore();
        ASSERT_TRUE(first->account());
        ASSERT_EQ(first->books().size(), 50u);
    }
    // The start's own refresh asks for the filter options first: held, they keep the rest of
    // the start (its first page from the server among it) waiting.
    const auto options = std::make_shared<test::HeldReplies>();
    if (c.duringStart)
        server.injectFault("GET", u"/api/v1/app/filter-options"_s, test::FakeFault::held(options), 1);
    else
        options->release();
    const qsizetype launched = server.requests().size();

    CatalogBookGrid *shown = nullptr;
    TobrinApplication &application = launchShowingTheGrid(shown);
    CatalogStore &store = application.store();
    ASSERT_NE(shown, nullptr);
    QListView &view = *shown->view();
    const QAbstractItemModel &rows = *view.model();
    ASSERT_EQ(rows.rowCount(), 50) << "the cached first page";
    // The lengths of the list from when the start asks the server for its first page on.
    QList<std::size_t> lengthsOnceReloading;
    // Gone before the locals it reads: the store outlives a test that stops early.
    QObject watching;
    QObject::connect(&store, &CatalogStoreState::booksChanged, &watching, [&] {
        if (pagesAskedSince(launched).contains(0))
            lengthsOnceReloading << store.books().size();
    });

    if (!c.duringStart) {
        // The start's first page from the server has replaced the cached one.
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] { return pagesAskedSince(launched).contains(0) && !store.showingCachedData(); }, 10000));
    }
    // Down to the end of the first page at once, then no further input until page 2 is there.
    ASSERT_TRUE(downToTheEnd(view, c.input));
    EXPECT_TRUE(tobrin::test::waitFor([&] { return rows.rowCount() >= 100; }, 10000))
        << "the rows of page 2 come without scrolling back";

    if (c.duringStart) {
        const QList<int> asked = pagesAskedSince(launched);
        ASSERT_TRUE(asked.contains(1));
        EXPECT_FALSE(asked.contains(0)) << "page 2 was asked for while the start was still under way";
        // The start's first page from the server takes the place of the cached one, and the
        // rows after it stay.
        const std::size_t reached = store.books().size();
        options->release();
        ASSERT_TRUE(tobrin::test::waitFor([&] { return pagesAskedSince(launched).contains(0); }, 10000));
        EXPECT_TRUE(tobrin::test::waitFor([&] { return !store.showingCachedData() && !store.loadingMore(); }, 10000));
        for (const std::size_t length : std::as_const(lengthsOnceReloading))
            EXPECT_GE(length, reached) << "the list was cut back";
    }

    // On to the end of the library: every book listed once, the last one in view.
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] {
            downToTheEnd(view, c.input);
            const QList<int> &inView = shown->visibleRange()->visibleRows();
            return !store.hasNextPage() && !store.loadingMore() && !inView.isEmpty() &&
                inView.last() == rows.rowCount() - 1;
        },
        20000))
        << "listed " << rows.rowCount() << " of " << store.totalBooks();
    const auto readable = std::count_if(server.library().books.begin(), server.library().books.end(),
                                        [](const test::FakeBook &book) { return test::FakeLibrary::isReadable(book); });
    QSet<qint64> listed;
    for (int row = 0; row < rows.rowCount(); ++row)
        listed.insert(rows.index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong());
    EXPECT_EQ(rows.rowCount(), readable);
    EXPECT_EQ(listed.size(), readable);
    EXPECT_EQ(store.totalBooks(), readable);
    EXPECT_TRUE(application.finish());
}

TEST_F(CatalogScrollingTest, theStartsRefreshLeavesTheBooksScrolledToInView)
{
    test::FakeLibraryOptions library;
    library.bookCount = 1000;
    server.library() = test::FakeLibrary::generate(library);
    {
        const test::TestStore first = makeSignedInStore();
        ASSERT_EQ(first->books().size(), 50u);
    }
    // The start's refresh waits for its filter options, and its first page from the server
    // with them.
    const auto options = std::make_shared<test::HeldReplies>();
    server.injectFault("GET", u"/api/v1/app/filter-options"_s, test::FakeFault::held(options), 1);
    const qsizetype launched = server.requests().size();

    CatalogBookGrid *shown = nullptr;
    TobrinApplication &application = launchShowingTheGrid(shown);
    CatalogStore &store = application.store();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return options->waiting() == 1; }, 10000));
    QListView &view = *shown->view();
    const QAbstractItemModel &rows = *view.model();

    // Down past book 300 while the start is under way, then a stop there, the end out of view.
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] {
            downToTheEnd(view, Input::end);
            return rows.rowCount() > 350;
        },
        30000));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store.loadingMore(); }, 10000));
    view.scrollTo(rows.index(310, 0), QAbstractItemView::PositionAtTop);
    const auto booksInView = [&] {
        QList<qint64> ids;
        shown->visibleRange()->updateNow();
        for (const int row : shown->visibleRange()->visibleRows())
            ids << rows.index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong();
        return ids;
    };
    const QList<qint64> before = booksInView();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(pagesAskedSince(launched).contains(0)) << "the start's first page is still to come";
    const std::optional<Timestamp> updated = store.lastCatalogUpdate();
    const int listed = rows.rowCount();

    // The start's refresh ends with its first page from the server.
    options->release();
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] { return pagesAskedSince(launched).contains(0) && store.lastCatalogUpdate() != updated; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_GE(rows.rowCount(), listed);
    EXPECT_EQ(booksInView(), before);
}

// The next page fails while the start is still under way, the end of the list in view: the
// start's refresh ending neither takes the failure and its Try Again away nor asks again.
TEST_F(CatalogScrollingTest, aNextPageThatFailedDuringTheStartIsStillSaidOnceTheStartEnds)
{
    {
        const test::TestStore first = makeSignedInStore();
        ASSERT_EQ(first->books().size(), 50u);
    }
    const auto options = std::make_shared<test::HeldReplies>();
    server.injectFault("GET", u"/api/v1/app/filter-options"_s, test::FakeFault::held(options), 1);
    const QString secondPage = kBooksPath + u"?page=1&size=50"_s;
    server.injectFault("GET", secondPage, test::FakeFault::answering(500));
    const qsizetype launched = server.requests().size();

    CatalogBookGrid *shown = nullptr;
    TobrinApplication &application = launchShowingTheGrid(shown);
    CatalogStore &store = application.store();
    ASSERT_NE(shown, nullptr);
    auto *collection =
        qobject_cast<CatalogCollectionView *>(application.catalogWindow().rootView().splitView()->currentScreen());
    ASSERT_NE(collection, nullptr);
    CatalogNextPageFailure &failure = *collection->nextPageFailure();
    QListView &view = *shown->view();
    const auto secondPageAsks = [&] { return pagesAskedSince(launched).count(1); };

    ASSERT_TRUE(downToTheEnd(view, Input::end));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return failure.isVisible() && !store.loadingMore(); }, 10000));
    EXPECT_EQ(secondPageAsks(), 1);
    EXPECT_FALSE(pagesAskedSince(launched).contains(0)) << "the start is still under way";

    options->release();
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] { return pagesAskedSince(launched).contains(0) && !store.showingCachedData() && !store.loadingInitial(); },
        10000));
    // Long enough for a repeat to have been asked and answered.
    QTest::qWait(300);
    EXPECT_TRUE(failure.isVisible()) << "the failure and its Try Again stay at the end of the list";
    EXPECT_EQ(secondPageAsks(), 1);
    EXPECT_EQ(view.model()->rowCount(), 50);

    // Try Again asks once; with the server mended the list goes on.
    server.clearFaults();
    QPushButton *tryAgain = failure.tryAgainButton();
    ASSERT_NE(tryAgain, nullptr);
    QTest::mouseClick(tryAgain, Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return view.model()->rowCount() >= 100 && !store.loadingMore(); }, 10000));
    EXPECT_EQ(secondPageAsks(), 2);
    EXPECT_FALSE(failure.isVisible());
    EXPECT_TRUE(application.finish());
}

TEST_F(CatalogScrollingTest, theCoversInViewAfterAFastScrollAreAskedForBeforeThoseOfTheRowsThatPassed)
{
    // One request per cover.
    for (test::FakeBook &book : server.library().books)
        book.cover = test::FakeCover::full;
    {
        const test::TestStore first = makeSignedInStore();
        ASSERT_EQ(first->books().size(), 50u);
        // Prefetching asks for the top's covers one after another, in among the others.
        first->displayPreferences().setPrefetchCovers(false);
    }
    const auto passing = std::make_shared<test::HeldReplies>();
    server.injectFault("GET", kCoverPaths, test::FakeFault::held(passing));

    CatalogBookGrid *shown = nullptr;
    TobrinApplication &application = launchShowingTheGrid(shown);
    CatalogStore &store = application.store();
    ASSERT_NE(shown, nullptr);
    QListView &view = *shown->view();
    const QAbstractItemModel &rows = *view.model();

    // Page Down to the last book as fast as the pages come: every row on the way asks for its
    // cover, and the first downloads do not end before the scroll does.
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] {
            downToTheEnd(view, Input::pageDown);
            const QList<int> &inView = shown->visibleRange()->visibleRows();
            return !store.hasNextPage() && !store.loadingMore() && !store.showingCachedData() && !inView.isEmpty() &&
                inView.last() == rows.rowCount() - 1;
        },
        20000));
    const QList<qint64> atTheEnd = booksInView(*shown);
    letCoverReadsEnd(store);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return passing->waiting() == CatalogThumbnails::kDownloads; }, 10000));
    for (const qint64 id : atTheEnd)
        ASSERT_FALSE(coversAskedSince(0).contains(id)) << "book " << id << " was asked for before the end";

    // The first downloads end: the covers in view are the next asked for, those of the rows
    // that passed come behind them.
    const QList<qint64> askedFirst = coversStartedOneByOne(*passing, server.requests().size(), atTheEnd.size());
    EXPECT_EQ(QSet<qint64>(askedFirst.begin(), askedFirst.end()), QSet<qint64>(atTheEnd.begin(), atTheEnd.end()));
    endTheHeldDownloads(*passing);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return showCovers(store, atTheEnd); }, 10000));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return passing->waiting() == CatalogThumbnails::kDownloads; }, 10000));

    // Back to the middle in one move, as a drag of the scroll bar: the covers there, which still
    // wait, go first again.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const QList<qint64> back = booksInView(*shown);
    letCoverReadsEnd(store);
    const QList<qint64> waiting = test::without(back, coversAskedSince(0));
    ASSERT_FALSE(waiting.isEmpty()) << "every cover in the middle was asked for before the end";
    const QList<qint64> askedOnReturn = coversStartedOneByOne(*passing, server.requests().size(), waiting.size());
    EXPECT_EQ(QSet<qint64>(askedOnReturn.begin(), askedOnReturn.end()), QSet<qint64>(waiting.begin(), waiting.end()));
    endTheHeldDownloads(*passing);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return showCovers(store, back); }, 10000));

    server.clearFaults();
    passing->release();
    EXPECT_TRUE(application.finish());
}

TEST_F(CatalogScrollingTest, afterAShortScrollBackTheCoversInViewAreAskedForBeforeThoseOfTheRowsThatLeft)
{
    // One request per cover.
    for (test::FakeBook &book : server.library().books)
        book.cover = test::FakeCover::full;
    // No cover of the top is stored by the sign-in.
    DisplayPreferences{preferences}.setPrefetchCovers(false);
    {
        const test::TestStore first = makeSignedInStore();
        ASSERT_EQ(first->books().size(), 50u);
    }
    const auto first = std::make_shared<test::HeldReplies>();
    server.injectFault("GET", kCoverPaths, test::FakeFault::held(first));

    CatalogBookGrid *shown = nullptr;
    TobrinApplication &application = launchShowingTheGrid(shown);
    CatalogStore &store = application.store();
    ASSERT_NE(shown, nullptr);
    QScrollBar &bar = *shown->view()->verticalScrollBar();
    // The start has listed the server's first page (the covers in view asked for again with it).
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] { return !store.showingCachedData() && !store.loadingInitial() && bar.maximum() > 0; }, 10000));

    // The covers of the top are asked for: the first take every download, the others wait.
    const QList<qint64> top = booksInView(*shown);
    letCoverReadsEnd(store);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return first->waiting() == CatalogThumbnails::kDownloads; }, 10000));

    // Half a screen down and back: the rows that came in at the bottom asked for their covers
    // after every row of the top, and left again.
    bar.setValue(std::min(shown->view()->viewport()->height() / 2, bar.maximum()));
    const QList<qint64> lower = booksInView(*shown);
    letCoverReadsEnd(store);
    bar.setValue(0);
    const QList<qint64> inView = booksInView(*shown);
    letCoverReadsEnd(store);
    ASSERT_EQ(inView, top);
    const QList<qint64> left = test::without(lower, inView);
    ASSERT_FALSE(left.isEmpty());
    const QList<qint64> waiting = test::without(inView, coversAskedSince(0));
    ASSERT_FALSE(waiting.isEmpty());

    // The first downloads end: every cover in view still waiting is asked for before those of
    // the rows that left, whenever each was asked for.
    const QList<qint64> asked = coversStartedOneByOne(*first, server.requests().size(), waiting.size() + 1);
    const QList<qint64> askedFirst = asked.mid(0, waiting.size());
    EXPECT_EQ(QSet<qint64>(askedFirst.begin(), askedFirst.end()), QSet<qint64>(waiting.begin(), waiting.end()));
    EXPECT_TRUE(left.contains(asked.value(waiting.size())));

    server.clearFaults();
    first->release();
    EXPECT_TRUE(tobrin::test::waitFor([&] { return showCovers(store, inView); }, 10000));
    EXPECT_TRUE(application.finish());
}

INSTANTIATE_TEST_SUITE_P(, CatalogScrollingTest,
                         testing::Values(ScrollCase{"wheelDuringStart", Input::wheel, true},
                                         ScrollCase{"endDuringStart", Input::end, true},
                                         ScrollCase{"pageDownDuringStart", Input::pageDown, true},
                                         ScrollCase{"wheelAfterStart", Input::wheel, false},
                                         ScrollCase{"endAfterStart", Input::end, false},
                                         ScrollCase{"pageDownAfterStart", Input::pageDown, false}),
                         [](const testing::TestParamInfo<ScrollCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tobrin
