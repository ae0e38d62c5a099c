// The assembled catalogue window against a fake server that answers covers badly, or answers
// covers while its lists fail: a cover's outcome is the cover's alone (a placeholder, asked again
// after its pause), never the connection's; covers cleared come back from the server; and a rail
// (the dashboard's, a book page's) shown from this computer's cache because the server failed to
// give it says so, and is asked again.

#include "CatalogShellFixture.h"
#include "ScriptedMessageBoxes.h"

#include "book/CatalogBookDetailView.h"
#include "book/CatalogBookRailsView.h"
#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookListModel.h"
#include "browse/CatalogCollectionView.h"
#include "browse/CatalogDashboardRail.h"
#include "browse/CatalogDashboardView.h"
#include "browse/VisibleRangeDriver.h"
#include "kit/CatalogFailureLine.h"
#include "kit/CatalogWindowContext.h"
#include "model/BookQuery.h"
#include "server/OriginBoundExchange.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogLibraryHomeModel.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "support/HostileCovers.h"
#include "support/ProcessMemory.h"
#include "support/WaitFor.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeFault;
using test::HttpResponse;
using test::runTask;

// Long enough for a pause after a failure, and for the window's own check of a server that was
// away to find it back.
constexpr int kReturnWait = 30000;
constexpr qint64 kMiB = 1024 * 1024;

// How a rail's request fails: the rows held show, say so, and the rail is asked again.
struct RailFailure {
    const char *what;
    QString path;
    FakeFault fault;
};

std::vector<RailFailure> railFailures()
{
    return {
        // Asked again after its pause: the server answers all along.
        {"the server errs on the rail", u"/api/v1/app/books"_s, FakeFault::answering(500)},
        // Asked again with the server's return.
        {"the server is away", u"/api/*"_s, FakeFault::unreachable()},
    };
}

class CatalogCoversAsideTest : public test::CatalogShellFixture {
protected:
    // The catalogue window over a signed-in, started store, shown with All Books listed as a grid;
    // every alert it opens is kept unanswered in `alerts`.
    void openWindow()
    {
        store = makeSignedInStore();
        store->displayPreferences().setViewMode(CatalogViewMode::grid);
        runTask(store->start());
        window = std::make_unique<CatalogWindow>(*store, LaunchOptions{});
        window->windowContext().setMessageBoxes(alerts);
        showActive(*window);
        ASSERT_NE(window->rootView().splitView(), nullptr);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->books().empty() && !store->loadingInitial(); }, 10000));
    }

    template<typename Screen>
    Screen *top() const
    {
        return screenOn<Screen>(*window);
    }

    void clickSidebar(const QString &title) const
    {
        CatalogSplitView &split = *window->rootView().splitView();
        const CatalogLibraryHomeModel &model = split.sidebar().model();
        QModelIndex index;
        for (int i = 0; i < model.rowCount() && !index.isValid(); ++i) {
            if (model.index(i).data().toString() == title)
                index = model.index(i);
        }
        ASSERT_TRUE(index.isValid()) << title.toStdString();
        QListView &list = split.sidebar().list();
        list.scrollTo(index);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
    }

    // Up to `wanted` books in view in the grid of All Books whose covers the server has.
    QList<qint64> booksInView(qsizetype wanted) const
    {
        QList<qint64> ids;
        CatalogBookGrid *grid = collectionGrid(*window);
        if (!grid)
            return ids;
        grid->visibleRange()->updateNow();
        const QAbstractItemModel &rows = *grid->view()->model();
        for (const int row : grid->visibleRange()->visibleRows()) {
            const qint64 id = rows.index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong();
            const test::FakeBook *book = server.library().book(id);
            if (book && book->cover == test::FakeCover::full && ids.size() < wanted)
                ids << id;
        }
        return ids;
    }

    // Every cover forgotten, on this computer too, while no list is on screen to ask for them
    // again: the grid asks the server for each once All Books is shown again.
    void forgetCovers()
    {
        runTask(store->selectSection(CatalogSection::account));
        runTask(store->clearCoverCache());
    }

    void showAllBooks()
    {
        runTask(store->selectSection(CatalogSection::allBooks));
        ASSERT_TRUE(tobrin::test::waitFor([&] { return collectionGrid(*window) && !store->loadingInitial(); }, 10000));
    }

    static QString coverPath(qint64 bookID) { return u"/api/v1/media/book/"_s + QString::number(bookID) + u"/cover"_s; }

    // The requests since the `since`-th whose path ends with `suffix`, and whose query holds
    // `item` (any, without one).
    qsizetype requestsSince(qsizetype since, const QString &suffix, const QString &item = {}) const
    {
        qsizetype found = 0;
        for (qsizetype i = since; i < server.requests().size(); ++i) {
            const test::RecordedRequest &request = server.requests()[i];
            found += request.path.endsWith(suffix) &&
                (item.isEmpty() || QString::fromLatin1(request.rawQuery).split(u'&').contains(item));
        }
        return found;
    }

    // Whether the store shows the cover of `bookID` as a picture.
    bool showsCover(qint64 bookID) const
    {
        const auto cover = store->covers().constFind(bookID);
        return cover != store->covers().constEnd() && !QImage::fromData(*cover).isNull();
    }

    bool connected() const { return store->connectionState() == ConnectionState::connected(); }

    std::shared_ptr<test::ScriptedMessageBoxes> alerts = std::make_shared<test::ScriptedMessageBoxes>();
    test::TestStore store;
    std::unique_ptr<CatalogWindow> window;
};

