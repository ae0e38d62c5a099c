// The assembled catalogue window (its split view's stack, the production store, a fake server
// on 127.0.0.1) used the way a user moves through it: breadcrumbs and scrolling, going back to a
// book page, working offline, a server that goes away and comes back or fails, and signing out
// while work is under way.

#include "CatalogShellFixture.h"
#include "ScriptedMessageBoxes.h"

#include "book/CatalogBookDetailView.h"
#include "browse/CatalogBookGrid.h"
#include "browse/CatalogCollectionView.h"
#include "browse/CatalogNextPageFailure.h"
#include "browse/VisibleRangeDriver.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogWindowContext.h"
#include "kit/StoreTasks.h"
#include "shell/CatalogCommandActions.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogLibraryHomeModel.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "support/WaitFor.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QToolButton>
#include <QUrlQuery>

#include <utility>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeFault;
using test::runTask;

class CatalogBrowsingTest : public test::CatalogShellFixture {
protected:
    // The catalogue window over a signed-in production store that has started, shown, with
    // All Books listed. Every message the store puts up is recorded, and every alert the
    // window opens is kept unanswered in `alerts`.
    void openWindow()
    {
        store = makeSignedInStore();
        // Started before the window shows, so that the launch's own loads do not race the test.
        runTask(store->start());
        QObject::connect(store.get(), &CatalogStoreState::lastErrorChanged, [this] {
            if (store->lastError())
                messages.append(*store->lastError());
        });
        window = std::make_unique<CatalogWindow>(*store, LaunchOptions{});
        window->windowContext().setMessageBoxes(alerts);
        showActive(*window);
        ASSERT_NE(window->rootView().splitView(), nullptr);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->books().empty() && !store->loadingInitial(); }, 10000));
    }

    CatalogSplitView &split() const { return *window->rootView().splitView(); }

    template<typename Screen>
    Screen *top() const
    {
        return screenOn<Screen>(*window);
    }

    QModelIndex sidebarRow(const QString &title) const
    {
        const CatalogLibraryHomeModel &model = split().sidebar().model();
        for (int i = 0; i < model.rowCount(); ++i) {
            if (model.index(i).data().toString() == title)
                return model.index(i);
        }
        return {};
    }

    void clickSidebar(const QString &title) const
    {
        const QModelIndex index = sidebarRow(title);
        ASSERT_TRUE(index.isValid()) << title.toStdString();
        QListView &list = split().sidebar().list();
        list.scrollTo(index);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
    }

    // Scrolls the grid on top to its end until the list holds `count` books.
    bool scrollUntil(std::size_t count) const
    {
        return tobrin::test::waitFor(
            [&] {
                auto *collection = top<CatalogCollectionView>();
                if (collection && collection->grid()) {
                    QScrollBar *bar = collection->grid()->view()->verticalScrollBar();
                    bar->setValue(bar->maximum());
                }
                return store->books().size() >= count && !store->loadingMore();
            },
            10000);
    }

    // The "Work offline" switch of the connection popover, as the user ticks it.
    void tickWorkOffline(bool on) const
    {
        auto *button = top<QWidget>()->findChild<QToolButton *>(u"connectionButton"_s);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QCheckBox *toggle = nullptr;
        ASSERT_TRUE(tobrin::test::waitFor([&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && (toggle = widget->findChild<QCheckBox *>(u"workOfflineToggle"_s)))
                    return true;
            }
            return false;
        }));
        if (toggle->isChecked() != on)
            QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(4, toggle->height() / 2));
        ASSERT_EQ(store->displayPreferences().workOffline(), on);
        toggle->window()->close();
    }

    QString connectionName() const
    {
        return top<QWidget>()->findChild<QToolButton *>(u"connectionButton"_s)->accessibleName();
    }

    // The first book of the library whose series has another book.
    std::pair<qint64, qint64> booksOfOneSeries() const
    {
        for (const test::FakeBook &book : server.library().books) {
            if (!book.seriesName || !test::FakeLibrary::isReadable(book))
                continue;
            for (const test::FakeBook &other : server.library().books) {
                if (other.id != book.id && other.seriesName == book.seriesName)
                    return {book.id, other.id};
            }
        }
        return {0, 0};
    }

    BookSummary summaryOf(qint64 bookID) const
    {
        std::optional<BookSummary> known = store->summary(bookID);
        if (!known) {
            known = BookSummary();
            known->id = bookID;
            known->title = server.library().book(bookID)->title;
        }
        return *known;
    }

    // The requests for a list's first page (50 books) since the `since`-th request, whose
    // query holds `item` ("shelfId=7"; empty: neither a library nor a shelf).
    qsizetype firstPageRequests(qsizetype since, const QString &item) const
    {
        const QList<test::RecordedRequest> &all = server.requests();
        qsizetype found = 0;
        for (qsizetype i = since; i < all.size(); ++i) {
            const QUrlQuery query = all[i].query();
            if (!all[i].path.endsWith(u"/api/v1/app/books"_s) || query.queryItemValue(u"size"_s) != u"50"_s ||
                query.queryItemValue(u"page"_s) != u"0"_s)
                continue;
            const QString raw = QString::fromLatin1(all[i].rawQuery);
            const bool holds = item.isEmpty() ? !raw.contains(u"libraryId="_s) && !raw.contains(u"shelfId="_s)
                                              : raw.split(u'&').contains(item);
            found += holds ? 1 : 0;
        }
        return found;
    }

    // The requests for a further page of a book list since the `since`-th request.
    qsizetype nextPageRequests(qsizetype since) const
    {
        const QList<test::RecordedRequest> &all = server.requests();
        qsizetype found = 0;
        for (qsizetype i = since; i < all.size(); ++i) {
            if (all[i].path.endsWith(u"/api/v1/app/books"_s) && all[i].query().queryItemValue(u"page"_s) != u"0"_s)
                ++found;
        }
        return found;
    }

    // Scrolls the grid on top to its start, then back to its end, each move seen by the grid,
    // as a user does who looks up and comes back to the end.
    void scrollAwayAndBack() const
    {
        CatalogBookGrid *grid = top<CatalogCollectionView>()->grid();
        QScrollBar *bar = grid->view()->verticalScrollBar();
        for (const int value : {bar->minimum(), bar->maximum()}) {
            QSignalSpy passed(grid->visibleRange(), &VisibleRangeDriver::updated);
            bar->setValue(value);
            ASSERT_TRUE(passed.wait(5000));
        }
    }

    std::shared_ptr<test::ScriptedMessageBoxes> alerts = std::make_shared<test::ScriptedMessageBoxes>();
    // Before the store: the store still reports while it ends its work.
    QStringList messages;
    test::TestStore store;
    std::unique_ptr<CatalogWindow> window;
};

