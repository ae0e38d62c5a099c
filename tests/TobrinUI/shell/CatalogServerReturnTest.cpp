// The assembled catalogue window against a fake server that goes away, fails or comes back:
// each screen says what it could not load in itself (never in an alert), and shows it once the
// server answers again without the user doing anything; offline, a library lists its own
// downloads; the search field searches the collection on screen however it was reached.

#include "CatalogShellFixture.h"
#include "ScriptedMessageBoxes.h"

#include "book/CatalogAccountView.h"
#include "book/CatalogBookDetailView.h"
#include "book/CatalogBookRailsView.h"
#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookListModel.h"
#include "browse/CatalogCollectionView.h"
#include "browse/CatalogDashboardRail.h"
#include "browse/CatalogDashboardView.h"
#include "browse/CatalogIndexFrame.h"
#include "browse/CatalogSeriesIndexModel.h"
#include "browse/CatalogSeriesIndexView.h"
#include "browse/VisibleRangeDriver.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogFailureLine.h"
#include "kit/CatalogWindowContext.h"
#include "kit/StoreTasks.h"
#include "library/BookCache.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogLibraryHomeModel.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "support/WaitFor.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QTreeView>
#include <QUrlQuery>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeFault;
using test::runTask;

// Long enough for the window's own check of a server that was away to find it back.
constexpr int kServerReturnWait = 30000;

