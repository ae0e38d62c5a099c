/*
 * Follows a reading position from the reader through the store into the outbox and, after a pause,
 * to the scripted server. Reports from the in-catalogue reader and writes from reader windows join
 * one chain of tasks, so a test awaits progressWrites() before it looks at the outbox. The pause
 * runs on reportTimers and ends when the test cancels a timer's `wake`; a cancelled `token` means
 * that the pause was given up for a newer report. Tests that expect a send turn replay on first
 * and await progressReportTask() before counting what arrived.
 */
#include "DeviceStoreTesting.h"

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;

namespace {

// Stands in for a slow write: it does nothing but finish once the hold is released.
QCoro::Task<void> heldWrite(std::shared_ptr<FakeVellacorService::Hold> hold)
{
    auto wait = FakeVellacorService::Hold::released(std::move(hold));
    co_await std::move(wait);
}

EpubProgressPayload epubAt(double fraction)
{
    return EpubProgressPayload{u"epubcfi(/6/4)"_s, std::nullopt, fraction};
}

// The id is a parameter of its own so that a test can pair an update with the wrong book and make
// the write fail.
ReadingProgressUpdate epubUpdate(qint64 bookID, double fraction)
{
    ReadingProgressUpdate update;
    update.bookId = bookID;
    update.epubProgress = epubAt(fraction);
    update.progressValid = true;
    return update;
}

class CatalogStoreReaderTest : public DeviceStoreTest {
protected:
    CatalogStoreReaderTest()
    {
        bookA = detailOf(listed(1, u"A"_s), {bookFile(11, u"epub"_s, true)});
        bookB = detailOf(listed(2, u"B"_s), {bookFile(21, u"epub"_s, true)});
        // The server answers with the same details that the tests hand to the store, so both sides
        // agree on the files of each book.
        script->details[1] = bookA;
        script->details[2] = bookB;
    }

    BookDetail bookA;
    BookDetail bookB;
};

} // namespace

TEST_F(CatalogStoreReaderTest, writesReachTheOutboxInReportOrderBehindAWriteStillRunning)
{
    const auto store = makeDeviceStore();
    store->setBookDetail(bookA);
    // A reader window's earlier write has not finished yet.
    const auto hold = std::make_shared<FakeVellacorService::Hold>();
    // The held write is put where the store keeps the end of its chain, so everything reported
    // from here on has to wait behind it.
    store->m_progressPersistenceTask = SharedTask<void>::start([hold](CancellationToken) { return heldWrite(hold); });

    store->reportEpubProgress(1, epubAt(0.1));                                                                   // A1
    const SharedTask<void> windowWrite = store->enqueueReaderProgress(bookB, epubUpdate(2, 0.2), testAccount()); // B1
    // The window's write is now the end of the chain, which shows that windows and the
    // in-catalogue reader share one queue.
    EXPECT_EQ(store->progressPersistenceTask(), windowWrite);
    store->reportEpubProgress(1, epubAt(0.3)); // A2
    // Three writes are waiting and none may have reached the outbox; a write that ignored the
    // chain would show here.
    EXPECT_TRUE(outboxEntries().empty());

    // The release has to come before the wait, which would otherwise never end.
    hold->release();
    runTask(store->progressWrites());

    const auto entries = outboxEntries();
    ASSERT_EQ(entries.size(), 2u);
    // The outbox holds one entry per book. A1 gives [1], B1 gives [1, 2], and A2 drops the old
    // entry and goes to the end: [2, 1].
    EXPECT_EQ(entries[0].key.bookID, 2); // B1 went in before A2 replaced A1
    EXPECT_EQ(entries[1].key.bookID, 1);
    EXPECT_DOUBLE_EQ(entries[1].metadata.fraction, 0.3);
    EXPECT_FALSE(store->lastError());
}

// A reader window's failed write is said to that window alone; the in-catalogue reader's goes
// to the catalogue's alert, and so does that of a window closed before its write failed.
TEST_F(CatalogStoreReaderTest, aFailedWriteReportsItsMessageAndTheNextWriteStillRuns)
{
    const auto store = makeDeviceStore();
    std::optional<QString> windowMessage;
    // Book 1's detail with an update for book 2 makes the write fail. Returning true tells the
    // store that the window has shown the message, so lastError() stays empty.
    store->enqueueReaderProgress(bookA, epubUpdate(2, 0.4), testAccount(), [&](const QString &message) {
        windowMessage = message;
        return true;
    });
    // A matching update queued right behind the failing one; its entry below proves that a failure
    // does not stop the chain.
    store->enqueueReaderProgress(bookA, epubUpdate(1, 0.5), testAccount());
    // Recorded under another account: dropped without a word.
    store->enqueueReaderProgress(bookB, epubUpdate(2, 0.6), testAccount("bob"));
    runTask(store->progressWrites());

    const QString expected = u"Vellacor returned an invalid response. Reading progress belongs to a different book."_s;
    EXPECT_EQ(windowMessage, expected);
    EXPECT_EQ(store->lastError(), std::nullopt);
    const auto entries = outboxEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key.bookID, 1);

    // Returning false means that nobody showed the message, so it falls to the catalogue's alert.
    store->enqueueReaderProgress(bookA, epubUpdate(2, 0.7), testAccount(), [](const QString &) { return false; });
    runTask(store->progressWrites());
    EXPECT_EQ(store->lastError(), expected);

    // Cleared because the next failure has the same text; otherwise the last check would pass on
    // the old message.
    store->setLastError(std::nullopt);
    store->enqueueReaderProgress(bookA, epubUpdate(2, 0.7), testAccount());
    runTask(store->progressWrites());
    EXPECT_EQ(store->lastError(), expected);
}