TEST_F(CatalogBrowsingTest, theRootCrumbListsAllBooksAfreshAndScrollingNeverMixesTwoLists)
{
    // A shelf of more than one page.
    const test::FakeShelf &shelf = server.library().shelves.front();
    for (int i = 0; i < 70; ++i) {
        QList<qint64> &shelves = server.library().books[i].shelfIds;
        if (!shelves.contains(shelf.id))
            shelves.append(shelf.id);
    }
    openWindow();
    const CatalogScope shelfScope = CatalogScope::shelf(shelf.id, shelf.name);
    startDetached(store->openCollection(shelf.name, shelfScope, BookSort::title, SortDirection::ascending));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return top<CatalogCollectionView>() && split().screenCount() == 2; }));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->books().size() == 50 && !store->loadingInitial(); }, 10000));

    auto *crumb = top<CatalogCollectionView>()->findChild<QAbstractButton *>(u"breadcrumb0"_s);
    ASSERT_NE(crumb, nullptr);
    EXPECT_EQ(crumb->text(), u"All Books"_s);
    QTest::mouseClick(crumb, Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return split().screenCount() == 1; }));
    EXPECT_EQ(store->collectionTitle(), u"All Books"_s);
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] {
            return store->currentQuery().scope == CatalogScope::all() && store->books().size() == 50 &&
                !store->loadingInitial();
        },
        10000));

    ASSERT_TRUE(scrollUntil(100));
    QSet<qint64> listed;
    for (const BookSummary &book : store->books())
        listed.insert(book.id);
    EXPECT_EQ(listed.size(), 100) << "two pages of All Books, none of the shelf's mixed in";
    EXPECT_GT(store->totalBooks(), 100);
    EXPECT_EQ(store->books().size(), 100u);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(CatalogBrowsingTest, backOntoABookPageShowsItsWholeDetailAgainAndChecksItsProgress)
{
    openWindow();
    const auto [first, second] = booksOfOneSeries();
    ASSERT_NE(first, 0);
    store->openBook(summaryOf(first));
    const auto pageShows = [&](qint64 bookID) {
        auto *page = top<CatalogBookDetailView>();
        return page && page->bookID() == bookID && page->detail() && !store->loadingDetail() &&
            !store->checkingProgress() && store->progressResult() && store->progressResult()->bookID == bookID;
    };
    ASSERT_TRUE(tobrin::test::waitFor([&] { return pageShows(first); }, 10000));

    // The series rail leads to the other book, and Back returns.
    QAbstractButton *entry = nullptr;
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] {
            entry = top<CatalogBookDetailView>()->findChild<QAbstractButton *>(u"railEntry%1"_s.arg(second));
            return entry && entry->isVisible();
        },
        10000));
    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return pageShows(second); }, 10000));

    QTest::mouseClick(&split().backButton(), Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return pageShows(first); }, 10000));
    EXPECT_EQ(top<CatalogBookDetailView>()->detail()->summary.id, first);
    EXPECT_EQ(top<CatalogBookDetailView>()->content(), CatalogBookDetailView::Content::book);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(CatalogBrowsingTest, workingOfflineShowsTheBannerAtOnceAndAsksTheServerNothing)
{
    openWindow();
    // The covers the window asked for at its start have come.
    qsizetype settled = -1;
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] {
            const qsizetype now = server.requests().size();
            QTest::qWait(300);
            return std::exchange(settled, now) == now;
        },
        20000));
    const qint64 uncached = server.library().books.back().id;
    ASSERT_TRUE(server.requestsTo(u"/api/v1/app/books/%1"_s.arg(uncached)).isEmpty());

    tickWorkOffline(true);
    auto *collection = top<CatalogCollectionView>();
    ASSERT_NE(collection, nullptr);
    EXPECT_TRUE(collection->offlineBanner()->isVisible()) << "as soon as the switch is ticked";
    EXPECT_EQ(collection->offlineBannerStatus(), u"Working offline"_s);
    const qsizetype asked = server.requests().size();

    // Browsing: sections, a library, a book page with its cover, Refresh on it, and back.
    clickSidebar(u"Authors"_s);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->section() == CatalogSection::authors; }));
    clickSidebar(u"All Books"_s);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return top<CatalogCollectionView>() != nullptr; }));
    EXPECT_TRUE(top<CatalogCollectionView>()->offlineBanner()->isVisible());
    clickSidebar(server.library().libraries[1].name);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->selectedLibraryID() == server.library().libraries[1].id; }));
    store->openBook(summaryOf(uncached));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return top<CatalogBookDetailView>() != nullptr; }));
    window->commandActions().refresh->trigger();
    QTest::qWait(300);
    EXPECT_EQ(top<CatalogBookDetailView>()->content(), CatalogBookDetailView::Content::book)
        << "the listed summary stands for the detail the cache lacks";
    QTest::mouseClick(&split().backButton(), Qt::LeftButton);
    QTest::qWait(300);

    EXPECT_EQ(server.requests().size(), asked) << "nothing asked while working offline";
    EXPECT_TRUE(messages.isEmpty());

    // Online again, the next page asked for goes out.
    tickWorkOffline(false);
    EXPECT_FALSE(top<CatalogCollectionView>()->offlineBanner()->isVisible());
    window->commandActions().refresh->trigger();
    EXPECT_TRUE(tobrin::test::waitFor([&] { return server.requests().size() > asked; }, 10000));
}

