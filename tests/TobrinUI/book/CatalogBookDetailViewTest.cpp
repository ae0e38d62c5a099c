// The book page against a store signed in to the fake Vellacor server: what it shows while a
// book loads, the load's order, the toolbar title, the reading-progress question, the actions
// and the hero's cover swap.

#include "BookScreenTesting.h"
#include "TobrinUI/shell/ScriptedMessageBoxes.h"

#include "book/CatalogBookActionRow.h"
#include "book/CatalogBookCover.h"
#include "book/CatalogBookDetailView.h"
#include "book/CatalogBookFactsView.h"
#include "book/CatalogBookHero.h"
#include "book/CatalogBookIdentityView.h"
#include "book/CatalogBookProgressView.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogWindowContext.h"
#include "model/VellacorError.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::runTask;
using test::ScriptedMessageBoxes;

// Each test starts with a signed-in store that has listed its books, and with a window context
// whose message boxes are scripted and whose reader opener just records the book's id. The tests
// act on the store, the server or the context and then check what the page made of it.
class CatalogBookDetailViewTest : public test::BookScreenTest {
protected:
    void SetUp() override
    {
        // Fixes the default locale for the expected English texts and numbers such as "2.5",
        // whatever the machine is set to. TearDown puts the system's locale back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        store = makeStore();
        signIn(*store);
        // The tests take books from the front and the back of this list, so it must be filled
        // first. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(waitUntil([&] { return !store->loadingInitial() && !store->books().empty(); }));
        context.setMessageBoxes(boxes);
        // Set before any page is built, since openPage() hands this context to the page. Reading a
        // book in a test thus adds an id to `opened`.
        context.setReaderOpener([this](qint64 bookID) { opened << bookID; });
    }

    void TearDown() override
    {
        // The page is built on the store and the context, so it is destroyed before either of
        // them.
        page.reset();
        // What the page started ends before the store goes.
        waitUntil([&] { return !store->loadingDetail(); });
        QLocale::setDefault(QLocale::system());
    }

    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
    {
        return tobrin::test::waitFor(condition, timeoutMs);
    }

    // A listed book of the fake library that matches `wanted`.
    qint64 listedBook(const std::function<bool(const test::FakeBook &)> &wanted) const
    {
        // Goes through the books the store has listed and looks up the server's record of each by
        // id, so a match is known to both sides. The first match in list order is taken.
        for (const BookSummary &listed : store->books()) {
            const test::FakeBook *book = server.library().book(listed.id);
            if (book && wanted(*book))
                return listed.id;
        }
        // Without a match the failure is recorded and 0 returned. The function returns a value, so
        // it cannot use ASSERT, and the test goes on with an id of no listed book.
        ADD_FAILURE() << "no such listed book";
        return 0;
    }

    CatalogBookDetailView &openPage(qint64 bookID, QSize size = QSize(1000, 700))
    {
        // The new page is built before the assignment destroys the old one. A reference from an
        // earlier openPage() call is dangling after this line.
        page = std::make_unique<CatalogBookDetailView>(*store, context, bookID);
        page->resize(size);
        showExposed(*page);
        return *page;
    }

    // Asks for two things: the page has recorded the end of its load for this id, and the store
    // has no detail load running. The page keeps the ids of books it has left, so a test can also
    // wait for the load of an earlier book.
    bool settled(qint64 bookID) const { return page->settledDetailIDs().contains(bookID) && !store->loadingDetail(); }

    QString detailPath(qint64 bookID) const { return u"/api/v1/app/books/"_s + QString::number(bookID); }

    test::TestStore store;
    CatalogWindowContext context;
    std::shared_ptr<ScriptedMessageBoxes> boxes = std::make_shared<ScriptedMessageBoxes>();
    QList<qint64> opened;
    // Declared last, so even without TearDown it would be destroyed before the context and the
    // store.
    std::unique_ptr<CatalogBookDetailView> page;
};

TEST_F(CatalogBookDetailViewTest, aListedBookShowsFromItsSummaryWhileItsDetailIsSlow)
{
    // The subtitle comes with the detail and not with the summary, so a book that has one shows
    // which of the two the page is using.
    const qint64 id = listedBook([](const test::FakeBook &book) { return book.subtitle && !book.subtitle->isEmpty(); });
    const auto detail = std::make_shared<test::HeldReplies>();
    server.injectFault("GET", detailPath(id), test::FakeFault::held(detail), 1);

    CatalogBookDetailView &view = openPage(id);
    // The detail request is now at the server without an answer, so the title checked below can
    // come only from the listed summary.
    ASSERT_TRUE(waitUntil([&] { return detail->waiting() == 1; }));
    EXPECT_EQ(view.content(), CatalogBookDetailView::Content::book);
    CatalogBookIdentityView *identity = view.hero()->identity();
    EXPECT_EQ(identity->titleLabel()->text(), store->summary(id)->title);
    EXPECT_EQ(identity->titleLabel()->textFormat(), Qt::PlainText);
    // isHidden() speaks of the label's own state, whereas isVisible(), used after the release,
    // also needs its parents to be shown.
    EXPECT_TRUE(identity->subtitleLabel()->isHidden()) << "the subtitle comes with the detail";

    detail->release();
    ASSERT_TRUE(waitUntil([&] { return settled(id); }));
    EXPECT_TRUE(identity->subtitleLabel()->isVisible());
    EXPECT_EQ(identity->subtitleLabel()->text(), *server.library().book(id)->subtitle);
}