// A server answering covers with 100 MB that is no picture took the application to gigabytes,
// kept each body as the cover shown and stored it in the thumbnail folder.
TEST_F(CatalogCoversAsideTest, ACoverFarTooLargeOrNoPictureShowsThePlaceholderAndIsAskedAgainOnceAfterItsPause)
{
    openWindow();
    const QList<qint64> hostile = booksInView(3);
    ASSERT_EQ(hostile.size(), 3);
    // Every hostile cover may be read up to the cap at once; the window itself needs some room.
    const qint64 bound = hostile.size() * kJsonAnswerLimit + 64 * kMiB + test::kSanitizerHeldMemory;
    for (const test::HostileCover &c : test::hostileCovers()) {
        SCOPED_TRACE(c.what);
        forgetCovers();
        // The first answer of each of those covers is the hostile one; the next is the cover.
        for (const qint64 id : hostile)
            server.injectFault("GET", coverPath(id), FakeFault::replying(c.cover), 1);
        // Whatever the store shows for those books that is no picture.
        bool tookTheBody = false;
        const QMetaObject::Connection watch =
            QObject::connect(store.get(), &CatalogStoreState::bookCoverChanged, [&](qint64 bookID) {
                if (hostile.contains(bookID) && store->covers().contains(bookID) && !showsCover(bookID))
                    tookTheBody = true;
            });
        const std::optional<qint64> resident = test::processStatusBytes("VmRSS");
        ASSERT_TRUE(resident.has_value());
        ASSERT_TRUE(test::resetPeakMemory());
        const qsizetype since = server.requests().size();

        showAllBooks();
        EXPECT_TRUE(tobrin::test::waitFor(
            [&] { return std::all_of(hostile.begin(), hostile.end(), [&](qint64 id) { return showsCover(id); }); },
            kReturnWait));
        QObject::disconnect(watch);

        const std::optional<qint64> peak = test::processStatusBytes("VmHWM");
        ASSERT_TRUE(peak.has_value());
        EXPECT_LE(*peak - *resident, bound) << "grew by " << (*peak - *resident) / kMiB << " MiB";
        EXPECT_FALSE(tookTheBody) << "a body that is no picture was shown as the cover";
        // Asked for again once, after the pause, and not in a loop.
        for (const qint64 id : hostile)
            EXPECT_EQ(requestsSince(since, coverPath(id)), 2) << "the cover of book " << id;
        // Only thumbnails are stored: small pictures.
        QDirIterator stored(folder(), {u"*.image"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (stored.hasNext()) {
            const QString file = stored.next();
            EXPECT_LT(QFileInfo(file).size(), kMiB) << file.toStdString();
            EXPECT_FALSE(QImage(file).isNull()) << file.toStdString();
        }
        EXPECT_TRUE(connected());
        server.clearFaults();
    }
    EXPECT_TRUE(alerts->opened().isEmpty()) << alerts->openedTexts().join(u" | "_s).toStdString();
}

// Covers answering while the lists failed at the connection turned the connection back to
// "Connected" at every cover, with a burst of list requests each time.
TEST_F(CatalogCoversAsideTest, CoversAnsweringWhileTheListsFailNeverSayTheServerIsConnected)
{
    openWindow();
    // The rows stay in view, not this computer's books alone.
    store->setAutoSwitchToOnDevice(false);
    const QList<qint64> shown = booksInView(6);
    ASSERT_FALSE(shown.isEmpty());
    forgetCovers();
    // A proxy that drops every list and passes the covers.
    server.injectFault({}, u"/api/v1/app/*"_s, FakeFault::unreachable());
    server.injectFault({}, u"/api/v1/libraries*"_s, FakeFault::unreachable());
    runTask(store->refresh());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->connectionState().isOffline(); }, 10000));

    int saidConnected = 0;
    const QMetaObject::Connection watch = QObject::connect(store.get(), &CatalogStoreState::connectionStateChanged,
                                                           [&] { saidConnected += connected(); });
    const qsizetype since = server.requests().size();
    // Shown from this computer's rows, whose covers the server gives.
    showAllBooks();
    EXPECT_TRUE(tobrin::test::waitFor(
        [&] { return std::all_of(shown.begin(), shown.end(), [&](qint64 id) { return showsCover(id); }); },
        kReturnWait));
    QObject::disconnect(watch);

    EXPECT_EQ(saidConnected, 0);
    EXPECT_TRUE(store->connectionState().isOffline());
    // Besides the window's checks of the server (the size of the catalogue), the list shown is
    // asked for once, as it opens: nothing the server's return would ask again.
    const QString check = u"size="_s + QString::number(BookQuery::clampedPageSize(1));
    EXPECT_EQ(requestsSince(since, u"/api/v1/app/books"_s) - requestsSince(since, u"/api/v1/app/books"_s, check), 1);
    EXPECT_EQ(requestsSince(since, u"/libraries"_s), 0);
    EXPECT_EQ(requestsSince(since, u"/shelves"_s), 0);
    EXPECT_TRUE(alerts->opened().isEmpty()) << alerts->openedTexts().join(u" | "_s).toStdString();
}

