#include "sync/ProgressSyncCoordinator.h"
#include "model/UserMessage.h"
#include "sync/TobrinDevice.h"

#include "model/NetworkRequestError.h"
#include "model/VellacorError.h"
#include "server/MemoryRefreshTokenStore.h"
#include "server/VellacorAccountStore.h"
#include "server/VellacorSession.h"
#include "support/AtomicFile.h"
#include "support/FakeVellacorService.h"
#include "support/LocalHttpServer.h"
#include "support/ManualTimers.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/Sleep.h"
#include "support/TempFolderTest.h"
#include "support/TestAccounts.h"
#include "sync/FileProgressOutbox.h"
#include "sync/FileProgressSyncStore.h"
#include "sync/KOSyncClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <deque>
#include <functional>
#include <map>

namespace tobrin {
namespace {

using test::failureOf;
using test::FakeVellacorService;
using test::HttpResponse;
using test::LocalHttpServer;
using test::RecordedRequest;
using test::runTask;
using test::spinUntil;
using Operation = FakeVellacorService::Operation;
using Status = ProgressOutboxEntry::Status;

// The retry timers the coordinator arms are woken by the test instead of by time.
using test::manualSleep;
using test::ManualTimers;

// What the fake server does: the book it answers (`book`, or the one of that id in
// `otherBooks`), and the failures of the next uploads. Book reads and uploads wait while their
// hold is set and not yet released.
struct ServerScript {
    BookDetail book;
    std::map<qint64, BookDetail> otherBooks;
    std::deque<std::exception_ptr> uploadFailures;
    KOReaderProfile profile;
    bool profileMissing = false;
    KOReaderProfile created;
    std::shared_ptr<FakeVellacorService::Hold> bookHold;
    std::shared_ptr<FakeVellacorService::Hold> uploadHold;
    // Book reads fail with it while it is set (the server cannot be reached).
    std::exception_ptr bookFailure;
};

QCoro::Task<void> waitForRelease(std::shared_ptr<FakeVellacorService::Hold> hold)
{
    if (!hold)
        co_return;
    try {
        auto wait = sleepFor(std::chrono::hours(1), hold->token());
        co_await std::move(wait);
    } catch (const CancellationError &) {
    }
}

QCoro::Task<std::any> answer(std::shared_ptr<ServerScript> script, FakeVellacorService::Call call)
{
    switch (call.operation) {
    case Operation::bookDetail: {
        auto wait = waitForRelease(script->bookHold);
        co_await std::move(wait);
        if (script->bookFailure)
            std::rethrow_exception(script->bookFailure);
        const auto other = script->otherBooks.find(call.argument<qint64>(QStringLiteral("bookID")));
        const BookDetail answered = other == script->otherBooks.end() ? script->book : other->second;
        co_return std::any(answered);
    }
    case Operation::updateProgress: {
        auto wait = waitForRelease(script->uploadHold);
        co_await std::move(wait);
        if (!script->uploadFailures.empty()) {
            auto failure = script->uploadFailures.front();
            script->uploadFailures.pop_front();
            if (failure)
                std::rethrow_exception(failure);
        }
        co_return std::any();
    }
    case Operation::koreaderProfile:
        if (script->profileMissing)
            throw VellacorError::notFound();
        co_return std::any(script->profile);
    case Operation::upsertKoreaderProfile:
        co_return std::any(script->created);
    case Operation::enableKoreaderSync:
    case Operation::enableKoreaderWebReaderSync:
        co_return std::any();
    default:
        throw VellacorError::invalidResponse(QStringLiteral("unexpected call"));
    }
}

BookFile epubFile(qint64 id, bool primary, std::optional<QString> digest = std::nullopt)
{
    BookFile file;
    file.id = id;
    file.fileExtension = QStringLiteral("epub");
    file.isPrimary = primary;
    file.documentDigest = std::move(digest);
    return file;
}

BookFile pdfFile(qint64 id, bool primary, std::optional<QString> digest = std::nullopt)
{
    BookFile file = epubFile(id, primary, std::move(digest));
    file.fileExtension = QStringLiteral("pdf");
    return file;
}

// Book 7 in library 2 with a primary EPUB (file 11) and a PDF with a digest (file 12).
BookDetail book(std::optional<double> readProgress, std::optional<qint64> selected = std::nullopt)
{
    BookDetail detail;
    detail.summary.id = 7;
    detail.summary.title = QStringLiteral("Book");
    detail.summary.libraryID = 2;
    detail.summary.readProgress = readProgress;
    detail.files = {epubFile(11, true), pdfFile(12, false, QStringLiteral("d12"))};
    detail.selectedReaderFileID = selected;
    return detail;
}

ReadingProgressUpdate epubAt(double fraction, QString cfi = QStringLiteral("/6/4"))
{
    ReadingProgressUpdate update;
    update.bookId = 7;
    update.epubProgress = EpubProgressPayload{std::move(cfi), std::nullopt, fraction};
    update.progressValid = true;
    return update;
}

ReadingProgressUpdate pdfAt(double fraction, int page)
{
    ReadingProgressUpdate update;
    update.bookId = 7;
    update.pdfProgress = PdfProgressPayload{page, fraction};
    update.progressValid = true;
    return update;
}

// Book 7 whose only file is a primary PDF (file 13).
BookDetail pdfBook(std::optional<double> readProgress)
{
    BookDetail detail = book(readProgress);
    detail.files = {pdfFile(13, true)};
    return detail;
}

// A book in library 2 whose only file is a primary EPUB, for tests with several books.
BookDetail bookNumbered(qint64 id)
{
    BookDetail detail;
    detail.summary.id = id;
    detail.summary.title = QStringLiteral("Book %1").arg(id);
    detail.summary.libraryID = 2;
    detail.files = {epubFile(id * 10 + 1, true)};
    return detail;
}

ReadingProgressUpdate epubFor(qint64 bookID, double fraction)
{
    ReadingProgressUpdate update = epubAt(fraction);
    update.bookId = bookID;
    return update;
}

template<typename Error>
std::exception_ptr failure(Error error)
{
    return std::make_exception_ptr(std::move(error));
}

class ProgressSyncCoordinatorTest : public test::TempFolderTest {
protected:
    ProgressSyncCoordinatorTest()
    {
        script = std::make_shared<ServerScript>();
        service->setHandler(
            [script = script](FakeVellacorService::Call call) { return answer(script, std::move(call)); });
        service->answerEveryRefresh(FakeVellacorService::TokenReply::success(test::tokens("access", "refresh", 0)));
        ana = VellacorAccount{koServer.baseUrl(), QStringLiteral("ana")};
        bo = VellacorAccount{koServer.baseUrl(), QStringLiteral("bo")};
        runTask(tokens->save(QStringLiteral("refresh"), ana));
        runTask(tokens->save(QStringLiteral("refresh"), bo));
        session = std::make_shared<VellacorSession>(service, tokens, accounts, ana, clock);
        store = std::make_shared<FileProgressSyncStore>(std::make_shared<MemoryRefreshTokenStore>(), paths());
        outbox = std::make_shared<FileProgressOutbox>(pathIn(QStringLiteral("outbox")));
        client = std::make_shared<KOSyncClient>(&network, preferences, clock);
        koServer.setFallback([this](const RecordedRequest &request) {
            if (request.method == "GET")
                return koRecord ? HttpResponse::json(*koRecord) : HttpResponse::text(404);
            return HttpResponse::json("{}");
        });
        resetCoordinator();
    }

    // A fresh coordinator (its in-memory sync state empty) on the same files and server.
    void resetCoordinator()
    {
        coordinator = std::make_unique<ProgressSyncCoordinator>(
            service, session, store, client, [] { return QStringLiteral("DEVICE-1"); }, outbox, clock,
            [timers = timers](std::chrono::milliseconds delay, CancellationToken token) {
                return manualSleep(timers, delay, std::move(token));
            });
    }

    std::vector<ProgressOutboxEntry> entries() { return outbox->entries(ana.id()); }

    ProgressOutboxEntry onlyEntry()
    {
        const auto all = entries();
        EXPECT_EQ(all.size(), 1u);
        return all.at(0);
    }

    void saveCredentials()
    {
        runTask(store->saveCredentials(KOSyncCredentials{QStringLiteral("ko"), QStringLiteral("key")}, ana));
    }

