// Two computers reading one book: two application graphs, each with its own work folders,
// preferences and outbox, signed in to one fake server on 127.0.0.1, each opening the book in a
// real reader window as its user does. A book opened on one must open where the other left it,
// and opening it must never move the server's position.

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

// One computer: its own folders and preferences, the store built as the application builds it,
// and reader windows made through the registry, whose delayed sends wait on manual timers.
class Computer {
public:
    explicit Computer(FakeVellacorServer &server)
        : m_paths(AppPaths::under(m_folder.path()))
    {
        store =
            CatalogStore::production(CatalogEnvironment{m_paths, preferences, std::make_shared<FakeKeychain>(),
                                                        std::make_shared<QNetworkAccessManager>(), Clock::system()});
        auto *environment = new ReaderEnvironment(*store, preferences, m_paths);
        windows = std::make_unique<ReaderWindows>([this, environment](qint64 bookID) -> QWidget * {
            return new ReaderWindow(*store, bookID, environment->readers(),
                                    [timers = timers](std::chrono::milliseconds delay, CancellationToken token) {
                                        return manualSleep(timers, delay, std::move(token));
                                    });
        });
        runTask(store->prepare());
        runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
    }

    ~Computer()
    {
        windows.reset();
        store.reset();
    }

    ReaderWindow *open(qint64 bookID)
    {
        auto *window = qobject_cast<ReaderWindow *>(windows->openOrRaise(bookID));
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(spinUntil([&] { return window->readerView() || !window->model().opening(); }, 30s))
                << window->model().lastError().value_or(QString()).toStdString();
        }
        return window;
    }

    // Closes the window as its user does; the last position goes out at once.
    void close(qint64 bookID)
    {
        QPointer<QWidget> window = windows->window(bookID);
        ASSERT_TRUE(window);
        qobject_cast<ReaderWindow *>(window.data())->closeWindowAction()->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(window.isNull());
        runTask(store->progressWrites());
    }

    // This computer's positions of the book still waiting in its outbox.
    std::vector<ProgressOutboxEntry> queued(qint64 bookID) const
    {
        FileProgressOutbox outbox(std::nullopt, {}, Clock::system(), m_paths);
        std::vector<ProgressOutboxEntry> found;
        for (const ProgressOutboxEntry &entry : outbox.entries()) {
            if (entry.key.bookID == bookID)
                found.push_back(entry);
        }
        return found;
    }

    // Lets every delayed send of this computer's readers go, as time passing would.
    void letPausesPass()
    {
        for (int round = 0; round < 3; ++round) {
            for (const ManualTimers::Timer &timer : timers->timers) {
                if (!timer.token.isCancelled())
                    timer.wake->cancel();
            }
            QTest::qWait(50);
        }
    }

private:
    QTemporaryDir m_folder;
    AppPaths m_paths;

public:
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<CatalogStore> store;
    std::unique_ptr<ReaderWindows> windows; // gone before the store
};

EpubReaderView *shownEpub(ReaderWindow *window)
{
    auto *epub = qobject_cast<EpubReaderView *>(window ? window->readerView() : nullptr);
    EXPECT_NE(epub, nullptr) << (window ? window->model().lastError().value_or(QString()).toStdString() : "")
                             << " opening " << (window && window->model().opening()) << " session "
                             << (window && window->model().session().has_value()) << " account "
                             << (window && window->model().detail().has_value());
    if (!epub)
        return nullptr;
    EXPECT_TRUE(spinUntil([&] { return epub->controller().isReady() && epub->controller().locationsReady(); }, 60s))
        << epub->failure().value_or(QString()).toStdString();
    return epub;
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