TEST_F(CatalogBrowsingTest, aServerThatGoesAwaySaysSoOnlyInTheScreenItEmptiesAndIsReachableAtItsFirstAnswer)
{
    // The lists keep every book they hold: the cached rows stay on screen while the server is away.
    DisplayPreferences{preferences}.setHideUnavailableBooks(false);
    openWindow();
    ASSERT_EQ(connectionName(), u"Connected"_s);

    // Every request now ends as the connection is dropped.
    server.injectFault({}, u"/api/*"_s, FakeFault::cutAfter(0));
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        clickSidebar(u"Genres"_s);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return store->section() == CatalogSection::categories; }));
        clickSidebar(u"All Books"_s);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return store->section() == CatalogSection::allBooks; }));
        ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->loadingInitial() && !store->loadingMore(); }, 10000));
        EXPECT_EQ(store->books().size(), 50u) << "the cached page stays";
        // The end of the cached rows asks for a page the server cannot give, once, however long
        // it stays in view.
        const qsizetype before = server.requests().size();
        const std::size_t shown = store->books().size();
        scrollUntil(shown + 1);
        EXPECT_EQ(store->books().size(), shown);
        EXPECT_EQ(nextPageRequests(before), 1);
    }
    EXPECT_EQ(connectionName(), u"Server unreachable"_s);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u" | "_s).toStdString();

    // A library never listed: the empty screen says why, and nothing else does.
    const QString library = server.library().libraries[2].name;
    clickSidebar(library);
    ASSERT_TRUE(
        tobrin::test::waitFor([&] { return store->collectionTitle() == library && !store->loadingInitial(); }, 10000));
    CatalogContentUnavailable *empty = top<CatalogCollectionView>()->emptyView();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return empty->isVisible(); }));
    EXPECT_EQ(empty->title(), u"Not available offline"_s);
    ASSERT_TRUE(store->listFailure().has_value());
    EXPECT_EQ(empty->description(), u"This collection has not been cached on this device.\n"_s + *store->listFailure());
    ASSERT_TRUE(empty->actionButton()->isVisible());
    EXPECT_EQ(empty->actionButton()->text(), u"Try Again"_s);
    QTest::mouseClick(empty->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->loadingInitial(); }, 10000));
    QTest::qWait(100);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(alerts->opened().isEmpty());

    // The server is back: the window's own check of the connection notices it within a few
    // seconds, without "Check Connection" or anything else the user does.
    server.clearFaults();
    EXPECT_TRUE(tobrin::test::waitFor([&] { return connectionName() == u"Connected"_s; }, 12000));
    QTest::mouseClick(empty->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->books().empty(); }, 10000));
    EXPECT_EQ(store->connectionState(), ConnectionState::connected());
    EXPECT_EQ(connectionName(), u"Connected"_s);
    EXPECT_EQ(top<CatalogCollectionView>()->content(), CatalogCollectionView::Content::grid);
}

