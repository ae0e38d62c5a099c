/*
 * Drives a reader window's store against a scripted server: opening a book, reporting the reading
 * position, and comparing that position with the server's. The script sets the answers, the
 * service counts the requests, and a hold keeps a request or write pending until the test releases
 * it. Reports first go to an outbox and are sent after a pause that the tests end by hand. Windows
 * share the catalogue store's open-book marks, queue of writes and account, so many tests check
 * both sides. Where nothing should happen, the event loop runs for a short time before the check.
 */
#include "ReaderWindowTesting.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace tobrin;
using namespace tobrin::test;

namespace {

// Gives the shared fixture a suite name of its own for the tests below.
class ReaderWindowStoreTest : public ReaderWindowTest { };

} // namespace

// Server progress is a percentage and the start a fraction kept within 0 and 1: 42 gives 0.42, 150
// gives 1.0 and -5 gives 0.0. Without either source the start stays empty instead of becoming 0.
TEST_F(ReaderWindowStoreTest, theStartPositionComesFromTheSnapshotElseFromTheServersProgress)
{
    struct Case {
        const char *name;
        std::optional<double> readProgress;
        std::optional<double> start;
    };
    const Case cases[] = {
        {"42 percent", 42.0, 0.42},
        {"past the end", 150.0, 1.0},
        {"below zero", -5.0, 0.0},
        {"no progress", std::nullopt, std::nullopt},
    };
    preferences = std::make_shared<DisplayPreferences>(defaults);
    // With sync off no check runs, so nothing but the opening itself can decide the start.
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    const auto store = makeDeviceStore();
    qint64 id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new book, so no position or file from an earlier case can be picked up.
        BookDetail detail = addEpub(++id, u"Alpha"_s);
        detail.summary.readProgress = c.readProgress;
        script->details[id] = detail;
        ReaderWindowStore window(*store, id, sleeper());
        runTask(window.open());
        ASSERT_TRUE(window.session()) << window.lastError().value_or(QString()).toStdString();
        EXPECT_EQ(window.session()->startPercent, c.start);
        // A percentage from the server says nothing about a place in the file, so the exact CFI
        // and page stay empty.
        EXPECT_FALSE(window.session()->startCFI);
        EXPECT_FALSE(window.session()->startPage);
        EXPECT_FALSE(window.opening());
        EXPECT_EQ(window.session()->format, ReaderFormat::epub);
        EXPECT_EQ(window.title(), u"Alpha"_s);
    }

    // A saved position of this device gives all three.
    BookDetail detail = addEpub(++id, u"Alpha"_s);
    // Deliberately different from the saved 0.3, so the test shows which source wins.
    detail.summary.readProgress = 80.0;
    script->details[id] = detail;
    // The file id is the book id times 10 plus 1, here book 105 and file 1051. A position saved
    // for another file would not belong to this edition.
    savePosition(id, id * 10 + 1, 0.3, u"epubcfi(/6/8)"_s, 12);
    ReaderWindowStore window(*store, id, sleeper());
    runTask(window.open());
    ASSERT_TRUE(window.session());
    EXPECT_EQ(window.session()->startPercent, 0.3);
    EXPECT_EQ(window.session()->startCFI, u"epubcfi(/6/8)"_s);
    EXPECT_EQ(window.session()->startPage, 12);
}

TEST_F(ReaderWindowStoreTest, openingMarksTheBookAndACachedDetailAsksTheServerNothing)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    cacheDetail(epubBook);
    // Resets the counters, so the zero expected below covers only what this window asks.
    service->clearCalls();

    ReaderWindowStore window(*store, 1, sleeper());
    EXPECT_EQ(window.title(), u"Reader"_s);
    EXPECT_TRUE(window.opening());
    QSignalSpy sessions(&window, &ReaderWindowStore::sessionChanged);
    runTask(window.open());
    ASSERT_TRUE(window.session());
    EXPECT_EQ(service->count(FakeVellacorService::Operation::bookDetail), 0);
    EXPECT_TRUE(store->openReaderBookIDs().contains(1));
    EXPECT_EQ(window.detail()->selectedReaderFileID, 11);
    EXPECT_TRUE(store->lastOpenedByBookID().contains(1));
    EXPECT_TRUE(store->onDeviceBookIDs().contains(1));
    EXPECT_EQ(window.chrome().title(), u"Alpha"_s);
    EXPECT_FALSE(window.progressResult()); // sync off: no check

    // Once open, a second open only marks the book again.
    store->setOpenReaderBookIDs({});
    // The marks were emptied just before, so the book's return shows that open() marks it again.
    // The single sessionChanged shows that the running session was kept.
    runTask(window.open());
    EXPECT_TRUE(store->openReaderBookIDs().contains(1));
    EXPECT_EQ(sessions.count(), 1);

    // Placeholder darkness only counts before the reader shows.
    window.chrome().setPageIsDark(false);
    // The session exists by now, so the value the reader set, false, has to survive.
    window.pushPlaceholderDark(true);
    EXPECT_FALSE(window.chrome().pageIsDark());
}

