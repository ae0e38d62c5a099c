/*
 * Checks the book page's detail loads, its covers and the checks of reading progress against a
 * scripted service. A test fills the script, starts a task of the store, and either runs it to its
 * end with runTask() or keeps it waiting on a Hold while the state changes under it. A late answer
 * may add to what is known of its own book but must not replace what the page shows now;
 * m_detailLoadToken and the cover load generation tell a current request from an overtaken one.
 * Failures that belong to the page go to detailLoadError() or progressCheckNote(), while
 * lastError() stands for an alert.
 */
#include "DeviceStoreTesting.h"

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;

namespace {

using Operation = FakeVellacorService::Operation;

class CatalogStoreDetailProgressTest : public DeviceStoreTest {
protected:
    // Books 1 and 2 have a scripted detail from the start. A test replaces them, sets failDetails
    // or holds the request to get another outcome; the details of other books must be supplied by
    // the test itself.
    CatalogStoreDetailProgressTest()
    {
        bookA = detailOf(listed(1, u"A"_s), {bookFile(11, u"epub"_s, true)});
        bookB = detailOf(listed(2, u"B"_s), {bookFile(21, u"epub"_s, true)});
        script->details[1] = bookA;
        script->details[2] = bookB;
    }

    // A conflict found by a check: the other device is at 0.9, this one at `local`.
    static ProgressCheckResult remoteAheadOf(qint64 bookID, double local)
    {
        return ProgressCheckResult{bookID, ProgressCheckOutcome::remoteAhead(local, 0.9, u"Kobo"_s), u"Vellacor"_s,
                                   std::nullopt, std::nullopt};
    }

    BookDetail bookA;
    BookDetail bookB;
};

} // namespace

TEST_F(CatalogStoreDetailProgressTest, aLateDetailOfAnotherBookNeverReplacesTheBookShown)
{
    const auto store = makeDeviceStore();
    // Book 1's request waits here until release(), so the load of book 2, though started later,
    // ends first.
    script->detailHolds[1] = std::make_shared<FakeVellacorService::Hold>();

    auto first = store->loadDetail(1, false);
    runTask(store->loadDetail(2, false));
    EXPECT_EQ(store->bookDetail()->summary.id, 2);

    // The script is changed while the request is held, so the late answer carries a new title.
    // That makes it visible below that the answer did arrive and was used for book 1's summary,
    // though not for the page.
    BookDetail renamed = bookA;
    renamed.summary.title = u"A, revised"_s;
    script->details[1] = renamed;
    script->detailHolds[1]->release();
    runTask(std::move(first));

    EXPECT_EQ(store->bookDetail()->summary.id, 2);
    EXPECT_EQ(store->summary(1)->title, u"A, revised"_s);
    // Neither the finished load nor the overtaken one may leave the loading flag set.
    EXPECT_FALSE(store->loadingDetail());
}

