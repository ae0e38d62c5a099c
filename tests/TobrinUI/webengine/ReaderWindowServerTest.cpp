// Reader windows over the whole application graph: the store built as the application builds
// it, signed in to a fake server on 127.0.0.1, the windows made through the registry, a real web
// engine showing a book the test generates, and the positions followed into the outbox file and
// onto the server.

#include "BookFixtures.h"
#include "TobrinUI/store/ProductionStoreTesting.h"
#include "reader/ReaderChromeBar.h"
#include "reader/ReaderEnvironment.h"
#include "reader/ReaderMessageBar.h"
#include "reader/ReaderSettingsPanel.h"
#include "reader/ReaderStateViews.h"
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
#include "support/Json.h"
#include "sync/FileProgressOutbox.h"

#include "support/FakeBookBytes.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/ManualTimers.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include <QAbstractButton>
#include <QDirIterator>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

// Book 1 is an EPUB long enough to turn pages in, book 2 an eight-page PDF.
FakeLibrary twoBooks()
{
    return homeLibrary({readableBook(1, u"Tides"_s, u"epub"_s, makeEpub(u"urn:tides"_s, u"Tides"_s, {}, 4, 24)),
                        readableBook(2, u"Maps"_s, u"pdf"_s, makePdf(u"Maps"_s, 8))});
}

class ReaderWindowServerTest : public TempFolderTest {
protected:
    ReaderWindowServerTest()
        : server(twoBooks())
    {
        store = makeProductionStore(paths(), preferences);
        // As the application does: the readers' environment on the store, the windows made
        // only through the registry, each with the manual timers for its delayed send.
        auto *environment = new ReaderEnvironment(*store, preferences, paths());
        windows =
            std::make_unique<ReaderWindows>([this, environment, timers = reportTimers](qint64 bookID) -> QWidget * {
                return new ReaderWindow(*store, bookID, environment->readers(),
                                        [timers](std::chrono::milliseconds delay, CancellationToken token) {
                                            return manualSleep(timers, delay, std::move(token));
                                        });
            });
    }

    void SetUp() override
    {
        runTask(store->prepare());
        runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
        ASSERT_TRUE(store->account().has_value()) << store->lastError().value_or(QString()).toStdString();
    }

    ReaderWindow *open(qint64 bookID)
    {
        auto *window = qobject_cast<ReaderWindow *>(windows->openOrRaise(bookID));
        EXPECT_NE(window, nullptr);
        return window;
    }

    // Closes the window as the user does and waits until it is gone.
    void close(ReaderWindow *window, qint64 bookID)
    {
        QPointer<ReaderWindow> guarded(window);
        window->closeWindowAction()->trigger();
        // The window deletes itself later, which the test's own event loops never reach.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guarded.isNull());
        EXPECT_EQ(windows->window(bookID), nullptr);
    }

    // The queued or acknowledged outbox entries of the book, newest last, as sent.
    std::vector<ReadingProgressUpdate> outboxUpdates(qint64 bookID) const
    {
        FileProgressOutbox outbox(std::nullopt, {}, Clock::system(), paths());
        std::vector<ReadingProgressUpdate> updates;
        for (const auto &entries : {outbox.acknowledgedEntries(), outbox.entries()}) {
            for (const ProgressOutboxEntry &entry : entries) {
                const ReadingProgressUpdate update = ReadingProgressUpdate::fromJson(JsonReader::parse(entry.payload));
                if (update.bookId == bookID)
                    updates.push_back(update);
            }
        }
        return updates;
    }

    std::optional<QString> outboxCfi(qint64 bookID) const
    {
        const std::vector<ReadingProgressUpdate> updates = outboxUpdates(bookID);
        if (updates.empty() || !updates.back().epubProgress)
            return std::nullopt;
        return updates.back().epubProgress->cfi;
    }

    // The positions the server received for the book, as "cfi" or "page" values.
    QStringList serverPositions(qint64 bookID, const QString &kind, const QString &key) const
    {
        QStringList positions;
        for (const FakeProgressReport &report : server.progressReports()) {
            if (report.bookId == bookID)
                positions << report.body.value(kind).toObject().value(key).toVariant().toString();
        }
        return positions;
    }

    // The window's EPUB reader once it shows the book, and the CFI of the place it opened at
    // (shown, but not queued: opening a book sends nothing).
    std::pair<EpubReaderView *, QString> shownEpub(ReaderWindow *window)
    {
        EXPECT_TRUE(spinUntil([&] { return window->readerView() || !window->model().opening(); }, 30s));
        auto *epub = qobject_cast<EpubReaderView *>(window->readerView());
        EXPECT_NE(epub, nullptr) << window->model().lastError().value_or(QString()).toStdString();
        if (!epub)
            return {nullptr, {}};
        EXPECT_TRUE(spinUntil(
            [&] {
                return epub->controller().isReady() && epub->controller().locationsReady() &&
                    !epub->controller().currentCfi().isEmpty();
            },
            60s));
        EXPECT_FALSE(epub->failure().has_value()) << epub->failure().value_or(QString()).toStdString();
        return {epub, epub->controller().currentCfi()};
    }