TEST_F(CatalogBrowsingTest, aListThatFailsSaysWhyInItsOwnScreenEveryVisitAndNoAlertRepeatsIt)
{
    openWindow();
    const QString booksPath = u"/api/v1/app/books"_s;
    const struct {
        const char *what;
        QString path;
        FakeFault fault;
        QString title;
        bool answered; // a server that answers is reachable: the whole catalogue stays listed
    } cases[] = {
        {"a server error", booksPath, FakeFault::answering(500), u"Could not load books"_s, true},
        {"an HTML error page", booksPath,
         FakeFault::replying(test::HttpResponse::text(502, "<html><body><h1>502 Bad Gateway</h1></body></html>")
                                 .withHeader("Content-Type", "text/html")),
         u"Could not load books"_s, true},
        {"JSON cut short", booksPath,
         FakeFault::replying(test::HttpResponse::json(R"({"content": [{"id": 1, "title": "Dun)")),
         u"Could not load books"_s, true},
        {"an empty body", booksPath, FakeFault::replying(test::HttpResponse::json({})), u"Could not load books"_s,
         true},
        // Last: while the server is away the lists show this computer's books.
        {"the server down", u"/api/*"_s, FakeFault::cutAfter(0), u"Not available offline"_s, false},
    };
    const QString libraries[] = {server.library().libraries[1].name, server.library().libraries[2].name};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.injectFault({}, c.path, c.fault);
        for (int visit = 0; visit < 4; ++visit) {
            const QString &library = libraries[visit % 2];
            clickSidebar(library);
            ASSERT_TRUE(tobrin::test::waitFor(
                [&] { return store->collectionTitle() == library && !store->loadingInitial(); }, 10000));
            auto *collection = top<CatalogCollectionView>();
            ASSERT_NE(collection, nullptr);
            CatalogContentUnavailable *empty = collection->emptyView();
            ASSERT_TRUE(tobrin::test::waitFor([&] { return empty->isVisible(); }));
            ASSERT_TRUE(store->listFailure().has_value());
            EXPECT_EQ(empty->title(), c.title);
            EXPECT_TRUE(empty->description().endsWith(*store->listFailure())) << empty->description().toStdString();
            EXPECT_TRUE(empty->actionButton()->isVisible());
            EXPECT_EQ(empty->actionButton()->text(), u"Try Again"_s);
        }
        EXPECT_TRUE(alerts->opened().isEmpty()) << "said in the page, never again in an alert";
        EXPECT_TRUE(messages.isEmpty()) << messages.join(u" | "_s).toStdString();
        EXPECT_EQ(connectionName(), c.answered ? u"Connected"_s : u"Server unreachable"_s);
        EXPECT_EQ(store->connectionDetailLine().startsWith(u"Unreachable"_s), !c.answered);
        EXPECT_EQ(store->presence(), c.answered ? CatalogPresence::everything : CatalogPresence::onThisDevice);
        server.clearFaults();
    }

    // The server answers again: Try Again lists the library, and the server is reachable.
    auto *collection = top<CatalogCollectionView>();
    QTest::mouseClick(collection->emptyView()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->books().empty(); }, 10000));
    EXPECT_FALSE(store->listFailure().has_value());
    EXPECT_EQ(connectionName(), u"Connected"_s);
    EXPECT_EQ(store->presence(), CatalogPresence::everything);
    EXPECT_EQ(collection->content(), CatalogCollectionView::Content::grid);
    EXPECT_TRUE(alerts->opened().isEmpty());
}