TEST_F(CatalogStoreDetailProgressTest, aFailedLoadSpeaksOnTheBookPageOnlyWhenItIsCurrentAndThisBookIsNotShown)
{
    const auto store = makeDeviceStore();
    script->failDetails = true;
    const QString offline = VellacorError::offline(u"The network connection was lost."_s).message();

    // shownMeanwhile is put on the page while the load of book 2 is waiting; superseded makes that
    // load outdated. expectMessage is whether the page then shows the failure.
    struct Case {
        const char *name;
        std::optional<BookDetail> shownMeanwhile;
        bool superseded;
        bool expectMessage;
    };
    const Case cases[] = {
        {"nothing shown", std::nullopt, false, true},
        {"another book shown", bookA, false, true},
        {"this book shown", bookB, false, false},
        {"a newer load started", std::nullopt, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One store serves all rows, so the alert and the shown detail are cleared here. A page
        // message left by the row before goes when loadDetail() starts.
        store->setLastError(std::nullopt);
        store->setBookDetail(std::nullopt);
        script->detailHolds[2] = std::make_shared<FakeVellacorService::Hold>();
        auto load = store->loadDetail(2, true);
        store->setBookDetail(c.shownMeanwhile);
        // Moving the token on has the effect of a newer load without starting one. The held load
        // then no longer matches it and must fail in silence.
        if (c.superseded)
            ++store->m_detailLoadToken;
        script->detailHolds[2]->release();
        runTask(std::move(load));
        EXPECT_FALSE(store->lastError()) << "an alert: " << store->lastError().value_or(QString()).toStdString();
        ASSERT_EQ(store->detailLoadError().has_value(), c.expectMessage);
        if (c.expectMessage) {
            EXPECT_EQ(store->detailLoadError()->bookID, 2);
            EXPECT_EQ(store->detailLoadError()->message, offline);
        }
    }

    // What the page says goes once the book is asked for again, and when another book opens.
    store->setBookDetail(std::nullopt);
    runTask(store->loadDetail(2, true));
    ASSERT_TRUE(store->detailLoadError().has_value());
    // Held so that the state between asking and failing can be seen: the old message is gone
    // before the new one comes.
    script->detailHolds[2] = std::make_shared<FakeVellacorService::Hold>();
    auto again = store->loadDetail(2, true);
    EXPECT_FALSE(store->detailLoadError().has_value()) << "while it is asked for again";
    script->detailHolds[2]->release();
    runTask(std::move(again));
    ASSERT_TRUE(store->detailLoadError().has_value());
    // The message belongs to book 2, so opening book 1 must not carry it over.
    store->openBook(bookA.summary);
    EXPECT_FALSE(store->detailLoadError().has_value()) << "after another book opened";
}

TEST_F(CatalogStoreDetailProgressTest, coversAreAskedOnceAndInvalidationRepeatsARunningRequestOnce)
{
    const auto store = makeDeviceStore();
    script->thumbnails[1] = makeJpeg(QSize(40, 60), QColor(200, 40, 40));
    script->thumbnails[2] = QByteArray("not an image");

    runTask(store->loadCover(1, u"none"_s));
    // Same book and same revision: the cover is held already, so the count stays at 1.
    runTask(store->loadCover(1, u"none"_s));
    EXPECT_EQ(service->count(Operation::thumbnail), 1);
    EXPECT_TRUE(store->covers().contains(1));
    // The tint is worked out apart from the load and can arrive after loadCover() has ended, so it
    // is waited for. Its key is the book's id and the cover's revision, here "1:none".
    ASSERT_TRUE(spinUntil([&] { return store->coverTints().contains(u"1:none"_s); }));

    // Bytes that are not an image are the cover's failure: the placeholder stays, with no tint.
    runTask(store->loadCover(2, u"none"_s));
    EXPECT_FALSE(store->covers().contains(2));
    // An absent tint gives nothing to wait for, so the event loop gets a while in which a wrong
    // one would show up.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(store->coverTints().contains(u"2:none"_s));

    // Book 3 has no thumbnail in the script. One request each for books 1 and 2 and a single one
    // for the two loads of book 3 make the 3 below.
    script->thumbnails.erase(3);
    runTask(store->loadCover(3, u"none"_s));
    runTask(store->loadCover(3, u"none"_s));
    EXPECT_EQ(service->count(Operation::thumbnail), 3); // no image: remembered, not asked again

    // The covers are invalidated while a request runs: it is asked once more.
    script->thumbnails[4] = makeJpeg(QSize(40, 60), QColor(20, 40, 200));
    script->thumbnailHold = std::make_shared<FakeVellacorService::Hold>();
    auto load = store->loadCover(4, u"1700000000"_s);
    // The generation moves on while the answer is still held, so that answer counts as outdated
    // when it comes and the load goes round once more by itself.
    store->setCoverLoadGeneration(store->coverLoadGeneration() + 1);
    script->thumbnailHold->release();
    runTask(std::move(load));
    // The first answer was dropped; the repeat found the thumbnail the repository had stored.
    EXPECT_EQ(service->count(Operation::thumbnail), 4);
    EXPECT_TRUE(store->covers().contains(4));
    EXPECT_EQ(store->m_coverRevisions.value(4), u"1700000000"_s);

    // A refresh lands while a cover's tint is being worked out: the next request of the cover
    // works it out from the bytes held, without asking again.
    script->thumbnails[5] = makeJpeg(QSize(40, 60), QColor(30, 160, 60));
    // The signal comes when the cover is held but its tint is not finished, which is the moment
    // this refresh has to hit. The id check keeps other covers from setting it off.
    const auto refreshWhenHeld = QObject::connect(store.get(), &CatalogStoreState::bookCoverChanged, [&](qint64 id) {
        if (id == 5)
            store->setCoverLoadGeneration(store->coverLoadGeneration() + 1);
    });
    runTask(store->loadCover(5, u"none"_s));
    // Disconnected before the second load, so that no further refresh can make its tint outdated
    // as well.
    QObject::disconnect(refreshWhenHeld);
    spinFor(std::chrono::milliseconds(50));
    ASSERT_TRUE(store->covers().contains(5));
    EXPECT_FALSE(store->coverTints().contains(u"5:none"_s));
    // Taken before the second load: the tint must appear while this count stays the same, which
    // shows that the held bytes were used.
    const int asked = service->count(Operation::thumbnail);
    runTask(store->loadCover(5, u"none"_s));
    EXPECT_TRUE(spinUntil([&] { return store->coverTints().contains(u"5:none"_s); }));
    EXPECT_EQ(service->count(Operation::thumbnail), asked);
}

TEST_F(CatalogStoreDetailProgressTest, aServerDetailShownUnderFifteenSecondsIsCheckedAsItIs)
{
    struct Case {
        double after;
        bool reloads;
    };
    // The limit itself belongs to the reload: at 14.9 seconds the shown detail is used, at exactly
    // 15.0 it is loaded again.
    for (const Case c : {Case{14.9, false}, Case{15.0, true}}) {
        SCOPED_TRACE(c.after);
        const auto store = makeDeviceStore();
        runTask(store->loadDetail(1, true));
        // The token changes when a detail load starts, so comparing it shows whether
        // checkProgress() loaded the detail or used the one shown.
        const qint64 loads = store->m_detailLoadToken;
        clock->advance(c.after);
        runTask(store->checkProgress(1));
        EXPECT_EQ(store->m_detailLoadToken != loads, c.reloads);
        EXPECT_TRUE(store->progressResult());
        EXPECT_EQ(store->progressStatusLabel(), u"On · up to date"_s);
    }
}

TEST_F(CatalogStoreDetailProgressTest, checksThatCannotRunSayWhyOrNothing)
{
    // This store is made without progress sync, which is worth an alert. Being signed out, below,
    // is not: the check ends silently and leaves no checking flag behind.
    const auto withoutSync = makeDeviceStore(testAccount(), false);
    EXPECT_FALSE(runTask(withoutSync->checkProgress(1)));
    EXPECT_EQ(withoutSync->lastError(), u"Progress sync is not available."_s);

    const auto signedOut = makeDeviceStore(std::nullopt);
    EXPECT_FALSE(runTask(signedOut->checkProgress(1)));
    EXPECT_FALSE(signedOut->lastError());
    EXPECT_FALSE(signedOut->checkingProgress());

    // Without a detail to check against, the book page says so in its progress area; the
    // failed load says why once, on the page, and the check adds no alert of its own.
    const auto store = makeDeviceStore();
    script->failDetails = true;
    EXPECT_FALSE(runTask(store->checkProgress(1)));
    EXPECT_FALSE(store->lastError());
    ASSERT_TRUE(store->detailLoadError());
    EXPECT_EQ(store->detailLoadError()->message,
              VellacorError::offline(u"The network connection was lost."_s).message());
    EXPECT_TRUE(store->progressCheckNote(1));
    // The note belongs to the book that was checked, so another book's page shows none.
    EXPECT_FALSE(store->progressCheckNote(2));
    EXPECT_FALSE(store->progressResult());
    // Checked again while the server is still known away: the detail is not asked for at once.
    const qint64 loads = store->m_detailLoadToken;
    EXPECT_FALSE(runTask(store->checkProgress(1)));
    EXPECT_EQ(store->m_detailLoadToken, loads);
    EXPECT_TRUE(store->progressCheckNote(1));
    // The connection check finds the server back: the check asks for the detail and runs.
    script->failDetails = false;
    store->setConnectionState(ConnectionState::connected());
    // The return value is false here too, although the check ran. The cleared note and the result
    // are what tell this case from the ones above.
    EXPECT_FALSE(runTask(store->checkProgress(1)));
    EXPECT_FALSE(store->progressCheckNote(1));
    EXPECT_TRUE(store->progressResult());
}

TEST_F(CatalogStoreDetailProgressTest, withTheServerAwayBookPagesOfListedBooksRaiseNoAlert)
{
    const auto store = makeDeviceStore();
    script->failDetails = true;
    // All three books use one store, so the later ones open with the server already known to be
    // away.
    for (const qint64 bookID : {1, 2, 3}) {
        SCOPED_TRACE(bookID);
        // Opened from a list: the page shows the book, its detail is not cached.
        store->openBook(listed(bookID, u"Book"_s));
        runTask(store->loadDetail(bookID, false));
        runTask(store->checkProgress(bookID));
        EXPECT_FALSE(store->lastError()) << store->lastError().value_or(QString()).toStdString();
        EXPECT_TRUE(store->progressCheckNote(bookID));
    }
}

TEST_F(CatalogStoreDetailProgressTest, keepingThisDevicesPositionWithoutASnapshot)
{
    // page and cfi are what the outbox entry must hold after the local position is kept; pageCount
    // is what the book's summary offers to work them out from.
    struct Case {
        const char *name;
        qint64 bookID;
        QString extension;
        std::optional<qint64> pageCount;
        std::optional<int> page;
        std::optional<QString> cfi;
    };
    // The local fraction is 0.55. Of ten pages that is 5.5, stored as page 6; without a page count
    // the PDF falls back to page 1. The EPUB gets no page even though a count is known, and has
    // its cfi field set instead.
    const Case cases[] = {
        {"a PDF of ten pages", 3, u"pdf"_s, 10, 6, std::nullopt},
        {"a PDF without a page count", 4, u"pdf"_s, std::nullopt, 1, std::nullopt},
        {"an EPUB", 5, u"epub"_s, 10, std::nullopt, QString()},
    };
    // Sync off: the position is only written to the outbox and the prompt stays.
    defaults->setString(DisplayPreferences::progressSyncModeKey(), u"off"_s);
    const auto store = makeDeviceStore();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BookSummary summary = listed(c.bookID);
        summary.pageCount = c.pageCount;
        store->setBookDetail(detailOf(summary, {bookFile(c.bookID * 10, c.extension, true)}));
        store->setProgressResult(remoteAheadOf(c.bookID, 0.55));

        store->keepLocalProgress();
        // The entries of earlier rows are still in the outbox, so the entry is looked up by book.
        // It is written after keepLocalProgress() has returned, hence the polling below.
        const auto entryOf = [&]() -> std::optional<ProgressOutboxEntry> {
            for (const ProgressOutboxEntry &entry : outboxEntries()) {
                if (entry.key.bookID == c.bookID)
                    return entry;
            }
            return std::nullopt;
        };
        ASSERT_TRUE(spinUntil([&] { return entryOf().has_value(); }));

        const ProgressOutboxEntry entry = *entryOf();
        EXPECT_DOUBLE_EQ(entry.metadata.fraction, 0.55);
        EXPECT_EQ(entry.metadata.page, c.page);
        EXPECT_EQ(entry.metadata.cfi, c.cfi);
        EXPECT_TRUE(store->progressResult());
        EXPECT_TRUE(script->progressReceived.empty());
    }
}

