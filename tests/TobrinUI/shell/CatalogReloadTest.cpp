// Refresh of All Books in the assembled catalogue window, scrolled a few pages down, after the
// library changed on the server: the rows in view stay, and every book the server lists is
// listed once, also those that moved across a page boundary meanwhile. The same list comes back
// where it stood after the server was away, or the user worked offline, meanwhile.

#include "CatalogShellFixture.h"

#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookListModel.h"
#include "browse/CatalogCollectionView.h"
#include "browse/VisibleRangeDriver.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "support/FakeBookQuery.h"
#include "support/ListDifference.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QListView>
#include <QScrollBar>
#include <QSet>

#include <functional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

const auto kBooksPath = u"/api/v1/app/books"_s;

class CatalogReloadTest : public test::CatalogShellFixture {
protected:
    CatalogReloadTest()
    {
        test::FakeLibraryOptions library;
        library.bookCount = 200;
        server.library() = test::FakeLibrary::generate(library);
    }

    // The application over a signed-in store whose start has ended: its own load of the first
    // page is over before the test asks for anything.
    TobrinApplication &launchStarted()
    {
        test::TestStore store = makeSignedInStore();
        test::runTask(store->start());
        return launch(std::move(store));
    }

    // The pages of All Books (50 books each) asked for from request `from` of the log on, in order.
    QList<int> pagesAskedSince(qsizetype from) const
    {
        QList<int> pages;
        const QList<test::RecordedRequest> &all = server.requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            const QUrlQuery query = all[i].query();
            if (all[i].path == kBooksPath && query.queryItemValue(u"size"_s) == u"50"_s)
                pages << all[i].query().queryItemValue(u"page"_s).toInt();
        }
        return pages;
    }

    static bool isIdle(const CatalogStore &store)
    {
        return !store.loadingInitial() && !store.loadingMore() && !store.showingCachedData();
    }

    // Scrolls the list to its end until it holds its first three pages (150 books).
    static void scrollThroughThreePages(const CatalogStore &store, QListView &view)
    {
        const QAbstractItemModel &rows = *view.model();
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                if (isIdle(store) && rows.rowCount() < 150)
                    view.scrollToBottom();
                return isIdle(store) && rows.rowCount() >= 150;
            },
            20000));
        ASSERT_EQ(rows.rowCount(), 150);
    }

    static QList<qint64> booksInView(CatalogBookGrid &grid)
    {
        QList<qint64> ids;
        grid.visibleRange()->updateNow();
        const QAbstractItemModel &rows = *grid.view()->model();
        for (const int row : grid.visibleRange()->visibleRows())
            ids << rows.index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong();
        return ids;
    }

    static QList<qint64> listed(const QAbstractItemModel &rows)
    {
        QList<qint64> ids;
        for (int row = 0; row < rows.rowCount(); ++row)
            ids << rows.index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong();
        return ids;
    }

    // The readable books of the server in the order All Books lists them (title, ascending).
    QList<qint64> serverOrder() const
    {
        QList<const test::FakeBook *> books;
        for (const test::FakeBook &book : server.library().books) {
            if (test::FakeLibrary::isReadable(book))
                books << &book;
        }
        test::sortBooks(books, u"title"_s, false);
        QList<qint64> ids;
        for (const test::FakeBook *book : books)
            ids << book->id;
        return ids;
    }

    QSet<qint64> readableOnServer() const
    {
        QSet<qint64> ids;
        for (const test::FakeBook &book : server.library().books) {
            if (test::FakeLibrary::isReadable(book))
                ids.insert(book.id);
        }
        return ids;
    }

    // A readable book that sorts before every other by title, added to the server's library.
    qint64 addBookAtTheHead()
    {
        QList<test::FakeBook> &books = server.library().books;
        const auto readable = std::find_if(books.begin(), books.end(), test::FakeLibrary::isReadable);
        test::FakeBook added = *readable;
        added.id = books.last().id + 1;
        added.title = u"!Arrived Since"_s;
        books.push_back(added);
        return added.id;
    }
};

