#include "sync/ProgressSyncCoordinator.h"

#include "server/MemoryRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "server/VellacorAccountStore.h"
#include "server/VellacorSession.h"
#include "support/FakeVellacorServer.h"
#include "support/ManualTimers.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/Sleep.h"
#include "support/TempFolderTest.h"
#include "sync/FileProgressOutbox.h"
#include "sync/FileProgressSyncStore.h"
#include "sync/KOSyncClient.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tobrin {
namespace {

using test::FakeFault;
using test::FakeVellacorServer;
using test::runTask;
using test::spinUntil;

const QString progressPath = QStringLiteral("/api/v1/books/progress");

// The retry timers the coordinator arms are woken by the test instead of by time.
using test::manualSleep;
using test::ManualTimers;

QCoro::Task<BookDetail> fetchDetail(std::shared_ptr<VellacorServing> service, qint64 bookID, VellacorAccount account,
                                    QString accessToken)
{
    auto task = service->bookDetail(account.origin, std::move(accessToken), bookID);
    co_return co_await std::move(task);
}

ReadingProgressUpdate epubAt(qint64 bookID, double fraction)
{
    ReadingProgressUpdate update;
    update.bookId = bookID;
    update.epubProgress = EpubProgressPayload{QStringLiteral("epubcfi(/6/4)"), std::nullopt, fraction};
    update.progressValid = true;
    return update;
}

// The coordinator over the real HTTP service and a signed-in session, against a local server.
class ProgressSyncCoordinatorServerTest : public test::TempFolderTest {
protected:
    ProgressSyncCoordinatorServerTest()
    {
        // Two unread books whose primary edition is an EPUB. Plain descriptions: this suite has
        // no GUI application to parse markup with.
        for (test::FakeBook &book : server.library().books) {
            const test::FakeBookFile *primary = book.primaryFile();
            if (primary && primary->extension == QStringLiteral("epub") && bookIDs.size() < 2) {
                book.readProgress.reset();
                book.readStatus.reset();
                book.description = QStringLiteral("A plain description.");
                bookIDs.push_back(book.id);
            }
        }

        service = std::make_shared<URLSessionVellacorService>(&network);
        auto accounts = std::make_shared<VellacorAccountStore>(preferences);
        session = std::make_shared<VellacorSession>(service, std::make_shared<MemoryRefreshTokenStore>(), accounts,
                                                    std::nullopt, clock);
        store = std::make_shared<FileProgressSyncStore>(std::make_shared<MemoryRefreshTokenStore>(), paths());
        outbox = std::make_shared<FileProgressOutbox>(pathIn(QStringLiteral("outbox")));
        client = std::make_shared<KOSyncClient>(&network, preferences, clock);
        coordinator = std::make_unique<ProgressSyncCoordinator>(
            service, session, store, client, [] { return QStringLiteral("DEVICE-1"); }, outbox, clock,
            [timers = timers](std::chrono::milliseconds delay, CancellationToken token) {
                return manualSleep(timers, delay, std::move(token));
            });
    }

    BookDetail detail(qint64 bookID)
    {
        auto task = session->perform([service = service, bookID](VellacorAccount account, QString accessToken) {
            return fetchDetail(service, bookID, std::move(account), std::move(accessToken));
        });
        return runTask(std::move(task)).value;
    }

    FakeVellacorServer server;
    QNetworkAccessManager network;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<URLSessionVellacorService> service;
    std::shared_ptr<VellacorSession> session;
    std::shared_ptr<FileProgressSyncStore> store;
    std::shared_ptr<FileProgressOutbox> outbox;
    std::shared_ptr<KOSyncClient> client;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<ProgressSyncCoordinator> coordinator;
    std::vector<qint64> bookIDs;
};

TEST_F(ProgressSyncCoordinatorServerTest, PositionsQueuedWhileTheServerFailsReachItOnTheTimedRetry)
{
    ASSERT_EQ(bookIDs.size(), 2u);
    const VellacorAccount account =
        runTask(session->login(server.origin().toString(), server.options().username, server.options().password));
    const BookDetail first = detail(bookIDs[0]);
    const BookDetail second = detail(bookIDs[1]);
    ASSERT_EQ(first.summary.id, bookIDs[0]);
    ASSERT_EQ(second.summary.id, bookIDs[1]);
    runTask(coordinator->setReplayEnabled(true));

    // Both positions go into the outbox; the pass that delivers them meets a failing server.
    server.injectFault("POST", progressPath, FakeFault::answering(503));
    runTask(coordinator->queue(first, epubAt(first.summary.id, 0.25), account));
    runTask(coordinator->queue(second, epubAt(second.summary.id, 0.7), account));
    runTask(coordinator->retryPending());
    EXPECT_EQ(server.requestsTo(progressPath).size(), 2);
    EXPECT_TRUE(server.progressReports().isEmpty());
    const auto waiting = outbox->entries(account.id());
    ASSERT_EQ(waiting.size(), 2u);
    for (const ProgressOutboxEntry &entry : waiting) {
        EXPECT_EQ(entry.status, ProgressOutboxEntry::Status::pending);
        EXPECT_EQ(entry.retryCount, 1u);
        EXPECT_EQ(entry.nextAttemptAt, std::optional<double>(clock->now() + 5));
    }
    ASSERT_FALSE(timers->timers.empty());
    const auto armed = timers->timers.back();
    EXPECT_EQ(armed.delay, std::chrono::milliseconds(5000));
    EXPECT_FALSE(armed.token.isCancelled());

    // The server recovers; once the back-off has passed, the timer's pass delivers both.
    server.clearFaults();
    clock->advance(5);
    armed.wake->cancel();
    ASSERT_TRUE(spinUntil([&] { return server.progressReports().size() == 2 && !coordinator->isReplaying(); }));

    auto reports = server.progressReports();
    std::sort(reports.begin(), reports.end(), [](const auto &a, const auto &b) { return a.bookId < b.bookId; });
    EXPECT_EQ(reports[0].bookId, first.summary.id);
    EXPECT_TRUE(reports[0].progressValid);
    EXPECT_DOUBLE_EQ(reports[0].percent, 25);
    EXPECT_EQ(reports[1].bookId, second.summary.id);
    EXPECT_TRUE(reports[1].progressValid);
    EXPECT_DOUBLE_EQ(reports[1].percent, 70);
    EXPECT_TRUE(outbox->entries(account.id()).empty());
    EXPECT_TRUE(outbox->entries().empty());
    EXPECT_EQ(server.requestsTo(progressPath).size(), 4);
}

} // namespace
} // namespace tobrin