    // The files stored on this device for the book (its file-name map aside).
    QStringList storedFiles(qint64 bookID) const
    {
        QStringList files;
        QDirIterator it(paths().dataPath(u"com.morvex.tobrin/Books"_s), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            // The file-name map and its lock are the folder's bookkeeping, not stored books.
            if (file.dir().dirName() == QString::number(bookID) && !file.fileName().startsWith(u".file-names.json"_s))
                files << file.fileName();
        }
        return files;
    }

    FakeVellacorServer server;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<ManualTimers> reportTimers = std::make_shared<ManualTimers>();
    TestStore store;
    std::unique_ptr<ReaderWindows> windows; // gone before the store
};

TEST_F(ReaderWindowServerTest, aTurnedPageIsWrittenAtOnceSentAfterThePauseAndReopenedAt)
{
    ReaderWindow *window = open(1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(open(1), window) << "a second open raises the same window";
    auto [epub, first] = shownEpub(window);
    ASSERT_NE(epub, nullptr);
    EXPECT_EQ(window->windowTitle(), u"Tides"_s);
    EXPECT_TRUE(store->openReaderBookIDs().contains(1));

    // Right Arrow on the page, as the user turns it.
    window->activateWindow();
    epub->webView()->setFocus();
    QWidget *page = epub->webView()->focusProxy();
    ASSERT_TRUE(spinUntil([&] { return page && page->hasFocus(); }));
    const size_t timersBefore = reportTimers->timers.size();
    QTest::keyClick(page, Qt::Key_Right);
    ASSERT_TRUE(spinUntil([&] { return outboxCfi(1) && *outboxCfi(1) != first; }, 20s));
    const QString turned = *outboxCfi(1);
    EXPECT_TRUE(turned.startsWith(u"epubcfi("_s)) << turned.toStdString();

    // Written, not sent: the send waits for the pause.
    ASSERT_TRUE(spinUntil([&] { return reportTimers->timers.size() > timersBefore && reportTimers->onlyRunning(); }));
    EXPECT_FALSE(serverPositions(1, u"epubProgress"_s, u"cfi"_s).contains(turned));
    EXPECT_EQ(reportTimers->onlyRunning()->delay, ReaderWindowStore::kReportDelay);
    reportTimers->onlyRunning()->wake->cancel();
    ASSERT_TRUE(spinUntil([&] { return serverPositions(1, u"epubProgress"_s, u"cfi"_s).contains(turned); }));
    EXPECT_EQ(serverPositions(1, u"epubProgress"_s, u"cfi"_s).constLast(), turned);

    close(window, 1);
    EXPECT_FALSE(store->openReaderBookIDs().contains(1));

    ReaderWindow *again = open(1);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(spinUntil([&] { return again->model().session().has_value() || !again->model().opening(); }, 30s));
    ASSERT_TRUE(again->model().session());
    EXPECT_EQ(again->model().session()->startCFI, turned);
    auto [reopened, at] = shownEpub(again);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(at, turned) << "the reopened book shows the page it was closed on";
    EXPECT_FALSE(again->errorBar()->isVisible());
}

TEST_F(ReaderWindowServerTest, theAppearancePanelOpensFromTheViewMenuAndRestylesThePage)
{
    ReaderWindow *window = open(1);
    ASSERT_NE(window, nullptr);
    auto [epub, first] = shownEpub(window);
    ASSERT_NE(epub, nullptr);
    EXPECT_FALSE(window->model().chrome().pageIsDark());

    QAction *appearance = nullptr;
    for (QAction *action : window->viewMenu()->actions()) {
        if (action->text() == u"Appearance…"_s)
            appearance = action;
    }
    ASSERT_NE(appearance, nullptr);
    appearance->trigger();
    auto *panel = qobject_cast<ReaderSettingsPanel *>(epub->appearancePopup());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(spinUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->width(), ReaderSettingsPanel::panelWidth);
    QAbstractButton *black = panel->themeButton(ReaderTheme::black);
    ASSERT_TRUE(black->isVisible()) << "the panel's controls are on screen, not only an empty frame";

    QTest::mouseClick(black, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return window->model().chrome().pageIsDark(); }));
    EXPECT_TRUE(epub->pageIsDark());
}