TEST_F(CatalogReloadTest, refreshAfterABookCameAtTheHeadListsEveryBookOnceAndKeepsTheRowsInView)
{
    TobrinApplication &application = launchStarted();
    CatalogWindow &window = application.catalogWindow();
    showActive(window);
    CatalogStore &store = application.store();
    CatalogBookGrid *shown = nullptr;
    ASSERT_TRUE(tobrin::test::waitFor([&] { return (shown = collectionGrid(window)) && shown->isVisible(); }, 10000));
    QListView &view = *shown->view();
    const QAbstractItemModel &rows = *view.model();
    const auto idle = [&] { return isIdle(store); };

    // Three pages down, then the middle of the second page at the top of the view.
    ASSERT_NO_FATAL_FAILURE(scrollThroughThreePages(store, view));
    view.scrollTo(rows.index(75, 0), QAbstractItemView::PositionAtTop);
    const QList<qint64> before = booksInView(*shown);
    ASSERT_FALSE(before.isEmpty());

    const qint64 added = addBookAtTheHead();
    const qsizetype refreshed = server.requests().size();
    QAction *refresh = window.findChild<QAction *>(u"refreshAction"_s);
    ASSERT_NE(refresh, nullptr);
    refresh->trigger();

    // The later pages held are asked for again, in order, each taking its place: the three
    // pages are the server's first 150 books as it lists them now.
    const QList<qint64> expected = serverOrder().mid(0, 150);
    ASSERT_EQ(expected.value(0), added);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return idle() && listed(rows) == expected; }, 10000))
        << test::without(expected, listed(rows)).size() << " of the first 150 books missing";
    EXPECT_EQ(pagesAskedSince(refreshed), QList<int>({0, 1, 2}));
    const QList<qint64> inView = booksInView(*shown);
    EXPECT_TRUE(inView.contains(before.first())) << "the rows in view moved away";

    // Down to the end: every book of the server once.
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] {
            if (idle() && store.hasNextPage())
                view.scrollToBottom();
            return idle() && !store.hasNextPage();
        },
        20000));
    const QList<qint64> all = listed(rows);
    EXPECT_EQ(all.size(), readableOnServer().size());
    EXPECT_EQ(QSet<qint64>(all.begin(), all.end()), readableOnServer());
    EXPECT_TRUE(application.finish());
}

TEST_F(CatalogReloadTest, aListShownWhileTheServerWasAwayComesBackWhereItStoodWithItsPagesAskedAgainOnce)
{
    TobrinApplication &application = launchStarted();
    CatalogWindow &window = application.catalogWindow();
    showActive(window);
    CatalogStore &store = application.store();
    CatalogBookGrid *shown = nullptr;
    ASSERT_TRUE(tobrin::test::waitFor([&] { return (shown = collectionGrid(window)) && shown->isVisible(); }, 10000));
    QListView &view = *shown->view();
    const QAbstractItemModel &rows = *view.model();
    auto *collection = screenOn<CatalogCollectionView>(window);
    ASSERT_NE(collection, nullptr);
    const auto idle = [&] { return isIdle(store); };

    // Three pages, then a row of the third at the top of the view, the end of the list out of it.
    ASSERT_NO_FATAL_FAILURE(scrollThroughThreePages(store, view));
    view.scrollTo(rows.index(110, 0), QAbstractItemView::PositionAtTop);

    const struct {
        const char *what;
        std::function<void()> away;
        std::function<void()> back;
    } cases[] = {
        // Refresh while the server is away: the reload starts after the list switched to this
        // device's books, with the rows of the pages held hidden.
        {"the server away, Refresh meanwhile",
         [&] {
             server.injectFault({}, u"/api/*"_s, test::FakeFault::unreachable());
             test::runTask(store.refresh());
         },
         [&] { server.clearFaults(); }},
        {"working offline", [&] { store.setWorkOffline(true); }, [&] { store.setWorkOffline(false); }},
    };
    const QList<qint64> order = serverOrder().mid(0, 150);
    int revised = 149;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<qint64> before = booksInView(*shown);
        ASSERT_FALSE(before.isEmpty());
        const QList<int> &onScreen = shown->visibleRange()->visibleRows();
        ASSERT_GE(onScreen.first(), 100) << "a row of the third page at the top";
        ASSERT_LT(onScreen.last(), rows.rowCount() - 10) << "the end of the list in view asks for the next page";

        c.away();
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                return store.offlineOverlayActive() && store.presence() == CatalogPresence::onThisDevice &&
                    collection->offlineBanner()->isVisible() &&
                    collection->content() == CatalogCollectionView::Content::empty;
            },
            10000));
        // The server's list changes meanwhile, out of view, on the last page held.
        test::FakeBook *book = server.library().book(order.at(revised));
        ASSERT_NE(book, nullptr);
        book->authors = QStringList{u"Revised While Away"_s};

        const qsizetype since = server.requests().size();
        c.back();
        const auto revisedShown = [&] {
            return rows.index(revised, 0).data(CatalogBookListModel::AuthorsRole).toString() == u"Revised While Away"_s;
        };
        EXPECT_TRUE(
            tobrin::test::waitFor([&] { return !store.offlineOverlayActive() && idle() && revisedShown(); }, 30000));
        EXPECT_EQ(listed(rows), order) << "every book once, in the server's order";
        EXPECT_EQ(pagesAskedSince(since), QList<int>({0, 1, 2}));
        const QList<qint64> inView = booksInView(*shown);
        ASSERT_FALSE(inView.isEmpty());
        EXPECT_EQ(inView.first(), before.first()) << "the row at the top of the view moved";
        --revised;
    }
    EXPECT_TRUE(application.finish());
}

} // namespace
} // namespace tobrin
