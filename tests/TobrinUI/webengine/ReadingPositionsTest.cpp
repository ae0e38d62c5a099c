// Positions read for what they are, between two computers signed in to one fake server on
// 127.0.0.1 that keeps the percentage it is sent to two decimals: a place in the first 1 % of a
// book is that place; a figure this computer only kept from the server (it opened and closed a
// book, or took the server's position) is never this computer's to ask about or send; one page
// on counts whatever the position came from; and a clock set back never lets an older position
// of this computer's win.

#include "ReaderComputer.h"

#include "kit/ReaderWindowView.h"
#include "kit/SheetQuestion.h"
#include "model/PdfPagePosition.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderModel.h"
#include "reader/pdf/PdfReaderView.h"
#include "store/CatalogStore.h"
#include "store/DisplayPreferences.h"

#include "support/FakeBookBytes.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

constexpr qint64 kTides = 1; // an EPUB
constexpr qint64 kAtlas = 2; // a long PDF
constexpr int kPages = 240;

FakeServerOptions roundingServer()
{
    FakeServerOptions options;
    options.concurrentSessions = true;
    options.progressDecimals = 2;
    return options;
}

// Tides as it is, the same six chapters, with a foreword put in front of them.
QByteArray tides(bool foreword)
{
    EpubFrame frame{u"urn:tides"_s, u"Tides"_s, {}, {}, std::nullopt};
    if (foreword)
        frame.chapters.append({u"foreword.xhtml"_s, numberedChapter(u"Tides"_s, 0, 2)});
    for (int chapter = 1; chapter <= 6; ++chapter)
        frame.chapters.append({u"chapter-%1.xhtml"_s.arg(chapter), numberedChapter(u"Tides"_s, chapter, 24)});
    return makeEpub(frame);
}

QByteArray foreworded()
{
    return tides(true);
}

FakeLibrary library()
{
    return homeLibrary({readableBook(kTides, u"Tides"_s, u"epub"_s, tides(false)),
                        readableBook(kAtlas, u"Atlas"_s, u"pdf"_s, makePdf(u"Atlas"_s, kPages))});
}

// This computer's clock, set ahead or back of the real one by the test.
class SetClock final : public Clock {
public:
    Timestamp now() const override { return Clock::system()->now() + offset; }
    double offset = 0;
};

PdfReaderModel *shownPdf(ReaderWindow *window, int pages = kPages)
{
    auto *pdf = qobject_cast<PdfReaderView *>(window ? window->readerView() : nullptr);
    EXPECT_NE(pdf, nullptr) << (window ? window->model().lastError().value_or(QString()).toStdString() : "");
    if (!pdf)
        return nullptr;
    EXPECT_TRUE(spinUntil([&] { return pdf->model()->pageCount() == pages; }, 30s));
    return pdf->model();
}

double serverPercent(FakeVellacorServer &server, qint64 bookID)
{
    return server.library().book(bookID)->readProgress.value_or(0);
}

// What the server was sent and what waits on the computer, for a failure's message.
std::string sendsAndWaiting(FakeVellacorServer &server, Computer &computer)
{
    QString text = u"sent:"_s;
    for (const FakeProgressReport &report : server.progressReports())
        text += u" "_s + QString::number(report.percent);
    text += u"; waiting:"_s;
    for (const ProgressOutboxEntry &entry : computer.queued(kAtlas))
        text += u" page %1 (status %2, %3 tries, %4)"_s.arg(entry.metadata.page.value_or(-1))
                    .arg(int(entry.status))
                    .arg(entry.retryCount)
                    .arg(entry.reason.value_or(u"no reason"_s));
    return text.toStdString();
}

// The computer opens the PDF, reads to `page` and closes it: the server then has that page.
void readTo(FakeVellacorServer &server, Computer &computer, int page)
{
    ReaderWindow *window = computer.open(kAtlas);
    ASSERT_NE(window, nullptr);
    PdfReaderModel *model = shownPdf(window);
    ASSERT_NE(model, nullptr);
    // Where the book opened is not where the reader goes: the turn is waited for.
    ASSERT_TRUE(spinUntil([&] { return model->currentPage() >= 1; }, 20s));
    model->goToPage(page);
    // The turn is kept: it waits in the outbox, or has already gone out (a send of the computer's
    // own may carry it before the outbox is read).
    const double percent = std::round(10000.0 * page / kPages) / 100;
    ASSERT_TRUE(spinUntil(
        [&] {
            if (std::abs(serverPercent(server, kAtlas) - percent) < 1e-9)
                return true;
            const auto queued = computer.queued(kAtlas);
            return !queued.empty() && queued.back().metadata.page == page;
        },
        20s))
        << "page " << page << " was not kept; " << sendsAndWaiting(server, computer);
    computer.close(kAtlas);
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverPercent(server, kAtlas) - percent) < 1e-9; }, 20s))
        << serverPercent(server, kAtlas) << " for page " << page << "; " << sendsAndWaiting(server, computer);
}