    QNetworkAccessManager network;
    LocalHttpServer koServer;
    std::optional<QByteArray> koRecord;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeVellacorService> service = std::make_shared<FakeVellacorService>();
    std::shared_ptr<MemoryRefreshTokenStore> tokens = std::make_shared<MemoryRefreshTokenStore>();
    std::shared_ptr<VellacorAccountStore> accounts = std::make_shared<VellacorAccountStore>(preferences);
    std::shared_ptr<ServerScript> script;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    VellacorAccount ana;
    VellacorAccount bo;
    std::shared_ptr<VellacorSession> session;
    std::shared_ptr<FileProgressSyncStore> store;
    std::shared_ptr<FileProgressOutbox> outbox;
    std::shared_ptr<KOSyncClient> client;
    std::unique_ptr<ProgressSyncCoordinator> coordinator;
};

VellacorError::Kind kindOf(const std::exception_ptr &error)
{
    if (!error) {
        ADD_FAILURE() << "no error";
        return VellacorError::Kind::http;
    }
    try {
        std::rethrow_exception(error);
    } catch (const VellacorError &vellacor) {
        return vellacor.kind();
    } catch (...) {
        ADD_FAILURE() << "not a VellacorError";
        return VellacorError::Kind::http;
    }
}

QString messageOf(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("<no error>");
    try {
        std::rethrow_exception(error);
    } catch (const VellacorError &vellacor) {
        return vellacor.detail();
    } catch (const UserFacingError &local) {
        return local.message();
    } catch (...) {
        return QStringLiteral("<other>");
    }
}

TEST_F(ProgressSyncCoordinatorTest, EditionKeyNamesAccountLibraryBookAndEdition)
{
    const auto key = ProgressSyncCoordinator::key(ana, book(std::nullopt), pdfFile(42, false));
    EXPECT_EQ(key.accountID, ana.id());
    EXPECT_EQ(key.libraryID, QStringLiteral("2"));
    EXPECT_EQ(key.bookID, 7);
    EXPECT_EQ(key.editionID, QStringLiteral("42||pdf"));
    BookDetail noLibrary = book(std::nullopt);
    noLibrary.summary.libraryID.reset();
    const auto epubKey = ProgressSyncCoordinator::key(ana, noLibrary, epubFile(11, true, QStringLiteral("abc")));
    EXPECT_EQ(epubKey.libraryID, QString());
    EXPECT_EQ(epubKey.editionID, QStringLiteral("11|abc|epub"));
}

TEST_F(ProgressSyncCoordinatorTest, RemoteMovedByMoreThanTheDeltaBecomesAConflict)
{
    // The position is queued with the server at 40 % (baseline 0.40); the delivery then reads
    // the server's progress again.
    struct Case {
        const char *name;
        std::optional<double> serverProgress;
        bool sent;
    };
    const Case cases[] = {
        {"0.004 ahead", 40.4, true},   {"0.004 behind", 39.6, true}, {"0.006 ahead", 40.6, false},
        {"0.006 behind", 39.4, false}, {"far ahead", 50, false},     {"no server progress", std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        service->clearCalls();
        resetCoordinator();
        auto queued = coordinator->queue(book(40), epubAt(0.45), std::nullopt);
        const ProgressOutboxEntry entry = runTask(std::move(queued));
        ASSERT_EQ(entry.metadata.baselineRemote, std::optional<double>(0.40));
        script->book = book(c.serverProgress);
        runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
        EXPECT_EQ(service->count(Operation::updateProgress), c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_TRUE(entries().empty());
            EXPECT_EQ(coordinator->acknowledgedRemote(entry.key), std::optional<double>(0.45));
        } else {
            const auto stored = onlyEntry();
            EXPECT_EQ(stored.status, Status::conflict);
            EXPECT_EQ(stored.reason, QStringLiteral("remote-changed"));
            ASSERT_TRUE(stored.remoteConflict);
            EXPECT_DOUBLE_EQ(stored.remoteConflict->fraction, *c.serverProgress / 100);
            EXPECT_EQ(stored.remoteConflict->device, std::nullopt);
            EXPECT_EQ(stored.retryCount, 1u);
        }
    }
}

TEST_F(ProgressSyncCoordinatorTest, RemoteWithinTheDeltaOfTheLastSentPositionIsNoConflict)
{
    script->book = book(40);
    runTask(coordinator->report(book(40), epubAt(0.70), std::nullopt));
    ASSERT_EQ(service->count(Operation::updateProgress), 1);

    // A check then saw another position (20 %), which becomes the next entry's baseline; the
    // server's later echo of what this device sent (70.3 %) is still no conflict.
    runTask(coordinator->check(book(20)));
    auto queued = coordinator->queue(book(40), epubAt(0.80), std::nullopt);
    const auto entry = runTask(std::move(queued));
    EXPECT_EQ(entry.metadata.baselineRemote, std::optional<double>(0.20));
    script->book = book(70.3);
    runTask(coordinator->report(book(40), epubAt(0.80), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 2);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ProgressSyncCoordinatorTest, AnEditionThatIsNotThePrimaryFileNeedsAKOReaderBaseline)
{
    // Reading the PDF (file 12, not primary): the reference is the KOReader-sync record.
    const BookDetail pdfBook = book(40, 12);
    script->book = pdfBook;
    struct Case {
        const char *name;
        bool credentials;
        std::optional<QByteArray> record;
        Status status;
        std::optional<QString> reason;
        std::optional<QString> device{}; // of the conflict, as the record names it
    };
    const Case cases[] = {
        {"no credentials", false, R"({"percentage":0.3})", Status::permanentBlocked,
         QStringLiteral("remote-baseline-unavailable")},
        {"no record", true, std::nullopt, Status::permanentBlocked, QStringLiteral("remote-baseline-unavailable")},
        {"record agrees but no baseline", true, R"({"percentage":0.301})", Status::permanentBlocked,
         QStringLiteral("remote-baseline-unavailable")},
        {"record moved", true, R"({"percentage":0.6})", Status::conflict, QStringLiteral("remote-changed")},
        {"record moved on a named device", true, R"({"percentage":0.6,"device":"Phone","device_id":"P-1"})",
         Status::conflict, QStringLiteral("remote-changed"), QStringLiteral("Phone")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        service->clearCalls();
        if (c.credentials)
            saveCredentials();
        else
            runTask(store->removeCredentials(ana));
        koRecord = c.record;
        runTask(coordinator->report(pdfBook, pdfAt(0.3, 30), std::nullopt));
        EXPECT_EQ(service->count(Operation::updateProgress), 0);
        const auto stored = onlyEntry();
        EXPECT_EQ(stored.status, c.status);
        EXPECT_EQ(stored.reason, c.reason);
        if (c.status == Status::conflict) {
            ASSERT_TRUE(stored.remoteConflict);
            EXPECT_EQ(stored.remoteConflict->device, c.device);
            // What the reader is told of the conflict names the device beside its figure.
            const std::optional<ProgressCheckResult> known = runTask(coordinator->knownPendingConflict(7));
            ASSERT_TRUE(known);
            EXPECT_EQ(known->outcome, ProgressCheckOutcome::remoteAhead(0.3, 0.6, c.device));
        }
    }
}

// The main file's conflict compares with the server's own figure, which names no device; the
// KOReader-sync record of that file names the device when it stands at that figure, and the
// reader's bar then says where the other position comes from.
TEST_F(ProgressSyncCoordinatorTest, AMainFilesConflictNamesTheDeviceItsKOReaderRecordNames)
{
    const auto withDigest = [](std::optional<double> readProgress) {
        BookDetail detail = book(readProgress);
        detail.files = {epubFile(11, true, QStringLiteral("d11"))};
        return detail;
    };
    struct Case {
        const char *name;
        bool credentials;
        std::optional<QByteArray> record;
        int status = 200;
        std::optional<QString> device{};
    };
    const Case cases[] = {
        {"record at the server's figure", true, R"({"percentage":0.6,"device":"Phone"})", 200, QStringLiteral("Phone")},
        {"record kept to two decimals of a per cent", true, R"({"percentage":60.004,"device":"Phone"})", 200,
         QStringLiteral("Phone")},
        {"record elsewhere", true, R"({"percentage":0.2,"device":"Kobo"})"},
        {"record without a device", true, R"({"percentage":0.6})"},
        // After a restart without a keychain: set up again from the server's profile.
        {"no credentials held", false, R"({"percentage":0.6,"device":"Phone"})", 200, QStringLiteral("Phone")},
        {"endpoint refuses", true, std::nullopt, 401},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        resetCoordinator();
        if (c.credentials)
            saveCredentials();
        else
            runTask(store->removeCredentials(ana));
        script->profile.username = QStringLiteral("ko");
        script->profile.passwordMD5 = QStringLiteral("key");
        const int status = c.status;
        const std::optional<QByteArray> record = c.record;
        koServer.setFallback([status, record](const RecordedRequest &) {
            if (status != 200)
                return HttpResponse::text(status);
            return record ? HttpResponse::json(*record) : HttpResponse::text(404);
        });
        runTask(coordinator->queue(withDigest(40), epubAt(0.45), std::nullopt));
        script->book = withDigest(60);
        runTask(coordinator->report(withDigest(40), epubAt(0.45), std::nullopt));
        const auto stored = onlyEntry();
        ASSERT_EQ(stored.status, Status::conflict);
        ASSERT_TRUE(stored.remoteConflict);
        EXPECT_DOUBLE_EQ(stored.remoteConflict->fraction, 0.6);
        const std::optional<ProgressCheckResult> known = runTask(coordinator->knownPendingConflict(7));
        ASSERT_TRUE(known);
        EXPECT_EQ(known->outcome, ProgressCheckOutcome::remoteAhead(0.45, 0.6, c.device));
    }
}

TEST_F(ProgressSyncCoordinatorTest, ADeliveredPdfEditionIsMirroredToKOReaderSync)
{
    const BookDetail pdfBook = book(40, 12);
    script->book = pdfBook;
    saveCredentials();
    koRecord = R"({"percentage":0.3})";
    // A check sees the record, which becomes the baseline of the next position.
    const auto checked = runTask(coordinator->check(pdfBook));
    EXPECT_EQ(checked.source, QStringLiteral("KOReader Sync"));
    runTask(coordinator->report(pdfBook, pdfAt(0.35, 35), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());

    QList<RecordedRequest> pushes;
    for (const auto &request : koServer.requests()) {
        if (request.method == "PUT")
            pushes.append(request);
    }
    ASSERT_EQ(pushes.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(pushes[0].body).object();
    EXPECT_EQ(body.value(QStringLiteral("document")).toString(), QStringLiteral("d12"));
    EXPECT_EQ(body.value(QStringLiteral("progress")).toString(), QStringLiteral("35"));
    EXPECT_DOUBLE_EQ(body.value(QStringLiteral("percentage")).toDouble(), 0.35);
    EXPECT_EQ(body.value(QStringLiteral("device")).toString(), TobrinDevice::name());
    EXPECT_EQ(body.value(QStringLiteral("device_id")).toString(), QStringLiteral("DEVICE-1"));
    // The coordinator's clock, in Unix seconds.
    EXPECT_EQ(body.value(QStringLiteral("timestamp")).toInteger(), qint64(clock->now() + kReferenceDateUnixSeconds));

    // A failed mirror is dropped: the position stays delivered.
    koServer.setFallback([](const RecordedRequest &request) {
        if (request.method == "GET")
            return HttpResponse::json(R"({"percentage":0.35})");
        return HttpResponse::text(500);
    });
    runTask(coordinator->report(pdfBook, pdfAt(0.4, 40), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 2);
    EXPECT_TRUE(entries().empty());

    // An EPUB edition is never mirrored.
    const int requestsBefore = int(koServer.requests().size());
    script->book = book(40);
    runTask(coordinator->report(book(40), epubAt(0.41), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 3);
    EXPECT_EQ(int(koServer.requests().size()), requestsBefore);
}

TEST_F(ProgressSyncCoordinatorTest, FailuresAreClassifiedAndTransientOnesBackOff)
{
    script->book = book(std::nullopt);
    struct Case {
        const char *name;
        std::exception_ptr error;
        Status status;
        QString reason;
        std::optional<double> wait;
    };
    const Case cases[] = {
        {"503", failure(VellacorError::server(503)), Status::pending, QStringLiteral("transient-transport"), 5},
        {"408", failure(VellacorError::http(408)), Status::pending, QStringLiteral("transient-transport"), 5},
        {"429", failure(VellacorError::http(429)), Status::pending, QStringLiteral("transient-transport"), 5},
        {"500", failure(VellacorError::http(500)), Status::pending, QStringLiteral("transient-transport"), 5},
        {"offline", failure(VellacorError::offline(QStringLiteral("down"))), Status::pending,
         QStringLiteral("transient-transport"), 5},
        {"connection refused",
         failure(NetworkRequestError(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused"))),
         Status::pending, QStringLiteral("transient-transport"), 5},
        {"400", failure(VellacorError::http(400)), Status::permanentBlocked, QStringLiteral("permanent-transport"),
         std::nullopt},
        {"422", failure(VellacorError::http(422)), Status::permanentBlocked, QStringLiteral("permanent-transport"),
         std::nullopt},
        {"not found", failure(VellacorError::notFound()), Status::permanentBlocked,
         QStringLiteral("permanent-transport"), std::nullopt},
        {"403", failure(VellacorError::forbidden()), Status::permanentBlocked,
         QStringLiteral("authentication-required"), std::nullopt},
        {"transport asks for a sign-in",
         failure(NetworkRequestError(QNetworkReply::AuthenticationRequiredError, QStringLiteral("sign in"))),
         Status::permanentBlocked, QStringLiteral("authentication-required"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        script->uploadFailures = {c.error};
        const auto error = failureOf(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt));
        EXPECT_TRUE(error);
        const auto stored = onlyEntry();
        EXPECT_EQ(stored.status, c.status);
        EXPECT_EQ(stored.reason, c.reason);
        EXPECT_EQ(stored.retryCount, 1u);
        if (c.wait)
            EXPECT_EQ(stored.nextAttemptAt, std::optional<double>(clock->now() + *c.wait));
        else
            EXPECT_EQ(stored.nextAttemptAt, std::nullopt);
    }
}

TEST_F(ProgressSyncCoordinatorTest, BackOffDoublesFromFiveSecondsUpToFiveMinutes)
{
    const std::pair<quint64, double> table[] = {{0, 5},   {1, 10},  {2, 20},  {3, 40},     {4, 80},
                                                {5, 160}, {6, 300}, {7, 300}, {1000, 300}, {~quint64(0), 300}};
    for (const auto &[count, seconds] : table)
        EXPECT_EQ(ProgressSyncCoordinator::retryDelay(count), seconds) << count;

    // The stored retry count decides: the same position failing again waits longer each time.
    script->book = book(std::nullopt);
    for (double expected : {5.0, 10.0, 20.0}) {
        script->uploadFailures = {failure(VellacorError::server(503))};
        EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt)));
        EXPECT_EQ(onlyEntry().nextAttemptAt, std::optional<double>(clock->now() + expected));
    }
}

TEST_F(ProgressSyncCoordinatorTest, APermanentFailureBlocksTheEntryUntilANewPositionArrives)
{
    // A payload the outbox accepts but that does not decode as a position.
    script->book = book(std::nullopt);
    const auto entry = runTask(coordinator->queue(book(std::nullopt), epubAt(0.5), std::nullopt));
    outbox->clear(ana.id());
    outbox->enqueue(entry.key, R"({"bookId":7,"progressValid":"yes"})", entry.metadata, clock->now());
    runTask(coordinator->setReplayEnabled(true));
    EXPECT_EQ(service->count(Operation::updateProgress), 0);
    auto blocked = onlyEntry();
    EXPECT_EQ(blocked.status, Status::permanentBlocked);
    EXPECT_EQ(blocked.reason, QStringLiteral("permanent-transport"));
    EXPECT_TRUE(runTask(coordinator->mayHavePendingConflict(7)));

    // Further passes leave it alone.
    runTask(coordinator->retryPending());
    EXPECT_EQ(service->count(Operation::bookDetail), 1);
    EXPECT_EQ(onlyEntry().retryCount, 1u);

    // A new position makes the edition pending again and goes out with the next pass.
    runTask(coordinator->queue(book(std::nullopt), epubAt(0.6), std::nullopt));
    EXPECT_EQ(onlyEntry().status, Status::pending);
    EXPECT_FALSE(runTask(coordinator->mayHavePendingConflict(7)));
    runTask(coordinator->retryPending());
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ProgressSyncCoordinatorTest, OneRetryTimerIsArmedForTheEarliestDueEntry)
{
    script->book = book(std::nullopt);
    // Replay off: a failure arms nothing.
    script->uploadFailures = {failure(VellacorError::server(503))};
    EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt)));
    EXPECT_TRUE(timers->timers.empty());
    EXPECT_FALSE(coordinator->hasRetryTask());

    // Replay on: the pass skips the entry that is not due and arms a timer for it.
    runTask(coordinator->setReplayEnabled(true));
    ASSERT_EQ(timers->timers.size(), 1u);
    EXPECT_EQ(timers->timers[0].delay, std::chrono::milliseconds(5000));
    EXPECT_EQ(service->count(Operation::bookDetail), 1);

    // Another pass re-arms: the first timer is cancelled, one stays.
    clock->advance(2);
    runTask(coordinator->retryPending());
    ASSERT_EQ(timers->timers.size(), 2u);
    EXPECT_TRUE(timers->timers[0].token.isCancelled());
    EXPECT_FALSE(timers->timers[1].token.isCancelled());
    EXPECT_EQ(timers->timers[1].delay, std::chrono::milliseconds(3000));

    // A due time an hour away wakes after 300 s at most.
    const auto waiting = onlyEntry();
    outbox->mark(waiting.key, waiting.revision,
                 ProgressOutboxMark::retry(QStringLiteral("transient-transport"), clock->now() + 3600, clock->now()));
    runTask(coordinator->retryPending());
    ASSERT_EQ(timers->timers.size(), 3u);
    EXPECT_EQ(timers->timers[2].delay, std::chrono::milliseconds(300000));

    // Once due, a pass sends it.
    clock->advance(3600);
    runTask(coordinator->retryPending());
    EXPECT_EQ(service->count(Operation::updateProgress), 2);

    // The timer wakes the pass that sends the entry once it is due.
    script->uploadFailures = {failure(VellacorError::server(503))};
    EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.7), std::nullopt)));
    const auto armed = timers->timers.back();
    EXPECT_EQ(armed.delay, std::chrono::milliseconds(5000));
    clock->advance(5);
    armed.wake->cancel();
    EXPECT_TRUE(spinUntil([&] { return entries().empty(); }));
    EXPECT_EQ(service->count(Operation::updateProgress), 4);

    // Off cancels the armed timer.
    script->uploadFailures = {failure(VellacorError::server(503))};
    EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.8), std::nullopt)));
    const auto last = timers->timers.back();
    runTask(coordinator->setReplayEnabled(false));
    EXPECT_TRUE(last.token.isCancelled());
    EXPECT_FALSE(coordinator->hasRetryTask());
}

