#include "sync/ProgressSyncCoordinator.h"
#include "sync/TobrinDevice.h"

#include "server/MemoryRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "server/VellacorAccountStore.h"
#include "server/VellacorSession.h"
#include "support/AtomicFile.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/FullDisk.h"
#include "support/ManualTimers.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/Sleep.h"
#include "support/TempFolderTest.h"
#include "sync/FileProgressOutbox.h"
#include "sync/FileProgressSyncStore.h"
#include "sync/KOSyncClient.h"
#include "sync/KeychainCredentialStore.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

ReadingProgressUpdate pdfAt(qint64 bookID, double fraction, int page)
{
    ReadingProgressUpdate update;
    update.bookId = bookID;
    update.pdfProgress = PdfProgressPayload{page, fraction};
    update.progressValid = true;
    return update;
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
            // A book whose main file is an EPUB, with a PDF edition that has a document digest.
            const auto pdfEdition = [](const test::FakeBookFile &file) {
                return !file.isPrimary && file.extension == QStringLiteral("pdf") && file.digest;
            };
            if (primary && primary->extension == QStringLiteral("epub") && !editionBookID &&
                std::any_of(book.files.begin(), book.files.end(), pdfEdition)) {
                book.description = QStringLiteral("A plain description.");
                editionBookID = book.id;
            }
            // And an unread book whose primary edition is a PDF with a document digest.
            if (primary && primary->extension == QStringLiteral("pdf") && primary->digest && !pdfBookID) {
                book.readProgress.reset();
                book.readStatus.reset();
                book.description = QStringLiteral("A plain description.");
                pdfBookID = book.id;
            }
        }

        service = std::make_shared<URLSessionVellacorService>(&network);
        auto accounts = std::make_shared<VellacorAccountStore>(preferences);
        session = std::make_shared<VellacorSession>(service, std::make_shared<MemoryRefreshTokenStore>(), accounts,
                                                    std::nullopt, clock);
        store = std::make_shared<FileProgressSyncStore>(std::make_shared<MemoryRefreshTokenStore>(), paths());
        outbox = std::make_shared<FileProgressOutbox>(pathIn(QStringLiteral("outbox")));
        client = std::make_shared<KOSyncClient>(&network, preferences, clock);
        coordinator = makeCoordinator(store, outbox);
    }

    std::unique_ptr<ProgressSyncCoordinator> makeCoordinator(std::shared_ptr<ProgressSnapshotStoring> snapshots,
                                                             std::shared_ptr<FileProgressOutbox> queue)
    {
        return std::make_unique<ProgressSyncCoordinator>(
            service, session, std::move(snapshots), client, [] { return QStringLiteral("DEVICE-1"); }, std::move(queue),
            clock,
            [timers = timers](std::chrono::milliseconds delay, CancellationToken token) {
                return manualSleep(timers, delay, std::move(token));
            });
    }

    // Runs `body` once for each kind of full disk this process can make, with a coordinator
    // (replay on) whose outbox lies on that disk, the disk still with room.
    void
    onEveryFullDisk(const std::function<void(test::FullDisk &, FileProgressOutbox &, ProgressSyncCoordinator &)> &body)
    {
        for (const test::FullDisk::Kind kind : test::FullDisk::available(pathIn(QStringLiteral("probe")))) {
            test::FullDisk disk(kind, pathIn(QStringLiteral("disk-%1").arg(int(kind))));
            SCOPED_TRACE(disk.name());
            ASSERT_TRUE(disk.ready());
            auto queue = std::make_shared<FileProgressOutbox>(disk.folder());
            auto onDisk = makeCoordinator(store, queue);
            runTask(onDisk->setReplayEnabled(true));
            body(disk, *queue, *onDisk);
        }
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
    std::optional<qint64> pdfBookID;
    std::optional<qint64> editionBookID;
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

TEST_F(ProgressSyncCoordinatorServerTest, QueuedPositionsOutlastAFullDiskAndAreSentOnceThereIsRoom)
{
    ASSERT_EQ(bookIDs.size(), 2u);
    const VellacorAccount account =
        runTask(session->login(server.origin().toString(), server.options().username, server.options().password));
    const BookDetail first = detail(bookIDs[0]);
    const BookDetail second = detail(bookIDs[1]);

    onEveryFullDisk([&](test::FullDisk &disk, FileProgressOutbox &queue, ProgressSyncCoordinator &onDisk) {
        const qsizetype reportsBefore = server.progressReports().size();

        // Two positions wait in the outbox while the server fails.
        server.injectFault("POST", progressPath, FakeFault::answering(503));
        runTask(onDisk.queue(first, epubAt(first.summary.id, 0.25), account));
        runTask(onDisk.queue(second, epubAt(second.summary.id, 0.7), account));
        runTask(onDisk.retryPending());
        ASSERT_EQ(queue.entries(account.id()).size(), 2u);

        // The disk fills up: the next position cannot be saved, and says why.
        disk.fill();
        try {
            runTask(onDisk.queue(first, epubAt(first.summary.id, 0.4), account));
            ADD_FAILURE() << "a position was reported saved on a full disk";
        } catch (const FileWriteError &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("There is not enough space on this device to save the reading-progress queue."));
        }
        // Nothing the outbox held is lost.
        std::vector<double> fractions;
        for (const ProgressOutboxEntry &entry : queue.entries(account.id()))
            fractions.push_back(entry.metadata.fraction);
        EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.7}));

        // With room again and the server back, the retry pass delivers both.
        disk.makeRoom();
        server.clearFaults();
        clock->advance(5);
        runTask(onDisk.retryPending());
        ASSERT_TRUE(spinUntil([&] { return !onDisk.isReplaying(); }));
        const QList<test::FakeProgressReport> reports = server.progressReports().mid(reportsBefore);
        QList<double> sent;
        for (const test::FakeProgressReport &report : reports)
            sent.append(report.percent);
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, (QList<double>{25, 70}));
        EXPECT_TRUE(queue.entries(account.id()).empty());
    });
}