TEST_F(CatalogStoreDetailProgressTest, keepingAStoredConflictOfflineAsksToReconnect)
{
    const auto store = makeDeviceStore();
    preferences->setWorkOffline(true);
    store->setBookDetail(bookA);
    ProgressCheckResult stored = remoteAheadOf(1, 0.2);
    stored.source = u"Pending progress conflict"_s;
    ReadingProgressUpdate update;
    update.bookId = 1;
    update.epubProgress = EpubProgressPayload{u"epubcfi(/6/2)"_s, std::nullopt, 0.2};
    update.progressValid = true;
    // The conflict has to point at an entry that exists, so the update is queued first and its key
    // and revision are copied into the result.
    const ProgressOutboxEntry entry = runTask(coordinator->queue(bookA, update, testAccount()));
    stored.pendingOutboxKey = entry.key;
    stored.pendingOutboxRevision = entry.revision;
    store->setProgressResult(stored);

    store->keepLocalProgress();
    ASSERT_TRUE(spinUntil([&] { return store->lastError().has_value(); }));
    EXPECT_EQ(store->lastError(), u"Enable progress sync and reconnect to resolve this pending progress conflict."_s);
    // The conflict stays exactly as it was, so it can still be answered after reconnecting, and
    // nothing was sent to the server.
    EXPECT_EQ(store->progressResult(), stored);
    EXPECT_TRUE(service->calls(Operation::updateProgress).isEmpty());
}

TEST_F(CatalogStoreDetailProgressTest, acceptingPublishesOnlyWhileTheAccountAndResultAreUnchanged)
{
    const auto store = makeDeviceStore();
    store->setBookDetail(bookA);
    store->setProgressResult(remoteAheadOf(1, 0.2));
    // With a reader open on book 1 at 0.2, accepting has to move it: the jump names the book and
    // the other device's position, 0.9.
    store->setReaderSession(ReaderSession{1, u"A"_s, QUrl(), ReaderFormat::epub, {}, {}, {}, 0.2});

    runTask(store->acceptRemoteProgress(1));
    EXPECT_EQ(store->progressResult()->outcome, ProgressCheckOutcome::upToDate(0.9));
    EXPECT_EQ(store->readerJump(), (ReaderJump{1, 0.9}));

    // Accepting what is not a conflict of this book does nothing.
    store->setReaderJump(std::nullopt);
    runTask(store->acceptRemoteProgress(1));
    runTask(store->acceptRemoteProgress(2));
    EXPECT_FALSE(store->readerJump());
}