// The computer opens the EPUB, goes to `fraction`, turns a page (`back`: back a page instead)
// and closes it: the server then has that screen. Returns the screen's page and fraction.
std::pair<int, double> readEpubTo(FakeVellacorServer &server, Computer &computer, std::optional<double> fraction,
                                  bool back = false)
{
    ReaderWindow *window = computer.open(kTides);
    EpubReaderView *view = window ? shownEpub(window) : nullptr;
    if (!view) {
        ADD_FAILURE() << "no EPUB reader";
        return {};
    }
    const std::size_t before = computer.queued(kTides).size();
    if (fraction) {
        view->controller().goFraction(*fraction);
        EXPECT_TRUE(spinUntil([&] { return std::abs(view->controller().percent() - *fraction) < 0.03; }, 20s))
            << view->controller().percent() << " for " << *fraction;
    }
    if (back)
        view->controller().previousPage();
    else
        turnPage(view);
    const bool queued = spinUntil(
        [&] {
            const auto waiting = computer.queued(kTides);
            return waiting.size() > before && waiting.back().metadata.cfi == view->controller().currentCfi();
        },
        20s);
    EXPECT_TRUE(queued) << "the screen turned to was not kept";
    const std::pair<int, double> screen{view->controller().page(),
                                        queued ? computer.queued(kTides).back().metadata.fraction : -1};
    computer.close(kTides);
    EXPECT_TRUE(spinUntil([&] { return std::abs(serverPercent(server, kTides) / 100 - screen.second) < 5e-5; }, 20s))
        << serverPercent(server, kTides) << " for " << screen.second;
    return screen;
}

// Lets the computer's pauses pass and waits for its writes: what it has not sent by then it
// does not send.
void letSendsEnd(Computer &computer, ReaderWindow *window)
{
    computer.letPausesPass();
    if (const std::optional<SharedTask<void>> send = window->model().progressReportTask()) {
        EXPECT_TRUE(spinUntil(
            [&] {
                computer.letPausesPass();
                return send->isFinished();
            },
            30s));
    }
    runTask(computer.store->progressWrites());
}

bool asks(ReaderWindow *window)
{
    const auto *proceed = window->findChild<QPushButton *>(u"continueFromVellacor"_s);
    return proceed && proceed->isVisible();
}

// B opens the PDF and must land on `page` without asking: nothing of B's own is at stake.
// Escape and "Keep this device" then send nothing.
void opensOnWithoutAsking(FakeVellacorServer &server, Computer &b, int page)
{
    const qsizetype reports = server.progressReports().size();
    const double percent = serverPercent(server, kAtlas);
    ReaderWindow *window = b.open(kAtlas);
    ASSERT_NE(window, nullptr);
    PdfReaderModel *model = shownPdf(window);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(spinUntil([&] { return model->currentPage() == page; }, 30s)) << model->currentPage();
    ASSERT_TRUE(spinUntil([&] { return window->model().progressResult().has_value(); }, 30s));
    EXPECT_FALSE(window->model().progressResult()->outcome.asksChoice());
    EXPECT_FALSE(asks(window));
    QTest::keyClick(window, Qt::Key_Escape);
    window->model().keepLocalProgress();
    letSendsEnd(b, window);
    EXPECT_EQ(server.progressReports().size(), reports) << "B sent a figure it never read";
    EXPECT_DOUBLE_EQ(serverPercent(server, kAtlas), percent);
    EXPECT_TRUE(b.queued(kAtlas).empty());
    b.close(kAtlas);
}

// B opens the PDF, is asked (its own place is at stake) and continues from the server's page.
void continuesWhenAsked(Computer &b, int page)
{
    ReaderWindow *window = b.open(kAtlas);
    ASSERT_NE(window, nullptr);
    PdfReaderModel *model = shownPdf(window);
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(spinUntil([&] { return asks(window); }, 30s)) << "B asks before it moves";
    QTest::mouseClick(window->findChild<QPushButton *>(u"continueFromVellacor"_s), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return model->currentPage() == page; }, 30s)) << model->currentPage();
    letSendsEnd(b, window);
    b.close(kAtlas);
}