TEST_F(ProgressSyncCoordinatorServerTest, APositionThatFailsOnAFullDiskWaitsOutItsPauseInMemory)
{
    ASSERT_EQ(bookIDs.size(), 2u);
    const VellacorAccount account =
        runTask(session->login(server.origin().toString(), server.options().username, server.options().password));
    const BookDetail first = detail(bookIDs[0]);

    onEveryFullDisk([&](test::FullDisk &disk, FileProgressOutbox &queue, ProgressSyncCoordinator &onDisk) {
        // A position fails to send once, and its pause is written; then the disk fills up.
        server.injectFault("POST", progressPath, FakeFault::answering(503));
        runTask(onDisk.queue(first, epubAt(first.summary.id, 0.25), account));
        runTask(onDisk.retryPending());
        const qsizetype sent = server.requestsTo(progressPath).size();
        disk.fill();

        // Due again, it fails again, and the longer pause cannot be written: the timer sleeps
        // for that pause all the same, not for the due time already past.
        clock->advance(5);
        runTask(onDisk.retryPending());
        EXPECT_EQ(server.requestsTo(progressPath).size(), sent + 1);
        ASSERT_FALSE(timers->timers.empty());
        EXPECT_EQ(timers->timers.back().delay, std::chrono::milliseconds(10000));

        // Passes before the pause has passed send nothing; the one after it sends once.
        clock->advance(9);
        timers->timers.back().wake->cancel();
        ASSERT_TRUE(spinUntil([&] { return !onDisk.isReplaying(); }));
        runTask(onDisk.retryPending());
        EXPECT_EQ(server.requestsTo(progressPath).size(), sent + 1);
        clock->advance(1);
        runTask(onDisk.retryPending());
        EXPECT_EQ(server.requestsTo(progressPath).size(), sent + 2);
        EXPECT_EQ(timers->timers.back().delay, std::chrono::milliseconds(20000)) << "the pause doubles";

        // With room again and the server back, the position goes and the outbox is empty.
        disk.makeRoom();
        server.clearFaults();
        clock->advance(20);
        runTask(onDisk.retryPending());
        ASSERT_TRUE(spinUntil([&] { return !onDisk.isReplaying(); }));
        EXPECT_TRUE(queue.entries(account.id()).empty());
    });
}