TEST_F(ProgressSyncCoordinatorTest, APassStartedByTheTimerIsNotCancelledWhenItReArmsTheTimer)
{
    // Books 7 and 8 each wait 5 s after a transient failure.
    BookDetail second = book(std::nullopt);
    second.summary.id = 8;
    ReadingProgressUpdate secondUpdate = epubAt(0.2);
    secondUpdate.bookId = 8;
    for (const auto &entry : {runTask(coordinator->queue(book(std::nullopt), epubAt(0.5), std::nullopt)),
                              runTask(coordinator->queue(second, secondUpdate, std::nullopt))}) {
        outbox->mark(entry.key, entry.revision,
                     ProgressOutboxMark::retry(QStringLiteral("transient-transport"), clock->now() + 5, clock->now()));
    }
    service->setHandler([script = script, second](FakeVellacorService::Call call) {
        if (call.operation == Operation::bookDetail)
            script->book = call.argument<qint64>(QStringLiteral("bookID")) == 8 ? second : book(std::nullopt);
        return answer(script, std::move(call));
    });
    runTask(coordinator->setReplayEnabled(true));
    ASSERT_EQ(timers->timers.size(), 1u);
    EXPECT_EQ(service->count(Operation::bookDetail), 0);

    // The timer fires; the first delivery of its pass fails again and re-arms the timer.
    clock->advance(5);
    script->uploadFailures = {failure(VellacorError::server(503))};
    const auto firing = timers->timers[0];
    firing.wake->cancel();
    ASSERT_TRUE(
        spinUntil([&] { return service->count(Operation::updateProgress) == 2 && !coordinator->isReplaying(); }));
    EXPECT_TRUE(firing.token.isCancelled());
    // Re-armed for book 8, due now, then at the end of the pass for book 7's next attempt.
    ASSERT_EQ(timers->timers.size(), 3u);
    EXPECT_EQ(timers->timers[1].delay, std::chrono::milliseconds(100));
    EXPECT_EQ(timers->timers[2].delay, std::chrono::milliseconds(10000));
    EXPECT_FALSE(timers->timers[2].token.isCancelled());

    // The pass went on and delivered book 8.
    const auto left = entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().key.bookID, 7);
    EXPECT_EQ(left.front().reason, QStringLiteral("transient-transport"));
}