// Both failures end the same way: no session, no longer opening, a message, and neither progress
// nor a running download left in the store.
TEST_F(ReaderWindowStoreTest, anOpeningThatCannotShowTheBookSaysWhyAndLeavesNoDownload)
{
    struct Case {
        const char *name;
        std::function<void(ServerScript &)> arrange;
        QString message;
    };
    const Case cases[] = {
        {"no detail", [](ServerScript &s) { s.failDetails = true; }, u"Could not load this book."_s},
        {"an edition no reader opens",
         [](ServerScript &s) {
             // Replaces the book's edition with a CBZ. The server has bytes for that file, so the
             // refusal is due to the format and not to missing content.
             BookDetail comic = detailOf(listed(1, u"Alpha"_s), {bookFile(11, u"cbz"_s, true)});
             s.details[1] = comic;
             s.contents[11] = "PK";
         },
         u"Tobrin doesn’t open CBZ yet — read it in your Vellacor web reader."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case did to the detail, before this case makes its own change.
        script->details[1] = epubBook;
        script->failDetails = false;
        c.arrange(*script);
        // A new store for each case, so a download left over from one cannot show up in the next.
        const auto store = makeDeviceStore();
        ReaderWindowStore window(*store, 1, sleeper());
        runTask(window.open());
        EXPECT_FALSE(window.session());
        EXPECT_FALSE(window.opening());
        EXPECT_EQ(window.lastError(), c.message);
        EXPECT_TRUE(store->downloadProgressByBookID().isEmpty());
        EXPECT_TRUE(store->m_activeDownloads.isEmpty());
    }
}

// Two overlapping opens must share one download. The hold keeps the content request unanswered, so
// the second call is sure to arrive while the first is still working.
TEST_F(ReaderWindowStoreTest, aSecondOpenWaitsForTheFirstAndCloseCancelsOneInFlight)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    script->contentHold = std::make_shared<FakeVellacorService::Hold>();

    ReaderWindowStore window(*store, 1, sleeper());
    bool firstDone = false;
    bool secondDone = false;
    auto first = runDetached(window.open(), firstDone);
    auto second = runDetached(window.open(), secondDone);
    // Waits until the download has reached the server, so the release cannot come before there is
    // something to release.
    ASSERT_TRUE(spinUntil([&] { return service->count(FakeVellacorService::Operation::bookContent) == 1; }));
    script->contentHold->release();
    ASSERT_TRUE(spinUntil([&] { return firstDone && secondDone; }));
    EXPECT_TRUE(window.session());
    // Still one request after both calls have ended: the second neither started a download of its
    // own nor repeated the first.
    EXPECT_EQ(service->count(FakeVellacorService::Operation::bookContent), 1);
    EXPECT_EQ(store->lastOpenedByBookID().size(), 1);

    // Another window closed while its download runs: aborted, silent, no session.
    script->contentHold = std::make_shared<FakeVellacorService::Hold>();
    script->details[2] = detailOf(listed(2, u"Beta"_s), {bookFile(21, u"epub"_s, true)});
    script->contents[21] = makeEpub(u"b"_s, u"Beta"_s, {});
    ReaderWindowStore closing(*store, 2, sleeper());
    bool closedDone = false;
    auto opening = runDetached(closing.open(), closedDone);
    // The count runs on from the first window's download, so 2 means that this one is under way.
    ASSERT_TRUE(spinUntil([&] { return service->count(FakeVellacorService::Operation::bookContent) == 2; }));
    // Closed before the release, so the download is cut off in the middle and not after it has
    // finished.
    closing.close();
    script->contentHold->release();
    ASSERT_TRUE(spinUntil([&] { return closedDone; }));
    EXPECT_FALSE(closing.session());
    // Cancelling is the user's own doing and must not be reported as a failed download.
    EXPECT_FALSE(closing.lastError());
    EXPECT_FALSE(closing.opening());
    EXPECT_FALSE(store->openReaderBookIDs().contains(2));
    EXPECT_TRUE(store->m_activeDownloads.isEmpty());
}