TEST_F(CatalogBookDetailViewTest, anUnknownBookLoadsThenIsUnavailableWithWhyAndTryAgain)
{
    // No listed book has this id, so there is no summary to fall back on: the page shows its
    // loading view, where a listed book would already show its title.
    const qint64 unknown = 987654;
    const auto detail = std::make_shared<test::HeldReplies>();
    server.injectFault("GET", detailPath(unknown), test::FakeFault::held(detail), 1);

    CatalogBookDetailView &view = openPage(unknown);
    ASSERT_TRUE(waitUntil([&] { return detail->waiting() == 1; }));
    EXPECT_EQ(view.content(), CatalogBookDetailView::Content::loading);
    EXPECT_TRUE(view.loadingView()->isVisible());
    detail->release();
    // The failure shows as soon as the store tells it; the page's load ends after it (it also
    // reads the pins), and only a settled page stays unavailable through another book's load.
    ASSERT_TRUE(
        waitUntil([&] { return view.content() == CatalogBookDetailView::Content::unavailable && settled(unknown); }));
    EXPECT_TRUE(view.unavailableView()->isVisible());
    EXPECT_EQ(view.unavailableView()->title(), u"Book unavailable"_s);
    EXPECT_EQ(view.unavailableView()->symbol(), u"book.closed"_s);
    // The server's answer, as it is, and a way to ask again.
    EXPECT_EQ(view.unavailableView()->description(), VellacorError::notFound().message());
    EXPECT_TRUE(view.unavailableView()->actionButton()->isVisible());
    EXPECT_EQ(view.unavailableView()->actionButton()->text(), u"Try Again"_s);
    EXPECT_FALSE(view.bookPage()->isVisible());

    // While the store loads some detail, the settled page waits again; the store then holds
    // another book's detail and says nothing of this one.
    auto other = store->loadDetail(store->books().front().id, true);
    // The task has been started but not awaited. The load begins inside the call itself, and the
    // page has to show it at once, before the event loop runs again.
    EXPECT_EQ(view.content(), CatalogBookDetailView::Content::loading);
    runTask(std::move(other));
    EXPECT_EQ(view.content(), CatalogBookDetailView::Content::unavailable);
    EXPECT_TRUE(view.unavailableView()->description().isEmpty());
    EXPECT_FALSE(view.unavailableView()->actionButton()->isVisible());
}

TEST_F(CatalogBookDetailViewTest, theStoresDetailOfAnotherBookIsNeverShown)
{
    // The shown book has no subtitle and the other has one, so a visible subtitle would betray the
    // wrong book's detail.
    const qint64 shown = listedBook([](const test::FakeBook &book) { return !book.subtitle; });
    const qint64 other =
        listedBook([](const test::FakeBook &book) { return book.subtitle && !book.subtitle->isEmpty(); });
    CatalogBookDetailView &view = openPage(shown);
    ASSERT_TRUE(waitUntil([&] { return settled(shown); }));

    runTask(store->loadDetail(other, true));
    // Makes sure that the store really holds the other book's detail; without that, the checks
    // below would pass for no reason.
    ASSERT_EQ(store->bookDetail()->summary.id, other);
    // The page has no detail now, although the store has one, and falls back to the summary of its
    // own book.
    EXPECT_FALSE(view.detail());
    EXPECT_EQ(view.summary()->id, shown);
    EXPECT_EQ(view.hero()->identity()->titleLabel()->text(), store->summary(shown)->title);
    EXPECT_TRUE(view.hero()->identity()->subtitleLabel()->isHidden());
}

TEST_F(CatalogBookDetailViewTest, switchingBooksDuringASlowDetailAsksNothingMoreForTheOldBook)
{
    // In this mode the load of a book includes a progress check, which asks the server again. The
    // test needs that second request to see which book it is for.
    runTask(store->setProgressSyncMode(ProgressSyncMode::ask));
    const qint64 left = listedBook([](const test::FakeBook &book) { return book.seriesName.has_value(); });
    const QString series = *server.library().book(left)->seriesName;
    // A book without a series matches too, because an empty optional differs from any string.
    // Requests for the first book's series can then not belong to this one.
    const qint64 next = listedBook([&](const test::FakeBook &book) { return book.seriesName != series; });
    const auto leftDetail = std::make_shared<test::HeldReplies>();
    server.injectFault("GET", detailPath(left), test::FakeFault::held(leftDetail), 1);
    // Requests made before this point, by the sign-in and the listing, are left out of the count.
    const qsizetype from = server.requests().size();

    CatalogBookDetailView &view = openPage(left);
    // openPage() has run the event loop while it waited for the window, so the first book's load
    // can already be under way when the page is given the next one.
    view.setBookID(next);
    EXPECT_EQ(view.summary()->id, next);
    // The book left answers last, once the page has settled on the next one.
    ASSERT_TRUE(waitUntil([&] { return settled(next) && leftDetail->waiting() == 1; }));
    leftDetail->release();
    // The page shows the next book, yet it still records the end of the load it had begun for the
    // book left. From here on, anything that load would trigger has its chance to run.
    ASSERT_TRUE(waitUntil([&] { return settled(left); }));
    // The new book's load runs to its end: its progress check asks the server again.
    ASSERT_TRUE(waitUntil([&] { return !store->checkingProgress(); }));
    // A request that should not come cannot be waited for, so a stray one gets 100 ms to arrive
    // before the counting.
    QTest::qWait(100);

    int leftDetails = 0;
    int seriesPages = 0;
    for (qsizetype i = from; i < server.requests().size(); ++i) {
        const test::RecordedRequest &request = server.requests()[i];
        if (request.path == detailPath(left))
            ++leftDetails;
        // The list path also serves other queries, so the series parameter decides. It is compared
        // fully decoded, because a space or an accent in the name travels percent-encoded.
        if (request.path == u"/api/v1/app/books"_s &&
            request.query().queryItemValue(u"series"_s, QUrl::FullyDecoded) == series)
            ++seriesPages;
    }
    // The rails of the book left asked for its series while it was shown; nothing else did.
    EXPECT_LE(seriesPages, 1);
    // The single request is the one held above. A second would mean that work for the book left
    // went on after the switch.
    EXPECT_EQ(leftDetails, 1) << "no progress check reloaded the book left";
    EXPECT_EQ(view.content(), CatalogBookDetailView::Content::book);
    EXPECT_EQ(view.detail()->summary.id, next);
}