// A Recently Added rail whose request failed while this computer held earlier rows showed those
// rows and never said it failed, and was not always asked for again.
TEST_F(CatalogCoversAsideTest, ARailShownFromTheCacheAfterAFailureSaysSoAndIsAskedAgain)
{
    openWindow();
    const auto failureLine = [&]() -> CatalogFailureLine * {
        auto *dashboard = top<CatalogDashboardView>();
        return dashboard ? dashboard->findChild<CatalogFailureLine *>(u"recentlyAddedFailure"_s) : nullptr;
    };
    for (const RailFailure &c : railFailures()) {
        SCOPED_TRACE(c.what);
        // Shown once from the server, so that this computer keeps its rows.
        clickSidebar(title(CatalogSection::dashboard));
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                auto *dashboard = top<CatalogDashboardView>();
                return dashboard && dashboard->didLoadRecent() && !dashboard->loadingRecent() &&
                    !dashboard->recentlyAdded().empty() && !dashboard->recentFailure();
            },
            10000));
        clickSidebar(u"All Books"_s);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return store->section() == CatalogSection::allBooks; }));

        server.injectFault({}, c.path, c.fault);
        clickSidebar(title(CatalogSection::dashboard));
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                auto *dashboard = top<CatalogDashboardView>();
                return dashboard && dashboard->didLoadRecent() && !dashboard->loadingRecent();
            },
            10000));
        auto *dashboard = top<CatalogDashboardView>();
        // The rows kept here, and the failure beside them, with Try Again.
        EXPECT_FALSE(dashboard->recentlyAdded().empty());
        EXPECT_TRUE(dashboard->recentRail()->isVisible());
        ASSERT_TRUE(dashboard->recentFailure().has_value());
        ASSERT_NE(failureLine(), nullptr);
        EXPECT_TRUE(failureLine()->isVisible());
        EXPECT_EQ(failureLine()->message(), *dashboard->recentFailure());
        EXPECT_TRUE(failureLine()->tryAgainButton()->isVisible());
        EXPECT_EQ(failureLine()->tryAgainButton()->accessibleName(), u"Try Again"_s);

        // The server gives it again; nobody touches a key.
        const qsizetype back = server.requests().size();
        server.clearFaults();
        EXPECT_TRUE(tobrin::test::waitFor(
            [&] { return !dashboard->recentFailure() && !failureLine()->isVisible() && !dashboard->loadingRecent(); },
            kReturnWait));
        EXPECT_EQ(requestsSince(back, u"/api/v1/app/books"_s, u"sort=addedOn"_s), 1);
        EXPECT_FALSE(dashboard->recentlyAdded().empty());
        EXPECT_TRUE(tobrin::test::waitFor([&] { return connected(); }, kReturnWait));
    }
    EXPECT_TRUE(alerts->opened().isEmpty()) << alerts->openedTexts().join(u" | "_s).toStdString();
}

// Clearing the cover cache asked the covers on screen again before their files were deleted:
// they came back from those files, and the server was asked for none of them.
TEST_F(CatalogCoversAsideTest, CoversShownWhenTheCacheIsClearedComeBackFromTheServer)
{
    openWindow();
    const QList<qint64> shown = booksInView(6);
    ASSERT_FALSE(shown.isEmpty());
    const auto allShown = [&] {
        return std::all_of(shown.begin(), shown.end(), [&](qint64 id) { return showsCover(id); });
    };
    ASSERT_TRUE(tobrin::test::waitFor(allShown, kReturnWait));

    const qsizetype since = server.requests().size();
    runTask(store->clearCoverCache());
    EXPECT_TRUE(tobrin::test::waitFor(allShown, kReturnWait));
    for (const qint64 id : shown)
        EXPECT_EQ(requestsSince(since, coverPath(id)), 1) << "the cover of book " << id;
    EXPECT_TRUE(alerts->opened().isEmpty()) << alerts->openedTexts().join(u" | "_s).toStdString();
}