// Each report is written to the outbox without delay, while sending waits for a pause that starts
// again with the next report. Quick page turns therefore cost one request, and a position is
// stored even if it is never sent.
TEST_F(ReaderWindowStoreTest, reportsAreWrittenInOrderAndOneSendFollowsThePauseAfterTheLast)
{
    const auto store = makeDeviceStore();
    runTask(coordinator->setReplayEnabled(true));
    const auto window = openedWindow(*store);

    for (int i = 1; i <= 5; ++i) {
        window->reportEpubProgress(epubAt(0.1 * i));
        clock->advance(1);
        // Waits for the write, so each round sees its own value. The book keeps a single entry,
        // which takes the newest fraction.
        runTask(store->progressWrites());
        ASSERT_EQ(outboxEntries().size(), 1u);
        EXPECT_DOUBLE_EQ(outboxEntries()[0].metadata.fraction, 0.1 * i);
    }
    // One pause runs, the last report's; every earlier one was cancelled.
    ASSERT_TRUE(spinUntil([&] { return reportTimers->onlyRunning(); }));
    EXPECT_EQ(reportTimers->onlyRunning()->delay, ReaderWindowStore::kReportDelay);
    EXPECT_TRUE(script->progressReceived.empty());

    // Cancelling the wake-up ends the fake pause as if its time had passed. It does not cancel the
    // report, which goes on to send.
    reportTimers->onlyRunning()->wake->cancel();
    runTask(window->progressReportTask()->result());
    // Five reports, one request, and it carries the fifth value, 0.5.
    ASSERT_EQ(script->progressReceived.size(), 1u);
    EXPECT_DOUBLE_EQ(script->progressReceived[0].epubProgress->percentage, 0.5);

    // Offline the position still reaches the outbox; nothing is sent.
    preferences->setWorkOffline(true);
    window->reportEpubProgress(epubAt(0.7));
    ASSERT_TRUE(spinUntil([&] { return reportTimers->onlyRunning(); }));
    reportTimers->onlyRunning()->wake->cancel();
    // The report task also runs to its end offline, so the unchanged count below is final and not
    // merely early.
    runTask(window->progressReportTask()->result());
    EXPECT_DOUBLE_EQ(outboxEntries()[0].metadata.fraction, 0.7);
    EXPECT_EQ(script->progressReceived.size(), 1u);
}

// Window and catalogue append their writes to one chain. With separate chains the catalogue's
// later report could be stored before the window's earlier one.
TEST_F(ReaderWindowStoreTest, aWindowsWriteHoldsBackTheCatalogueReadersWrite)
{
    const auto store = makeDeviceStore();
    const auto window = openedWindow(*store);
    const auto hold = std::make_shared<FakeVellacorService::Hold>();
    store->m_progressPersistenceTask =
        SharedTask<void>::start([hold](CancellationToken) { return FakeVellacorService::Hold::released(hold); });

    window->reportEpubProgress(epubAt(0.2));
    ASSERT_TRUE(window->progressPersistenceTask());
    // The same task seen from both sides: the window's write is now the end of the store's chain,
    // and the next write has to wait for it.
    EXPECT_EQ(store->progressPersistenceTask(), window->progressPersistenceTask());
    BookDetail other = detailOf(listed(2, u"Beta"_s), {bookFile(21, u"epub"_s, true)});
    // The catalogue is given another book, so the two entries can be told apart by their book id.
    store->setBookDetail(other);
    store->reportEpubProgress(2, epubAt(0.6));
    // The held task stands at the head of the chain, so neither report may have been written yet.
    EXPECT_TRUE(outboxEntries().empty());

    hold->release();
    runTask(store->progressWrites());
    const auto entries = outboxEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key.bookID, 1);
    EXPECT_EQ(entries[1].key.bookID, 2);
}