TEST_F(CatalogBookDetailViewTest, theToolbarTitleFollowsTheHeroOutOfViewAndBack)
{
    const qint64 id = store->books().front().id;
    // A height of 260 leaves the page taller than its window, so that it can be scrolled.
    CatalogBookDetailView &view = openPage(id, QSize(1000, 260));
    ASSERT_TRUE(waitUntil([&] { return settled(id); }));
    // A scroll bar clamps values to its maximum. With a smaller range the steps up to 90 would not
    // be reached, and the title checks would test other positions.
    ASSERT_GT(view.verticalScrollBar()->maximum(), 100);
    // U+200B is a zero-width space: the window title is not empty, yet shows nothing.
    const QString hidden = QString(QChar(0x200B));
    EXPECT_EQ(view.windowTitle(), hidden);

    const QString title = store->summary(id)->title;
    // The title appears and disappears at different offsets, so the order of the steps matters.
    // Going down it is still hidden at 70 and shown at 81; coming back it is still shown at 60 and
    // hidden at 55. The gap keeps the title from flickering when the page rests near one limit.
    const struct {
        int scrolled;
        QString windowTitle;
    } steps[] = {{70, hidden}, {81, title}, {60, title}, {55, hidden}};
    for (const auto &step : steps) {
        // The scroll bar reports a new value during this call, so the title is checked without a
        // wait.
        view.verticalScrollBar()->setValue(step.scrolled);
        EXPECT_EQ(view.windowTitle(), step.windowTitle) << step.scrolled;
    }

    // Another book starts hidden again.
    view.verticalScrollBar()->setValue(90);
    // The title has to be showing here, or the check after the change of book could not tell a
    // reset from a title that was hidden all along.
    ASSERT_TRUE(view.showChromeTitle());
    view.setBookID(store->books().back().id);
    EXPECT_FALSE(view.showChromeTitle());
    EXPECT_EQ(view.windowTitle(), hidden);
}

TEST_F(CatalogBookDetailViewTest, theProgressQuestionShowsExactlyWhileTheStoreAsksThisBook)
{
    const qint64 id = store->books().front().id;
    const qint64 other = store->books().back().id;
    CatalogBookDetailView &view = openPage(id);
    ASSERT_TRUE(waitUntil([&] { return settled(id); }));
    // Builds a result with the server ahead, 82% against 40%, for a given book, so the question
    // can be raised without a request.
    const auto ahead = [](qint64 bookID, std::optional<QString> device) {
        return ProgressCheckResult{bookID, ProgressCheckOutcome::remoteAhead(0.4, 0.82, std::move(device)),
                                   u"Vellacor"_s};
    };

    // The first figure is this device's and the second the server's, both as fractions:
    // remoteAhead(0.4, 0.82) reads "82% vs 40%", and remoteBehind(0.56, 0.28) reads "28% ... vs
    // 56%". A device name that is missing or just a blank is left out of the sentence.
    const struct {
        ProgressCheckOutcome outcome;
        const char *message;
        int defaultButton; // the further side
    } messages[] = {
        {ProgressCheckOutcome::remoteAhead(0.4, 0.82, std::nullopt), "Vellacor is ahead (82% vs 40%).", 0},
        {ProgressCheckOutcome::remoteAhead(0.4, 0.82, u"Tablet"_s), "Vellacor is ahead (82% on Tablet vs 40%).", 0},
        {ProgressCheckOutcome::remoteAhead(0.4, 0.82, u" "_s), "Vellacor is ahead (82% vs 40%).", 0},
        // Another device sent while this one read on: this one is further.
        {ProgressCheckOutcome::remoteBehind(0.56, 0.28, u"Tablet"_s), "Vellacor is behind (28% on Tablet vs 56%).", 1},
    };
    for (const auto &m : messages) {
        store->setProgressResult(ProgressCheckResult{id, m.outcome, u"Vellacor"_s});
        ASSERT_TRUE(waitUntil([&] { return boxes->showing().size() == 1; })) << m.message;
        const test::ScriptedMessageBox &box = *boxes->showing().front();
        EXPECT_EQ(box.text(), QString::fromUtf8(m.message));
        EXPECT_EQ(box.request().title, u"Reading progress"_s);
        ASSERT_EQ(box.request().buttons.size(), 2u);
        EXPECT_EQ(box.request().buttons[0].text, u"Continue from Vellacor"_s);
        EXPECT_EQ(box.request().buttons[1].text, u"Keep this device"_s);
        // An index into the buttons: 0 continues from the server and 1 keeps this device, so
        // Return takes the further position. Escape is 1 in each case and so does not move the
        // reader.
        EXPECT_EQ(box.request().defaultButton, m.defaultButton);
        EXPECT_EQ(box.request().escapeButton, 1);
        EXPECT_EQ(box.window(), view.window());
        // Clearing the result has to close the box within this call, as the next check does not
        // wait. The next case then starts with no box open.
        store->setProgressResult(std::nullopt);
        EXPECT_TRUE(boxes->showing().isEmpty()) << "the store cleared it";
    }

    // Another book's question, or an answer that is not ahead, asks nothing here.
    store->setProgressResult(ahead(other, std::nullopt));
    store->setProgressResult(ProgressCheckResult{id, ProgressCheckOutcome::upToDate(0.5), u"Vellacor"_s});
    // A box may open a moment after the result is set, so a wrong one gets time to appear before
    // its absence is checked.
    QTest::qWait(20);
    EXPECT_TRUE(boxes->showing().isEmpty());

    // An answer the store has not acted on yet leaves the question standing: it comes back.
    server.injectFault("POST", u"/api/v1/books/progress"_s, test::FakeFault::stalling());
    // The progress post is stalled, so the store cannot finish acting on the choice and its result
    // stays set after the box has closed.
    store->setProgressResult(ahead(id, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return boxes->showing().size() == 1; }));
    boxes->showing().front()->choose(u"Keep this device"_s);
    EXPECT_TRUE(boxes->showing().isEmpty());
    // The box was gone right after the choice. As the store still holds the question, the page has
    // to raise it a second time.
    ASSERT_TRUE(waitUntil([&] { return boxes->showing().size() == 1; }));
    store->setProgressResult(std::nullopt);
    EXPECT_TRUE(boxes->showing().isEmpty());
    server.clearFaults();
}