class CatalogServerReturnTest : public test::CatalogShellFixture {
protected:
    // The catalogue window over a signed-in, started store, shown with All Books listed; every
    // alert it opens is kept unanswered in `alerts`.
    void openWindow()
    {
        store = makeSignedInStore();
        runTask(store->start());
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

    void clickSidebar(const QString &title) const
    {
        const CatalogLibraryHomeModel &model = split().sidebar().model();
        QModelIndex index;
        for (int i = 0; i < model.rowCount() && !index.isValid(); ++i) {
            if (model.index(i).data().toString() == title)
                index = model.index(i);
        }
        ASSERT_TRUE(index.isValid()) << title.toStdString();
        QListView &list = split().sidebar().list();
        list.scrollTo(index);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
    }

    // Every request now ends as the connection is dropped, as with a server that has gone.
    void serverGoesAway() { server.injectFault({}, u"/api/*"_s, FakeFault::unreachable()); }

    bool serverAway() const { return store->connectionState().isOffline(); }
    bool connected() const { return store->connectionState() == ConnectionState::connected(); }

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

    // The first readable book of the library for which `wanted` holds.
    qint64 bookWhere(const std::function<bool(const test::FakeBook &)> &wanted) const
    {
        for (const test::FakeBook &book : server.library().books) {
            if (test::FakeLibrary::isReadable(book) && wanted(book))
                return book.id;
        }
        return 0;
    }

    // The requests for a book list since the `since`-th request whose query holds `item` (any,
    // without one).
    qsizetype bookListRequests(qsizetype since, const QString &item = {}) const
    {
        qsizetype found = 0;
        for (qsizetype i = since; i < server.requests().size(); ++i) {
            const test::RecordedRequest &request = server.requests()[i];
            if (request.path.endsWith(u"/api/v1/app/books"_s) &&
                (item.isEmpty() || QString::fromLatin1(request.rawQuery).split(u'&').contains(item)))
                ++found;
        }
        return found;
    }

    // The requests for a book's detail since the `since`-th request.
    qsizetype detailRequests(qsizetype since, qint64 bookID) const
    {
        const QString path = u"/api/v1/app/books/"_s + QString::number(bookID);
        qsizetype found = 0;
        for (qsizetype i = since; i < server.requests().size(); ++i)
            found += server.requests()[i].path.endsWith(path);
        return found;
    }

    // The requests for the books of a series since the `since`-th request.
    qsizetype seriesRequests(qsizetype since, const QString &series) const
    {
        qsizetype found = 0;
        for (qsizetype i = since; i < server.requests().size(); ++i) {
            const test::RecordedRequest &request = server.requests()[i];
            if (request.path.endsWith(u"/api/v1/app/books"_s) &&
                request.query().queryItemValue(u"series"_s, QUrl::FullyDecoded) == series)
                ++found;
        }
        return found;
    }

    // The requests whose path ends with `suffix` since the `since`-th request.
    qsizetype requestsEndingWith(qsizetype since, const QString &suffix) const
    {
        qsizetype found = 0;
        for (qsizetype i = since; i < server.requests().size(); ++i)
            found += server.requests()[i].path.endsWith(suffix);
        return found;
    }

    // The covers of `bookID` asked for since the `since`-th request (its thumbnail is asked for
    // only after the cover, when the cover gives nothing).
    qsizetype coverRequests(qsizetype since, qint64 bookID) const
    {
        return requestsEndingWith(since, u"/api/v1/media/book/"_s + QString::number(bookID) + u"/cover"_s);
    }

    // Whether a cover was asked for since the `since`-th request.
    bool anyCoverAsked(qsizetype since) const
    {
        for (qsizetype i = since; i < server.requests().size(); ++i) {
            if (server.requests()[i].path.endsWith(u"/cover"_s))
                return true;
        }
        return false;
    }

    // The grid of All Books scrolled to its end; the books in view whose covers the server has
    // and this computer does not hold yet.
    QList<qint64> scrollAllBooksToItsEnd()
    {
        QList<qint64> ids;
        auto *collection = top<CatalogCollectionView>();
        if (!collection || !collection->grid())
            return ids;
        CatalogBookGrid &grid = *collection->grid();
        grid.view()->scrollToBottom();
        grid.visibleRange()->updateNow();
        const QAbstractItemModel &rows = *grid.view()->model();
        for (const int row : grid.visibleRange()->visibleRows()) {
            const qint64 id = rows.index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong();
            const test::FakeBook *book = server.library().book(id);
            if (book && book->cover != test::FakeCover::none && !store->covers().contains(id))
                ids << id;
        }
        return ids;
    }

    QStringList alertTexts() const { return alerts->openedTexts(); }

    std::shared_ptr<test::ScriptedMessageBoxes> alerts = std::make_shared<test::ScriptedMessageBoxes>();
    test::TestStore store;
    std::unique_ptr<CatalogWindow> window;
};

TEST_F(CatalogServerReturnTest, aScreenFirstOpenedWhileTheServerIsAwayShowsWhatItFailedToLoadOnceItAnswers)
{
    openWindow();
    const test::FakeShelf &shelf = server.library().shelves.front();
    const qint64 unlisted = server.library().books.back().id;
    qint64 unknown = 0;
    const auto failedCollection = [&] {
        auto *collection = top<CatalogCollectionView>();
        return collection && collection->emptyView()->isVisible() &&
            collection->emptyView()->actionButton()->isVisible();
    };
    const auto listed = [&] {
        QSet<qint64> ids;
        for (const BookSummary &book : store->books())
            ids.insert(book.id);
        return ids;
    };
    // A library never opened, with one of its books downloaded to this computer.
    const test::FakeLibraryRecord &library = server.library().libraries[2];
    const QString libraryItem = u"libraryId="_s + QString::number(library.id);
    const qint64 downloaded = bookWhere([&](const test::FakeBook &book) {
        return book.libraryId == library.id && !book.files.isEmpty() &&
            (book.files.front().bookType == u"EPUB"_s || book.files.front().bookType == u"PDF"_s);
    });
    const auto librarySubtitle = [&] {
        auto *collection = top<CatalogCollectionView>();
        const auto *subtitle = collection ? collection->findChild<QLabel *>(u"screenSubtitle"_s) : nullptr;
        return subtitle ? subtitle->text() : QString();
    };
    // Covers of the books in view, asked for while only covers fail or the server is away.
    QList<qint64> coversInView;
    qsizetype coversAsked = 0;
    // Asked for, and none came (those not asked yet are asked once the server is back).
    const auto coversFailed = [&] {
        return anyCoverAsked(coversAsked) && std::none_of(coversInView.begin(), coversInView.end(), [&](qint64 id) {
                   return store->covers().contains(id);
               });
    };
    const auto coversShown = [&] {
        return std::all_of(coversInView.begin(), coversInView.end(),
                           [&](qint64 id) { return store->covers().contains(id); });
    };
    // A cover that failed is asked for again once; none is asked twice (one found on this
    // computer is not asked for at all).
    const auto eachCoverAskedOnce = [&](qsizetype back) {
        for (const qint64 id : coversInView) {
            const qsizetype again = coverRequests(back, id);
            EXPECT_LE(again, 1) << "the cover of book " << id;
            if (coverRequests(coversAsked, id) > again) {
                EXPECT_EQ(again, 1) << "the cover of book " << id;
            }
        }
    };
    const auto scrollForCovers = [&] {
        coversAsked = server.requests().size();
        coversInView = scrollAllBooksToItsEnd();
        ASSERT_FALSE(coversInView.isEmpty());
    };
    const auto showAllBooks = [&] {
        store->displayPreferences().setViewMode(CatalogViewMode::grid);
        clickSidebar(u"All Books"_s);
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                return top<CatalogCollectionView>() && store->section() == CatalogSection::allBooks &&
                    !store->loadingInitial() && !store->books().empty();
            },
            10000));
    };
    // The book at the top of the grid of All Books, scrolled down, before a book page is opened.
    qint64 topOfList = 0;
    const auto bookAtTop = [&]() -> qint64 {
        auto *collection = top<CatalogCollectionView>();
        if (!collection || !collection->grid())
            return 0;
        QListView &view = *collection->grid()->view();
        const int row = VisibleRangeDriver::firstRowOnScreen(view);
        return row < 0 ? 0 : view.model()->index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong();
    };
    // Signed out and in again with the server there: nothing of the catalogue is kept on this
    // computer, and All Books is shown.
    const auto signInAfresh = [&] {
        runTask(store->signOut());
        runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
        showAllBooks();
    };
    // A downloaded book nothing here knows; the title of its row in the list shown.
    qint64 standIn = 0;
    const auto standInTitle = [&] { return u"Book "_s + QString::number(standIn); };
    const auto rowTitle = [&](qint64 bookID) {
        for (const BookSummary &book : store->books()) {
            if (book.id == bookID)
                return book.title;
        }
        return QString();
    };
    // A series never expanded, expanded in the list of series.
    QString series;
    qsizetype seriesAsked = 0;
    const auto seriesRow = [&] {
        auto *index = top<CatalogSeriesIndexView>();
        for (int row = 0; index && row < index->model()->rowCount(); ++row) {
            if (index->model()->index(row, 0).data().toString() == series)
                return index->model()->index(row, 0);
        }
        return QModelIndex();
    };
    const struct {
        const char *what;
        std::function<void()> open; // as the user opens it
        std::function<bool()> failed;
        std::function<bool()> shown;
        std::function<void()> away = {}; // how the server fails (without one: it goes away)
        // Once shown: what it showed in its place was asked for once since request `back`, and
        // whatever else holds once the server is back.
        std::function<void(qsizetype back)> afterReturn = {};
        bool saysAway = true; // the connection says the server is away
    } cases[] = {
        {"a shelf never listed", [&] { clickSidebar(shelf.name); }, failedCollection,
         [&] {
             auto *collection = top<CatalogCollectionView>();
             return collection && store->collectionTitle() == shelf.name && !store->books().empty() &&
                 collection->content() == CatalogCollectionView::Content::grid;
         }},
        {"the authors index", [&] { clickSidebar(u"Authors"_s); },
         [&] { return store->section() == CatalogSection::authors && store->indexFailure().has_value(); },
         [&] { return store->section() == CatalogSection::authors && !store->authors().empty(); }},
        {"the dashboard", [&] { clickSidebar(title(CatalogSection::dashboard)); },
         [&] {
             auto *dashboard = top<CatalogDashboardView>();
             return dashboard && dashboard->showsEmptyState() && dashboard->emptyView()->actionButton()->isVisible();
         },
         [&] {
             auto *dashboard = top<CatalogDashboardView>();
             return dashboard && !dashboard->showsEmptyState() && !dashboard->recentlyAdded().empty();
         }},
        {"a book page whose detail was never loaded",
         [&] {
             clickSidebar(u"All Books"_s);
             store->openBook(summaryOf(unlisted));
         },
         [&] { return top<CatalogBookDetailView>() && !store->loadingDetail() && !store->bookDetail(); },
         [&] {
             auto *page = top<CatalogBookDetailView>();
             return page && page->detail() && page->detail()->summary.id == unlisted;
         }},
        {"a book page that shows nothing of its book",
         [&] {
             clickSidebar(u"All Books"_s);
             ASSERT_TRUE(tobrin::test::waitFor(
                 [&] { return store->section() == CatalogSection::allBooks && !store->loadingInitial(); }, 10000));
             // Reopened by its id alone, as a saved route is: nothing of the book is known.
             const auto &books = server.library().books;
             for (auto book = books.rbegin(); book != books.rend() && unknown == 0; ++book) {
                 if (book->id != unlisted && !store->summary(book->id))
                     unknown = book->id;
             }
             ASSERT_NE(unknown, 0);
             std::vector<CatalogRoute> path = store->path();
             path.push_back(CatalogRoute::book(unknown, server.library().book(unknown)->title));
             store->setPath(std::move(path));
         },
         [&] {
             auto *page = top<CatalogBookDetailView>();
             return page && page->bookID() == unknown && !store->loadingDetail() &&
                 page->content() == CatalogBookDetailView::Content::unavailable &&
                 page->unavailableView()->actionButton()->isVisible();
         },
         [&] {
             auto *page = top<CatalogBookDetailView>();
             return page && page->detail() && page->detail()->summary.id == unknown;
         }},
        // Its "Unreachable" was true when it ran; beside a server that answers again it is stale.
        {"Account › Test Connection",
         [&] {
             runTask(store->selectSection(CatalogSection::account));
             ASSERT_TRUE(tobrin::test::waitFor([&] { return top<CatalogAccountView>() != nullptr; }));
             QTest::mouseClick(top<CatalogAccountView>()->findChild<QPushButton *>(u"testConnectionButton"_s),
                               Qt::LeftButton);
         },
         [&] { return top<CatalogAccountView>() && top<CatalogAccountView>()->connectionTestResult() == false; },
         [&] {
             auto *account = top<CatalogAccountView>();
             return account && !account->connectionTestResult() &&
                 !account->findChild<QLabel *>(u"connectionTestResult"_s)->isVisible();
         }},
        // This computer's download stands in for the library's rows: it is not the server's answer.
        {"a library never opened, shown from this computer's downloads", [&] { clickSidebar(library.name); },
         [&] {
             return top<CatalogCollectionView>() && store->collectionTitle() == library.name &&
                 !store->loadingInitial() && listed() == QSet<qint64>{downloaded};
         },
         [&] {
             return top<CatalogCollectionView>() && store->presence() == CatalogPresence::everything &&
                 store->books().size() > 1 && !store->loadingInitial() &&
                 librarySubtitle().startsWith(QString::number(store->totalBooks()) + u" books"_s);
         },
         [&] {
             ASSERT_NE(downloaded, 0);
             runTask(store->downloadBook(downloaded));
             serverGoesAway();
         },
         [&](qsizetype back) {
             qsizetype firstPages = 0;
             for (qsizetype i = back; i < server.requests().size(); ++i) {
                 const QStringList items = QString::fromLatin1(server.requests()[i].rawQuery).split(u'&');
                 firstPages += items.contains(libraryItem) && items.contains(u"page=0"_s);
             }
             EXPECT_EQ(firstPages, 1);
         }},
        {"covers refused alone while the server answers", scrollForCovers, coversFailed, coversShown,
         [&] {
             showAllBooks();
             server.injectFault("GET", u"/api/v1/media/book/*"_s, FakeFault::answering(500));
         },
         eachCoverAskedOnce, false},
        {"covers while the server is away", scrollForCovers, coversFailed, coversShown,
         [&] {
             // The rows stay in view, not this computer's books alone.
             store->setAutoSwitchToOnDevice(false);
             showAllBooks();
             // The next page, which the end of the list asks for, comes in first.
             scrollAllBooksToItsEnd();
             ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->loadingMore(); }, 10000));
             serverGoesAway();
         },
         eachCoverAskedOnce},
        {"a list left for a book page", [&] { store->openBook(summaryOf(topOfList)); },
         [&] {
             return top<CatalogBookDetailView>() && !store->loadingDetail() &&
                 store->presence() == CatalogPresence::onThisDevice;
         },
         [&] { return top<CatalogBookDetailView>() && store->presence() == CatalogPresence::everything; },
         [&] {
             store->setAutoSwitchToOnDevice(true);
             showAllBooks();
             QListView &view = *top<CatalogCollectionView>()->grid()->view();
             view.scrollTo(view.model()->index(int(store->books().size()) / 2, 0), QAbstractItemView::PositionAtTop);
             topOfList = bookAtTop();
             ASSERT_NE(topOfList, 0);
             ASSERT_NE(topOfList, store->books().front().id);
             serverGoesAway();
         },
         [&](qsizetype) {
             // Back to the list: where it stood, not at its top.
             store->goBack();
             ASSERT_TRUE(tobrin::test::waitFor(
                 [&] { return top<CatalogCollectionView>() && top<CatalogCollectionView>()->isVisible(); }, 10000));
             EXPECT_EQ(bookAtTop(), topOfList);
         }},
        {"a series expanded in the list of series",
         [&] {
             seriesAsked = server.requests().size();
             top<CatalogSeriesIndexView>()->treeView()->expand(seriesRow());
         },
         [&] { return seriesRequests(seriesAsked, series) >= 1 && !store->seriesBooksLoading().contains(series); },
         [&] {
             const QModelIndex row = seriesRow();
             return !store->seriesBooks().value(series).empty() && row.isValid() &&
                 top<CatalogSeriesIndexView>()->model()->rowCount(row) > 0;
         },
         [&] {
             store->displayPreferences().setViewMode(CatalogViewMode::list);
             clickSidebar(u"Series"_s);
             ASSERT_TRUE(tobrin::test::waitFor(
                 [&] { return top<CatalogSeriesIndexView>() && !store->series().empty() && !store->loadingIndex(); },
                 10000));
             for (const SeriesSummary &entry : store->series()) {
                 if (series.isEmpty() && !store->seriesBooks().contains(entry.seriesName))
                     series = entry.seriesName;
             }
             ASSERT_FALSE(series.isEmpty());
             ASSERT_TRUE(seriesRow().isValid());
             serverGoesAway();
         },
         [&](qsizetype back) { EXPECT_EQ(seriesRequests(back, series), 1); }},
        // The first sign-in, with the server gone as soon as it is signed in to.
        {"the sidebar's libraries and shelves at a sign-in",
         [&] {
             runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
         },
         [&] {
             return store->account() && !store->loadingInitial() && store->libraries().empty() &&
                 store->shelves().empty() && store->magicShelves().empty();
         },
         [&] {
             return qsizetype(store->libraries().size()) == server.library().libraries.size() &&
                 qsizetype(store->shelves().size()) == server.library().shelves.size() &&
                 !store->magicShelves().empty();
         },
         [&] {
             store->displayPreferences().setViewMode(CatalogViewMode::grid);
             runTask(store->signOut());
             server.injectFault({}, u"/api/v1/app/*"_s, FakeFault::unreachable());
             server.injectFault({}, u"/api/v1/libraries"_s, FakeFault::unreachable());
         },
         [&](qsizetype back) {
             EXPECT_EQ(requestsEndingWith(back, u"/libraries"_s), 1);
             EXPECT_EQ(requestsEndingWith(back, u"/shelves"_s), 1);
             EXPECT_EQ(requestsEndingWith(back, u"/shelves/magic"_s), 1);
             // The sidebar lists them.
             clickSidebar(server.library().libraries.front().name);
             clickSidebar(server.library().shelves.front().name);
         }},
        {"covers dropped at the connection while the lists answer", scrollForCovers, coversFailed, coversShown,
         [&] {
             signInAfresh();
             runTask(store->clearCoverCache());
             // A proxy that closes every image request and passes the rest.
             server.injectFault({}, u"/api/v1/media/book/*"_s, FakeFault::unreachable());
         },
         eachCoverAskedOnce, false},
        // The server errs on the newest books, beside books read here: the rail says so with Try
        // Again, and asks again after its pause once the server gives them.
        {"the dashboard's Recently Added rail beside books read here",
         [&] { clickSidebar(title(CatalogSection::dashboard)); },
         [&] {
             auto *dashboard = top<CatalogDashboardView>();
             auto *failure =
                 dashboard ? dashboard->findChild<CatalogFailureLine *>(u"recentlyAddedFailure"_s) : nullptr;
             if (!failure || dashboard->showsEmptyState() || !dashboard->continueRail()->isVisible() ||
                 !dashboard->recentFailure() || !failure->isVisible())
                 return false;
             const QPushButton *tryAgain = failure->tryAgainButton();
             return tryAgain->isVisible() && (tryAgain->focusPolicy() & Qt::TabFocus) &&
                 tryAgain->accessibleName() == u"Try Again"_s && failure->message() == *dashboard->recentFailure();
         },
         [&] {
             auto *dashboard = top<CatalogDashboardView>();
             auto *failure =
                 dashboard ? dashboard->findChild<CatalogFailureLine *>(u"recentlyAddedFailure"_s) : nullptr;
             return failure && !dashboard->recentlyAdded().empty() && !failure->isVisible();
         },
         [&] {
             // Nothing cached stands in for the rail.
             signInAfresh();
             const auto read = std::find_if(store->books().begin(), store->books().end(),
                                            [](const BookSummary &book) { return book.preferredReadableFileType(); });
             ASSERT_NE(read, store->books().end());
             store->markOpened(read->id, store->clock()->now());
             server.injectFault("GET", u"/api/v1/app/books"_s, FakeFault::answering(500));
         },
         {},
         false},
        // A book on this computer that nothing here knows, shown while the server is away.
        {"a downloaded book shown under a stand-in name", [&] { clickSidebar(title(CatalogSection::onThisDevice)); },
         [&] { return store->section() == CatalogSection::onThisDevice && rowTitle(standIn) == standInTitle(); },
         [&] {
             return store->section() == CatalogSection::onThisDevice &&
                 rowTitle(standIn) == server.library().book(standIn)->title;
         },
         [&] {
             // A book the server has just been given, so that nothing here has listed it.
             const qint64 model = bookWhere([](const test::FakeBook &book) {
                 return !book.files.isEmpty() && book.files.front().bookType == u"EPUB"_s;
             });
             ASSERT_NE(model, 0);
             test::FakeBook added = *server.library().book(model);
             qint64 lastFile = 0;
             for (const test::FakeBook &book : server.library().books) {
                 for (const test::FakeBookFile &file : book.files)
                     lastFile = std::max(lastFile, file.id);
             }
             added.id = server.library().books.back().id + 1;
             added.title = u"A Book Found Once"_s;
             added.files = {added.files.front()};
             added.files.front().id = lastFile + 1;
             added.files.front().isPrimary = true;
             server.library().books.append(added);
             standIn = added.id;
             // Stored without its details, as a download of a book found by a search that is gone.
             const test::FakeBookFile &file = server.library().book(standIn)->files.front();
             BookFile edition;
             edition.id = file.id;
             edition.fileName = file.fileName;
             edition.isPrimary = true;
             runTask(store->bookCache()->store(*store->account(), standIn, edition,
                                               DownloadedBookFile{file.content, file.fileName, std::nullopt}));
             serverGoesAway();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.away)
            c.away();
        else
            serverGoesAway();
        // Whether the connection ever said the server was away.
        bool saidAway = false;
        const QMetaObject::Connection watch = QObject::connect(store.get(), &CatalogStoreState::connectionStateChanged,
                                                               [&] { saidAway |= serverAway(); });
        c.open();
        ASSERT_TRUE(tobrin::test::waitFor(c.failed, 10000));
        if (c.saysAway) {
            ASSERT_TRUE(tobrin::test::waitFor([&] { return serverAway(); }, 10000));
        }

        // The server is back; nobody touches a key.
        const qsizetype back = server.requests().size();
        server.clearFaults();
        EXPECT_TRUE(tobrin::test::waitFor(c.shown, kServerReturnWait));
        EXPECT_TRUE(tobrin::test::waitFor([&] { return connected(); }, kServerReturnWait));
        if (c.afterReturn)
            c.afterReturn(back);
        QObject::disconnect(watch);
        if (!c.saysAway) {
            EXPECT_FALSE(saidAway) << "a server that answered was said to be unreachable";
        }
        EXPECT_TRUE(alerts->opened().isEmpty()) << alertTexts().join(u" | "_s).toStdString();
    }
}

