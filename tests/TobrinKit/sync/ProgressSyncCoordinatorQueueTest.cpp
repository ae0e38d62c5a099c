#include "ProgressSyncCoordinatorFixture.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace tobrin::test;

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

} // namespace
} // namespace tobrin