TEST_F(CatalogBookDetailViewTest, aServerAheadOfThisDeviceAsksAndKeepingThisDeviceSendsItsPosition)
{
    runTask(store->setProgressSyncMode(ProgressSyncMode::ask));
    const qint64 id = listedBook([](const test::FakeBook &book) { return test::FakeLibrary::isReadable(book); });
    // This device read the book to 40 %, where the server stood; the server has since moved on
    // to 82 %.
    server.library().book(id)->readProgress = 40;
    // Both calls run while the server stands at 40, so the store knows that figure before the
    // server moves on.
    runTask(store->loadDetail(id, true));
    runTask(store->checkProgress(id));
    // No question may be pending yet, or the box awaited below could be a leftover of this check
    // and not the page's doing. The first operand also guards the access to an empty result.
    ASSERT_FALSE(store->progressResult() &&
                 store->progressResult()->outcome.kind == ProgressCheckOutcome::Kind::remoteAhead);
    // Records the position as this device's own. The fraction 0.4 here is the same place as 40 in
    // the fake library, which counts in percent.
    runTask(store->progressSync()->remember(id, 0.4, std::nullopt, std::nullopt, false, ProgressOrigin::own));
    // Changed directly in the server's library, so the store learns of it from the check that the
    // opened page makes.
    server.library().book(id)->readProgress = 82;

    openPage(id);
    ASSERT_TRUE(waitUntil([&] { return boxes->showing().size() == 1; }))
        << store->lastError().value_or(QString()).toStdString();
    EXPECT_EQ(boxes->showing().front()->text(), u"Vellacor is ahead (82% vs 40%)."_s);

    // Counted before the choice, so that just a report sent because of it ends the wait.
    const qsizetype reportsBefore = server.progressReports().size();
    boxes->showing().front()->choose(u"Keep this device"_s);
    ASSERT_TRUE(waitUntil([&] { return server.progressReports().size() > reportsBefore; }));
    EXPECT_EQ(server.progressReports().back().bookId, id);
    // The stored fraction 0.4 goes out as a percentage, 0.4 × 100 = 40. The server's 82 is not
    // what is sent.
    EXPECT_DOUBLE_EQ(server.progressReports().back().percent, 40);
    // Once the send has gone through, the store drops the question. The short wait after it shows
    // that the page does not raise it again.
    ASSERT_TRUE(waitUntil([&] { return !store->progressResult(); }));
    QTest::qWait(20);
    EXPECT_TRUE(boxes->showing().isEmpty());
}

// "Keep this device" whose send meets a figure another computer stored while the question stood
// says so on the page, as the reader window does: the position waits on this computer.
TEST_F(CatalogBookDetailViewTest, keepingThisDeviceOverANewerFigureSaysSoOnThePage)
{
    // The same start as in the test before: both sides at 40, then the server at 82, so that
    // opening the page raises the question.
    runTask(store->setProgressSyncMode(ProgressSyncMode::ask));
    const qint64 id = listedBook([](const test::FakeBook &book) { return test::FakeLibrary::isReadable(book); });
    server.library().book(id)->readProgress = 40;
    runTask(store->loadDetail(id, true));
    runTask(store->checkProgress(id));
    runTask(store->progressSync()->remember(id, 0.4, std::nullopt, std::nullopt, false, ProgressOrigin::own));
    server.library().book(id)->readProgress = 82;
    openPage(id);
    ASSERT_TRUE(waitUntil([&] { return boxes->showing().size() == 1; }))
        << store->lastError().value_or(QString()).toStdString();

    // The server moves again while the box is open, so the 82% it quotes is out of date when the
    // user answers.
    server.library().book(id)->readProgress = 90;
    boxes->showing().front()->choose(u"Keep this device"_s);
    ASSERT_TRUE(waitUntil([&] { return store->lastError().has_value(); }, 20000)) << "nothing was said";
    // Compares the start of the message up to the figure; 90% shows that it reports the newer
    // position and not the 82% of the question.
    EXPECT_TRUE(store->lastError()->startsWith(u"Vellacor has another position of this book (90%"_s))
        << store->lastError()->toStdString();
    // The server still has 90: the 40 of this device was not written over it.
    EXPECT_DOUBLE_EQ(server.library().book(id)->readProgress.value_or(0), 90);
}

