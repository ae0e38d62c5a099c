// Two computers reading one book: two application graphs, each with its own work folders,
// preferences and outbox, signed in to one fake server on 127.0.0.1 that keeps positions to two
// decimals of a per cent, each opening the book in a real reader window as its user does. A book
// opened on one must open on the very screen or page where the other left it, opening it must
// never move the server's position, and when both read at once the further place is never lost.

#include "ReaderComputer.h"

#include "kit/ReaderWindowView.h"
#include "reader/ReaderEnvironment.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/ReaderWindows.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderModel.h"
#include "reader/pdf/PdfReaderView.h"
#include "store/CatalogEnvironment.h"
#include "store/CatalogStore.h"
#include "store/DisplayPreferences.h"
#include "sync/FileProgressOutbox.h"

#include "support/FakeBookBytes.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/ManualTimers.h"
#include "support/RunTask.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

constexpr qint64 kEpub = 1;
constexpr qint64 kPdf = 2;
constexpr int kPdfPages = 13;

FakeLibrary library()
{
    return homeLibrary({readableBook(kEpub, u"Tides"_s, u"epub"_s, makeEpub(u"urn:tides"_s, u"Tides"_s, {}, 6, 24)),
                        readableBook(kPdf, u"Maps"_s, u"pdf"_s, makePdf(u"Maps"_s, kPdfPages))});
}

PdfReaderModel *shownPdf(ReaderWindow *window)
{
    auto *pdf = qobject_cast<PdfReaderView *>(window ? window->readerView() : nullptr);
    EXPECT_NE(pdf, nullptr) << (window ? window->model().lastError().value_or(QString()).toStdString() : "");
    if (!pdf)
        return nullptr;
    EXPECT_TRUE(spinUntil([&] { return pdf->model()->pageCount() == kPdfPages; }, 30s));
    return pdf->model();
}

void turnPage(EpubReaderView *epub)
{
    epub->window()->activateWindow();
    epub->webView()->setFocus();
    QWidget *page = epub->webView()->focusProxy();
    ASSERT_TRUE(spinUntil([&] { return page && page->hasFocus(); }));
    QTest::keyClick(page, Qt::Key_Right);
}

double serverFraction(FakeVellacorServer &server, qint64 bookID)
{
    return server.library().book(bookID)->readProgress.value_or(0) / 100.0;
}

// The server keeps two decimals of a per cent: a fraction comes back within this of itself.
constexpr double kKept = 0.00005;

FakeServerOptions roundingServer()
{
    FakeServerOptions options;
    options.concurrentSessions = true;
    options.progressDecimals = 2;
    return options;
}

enum class Answer { jump, askAtOnce, askLate };