// B sends page 100, A then reads to 120 while B's window stays open, and B's next page
// meets A's: a conflict, stored on B. Returns B's window, still open.
ReaderWindow *meetInConflict(FakeVellacorServer &server, Computer &a, Computer &b)
{
    ReaderWindow *window = b.open(kAtlas);
    EXPECT_NE(window, nullptr);
    PdfReaderModel *model = shownPdf(window);
    if (!model)
        return nullptr;
    EXPECT_TRUE(spinUntil([&] { return model->currentPage() >= 1; }, 20s));
    model->goToPage(100);
    EXPECT_TRUE(b.letTimePassUntil(
        [&] { return std::abs(serverPercent(server, kAtlas) - 41.67) < 1e-9 && b.queued(kAtlas).empty(); }, 30s));
    readTo(server, a, 120);
    model->goToPage(101);
    const bool conflict = b.letTimePassUntil(
        [&] {
            const auto queued = b.queued(kAtlas);
            return !queued.empty() && queued.back().status == ProgressOutboxEntry::Status::conflict;
        },
        30s);
    EXPECT_TRUE(conflict) << sendsAndWaiting(server, b);
    return conflict ? window : nullptr;
}

// What B's window says of the conflict stored on B: the figures, and the other device's name
// where it is known.
QString conflictSaid(Computer &b)
{
    const auto queued = b.queued(kAtlas);
    if (queued.empty() || !queued.back().remoteConflict)
        return u"no conflict stored"_s;
    const ProgressOutboxEntry &entry = queued.back();
    return ReaderWindowView::conflictNotice(ProgressCheckOutcome::remoteAhead(
        entry.metadata.fraction, entry.remoteConflict->fraction, entry.remoteConflict->device));
}

SheetQuestion *question(ReaderWindow *window)
{
    return window->findChild<SheetQuestion *>(u"readingProgressAlert"_s);
}

enum class Story {
    otherAtTheStart,       // A's place in the first 1 % of the book; B opens it
    ownSmallPlace,         // B's own place in the first 1 % comes back to B
    openedOnly,            // B opened the book and closed it without moving; A read on to 80 %
    firstOpeningPageOn,    // B's first opening kept the server's page; A read one page on
    acceptedThenPageOn,    // B took A's page (asked: B had read); A read one page on
    clockBackThenPageOne,  // B read, its clock went back an hour, B took A's page one on
    conflictTakenReadOn,   // B's page met A's newer one; B took A's when asked and read on
    accountSwitched,       // B's window stayed open across a sign-out and another account's sign-in
    fileReplaced,          // B read far into the PDF; the server's file then got fewer pages
    offlineEndsInConflict, // B read on while working offline, A further; B works online again
    keptMeetsNewer,        // B keeps its page over A's when asked, but A has read on meanwhile
    storedConflictMoved,   // A moved (to `otherPage`) after B's page met A's; B opens the book
    serverWentBack,        // B opened at A's place and closed it; A stepped back from there
    epubReplaced,          // B read into the EPUB; the server's file then got a chapter in front
};