TEST_F(CatalogServerReturnTest, aDashboardThatCannotLoadSaysWhyWithTryAgainNeverThatTheLibraryIsEmpty)
{
    openWindow();
    const struct {
        const char *what;
        QString path;
        FakeFault fault;
        QString title;
        QString words = {}; // the failure said, in words the reader can act on (unchecked when empty)
    } cases[] = {
        {"a server error", u"/api/v1/app/books"_s, FakeFault::answering(500), u"Could not load books"_s,
         u"Vellacor returned a server error (HTTP 500)."_s},
        {"JSON cut short", u"/api/v1/app/books"_s,
         FakeFault::replying(test::HttpResponse::json(R"({"content": [{"id": 1, "title": "Dun)")),
         u"Could not load books"_s,
         u"Vellacor returned an invalid response. Its answer was cut short or garbled on the way. Try again; if "
         u"this keeps happening, check the server and any proxy in front of it."_s},
        {"a value of another type", u"/api/v1/app/books"_s,
         FakeFault::replying(test::HttpResponse::json(R"({"content": [{"id": "one", "title": "Dune"}]})")),
         u"Could not load books"_s,
         u"Vellacor returned an invalid response. Its answer is not in a form this version of Tobrin reads. "
         u"Check that the server runs a supported version of Vellacor."_s},
        {"the server down", u"/api/*"_s, FakeFault::cutAfter(0), u"Not available offline"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.injectFault({}, c.path, c.fault);
        clickSidebar(u"All Books"_s);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return store->section() == CatalogSection::allBooks; }));
        clickSidebar(title(CatalogSection::dashboard));
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] { return top<CatalogDashboardView>() && top<CatalogDashboardView>()->didLoadRecent(); }, 10000));
        auto *dashboard = top<CatalogDashboardView>();
        CatalogContentUnavailable *empty = dashboard->emptyView();
        ASSERT_TRUE(tobrin::test::waitFor([&] { return dashboard->showsEmptyState() && !dashboard->loadingRecent(); }));
        EXPECT_EQ(empty->title(), c.title);
        ASSERT_TRUE(dashboard->recentFailure().has_value());
        EXPECT_TRUE(empty->description().endsWith(*dashboard->recentFailure())) << empty->description().toStdString();
        if (!c.words.isEmpty()) {
            EXPECT_EQ(*dashboard->recentFailure(), c.words);
        }
        ASSERT_TRUE(empty->actionButton()->isVisible());
        EXPECT_EQ(empty->actionButton()->text(), u"Try Again"_s);
        if (&c != &cases[std::size(cases) - 1])
            server.clearFaults();
    }
    // Try Again, from the keyboard, while the server is still away (nothing else asks for the
    // rail then: its own ask waits for the server's return): the rail is asked for again.
    auto *dashboard = top<CatalogDashboardView>();
    QPushButton *tryAgain = dashboard->emptyView()->actionButton();
    const qsizetype before = server.requests().size();
    tryAgain->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return tryAgain->hasFocus(); }));
    QTest::keyClick(tryAgain, Qt::Key_Space);
    EXPECT_TRUE(tobrin::test::waitFor(
        [&] {
            return bookListRequests(before, u"sort=addedOn"_s) >= 1 && dashboard->didLoadRecent() &&
                !dashboard->loadingRecent() && dashboard->showsEmptyState() &&
                dashboard->emptyView()->actionButton()->isVisible();
        },
        10000));
    // The server answers again: the rail shows by itself (and from then on the cache has it).
    server.clearFaults();
    EXPECT_TRUE(tobrin::test::waitFor(
        [&] { return !dashboard->showsEmptyState() && !dashboard->recentlyAdded().empty(); }, kServerReturnWait));
    EXPECT_FALSE(dashboard->recentFailure().has_value());
    EXPECT_TRUE(alerts->opened().isEmpty()) << alertTexts().join(u" | "_s).toStdString();
}