TEST_F(ProgressSyncCoordinatorTest, NoSecondPassStartsWhileOneRuns)
{
    script->book = book(std::nullopt);
    runTask(coordinator->queue(book(std::nullopt), epubAt(0.5), std::nullopt));
    auto hold = std::make_shared<FakeVellacorService::Hold>();
    script->bookHold = hold;
    auto first = coordinator->setReplayEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 1; }));
    EXPECT_TRUE(coordinator->isReplaying());

    // A second pass returns at once; a user-initiated report of the same key does nothing.
    runTask(coordinator->retryPending());
    runTask(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt));
    EXPECT_EQ(service->count(Operation::bookDetail), 1);

    hold->release();
    runTask(std::move(first));
    EXPECT_FALSE(coordinator->isReplaying());
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());
}

// A position written while a pass runs, after the pass read the outbox (a window closed on its
// last page while an earlier page was being sent), goes out when that pass ends, not with the
// next report or start.
TEST_F(ProgressSyncCoordinatorTest, APositionWrittenDuringAPassGoesOutWhenThePassEnds)
{
    for (qint64 id : {7, 8})
        script->otherBooks[id] = bookNumbered(id);
    runTask(coordinator->queue(bookNumbered(7), epubFor(7, 0.5), std::nullopt));
    auto hold = std::make_shared<FakeVellacorService::Hold>();
    script->bookHold = hold;
    auto first = coordinator->setReplayEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 1; }));

    runTask(coordinator->queue(bookNumbered(8), epubFor(8, 0.5), std::nullopt));
    runTask(coordinator->retryPending());
    hold->release();
    runTask(std::move(first));
    EXPECT_FALSE(coordinator->isReplaying());
    EXPECT_EQ(service->count(Operation::updateProgress), 2);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ProgressSyncCoordinatorTest, ADeliveryForAnAccountThatIsGoneIsDropped)
{
    script->book = book(std::nullopt);
    runTask(coordinator->queue(book(std::nullopt), epubAt(0.5), std::nullopt));
    const auto queued = onlyEntry();
    auto hold = std::make_shared<FakeVellacorService::Hold>();
    script->bookHold = hold;
    auto reporting = coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 1; }));
    runTask(session->signOut());
    hold->release();
    std::exception_ptr error;
    try {
        runTask(std::move(reporting));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(kindOf(error), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(service->count(Operation::updateProgress), 0);
    const auto stored = onlyEntry();
    EXPECT_EQ(stored.status, Status::permanentBlocked);
    EXPECT_EQ(stored.reason, QStringLiteral("authentication-required"));
    EXPECT_EQ(coordinator->acknowledgedRemote(queued.key), std::nullopt);
}

TEST_F(ProgressSyncCoordinatorTest, ACheckForAnAccountThatIsGoneChangesNothing)
{
    saveCredentials();
    const BookDetail pdfBook = book(40, 12);
    // The record arrives only after the account has signed out.
    koServer.setFallback([](const RecordedRequest &) {
        return HttpResponse::json(R"({"percentage":0.8,"device":"Kobo"})").after(std::chrono::milliseconds(1500));
    });
    auto checking = coordinator->check(pdfBook);
    ASSERT_TRUE(spinUntil([&] { return !koServer.requests().isEmpty(); }));
    runTask(session->signOut());
    std::exception_ptr error;
    try {
        runTask(std::move(checking));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(kindOf(error), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(coordinator->observedRemote(ProgressSyncCoordinator::key(ana, pdfBook, pdfBook.files[1])), std::nullopt);
    EXPECT_EQ(store->snapshot(ana, 7), std::nullopt);
}

TEST_F(ProgressSyncCoordinatorTest, CheckComparesTheRemotePositionWithTheLocalOne)
{
    // First check: no local position; the remote one becomes it.
    const auto first = runTask(coordinator->check(book(50)));
    EXPECT_EQ(first.outcome, ProgressCheckOutcome::upToDate(0.5));
    EXPECT_EQ(first.source, QStringLiteral("Vellacor"));
    const auto saved = store->snapshot(ana, 7);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->fileID, std::optional<qint64>(11));

    struct Case {
        double local;
        double server;
        ProgressCheckOutcome expected;
    };
    const Case cases[] = {
        {0.5, 50.6, ProgressCheckOutcome::remoteAhead(0.5, 0.506, std::nullopt)},
        {0.5, 50.4, ProgressCheckOutcome::upToDate(0.504)},
        {0.8, 20, ProgressCheckOutcome::upToDate(0.2)},
        {0.1, 250, ProgressCheckOutcome::remoteAhead(0.1, 1, std::nullopt)},
    };
    for (const auto &c : cases) {
        runTask(coordinator->remember(7, c.local, QStringLiteral("/6/2"), std::nullopt, false));
        const auto result = runTask(coordinator->check(book(c.server)));
        EXPECT_EQ(result.outcome.kind, c.expected.kind) << c.server;
        EXPECT_DOUBLE_EQ(result.outcome.remote, c.expected.remote) << c.server;
        EXPECT_EQ(result.pendingOutboxKey, std::nullopt);
    }
    const auto none = runTask(coordinator->check(book(std::nullopt)));
    EXPECT_EQ(none.outcome, ProgressCheckOutcome::none());
}

// An EPUB's locations are known once a reader of this computer mapped them; from then on its
// edition's checks (the book page's too) count one location on as ahead.
TEST_F(ProgressSyncCoordinatorTest, OneLocationOnIsAheadOnceAReaderMappedTheEditionsLocations)
{
    runTask(coordinator->check(book(40)));
    runTask(coordinator->remember(7, 0.4, QStringLiteral("/6/2"), std::nullopt, false));
    const struct {
        const char *name;
        std::optional<std::pair<qint64, std::optional<QString>>> mapped; // file id and digest
        double server;
        bool ahead;
    } cases[] = {
        // 161 of 400 against 160: within the 0.005 margin.
        {"locations not known", std::nullopt, 40.25, false},
        {"another file's locations", std::pair{qint64(12), std::optional<QString>(QStringLiteral("d12"))}, 40.25,
         false},
        {"the edition's locations", std::pair{qint64(11), std::optional<QString>()}, 40.25, true},
        {"less than half a location on", std::nullopt, 40.12, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mapped)
            coordinator->rememberEpubLocationTotal(c.mapped->first, c.mapped->second, 400);
        const auto result = runTask(coordinator->check(book(c.server)));
        EXPECT_EQ(result.outcome,
                  c.ahead ? ProgressCheckOutcome::remoteAhead(0.4, c.server / 100, std::nullopt)
                          : ProgressCheckOutcome::upToDate(c.server / 100));
    }
}

TEST_F(ProgressSyncCoordinatorTest, AStoredConflictIsAnsweredByAcceptingOrKeepingLocal)
{
    // A conflict: queued at baseline 0.40, the server moved to 0.62.
    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    const auto result = runTask(coordinator->check(book(62)));
    EXPECT_EQ(result.source, QStringLiteral("Pending progress conflict"));
    EXPECT_EQ(result.outcome, ProgressCheckOutcome::remoteAhead(0.45, 0.62, std::nullopt));
    ASSERT_TRUE(result.pendingOutboxKey && result.pendingOutboxRevision);
    EXPECT_TRUE(runTask(coordinator->mayHavePendingConflict(7)));

    // Accepting another edition without the pending key is refused, so is a remote moved by
    // more than 0.005.
    EXPECT_EQ(
        messageOf(failureOf(coordinator->acceptRemote(7, 0.62, QStringLiteral("d12"), 12, std::nullopt, std::nullopt))),
        QStringLiteral("Choose the pending conflict before accepting remote progress."));
    EXPECT_EQ(messageOf(failureOf(coordinator->acceptRemote(7, 0.626, std::nullopt, 11, result.pendingOutboxKey,
                                                            result.pendingOutboxRevision))),
              QStringLiteral("The pending position changed. Check progress again."));

    // Keeping the local position sends it, compared against the 0.62 the user saw.
    runTask(coordinator->resolvePendingKeepingLocal(book(62), result.pendingOutboxKey, result.pendingOutboxRevision));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());
    // The answered conflict cannot be answered again.
    EXPECT_EQ(messageOf(failureOf(coordinator->acceptRemote(7, 0.62, std::nullopt, 11, result.pendingOutboxKey,
                                                            result.pendingOutboxRevision))),
              QStringLiteral("The pending position changed. Check progress again."));
}

// Another device sent while this one read: which side is further on is in the figures, and
// this device reading on past the other one turns the question round.
TEST_F(ProgressSyncCoordinatorTest, AStoredConflictSaysWhichSideIsFurtherOn)
{
    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    EXPECT_EQ(runTask(coordinator->knownPendingConflict(7)), runTask(coordinator->check(book(62))));

    const struct {
        double local;
        ProgressCheckOutcome outcome;
    } cases[] = {
        {0.5, ProgressCheckOutcome::remoteAhead(0.5, 0.62, std::nullopt)},
        {0.8, ProgressCheckOutcome::remoteBehind(0.8, 0.62, std::nullopt)},
    };
    for (const auto &c : cases) {
        // Read on: the entry keeps its conflict and takes the new position.
        runTask(coordinator->queue(book(62), epubAt(c.local), std::nullopt));
        const auto result = runTask(coordinator->check(book(62)));
        EXPECT_EQ(result.source, QStringLiteral("Pending progress conflict"));
        EXPECT_EQ(result.outcome, c.outcome) << c.local;
        EXPECT_TRUE(result.outcome.asksChoice());
        EXPECT_EQ(runTask(coordinator->knownPendingConflict(7)), result);
    }
    EXPECT_EQ(runTask(coordinator->knownPendingConflict(8)), std::nullopt);
}

// A conflict stored at 0.62 (this computer at 0.45) is asked about with the figure the server
// holds when the question is asked, whatever figure the caller's detail still carries: another
// computer may have read on, gone back, or come to this computer's place. Only a server that
// cannot be reached leaves the figure last seen. Either answer settles the figure asked with.
TEST_F(ProgressSyncCoordinatorTest, AStoredConflictIsAskedWithTheServersFigureOfTheMoment)
{
    enum class Answer { none, accept, keep };
    const struct {
        const char *name;
        std::optional<double> server; // none: the server cannot be reached
        ProgressCheckOutcome outcome;
        Answer answer;
    } cases[] = {
        {"read on", 70, ProgressCheckOutcome::remoteAhead(0.45, 0.70, std::nullopt), Answer::accept},
        {"gone back", 30, ProgressCheckOutcome::remoteBehind(0.45, 0.30, std::nullopt), Answer::keep},
        {"at this computer's place", 45, ProgressCheckOutcome::upToDate(0.45), Answer::none},
        {"away", std::nullopt, ProgressCheckOutcome::remoteAhead(0.45, 0.62, std::nullopt), Answer::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        resetCoordinator();
        script->bookFailure = nullptr;
        runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
        script->book = book(62);
        runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
        ASSERT_EQ(onlyEntry().status, Status::conflict);
        if (c.server)
            script->book = book(*c.server);
        else
            script->bookFailure = failure(VellacorError::offline(QStringLiteral("away")));
        service->clearCalls();

        const auto result = runTask(coordinator->check(book(62)));
        EXPECT_EQ(result.outcome, c.outcome);
        const bool asks = c.outcome.asksChoice();
        EXPECT_EQ(result.pendingOutboxKey.has_value(), asks);
        EXPECT_EQ(entries().empty(), !asks);
        switch (c.answer) {
        case Answer::accept:
            runTask(coordinator->acceptRemote(7, result.outcome.remote, std::nullopt, 11, result.pendingOutboxKey,
                                              result.pendingOutboxRevision));
            EXPECT_TRUE(entries().empty());
            ASSERT_TRUE(store->snapshot(ana, 7));
            EXPECT_DOUBLE_EQ(store->snapshot(ana, 7)->percentage, result.outcome.remote);
            break;
        case Answer::keep:
            // Sent against the figure asked with: the server stands there, no new conflict.
            runTask(coordinator->resolvePendingKeepingLocal(book(*c.server), result.pendingOutboxKey,
                                                            result.pendingOutboxRevision));
            EXPECT_TRUE(entries().empty());
            break;
        case Answer::none:
            break;
        }
        EXPECT_EQ(service->count(Operation::updateProgress), c.answer == Answer::keep ? 1 : 0);
    }
}

// A position that meets another computer's newer one is told as it is stored, whichever send
// met it: a reader's report, a retry pass, keeping this computer's position. A pass that finds
// the conflict still waiting tells nothing more.
TEST_F(ProgressSyncCoordinatorTest, AConflictMetByAnySendIsTold)
{
    std::vector<std::pair<QString, ProgressCheckResult>> told;
    coordinator->setConflictListener([&told](const VellacorAccount &account, const ProgressCheckResult &result) {
        told.emplace_back(account.id(), result);
    });

    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, ana.id());
    EXPECT_EQ(told[0].second, runTask(coordinator->knownPendingConflict(7)));

    // Book 8's position, queued while nothing is sent on its own, meets a newer figure in the
    // pass that follows; book 7's conflict is passed over.
    BookDetail other = bookNumbered(8);
    other.summary.readProgress = 10;
    runTask(coordinator->queue(other, epubFor(8, 0.2), std::nullopt));
    other.summary.readProgress = 30;
    script->otherBooks[8] = other;
    runTask(coordinator->setReplayEnabled(true));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].second.bookID, 8);
    EXPECT_EQ(told[1].second.outcome, ProgressCheckOutcome::remoteAhead(0.2, 0.3, std::nullopt));

    const auto shown = runTask(coordinator->check(book(62)));
    script->book = book(70);
    runTask(coordinator->resolvePendingKeepingLocal(book(62), shown.pendingOutboxKey, shown.pendingOutboxRevision));
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2].second.outcome, ProgressCheckOutcome::remoteAhead(0.45, 0.70, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 0);
}