// The window's message bar (a failed write, a conflict) takes its own room above the page: the
// page is laid out again smaller while it shows and larger once it is dismissed, each time with
// the text the reader was at still on screen and nothing told or sent; a page turned as the bar
// comes lands, is sent, and stays on screen through both.
TEST_F(ReaderWindowServerTest, theMessageBarTakesItsOwnRoomAndThePageStaysWhereTheReaderIs)
{
    server.library().books.append(readableBook(3, u"Numbers"_s, u"epub"_s, bookWithNumberedParagraphs(400)));
    ReaderWindow *window = open(3);
    ASSERT_NE(window, nullptr);
    auto [epub, opened] = shownEpub(window);
    ASSERT_NE(epub, nullptr);
    ReaderController &controller = epub->controller();
    ReaderWebView *page = epub->webView();
    ReaderMessageBar *bar = window->errorBar();
    const auto inWindow = [&](QWidget *widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };
    // Whether the reader begins right under the bar, or under the chrome strip without it.
    const auto readerUnder = [&](bool barShown) {
        QWidget *above = barShown ? static_cast<QWidget *>(bar) : window->chromeBar();
        return bar->isVisible() == barShown && inWindow(epub).top() == inWindow(above).bottom() + 1;
    };

    // Some screens into the long chapter, where a screen begins inside a paragraph.
    controller.goTo(u"chapter-2.xhtml"_s);
    ASSERT_TRUE(spinUntil([&] { return controller.currentHref().value_or(QString()).contains(u"chapter-2"_s); }, 20s));
    for (int turn = 0; turn < 4; ++turn) {
        QSignalSpy told(&controller, &ReaderController::percentChanged);
        controller.nextPage();
        ASSERT_TRUE(spinUntil([&] { return !told.isEmpty() && !controller.moves().onItsWay(); }, 20s))
            << "turn " << turn;
    }
    ASSERT_TRUE(laidOutAgain(
        *epub, [&] { return readerUnder(false); }, 30s));
    const QList<int> before = shownParagraphs(*epub);
    ASSERT_FALSE(before.isEmpty());

    {
        QSignalSpy told(&controller, &ReaderController::percentChanged);
        window->model().setLastError(u"The position could not be written."_s);
        ASSERT_TRUE(laidOutAgain(
            *epub, [&] { return readerUnder(true); }, 30s));
        EXPECT_LT(inWindow(bar).bottom(), inWindow(page).top()) << "the bar hides the page's first lines";
        const QList<int> shown = shownParagraphs(*epub);
        EXPECT_TRUE(shown.contains(before.first())) << "paragraph " << before.first() << " left: " << listed(shown);

        QTest::mouseClick(bar->dismissButton(), Qt::LeftButton);
        ASSERT_TRUE(laidOutAgain(
            *epub, [&] { return readerUnder(false); }, 30s));
        const QList<int> again = shownParagraphs(*epub);
        EXPECT_TRUE(again.contains(before.first())) << "paragraph " << before.first() << " left: " << listed(again);
        EXPECT_EQ(told.size(), 0) << "a relayout told a place";
    }

    // Right Arrow on the page as the bar comes again: before its room is made, and once the page
    // has been made smaller for it but before it is laid out again.
    window->activateWindow();
    page->setFocus();
    QWidget *keys = page->focusProxy();
    ASSERT_TRUE(spinUntil([&] { return keys && keys->hasFocus(); }));
    for (const bool roomMade : {false, true}) {
        SCOPED_TRACE(roomMade ? "room made" : "room not made");
        const QString from = controller.currentCfi();
        QSignalSpy told(&controller, &ReaderController::percentChanged);
        window->model().setLastError(roomMade ? u"Written later."_s : u"Not written."_s);
        if (roomMade) {
            ASSERT_TRUE(spinUntil([&] { return readerUnder(true); }));
        }
        QTest::keyClick(keys, Qt::Key_Right);
        ASSERT_TRUE(laidOutAgain(
            *epub, [&] { return readerUnder(true) && !told.isEmpty(); }, 30s))
            << "the turn was never told";
        const QString turned = controller.currentCfi();
        EXPECT_EQ(told.size(), 1);
        EXPECT_TRUE(placeShown(*epub, turned)) << "the turn was undone: " << turned.toStdString();
        EXPECT_FALSE(placeShown(*epub, from)) << "the turn was undone: " << from.toStdString();
        EXPECT_TRUE(spinUntil([&] { return outboxCfi(3) == turned; }));

        QTest::mouseClick(bar->dismissButton(), Qt::LeftButton);
        ASSERT_TRUE(laidOutAgain(
            *epub, [&] { return readerUnder(false); }, 30s));
        EXPECT_TRUE(placeShown(*epub, turned)) << turned.toStdString();
        EXPECT_EQ(told.size(), 1) << "a relayout told a place";
    }
}

