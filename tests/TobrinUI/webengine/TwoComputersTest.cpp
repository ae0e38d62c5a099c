// Two computers reading one book: two application graphs, each with its own work folders,
// preferences and outbox, signed in to one fake server on 127.0.0.1, each opening the book in a
// real reader window as its user does. A book opened on one must open where the other left it,
// and opening it must never move the server's position.

#include "ReaderComputer.h"

#include "reader/ReaderEnvironment.h"
#include "reader/ReaderWindow.h"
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

#include <QNetworkAccessManager>
#include <QPushButton>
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

enum class Answer { jump, askAtOnce, askLate };

struct Case {
    const char *name;
    qint64 bookID;
    Answer answer;
};

class TwoComputersTest : public ::testing::TestWithParam<Case> { };

// B reads a little first, so that it has a position of its own; A then reads much further.
// B opens the book again: it must land where A stopped, ask first in "ask" mode, and leave
// A's position on the server until B's reader turns a page.
TEST_P(TwoComputersTest, aBookOpensWhereTheOtherComputerLeftItAndOpeningSendsNothing)
{
    const Case c = GetParam();
    const bool epub = c.bookID == kEpub;
    FakeServerOptions options;
    options.concurrentSessions = true;
    FakeVellacorServer server(library(), options);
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
    if (epub) {
        EpubReaderView *view = shownEpub(window);
        ASSERT_NE(view, nullptr);
        EXPECT_NEAR(view->controller().percent(), bPosition, 0.05);
        view->controller().goFraction(0.2);
        ASSERT_TRUE(spinUntil([&] { return view->controller().percent() > 0.15; }, 20s));
        turnPage(view);
        ASSERT_TRUE(spinUntil([&] { return !a.queued(c.bookID).empty(); }, 20s));
        aPosition = a.queued(c.bookID).back().metadata.fraction;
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
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(server, c.bookID) - aPosition) < 1e-9; }, 20s));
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
        ASSERT_TRUE(spinUntil([&] { return std::abs(view->controller().percent() - aPosition) < 0.05; }, 30s))
            << view->controller().percent() << " against " << aPosition;
    } else {
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == 8; }, 30s)) << model->currentPage();
    }
    b.letPausesPass();
    runTask(b.store->progressWrites());
    QTest::qWait(200);
    EXPECT_EQ(server.progressReports().size(), reportsAfterA) << "B's opening moved the server's position";
    EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, 1e-9);
    EXPECT_TRUE(b.queued(c.bookID).empty());

    // B's reader turns a page: now B's place is the book's.
    if (epub)
        turnPage(view);
    else
        model->goToPage(9);
    ASSERT_TRUE(spinUntil([&] { return !b.queued(c.bookID).empty(); }, 20s));
    b.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return serverFraction(server, c.bookID) > aPosition; }, 20s));
    if (!epub) {
        EXPECT_NEAR(serverFraction(server, c.bookID), 9.0 / kPdfPages, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, TwoComputersTest,
    ::testing::Values(Case{"epubJump", kEpub, Answer::jump}, Case{"epubAskAtOnce", kEpub, Answer::askAtOnce},
                      Case{"epubAskLate", kEpub, Answer::askLate}, Case{"pdfJump", kPdf, Answer::jump},
                      Case{"pdfAskAtOnce", kPdf, Answer::askAtOnce}, Case{"pdfAskLate", kPdf, Answer::askLate}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tobrin