TEST_F(CatalogBookDetailViewTest, theActionsFollowTheBookFromServerToDeviceAndBack)
{
    // An unstarted book, so the button texts expected below are those of a book without progress.
    // A missing status counts as not reading, because value_or() turns it into an empty string.
    const qint64 id = listedBook([](const test::FakeBook &book) {
        return test::FakeLibrary::isReadable(book) && !book.readProgress &&
            !book.readStatus.value_or(QString()).contains(u"READING"_s);
    });
    CatalogBookDetailView &view = openPage(id);
    ASSERT_TRUE(waitUntil([&] { return settled(id); }));
    // One reference serves the whole test, so the row has to be updated in place as the book
    // changes state, not replaced.
    CatalogBookActionRow &row = *view.hero()->actions();

    // Each entry describes the whole row, so a state also has to hide what belongs to the others.
    // An open reader differs from a pinned book in one thing: the file cannot be removed while it
    // is being read.
    const struct State {
        const char *name;
        QString readText; // empty: the bar shows
        bool download, pin, ring, badge;
        QString pinName;
        bool downloadItem, downloadItemEnabled, removeEnabled;
    } notHere{"not on device", u"Download and Read"_s, true, false, false, false, {}, true, true, false},
        downloading{"downloading", {}, false, false, true, false, {}, true, false, false},
        here{"on device", u"Read"_s, false, true, false, true, u"Pin"_s, false, false, true},
        pinned{"pinned", u"Read"_s, false, true, false, true, u"Unpin"_s, false, false, true},
        reading{"open in a reader", u"Read"_s, false, true, false, true, u"Unpin"_s, false, false, false};
    const auto expectState = [&](const State &state) {
        SCOPED_TRACE(state.name);
        // The button stays enabled in each of the states, even during a download, when the bar
        // stands in for its text.
        EXPECT_TRUE(row.readButton()->isEnabled());
        EXPECT_EQ(row.readButton()->text(), state.readText);
        EXPECT_EQ(row.readProgressBar()->isVisible(), state.readText.isEmpty());
        EXPECT_EQ(row.downloadButton()->isVisible(), state.download);
        EXPECT_EQ(row.pinButton()->isVisible(), state.pin);
        EXPECT_EQ(row.downloadRing()->isVisible(), state.ring);
        EXPECT_EQ(row.onDeviceBadge()->isVisible(), state.badge);
        // The name of the pin button and the enabled state of the download item are compared just
        // when they are shown; for the other states the table's values are fillers.
        if (state.pin) {
            EXPECT_EQ(row.pinButton()->accessibleName(), state.pinName);
        }
        EXPECT_EQ(row.downloadAction()->isVisible(), state.downloadItem);
        if (state.downloadItem) {
            EXPECT_EQ(row.downloadAction()->isEnabled(), state.downloadItemEnabled);
        }
        EXPECT_EQ(row.removeAction()->isEnabled(), state.removeEnabled);
    };

    expectState(notHere);
    EXPECT_EQ(row.downloadButton()->accessibleName(), u"Download"_s);
    EXPECT_EQ(row.downloadButton()->toolTip(), u"Download to this device"_s);
    EXPECT_EQ(row.moreButton()->accessibleName(), u"More actions"_s);

    const auto file = std::make_shared<test::HeldReplies>();
    // Holding the file keeps the book in its downloading state for as long as the checks need,
    // however small the file is.
    server.injectFault("GET", u"/api/v1/books/%1/content"_s.arg(id), test::FakeFault::held(file), 1);
    click(row.downloadButton());
    // The store must list the download and the server must have the request: the first drives the
    // row, the second makes sure that the hold is in effect.
    ASSERT_TRUE(waitUntil([&] { return store->downloadProgressByBookID().contains(id) && file->waiting() == 1; }));
    expectState(downloading);
    // The figure between the two ends depends on how far the download has come, so it is left
    // open.
    EXPECT_TRUE(row.downloadRing()->toolTip().startsWith(u"Downloading "_s));
    EXPECT_TRUE(row.downloadRing()->toolTip().endsWith(u"%"_s));
    file->release();

    ASSERT_TRUE(waitUntil([&] { return store->onDeviceBookIDs().contains(id); }))
        << store->lastError().value_or(QString()).toStdString();
    // A second wait, because the file can be on the device before its progress entry is gone, and
    // the ring is shown until then.
    ASSERT_TRUE(waitUntil([&] { return !store->downloadProgressByBookID().contains(id); }));
    expectState(here);
    EXPECT_EQ(row.pinButton()->toolTip(), u"Pin — keep on this device"_s);

    click(row.pinButton());
    ASSERT_TRUE(waitUntil([&] { return store->pinnedBookIDs().contains(id); }));
    expectState(pinned);
    EXPECT_EQ(row.pinButton()->toolTip(), u"Unpin — remove the download lock"_s);

    // The page has to follow this change within the call: the state is checked without a wait.
    // Closing the reader brings the pinned state back.
    store->setOpenReaderBookIDs({id});
    expectState(reading);
    store->setOpenReaderBookIDs({});
    expectState(pinned);

    // Read only asks the window for the book's reader.
    click(row.readButton());
    // The list holds exactly one id, so one click asked for one reader, and none of the earlier
    // steps asked for any.
    EXPECT_EQ(opened, QList<qint64>{id});

    // A pinned book can leave the device from the menu.
    row.removeAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !store->onDeviceBookIDs().contains(id); }));
    // The row is back in the state it started from, with the download offered again and the pin
    // button gone.
    expectState(notHere);
}

