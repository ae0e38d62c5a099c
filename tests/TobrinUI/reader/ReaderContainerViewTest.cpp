#include "ReaderWindowTesting.h"

#include "kit/SheetQuestion.h"
#include "reader/ReaderChromeBar.h"
#include "reader/ReaderContainerView.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderToolbarFader.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;

namespace {

// The factory leaves the session, the starting jump and the chrome bar unused, and passes the
// hooks and window fader on with the record. The lambda shares ownership of the record, so it
// stays valid for as long as the factory does.
ReaderFactory recordingReaders(std::shared_ptr<StandInReader> record)
{
    return [record](const ReaderSession &, std::optional<ReaderJump>, ReaderHooks hooks, ReaderChromeBar *,
                    ReaderToolbarFader *windowChrome) {
        return standInReader(record, std::move(hooks), windowChrome, u"readerStandIn"_s);
    };
}

class ReaderContainerViewTest : public ReaderWindowTest {
protected:
    ReaderContainerViewTest()
        : record(std::make_shared<StandInReader>())
    {
    }

    // Containers made in one test share the same record, so what it holds may come from any of
    // them.
    std::unique_ptr<ReaderContainerView> container(CatalogStore &store, qint64 bookID = 1)
    {
        return std::make_unique<ReaderContainerView>(store, bookID, recordingReaders(record));
    }

    std::shared_ptr<StandInReader> record;
};

// Just enough of a session to belong to a book; the other fields keep their defaults.
ReaderSession sessionOf(qint64 bookID, QString title)
{
    ReaderSession session;
    session.bookID = bookID;
    session.title = std::move(title);
    session.format = ReaderFormat::epub;
    return session;
}

} // namespace

TEST_F(ReaderContainerViewTest, showsOpeningThenTheReaderOfItsOwnBook)
{
    struct Case {
        const char *name;
        bool listed;
        QString opening;
    };
    const Case cases[] = {{"unknown to the lists", false, u"Opening book…"_s}, {"listed", true, u"Opening Alpha…"_s}};
    // The store is new for each case but the script and preferences are not, so the id moves on,
    // to 501 and then 502.
    qint64 id = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = makeDeviceStore();
        preferences->setProgressSyncMode(ProgressSyncMode::off);
        addEpub(++id, u"Alpha"_s);
        // The summary is where the title in the opening text comes from; without it the text stays
        // general.
        if (c.listed)
            store->rememberSummary(listed(id, u"Alpha"_s));
        // Holding the detail request keeps the opening unfinished, or the opening view could be
        // gone before it is checked.
        script->detailHolds[id] = std::make_shared<FakeVellacorService::Hold>();
        auto view = container(*store, id);
        // Before it is shown the container has no title for the book, even for a listed one.
        EXPECT_EQ(view->windowTitle(), u"Reader"_s);
        view->show();
        ASSERT_TRUE(spinUntil([&] { return view->currentContent() == view->openingView(); }));
        EXPECT_EQ(view->openingView()->text(), c.opening);
        script->detailHolds[id]->release();
        ASSERT_TRUE(spinUntil([&] { return view->readerView() != nullptr; }));
        EXPECT_EQ(view->currentContent()->objectName(), u"readerPage"_s);
        EXPECT_EQ(view->windowTitle(), u"Alpha"_s);
        // No window fader is handed down, and no open-reader mark is made.
        EXPECT_EQ(record->windowChrome, nullptr);
        EXPECT_FALSE(store->openReaderBookIDs().contains(id));
    }
}

TEST_F(ReaderContainerViewTest, anotherBooksSessionCountsAsNoneUntilItsOwnOpenStarts)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    store->setReaderSession(sessionOf(2, u"Beta"_s));
    // The detail names an EPUB file, yet the book stays unavailable, because the container has not
    // been shown and so has not begun to open it.
    store->setBookDetail(detailOf(listed(1, u"Alpha"_s), {bookFile(11, u"epub"_s, true)}));
    auto view = container(*store);
    EXPECT_EQ(view->currentContent(), view->unavailableView());
    EXPECT_EQ(view->unavailableView()->title(), u"Can’t open this book yet"_s);
    EXPECT_EQ(view->windowTitle(), u"Alpha"_s); // from the detail
    // The factory must not run for another book's session.
    EXPECT_EQ(record->made, 0);

    script->detailHolds[1] = std::make_shared<FakeVellacorService::Hold>();
    view->show();
    ASSERT_TRUE(spinUntil([&] { return view->currentContent() == view->openingView(); }));
    script->detailHolds[1]->release();
    ASSERT_TRUE(spinUntil([&] { return view->readerView() != nullptr; }));
    // Opening book 1 has replaced the session of book 2 in the store.
    EXPECT_EQ(store->readerSession()->bookID, 1);

    // A failed open shows the fixed text; the message is the catalogue window's.
    const auto failing = makeDeviceStore();
    script->failDetails = true;
    auto failed = container(*failing, 5);
    failed->show();
    // Waits for both the error and the end of the opening, since one may be seen shortly before
    // the other.
    ASSERT_TRUE(spinUntil([&] { return failing->lastError().has_value() && !failing->openingReader(); }));
    EXPECT_EQ(failed->currentContent(), failed->unavailableView());
    EXPECT_EQ(failed->unavailableView()->description(),
              u"Tobrin opens EPUB and PDF — this one is readable in your Vellacor web reader."_s);
}