TEST_F(ProgressSyncCoordinatorTest, AcceptingAStoredConflictStoresItsRemotePosition)
{
    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    const auto result = runTask(coordinator->check(book(62)));
    runTask(coordinator->acceptRemote(7, 0.624, QStringLiteral("ignored"), 99, result.pendingOutboxKey,
                                      result.pendingOutboxRevision));
    EXPECT_TRUE(entries().empty());
    const auto stored = store->snapshot(ana, 7);
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->percentage, 0.62);
    EXPECT_EQ(stored->fileID, std::optional<qint64>(11));
    const auto snapshot = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(snapshot);
    EXPECT_DOUBLE_EQ(snapshot->percentage, 0.62);
}

// This computer had sent a position before another one moved on; once the user took the other
// one's position, reading on from it is sent, not met as a change of the server's.
TEST_F(ProgressSyncCoordinatorTest, ReadingOnFromATakenConflictIsSent)
{
    script->book = book(40);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    ASSERT_EQ(service->count(Operation::updateProgress), 1);
    script->book = book(62);
    runTask(coordinator->report(book(45), epubAt(0.5), std::nullopt));
    ASSERT_EQ(onlyEntry().status, Status::conflict);

    const auto result = runTask(coordinator->check(book(62)));
    runTask(
        coordinator->acceptRemote(7, 0.62, std::nullopt, 11, result.pendingOutboxKey, result.pendingOutboxRevision));
    runTask(coordinator->report(book(62), epubAt(0.66), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 2);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ProgressSyncCoordinatorTest, ConfigureCreatesAMissingProfileAndKeepsTheServersKey)
{
    script->profileMissing = true;
    script->created.username = QStringLiteral("tobrin-server");
    script->created.passwordMD5 = QStringLiteral("md5key");
    script->created.syncEnabled = false;
    const auto credentials = runTask(coordinator->configure());
    EXPECT_EQ(credentials, (KOSyncCredentials{QStringLiteral("tobrin-server"), QStringLiteral("md5key")}));
    EXPECT_EQ(runTask(store->credentials(ana)), std::optional<KOSyncCredentials>(credentials));

    const auto upserts = service->calls(Operation::upsertKoreaderProfile);
    ASSERT_EQ(upserts.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tobrin-[0-9A-F]{16}$"))
                    .match(upserts[0].argument<QString>(QStringLiteral("username")))
                    .hasMatch());
    EXPECT_EQ(upserts[0].argument<QString>(QStringLiteral("password")).size(), 36);
    EXPECT_EQ(service->count(Operation::enableKoreaderSync), 1);
    EXPECT_EQ(service->count(Operation::enableKoreaderWebReaderSync), 0);

    // Stored credentials answer at once.
    service->clearCalls();
    EXPECT_EQ(runTask(coordinator->configure()), credentials);
    EXPECT_TRUE(service->calls().isEmpty());
}

TEST_F(ProgressSyncCoordinatorTest, ConfigureSwitchesSyncOnBeforeTheBridgeAndNeedsAKey)
{
    script->profile.username = QStringLiteral("ko");
    script->profile.syncEnabled = false;
    script->profile.syncWithWebReader = false;
    const auto error = failureOf(coordinator->configure());
    EXPECT_EQ(messageOf(error), QStringLiteral("Vellacor did not provide a native sync key."));
    EXPECT_EQ(runTask(store->credentials(ana)), std::nullopt);
    QList<Operation> order;
    for (const auto &call : service->calls()) {
        if (call.operation != Operation::refresh)
            order.append(call.operation);
    }
    EXPECT_EQ(order,
              (QList<Operation>{Operation::koreaderProfile, Operation::enableKoreaderSync,
                                Operation::enableKoreaderWebReaderSync}));

    // The bridge: one fetch when it is on, notFound (and nothing created) without a profile.
    service->clearCalls();
    script->profile.syncWithWebReader = std::nullopt;
    runTask(coordinator->ensureWebReaderBridge());
    EXPECT_EQ(service->count(Operation::koreaderProfile), 1);
    EXPECT_EQ(service->count(Operation::enableKoreaderWebReaderSync), 0);
    script->profileMissing = true;
    EXPECT_EQ(kindOf(failureOf(coordinator->ensureWebReaderBridge())), VellacorError::Kind::notFound);
    EXPECT_EQ(service->count(Operation::upsertKoreaderProfile), 0);
}

TEST_F(ProgressSyncCoordinatorTest, QueueChecksThePositionAgainstTheEdition)
{
    EXPECT_EQ(messageOf(failureOf(coordinator->queue(book(40), pdfAt(0.5, 3), std::nullopt))),
              QStringLiteral("Reading progress does not match the selected edition's format."));
    ReadingProgressUpdate other = epubAt(0.5);
    other.bookId = 9;
    EXPECT_EQ(messageOf(failureOf(coordinator->queue(book(40), other, std::nullopt))),
              QStringLiteral("Reading progress belongs to a different book."));
    EXPECT_EQ(kindOf(failureOf(coordinator->queue(book(40), epubAt(0.5), bo))),
              VellacorError::Kind::authenticationRequired);
    EXPECT_TRUE(entries().empty());

    const auto first = runTask(coordinator->queue(book(40), epubAt(1.2), std::nullopt));
    EXPECT_EQ(first.metadata.fraction, 1);
    const auto again = runTask(coordinator->queue(book(40), epubAt(1.2), std::nullopt));
    EXPECT_EQ(again.revision, first.revision);
}

TEST_F(ProgressSyncCoordinatorTest, KeepingTheLocalSnapshotSendsItAgainstTheServersPosition)
{
    // Nothing stored: nothing to do.
    runTask(coordinator->resolvePendingKeepingLocal(book(150), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::bookDetail), 0);

    // A stored snapshot and a server figure above 100 %: the server's position reads as 1 on
    // both sides of the comparison, so the kept position goes out, even with replay off.
    runTask(coordinator->remember(7, 0.3, QStringLiteral("/6/8"), std::nullopt, false));
    script->book = book(150);
    runTask(coordinator->resolvePendingKeepingLocal(book(150), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());

    // With a queued entry of the book the user must answer that first.
    runTask(coordinator->queue(book(150), epubAt(0.4), std::nullopt));
    EXPECT_EQ(messageOf(failureOf(coordinator->resolvePendingKeepingLocal(book(150), std::nullopt, std::nullopt))),
              QStringLiteral("Choose the pending conflict before keeping local progress."));
}

TEST_F(ProgressSyncCoordinatorTest, ReplayOnReleasesOnlyTheEntriesBlockedForTheSignIn)
{
    // Book 7 blocked for the sign-in (403), book 8 blocked for good (400).
    BookDetail second = book(std::nullopt);
    second.summary.id = 8;
    ReadingProgressUpdate secondUpdate = epubAt(0.2);
    secondUpdate.bookId = 8;
    service->setHandler([script = script, second](FakeVellacorService::Call call) {
        if (call.operation == Operation::bookDetail)
            script->book = call.argument<qint64>(QStringLiteral("bookID")) == 8 ? second : book(std::nullopt);
        return answer(script, std::move(call));
    });
    script->uploadFailures = {failure(VellacorError::forbidden()), failure(VellacorError::http(400))};
    EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt)));
    EXPECT_TRUE(failureOf(coordinator->report(second, secondUpdate, std::nullopt)));
    ASSERT_EQ(entries().size(), 2u);

    // Signed out, nothing is released.
    auto signedOut = std::make_unique<ProgressSyncCoordinator>(
        service, std::make_shared<VellacorSession>(service, tokens, accounts, std::nullopt, clock), store, client,
        [] { return QStringLiteral("DEVICE-1"); }, outbox, clock);
    runTask(signedOut->setReplayEnabled(true));
    EXPECT_EQ(entries().at(0).status, Status::permanentBlocked);

    runTask(coordinator->setReplayEnabled(true));
    EXPECT_EQ(service->count(Operation::updateProgress), 3);
    const auto left = entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().key.bookID, 8);
    EXPECT_EQ(left.front().reason, QStringLiteral("permanent-transport"));
    EXPECT_FALSE(runTask(signedOut->mayHavePendingConflict(8)));
    EXPECT_TRUE(runTask(coordinator->mayHavePendingConflict(8)));
}