TEST_F(CatalogStoreReaderTest, aReportIsSentAfterThePauseAndANewerReportRestartsIt)
{
    const auto store = makeDeviceStore();
    runTask(coordinator->setReplayEnabled(true));
    store->setBookDetail(bookA);

    store->reportEpubProgress(1, epubAt(0.2));
    ASSERT_TRUE(spinUntil([&] { return reportTimers->onlyRunning(); }));
    EXPECT_EQ(reportTimers->onlyRunning()->delay, CatalogStore::kProgressReportDelay);
    // An index and not a pointer, since the second report adds to the list of timers.
    const size_t firstPause = reportTimers->timers.size() - 1;
    store->reportEpubProgress(1, epubAt(std::nan("")));
    // A running timer alone would not do, as the first pause may still be running. With firstPause
    // at 0, the list must hold at least two timers.
    ASSERT_TRUE(spinUntil([&] { return reportTimers->timers.size() > firstPause + 1 && reportTimers->onlyRunning(); }));
    EXPECT_TRUE(reportTimers->timers[firstPause].token.isCancelled());

    // Ends the second pause as if its time had passed.
    reportTimers->onlyRunning()->wake->cancel();
    runTask(store->progressReportTask()->result());

    // Two reports lead to one send, carrying the newer position.
    ASSERT_EQ(script->progressReceived.size(), 1u);
    // Not a number from the reader counts as the start of the book.
    EXPECT_EQ(script->progressReceived[0].epubProgress->percentage, 0.0);
    EXPECT_FALSE(store->m_pendingProgress);
}

TEST_F(CatalogStoreReaderTest, aFlushSendsAtOnceAndASignOutDuringThePauseSendsNothing)
{
    const auto store = makeDeviceStore();
    runTask(coordinator->setReplayEnabled(true));
    store->setBookDetail(bookA);

    store->reportEpubProgress(1, epubAt(0.2));
    store->flushReadingProgress();
    ASSERT_TRUE(spinUntil([&] { return script->progressReceived.size() == 1; }));
    // The flush ended the pause, whether or not it had begun.
    EXPECT_LE(reportTimers->timers.size(), 1u);
    EXPECT_FALSE(reportTimers->onlyRunning());

    store->reportEpubProgress(1, epubAt(0.3));
    ASSERT_TRUE(spinUntil([&] { return reportTimers->onlyRunning(); }));
    // The account changes while 0.3 is still waiting. Once the pause ends, that position must not
    // go out under the new account.
    store->setAccount(testAccount("bob"));
    reportTimers->onlyRunning()->wake->cancel();
    // Awaiting the task to its end makes the unchanged count below meaningful; otherwise a send
    // might merely be late.
    runTask(store->progressReportTask()->result());
    EXPECT_EQ(script->progressReceived.size(), 1u);
}

TEST_F(CatalogStoreReaderTest, aReportWithoutItsDetailAnAccountOrACoordinatorChangesNothing)
{
    struct Case {
        const char *name;
        bool showDetail;
        qint64 detailBook;
        bool signedIn;
        bool withCoordinator;
    };
    // Each row takes away one thing that a report for book 1 needs. With "no detail" the book
    // number is not used.
    const Case cases[] = {
        {"no detail", false, 1, true, true},
        {"another book's detail", true, 2, true, true},
        {"signed out", true, 1, false, true},
        {"no coordinator", true, 1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = makeDeviceStore(c.signedIn ? std::optional(testAccount()) : std::nullopt, c.withCoordinator);
        if (c.showDetail)
            store->setBookDetail(c.detailBook == 1 ? bookA : bookB);
        store->reportEpubProgress(1, epubAt(0.4));
        EXPECT_FALSE(store->m_pendingProgress);
        EXPECT_FALSE(store->progressPersistenceTask());
        EXPECT_FALSE(store->progressReportTask());
    }
}

TEST_F(CatalogStoreReaderTest, openingTimesAndTheReaderSyncGate)
{
    const auto store = makeDeviceStore();
    store->markOpened(1, 100);
    store->markOpened(1, 200);
    EXPECT_EQ(store->lastOpenedByBookID().value(1), 200);
    EXPECT_EQ(history->lastOpened(testAccount()).value(1), 200);
    EXPECT_EQ(store->ensureReaderProgressSync(), coordinator);

    // The change acts on the store already built, so the gate reads the setting at each call.
    preferences->setWorkOffline(true);
    EXPECT_EQ(store->ensureReaderProgressSync(), nullptr);

    const auto signedOut = makeDeviceStore(std::nullopt);
    signedOut->markOpened(3, 300);
    // Signed out, the opening is still known to this store, but it is not written to the account's
    // history.
    EXPECT_EQ(signedOut->lastOpenedByBookID().value(3), 300);
    EXPECT_FALSE(history->lastOpened(testAccount()).contains(3));
    EXPECT_EQ(signedOut->ensureReaderProgressSync(), nullptr);
}