TEST_F(ReaderWindowServerTest, aPdfMovedToPageFiveEndsWithPageFiveOnTheServer)
{
    ReaderWindow *window = open(2);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() || !window->model().opening(); }, 30s));
    auto *pdf = qobject_cast<PdfReaderView *>(window->readerView());
    ASSERT_NE(pdf, nullptr) << window->model().lastError().value_or(QString()).toStdString();
    ASSERT_TRUE(spinUntil([&] { return pdf->model()->pageCount() == 8; }, 30s)) << pdf->model()->pageCount();

    pdf->model()->goToPage(5);
    ASSERT_TRUE(spinUntil([&] {
        const std::vector<ReadingProgressUpdate> updates = outboxUpdates(2);
        return !updates.empty() && updates.back().pdfProgress && updates.back().pdfProgress->page == 5;
    }));
    EXPECT_DOUBLE_EQ(outboxUpdates(2).back().pdfProgress->percentage, 5.0 / 8.0);

    // Closing sends the last position without waiting for the pause.
    close(window, 2);
    ASSERT_TRUE(spinUntil([&] { return !serverPositions(2, u"pdfProgress"_s, u"page"_s).isEmpty(); }));
    EXPECT_EQ(serverPositions(2, u"pdfProgress"_s, u"page"_s).constLast(), u"5"_s);
    EXPECT_DOUBLE_EQ(server.library().book(2)->readProgress.value_or(0), 62.5);
}

TEST_F(ReaderWindowServerTest, aDownloadThatFailsOnceOpensWithTryAgain)
{
    server.injectFault("GET", u"/api/v1/books/2/content"_s, FakeFault::answering(500), 1);
    ReaderWindow *window = open(2);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !window->model().opening(); }, 30s));
    ASSERT_EQ(window->currentContent(), window->unavailableView());
    EXPECT_TRUE(window->unavailableView()->description().contains(u"HTTP 500"_s))
        << window->unavailableView()->description().toStdString();
    QPushButton *tryAgain = window->unavailableView()->tryAgainButton();
    ASSERT_TRUE(tryAgain->isVisible());

    QTest::mouseClick(tryAgain, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }, 30s))
        << window->model().lastError().value_or(QString()).toStdString();
    auto *pdf = qobject_cast<PdfReaderView *>(window->readerView());
    ASSERT_NE(pdf, nullptr);
    EXPECT_TRUE(spinUntil([&] { return pdf->model()->pageCount() == 8; }, 30s));
    EXPECT_EQ(window->currentContent(), pdf);
    close(window, 2);
}

TEST_F(ReaderWindowServerTest, aDownloadCutShortOrEmptyIsNotKeptAndTryAgainAsksTheServerAgain)
{
    const struct {
        const char *label;
        QString extension;
        FakeFault fault;
        QString said;
    } cuts[] = {
        {"a PDF cut short, its length announced", u"pdf"_s, FakeFault::cutAfter(600), u"Could not reach Vellacor"_s},
        {"a PDF cut short without a length", u"pdf"_s, FakeFault::cutAfter(600, false),
         u"Vellacor returned an incomplete book file."_s},
        {"an EPUB cut short without a length", u"epub"_s, FakeFault::cutAfter(600, false),
         u"Vellacor returned an incomplete book file."_s},
        {"an empty body", u"pdf"_s, FakeFault::cutAfter(0, false), u"Vellacor returned an empty book file."_s},
    };
    qint64 bookID = 10;
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.label);
        ++bookID;
        const QString title = u"Cut "_s + QString::number(bookID);
        server.library().books.append(
            readableBook(bookID, title, cut.extension,
                         cut.extension == u"pdf"_s ? makePdf(title, 4) : makeEpub(u"urn:cut"_s, title, {}, 3, 12)));
        const QString contentPath = u"/api/v1/books/%1/content"_s.arg(bookID);
        server.injectFault("GET", contentPath, cut.fault, 1);

        ReaderWindow *window = open(bookID);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(spinUntil([&] { return !window->model().opening(); }, 30s));
        ASSERT_EQ(window->currentContent(), window->unavailableView());
        EXPECT_TRUE(window->unavailableView()->description().contains(cut.said))
            << window->unavailableView()->description().toStdString();
        EXPECT_EQ(storedFiles(bookID), QStringList());
        const qsizetype askedBefore = server.requestsTo(contentPath).size();

        // Try Again asks the server again and opens what it sends whole. (The network layer may
        // itself send a request again on a connection the server closed, so only the growth counts.)
        QTest::mouseClick(window->unavailableView()->tryAgainButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }, 30s))
            << window->model().lastError().value_or(QString()).toStdString();
        EXPECT_GT(server.requestsTo(contentPath).size(), askedBefore);
        EXPECT_EQ(storedFiles(bookID), QStringList{title + u"."_s + cut.extension});
        close(window, bookID);
    }
}

} // namespace
} // namespace tobrin