// A book page's rail whose request failed while this computer held earlier rows showed those
// rows as the server's answer, and was not asked for again.
TEST_F(CatalogCoversAsideTest, ABookPageRailShownFromTheCacheAfterAFailureSaysSoAndIsAskedAgain)
{
    openWindow();
    // A listed book outside any series whose first author has written others: its page has a
    // rail of them.
    std::optional<BookSummary> shown;
    for (const BookSummary &listed : store->books()) {
        if (listed.seriesName || listed.authors.isEmpty() || shown)
            continue;
        for (const test::FakeBook &other : server.library().books) {
            if (other.id != listed.id && other.authors.contains(listed.authors.first()) &&
                test::FakeLibrary::isReadable(other))
                shown = listed;
        }
    }
    ASSERT_TRUE(shown.has_value());
    const auto authorRail = [&]() -> CatalogBookRail * {
        auto *page = top<CatalogBookDetailView>();
        if (!page || page->rails()->bookID() != shown->id)
            return nullptr;
        for (CatalogBookRail *rail : page->rails()->railWidgets())
            if (rail->rail().id == u"author"_s)
                return rail;
        return nullptr;
    };
    // The requests for the author's rail since the `since`-th.
    const auto authorRequests = [&](qsizetype since) {
        qsizetype found = 0;
        for (qsizetype i = since; i < server.requests().size(); ++i) {
            const test::RecordedRequest &request = server.requests()[i];
            const QStringList items = QString::fromLatin1(request.rawQuery).split(u'&');
            found += request.path.endsWith(u"/api/v1/app/books"_s) &&
                std::any_of(items.begin(), items.end(),
                            [](const QString &item) { return item.startsWith(u"authors="_s); });
        }
        return found;
    };
    for (const RailFailure &c : railFailures()) {
        SCOPED_TRACE(c.what);
        // Shown once from the server, so that this computer keeps its rows.
        store->openBook(*shown);
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] { return authorRail() && !authorRail()->rail().failure && !authorRail()->entries().empty(); }, 10000));
        clickSidebar(u"All Books"_s);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return !top<CatalogBookDetailView>(); }, 10000));

        server.injectFault({}, c.path, c.fault);
        const qsizetype failing = server.requests().size();
        store->openBook(*shown);
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] { return authorRail() && authorRail()->isVisible() && authorRequests(failing) >= 1; }, 10000));
        CatalogBookRail *rail = authorRail();
        // The rows kept here, and the failure beside them, with Try Again.
        EXPECT_FALSE(rail->entries().empty());
        ASSERT_TRUE(rail->rail().failure.has_value());
        EXPECT_TRUE(rail->failureLine()->isVisible());
        EXPECT_EQ(rail->failureLine()->message(), *rail->rail().failure);
        EXPECT_TRUE(rail->failureLine()->tryAgainButton()->isVisible());
        EXPECT_EQ(rail->failureLine()->tryAgainButton()->accessibleName(), u"Try Again"_s);

        // Try Again asks the server, which still fails: the kept rows stay, and so does the line.
        int loads = 0;
        const QMetaObject::Connection counting = QObject::connect(
            top<CatalogBookDetailView>()->rails(), &CatalogBookRailsView::railsChanged, [&] { ++loads; });
        rail->failureLine()->tryAgainButton()->click();
        EXPECT_TRUE(
            tobrin::test::waitFor([&] { return loads > 0 && authorRail() && authorRail()->isVisible(); }, 10000));
        QObject::disconnect(counting);
        EXPECT_GE(authorRequests(failing), 2);
        rail = authorRail();
        ASSERT_NE(rail, nullptr);
        EXPECT_FALSE(rail->entries().empty());
        EXPECT_TRUE(rail->rail().failure.has_value());
        EXPECT_TRUE(rail->failureLine()->isVisible());

        // The server gives it again; nobody touches a key.
        const qsizetype back = server.requests().size();
        server.clearFaults();
        EXPECT_TRUE(tobrin::test::waitFor(
            [&] {
                CatalogBookRail *now = authorRail();
                return now && !now->rail().failure && !now->failureLine()->isVisible() && !now->entries().empty();
            },
            kReturnWait));
        EXPECT_TRUE(tobrin::test::waitFor([&] { return connected(); }, kReturnWait));
        EXPECT_EQ(authorRequests(back), 1);
        clickSidebar(u"All Books"_s);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return !top<CatalogBookDetailView>(); }, 10000));
    }
    EXPECT_TRUE(alerts->opened().isEmpty()) << alerts->openedTexts().join(u" | "_s).toStdString();
}

} // namespace
} // namespace tobrin
