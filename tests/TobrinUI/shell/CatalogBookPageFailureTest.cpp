// The assembled catalogue window against a fake server that answers a book's detail with an
// error or a body it cannot read: the book page says so itself, with the failure's own text and
// Try Again, and never in an alert; Try Again shows the book once the server gives it.

#include "CatalogShellFixture.h"
#include "ScriptedMessageBoxes.h"

#include "book/CatalogBookDetailView.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogFailureLine.h"
#include "kit/CatalogWindowContext.h"
#include "model/VellacorError.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogWindow.h"
#include "support/OffThread.h"
#include "support/WaitFor.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeFault;
using test::HttpResponse;
using test::runTask;

class CatalogBookPageFailureTest : public test::CatalogShellFixture {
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

    CatalogBookDetailView *page() const { return screenOn<CatalogBookDetailView>(*window); }

    QStringList alertTexts() const { return alerts->openedTexts(); }

    std::shared_ptr<test::ScriptedMessageBoxes> alerts = std::make_shared<test::ScriptedMessageBoxes>();
    test::TestStore store;
    std::unique_ptr<CatalogWindow> window;
};

TEST_F(CatalogBookPageFailureTest, aDetailTheServerFailsToGiveIsSaidOnThePageWithTryAgainNeverInAnAlert)
{
    openWindow();
    const struct {
        const char *what;
        FakeFault fault;
        QString said; // how the page's text begins
    } faults[] = {
        {"a server error", FakeFault::answering(500), VellacorError::server(500).message()},
        {"a body cut short", FakeFault::replying(HttpResponse::json(R"({"id": 1, "title": "Dun)")),
         u"Vellacor returned an invalid response."_s},
    };
    // A page that shows the book from the list says it under the book's actions; one that has
    // nothing to show says it in its placeholder.
    const struct {
        const char *what;
        bool listed;
    } pages[] = {{"a listed book", true}, {"a book the window has not listed", false}};

    QSet<qint64> used;
    const auto freshBook = [&](bool listed) -> qint64 {
        if (listed) {
            for (const BookSummary &book : store->books()) {
                if (!used.contains(book.id))
                    return book.id;
            }
            return 0;
        }
        for (const test::FakeBook &book : server.library().books) {
            if (!used.contains(book.id) && !store->summary(book.id))
                return book.id;
        }
        return 0;
    };
    for (const auto &f : faults) {
        for (const auto &p : pages) {
            SCOPED_TRACE(std::string(f.what) + ", " + p.what);
            const qint64 id = freshBook(p.listed);
            ASSERT_NE(id, 0);
            used.insert(id);
            server.injectFault("GET", u"/api/v1/app/books/"_s + QString::number(id), f.fault);
            if (p.listed) {
                store->openBook(*store->summary(id));
            } else {
                // As a saved route reopens it: by its id alone.
                std::vector<CatalogRoute> path = store->path();
                path.push_back(CatalogRoute::book(id, server.library().book(id)->title));
                store->setPath(std::move(path));
            }
            ASSERT_TRUE(tobrin::test::waitFor(
                [&] { return page() && page()->bookID() == id && page()->detailFailure() && !store->loadingDetail(); },
                10000));
            CatalogBookDetailView *shown = page();
            const QString failure = *shown->detailFailure();
            EXPECT_TRUE(failure.startsWith(f.said)) << failure.toStdString();
            QPushButton *tryAgain = nullptr;
            if (p.listed) {
                EXPECT_EQ(shown->content(), CatalogBookDetailView::Content::book);
                EXPECT_TRUE(shown->loadFailure()->isVisible());
                EXPECT_EQ(shown->loadFailure()->message(), failure);
                tryAgain = shown->loadFailure()->tryAgainButton();
            } else {
                EXPECT_EQ(shown->content(), CatalogBookDetailView::Content::unavailable);
                EXPECT_EQ(shown->unavailableView()->title(), u"Book unavailable"_s);
                EXPECT_EQ(shown->unavailableView()->description(), failure);
                tryAgain = shown->unavailableView()->actionButton();
            }
            ASSERT_TRUE(tryAgain->isVisible());
            EXPECT_EQ(tryAgain->text(), u"Try Again"_s);
            EXPECT_EQ(tryAgain->accessibleName(), u"Try Again"_s);

            // The server gives the book again; Try Again shows it, and the failure goes.
            server.clearFaults();
            QTest::mouseClick(tryAgain, Qt::LeftButton);
            EXPECT_TRUE(tobrin::test::waitFor(
                [&] { return page() == shown && shown->detail() && shown->detail()->summary.id == id; }, 10000));
            EXPECT_EQ(shown->content(), CatalogBookDetailView::Content::book);
            EXPECT_FALSE(shown->loadFailure()->isVisible());
            EXPECT_FALSE(shown->detailFailure().has_value());
            EXPECT_TRUE(alerts->opened().isEmpty()) << alertTexts().join(u" | "_s).toStdString();
            runTask(store->selectSection(CatalogSection::allBooks));
        }
    }
}

// The store tells the failure before its load of the page is over (the load also reads which
// books are pinned, off the GUI thread): on a busy machine that reading waits, and the page must
// not say it is loading meanwhile.
TEST_F(CatalogBookPageFailureTest, aFailureIsSaidWhileTheLoadStillWaitsForTheBusyWorkers)
{
    openWindow();
    qint64 id = 0;
    for (const test::FakeBook &book : server.library().books) {
        if (!store->summary(book.id)) {
            id = book.id;
            break;
        }
    }
    ASSERT_NE(id, 0);
    server.injectFault("GET", u"/api/v1/app/books/"_s + QString::number(id), FakeFault::answering(500));

    // Every background worker is kept busy until the failure has been looked at.
    QThreadPool *workers = backgroundWorkers();
    QSemaphore started;
    QSemaphore release;
    const int busy = workers->maxThreadCount();
    for (int n = 0; n < busy; ++n) {
        workers->start([&] {
            started.release();
            release.acquire();
        });
    }
    started.acquire(busy);
    const auto freeWorkers = qScopeGuard([&] {
        release.release(busy);
        workers->waitForDone();
    });

    std::vector<CatalogRoute> path = store->path();
    path.push_back(CatalogRoute::book(id, server.library().book(id)->title));
    store->setPath(std::move(path));
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] { return page() && page()->bookID() == id && page()->detailFailure() && !store->loadingDetail(); }, 10000));
    EXPECT_EQ(page()->content(), CatalogBookDetailView::Content::unavailable);
    EXPECT_TRUE(page()->unavailableView()->actionButton()->isVisible());
}

} // namespace
} // namespace tobrin