// Follows one book through flush, close, a close without reports and an account switch. In the
// first two the send must wait for the write; in the last two nothing may be sent.
TEST_F(ReaderWindowStoreTest, flushAndCloseSendAfterTheWriteAndAnAccountSwitchSendsNothing)
{
    const auto store = makeDeviceStore();
    runTask(coordinator->setReplayEnabled(true));
    auto window = openedWindow(*store);

    // A flush cancels the pause and sends once the pending write has ended.
    const auto hold = std::make_shared<FakeVellacorService::Hold>();
    store->m_progressPersistenceTask =
        SharedTask<void>::start([hold](CancellationToken) { return FakeVellacorService::Hold::released(hold); });
    window->reportEpubProgress(epubAt(0.3));
    window->flushProgress();
    // Gives a send that did not wait for the held write time to show itself.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(script->progressReceived.empty());
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return script->progressReceived.size() == 1; }));
    // The flush replaced the pause. If it still ran, the same position would be sent a second
    // time.
    EXPECT_FALSE(reportTimers->onlyRunning());
    EXPECT_DOUBLE_EQ(script->progressReceived[0].epubProgress->percentage, 0.3);

    // Close: the send still runs when the window is destroyed right after.
    window->reportEpubProgress(epubAt(0.4));
    window->close();
    // Closing also detaches the chrome, so the fader no longer refers to a window that is about to
    // go away.
    EXPECT_EQ(window->chrome().window(), nullptr);
    EXPECT_FALSE(store->openReaderBookIDs().contains(1));
    // Destroys the window while its last send may still be pending. The position arrives all the
    // same, so that send must not depend on the window being alive.
    window.reset();
    ASSERT_TRUE(spinUntil([&] { return script->progressReceived.size() == 2; }));
    EXPECT_DOUBLE_EQ(script->progressReceived[1].epubProgress->percentage, 0.4);

    // A window closed without reports sends nothing and still drops its mark.
    script->progressReceived.clear();
    auto quiet = openedWindow(*store);
    EXPECT_TRUE(store->openReaderBookIDs().contains(1));
    // No position was reported in this window, so there is nothing for close to send.
    quiet->close();
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(script->progressReceived.empty());
    EXPECT_FALSE(store->openReaderBookIDs().contains(1));

    // A switch of account during the pause: nothing is sent, and the window, which belongs to
    // the account it was opened under, asks to close. What it is still told afterwards is
    // written and sent for nobody; its own last place stays in its own account's queue.
    auto switched = openedWindow(*store);
    QSignalSpy left(switched.get(), &ReaderWindowStore::accountLeft);
    switched->reportEpubProgress(epubAt(0.2));
    ASSERT_TRUE(spinUntil([&] { return reportTimers->onlyRunning(); }));
    // Switched while the pause for 0.2 is still running, after that report was made under the old
    // account.
    store->setAccount(testAccount("bob"));
    EXPECT_EQ(left.count(), 1);
    // The switch may already have ended the pause, so it is woken only if it is still there.
    if (const auto *pause = reportTimers->onlyRunning())
        pause->wake->cancel();
    ASSERT_TRUE(spinUntil([&] { return switched->progressReportTask()->isFinished(); }));
    // Comes after the switch. Neither this report nor the flush may reach the new account's queue
    // or server.
    switched->reportEpubProgress(epubAt(0.6));
    switched->flushProgress();
    runTask(store->progressWrites());
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(script->progressReceived.empty());
    EXPECT_FALSE(switched->lastError()) << switched->lastError()->toStdString();
    // One entry with 0.2: the late 0.6 neither replaced it nor was added next to it.
    ASSERT_EQ(outboxEntries().size(), 1u);
    EXPECT_DOUBLE_EQ(outboxEntries()[0].metadata.fraction, 0.2);
    // The window keeps the account it was opened under, even though the store has moved on to
    // another.
    EXPECT_EQ(switched->account(), testAccount());
}

