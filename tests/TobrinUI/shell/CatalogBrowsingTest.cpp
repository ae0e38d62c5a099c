// The assembled catalogue window (its split view's stack, the production store, a fake server
// on 127.0.0.1) used the way a user moves through it: breadcrumbs and scrolling, going back to a
// book page, working offline, a server that goes away and comes back or fails, and signing out
// while work is under way.

#include "CatalogShellFixture.h"

#include "book/CatalogBookDetailView.h"
#include "browse/CatalogBookGrid.h"
#include "browse/CatalogCollectionView.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/StoreTasks.h"
#include "shell/CatalogCommandActions.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogLibraryHomeModel.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>

#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tobrin {
namespace {

using test::FakeFault;
using test::runTask;

class CatalogBrowsingTest : public test::CatalogShellFixture {
protected:
    // The catalogue window over a signed-in production store that has started, shown, with
    // All Books listed. Every message the store puts up is recorded.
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
        showActive(*window);
        ASSERT_NE(window->rootView().splitView(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->books().empty() && !store->loadingInitial(); }, 10000));
    }

    CatalogSplitView &split() const { return *window->rootView().splitView(); }

    template<typename Screen>
    Screen *top() const
    {
        return window->rootView().splitView() ? qobject_cast<Screen *>(split().currentScreen()) : nullptr;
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
        return QTest::qWaitFor(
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
        ASSERT_TRUE(QTest::qWaitFor([&] {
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return top<CatalogCollectionView>() && split().screenCount() == 2; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->books().size() == 50 && !store->loadingInitial(); }, 10000));

    auto *crumb = top<CatalogCollectionView>()->findChild<QAbstractButton *>(u"breadcrumb0"_s);
    ASSERT_NE(crumb, nullptr);
    EXPECT_EQ(crumb->text(), u"All Books"_s);
    QTest::mouseClick(crumb, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return split().screenCount() == 1; }));
    EXPECT_EQ(store->collectionTitle(), u"All Books"_s);
    ASSERT_TRUE(QTest::qWaitFor(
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageShows(first); }, 10000));

    // The series rail leads to the other book, and Back returns.
    QAbstractButton *entry = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            entry = top<CatalogBookDetailView>()->findChild<QAbstractButton *>(u"railEntry%1"_s.arg(second));
            return entry && entry->isVisible();
        },
        10000));
    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageShows(second); }, 10000));

    QTest::mouseClick(&split().backButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageShows(first); }, 10000));
    EXPECT_EQ(top<CatalogBookDetailView>()->detail()->summary.id, first);
    EXPECT_EQ(top<CatalogBookDetailView>()->content(), CatalogBookDetailView::Content::book);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(CatalogBrowsingTest, workingOfflineShowsTheBannerAtOnceAndAsksTheServerNothing)
{
    openWindow();
    // The covers the window asked for at its start have come.
    qsizetype settled = -1;
    ASSERT_TRUE(QTest::qWaitFor(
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->section() == CatalogSection::authors; }));
    clickSidebar(u"All Books"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return top<CatalogCollectionView>() != nullptr; }));
    EXPECT_TRUE(top<CatalogCollectionView>()->offlineBanner()->isVisible());
    clickSidebar(server.library().libraries[1].name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->selectedLibraryID() == server.library().libraries[1].id; }));
    store->openBook(summaryOf(uncached));
    ASSERT_TRUE(QTest::qWaitFor([&] { return top<CatalogBookDetailView>() != nullptr; }));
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > asked; }, 10000));
}