TEST_F(CatalogBrowsingTest, turningWorkOfflineOffListsTheCollectionOnScreenWithoutLeavingIt)
{
    openWindow();
    const test::FakeShelf &shelf = server.library().shelves.front();
    const test::FakeLibraryRecord &library = server.library().libraries[1];
    const struct {
        const char *what;
        QString row;
        QString queryItem; // of its first page's request
    } cases[] = {
        {"a shelf", shelf.name, u"shelfId=%1"_s.arg(shelf.id)},
        {"a library", library.name, u"libraryId=%1"_s.arg(library.id)},
        {"All Books", u"All Books"_s, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // First visited while working offline: nothing of it is on this computer.
        tickWorkOffline(true);
        clickSidebar(c.row);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return store->collectionTitle() == c.row && !store->loadingInitial(); },
                                          10000));
        auto *collection = top<CatalogCollectionView>();
        ASSERT_NE(collection, nullptr);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return collection->emptyView()->isVisible(); }));
        EXPECT_NE(collection->emptyView()->title(), u"No books"_s);
        const qsizetype before = server.requests().size();

        tickWorkOffline(false);
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                return firstPageRequests(before, c.queryItem) >= 1 && !store->books().empty() &&
                    !store->loadingInitial();
            },
            10000));
        EXPECT_EQ(top<CatalogCollectionView>(), collection) << "the same screen, never left";
        EXPECT_EQ(store->collectionTitle(), c.row);
        EXPECT_EQ(collection->content(), CatalogCollectionView::Content::grid);
        EXPECT_EQ(firstPageRequests(before, c.queryItem), 1);
        EXPECT_EQ(connectionName(), u"Connected"_s);
    }
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(alerts->opened().isEmpty());
}

TEST_F(CatalogBrowsingTest, workingOfflineAllBooksListsEveryDownloadedBookWithTheirCount)
{
    openWindow();
    // Three books beyond the first page, so that working offline no cached page holds them.
    QSet<qint64> firstPage;
    for (const BookSummary &book : store->books())
        firstPage.insert(book.id);
    QSet<qint64> downloaded;
    for (const test::FakeBook &book : server.library().books) {
        if (downloaded.size() < 3 && test::FakeLibrary::isReadable(book) && !firstPage.contains(book.id)) {
            runTask(store->downloadBook(book.id));
            downloaded.insert(book.id);
        }
    }
    ASSERT_EQ(store->onDeviceBookIDs(), downloaded);

    tickWorkOffline(true);
    clickSidebar(u"Authors"_s);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->section() == CatalogSection::authors; }));
    clickSidebar(u"All Books"_s);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return top<CatalogCollectionView>() && !store->loadingInitial(); }, 10000));
    auto *collection = top<CatalogCollectionView>();
    QSet<qint64> listed;
    for (const BookSummary &book : store->books())
        listed.insert(book.id);
    EXPECT_EQ(listed, downloaded);
    EXPECT_EQ(collection->content(), CatalogCollectionView::Content::grid);
    EXPECT_TRUE(collection->offlineBanner()->isVisible());
    const auto *subtitle = collection->findChild<QLabel *>(u"screenSubtitle"_s);
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), u"3 of %1 books · 3 on this device"_s.arg(store->totalBooks()));
    EXPECT_TRUE(messages.isEmpty());

    // The end of the list stays in view and the cache has no more to give: the window rests
    // rather than looking again and again.
    QSignalSpy paging(store.get(), &CatalogStoreState::loadingMoreChanged);
    QTest::qWait(1000);
    EXPECT_LE(paging.size(), 2);
}