TEST_F(ReaderWindowStoreTest, aReportWithoutDetailAccountOrCoordinatorIsDropped)
{
    struct Case {
        const char *name;
        bool signedIn;
        bool withCoordinator;
    };
    const Case cases[] = {{"signed out", false, true}, {"no coordinator", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = makeDeviceStore(c.signedIn ? std::optional(testAccount()) : std::nullopt, c.withCoordinator);
        ReaderWindowStore window(*store, 1, sleeper());
        window.reportEpubProgress(epubAt(0.4));
        EXPECT_FALSE(window.progressPersistenceTask());
        EXPECT_FALSE(window.progressReportTask());
    }
    // Before the detail is loaded.
    const auto store = makeDeviceStore();
    ReaderWindowStore window(*store, 1, sleeper());
    // open() has not run, so there is no detail to say which file the position belongs to, and no
    // write is started.
    window.reportEpubProgress(epubAt(0.4));
    EXPECT_FALSE(window.progressPersistenceTask());
}

// Said where it happened: the catalogue's alert would come in front of the reader.
TEST_F(ReaderWindowStoreTest, aFailedWriteIsShownInTheWindowNotInTheCatalogue)
{
    const auto store = makeDeviceStore();
    const auto window = openedWindow(*store);
    // The edition is EPUB: a PDF position does not match it.
    window->reportPdfProgress(PdfProgressPayload{3, 0.2});
    // The mismatch is found during the write, so the error can be read only once the write has
    // ended.
    runTask(store->progressWrites());
    ASSERT_TRUE(window->lastError());
    EXPECT_EQ(store->lastError(), std::nullopt);
}

// The book opens at 40 percent from the cached detail while the server already has a newer figure.
// The outcome depends on the distance, on the sync mode, on whether this computer saved a position
// itself, and on when the page's locations arrive.
TEST_F(ReaderWindowStoreTest, theRemoteCheckPublishesOrMovesTheReaderByHowFarAheadItIs)
{
    // When the page tells its map of locations: before the check answers, after it while the
    // reader still stands where the book opened, or after the reader turned a page.
    enum class Total { beforeCheck, afterCheck, afterMove };
    struct Case {
        const char *name;
        // In percent, while the session, the jump and the outcome use fractions.
        double serverProgress;
        ProgressSyncMode mode;
        bool ownPosition; // this computer saved 0.4 itself, rather than the listing saying so
        // Where the reader is moved without being asked, or empty if it must stay.
        std::optional<double> jump;
        std::optional<qint64> locationTotal{}; // the page's last location, once it mapped them
        Total arrives = Total::beforeCheck;
        bool asked = false; // the answer is a question rather than "up to date"
    };
    // Without locations, 40.4 and 40.25 count as the place already reached and 40.6 as further on.
    // With 400 locations the start is 0.4 * 400 = 160. A figure of 40.25 gives 161, one location
    // on, while 40.12 gives 160.48, which is less than half a location away.
    const Case cases[] = {
        {"within the margin", 40.4, ProgressSyncMode::jump, false, std::nullopt},
        {"past the margin, jump mode", 40.6, ProgressSyncMode::jump, false, 0.406},
        // With nothing of this computer's at stake there is nothing to ask: the fresher figure
        // is where the reading stands.
        {"past the margin, ask mode", 40.6, ProgressSyncMode::ask, false, 0.406},
        {"past the margin, ask mode, own position", 40.6, ProgressSyncMode::ask, true, std::nullopt, {}, {}, true},
        // Where the page knows its 400 locations, one location on (161 of 400) is followed.
        {"one location on, jump mode", 40.25, ProgressSyncMode::jump, false, 0.4025, 400},
        {"one location on, ask mode, own position", 40.25, ProgressSyncMode::ask, true, std::nullopt, 400,
         Total::beforeCheck, true},
        {"less than half a location on", 40.12, ProgressSyncMode::jump, false, std::nullopt, 400},
        {"one location on, locations not known", 40.25, ProgressSyncMode::jump, false, std::nullopt},
        // The locations usually come after the answer: it is weighed again while the reader
        // stands where the book opened, never once it moved.
        {"one location on, total after the check, jump mode", 40.25, ProgressSyncMode::jump, true, 0.4025, 400,
         Total::afterCheck},
        {"one location on, total after the check, ask mode, own position", 40.25, ProgressSyncMode::ask, true,
         std::nullopt, 400, Total::afterCheck, true},
        {"one location on, total after the check, ask mode", 40.25, ProgressSyncMode::ask, false, 0.4025, 400,
         Total::afterCheck},
        {"less than half a location on, total after the check", 40.12, ProgressSyncMode::jump, true, std::nullopt, 400,
         Total::afterCheck},
        {"one location on, total after a page turn", 40.25, ProgressSyncMode::jump, true, std::nullopt, 400,
         Total::afterMove},
    };
    // Keeps rising through both passes, so the catalogue pass does not meet books the window pass
    // has already read.
    qint64 id = 200;
    for (const bool inCatalogue : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inCatalogue ? ", in the catalogue window" : ", reader window"));
            preferences = std::make_shared<DisplayPreferences>(defaults);
            preferences->setProgressSyncMode(c.mode);
            const auto store = makeDeviceStore();
            BookDetail start = addEpub(++id, u"Alpha"_s);
            start.summary.readProgress = 40.0;
            // The cache keeps the old 40 percent and the script gets the new figure, so the
            // opening and the check see different values.
            cacheDetail(start);
            BookDetail later = start;
            later.summary.readProgress = c.serverProgress;
            script->details[id] = later;
            if (c.ownPosition)
                savePosition(id, id * 10 + 1, 0.4, u"epubcfi(/6/2)"_s, std::nullopt);

            // The reader window, or the reader inside the catalogue window: one decision for both.
            std::unique_ptr<ReaderWindowStore> window =
                inCatalogue ? nullptr : std::make_unique<ReaderWindowStore>(*store, id, sleeper());
            const auto tellTotal = [&](qint64 total) {
                if (window)
                    window->setEpubLocationTotal(total);
                else
                    store->setEpubLocationTotal(id, total);
            };
            const auto result = [&] { return window ? window->progressResult() : store->progressResult(); };
            const auto jump = [&] { return window ? window->jump() : store->readerJump(); };
            if (window) {
                // A window can be told the total before it opens. The catalogue needs its reader
                // session first, so there it is told after openReader.
                if (c.locationTotal && c.arrives == Total::beforeCheck)
                    tellTotal(*c.locationTotal);
                runTask(window->open());
                ASSERT_EQ(window->session()->startPercent, 0.4);
            } else {
                runTask(store->openReader(id));
                ASSERT_EQ(store->readerSession()->startPercent, 0.4);
                // The check is under way: its answer comes after the page's locations.
                if (c.locationTotal && c.arrives == Total::beforeCheck)
                    tellTotal(*c.locationTotal);
            }
            // In the catalogue the check itself must have ended as well, not only have given a
            // result.
            ASSERT_TRUE(spinUntil([&] { return result().has_value() && (window || !store->checkingProgress()); }));
            // Without locations the difference of 0.25 or 0.12 points is within the margin, so the
            // first answer is up to date and nothing moves.
            if (c.arrives != Total::beforeCheck) {
                EXPECT_EQ(result()->outcome, ProgressCheckOutcome::upToDate(c.serverProgress / 100.0));
                EXPECT_FALSE(jump());
                if (c.arrives == Total::afterMove) {
                    if (window)
                        window->reportEpubProgress(epubAt(0.41));
                    else
                        store->reportEpubProgress(id, epubAt(0.41));
                }
                // Makes the store weigh the answer it already has again, now in locations. After
                // the report of 0.41 the reader has left the opening place, and the answer has to
                // stay as it was.
                tellTotal(*c.locationTotal);
            }
            // A jump may come a little after the result, so it is waited for only where one is
            // expected.
            if (c.jump) {
                ASSERT_TRUE(spinUntil([&] { return jump().has_value(); }));
            }
            if (c.asked) {
                ASSERT_TRUE(spinUntil([&] { return result()->outcome.asksChoice(); }));
            }
            // Following the server also ends as up to date, since the reader then stands at the
            // server's position. Only a question keeps both figures.
            const ProgressCheckOutcome outcome = c.asked
                ? ProgressCheckOutcome::remoteAhead(0.4, c.serverProgress / 100.0, std::nullopt)
                : ProgressCheckOutcome::upToDate(c.serverProgress / 100.0);
            EXPECT_EQ(result()->outcome, outcome);
            EXPECT_EQ(jump(), c.jump ? std::optional(ReaderJump{id, *c.jump}) : std::nullopt);
            EXPECT_TRUE(store->lastProgressSync());
            const std::optional<BookDetail> &detail = window ? window->detail() : store->bookDetail();
            // The detail takes the server's figure whatever the decision about moving the reader
            // was.
            EXPECT_EQ(detail->summary.readProgress, c.serverProgress);
            if (!window)
                store->closeReader();
        }
    }
}