TEST_F(CatalogBrowsingTest, aServerThatGoesAwaySaysSoOncePerEmptyVisitAndIsReachableAtItsFirstAnswer)
{
    // The lists keep every book they hold: the cached rows stay on screen while the server is away.
    DisplayPreferences{preferences}.setHideUnavailableBooks(false);
    openWindow();
    ASSERT_EQ(connectionName(), u"Connected"_s);

    // Every request now ends as the connection is dropped.
    server.injectFault({}, u"/api/*"_s, FakeFault::cutAfter(0));
    for (int visit = 0; visit < 2; ++visit) {
        clickSidebar(u"Genres"_s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->section() == CatalogSection::categories; }));
        clickSidebar(u"All Books"_s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->section() == CatalogSection::allBooks; }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->loadingInitial() && !store->loadingMore(); }, 10000));
        EXPECT_EQ(store->books().size(), 50u) << "the cached page stays";
        // The end of the cached rows asks for a page the server cannot give.
        const std::size_t shown = store->books().size();
        scrollUntil(shown + 1);
        EXPECT_EQ(store->books().size(), shown);
    }
    EXPECT_EQ(connectionName(), u"Server unreachable"_s);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u" | "_s).toStdString();

    // A library never listed: an empty screen says why, once per visit.
    const QString library = server.library().libraries[2].name;
    clickSidebar(library);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store->collectionTitle() == library && !store->loadingInitial(); }, 10000));
    CatalogContentUnavailable *empty = top<CatalogCollectionView>()->emptyView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return empty->isVisible(); }));
    EXPECT_EQ(empty->title(), u"Not available offline"_s);
    EXPECT_EQ(messages.size(), 1);
    ASSERT_TRUE(empty->actionButton()->isVisible());
    EXPECT_EQ(empty->actionButton()->text(), u"Try Again"_s);
    QTest::mouseClick(empty->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->loadingInitial(); }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(messages.size(), 1) << "trying again in the same visit says nothing new";

    // The server is back: the first answer makes it reachable, without "Check Connection".
    server.clearFaults();
    QTest::mouseClick(empty->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->books().empty(); }, 10000));
    EXPECT_EQ(store->connectionState(), ConnectionState::connected());
    EXPECT_EQ(connectionName(), u"Connected"_s);
    EXPECT_EQ(top<CatalogCollectionView>()->content(), CatalogCollectionView::Content::grid);
}

TEST_F(CatalogBrowsingTest, aServerErrorIsShownAsItselfWithTryAgainNeverAsNoBooksOrUnreachable)
{
    openWindow();
    server.injectFault("GET", u"/api/v1/app/books"_s, FakeFault::answering(500));
    const QString library = server.library().libraries[1].name;
    clickSidebar(library);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store->collectionTitle() == library && !store->loadingInitial(); }, 10000));
    auto *collection = top<CatalogCollectionView>();
    ASSERT_NE(collection, nullptr);
    CatalogContentUnavailable *empty = collection->emptyView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return empty->isVisible(); }));
    EXPECT_EQ(empty->title(), u"Could not load books"_s);
    ASSERT_TRUE(store->listFailure().has_value());
    EXPECT_EQ(empty->description(), *store->listFailure());
    EXPECT_NE(empty->title(), u"No books"_s);
    EXPECT_EQ(connectionName(), u"Connected"_s) << "the server answered; it is not unreachable";
    EXPECT_FALSE(store->connectionDetailLine().startsWith(u"Unreachable"_s));
    EXPECT_EQ(store->presence(), CatalogPresence::everything);
    EXPECT_EQ(messages.size(), 1);

    server.clearFaults();
    ASSERT_TRUE(empty->actionButton()->isVisible());
    QTest::mouseClick(empty->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->books().empty(); }, 10000));
    EXPECT_FALSE(store->listFailure().has_value());
    EXPECT_EQ(collection->content(), CatalogCollectionView::Content::grid);
}

TEST_F(CatalogBrowsingTest, theSidebarHighlightsTheCollectionBeingLoaded)
{
    openWindow();
    const test::FakeLibraryRecord &library = server.library().libraries[0];
    clickSidebar(library.name);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store->selectedLibraryID() == library.id && !store->loadingInitial(); }, 10000));
    clickSidebar(u"Series"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->section() == CatalogSection::series; }));

    // The library again, its list slow to come.
    server.injectFault("GET", u"/api/v1/app/books"_s, FakeFault::stalling());
    clickSidebar(library.name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->section() == CatalogSection::allBooks; }));
    QTest::qWait(50);
    EXPECT_TRUE(sidebarRow(library.name).data(CatalogLibraryHomeModel::HighlightedRole).toBool());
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
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->rootView().splitView() != nullptr; })) << c.what;
        }
        messages.clear();
        server.injectFault({}, c.slowPath, FakeFault::delayed(400ms));
        const qsizetype before = server.requests().size();
        c.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before; }, 5000)) << c.what;
        window->commandActions().signOut->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->rootView().signInView() != nullptr; }, 5000)) << c.what;
        QTest::qWait(700); // the slow answer has come and gone
        server.clearFaults();
        EXPECT_FALSE(store->lastError().has_value())
            << c.what << ": " << store->lastError().value_or(QString()).toStdString();
        EXPECT_TRUE(messages.isEmpty()) << c.what;
    }
}

} // namespace
} // namespace tobrin