TEST_F(CatalogBrowsingTest, aNextPageTheServerFailsIsSaidBelowTheRowsAndAskedAgainOnlyByTheUser)
{
    openWindow();
    auto *collection = top<CatalogCollectionView>();
    ASSERT_NE(collection, nullptr);
    CatalogNextPageFailure *footer = collection->nextPageFailure();
    EXPECT_FALSE(footer->isVisible());

    // The end of the list comes into view while the server answers every page with an error,
    // and stays there a few seconds: one request, said below the rows, no alert.
    server.injectFault("GET", u"/api/v1/app/books"_s, FakeFault::answering(500));
    qsizetype before = server.requests().size();
    QScrollBar *bar = collection->grid()->view()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return footer->isVisible(); }, 10000));
    QTest::qWait(2500);
    EXPECT_EQ(nextPageRequests(before), 1);
    EXPECT_FALSE(footer->message().isEmpty());
    EXPECT_EQ(footer->tryAgainButton()->text(), u"Try Again"_s);
    EXPECT_EQ(store->books().size(), 50u);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u" | "_s).toStdString();
    EXPECT_TRUE(alerts->opened().isEmpty());
    EXPECT_EQ(connectionName(), u"Connected"_s) << "a server that answers is reachable";

    // After the pause, the user looking up and coming back to the end asks once more.
    before = server.requests().size();
    scrollAwayAndBack();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return nextPageRequests(before) >= 1 && !store->loadingMore(); }, 10000));
    QTest::qWait(500);
    EXPECT_EQ(nextPageRequests(before), 1);
    // At once again, before the longer pause has passed, it asks nothing.
    before = server.requests().size();
    scrollAwayAndBack();
    QTest::qWait(500);
    EXPECT_EQ(nextPageRequests(before), 0);

    // Try Again asks at once, once; the page comes and the failure goes.
    server.clearFaults();
    before = server.requests().size();
    QTest::mouseClick(footer->tryAgainButton(), Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->books().size() == 100u && !store->loadingMore(); }, 10000));
    EXPECT_EQ(nextPageRequests(before), 1);
    EXPECT_FALSE(footer->isVisible());
    EXPECT_TRUE(alerts->opened().isEmpty());
}

// While the server is away the list shows this computer's books in its place. They are not the
// server's list: no next page of it is said to have failed below them, whether it failed as the
// server went away or before. A failure the server gives is said below its own rows, and with
// the server back its list pages on.
TEST_F(CatalogBrowsingTest, aListOfThisComputersBooksShownWhileTheServerIsAwaySaysNoFailedNextPage)
{
    test::FakeLibraryOptions library;
    library.bookCount = 400;
    server.library() = test::FakeLibrary::generate(library);
    openWindow();
    auto *collection = top<CatalogCollectionView>();
    ASSERT_NE(collection, nullptr);
    CatalogNextPageFailure *footer = collection->nextPageFailure();
    const qint64 downloaded = store->books().front().id;
    runTask(store->downloadBook(downloaded));
    ASSERT_EQ(store->onDeviceBookIDs(), QSet<qint64>{downloaded});

    QScrollBar *bar = collection->grid()->view()->verticalScrollBar();
    const auto refresh = [&] { window->commandActions().refresh->trigger(); };
    const struct {
        const char *what;
        std::function<void()> before;   // while the server answers
        std::function<void()> findAway; // what the window asks of the server that has gone
    } cases[] = {
        {"the end of the list", [] {}, [&] { bar->setValue(bar->maximum()); }},
        {"Refresh", [] {}, refresh},
        // A failure the server itself gave is said below its rows, and not below this
        // computer's books.
        {"a next page the server failed before it went away",
         [&] {
             server.injectFault("GET", u"/api/v1/app/books"_s, FakeFault::answering(500));
             ASSERT_TRUE(tobrin::test::waitFor(
                 [&] {
                     bar->setValue(bar->maximum());
                     return footer->isVisible();
                 },
                 10000));
             server.clearFaults();
         },
         refresh},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        server.injectFault({}, u"/api/*"_s, FakeFault::unreachable());
        c.findAway();
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                return store->presence() == CatalogPresence::onThisDevice && !store->loadingInitial() &&
                    !store->loadingMore();
            },
            10000));
        // The one book of this computer in view, as its end: whatever it asks for has ended.
        collection->grid()->visibleRange()->updateNow();
        ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->loadingMore(); }, 10000));
        ASSERT_EQ(store->books().size(), 1u);
        EXPECT_EQ(collection->content(), CatalogCollectionView::Content::grid);
        EXPECT_FALSE(store->nextPageFailure().has_value()) << store->nextPageFailure()->toStdString();
        EXPECT_FALSE(footer->isVisible());

        // The server is back: the server's list again, which pages on at its end.
        server.clearFaults();
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                return store->presence() == CatalogPresence::everything && store->books().size() >= 50 &&
                    !store->loadingInitial() && !store->loadingMore();
            },
            30000));
        const std::size_t listed = store->books().size();
        EXPECT_TRUE(scrollUntil(listed + 50));
        EXPECT_FALSE(footer->isVisible());
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u" | "_s).toStdString();
    EXPECT_TRUE(alerts->opened().isEmpty());
}