TEST_F(ProgressSyncCoordinatorTest, TheNewestOfOutboxAndStoredSnapshotIsTheLocalPosition)
{
    runTask(coordinator->queue(book(std::nullopt), epubAt(0.4, QStringLiteral("/6/4")), std::nullopt));
    // The queued position (checked at 1000) ties with the snapshot queue wrote: the outbox wins.
    auto found = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(found->percentage, 0.4);
    EXPECT_EQ(found->cfi, QStringLiteral("/6/4"));

    // A later remembered position wins over the queued one; a request for another file finds
    // neither the entry nor a snapshot without that file.
    clock->advance(1);
    runTask(coordinator->remember(7, 0.55, std::nullopt, std::nullopt, false));
    found = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(found->percentage, 0.55);
    EXPECT_EQ(found->cfi, QStringLiteral("/6/4"));
    EXPECT_EQ(runTask(coordinator->snapshot(7, std::nullopt, 12)), std::nullopt);

    // onlyIfMissing leaves an existing snapshot alone.
    runTask(coordinator->remember(7, 0.9, std::nullopt, std::nullopt, true));
    EXPECT_DOUBLE_EQ(store->snapshot(ana, 7)->percentage, 0.55);

    // remember takes fractions only: beyond the end is the end, not a hundredth.
    const std::pair<double, double> fractions[] = {
        {1.0, 1.0}, {1.2, 1.0}, {0.42, 0.42}, {-0.1, 0.0}, {std::nan(""), 0.0}};
    for (const auto &[given, stored] : fractions) {
        runTask(coordinator->remember(7, given, std::nullopt, std::nullopt, false));
        EXPECT_DOUBLE_EQ(store->snapshot(ana, 7)->percentage, stored) << given;
    }
}