TEST_F(CatalogServerReturnTest, theRailsOfABookPageOpenedWhileTheServerIsAwayShowOnceItAnswers)
{
    openWindow();
    // A listed book outside any series whose first author has written others: its page has a
    // rail of them, asked for by author (and one by genre when it has one).
    const BookSummary *book = nullptr;
    for (const BookSummary &listed : store->books()) {
        if (listed.seriesName || listed.authors.isEmpty() || book)
            continue;
        for (const test::FakeBook &other : server.library().books) {
            if (other.id != listed.id && other.authors.contains(listed.authors.first()) &&
                test::FakeLibrary::isReadable(other))
                book = &listed;
        }
    }
    ASSERT_NE(book, nullptr);
    const BookSummary shown = *book;
    const qsizetype railRequests = shown.categories.isEmpty() ? 1 : 2;

    serverGoesAway();
    const qsizetype since = server.requests().size();
    store->openBook(shown);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return bookListRequests(since) >= railRequests && serverAway(); }, 10000));
    auto *page = top<CatalogBookDetailView>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->rails()->rails().empty());

    // The server is back; nobody touches a key. It may answer the last of the page's requests,
    // after the first failed: the rail that failed is asked for again all the same.
    server.clearFaults();
    EXPECT_TRUE(tobrin::test::waitFor(
        [&] {
            const auto &rails = page->rails()->rails();
            return !rails.empty() && rails.front().title == u"More by "_s + shown.authors.first();
        },
        kServerReturnWait))
        << (page->rails()->rails().empty() ? std::string("no rail")
                                           : page->rails()->rails().front().title.toStdString());
    EXPECT_TRUE(alerts->opened().isEmpty()) << alertTexts().join(u" | "_s).toStdString();
}