// A PDF's pages are its file's: the catalogue's page count (here 695 for files of 4 and 240
// pages) never decides whether the server's figure is a later page than this computer's own.
TEST_F(ReaderWindowStoreTest, aPdfsOwnPagesDecideWhetherTheServerIsAhead)
{
    struct Case {
        const char *name;
        int page;  // this computer's own page
        int pages; // of the file
        double serverProgress;
        bool ahead;
    };
    // The server's figure is turned into a page of the file. For 240 pages, 42.08 percent is
    // 100.99 and so page 101, one after page 100. 41.67 percent is 100.008, still page 100 despite
    // the rounding. For 4 pages, 50 percent is page 2 and 75 percent is page 3.
    const Case cases[] = {
        {"the same page", 2, 4, 50.0, false},
        {"a later page", 2, 4, 75.0, true},
        {"one page on in 240, kept to two decimals", 100, 240, 42.08, true},
        {"the same page in 240, kept to two decimals", 100, 240, 41.67, false},
    };
    preferences = std::make_shared<DisplayPreferences>(defaults);
    preferences->setProgressSyncMode(ProgressSyncMode::ask);
    const auto store = makeDeviceStore();
    qint64 id = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const qint64 fileID = id * 10 + 1;
        BookDetail pdf = detailOf(listed(id, u"Delta"_s), {bookFile(fileID, u"pdf"_s, true)});
        pdf.summary.pageCount = 695;
        pdf.summary.primaryFileType = u"PDF"_s;
        // The cast prevents integer division, which would make 2 / 4 zero.
        const double own = double(c.page) / c.pages;
        pdf.summary.readProgress = own * 100;
        cacheDetail(pdf);
        BookDetail later = pdf;
        later.summary.readProgress = c.serverProgress;
        script->details[id] = later;
        script->contents[fileID] = makePdf(u"Delta"_s, c.pages);
        savePosition(id, fileID, own, std::nullopt, c.page);

        ReaderWindowStore window(*store, id, sleeper());
        runTask(window.open());
        ASSERT_EQ(window.session()->startPage, c.page);
        ASSERT_TRUE(spinUntil([&] { return window.progressResult().has_value(); }));
        EXPECT_EQ(window.progressResult()->outcome.kind == ProgressCheckOutcome::Kind::remoteAhead, c.ahead);
        // With a position of its own and the ask mode, the window may raise the question but must
        // not move the reader.
        EXPECT_FALSE(window.jump());
    }
}

// The locations a reader's page mapped serve the book page's check of that edition as well.
TEST_F(ReaderWindowStoreTest, theLocationsAReaderMappedServeTheBookPagesCheck)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::ask);
    BookDetail start = addEpub(250, u"Alpha"_s);
    start.summary.readProgress = 40.0;
    cacheDetail(start);
    savePosition(250, 2501, 0.4, u"epubcfi(/6/2)"_s, std::nullopt);
    BookDetail later = start;
    later.summary.readProgress = 40.25; // one location on of 400
    script->details[250] = later;

    ReaderWindowStore window(*store, 250, sleeper());
    runTask(window.open());
    ASSERT_TRUE(spinUntil([&] { return window.progressResult().has_value(); }));
    runTask(store->checkProgress(250));
    // Without locations the 0.25 points between 40 and 40.25 lie within the margin, so the book
    // page sees nothing new.
    EXPECT_EQ(store->progressResult()->outcome, ProgressCheckOutcome::upToDate(0.4025));

    // Told to the window only. The next check runs on the catalogue store and still gives another
    // answer, so the total has to be shared between them.
    window.setEpubLocationTotal(400);
    runTask(store->checkProgress(250));
    EXPECT_EQ(store->progressResult()->outcome, ProgressCheckOutcome::remoteAhead(0.4, 0.4025, std::nullopt));
}