TEST_F(ProgressSyncCoordinatorTest, AnEditionThatChangedOnTheServerIsBlockedAndNotSent)
{
    // The position is queued for the primary EPUB: file 11 of library 2, without a digest.
    struct Case {
        const char *name;
        std::function<void(BookDetail &)> change;
    };
    const Case cases[] = {
        {"another digest", [](BookDetail &changed) { changed.files[0].documentDigest = QStringLiteral("d11"); }},
        {"another format", [](BookDetail &changed) { changed.files[0].fileExtension = QStringLiteral("pdf"); }},
        {"another library", [](BookDetail &changed) { changed.summary.libraryID = 3; }},
        {"no library", [](BookDetail &changed) { changed.summary.libraryID.reset(); }},
        {"file gone", [](BookDetail &changed) { changed.files.erase(changed.files.begin()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        service->clearCalls();
        BookDetail changed = book(std::nullopt);
        c.change(changed);
        script->book = changed;
        // Not a failure of the delivery: the entry says what happened.
        runTask(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt));
        EXPECT_EQ(service->count(Operation::bookDetail), 1);
        EXPECT_EQ(service->count(Operation::updateProgress), 0);
        const auto stored = onlyEntry();
        EXPECT_EQ(stored.status, Status::permanentBlocked);
        EXPECT_EQ(stored.reason, QStringLiteral("edition-changed"));
        EXPECT_EQ(stored.retryCount, 1u);
        EXPECT_EQ(stored.nextAttemptAt, std::nullopt);
        EXPECT_EQ(stored.remoteConflict, std::nullopt);
        EXPECT_EQ(coordinator->acknowledgedRemote(stored.key), std::nullopt);
    }
}

TEST_F(ProgressSyncCoordinatorTest, ANewerPositionQueuedDuringADeliveryIsLeftForALaterPass)
{
    // A delivery of the 0.5 position waits on the server; meanwhile the reader reports 0.6.
    struct Case {
        const char *name;
        bool whileUploading; // else while the book is read again
        bool uploadFails;
    };
    const Case cases[] = {
        {"queued while the book is read", false, false},
        {"queued while the upload runs", true, false},
        {"queued while a failing upload runs", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        service->clearCalls();
        resetCoordinator();
        script->book = book(std::nullopt);
        auto hold = std::make_shared<FakeVellacorService::Hold>();
        script->bookHold = c.whileUploading ? nullptr : hold;
        script->uploadHold = c.whileUploading ? hold : nullptr;
        script->uploadFailures.clear();
        if (c.uploadFails)
            script->uploadFailures = {failure(VellacorError::server(503))};

        const auto older = runTask(coordinator->queue(book(std::nullopt), epubAt(0.5), std::nullopt));
        auto delivering = coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt);
        const Operation waitingIn = c.whileUploading ? Operation::updateProgress : Operation::bookDetail;
        ASSERT_TRUE(spinUntil([&] { return service->count(waitingIn) == 1; }));
        EXPECT_TRUE(coordinator->isSending(older.key));

        // The second delivery of the key returns at once, without a request of its own.
        runTask(coordinator->report(book(std::nullopt), epubAt(0.6), std::nullopt));
        EXPECT_EQ(service->count(Operation::bookDetail), 1);
        EXPECT_EQ(service->count(Operation::updateProgress), c.whileUploading ? 1 : 0);
        const auto newer = onlyEntry();
        ASSERT_NE(newer.revision, older.revision);

        // The older delivery ends without marking, acknowledging or dropping the newer revision.
        hold->release();
        EXPECT_EQ(bool(failureOf(std::move(delivering))), c.uploadFails);
        EXPECT_FALSE(coordinator->isSending(older.key));
        EXPECT_EQ(service->count(Operation::updateProgress), c.whileUploading ? 1 : 0);
        EXPECT_EQ(onlyEntry(), newer);
        EXPECT_TRUE(outbox->acknowledgedEntries(ana.id()).empty());

        // It goes out with the next pass.
        runTask(coordinator->setReplayEnabled(true));
        EXPECT_TRUE(entries().empty());
        const auto uploads = service->calls(Operation::updateProgress);
        ASSERT_FALSE(uploads.isEmpty());
        const auto sent = uploads.back().argument<ReadingProgressUpdate>(QStringLiteral("update"));
        ASSERT_TRUE(sent.epubProgress);
        EXPECT_DOUBLE_EQ(sent.epubProgress->percentage, 0.6);
        EXPECT_EQ(coordinator->acknowledgedRemote(newer.key), std::optional<double>(0.6));
        runTask(coordinator->setReplayEnabled(false));
    }
}

TEST_F(ProgressSyncCoordinatorTest, QueueReusesAnIdenticalPositionWithoutANewRevision)
{
    const auto position = [](double fraction, QString cfi, std::optional<QString> href) {
        ReadingProgressUpdate update = epubAt(fraction, std::move(cfi));
        update.epubProgress->href = std::move(href);
        return update;
    };
    const auto first =
        runTask(coordinator->queue(book(30), position(0.5, QStringLiteral("/6/4"), std::nullopt), std::nullopt));
    EXPECT_EQ(first.metadata.baselineRemote, std::optional<double>(0.3));

    // The same position again: the stored entry as it was, only the snapshot is dated anew.
    clock->advance(10);
    const auto again =
        runTask(coordinator->queue(book(30), position(0.5, QStringLiteral("/6/4"), std::nullopt), std::nullopt));
    EXPECT_EQ(again, first);
    EXPECT_EQ(onlyEntry(), first);
    ASSERT_TRUE(store->snapshot(ana, 7));
    EXPECT_EQ(store->snapshot(ana, 7)->checkedAt, clock->now());

    // A check now sees the server elsewhere; positions that differ in one thing each get a new
    // revision and keep the baseline the waiting entry was queued with.
    runTask(coordinator->check(book(70)));
    struct Case {
        const char *name;
        ReadingProgressUpdate update;
    };
    const Case cases[] = {
        {"another href", position(0.5, QStringLiteral("/6/4"), QStringLiteral("text/ch2.xhtml"))},
        {"another cfi", position(0.5, QStringLiteral("/6/8"), QStringLiteral("text/ch2.xhtml"))},
        {"another fraction", position(0.51, QStringLiteral("/6/8"), QStringLiteral("text/ch2.xhtml"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto previous = onlyEntry();
        const auto queued = runTask(coordinator->queue(book(30), c.update, std::nullopt));
        EXPECT_GT(queued.revision.sequence(), previous.revision.sequence());
        EXPECT_EQ(queued.metadata.baselineRemote, std::optional<double>(0.3));
        EXPECT_EQ(onlyEntry(), queued);
    }
}

// A reader queues a position on every turned page, and each change to the outbox is synced to
// disk: the writes must leave the GUI thread, yet land in the order they were asked for.
TEST_F(ProgressSyncCoordinatorTest, OutboxWritesLeaveTheGuiThreadInTheirOrder)
{
    QMutex mutex;
    std::vector<QThread *> writers;
    outbox = std::make_shared<FileProgressOutbox>(pathIn(QStringLiteral("outbox")),
                                                  [&](const QByteArray &data, const QString &path) {
                                                      {
                                                          const QMutexLocker locked(&mutex);
                                                          writers.push_back(QThread::currentThread());
                                                      }
                                                      writeFileAtomically(path, data);
                                                  });
    resetCoordinator();

    // Started together, as fast page turns are: each waits for its write without holding up
    // the next one.
    constexpr int kTurns = 12;
    std::vector<QCoro::Task<ProgressOutboxEntry>> turns;
    for (int turn = 1; turn <= kTurns; ++turn)
        turns.push_back(coordinator->queue(book(std::nullopt), epubAt(turn / 100.0), ana));
    for (auto &turn : turns)
        runTask(std::move(turn));

    EXPECT_DOUBLE_EQ(onlyEntry().metadata.fraction, kTurns / 100.0);
    ASSERT_TRUE(store->snapshot(ana, 7));
    EXPECT_DOUBLE_EQ(store->snapshot(ana, 7)->percentage, kTurns / 100.0);

    // A failed send records its failure on the entry, a delivered one acknowledges it.
    script->book = book(std::nullopt);
    script->uploadFailures = {failure(VellacorError::server(503))};
    EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.5), ana)));
    EXPECT_EQ(onlyEntry().retryCount, 1u);
    runTask(coordinator->report(book(std::nullopt), epubAt(0.6), ana));
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(outbox->acknowledgedEntries(ana.id()).size(), 1u);

    const QMutexLocker locked(&mutex);
    ASSERT_FALSE(writers.empty());
    for (QThread *writer : writers)
        EXPECT_NE(writer, QThread::currentThread());
}

TEST_F(ProgressSyncCoordinatorTest, ARetryPassSendsOnlyTheDueEntries)
{
    // Book 7 is due, book 8 in conflict, book 9 waits another 40 s.
    struct Case {
        const char *name;
        bool sendFails;
        std::chrono::milliseconds nextWake;
    };
    const Case cases[] = {
        {"the due entry is delivered", false, std::chrono::milliseconds(40000)},
        {"the due entry fails again", true, std::chrono::milliseconds(5000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        service->clearCalls();
        timers->timers.clear();
        resetCoordinator();
        for (qint64 id : {7, 8, 9})
            script->otherBooks[id] = bookNumbered(id);
        std::vector<ProgressOutboxEntry> queued;
        for (qint64 id : {7, 8, 9})
            queued.push_back(runTask(coordinator->queue(bookNumbered(id), epubFor(id, 0.5), std::nullopt)));
        ProgressOutboxRemoteCandidate remote;
        remote.fraction = 0.9;
        ASSERT_TRUE(outbox->mark(queued[1].key, queued[1].revision,
                                 ProgressOutboxMark::conflict(QStringLiteral("remote-changed"), remote, clock->now())));
        ASSERT_TRUE(outbox->mark(
            queued[2].key, queued[2].revision,
            ProgressOutboxMark::retry(QStringLiteral("transient-transport"), clock->now() + 40, clock->now())));
        const auto before = entries();
        script->uploadFailures.clear();
        if (c.sendFails)
            script->uploadFailures = {failure(VellacorError::server(503))};

        runTask(coordinator->setReplayEnabled(true));
        const auto reads = service->calls(Operation::bookDetail);
        ASSERT_EQ(reads.size(), 1);
        EXPECT_EQ(reads[0].argument<qint64>(QStringLiteral("bookID")), 7);
        EXPECT_EQ(service->count(Operation::updateProgress), 1);

        const auto after = entries();
        ASSERT_EQ(after.size(), c.sendFails ? 3u : 2u);
        EXPECT_EQ(after[after.size() - 2], before[1]);
        EXPECT_EQ(after[after.size() - 1], before[2]);
        if (c.sendFails) {
            EXPECT_EQ(after[0].nextAttemptAt, std::optional<double>(clock->now() + 5));
        }
        ASSERT_FALSE(timers->timers.empty());
        EXPECT_EQ(timers->timers.back().delay, c.nextWake);
        EXPECT_FALSE(timers->timers.back().token.isCancelled());
        EXPECT_FALSE(coordinator->isReplaying());
        runTask(coordinator->setReplayEnabled(false));
    }
}

TEST_F(ProgressSyncCoordinatorTest, APassStopsWhenReplayIsSwitchedOff)
{
    for (qint64 id : {7, 8, 9}) {
        script->otherBooks[id] = bookNumbered(id);
        runTask(coordinator->queue(bookNumbered(id), epubFor(id, 0.5), std::nullopt));
    }
    const auto queued = entries();
    ASSERT_EQ(queued.size(), 3u);
    auto hold = std::make_shared<FakeVellacorService::Hold>();
    script->bookHold = hold;

    // Switched off while the first delivery of the pass reads its book.
    auto pass = coordinator->setReplayEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 1; }));
    runTask(coordinator->setReplayEnabled(false));
    hold->release();
    runTask(std::move(pass));

    // That delivery gives up before uploading and the pass takes no further entry.
    EXPECT_EQ(service->count(Operation::bookDetail), 1);
    EXPECT_EQ(service->count(Operation::updateProgress), 0);
    EXPECT_EQ(entries(), queued);
    EXPECT_FALSE(coordinator->isReplaying());
    EXPECT_TRUE(timers->timers.empty());
    EXPECT_FALSE(coordinator->hasRetryTask());
}