TEST_F(ProgressSyncCoordinatorServerTest, APdfPositionReachesKOReaderSyncAfterARestartWithoutAKeychain)
{
    ASSERT_TRUE(pdfBookID);
    const QString profilePath = QStringLiteral("/api/v1/koreader-users/me");
    // A machine without a keychain: KOReader-sync credentials live in the process's memory only.
    auto keychain = std::make_shared<test::FakeKeychain>();
    for (auto operation : {test::FakeKeychain::Operation::read, test::FakeKeychain::Operation::write,
                           test::FakeKeychain::Operation::remove})
        keychain->answerEvery(operation, KeychainOutcome::failure(KeychainStatus::noBackend));
    const auto storeOfOneRun = [&] {
        return std::make_shared<FileProgressSyncStore>(
            std::make_shared<KeychainCredentialStore>(FileProgressSyncStore::credentialService(), keychain), paths());
    };
    const VellacorAccount account =
        runTask(session->login(server.origin().toString(), server.options().username, server.options().password));
    const BookDetail pdfBook = detail(*pdfBookID);
    const QString digest = *pdfBook.preferredReadableFile()->documentDigest;

    // The first run switches KOReader sync on and queues a position it does not get to send.
    {
        const auto firstStore = storeOfOneRun();
        const auto firstRun = makeCoordinator(firstStore, outbox);
        runTask(firstRun->configure());
        ASSERT_TRUE(runTask(firstStore->credentials(account)));
        runTask(firstRun->queue(pdfBook, pdfAt(pdfBook.summary.id, 0.4, 12), account));
    }
    ASSERT_EQ(outbox->entries(account.id()).size(), 1u);
    const qsizetype profileReads = server.requestsTo(profilePath).size();

    // After the restart the credentials are gone; the delivery fetches them once and pushes.
    const auto secondStore = storeOfOneRun();
    ASSERT_EQ(runTask(secondStore->credentials(account)), std::nullopt);
    const auto secondRun =
        makeCoordinator(secondStore, std::make_shared<FileProgressOutbox>(pathIn(QStringLiteral("outbox"))));
    runTask(secondRun->setReplayEnabled(true));

    EXPECT_TRUE(outbox->entries(account.id()).empty());
    ASSERT_EQ(server.progressReports().size(), 1);
    EXPECT_EQ(server.progressReports()[0].bookId, pdfBook.summary.id);
    EXPECT_EQ(server.requestsTo(profilePath).size(), profileReads + 1);
    ASSERT_EQ(server.koreaderPositions().count(digest), 1u);
    const test::FakeKoreaderPosition pushed = server.koreaderPositions().at(digest);
    EXPECT_DOUBLE_EQ(pushed.percentage, 0.4);
    EXPECT_EQ(pushed.progress, QStringLiteral("12"));
    EXPECT_EQ(pushed.device, TobrinDevice::name());
    EXPECT_EQ(pushed.deviceId, QStringLiteral("DEVICE-1"));
    // The credentials fetched again are held for the rest of the run.
    EXPECT_TRUE(runTask(secondStore->credentials(account)));
}