TEST_F(CatalogServerReturnTest, anIndexTheServerDoesNotGiveSaysWhyInPlaceAndCountsNothing)
{
    // The genre and tag options fail from the sign-in on, so those indexes have nothing to list.
    server.injectFault("GET", u"/api/v1/app/filter-options"_s, FakeFault::answering(500));
    server.injectFault("GET", u"/api/v1/app/series"_s, FakeFault::answering(500));
    openWindow();
    const struct {
        QString index; // its sidebar title, and the word its header counts
        QString failureTitle;
        std::function<std::size_t()> listed;
    } cases[] = {
        {u"Genres"_s, u"Could not load genres"_s, [&] { return store->filterOptions().categories.size(); }},
        {u"Tags"_s, u"Could not load tags"_s, [&] { return store->filterOptions().tags.size(); }},
        {u"Series"_s, u"Could not load series"_s, [&] { return store->series().size(); }},
    };
    const auto shownIndex = [&](CatalogIndexFrame::State state) {
        auto *index = top<CatalogIndexFrame>();
        return index && index->state() == state ? index : nullptr;
    };
    const auto listedIndex = [&] {
        auto *index = shownIndex(CatalogIndexFrame::State::grid);
        return index ? index : shownIndex(CatalogIndexFrame::State::list);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index.toStdString());
        clickSidebar(c.index);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return shownIndex(CatalogIndexFrame::State::failed); }, 10000));
        CatalogIndexFrame *index = shownIndex(CatalogIndexFrame::State::failed);
        EXPECT_EQ(index->failure()->title(), c.failureTitle);
        ASSERT_TRUE(store->indexFailure().has_value());
        EXPECT_EQ(index->failure()->description(), *store->indexFailure());
        EXPECT_TRUE(index->failure()->actionButton()->isVisible());
        EXPECT_EQ(index->subtitle(), QString()) << "a count of what did not load";
    }

    // The server gives them again: Try Again on the failed index lists it, and each index counts
    // what it lists.
    server.clearFaults();
    QTest::mouseClick(top<CatalogIndexFrame>()->failure()->actionButton(), Qt::LeftButton);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index.toStdString());
        clickSidebar(c.index);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return listedIndex() && c.listed() > 0; }, 10000));
        EXPECT_EQ(listedIndex()->subtitle(), QString::number(c.listed()) + u' ' + c.index);
    }
    EXPECT_TRUE(alerts->opened().isEmpty()) << alertTexts().join(u" | "_s).toStdString();
}