TEST_F(ProgressSyncCoordinatorTest, AnsweringAConflictThatMovedOnIsRefused)
{
    // A conflict (queued at baseline 0.40, the server moved to 0.62) as a check showed it.
    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    const auto shown = runTask(coordinator->check(book(62)));
    ASSERT_TRUE(shown.pendingOutboxKey && shown.pendingOutboxRevision);

    // The reader has queued a newer position since: still in conflict, under a new revision.
    runTask(coordinator->queue(book(62), epubAt(0.5), std::nullopt));
    const auto current = onlyEntry();
    ASSERT_EQ(current.status, Status::conflict);
    ASSERT_NE(current.revision, *shown.pendingOutboxRevision);
    const auto snapshotBefore = store->snapshot(ana, 7);
    service->clearCalls();

    ProgressOutboxKey otherAccount = current.key;
    otherAccount.accountID = bo.id();
    struct Case {
        const char *name;
        qint64 bookID;
        ProgressOutboxKey key;
        ProgressOutboxRevision revision;
        double remote;
        bool acceptRefused;
        bool keepRefused;
    };
    const Case cases[] = {
        // Keeping this computer's position must name the position it keeps; accepting the
        // server's gives up this computer's newer one with the older.
        {"the revision that was shown", 7, current.key, *shown.pendingOutboxRevision, 0.62, false, true},
        // Accepting must name the server's position the user saw.
        {"a remote position that moved on", 7, current.key, current.revision, 0.7, true, false},
        {"a key of another account", 7, otherAccount, current.revision, 0.62, true, true},
        // Book 7's current conflict, handed in for book 8: neither book may be touched.
        {"the key of another book", 8, current.key, current.revision, 0.62, true, true},
    };
    const QString changed = QStringLiteral("The pending position changed. Check progress again.");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BookDetail answered = book(62);
        answered.summary.id = c.bookID;
        if (c.acceptRefused) {
            EXPECT_EQ(messageOf(failureOf(
                          coordinator->acceptRemote(c.bookID, c.remote, std::nullopt, 11, c.key, c.revision))),
                      changed);
        }
        if (c.keepRefused) {
            EXPECT_EQ(messageOf(failureOf(coordinator->resolvePendingKeepingLocal(answered, c.key, c.revision))),
                      changed);
        }
    }
    EXPECT_EQ(onlyEntry(), current);
    EXPECT_TRUE(outbox->resolutions(ana.id()).empty());
    EXPECT_EQ(store->snapshot(ana, 7), snapshotBefore);
    EXPECT_EQ(store->snapshot(ana, 8), std::nullopt);
    EXPECT_EQ(service->count(Operation::bookDetail), 0);
    EXPECT_EQ(service->count(Operation::updateProgress), 0);

    // The revision that is there now is answered.
    runTask(coordinator->resolvePendingKeepingLocal(book(62), current.key, current.revision));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ProgressSyncCoordinatorTest, AcceptingTheServersPositionSettlesThisComputersQueuedOnes)
{
    // The reader queued where it opened and where it went; the server is further along.
    runTask(coordinator->queue(book(62), epubAt(0.10), std::nullopt));
    runTask(coordinator->queue(book(62), epubAt(0.12, QStringLiteral("/6/6")), std::nullopt));
    ASSERT_EQ(entries().size(), 1u);
    // Another book's position is none of this answer's business.
    BookDetail other = book(std::nullopt);
    other.summary.id = 8;
    ReadingProgressUpdate otherUpdate = epubAt(0.3);
    otherUpdate.bookId = 8;
    runTask(coordinator->queue(other, otherUpdate, std::nullopt));
    script->otherBooks[8] = other;

    runTask(coordinator->acceptRemote(7, 0.62, std::nullopt, 11, std::nullopt, std::nullopt));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].key.bookID, 8);
    clock->advance(1);
    const auto snapshot = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(snapshot);
    EXPECT_DOUBLE_EQ(snapshot->percentage, 0.62);
    // Nothing of book 7 is left to send.
    runTask(coordinator->setReplayEnabled(true));
    runTask(coordinator->retryPending());
    for (const auto &call : service->calls(Operation::updateProgress))
        EXPECT_NE(call.argument<ReadingProgressUpdate>(QStringLiteral("update")).bookId, 7);

    // A position of another edition waits for its own answer; the refusal is this computer's.
    runTask(coordinator->queue(book(62, 12), pdfAt(0.5, 6), std::nullopt));
    const auto refusal = failureOf(coordinator->acceptRemote(7, 0.7, std::nullopt, 11, std::nullopt, std::nullopt));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(userMessage(refusal), QStringLiteral("Choose the pending conflict before accepting remote progress."));
}

// Opening a book and closing it without moving keeps only the server's figure here: the server
// moving on is offered as where reading stands, never asked about, and "Keep this device" has
// nothing of this computer's to send. Neither has a position accepted from the server.
TEST_F(ProgressSyncCoordinatorTest, TheServersFigureKeptHereIsNeverThisComputersToKeep)
{
    EXPECT_EQ(runTask(coordinator->check(book(13.5))).outcome, ProgressCheckOutcome::upToDate(0.135));
    const auto kept = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->origin, ProgressOrigin::server);

    const auto further = runTask(coordinator->check(book(80)));
    EXPECT_EQ(further.outcome, ProgressCheckOutcome::baseline(0.8));
    EXPECT_FALSE(further.outcome.asksChoice());
    EXPECT_DOUBLE_EQ(store->snapshot(ana, 7)->percentage, 0.8);
    script->book = book(80);
    runTask(coordinator->resolvePendingKeepingLocal(book(80), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 0);

    runTask(coordinator->acceptRemote(7, 0.85, std::nullopt, 11, std::nullopt, std::nullopt));
    EXPECT_EQ(runTask(coordinator->check(book(90))).outcome, ProgressCheckOutcome::baseline(0.9));
    EXPECT_EQ(runTask(coordinator->check(book(70))).outcome, ProgressCheckOutcome::upToDate(0.7));
    script->book = book(70);
    runTask(coordinator->resolvePendingKeepingLocal(book(70), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 0);

    // Once this computer's reader moved, its place is at stake.
    runTask(coordinator->queue(book(70), epubAt(0.72), std::nullopt));
    EXPECT_EQ(runTask(coordinator->check(book(95))).outcome,
              ProgressCheckOutcome::remoteAhead(0.72, 0.95, std::nullopt));
}

// With the clock set back an hour after a position was sent, the server's position accepted
// later still is the newer one: the book opens there and nothing is asked or sent again.
TEST_F(ProgressSyncCoordinatorTest, PositionsKeepTheirOrderWhenTheClockIsSetBack)
{
    clock->set(1000 + 1800);
    script->book = book(40);
    runTask(coordinator->report(book(40), epubAt(0.40), std::nullopt));
    ASSERT_TRUE(entries().empty());
    ASSERT_EQ(service->count(Operation::updateProgress), 1);

    clock->set(1000 - 1800);
    runTask(coordinator->acceptRemote(7, 0.42, std::nullopt, 11, std::nullopt, std::nullopt));
    const auto local = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(local);
    EXPECT_DOUBLE_EQ(local->percentage, 0.42);
    EXPECT_FALSE(runTask(coordinator->check(book(42))).outcome.asksChoice());
    script->book = book(42);
    runTask(coordinator->resolvePendingKeepingLocal(book(42), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
}

// The check's baseline keeps the page the server's figure stands for, so one page on in a long
// PDF is ahead after a first opening, after an accepted position and after a restart alike.
TEST_F(ProgressSyncCoordinatorTest, OnePageOnIsCountedAgainstTheServersFigureKeptHere)
{
    coordinator->rememberPdfPageCount(13, std::nullopt, 240);
    EXPECT_EQ(runTask(coordinator->check(pdfBook(50))).outcome, ProgressCheckOutcome::upToDate(0.5));
    EXPECT_EQ(store->snapshot(ana, 7)->page, std::optional<int>(120));
    EXPECT_EQ(runTask(coordinator->check(pdfBook(50.42))).outcome, ProgressCheckOutcome::baseline(0.5042));
    EXPECT_EQ(store->snapshot(ana, 7)->page, std::optional<int>(121));

    // A restart forgets the pages the reader told; the kept position still knows them.
    resetCoordinator();
    EXPECT_EQ(runTask(coordinator->check(pdfBook(50.83))).outcome, ProgressCheckOutcome::baseline(0.5083));
    EXPECT_EQ(runTask(coordinator->check(pdfBook(50.83))).outcome, ProgressCheckOutcome::upToDate(0.5083));

    coordinator->rememberPdfPageCount(13, std::nullopt, 240);
    runTask(coordinator->acceptRemote(7, 0.5125, std::nullopt, 13, std::nullopt, std::nullopt));
    const auto accepted = store->snapshot(ana, 7);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->page, std::optional<int>(123));
    EXPECT_EQ(accepted->origin, ProgressOrigin::server);
    EXPECT_EQ(runTask(coordinator->check(pdfBook(51.67))).outcome, ProgressCheckOutcome::baseline(0.5167));
}

} // namespace
} // namespace tobrin