struct Case {
    const char *name;
    qint64 bookID;
    Answer answer;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class TwoComputersTest : public ::testing::TestWithParam<Case> { };

// B reads a little first, so that it has a position of its own; A then reads much further.
// B opens the book again: it must land where A stopped, ask first in "ask" mode, and leave
// A's position on the server until B's reader turns a page.
TEST_P(TwoComputersTest, aBookOpensWhereTheOtherComputerLeftItAndOpeningSendsNothing)
{
    const Case c = GetParam();
    const bool epub = c.bookID == kEpub;
    FakeVellacorServer server(library(), roundingServer());
    Computer a(server);
    Computer b(server);
    ASSERT_TRUE(a.store->account() && b.store->account());
    b.store->displayPreferences().setProgressSyncMode(c.answer == Answer::jump ? ProgressSyncMode::jump
                                                                               : ProgressSyncMode::ask);

    // B: a page or two in.
    ReaderWindow *window = b.open(c.bookID);
    ASSERT_NE(window, nullptr);
    if (epub) {
        EpubReaderView *view = shownEpub(window);
        ASSERT_NE(view, nullptr);
        turnPage(view);
        ASSERT_TRUE(spinUntil([&] { return !b.queued(c.bookID).empty(); }, 20s));
    } else {
        PdfReaderModel *model = shownPdf(window);
        ASSERT_NE(model, nullptr);
        model->goToPage(2);
        ASSERT_TRUE(spinUntil([&] { return !b.queued(c.bookID).empty(); }, 20s));
    }
    b.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return serverFraction(server, c.bookID) > 0; }, 20s));
    const double bPosition = serverFraction(server, c.bookID);

    // A: opens where B left it, then reads on. Its opening sends nothing.
    const qsizetype reportsBeforeA = server.progressReports().size();
    window = a.open(c.bookID);
    ASSERT_NE(window, nullptr);
    double aPosition = 0;
    int aScreen = 0;
    if (epub) {
        EpubReaderView *view = shownEpub(window);
        ASSERT_NE(view, nullptr);
        EXPECT_NEAR(view->controller().percent(), bPosition, 0.05);
        view->controller().goFraction(0.2);
        ASSERT_TRUE(spinUntil([&] { return view->controller().percent() > 0.15; }, 20s));
        turnPage(view);
        ASSERT_TRUE(spinUntil([&] { return !a.queued(c.bookID).empty(); }, 20s));
        aPosition = a.queued(c.bookID).back().metadata.fraction;
        aScreen = view->controller().page();
        EXPECT_GT(aPosition, 0.2);
    } else {
        PdfReaderModel *model = shownPdf(window);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == 2; }, 20s)) << model->currentPage();
        model->goToPage(8);
        ASSERT_TRUE(spinUntil([&] { return !a.queued(c.bookID).empty(); }, 20s));
        aPosition = 8.0 / kPdfPages;
    }
    a.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(server, c.bookID) - aPosition) < kKept; }, 20s));
    const qsizetype reportsAfterA = server.progressReports().size();
    EXPECT_EQ(reportsAfterA, reportsBeforeA + 1) << "A's opening sent a position of its own";

    // B opens again at its own place; the server knows a further one.
    window = b.open(c.bookID);
    ASSERT_NE(window, nullptr);
    EpubReaderView *view = epub ? shownEpub(window) : nullptr;
    PdfReaderModel *model = epub ? nullptr : shownPdf(window);
    ASSERT_TRUE(view || model);
    if (c.answer != Answer::jump) {
        auto *proceed = window->findChild<QPushButton *>(u"continueFromVellacor"_s);
        ASSERT_TRUE(spinUntil(
            [&] {
                proceed = window->findChild<QPushButton *>(u"continueFromVellacor"_s);
                return proceed && proceed->isVisible();
            },
            20s))
            << "B asks before it moves";
        if (c.answer == Answer::askLate) {
            b.letPausesPass();
            QTest::qWait(200);
            EXPECT_EQ(server.progressReports().size(), reportsAfterA) << "B's opening was sent while it asked";
        }
        QTest::mouseClick(proceed, Qt::LeftButton);
    }
    if (epub) {
        // The very screen A left, though the server's figure is a hair off A's.
        ASSERT_TRUE(spinUntil([&] { return view->controller().page() == aScreen; }, 30s))
            << view->controller().page() << " against " << aScreen;
    } else {
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == 8; }, 30s)) << model->currentPage();
    }
    b.letPausesPass();
    runTask(b.store->progressWrites());
    QTest::qWait(200);
    EXPECT_EQ(server.progressReports().size(), reportsAfterA) << "B's opening moved the server's position";
    EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, kKept);
    EXPECT_TRUE(b.queued(c.bookID).empty());

    // B's reader turns a page: now B's place is the book's.
    if (epub)
        turnPage(view);
    else
        model->goToPage(9);
    ASSERT_TRUE(spinUntil([&] { return !b.queued(c.bookID).empty(); }, 20s));
    b.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return serverFraction(server, c.bookID) > aPosition + kKept; }, 20s));
    if (!epub) {
        EXPECT_NEAR(serverFraction(server, c.bookID), 9.0 / kPdfPages, kKept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, TwoComputersTest,
    ::testing::Values(Case{"epubJump", kEpub, Answer::jump}, Case{"epubAskAtOnce", kEpub, Answer::askAtOnce},
                      Case{"epubAskLate", kEpub, Answer::askLate}, Case{"pdfJump", kPdf, Answer::jump},
                      Case{"pdfAskAtOnce", kPdf, Answer::askAtOnce}, Case{"pdfAskLate", kPdf, Answer::askLate}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

struct RaceCase {
    const char *name;
    qint64 bookID;
    bool keepsThisDevice; // the answer to B's question
};

void PrintTo(const RaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadingRaceTest : public ::testing::TestWithParam<RaceCase> { };

// A and B read at once. A reads a little and sends it; B, open all the while, reads further and
// its send meets A's position: B's window says so once, and its position waits on B. B's next
// opening asks with B's side first; the default keeps B's further place and sends it, and
// answering "Continue from Vellacor" instead takes B to A's place by choice.
TEST_P(ReadingRaceTest, theFurtherPlaceIsNeverLostAndTheQuestionSaysWhoIsAhead)
{
    const RaceCase c = GetParam();
    const bool epub = c.bookID == kEpub;
    FakeVellacorServer server(library(), roundingServer());
    Computer a(server);
    Computer b(server);
    ASSERT_TRUE(a.store->account() && b.store->account());
    b.store->displayPreferences().setProgressSyncMode(ProgressSyncMode::ask);

    ReaderWindow *aWindow = a.open(c.bookID);
    ReaderWindow *bWindow = b.open(c.bookID);
    ASSERT_TRUE(aWindow && bWindow);
    EpubReaderView *aView = epub ? shownEpub(aWindow) : nullptr;
    EpubReaderView *bView = epub ? shownEpub(bWindow) : nullptr;
    PdfReaderModel *aModel = epub ? nullptr : shownPdf(aWindow);
    PdfReaderModel *bModel = epub ? nullptr : shownPdf(bWindow);
    ASSERT_TRUE(epub ? aView && bView : aModel && bModel);
    // Where a reader reads to: a jump, then a page turned by the reader (a jump alone is not sent).
    const auto readTo = [&](Computer &computer, EpubReaderView *view, PdfReaderModel *model, double fraction,
                            int page) {
        const std::size_t before = computer.queued(c.bookID).size();
        const double last = before ? computer.queued(c.bookID).back().metadata.fraction : -1;
        if (view) {
            // A jump made before the book's locations are known lands by its chapter alone, and
            // a slow machine may still be counting them.
            ASSERT_TRUE(spinUntil([&] { return view->controller().locationsReady(); }, 60s));
            view->controller().goFraction(fraction);
            ASSERT_TRUE(spinUntil([&] { return std::abs(view->controller().percent() - fraction) < 0.05; }, 20s))
                << view->controller().percent() << " for " << fraction;
            turnPage(view);
        } else {
            model->goToPage(page);
        }
        ASSERT_TRUE(spinUntil(
            [&] {
                const auto queued = computer.queued(c.bookID);
                return !queued.empty() && (queued.size() != before || queued.back().metadata.fraction != last);
            },
            20s));
    };

    // A reads a little and sends it.
    ASSERT_NO_FATAL_FAILURE(readTo(a, aView, aModel, 0.12, 3));
    const double aPosition = a.queued(c.bookID).back().metadata.fraction;
    const int aPlace = epub ? aView->controller().page() : 3;
    a.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(server, c.bookID) - aPosition) < kKept; }, 20s));

    // B reads further; its send meets A's position and is held, and B's window says so.
    ASSERT_NO_FATAL_FAILURE(readTo(b, bView, bModel, 0.3, 6));
    b.letPausesPass();
    ASSERT_TRUE(spinUntil([&] { return bWindow->model().lastError().has_value(); }, 20s));
    const QString notice = *bWindow->model().lastError();
    EXPECT_TRUE(notice.startsWith(u"Vellacor has another position of this book ("_s)) << notice.toStdString();
    EXPECT_TRUE(bWindow->errorBar()->isVisible());
    EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, kKept);

    // Said once: B reads on and sends again, and nothing more is said.
    QSignalSpy said(&bWindow->model(), &ReaderWindowStore::lastErrorChanged);
    ASSERT_NO_FATAL_FAILURE(readTo(b, bView, bModel, 0.4, 7));
    b.letPausesPass();
    runTask(b.store->progressWrites());
    QTest::qWait(200);
    EXPECT_EQ(said.count(), 0) << bWindow->model().lastError().value_or(QString()).toStdString();
    const double bPosition = b.queued(c.bookID).back().metadata.fraction;
    ASSERT_GT(bPosition, aPosition + 0.1);
    b.close(c.bookID);
    EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, kKept) << "B's held position was sent";

    // B opens again at its own place and asks, its own further place first.
    bWindow = b.open(c.bookID);
    ASSERT_NE(bWindow, nullptr);
    bView = epub ? shownEpub(bWindow) : nullptr;
    bModel = epub ? nullptr : shownPdf(bWindow);
    ASSERT_TRUE(bView || bModel);
    const auto bStands = [&] { return bView ? bView->controller().page() : bModel->currentPage(); };
    QMessageBox *question = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            question = bWindow->progressAlert()->box();
            return question && question->isVisible();
        },
        20s));
    EXPECT_EQ(question->informativeText(),
              u"Vellacor is behind ("_s + ReaderWindowView::percent(aPosition) + u" vs "_s +
                  ReaderWindowView::percent(bPosition) + u")."_s);
    auto *keep = question->findChild<QPushButton *>(u"keepThisDevice"_s);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(question->defaultButton(), keep);
    // At B's own place (its window had a message bar then, so a page may break a little
    // earlier now).
    const int opened = bStands();
    if (bView)
        EXPECT_NEAR(bView->controller().percent(), bPosition, 0.05);
    else
        EXPECT_EQ(opened, 7);

    if (c.keepsThisDevice) {
        // The default, as Return gives it: B's further place goes to the server.
        QTest::keyClick(question, Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(server, c.bookID) - bPosition) < kKept; }, 20s))
            << serverFraction(server, c.bookID) << " against " << bPosition;
        EXPECT_EQ(bStands(), opened);
    } else {
        QTest::mouseClick(question->findChild<QPushButton *>(u"continueFromVellacor"_s), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return bStands() == aPlace; }, 30s)) << bStands() << " against " << aPlace;
        b.letPausesPass();
        runTask(b.store->progressWrites());
        QTest::qWait(200);
        EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, kKept);
    }
    EXPECT_TRUE(spinUntil([&] { return b.queued(c.bookID).empty(); }, 20s));
    b.close(c.bookID);
}

INSTANTIATE_TEST_SUITE_P(Positions, ReadingRaceTest,
                         ::testing::Values(RaceCase{"epubKeep", kEpub, true}, RaceCase{"epubContinue", kEpub, false},
                                           RaceCase{"pdfKeep", kPdf, true}, RaceCase{"pdfContinue", kPdf, false}),
                         [](const ::testing::TestParamInfo<RaceCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tobrin