TEST_F(CatalogBookDetailViewTest, theCoverComesToRestOnTheCurrentSideWhateverTheOrderOfChanges)
{
    const qint64 id = store->books().front().id;
    CatalogBookDetailView &view = openPage(id);
    CatalogBookHero &hero = *view.hero();
    ResponsiveHeroMediaLayout &layout = *hero.mediaLayout();
    // At rest, the hero and its layout agree on the side, the cover is fully opaque and the
    // progress is at one end: 0 for leading, 1 for trailing. An interrupted swap that left any of
    // these halfway fails here.
    const auto expectAtRest = [&](HeroCoverPlacement side) {
        EXPECT_FALSE(hero.swapRunning());
        EXPECT_EQ(hero.displayedPlacement(), side);
        EXPECT_EQ(layout.placement(), side);
        EXPECT_DOUBLE_EQ(layout.mediaOpacity(), 1.0);
        EXPECT_DOUBLE_EQ(layout.placementProgress(), side == HeroCoverPlacement::leading ? 0.0 : 1.0);
        const CatalogBookHero::Metrics metrics = CatalogBookHero::metrics(side);
        // The cover is two wide to three high: the trailing width of 168 gives 168 × 3 / 2 = 252.
        EXPECT_EQ(hero.cover()->size(), QSize(metrics.coverWidth, metrics.coverWidth * 3 / 2));
        EXPECT_DOUBLE_EQ(layout.spacing(), metrics.spacing);
    };
    expectAtRest(HeroCoverPlacement::leading);
    EXPECT_EQ(hero.cover()->accessibleName(), u"Cover for "_s + store->summary(id)->title);

    // The sequences run on one page, each from the side where the one before ended. The third ends
    // compact, so the single `false` of the last has something to change; in another order the
    // check for a running swap could fail.
    const struct {
        const char *name;
        std::vector<bool> compact; // changes a few milliseconds apart, inside one swap
    } sequences[] = {
        {"narrowing", {true}},
        {"narrowing, then widening mid-fade", {true, false}},
        {"narrowing, widening and narrowing again mid-fade", {true, false, true}},
        {"widening again", {false}},
    };
    for (const auto &sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        for (std::size_t i = 0; i < sequence.compact.size(); ++i) {
            if (i > 0)
                QTest::qWait(40);
            context.setCompactChrome(sequence.compact[i]);
        }
        // Just the last change decides the side; those before it may have been overtaken in
        // mid-fade.
        const bool compact = sequence.compact.back();
        // After several changes the cover may already be on its way back or at its place, so a
        // running swap is demanded just after a single one.
        if (sequence.compact.size() == 1) {
            EXPECT_TRUE(hero.swapRunning());
        }
        ASSERT_TRUE(waitUntil([&] { return !hero.swapRunning(); }));
        expectAtRest(compact ? HeroCoverPlacement::trailing : HeroCoverPlacement::leading);
    }

    // A change of book during a swap stands the cover on the current side at once.
    context.setCompactChrome(true);
    QTest::qWait(40);
    // Confirms that 40 ms is still within the swap; otherwise the change of book below would meet
    // a cover already at rest.
    ASSERT_TRUE(hero.swapRunning());
    view.setBookID(store->books().back().id);
    // Checked without a wait: the change of book has to end the swap itself.
    expectAtRest(HeroCoverPlacement::trailing);
}

TEST_F(CatalogBookDetailViewTest, aPageFirstShownInCompactChromeStartsTrailingWithoutASwap)
{
    // Set before the page exists, so there is no earlier side to swap from and the cover stands
    // trailing from the start.
    context.setCompactChrome(true);
    CatalogBookDetailView &view = openPage(store->books().front().id, QSize(700, 600));
    EXPECT_FALSE(view.hero()->swapRunning());
    EXPECT_EQ(view.hero()->displayedPlacement(), HeroCoverPlacement::trailing);
    // A literal and not the value from metrics(), so a change to the compact cover width is
    // noticed here.
    EXPECT_EQ(view.hero()->cover()->width(), 168);
    EXPECT_FALSE(view.detailsExpanded()) << "the details start closed in compact chrome";
    context.setCompactChrome(false);
    // Widening the window does not open the details again: the choice was made for the first load
    // and is not tied to the chrome afterwards.
    EXPECT_FALSE(view.detailsExpanded()) << "the first load's choice stays";
}

// A position of an edition that is not the book's main file cannot be synced, and the page says
// why under the progress line, wrapped within it: the head grows to hold the sentence, and the
// title keeps all of its lines, wide and narrow.
TEST_F(CatalogBookDetailViewTest, theSentenceOfAnUnsyncedPositionFitsWithoutHidingTheTitle)
{
    // compare() returns 0 for equal strings, so the negation accepts a first file that is a MOBI
    // in any case. The subtitle is needed because its place below the title is measured later.
    const qint64 id = listedBook([](const test::FakeBook &book) {
        return book.files.size() == 2 && !book.files[0].extension.compare(u"mobi"_s, Qt::CaseInsensitive) &&
            book.subtitle && !book.subtitle->isEmpty();
    });
    // report() is given the store's detail, so it has to be loaded before.
    runTask(store->loadDetail(id, true));
    ASSERT_TRUE(store->bookDetail());
    ReadingProgressUpdate update;
    update.bookId = id;
    update.progressValid = true;
    // An EPUB position for a book whose first file is a MOBI, which the sync has to refuse.
    update.epubProgress = EpubProgressPayload{u"epubcfi(/6/4!/4/2/1:0)"_s, std::nullopt, 0.32};
    try {
        runTask(store->progressSync()->report(*store->bookDetail(), update, store->account()));
    } catch (...) {
        // Refused as it should be: the entry is blocked.
    }
    // The catch above accepts any exception, so this is the check that counts: a block must have
    // been recorded for the book.
    ASSERT_TRUE(store->progressSyncBlock(id));

    // Each pass opens a new page at its size, so the layout is tried from a first showing and not
    // from a resize.
    for (const QSize size : {QSize(1000, 700), QSize(700, 700)}) {
        SCOPED_TRACE(size.width());
        CatalogBookDetailView &view = openPage(id, size);
        ASSERT_TRUE(waitUntil([&] { return settled(id); }));
        auto *sentence = child<QLabel>(view, u"readingProgressSyncBlock"_s);
        auto *title = child<QLabel>(view, u"bookTitle"_s);
        auto *subtitle = child<QLabel>(view, u"bookSubtitle"_s);
        ASSERT_TRUE(sentence && title && subtitle);
        ASSERT_TRUE(waitUntil([&] { return sentence->isVisible(); }));
        // The sentence makes the head grow; this lets the layout settle before the heights are
        // measured.
        QTest::qWait(50);
        EXPECT_EQ(sentence->text(), *store->progressSyncBlock(id));
        EXPECT_LE(sentence->width(), CatalogBookProgressView::kMaximumWidth);
        // heightForWidth() gives the height that the wrapped text needs at the present width. A
        // label less tall than that cuts off lines. The title is measured in the same way.
        EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width())) << "the sentence is cut";
        EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "the title is squeezed";
        // QRect::bottom() is the last row inside the title, so it may not reach past the top of
        // the subtitle.
        EXPECT_LE(title->geometry().bottom(), subtitle->geometry().top());
    }
}