// The answer is held back at the server so that the account can change between question and
// answer. An answer that arrives under another account must neither move the reader nor be
// published.
TEST_F(ReaderWindowStoreTest, anAutomaticJumpIsTakenOnlyUnderTheAccountItWasCheckedFor)
{
    qint64 id = 300;
    for (const bool switchAccount : {false, true}) {
        SCOPED_TRACE(switchAccount ? "account switched during the check" : "same account");
        const auto store = makeDeviceStore();
        BookDetail start = addEpub(++id, u"Alpha"_s);
        start.summary.readProgress = 40.0;
        cacheDetail(start);
        // This device read to 0.1; the server says 0.4.
        savePosition(id, id * 10 + 1, 0.1, u"epubcfi(/6/2)"_s, std::nullopt);
        service->clearCalls();
        script->detailHolds[id] = std::make_shared<FakeVellacorService::Hold>();

        ReaderWindowStore window(*store, id, sleeper());
        // Opening finishes although the check is still held: the book shows at the saved place and
        // does not wait for the server.
        runTask(window.open());
        ASSERT_EQ(window.session()->startPercent, 0.1);
        // Waits until the request has left, so the switch really falls in the middle of the check.
        ASSERT_TRUE(spinUntil([&] { return service->count(FakeVellacorService::Operation::bookDetail) == 1; }));
        if (switchAccount)
            store->setAccount(testAccount("bob"));
        script->detailHolds[id]->release();
        if (switchAccount) {
            // There is no event to wait for when an answer is dropped, so the loop runs long
            // enough for a wrong jump to appear.
            spinFor(std::chrono::milliseconds(100));
            EXPECT_FALSE(window.jump());
            EXPECT_FALSE(window.progressResult());
        } else {
            ASSERT_TRUE(spinUntil([&] { return window.jump().has_value(); }));
            EXPECT_EQ(window.jump(), (ReaderJump{id, 0.4}));
            EXPECT_EQ(window.progressResult()->outcome, ProgressCheckOutcome::upToDate(0.4));
        }
    }
}

TEST_F(ReaderWindowStoreTest, acceptingTheRemotePositionActsOnlyOnTheResultItStartedFrom)
{
    const auto store = makeDeviceStore();
    const auto window = openedWindow(*store);
    const ProgressCheckResult ahead{1, ProgressCheckOutcome::remoteAhead(0.4, 0.5, std::nullopt), u"Vellacor"_s,
                                    std::nullopt, std::nullopt};

    window->setProgressResult(ahead);
    // Accepting turns the question into an up-to-date result at the server's 0.5 and moves the
    // reader there.
    runTask(window->acceptRemoteProgress());
    EXPECT_EQ(window->progressResult()->outcome, ProgressCheckOutcome::upToDate(0.5));
    EXPECT_EQ(window->jump(), (ReaderJump{1, 0.5}));

    // Only a remote-ahead result is accepted.
    window->setJump(std::nullopt);
    const ProgressCheckResult upToDate{1, ProgressCheckOutcome::upToDate(0.7), u"Vellacor"_s, std::nullopt,
                                       std::nullopt};
    window->setProgressResult(upToDate);
    runTask(window->acceptRemoteProgress());
    // The result is neither cleared nor replaced, and the 0.7 in it does not become a jump.
    EXPECT_EQ(window->progressResult(), upToDate);
    EXPECT_FALSE(window->jump());
}