TEST_F(CatalogServerReturnTest, whatAScreenLoadsByItselfWhileTheServerIsAwayIsSaidInPlaceNeverInAnAlert)
{
    openWindow();
    // Positions are checked with this computer's KOReader-sync credentials set up.
    runTask(store->setProgressSyncMode(ProgressSyncMode::ask));
    QSet<qint64> listed;
    for (const BookSummary &book : store->books())
        listed.insert(book.id);
    const qint64 inSeries = bookWhere([&](const test::FakeBook &book) {
        return book.seriesName && !listed.contains(book.id) && book.id != server.library().books.back().id;
    });
    const qint64 withDigest = bookWhere([&](const test::FakeBook &book) {
        return listed.contains(book.id) && !book.seriesName && book.files.front().digest.has_value() &&
            book.files.front().bookType == u"EPUB"_s;
    });
    ASSERT_NE(inSeries, 0);
    ASSERT_NE(withDigest, 0);
    // Their details are on this computer from an earlier visit.
    runTask(store->loadDetail(inSeries, true));
    runTask(store->loadDetail(withDigest, true));

    const QString series = *server.library().book(inSeries)->seriesName;
    qsizetype since = 0;
    const struct {
        const char *what;
        std::function<void()> act;
        std::function<bool()> saidInPlace;
        qint64 pageBook = 0; // the book whose page asks for its detail once, not again at once
    } cases[] = {
        {"the page of a book in a series", [&] { store->openBook(summaryOf(inSeries)); },
         [&] {
             return top<CatalogBookDetailView>() && seriesRequests(since, series) >= 1 &&
                 !store->seriesBooksLoading().contains(series) && serverAway();
         },
         inSeries},
        {"the progress check of a book page", [&] { store->openBook(summaryOf(withDigest)); },
         [&] {
             return top<CatalogBookDetailView>() && !store->checkingProgress() &&
                 store->progressCheckNote(withDigest).has_value();
         },
         withDigest},
        {"Account › Test Connection",
         [&] {
             runTask(store->selectSection(CatalogSection::account));
             ASSERT_TRUE(tobrin::test::waitFor([&] { return top<CatalogAccountView>() != nullptr; }));
             auto *test = top<CatalogAccountView>()->findChild<QPushButton *>(u"testConnectionButton"_s);
             ASSERT_NE(test, nullptr);
             QTest::mouseClick(test, Qt::LeftButton);
         },
         [&] {
             auto *account = top<CatalogAccountView>();
             return account && account->connectionTestResult() == false &&
                 account->findChild<QLabel *>(u"connectionTestResult"_s)->text() == u"Unreachable"_s;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        serverGoesAway();
        since = server.requests().size();
        c.act();
        EXPECT_TRUE(tobrin::test::waitFor(c.saidInPlace, 10000));
        QTest::qWait(100);
        EXPECT_TRUE(alerts->opened().isEmpty()) << alertTexts().join(u" | "_s).toStdString();
        if (c.pageBook != 0) {
            EXPECT_EQ(detailRequests(since, c.pageBook), 1);
        }
        server.clearFaults();
        if (&c == &cases[std::size(cases) - 1])
            break;
        ASSERT_TRUE(tobrin::test::waitFor([&] { return store->isServerReachable(); }, kServerReturnWait));
        runTask(store->selectSection(CatalogSection::allBooks));
    }
}

TEST_F(CatalogServerReturnTest, offlineEachLibraryListsItsOwnDownloadsAndNoneOfAnother)
{
    openWindow();
    // A book of each of two libraries, neither on the page of All Books the cache holds.
    QSet<qint64> firstPage;
    for (const BookSummary &book : store->books())
        firstPage.insert(book.id);
    const test::FakeLibraryRecord &main = server.library().libraries[0];
    const test::FakeLibraryRecord &research = server.library().libraries[2];
    const auto downloadOf = [&](qint64 libraryID) {
        return bookWhere([&](const test::FakeBook &book) {
            return book.libraryId == libraryID && !firstPage.contains(book.id) && !book.files.isEmpty() &&
                (book.files.front().bookType == u"EPUB"_s || book.files.front().bookType == u"PDF"_s);
        });
    };
    const qint64 ofMain = downloadOf(main.id);
    const qint64 ofResearch = downloadOf(research.id);
    ASSERT_NE(ofMain, 0);
    ASSERT_NE(ofResearch, 0);
    runTask(store->downloadBook(ofMain));
    runTask(store->downloadBook(ofResearch));
    ASSERT_EQ(store->onDeviceBookIDs(), (QSet<qint64>{ofMain, ofResearch}));

    const struct {
        const char *what;
        bool workOffline; // else the server is down
    } cases[] = {{"the server down", false}, {"working offline", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.workOffline)
            store->setWorkOffline(true);
        else
            serverGoesAway();
        const struct {
            const test::FakeLibraryRecord *library;
            qint64 own;
        } visits[] = {{&research, ofResearch}, {&main, ofMain}, {&research, ofResearch}};
        for (const auto &visit : visits) {
            const test::FakeLibraryRecord *library = visit.library;
            const qint64 own = visit.own;
            SCOPED_TRACE(library->name.toStdString());
            clickSidebar(library->name);
            ASSERT_TRUE(tobrin::test::waitFor(
                [&] {
                    return top<CatalogCollectionView>() && store->collectionTitle() == library->name &&
                        !store->loadingInitial();
                },
                10000));
            // The server down is noticed at the first request; the list then shows this computer's books.
            ASSERT_TRUE(tobrin::test::waitFor([&] { return store->presence() == CatalogPresence::onThisDevice; }));
            QSet<qint64> shown;
            for (const BookSummary &book : store->books())
                shown.insert(book.id);
            EXPECT_EQ(shown, QSet<qint64>{own});
            auto *collection = top<CatalogCollectionView>();
            EXPECT_EQ(collection->content(), CatalogCollectionView::Content::grid) << "not \"not cached\"";
            const auto *subtitle = collection->findChild<QLabel *>(u"screenSubtitle"_s);
            ASSERT_NE(subtitle, nullptr);
            EXPECT_TRUE(subtitle->text().endsWith(u" · 1 on this device"_s)) << subtitle->text().toStdString();
        }
        if (c.workOffline)
            store->setWorkOffline(false);
        server.clearFaults();
        ASSERT_TRUE(tobrin::test::waitFor([&] { return connected(); }, kServerReturnWait));
    }
    EXPECT_TRUE(alerts->opened().isEmpty()) << alertTexts().join(u" | "_s).toStdString();
}

TEST_F(CatalogServerReturnTest, typingSearchesTheCollectionOnScreenHoweverItWasReached)
{
    openWindow();
    const test::FakeLibraryRecord &library = server.library().libraries[1];
    runTask(store->selectSection(CatalogSection::categories));
    runTask(store->openCollection(u"Fantasy"_s, CatalogScope::category(u"Fantasy"_s), BookSort::title,
                                  SortDirection::ascending));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return top<CatalogCollectionView>() && !store->loadingInitial(); }, 10000));

    const struct {
        const char *what;
        QString row; // the sidebar row opened next
        QString typed;
    } steps[] = {
        {"All Books after a genre", u"All Books"_s, u"Silent"_s},
        {"a library after that", library.name, u"River"_s},
        {"All Books again", u"All Books"_s, u"Glass"_s},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        clickSidebar(step.row);
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                return top<CatalogCollectionView>() && store->collectionTitle() == step.row && !store->loadingInitial();
            },
            10000));
        auto *field = top<CatalogCollectionView>()->findChild<QLineEdit *>(u"catalogSearchField"_s);
        ASSERT_NE(field, nullptr);
        const qsizetype before = server.requests().size();
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, step.typed);
        // No Return: the pause after the last key is enough.
        EXPECT_TRUE(tobrin::test::waitFor(
            [&] { return bookListRequests(before, u"search="_s + step.typed) >= 1 && !store->loadingInitial(); },
            10000));
        EXPECT_EQ(store->appliedSearch(), step.typed);
        EXPECT_EQ(store->collectionTitle(), step.row);
    }
}

} // namespace
} // namespace tobrin