TEST_F(CatalogBookDetailViewTest, theIdentityAndProgressDropWhatTheBookLacks)
{
    CatalogBookDetailView &view = openPage(store->books().front().id);
    CatalogBookHero &hero = *view.hero();
    CatalogBookIdentityView &identity = *hero.identity();
    // Progress is in percent and the page follows from it: 50 of 300 pages gives page 150. 0.1
    // gives 0.3 of a page, raised to page 1, while the figure rounds to "0%". 150 stops at page
    // 300 but keeps its "150%". A progress of 0 shows no block, just like none.
    const struct {
        const char *name;
        std::optional<QString> series;
        std::optional<double> number;
        QStringList authors;
        std::optional<double> progress;
        std::optional<qint64> pages;
        QString seriesLine;            // empty: no series line
        QString pageText, percentText; // empty: no progress block
    } cases[] = {
        {"series with a number",
         u"Tides"_s,
         2.5,
         {u"A"_s},
         50,
         300,
         u"TIDES · BOOK 2.5"_s,
         u"Page 150 of 300"_s,
         u"50%"_s},
        {"series without a number",
         u"Tides"_s,
         std::nullopt,
         {u"A"_s, u"B"_s, u"C"_s},
         0.1,
         300,
         u"TIDES"_s,
         u"Page 1 of 300"_s,
         u"0%"_s},
        {"past the end", std::nullopt, std::nullopt, {}, 150, 300, {}, u"Page 300 of 300"_s, u"150%"_s},
        {"no page count", std::nullopt, std::nullopt, {u"A & B"_s}, 42, std::nullopt, {}, u"In progress"_s, u"42%"_s},
        {"not started", std::nullopt, std::nullopt, {u"A"_s}, 0, 300, {}, {}, {}},
        {"no progress", std::nullopt, std::nullopt, {u"A"_s}, std::nullopt, 300, {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that no field of the case before carries over.
        BookSummary book = *store->summary(store->books().front().id);
        book.seriesName = c.series;
        book.seriesNumber = c.number;
        book.authors = c.authors;
        book.readProgress = c.progress;
        book.pageCount = c.pages;
        hero.setBook(book, ShownProgress::listed(book), std::nullopt);

        EXPECT_EQ(identity.seriesButton()->isVisible(), !c.seriesLine.isEmpty());
        if (!c.seriesLine.isEmpty()) {
            EXPECT_EQ(identity.seriesButton()->accessibleName(), c.seriesLine);
        }
        EXPECT_EQ(identity.authorsRow()->isVisible(), !c.authors.isEmpty());
        const QList<QPushButton *> authors = identity.authorButtons();
        // Stops the test on a mismatch, since the loop below uses one index for both lists. "A &
        // B" is one author and has to give one button.
        ASSERT_EQ(authors.size(), c.authors.size());
        for (qsizetype i = 0; i < authors.size(); ++i)
            EXPECT_EQ(authors[i]->accessibleName(), c.authors[i]);
        // One separator fewer than authors: three names have two. max() turns the -1 of an empty
        // list into 0. The same row is filled in each case, so separators left from the case
        // before would be counted too.
        EXPECT_EQ(identity.authorsRow()->findChildren<QLabel *>(u"authorSeparator"_s).size(),
                  std::max<qsizetype>(0, c.authors.size() - 1));
        CatalogBookProgressView &progress = *hero.progress();
        EXPECT_EQ(progress.isVisible(), !c.pageText.isEmpty());
        if (!c.pageText.isEmpty()) {
            EXPECT_EQ(progress.pageLabel()->text(), c.pageText);
            EXPECT_EQ(progress.percentLabel()->text(), c.percentText);
        }
    }

    // A book never opened whose position cannot be synced: the sentence says why, and nothing
    // claims a position (no empty bar, no "Page 1 of 135", no "0%").
    for (const std::optional<qint64> pages : {std::optional<qint64>(135), std::optional<qint64>()}) {
        SCOPED_TRACE(pages.value_or(0));
        BookSummary unread = *store->summary(store->books().front().id);
        // With neither progress nor status the block has nothing of its own to show, so its
        // visibility below comes from the sentence passed to setBook().
        unread.readProgress = std::nullopt;
        unread.readStatus = std::nullopt;
        unread.pageCount = pages;
        hero.setBook(unread, ShownProgress::listed(unread), std::nullopt, u"Not synced."_s);
        CatalogBookProgressView &progress = *hero.progress();
        EXPECT_TRUE(progress.isVisible());
        EXPECT_TRUE(progress.syncBlockLabel()->isVisible());
        EXPECT_FALSE(progress.bar()->isVisible());
        EXPECT_FALSE(progress.pageLabel()->isVisible()) << progress.pageLabel()->text().toStdString();
        EXPECT_FALSE(progress.percentLabel()->isVisible()) << progress.percentLabel()->text().toStdString();
    }

    // The badge names the file a reader would open: a detail's PDF beats the summary's EPUB.
    BookSummary epub = *store->summary(store->books().front().id);
    epub.primaryFileType = u"EPUB"_s;
    hero.setBook(epub, ShownProgress::listed(epub), std::nullopt);
    EXPECT_TRUE(hero.cover()->badge()->isVisible());
    EXPECT_EQ(hero.cover()->badge()->text(), u"EPUB"_s);
    BookFile pdf;
    pdf.fileExtension = u"pdf"_s;
    pdf.isPrimary = true;
    BookDetail withPdf;
    // The summary inside the detail still says EPUB, so a badge of "PDF" can come only from the
    // detail's files.
    withPdf.summary = epub;
    withPdf.files = {pdf};
    hero.setBook(epub, ShownProgress::listed(epub), withPdf);
    EXPECT_EQ(hero.cover()->badge()->text(), u"PDF"_s);
    BookSummary unreadable = epub;
    // With both type fields empty and no detail given, there is no file type left to name, and the
    // badge has to go.
    unreadable.primaryFileType.reset();
    unreadable.availableFileTypes.reset();
    hero.setBook(unreadable, ShownProgress::listed(unreadable), std::nullopt);
    EXPECT_FALSE(hero.cover()->badge()->isVisible());

    // The rating under the title is the most reviewed one, the earliest among equals.
    BookSummary rated = epub;
    // The last number is the review count. B and C tie at 300 and B stands first, so B is shown; A
    // falls out with 120.
    rated.ratings = {{u"A"_s, 4.0, 120}, {u"B"_s, 9.0, 300}, {u"C"_s, 3.0, 300}};
    hero.setBook(rated, ShownProgress::listed(rated), std::nullopt);
    ASSERT_TRUE(identity.ratingRow()->isVisible());
    EXPECT_TRUE(identity.ratingRow()->accessibleName().endsWith(u" on B"_s))
        << identity.ratingRow()->accessibleName().toStdString();
    // Without ratings the row has to hide again, though it was filled a moment ago.
    rated.ratings.clear();
    hero.setBook(rated, ShownProgress::listed(rated), std::nullopt);
    EXPECT_FALSE(identity.ratingRow()->isVisible());

    // The series line leaves for the series' books in series order.
    BookSummary inSeries = *store->summary(store->books().front().id);
    // The series is set on a copy that just the hero receives, so the title the store takes on
    // after the click has to come from the button.
    inSeries.seriesName = u"Tides"_s;
    hero.setBook(inSeries, ShownProgress::listed(inSeries), std::nullopt);
    click(identity.seriesButton());
    ASSERT_TRUE(waitUntil([&] { return store->collectionTitle() == u"Tides"_s; }));
    EXPECT_EQ(store->section(), CatalogSection::series);
}

// The Details rows stand one spacing apart on the page's first showing: each value is as tall as
// its lines at the width it has (not at a narrower width the page's first layout gave it), and
// each row's top is the spacing below the tallest value of the row above.
TEST_F(CatalogBookDetailViewTest, theDetailsRowsStandOneSpacingApartFromTheFirstShowing)
{
    const qint64 id = listedBook([](const test::FakeBook &book) { return book.publisher.has_value(); });
    CatalogBookDetailView &view = openPage(id);
    ASSERT_TRUE(waitUntil([&] { return settled(id); }));
    auto *grid = child<CatalogFactsGrid>(view, u"detailsGrid"_s);
    ASSERT_NE(grid, nullptr);
    const auto *layout = qobject_cast<const QGridLayout *>(grid->layout());
    ASSERT_NE(layout, nullptr);
    // The spacing is measured between neighbouring rows, so a grid with a single row would pass
    // without a check.
    ASSERT_GE(layout->rowCount(), 2);
    // The height of a value's lines at a width, as a label of its text and font lays them out.
    const auto linesHeight = [](const QLabel *value, int width) {
        // A separate label outside the grid, so the height it reports depends on text and width
        // and not on what the layout gave the real value. The properties that affect how the text
        // is laid out are copied from it.
        QLabel lines(value->text());
        lines.setFont(value->font());
        lines.setWordWrap(true);
        lines.setTextInteractionFlags(value->textInteractionFlags());
        return lines.heightForWidth(width);
    };
    std::string why;
    // Returns false where a test would normally use EXPECT, because it is polled until the layout
    // is right. `why` keeps the reason of the last failed try for the final message.
    const auto rowsKeepOneSpacing = [&] {
        for (const QLabel *value : grid->findChildren<QLabel *>(u"factValue"_s))
            if (value->height() != linesHeight(value, value->width())) {
                why = value->text().toStdString() + " is " + std::to_string(value->height()) + " px tall for " +
                    std::to_string(linesHeight(value, value->width()));
                return false;
            }
        for (int row = 0; row + 1 < layout->rowCount(); ++row) {
            // -1 stands for a row in which no widget has been found yet.
            int bottom = -1;
            int nextTop = -1;
            for (int column = 0; column < layout->columnCount(); ++column) {
                // QRect::bottom() is y + height - 1, so 1 is added to get the edge: a value at y
                // 10 and 20 high ends at 30, and with a spacing of 8 the next row starts at 38.
                // The tallest cell of the row decides.
                if (QLayoutItem *item = layout->itemAtPosition(row, column); item && item->widget())
                    bottom = std::max(bottom, item->widget()->geometry().bottom() + 1);
                if (QLayoutItem *item = layout->itemAtPosition(row + 1, column); item && item->widget())
                    nextTop = nextTop < 0 ? item->widget()->y() : std::min(nextTop, item->widget()->y());
            }
            // Rows without a widget are skipped, since there is no edge to measure from.
            if (bottom >= 0 && nextTop >= 0 && nextTop - bottom != layout->verticalSpacing()) {
                why = "row " + std::to_string(row + 1) + " stands " + std::to_string(nextTop - bottom) + " px below";
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(waitUntil(rowsKeepOneSpacing)) << why;
}

} // namespace
} // namespace tobrin