// The server loses its KOReader-sync profile while the Vellacor sign-in stays valid. The
// refused credentials are set up again from the server's profile and the record is asked for
// once more; when the endpoint still refuses, the check goes on with the server's own figure,
// says so in its result and leaves the session alone, and the credentials are not set up again
// for the account on every later check.
TEST_F(ProgressSyncCoordinatorServerTest, AKOReaderSyncRefusalSetsItsCredentialsUpAgainOnceAndIsNotTheSessions)
{
    ASSERT_TRUE(pdfBookID);
    const QString profilePath = QStringLiteral("/api/v1/koreader-users/me");
    server.library().book(*pdfBookID)->readProgress = 40;
    const VellacorAccount account =
        runTask(session->login(server.origin().toString(), server.options().username, server.options().password));
    const BookDetail pdfBook = detail(*pdfBookID);
    const QString pullPath =
        QStringLiteral("/api/koreader/syncs/progress/") + *pdfBook.preferredReadableFile()->documentDigest;
    runTask(coordinator->configure());
    const std::optional<KOSyncCredentials> first = runTask(store->credentials(account));
    ASSERT_TRUE(first);

    const auto counted = [&] {
        return std::pair{server.requestsTo(pullPath).size(), server.requestsTo(profilePath).size()};
    };
    struct Step {
        const char *name;
        bool profileLost;
        bool endpointRefuses;
        bool refused;      // the result says the endpoint refused
        qsizetype pulls;   // the record asked for
        qsizetype profile; // the profile read or made
    };
    const Step steps[] = {
        // Set up again (a new profile) and asked once more: the endpoint takes the new ones.
        {"profile lost", true, false, false, 2, 2},
        // Set up again once and asked once more, refused all the same.
        {"endpoint refuses", false, true, true, 2, 1},
        // The credentials it refused are not set up again: one request, the server's figure.
        {"refused again", false, true, true, 1, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.profileLost)
            server.koreaderProfile().reset();
        if (step.endpointRefuses)
            server.injectFault("GET", pullPath, FakeFault::answering(401));
        const auto before = counted();
        const ProgressCheckResult result = runTask(coordinator->check(pdfBook));
        EXPECT_EQ(result.koreaderSignInRefused, step.refused);
        EXPECT_EQ(result.source, QStringLiteral("Vellacor"));
        EXPECT_EQ(result.outcome, ProgressCheckOutcome::upToDate(0.4));
        EXPECT_EQ(counted().first - before.first, step.pulls);
        EXPECT_EQ(counted().second - before.second, step.profile);
        EXPECT_EQ(session->connectionState().kind(), ConnectionState::Kind::connected);
    }
    const std::optional<KOSyncCredentials> renewed = runTask(store->credentials(account));
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->username, first->username);

    // A delivered PDF position is still the server's when its KOReader-sync copy is refused.
    server.injectFault("PUT", QStringLiteral("/api/koreader/syncs/progress"), FakeFault::answering(401));
    runTask(coordinator->report(pdfBook, pdfAt(pdfBook.summary.id, 0.5, 6), account));
    ASSERT_FALSE(server.progressReports().isEmpty());
    EXPECT_DOUBLE_EQ(server.progressReports().back().percent, 50);
    EXPECT_EQ(server.koreaderPositions().count(*pdfBook.preferredReadableFile()->documentDigest), 0u);
    EXPECT_TRUE(outbox->entries(account.id()).empty());
}

