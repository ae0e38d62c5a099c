// The application as a whole: the wait for reading positions at quit, and what becoming active
// again does.

#include "CatalogShellFixture.h"
#include "TobrinUI/store/DeviceStoreTesting.h"

#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/ReaderWindows.h"
#include "shell/CatalogWindow.h"
#include "shell/TobrinApplication.h"
#include "support/WaitFor.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

QCoro::Task<void> heldWrite(std::shared_ptr<test::FakeVellacorService::Hold> hold, std::shared_ptr<bool> ended)
{
    auto wait = test::FakeVellacorService::Hold::released(std::move(hold));
    co_await std::move(wait);
    *ended = true;
}

class QuitWaitTest : public test::DeviceStoreTest { };

TEST_F(QuitWaitTest, quittingWaitsForASlowOutboxWriteButNotBeyondItsLimit)
{
    const struct {
        std::optional<int> releasedAfterMs;
        std::chrono::milliseconds limit;
        bool endsInTime;
    } cases[] = {
        {200, TobrinApplication::kQuitWait, true},
        {std::nullopt, std::chrono::milliseconds(150), false},
    };
    for (const auto &c : cases) {
        auto store = makeDeviceStore();
        const auto hold = std::make_shared<test::FakeVellacorService::Hold>();
        const auto ended = std::make_shared<bool>(false);
        store->m_progressPersistenceTask =
            SharedTask<void>::start([hold, ended](CancellationToken) { return heldWrite(hold, ended); });
        TobrinApplication application(std::move(store), {});
        if (c.releasedAfterMs)
            QTimer::singleShot(*c.releasedAfterMs, [hold] { hold->release(); });
        EXPECT_EQ(application.finish(c.limit), c.endsInTime);
        EXPECT_EQ(*ended, c.endsInTime);
        hold->release();
        ASSERT_TRUE(tobrin::test::waitFor([&] { return *ended; }));
    }
}

class ApplicationActivityTest : public test::CatalogShellFixture {
protected:
    // Requests for the catalogue; covers come and go on their own.
    qsizetype serverRequests() const
    {
        return std::count_if(server.requests().begin(), server.requests().end(),
                             [](const auto &request) { return !request.path.contains(u"/media/"_s); });
    }
};

TEST_F(ApplicationActivityTest, becomingActiveAgainRefreshesOnlyOnceTheStoreHasStarted)
{
    TobrinApplication &application = launch(makeSignedInStore());
    const auto cycle = [&] {
        application.applicationStateChanged(Qt::ApplicationActive); // the first report, at start
        application.applicationStateChanged(Qt::ApplicationInactive);
        application.applicationStateChanged(Qt::ApplicationActive);
    };
    const qsizetype before = serverRequests();
    cycle();
    QTest::qWait(100);
    EXPECT_EQ(serverRequests(), before) << "the window has not started the store yet";

    application.catalogWindow().show();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return serverRequests() > before; }, 10000)) << "the start loads";
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !application.store().loadingInitial(); }, 10000));
    QTest::qWait(100);
    const qsizetype started = serverRequests();
    cycle();
    EXPECT_TRUE(tobrin::test::waitFor([&] { return serverRequests() > started; }, 10000));
}

TEST_F(ApplicationActivityTest, closingTheCatalogueWindowWithAReaderOpenEndsTobrinWithTheReadersLastPosition)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    test::runTask(store.start());
    // A PDF: its reader needs no web engine.
    const test::FakeBook *book = nullptr;
    for (const test::FakeBook &candidate : server.library().books) {
        if (candidate.primaryFile() && candidate.primaryFile()->bookType == u"PDF"_s) {
            book = &candidate;
            break;
        }
    }
    ASSERT_NE(book, nullptr);
    const qint64 fileID = book->primaryFile()->id;

    application.catalogWindow().show();
    QPointer<QWidget> reader = application.readerWindows().openOrRaise(book->id);
    auto *readerWindow = qobject_cast<ReaderWindow *>(reader.data());
    ASSERT_NE(readerWindow, nullptr);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return readerWindow->model().session().has_value(); }, 20000));
    readerWindow->model().reportPdfProgress(PdfProgressPayload{2, 0.5});

    // The user closes the catalogue window; the event loop ends and Tobrin with it.
    QTimer::singleShot(0, &application.catalogWindow(), [&] { application.catalogWindow().close(); });
    EXPECT_EQ(application.exec(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(application.catalogWindow().isVisible());
    EXPECT_TRUE(reader.isNull()) << "the reader window closed with it";
    const std::optional<ProgressSnapshot> kept =
        test::runTask(store.progressSync()->snapshot(book->id, std::nullopt, fileID));
    ASSERT_TRUE(kept.has_value());
    EXPECT_DOUBLE_EQ(kept->percentage, 0.5);
}

} // namespace
} // namespace tobrin
