/*
 * Lets a test run the coordinator's tasks against scripted replies. A service call goes to
 * `answer`, which reads the shared `ServerScript`, while KOReader-sync requests go over HTTP to a
 * local server that answers from `koRecord`. A test therefore sets the script or the record first,
 * runs a task, and then looks at the outbox, the store and the recorded calls. The outbox and
 * store objects outlive `resetCoordinator`, so a test that starts over must clear them itself.
 */
#pragma once

// What the coordinator's tests share: a fake server each test scripts, the books and positions
// they send, and a coordinator on the files of a fresh folder, its retry timers woken by the test.

#include "model/UserMessage.h"
#include "sync/ProgressSyncCoordinator.h"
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

namespace tobrin::test {

using Operation = FakeVellacorService::Operation;
using Status = ProgressOutboxEntry::Status;

// What the fake server does: the book it answers (`book`, or the one of that id in
// `otherBooks`), and the failures of the next uploads. Book reads and uploads wait while their
// hold is set and not yet released.
struct ServerScript {
    // Answers every id that `otherBooks` lacks, so a test with a second book must enter it there
    // or the coordinator gets this one under the wrong id.
    BookDetail book;
    std::map<qint64, BookDetail> otherBooks;
    // Each upload takes one entry from the front. A null entry lets its upload succeed: with a
    // null entry followed by a failure, the first upload passes, the second fails and the third
    // passes again.
    std::deque<std::exception_ptr> uploadFailures;
    KOReaderProfile profile;
    bool profileMissing = false;
    KOReaderProfile created;
    std::shared_ptr<FakeVellacorService::Hold> bookHold;
    std::shared_ptr<FakeVellacorService::Hold> uploadHold;
    // Book reads fail with it while it is set (the server cannot be reached).
    std::exception_ptr bookFailure;
};

// Both parameters are taken by value because the coroutine can stay suspended on a hold after its
// caller has returned; references could dangle by then.
inline QCoro::Task<std::any> answer(std::shared_ptr<ServerScript> script, FakeVellacorService::Call call)
{
    switch (call.operation) {
    case Operation::bookDetail: {
        // The hold is picked up when the call arrives, but the failure and the book are read only
        // after the wait. A test can thus change the server's state while a read is held, and the
        // read answers with the new state.
        auto wait = FakeVellacorService::Hold::released(script->bookHold);
        co_await std::move(wait);
        if (script->bookFailure)
            std::rethrow_exception(script->bookFailure);
        const auto other = script->otherBooks.find(call.argument<qint64>(QStringLiteral("bookID")));
        const BookDetail answered = other == script->otherBooks.end() ? script->book : other->second;
        co_return std::any(answered);
    }
    case Operation::updateProgress: {
        auto wait = FakeVellacorService::Hold::released(script->uploadHold);
        co_await std::move(wait);
        if (!script->uploadFailures.empty()) {
            // Copied out before the pop, which destroys the element, and popped before the throw,
            // so a failure is used up by the upload it hits.
            auto failure = script->uploadFailures.front();
            script->uploadFailures.pop_front();
            if (failure)
                std::rethrow_exception(failure);
        }
        co_return std::any();
    }
    case Operation::koreaderProfile:
        // Creating a profile does not clear this flag, so a later fetch still fails until the test
        // resets it.
        if (script->profileMissing)
            throw VellacorError::notFound();
        co_return std::any(script->profile);
    case Operation::upsertKoreaderProfile:
        co_return std::any(script->created);
    case Operation::enableKoreaderSync:
    case Operation::enableKoreaderWebReaderSync:
        co_return std::any();
    // An operation without a case fails the calling task, so a server call new to the coordinator
    // needs its own case here.
    default:
        throw VellacorError::invalidResponse(QStringLiteral("unexpected call"));
    }
}

inline BookFile epubFile(qint64 id, bool primary, std::optional<QString> digest = std::nullopt)
{
    BookFile file;
    file.id = id;
    file.fileExtension = QStringLiteral("epub");
    file.isPrimary = primary;
    file.documentDigest = std::move(digest);
    return file;
}

inline BookFile pdfFile(qint64 id, bool primary, std::optional<QString> digest = std::nullopt)
{
    BookFile file = epubFile(id, primary, std::move(digest));
    file.fileExtension = QStringLiteral("pdf");
    return file;
}

// Book 7 in library 2 with a primary EPUB (file 11) and a PDF with a digest (file 12).
inline BookDetail book(std::optional<double> readProgress, std::optional<qint64> selected = std::nullopt)
{
    BookDetail detail;
    detail.summary.id = 7;
    detail.summary.title = QStringLiteral("Book");
    detail.summary.libraryID = 2;
    // In per cent, unlike the fractions of `epubAt` and `pdfAt`: `book(40)` stands at the same
    // place as `epubAt(0.40)`. Without a value the server has no progress for the book.
    detail.summary.readProgress = readProgress;
    detail.files = {epubFile(11, true), pdfFile(12, false, QStringLiteral("d12"))};
    detail.selectedReaderFileID = selected;
    return detail;
}

inline ReadingProgressUpdate epubAt(double fraction, QString cfi = QStringLiteral("/6/4"))
{
    ReadingProgressUpdate update;
    update.bookId = 7;
    update.epubProgress = EpubProgressPayload{std::move(cfi), std::nullopt, fraction};
    update.progressValid = true;
    return update;
}

inline ReadingProgressUpdate pdfAt(double fraction, int page)
{
    ReadingProgressUpdate update;
    update.bookId = 7;
    update.pdfProgress = PdfProgressPayload{page, fraction};
    update.progressValid = true;
    return update;
}

// Book 7 whose only file is a primary PDF (file 13).
inline BookDetail pdfBook(std::optional<double> readProgress)
{
    BookDetail detail = book(readProgress);
    detail.files = {pdfFile(13, true)};
    return detail;
}

// A book in library 2 whose only file is a primary EPUB, for tests with several books.
inline BookDetail bookNumbered(qint64 id)
{
    BookDetail detail;
    detail.summary.id = id;
    detail.summary.title = QStringLiteral("Book %1").arg(id);
    detail.summary.libraryID = 2;
    // Book 8 gets file 81. Only id 1 would yield 11, the EPUB of book 7, so ids from 2 up keep the
    // file ids distinct.
    detail.files = {epubFile(id * 10 + 1, true)};
    return detail;
}

inline ReadingProgressUpdate epubFor(qint64 bookID, double fraction)
{
    ReadingProgressUpdate update = epubAt(fraction);
    update.bookId = bookID;
    return update;
}

template<typename Error>
std::exception_ptr failure(Error error)
{
    // The exception is stored under the static type `Error`. Pass the concrete type, since a base
    // class reference would slice it and the matching catch would miss it.
    return std::make_exception_ptr(std::move(error));
}

class ProgressSyncCoordinatorTest : public test::TempFolderTest {
protected:
    ProgressSyncCoordinatorTest()
    {
        // Created before the handler, which keeps its own copy of the pointer. Tests must change
        // the script's contents; assigning a new script to the member would leave the handler on
        // the old one.
        script = std::make_shared<ServerScript>();
        service->setHandler(
            [script = script](FakeVellacorService::Call call) { return answer(script, std::move(call)); });
        service->answerEveryRefresh(FakeVellacorService::TokenReply::success(test::tokens("access", "refresh", 0)));
        // Both accounts live at the local server's address and differ only by user name, which
        // lets a test hand in a key of the wrong account.
        ana = VellacorAccount{koServer.baseUrl(), QStringLiteral("ana")};
        bo = VellacorAccount{koServer.baseUrl(), QStringLiteral("bo")};
        runTask(tokens->save(QStringLiteral("refresh"), ana));
        runTask(tokens->save(QStringLiteral("refresh"), bo));
        session = std::make_shared<VellacorSession>(service, tokens, accounts, ana, clock);
        // The progress store gets a token store of its own, separate from the session's `tokens`,
        // so neither can see what the other keeps.
        store = std::make_shared<FileProgressSyncStore>(std::make_shared<MemoryRefreshTokenStore>(), paths());
        outbox = std::make_shared<FileProgressOutbox>(pathIn(QStringLiteral("outbox")));
        client = std::make_shared<KOSyncClient>(&network, preferences, clock);
        // `koRecord` is read at each request, so a test may change it between tasks. Without a
        // record a GET gets 404; every other method succeeds with an empty object and leaves
        // `koRecord` as it was, so a pushed position is not read back.
        koServer.setFallback([this](const RecordedRequest &request) {
            if (request.method == "GET")
                return koRecord ? HttpResponse::json(*koRecord) : HttpResponse::text(404);
            return HttpResponse::json("{}");
        });
        // Has to come last, because the coordinator is handed the pointers that the lines above
        // fill in.
        resetCoordinator();
    }