struct Case {
    const char *name;
    Story story;
    ProgressSyncMode mode;
    qint64 bookID = kAtlas;
    double serverPercent = 0; // otherAtTheStart: A's place as the server keeps it
    int otherPage = 0;        // storedConflictMoved: where A goes after the conflict
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class ReadingPositionsTest : public ::testing::TestWithParam<Case> { };

TEST_P(ReadingPositionsTest, aPositionIsReadForWhatItIs)
{
    const Case c = GetParam();
    FakeVellacorServer server(library(), roundingServer());
    auto bClock = std::make_shared<SetClock>();
    Computer a(server);
    Computer b(server, bClock);
    ASSERT_TRUE(a.store->account() && b.store->account());
    b.store->displayPreferences().setProgressSyncMode(c.mode);

    switch (c.story) {
    case Story::otherAtTheStart: {
        server.library().book(c.bookID)->readProgress = c.serverPercent;
        ReaderWindow *window = b.open(c.bookID);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->model().session());
        EXPECT_NEAR(window->model().session()->startPercent.value_or(-1), c.serverPercent / 100, 1e-9);
        if (c.bookID == kTides) {
            EpubReaderView *view = shownEpub(window);
            ASSERT_NE(view, nullptr);
            EXPECT_TRUE(
                spinUntil([&] { return view->controller().hasPosition() && view->controller().percent() < 0.02; }, 30s))
                << view->controller().percent();
        } else {
            PdfReaderModel *model = shownPdf(window);
            ASSERT_NE(model, nullptr);
            const int page = int(std::lround(c.serverPercent / 100 * kPages));
            EXPECT_TRUE(spinUntil([&] { return model->currentPage() == page; }, 30s)) << model->currentPage();
        }
        const std::optional<BookSummary> listed = b.store->summary(c.bookID);
        ASSERT_TRUE(listed);
        EXPECT_EQ(b.store->shownProgress(*listed).percent, std::optional<double>(c.serverPercent));
        letSendsEnd(b, window);
        EXPECT_DOUBLE_EQ(serverPercent(server, c.bookID), c.serverPercent);
        b.close(c.bookID);
        break;
    }
    case Story::ownSmallPlace: {
        // Page 2 of 240 is kept as 0.83 %: it comes back as page 2, no question, and the next
        // page goes out without a conflict.
        ASSERT_NO_FATAL_FAILURE(readTo(server, b, 2));
        ReaderWindow *window = b.open(kAtlas);
        ASSERT_NE(window, nullptr);
        PdfReaderModel *model = shownPdf(window);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return window->model().progressResult().has_value(); }, 30s));
        EXPECT_FALSE(window->model().progressResult()->outcome.asksChoice());
        EXPECT_EQ(model->currentPage(), 2);
        EXPECT_FALSE(asks(window));
        model->goToPage(3);
        ASSERT_TRUE(spinUntil([&] { return !b.queued(kAtlas).empty(); }, 20s));
        b.close(kAtlas);
        EXPECT_TRUE(spinUntil([&] { return std::abs(serverPercent(server, kAtlas) - 1.25) < 1e-9; }, 20s))
            << serverPercent(server, kAtlas);
        // The entry leaves the outbox once the send's answer is taken in, a moment after the
        // server has it; a conflict would keep it there.
        EXPECT_TRUE(spinUntil([&] { return b.queued(kAtlas).empty(); }, 20s))
            << "B's next page met its own position as a conflict";
        break;
    }
    case Story::openedOnly: {
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, 32)); // 13.33 %
        ReaderWindow *window = b.open(kAtlas);
        ASSERT_NE(window, nullptr);
        PdfReaderModel *model = shownPdf(window);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == 32; }, 30s)) << model->currentPage();
        ASSERT_TRUE(spinUntil([&] { return window->model().progressResult().has_value(); }, 30s));
        b.close(kAtlas);
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, 192)); // 80 %
        ASSERT_NO_FATAL_FAILURE(opensOnWithoutAsking(server, b, 192));
        break;
    }
    case Story::firstOpeningPageOn: {
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, 120));
        ReaderWindow *window = b.open(kAtlas);
        ASSERT_NE(window, nullptr);
        PdfReaderModel *model = shownPdf(window);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == 120; }, 30s)) << model->currentPage();
        ASSERT_TRUE(spinUntil([&] { return window->model().progressResult().has_value(); }, 30s));
        b.close(kAtlas);
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, 121));
        ASSERT_NO_FATAL_FAILURE(opensOnWithoutAsking(server, b, 121));
        break;
    }
    case Story::acceptedThenPageOn: {
        ASSERT_NO_FATAL_FAILURE(readTo(server, b, 100));
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, 120));
        if (c.mode == ProgressSyncMode::ask) {
            ASSERT_NO_FATAL_FAILURE(continuesWhenAsked(b, 120));
        } else {
            ASSERT_NO_FATAL_FAILURE(opensOnWithoutAsking(server, b, 120));
        }
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, 121));
        ASSERT_NO_FATAL_FAILURE(opensOnWithoutAsking(server, b, 121));
        break;
    }
    case Story::clockBackThenPageOne: {
        // B reads to page 224 with its clock half an hour ahead; the clock then goes to half an
        // hour behind, and B takes A's page 225 when asked. B's next opening is on 225.
        bClock->offset = 1800;
        ASSERT_NO_FATAL_FAILURE(readTo(server, b, 224));
        bClock->offset = -1800;
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, 225));
        ASSERT_NO_FATAL_FAILURE(continuesWhenAsked(b, 225));
        ASSERT_NO_FATAL_FAILURE(opensOnWithoutAsking(server, b, 225));
        break;
    }
    case Story::conflictTakenReadOn: {
        // B takes A's page when asked; B's next page goes out, since the server stands where B
        // took it from.
        ASSERT_NE(meetInConflict(server, a, b), nullptr);
        b.close(kAtlas);

        ReaderWindow *window = b.open(kAtlas);
        ASSERT_NE(window, nullptr);
        PdfReaderModel *model = shownPdf(window);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return asks(window); }, 30s));
        QTest::mouseClick(window->findChild<QPushButton *>(u"continueFromVellacor"_s), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == 120; }, 30s)) << model->currentPage();
        ASSERT_TRUE(spinUntil([&] { return !asks(window); }, 30s));
        model->goToPage(121);
        EXPECT_TRUE(b.letTimePassUntil(
            [&] { return std::abs(serverPercent(server, kAtlas) - 50.42) < 1e-9 && b.queued(kAtlas).empty(); }, 30s))
            << serverPercent(server, kAtlas) << " with " << b.queued(kAtlas).size() << " waiting";
        b.close(kAtlas);
        break;
    }
    case Story::accountSwitched: {
        // B reads to page 3 and, before it is sent, signs out and signs in as "other" on
        // another server while the window is open. The window goes with its account: nothing
        // it is told reaches "other", and page 3 waits in the reader's own queue until the
        // reader signs in again.
        FakeServerOptions otherOptions = roundingServer();
        otherOptions.username = u"other"_s;
        FakeVellacorServer second(library(), otherOptions);
        ReaderWindow *opened = b.open(kAtlas);
        ASSERT_NE(opened, nullptr);
        PdfReaderModel *model = shownPdf(opened);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() >= 1; }, 20s));
        model->goToPage(3);
        ASSERT_TRUE(spinUntil(
            [&] {
                const auto queued = b.queued(kAtlas);
                return !queued.empty() && queued.back().metadata.page == 3;
            },
            20s));
        const QString readerID = b.store->account()->id();
        const QPointer<ReaderWindow> window = opened;
        runTask(b.store->signOut());
        runTask(b.store->signIn(second.origin().toString(), otherOptions.username, otherOptions.password));
        ASSERT_EQ(b.store->account()->username, u"other"_s);
        const bool closed = spinUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return window.isNull();
            },
            5s);
        EXPECT_TRUE(closed) << "the window stayed open under another account";
        if (!closed) {
            // The reader reads on in the window left open.
            model->goToPage(4);
            model->goToPage(5);
            letSendsEnd(b, window);
        }
        EXPECT_TRUE(second.progressReports().empty()) << "the reader's pages went out as another's";
        EXPECT_DOUBLE_EQ(serverPercent(second, kAtlas), 0);
        const std::vector<ProgressOutboxEntry> waiting = b.queued(kAtlas);
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].key.accountID, readerID);
        EXPECT_EQ(waiting[0].metadata.page, 3);
        EXPECT_TRUE(server.progressReports().empty());

        runTask(b.store->signOut());
        runTask(b.store->signIn(server.origin().toString(), server.options().username, server.options().password));
        EXPECT_TRUE(spinUntil([&] { return std::abs(serverPercent(server, kAtlas) - 1.25) < 1e-9; }, 20s))
            << sendsAndWaiting(server, b);
        EXPECT_TRUE(spinUntil([&] { return b.queued(kAtlas).empty(); }, 20s));
        break;
    }
    case Story::fileReplaced: {
        // B read to page 232 of 240 and then let its download go; the server's file is then
        // replaced under the same id by one of 200 pages. B's kept page belongs to the old
        // file: the new one opens where the fraction falls, not at its last page, and sends
        // nothing until the reader moves.
        constexpr int kFewerPages = 200;
        ASSERT_NO_FATAL_FAILURE(readTo(server, b, 232));
        runTask(b.store->removeDownload(kAtlas));
        server.library().book(kAtlas)->files[0].content = makePdf(u"Atlas"_s, kFewerPages);
        const qsizetype reports = server.progressReports().size();
        const double percent = serverPercent(server, kAtlas);
        ReaderWindow *window = b.open(kAtlas);
        ASSERT_NE(window, nullptr);
        PdfReaderModel *model = shownPdf(window, kFewerPages);
        ASSERT_NE(model, nullptr);
        const int page = pdfPageForFraction(232.0 / kPages, kFewerPages); // 193
        EXPECT_TRUE(spinUntil([&] { return model->currentPage() == page; }, 30s)) << model->currentPage();
        ASSERT_TRUE(spinUntil([&] { return window->model().progressResult().has_value(); }, 30s));
        EXPECT_FALSE(asks(window));
        letSendsEnd(b, window);
        EXPECT_EQ(model->currentPage(), page);
        EXPECT_EQ(server.progressReports().size(), reports) << "B sent a place it never moved to";
        EXPECT_DOUBLE_EQ(serverPercent(server, kAtlas), percent);
        // One page back is that page of the new file.
        model->goToPage(page - 1);
        const double back = std::round(10000.0 * (page - 1) / kFewerPages) / 100;
        EXPECT_TRUE(b.letTimePassUntil([&] { return std::abs(serverPercent(server, kAtlas) - back) < 1e-9; }, 30s))
            << serverPercent(server, kAtlas) << "; " << sendsAndWaiting(server, b);
        b.close(kAtlas);
        break;
    }
    case Story::offlineEndsInConflict: {
        // B's page 100 goes out; B works offline and reads to 110 with the window open, while A
        // reads to 120. Working online again sends page 110, which meets A's page: the window
        // that shows the book says so.
        ReaderWindow *window = b.open(kAtlas);
        ASSERT_NE(window, nullptr);
        PdfReaderModel *model = shownPdf(window);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() >= 1; }, 20s));
        model->goToPage(100);
        ASSERT_TRUE(b.letTimePassUntil(
            [&] { return std::abs(serverPercent(server, kAtlas) - 41.67) < 1e-9 && b.queued(kAtlas).empty(); }, 30s));
        b.store->setWorkOffline(true);
        model->goToPage(110);
        ASSERT_TRUE(b.letTimePassUntil(
            [&] {
                const auto queued = b.queued(kAtlas);
                return !queued.empty() && queued.back().metadata.page == 110;
            },
            30s));
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, 120));
        b.store->setWorkOffline(false);
        ASSERT_TRUE(b.letTimePassUntil(
            [&] {
                const auto queued = b.queued(kAtlas);
                return !queued.empty() && queued.back().status == ProgressOutboxEntry::Status::conflict;
            },
            30s))
            << sendsAndWaiting(server, b);
        EXPECT_TRUE(spinUntil([&] { return window->model().lastError() == conflictSaid(b); }, 30s))
            << window->model().lastError().value_or(u"nothing said"_s).toStdString();
        b.close(kAtlas);
        break;
    }
    case Story::keptMeetsNewer: {
        // B is asked over A's page 120 and keeps its own; A has read to 130 meanwhile, so B's
        // page meets A's again: the window says so, where the reader reads on.
        ASSERT_NE(meetInConflict(server, a, b), nullptr);
        b.close(kAtlas);
        ReaderWindow *window = b.open(kAtlas);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(shownPdf(window), nullptr);
        ASSERT_TRUE(spinUntil([&] { return asks(window); }, 30s));
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, 130));
        ASSERT_FALSE(window->model().lastError() == conflictSaid(b)) << "said before the keep met A's page";
        QTest::mouseClick(window->findChild<QPushButton *>(u"keepThisDevice"_s), Qt::LeftButton);
        EXPECT_TRUE(spinUntil(
            [&] {
                const auto queued = b.queued(kAtlas);
                return !queued.empty() && queued.back().remoteConflict &&
                    std::abs(queued.back().remoteConflict->fraction - 130.0 / kPages) < 1e-4;
            },
            30s))
            << sendsAndWaiting(server, b);
        EXPECT_TRUE(spinUntil([&] { return window->model().lastError() == conflictSaid(b); }, 30s))
            << window->model().lastError().value_or(u"nothing said"_s).toStdString();
        EXPECT_DOUBLE_EQ(serverPercent(server, kAtlas), 54.17);
        b.close(kAtlas);
        break;
    }
    case Story::storedConflictMoved: {
        // B's page 101 met A's 120 and waits; A then goes to `otherPage`. B opens the book: the
        // question weighs the server's page of the moment, not the one the conflict was met
        // with, and asks nothing once A stands on B's page.
        ASSERT_NE(meetInConflict(server, a, b), nullptr);
        b.close(kAtlas);
        ASSERT_NO_FATAL_FAILURE(readTo(server, a, c.otherPage));
        ReaderWindow *window = b.open(kAtlas);
        ASSERT_NE(window, nullptr);
        PdfReaderModel *model = shownPdf(window);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return window->model().progressResult().has_value(); }, 30s));
        const ProgressCheckOutcome &outcome = window->model().progressResult()->outcome;
        if (c.otherPage == 101) {
            EXPECT_FALSE(outcome.asksChoice()) << ReaderWindowView::progressQuestion(outcome).toStdString();
            EXPECT_FALSE(asks(window));
            EXPECT_TRUE(spinUntil([&] { return b.queued(kAtlas).empty(); }, 30s)) << sendsAndWaiting(server, b);
            EXPECT_EQ(model->currentPage(), 101);
        } else {
            ASSERT_TRUE(spinUntil([&] { return asks(window); }, 30s));
            SheetQuestion *box = question(window);
            ASSERT_NE(box, nullptr);
            const bool behind = c.otherPage < 101;
            EXPECT_TRUE(box->text().startsWith(behind ? u"Vellacor is behind ("_s : u"Vellacor is ahead ("_s))
                << box->text().toStdString();
            EXPECT_TRUE(box->text().contains(ReaderWindowView::percent(double(c.otherPage) / kPages)))
                << box->text().toStdString();
            ASSERT_NE(box->defaultButton(), nullptr);
            EXPECT_EQ(box->defaultButton()->objectName(), behind ? u"keepThisDevice"_s : u"continueFromVellacor"_s);
            // Either answer settles the figure asked with: taking it moves B there.
            QTest::mouseClick(window->findChild<QPushButton *>(u"continueFromVellacor"_s), Qt::LeftButton);
            EXPECT_TRUE(spinUntil([&] { return model->currentPage() == c.otherPage; }, 30s)) << model->currentPage();
            EXPECT_TRUE(spinUntil([&] { return b.queued(kAtlas).empty(); }, 30s)) << sendsAndWaiting(server, b);
        }
        b.close(kAtlas);
        break;
    }
    case Story::serverWentBack: {
        // A reads on and closes; B opens the book at A's place, the server's, and closes it
        // without moving. A steps back (a screen, two pages) and closes: B's next opening lands
        // on A's place, asks nothing and sends nothing.
        if (c.bookID == kAtlas) {
            ASSERT_NO_FATAL_FAILURE(readTo(server, a, 120));
            ASSERT_NO_FATAL_FAILURE(opensOnWithoutAsking(server, b, 120));
            ASSERT_NO_FATAL_FAILURE(readTo(server, a, 118));
            ASSERT_NO_FATAL_FAILURE(opensOnWithoutAsking(server, b, 118));
            break;
        }
        const std::pair<int, double> further = readEpubTo(server, a, 0.5);
        ASSERT_GT(further.second, 0);
        ReaderWindow *window = b.open(kTides);
        EpubReaderView *view = window ? shownEpub(window) : nullptr;
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(spinUntil([&] { return window->model().progressResult().has_value(); }, 30s));
        ASSERT_TRUE(spinUntil([&] { return view->controller().page() == further.first; }, 30s))
            << view->controller().page() << " against " << further.first;
        b.close(kTides);
        const std::pair<int, double> back = readEpubTo(server, a, std::nullopt, true);
        ASSERT_LT(back.second, further.second);
        const qsizetype reports = server.progressReports().size();
        window = b.open(kTides);
        view = window ? shownEpub(window) : nullptr;
        ASSERT_NE(view, nullptr);
        // B's check answers before B is read where it stands: the place it opened at is not
        // where it lands.
        ASSERT_TRUE(spinUntil([&] { return window->model().progressResult().has_value(); }, 30s));
        EXPECT_TRUE(spinUntil([&] { return view->controller().page() == back.first; }, 30s))
            << view->controller().page() << " against " << back.first;
        EXPECT_FALSE(asks(window));
        letSendsEnd(b, window);
        EXPECT_EQ(view->controller().page(), back.first);
        EXPECT_EQ(server.progressReports().size(), reports) << "B sent a place it never moved to";
        EXPECT_TRUE(b.queued(kTides).empty());
        // The screen B shows is A's: the next one is the screen A stepped back from, whatever
        // the opening placed on the way.
        turnPage(view);
        EXPECT_TRUE(b.letTimePassUntil([&] { return server.progressReports().size() > reports; }, 30s));
        EXPECT_EQ(view->controller().page(), further.first);
        EXPECT_NEAR(serverPercent(server, kTides) / 100, further.second, 5e-5) << "B's next screen is not A's next";
        b.close(kTides);
        break;
    }
    case Story::epubReplaced: {
        // B reads into chapter 5 of 6 and lets its download go; the server's file is then
        // replaced under the same id by one with a foreword in front. B's kept location belongs
        // to the old file (in the new one it names chapter 4): the new file opens in the
        // chapter the fraction falls in, sends nothing, and sends the next page the reader turns.
        const std::pair<int, double> read = readEpubTo(server, b, 0.72);
        ASSERT_GT(read.second, 4.0 / 6);
        runTask(b.store->removeDownload(kTides));
        server.library().book(kTides)->files[0].content = foreworded();
        const qsizetype reports = server.progressReports().size();
        ReaderWindow *window = b.open(kTides);
        EpubReaderView *view = window ? shownEpub(window) : nullptr;
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(spinUntil([&] { return window->model().progressResult().has_value(); }, 30s));
        EXPECT_TRUE(spinUntil(
            [&] { return view->controller().currentHref().value_or(QString()).contains(u"chapter-5"_s); }, 30s))
            << view->controller().currentHref().value_or(QString()).toStdString();
        EXPECT_FALSE(asks(window));
        letSendsEnd(b, window);
        EXPECT_EQ(server.progressReports().size(), reports) << "B sent a place it never moved to";
        turnPage(view);
        EXPECT_TRUE(b.letTimePassUntil([&] { return server.progressReports().size() > reports; }, 30s));
        EXPECT_GT(serverPercent(server, kTides) / 100, read.second) << "the page turned went out behind B's place";
        b.close(kTides);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ReadingPositionsTest,
    ::testing::Values(
        Case{"epubAtTheStartOfTheBook", Story::otherAtTheStart, ProgressSyncMode::jump, kTides, 0.86},
        Case{"pdfAtTheStartOfTheBook", Story::otherAtTheStart, ProgressSyncMode::jump, kAtlas, 0.86},
        Case{"pdfAtOnePercent", Story::otherAtTheStart, ProgressSyncMode::ask, kAtlas, 1},
        Case{"pdfOwnSmallPlaceAsk", Story::ownSmallPlace, ProgressSyncMode::ask},
        Case{"pdfOpenedOnlyAsk", Story::openedOnly, ProgressSyncMode::ask},
        Case{"pdfFirstOpeningPageOnJump", Story::firstOpeningPageOn, ProgressSyncMode::jump},
        Case{"pdfFirstOpeningPageOnAsk", Story::firstOpeningPageOn, ProgressSyncMode::ask},
        Case{"pdfJumpedThenPageOnJump", Story::acceptedThenPageOn, ProgressSyncMode::jump},
        Case{"pdfContinuedThenPageOnAsk", Story::acceptedThenPageOn, ProgressSyncMode::ask},
        Case{"pdfClockSetBackAsk", Story::clockBackThenPageOne, ProgressSyncMode::ask},
        Case{"pdfConflictTakenThenReadOnAsk", Story::conflictTakenReadOn, ProgressSyncMode::ask},
        Case{"pdfWindowAcrossAnAccountSwitchAsk", Story::accountSwitched, ProgressSyncMode::ask},
        Case{"pdfFileReplacedWithFewerPagesJump", Story::fileReplaced, ProgressSyncMode::jump},
        Case{"pdfFileReplacedWithFewerPagesAsk", Story::fileReplaced, ProgressSyncMode::ask},
        Case{"pdfWorkingOnlineAgainMeetsANewerPageAsk", Story::offlineEndsInConflict, ProgressSyncMode::ask},
        Case{"pdfKeepingMeetsANewerPageAsk", Story::keptMeetsNewer, ProgressSyncMode::ask},
        Case{"pdfStoredConflictServerWentBackAsk", Story::storedConflictMoved, ProgressSyncMode::ask, kAtlas, 0, 90},
        Case{"pdfStoredConflictServerReadOnAsk", Story::storedConflictMoved, ProgressSyncMode::ask, kAtlas, 0, 140},
        Case{"pdfStoredConflictServerOnThisPageAsk", Story::storedConflictMoved, ProgressSyncMode::ask, kAtlas, 0, 101},
        Case{"pdfServerWentBackAfterItsStartJump", Story::serverWentBack, ProgressSyncMode::jump},
        Case{"pdfServerWentBackAfterItsStartAsk", Story::serverWentBack, ProgressSyncMode::ask},
        Case{"epubServerWentBackAfterItsStartJump", Story::serverWentBack, ProgressSyncMode::jump, kTides},
        Case{"epubServerWentBackAfterItsStartAsk", Story::serverWentBack, ProgressSyncMode::ask, kTides},
        Case{"epubReplacedWithAChapterInFrontAsk", Story::epubReplaced, ProgressSyncMode::ask, kTides}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tobrin