TEST_F(ReaderWindowStoreTest, keepingThisDevicesPositionQueuesAndReportsIt)
{
    // A PDF book: the snapshot's page goes out, and a snapshot without one takes the page its
    // fraction falls on (never page 0).
    struct Case {
        const char *name;
        std::optional<int> snapshotPage;
        double fraction;
        int page;
    };
    // In the second case 0.55 of 10 pages is 5.5, which lies on the sixth page.
    const Case cases[] = {{"snapshot page 12", 12, 0.3, 12}, {"no page, 10 pages", std::nullopt, 0.55, 6}};
    preferences = std::make_shared<DisplayPreferences>(defaults);
    preferences->setProgressSyncMode(ProgressSyncMode::ask);
    const auto store = makeDeviceStore();
    runTask(coordinator->setReplayEnabled(true));
    qint64 id = 400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the single request expected below belongs to this one.
        script->progressReceived.clear();
        ++id;
        BookDetail pdf = detailOf(listed(id, u"Gamma"_s), {bookFile(id * 10 + 1, u"pdf"_s, true)});
        pdf.summary.pageCount = 10;
        pdf.summary.primaryFileType = u"PDF"_s;
        script->details[id] = pdf;
        script->contents[id * 10 + 1] = makePdf(u"Gamma"_s);
        ReaderWindowStore window(*store, id, sleeper());
        runTask(window.open());
        ASSERT_TRUE(window.session());
        // The check that follows opening has to deliver first. Otherwise its result could
        // overwrite the one set by hand below.
        ASSERT_TRUE(spinUntil([&] { return window.progressResult().has_value(); }));
        // Saved only after opening, so the page that goes out has to come from the snapshot as it
        // is now and not from where the session started.
        savePosition(id, id * 10 + 1, c.fraction, std::nullopt, c.snapshotPage);

        const ProgressCheckResult ahead{id, ProgressCheckOutcome::remoteAhead(c.fraction, 0.9, std::nullopt),
                                        u"Vellacor"_s, std::nullopt, std::nullopt};
        window.setProgressResult(ahead);
        window.keepLocalProgress();
        // The question disappears once the position has been dealt with. If it stays, the window's
        // error is printed as the reason.
        ASSERT_TRUE(spinUntil([&] { return !window.progressResult(); }))
            << window.lastError().value_or(QString()).toStdString();
        ASSERT_EQ(script->progressReceived.size(), 1u);
        ASSERT_TRUE(script->progressReceived[0].pdfProgress);
        EXPECT_EQ(script->progressReceived[0].pdfProgress->page, c.page);
        // The fraction is sent as it was saved. Only the page is derived where it is missing.
        EXPECT_DOUBLE_EQ(script->progressReceived[0].pdfProgress->percentage, c.fraction);
    }
}

TEST_F(ReaderWindowStoreTest, keepingAStoredConflictOfflineAsksToReconnect)
{
    const auto store = makeDeviceStore();
    const auto window = openedWindow(*store);
    // Set after opening, which still needs the server to fetch the book.
    preferences->setWorkOffline(true);
    ProgressOutboxKey key;
    key.bookID = 1;
    // The key ties this result to an entry in the outbox, which makes it a stored conflict and not
    // just the answer of a check.
    const ProgressCheckResult stored{1, ProgressCheckOutcome::remoteAhead(0.4, 0.6, u"Phone"_s), u"Vellacor"_s, key,
                                     std::nullopt};
    window->setProgressResult(stored);
    window->keepLocalProgress();
    ASSERT_TRUE(spinUntil([&] { return window->lastError().has_value(); }));
    EXPECT_EQ(window->lastError(), u"Enable progress sync and reconnect to resolve this pending progress conflict."_s);
    // The conflict stays in place, so the user can choose again once the connection is back.
    EXPECT_EQ(window->progressResult(), stored);
}

TEST_F(ReaderWindowStoreTest, aSendThatMeetsAnotherDevicesPositionSaysSoOnce)
{
    // Set before the window opens, so 40 percent is the figure this computer knows when the
    // server's later changes to 70.
    script->details[1].summary.readProgress = 40.0;
    const auto store = makeDeviceStore();
    runTask(coordinator->setReplayEnabled(true));
    const auto window = openedWindow(*store);
    // Sends the reported position at once. The store says the queue changed once for the
    // position taken and once when the send has ended.
    const auto sendNow = [&](double fraction) {
        // A new spy for each send, so the two signals are counted from zero.
        QSignalSpy changed(store.get(), &CatalogStore::progressQueueChanged);
        window->reportEpubProgress(epubAt(fraction));
        window->flushProgress();
        // A fatal assertion inside a lambda leaves only the lambda, and the test continues after
        // the call.
        ASSERT_TRUE(spinUntil([&] { return changed.size() >= 2; }));
    };

    // Another device moved the server's figure while this one read on.
    script->details[1].summary.readProgress = 70.0;
    sendNow(0.5);
    ASSERT_TRUE(spinUntil([&] { return window->lastError().has_value(); }));
    // The send stops when it finds 70 where 40 was known, so the other device's position is not
    // overwritten.
    EXPECT_TRUE(script->progressReceived.empty());
    EXPECT_EQ(window->lastError(),
              u"Vellacor has another position of this book (70%). Yours (50%) stays on this "
              u"computer until you choose: Tobrin asks the next time you open the book."_s);

    // Reading on while the conflict waits is not told again.
    window->setLastError(std::nullopt);
    // The last error was cleared just before, so a repeated message would show up here.
    sendNow(0.55);
    EXPECT_EQ(window->lastError(), std::nullopt);
    // The newer position did not add a second entry, and the one that is there still waits for the
    // user's choice.
    ASSERT_EQ(outboxEntries().size(), 1u);
    EXPECT_EQ(outboxEntries()[0].status, ProgressOutboxEntry::Status::conflict);
}