// After this computer sent a page of a book's main PDF, its send copied to KOReader sync, the
// check weighs the file's KOReader-sync record, whichever device stored it: another device's
// further figure is asked about (also after "Keep this device" answered an earlier one), as is
// the server's web reader's, which the server's bridge carries into the record. While the
// record is still this computer's own, it stands for the file: a figure sent to the server
// without KOReader sync is not this file's record.
TEST_F(ProgressSyncCoordinatorServerTest, TheCheckWeighsTheFilesKOReaderSyncRecordWhicheverDeviceStoredIt)
{
    ASSERT_TRUE(pdfBookID);
    const VellacorAccount account =
        runTask(session->login(server.origin().toString(), server.options().username, server.options().password));
    const double read = 94.0 / 240;
    const QString kobo = QStringLiteral("Kobo");
    enum class Mover { koreaderDevice, webReader, serverAlone };
    struct Case {
        const char *name;
        std::optional<double> keptAgainst; // a figure of another device answered "Keep this device"
        Mover mover;                       // who moves the book on afterwards
        double further;
        ProgressCheckOutcome expected;
        QString source;
    };
    const Case cases[] = {
        {"a KOReader device's figure after keeping this device", 0.44, Mover::koreaderDevice, 0.7,
         ProgressCheckOutcome::remoteAhead(read, 0.7, kobo), QStringLiteral("KOReader Sync")},
        {"the web reader's figure after a page read here", std::nullopt, Mover::webReader, 0.625,
         ProgressCheckOutcome::remoteAhead(read, 0.625, FakeVellacorServer::webReaderDevice()),
         QStringLiteral("KOReader Sync")},
        {"a figure sent without KOReader sync, this computer's record standing", std::nullopt, Mover::serverAlone,
         0.625, ProgressCheckOutcome::upToDate(read), QStringLiteral("KOReader Sync")},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        server.library().book(*pdfBookID)->readProgress.reset();
        server.koreaderPositions().clear();
        const auto snapshots = std::make_shared<FileProgressSyncStore>(
            std::make_shared<MemoryRefreshTokenStore>(), AppPaths::under(pathIn(QStringLiteral("store-%1").arg(run))));
        const auto checker = makeCoordinator(
            snapshots, std::make_shared<FileProgressOutbox>(pathIn(QStringLiteral("outbox-%1").arg(run))));
        const KOSyncCredentials credentials = runTask(checker->configure());
        const QString digest = *detail(*pdfBookID).preferredReadableFile()->documentDigest;
        const auto otherDevice = [&](double fraction) {
            KOProgress progress{fraction};
            progress.device = kobo;
            progress.deviceID = QStringLiteral("KOBO-1");
            progress.document = digest;
            runTask(client->push(server.origin(), credentials, progress));
        };
        const auto checked = [&] { return runTask(checker->check(detail(*pdfBookID))); };

        runTask(checker->report(detail(*pdfBookID), pdfAt(*pdfBookID, read, 94), account));
        ASSERT_EQ(server.koreaderPositions().at(digest).deviceId, QStringLiteral("DEVICE-1"));
        if (c.keptAgainst) {
            otherDevice(*c.keptAgainst);
            ASSERT_EQ(checked().outcome, ProgressCheckOutcome::remoteAhead(read, *c.keptAgainst, kobo));
            runTask(checker->report(detail(*pdfBookID), pdfAt(*pdfBookID, read, 94), account));
            ASSERT_DOUBLE_EQ(*server.library().book(*pdfBookID)->readProgress, read * 100);
        }
        switch (c.mover) {
        case Mover::koreaderDevice:
            otherDevice(c.further);
            break;
        case Mover::webReader:
            server.readInWebReader(*pdfBookID, c.further * 100);
            break;
        case Mover::serverAlone:
            server.library().book(*pdfBookID)->readProgress = c.further * 100;
            break;
        }

        const ProgressCheckResult result = checked();
        EXPECT_EQ(result.outcome, c.expected);
        EXPECT_EQ(result.source, c.source);
        // Asked again on the next opening, as long as nothing was answered.
        EXPECT_EQ(checked().outcome, c.expected);
    }
}

// A PDF edition that is not the book's main file has no figure of its own on the server but its
// KOReader-sync record: a record this computer stored is that edition's remote position, never
// the main file's figure.
TEST_F(ProgressSyncCoordinatorServerTest, AnEditionsCheckWeighsThisComputersOwnRecordNotTheMainFilesFigure)
{
    ASSERT_TRUE(editionBookID);
    runTask(session->login(server.origin().toString(), server.options().username, server.options().password));
    server.library().book(*editionBookID)->readProgress = 62.5;
    const KOSyncCredentials credentials = runTask(coordinator->configure());
    BookDetail book = detail(*editionBookID);
    const auto edition = std::find_if(book.files.begin(), book.files.end(),
                                      [](const BookFile &file) { return !file.isPrimary && file.documentDigest; });
    ASSERT_NE(edition, book.files.end());
    book.selectedReaderFileID = edition->id;
    KOProgress own{0.3};
    own.device = TobrinDevice::name();
    own.deviceID = QStringLiteral("DEVICE-1");
    own.document = *edition->documentDigest;
    runTask(client->push(server.origin(), credentials, own));

    const ProgressCheckResult result = runTask(coordinator->check(book));
    EXPECT_EQ(result.outcome, ProgressCheckOutcome::upToDate(0.3));
    EXPECT_EQ(result.source, QStringLiteral("KOReader Sync"));
}

} // namespace
} // namespace tobrin