TEST_F(ReaderContainerViewTest, leavingSendsThePositionAndEndsTheStoresReader)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    // Progress sync is off in this test, and the position is still expected to reach the service
    // on leaving.
    runTask(coordinator->setReplayEnabled(true));
    auto view = container(*store);
    view->show();
    ASSERT_TRUE(spinUntil([&] { return view->readerView() != nullptr; }));

    // Plays the part of the reader reporting a move to 35%.
    record->hooks.onEpubProgress(epubAt(0.35));
    // The write has to finish before the view is destroyed, so that 0.35 is the position sent.
    runTask(store->progressWrites());
    store->setReaderJump(ReaderJump{1, 0.9});
    EXPECT_EQ(record->jumps.back(), (ReaderJump{1, 0.9}));
    EXPECT_FALSE(store->readerJump());        // the reader took it
    store->setReaderJump(ReaderJump{2, 0.1}); // another book's: not taken, still cleared on leaving

    // Destroying the container is what leaving means here. It ends the session and drops the jump
    // meant for book 2.
    view.reset();
    EXPECT_FALSE(store->readerSession());
    EXPECT_FALSE(store->readerJump());
    ASSERT_TRUE(spinUntil([&] { return script->progressReceived.size() == 1; }));
    EXPECT_DOUBLE_EQ(script->progressReceived[0].epubProgress->percentage, 0.35);
}

TEST_F(ReaderContainerViewTest, thePromptUsesTheStoresAnswers)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    auto view = container(*store);
    view->show();
    ASSERT_TRUE(spinUntil([&] { return view->readerView() != nullptr; }));

    // The result is for book 2 while the container shows book 1, so no question may appear.
    store->setProgressResult(ProgressCheckResult{2, ProgressCheckOutcome::remoteAhead(0.4, 0.5, std::nullopt),
                                                 u"Vellacor"_s, std::nullopt, std::nullopt});
    EXPECT_FALSE(view->progressAlert()->box()); // another book's
    // The outcome takes the local position first and the remote one second: 0.4 here and 0.5 on
    // the phone give "50% on Phone vs 40%".
    store->setProgressResult(ProgressCheckResult{1, ProgressCheckOutcome::remoteAhead(0.4, 0.5, u"Phone"_s),
                                                 u"Vellacor"_s, std::nullopt, std::nullopt});
    SheetQuestion *box = view->progressAlert()->box();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->parentWidget(), view.get()); // over the reader, not the window's other panes
    EXPECT_EQ(box->text(), u"Vellacor is ahead (50% on Phone vs 40%)."_s);
    // Continuing sends the reader to the remote 0.5 and turns the stored outcome into up to date
    // at 0.5, which also takes the question away.
    QTest::mouseClick(box->findChild<QPushButton *>(u"continueFromVellacor"_s), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !record->jumps.empty(); }));
    EXPECT_EQ(record->jumps.back(), (ReaderJump{1, 0.5}));
    EXPECT_EQ(store->progressResult()->outcome, ProgressCheckOutcome::upToDate(0.5));
    EXPECT_FALSE(view->progressAlert()->box());
}

TEST_F(ReaderContainerViewTest, leavingWhileOpeningStopsTheOpeningSilently)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    script->contentHold = std::make_shared<FakeVellacorService::Hold>();
    auto view = container(*store);
    view->show();
    // A count of 1 shows that the content request has really begun, so the view is destroyed in
    // the middle of the opening and not before it.
    ASSERT_TRUE(spinUntil([&] { return service->count(FakeVellacorService::Operation::bookContent) == 1; }));
    view.reset();
    // Released after the view is gone, so the answer arrives with nobody waiting for it.
    script->contentHold->release();
    ASSERT_TRUE(spinUntil([&] { return !store->openingReader(); }));
    // The checks below are for things that must not happen, so late events get a little time to
    // arrive first.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(store->readerSession());
    EXPECT_FALSE(store->lastError());
    EXPECT_TRUE(store->downloadProgressByBookID().isEmpty());
}