    // A fresh coordinator (its in-memory sync state empty) on the same files and server.
    void resetCoordinator()
    {
        // The new coordinator is built before the assignment destroys the old one, so for a moment
        // both exist on the same files.
        coordinator = std::make_unique<ProgressSyncCoordinator>(
            service, session, store, client, [] { return QStringLiteral("DEVICE-1"); }, outbox, clock,
            [timers = timers](std::chrono::milliseconds delay, CancellationToken token) {
                return manualSleep(timers, delay, std::move(token));
            });
    }

    // Only ana's entries; one queued for bo would not show up here.
    std::vector<ProgressOutboxEntry> entries() { return outbox->entries(ana.id()); }

    ProgressOutboxEntry onlyEntry()
    {
        const auto all = entries();
        // Does not stop the test. With an empty outbox `at(0)` then throws instead of reading past
        // the end; with several entries the first is returned and the test is already marked
        // failed.
        EXPECT_EQ(all.size(), 1u);
        return all.at(0);
    }

    void saveCredentials()
    {
        // The same name and key that the KOReader tests put into the server's profile, so saved
        // and fetched credentials are interchangeable.
        runTask(store->saveCredentials(KOSyncCredentials{QStringLiteral("ko"), QStringLiteral("key")}, ana));
    }

    // `client` holds a raw pointer to this manager. Members are destroyed in reverse order, so it
    // must stay declared above `client` and `coordinator`.
    QNetworkAccessManager network;
    LocalHttpServer koServer;
    std::optional<QByteArray> koRecord;
    // Time stands still at 1000 until a test advances it, which makes timestamps exact enough to
    // compare.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeVellacorService> service = std::make_shared<FakeVellacorService>();
    std::shared_ptr<MemoryRefreshTokenStore> tokens = std::make_shared<MemoryRefreshTokenStore>();
    // Uses `preferences` in its initializer, so it has to be declared after it.
    std::shared_ptr<VellacorAccountStore> accounts = std::make_shared<VellacorAccountStore>(preferences);
    std::shared_ptr<ServerScript> script;
    // The retry timers the coordinator arms are woken by the test instead of by time.
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    VellacorAccount ana;
    VellacorAccount bo;
    std::shared_ptr<VellacorSession> session;
    std::shared_ptr<FileProgressSyncStore> store;
    std::shared_ptr<FileProgressOutbox> outbox;
    std::shared_ptr<KOSyncClient> client;
    std::unique_ptr<ProgressSyncCoordinator> coordinator;
};

// Marks the test failed when there is no error or one of another type. The `http` it then returns
// is only a filler, so a comparison with `http` may hold while the test still fails.
inline VellacorError::Kind kindOf(const std::exception_ptr &error)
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

// Unlike `kindOf` this records no failure itself. A missing or foreign error becomes a bracketed
// marker, which shows up in the caller's failed comparison.
inline QString messageOf(const std::exception_ptr &error)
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

} // namespace tobrin::test