TEST_F(CatalogBrowsingTest, theSidebarHighlightsTheCollectionBeingLoaded)
{
    openWindow();
    const test::FakeLibraryRecord &library = server.library().libraries[0];
    clickSidebar(library.name);
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] { return store->selectedLibraryID() == library.id && !store->loadingInitial(); }, 10000));
    clickSidebar(u"Series"_s);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->section() == CatalogSection::series; }));

    // The library again, its list slow to come.
    server.injectFault("GET", u"/api/v1/app/books"_s, FakeFault::stalling());
    clickSidebar(library.name);
    ASSERT_TRUE(tobrin::test::waitFor([&] {
        return store->section() == CatalogSection::allBooks &&
            sidebarRow(library.name).data(CatalogLibraryHomeModel::HighlightedRole).toBool();
    }));
    EXPECT_FALSE(sidebarRow(u"All Books"_s).data(CatalogLibraryHomeModel::HighlightedRole).toBool());
}

TEST_F(CatalogBrowsingTest, signingOutWhileWorkIsUnderWaySaysNothingOnTheSignInForm)
{
    openWindow();
    const qint64 book = booksOfOneSeries().first;
    ASSERT_NE(book, 0);
    const struct {
        const char *what;
        QString slowPath;
        std::function<void()> start;
    } cases[] = {
        {"a book page loading its detail", u"/api/v1/app/books/%1"_s.arg(book),
         [&] { store->openBook(summaryOf(book)); }},
        {"a download", u"/api/v1/books/%1/*"_s.arg(book), [&] { startDetached(store->downloadBook(book)); }},
        {"a progress check", u"/api/v1/app/books/%1"_s.arg(book),
         [&] {
             auto check = store->checkProgress(book);
             startDetached([](QCoro::Task<std::optional<double>> task) -> QCoro::Task<void> {
                 co_await std::move(task);
             }(std::move(check)));
         }},
    };
    for (const auto &c : cases) {
        if (!store->isSignedIn()) {
            runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
            ASSERT_TRUE(tobrin::test::waitFor([&] { return window->rootView().splitView() != nullptr; })) << c.what;
        }
        messages.clear();
        // The answer comes once the form is shown.
        const auto slow = std::make_shared<test::HeldReplies>();
        server.injectFault({}, c.slowPath, FakeFault::held(slow));
        c.start();
        ASSERT_TRUE(tobrin::test::waitFor([&] { return slow->waiting() > 0; }, 5000)) << c.what;
        window->commandActions().signOut->trigger();
        ASSERT_TRUE(tobrin::test::waitFor([&] { return window->rootView().signInView() != nullptr; }, 5000)) << c.what;
        slow->release();
        QTest::qWait(300); // the answer comes and goes, and would be said meanwhile
        server.clearFaults();
        EXPECT_FALSE(store->lastError().has_value())
            << c.what << ": " << store->lastError().value_or(QString()).toStdString();
        EXPECT_TRUE(messages.isEmpty()) << c.what;
    }
}

} // namespace
} // namespace tobrin
