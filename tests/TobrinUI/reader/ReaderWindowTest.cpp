#include "ReaderWindowTesting.h"
#include "TobrinUI/shell/ScriptedMessageBoxes.h"
#include "support/FullDisk.h"
#include "support/PaintWatcher.h"

#include "kit/ApplicationAppearance.h"
#include "kit/CatalogWindowContext.h"
#include "kit/ReaderWindowView.h"
#include "kit/ScreenPlacement.h"
#include "kit/SheetQuestion.h"
#include "reader/ReaderChromeBar.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "reader/pdf/PdfReaderView.h"
#include "shell/CatalogErrorAlert.h"

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPdfDocument>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>

using namespace tobrin;
using namespace tobrin::test;

namespace {

// An EPUB stand-in that can be made to fail; PDF books get the real reader.
struct StandInReaders : StandInReader {
    bool epubUnreadable = false;
};

ReaderFactory standInReaders(std::shared_ptr<StandInReaders> record, std::shared_ptr<PreferenceStore> preferences)
{
    ReaderFactory pdf = standardReaders(std::move(preferences), {});
    return [record, pdf](const ReaderSession &session, std::optional<ReaderJump> jump, ReaderHooks hooks,
                         ReaderChromeBar *bar, ReaderToolbarFader *windowChrome) -> ReaderContent {
        if (session.format != ReaderFormat::epub)
            return pdf(session, std::move(jump), std::move(hooks), bar, windowChrome);
        if (record->epubUnreadable)
            return {};
        return standInReader(record, std::move(hooks), windowChrome, u"epubStandIn"_s);
    };
}

class ReaderWindowViewTest : public ReaderWindowTest {
protected:
    ReaderWindowViewTest()
        : record(std::make_shared<StandInReaders>())
    {
    }

    // A shown window of `bookID` over `store`; deleted by the test or when closed.
    QPointer<ReaderWindow> showWindow(CatalogStore &store, qint64 bookID = 1)
    {
        auto *window = new ReaderWindow(store, bookID, standInReaders(record, defaults), sleeper());
        window->show();
        return window;
    }

    static SheetQuestion *alertOf(ReaderWindow &window) { return window.progressAlert()->box(); }

    // Book 3, "Gamma", a PDF of twelve pages, in a shown and active window of the reader's default
    // size (`window`); its reader once the document is open, else none.
    PdfReaderView *showPdfWindow(CatalogStore &store, QPointer<ReaderWindow> &window)
    {
        script->details[3] = detailOf(listed(3, u"Gamma"_s), {bookFile(31, u"pdf"_s, true)});
        script->contents[31] = makePdf(u"Gamma"_s, 12);
        window = showWindow(store, 3);
        window->resize(ReaderWindow::kDefaultSize);
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window) || !spinUntil([&] { return window->readerView() != nullptr; }))
            return nullptr;
        auto *pdf = qobject_cast<PdfReaderView *>(window->readerView());
        return pdf && spinUntil([&] { return pdf->model()->pageCount() == 12; }) ? pdf : nullptr;
    }

    // Chooses the page layout named `name` from the reader's View menu; false when it has none.
    static bool choosePageLayout(PdfReaderView &pdf, const char *name)
    {
        for (QAction *action : pdf.pageLayoutGroup()->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                action->trigger();
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<StandInReaders> record;
};

ProgressCheckResult aheadResult(qint64 bookID, std::optional<QString> device = std::nullopt)
{
    return ProgressCheckResult{bookID, ProgressCheckOutcome::remoteAhead(0.4, 0.5, std::move(device)), u"Vellacor"_s,
                               std::nullopt, std::nullopt};
}

} // namespace

TEST_F(ReaderWindowViewTest, showsOpeningThenTheReaderOfTheSessionsFormat)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    script->contentHold = std::make_shared<FakeVellacorService::Hold>();
    QPointer<ReaderWindow> window = showWindow(*store);
    EXPECT_EQ(window->size(),
              ReaderWindow::kDefaultSize.boundedTo(roomForWindow(window->screen()->availableGeometry())));
    EXPECT_EQ(window->minimumSize(), ReaderWindow::kMinimumSize);

    ASSERT_TRUE(spinUntil([&] { return window->openingView()->text() == u"Opening Alpha…"_s; }));
    EXPECT_EQ(window->currentContent(), window->openingView());
    EXPECT_EQ(window->windowTitle(), u"Alpha"_s);
    script->contentHold->release();
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));
    EXPECT_EQ(window->readerView()->objectName(), u"epubStandIn"_s);
    EXPECT_EQ(record->windowChrome, &window->model().chrome());
    EXPECT_TRUE(store->openReaderBookIDs().contains(1));
    delete window.data();

    // A PDF book gets the PDF reader, and its actions in the View menu.
    BookDetail pdf = detailOf(listed(3, u"Gamma"_s), {bookFile(31, u"pdf"_s, true)});
    script->details[3] = pdf;
    script->contents[31] = makePdf(u"Gamma"_s);
    window = showWindow(*store, 3);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));
    EXPECT_TRUE(qobject_cast<PdfReaderView *>(window->readerView()));
    EXPECT_TRUE(window->viewMenu()->isEnabled());
    EXPECT_FALSE(window->viewMenu()->actions().isEmpty());
    delete window.data();
}

TEST_F(ReaderWindowViewTest, aFailedOpenShowsItsMessageAsPlainTextAndAnUnreadableSessionSaysSo)
{
    const auto store = makeDeviceStore();
    script->failDetails = true;
    QPointer<ReaderWindow> window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return !window->model().opening(); }));
    EXPECT_EQ(window->currentContent(), window->unavailableView());
    EXPECT_EQ(window->unavailableView()->title(), u"Can’t open this book yet"_s);
    EXPECT_EQ(window->unavailableView()->description(), u"Could not load this book."_s);
    window->model().setLastError(u"<b>x</b>"_s);
    const auto *description = window->unavailableView()->findChild<QLabel *>(u"readerUnavailableDescription"_s);
    EXPECT_EQ(description->text(), u"<b>x</b>"_s);
    EXPECT_EQ(description->textFormat(), Qt::PlainText);
    window->model().setLastError(std::nullopt);
    EXPECT_EQ(window->unavailableView()->description(),
              u"Tobrin opens EPUB and PDF — this one is readable in your Vellacor web reader."_s);

    // A long failure wraps inside the window; "Try Again" opens the book once the server answers.
    window->model().setLastError(u"Vellacor returned a server error (HTTP 500). "_s.repeated(6));
    QApplication::processEvents();
    EXPECT_TRUE(description->wordWrap());
    EXPECT_GT(description->height(), description->fontMetrics().height()) << "on more than one line";
    EXPECT_GT(description->width(), window->unavailableView()->width() / 2) << "not in a narrow column";
    EXPECT_LE(description->geometry().right(), window->unavailableView()->width());
    QPushButton *tryAgain = window->unavailableView()->tryAgainButton();
    ASSERT_TRUE(tryAgain->isVisible());
    EXPECT_EQ(tryAgain->accessibleName(), u"Try Again"_s);
    EXPECT_EQ(window->focusWidget(), tryAgain) << "Space tries again at once";
    script->failDetails = false;
    QTest::keyClick(tryAgain, Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));
    EXPECT_EQ(window->currentContent(), window->readerView());
    delete window.data();

    record->epubUnreadable = true;
    window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return window->model().session().has_value(); }));
    EXPECT_EQ(window->currentContent(), window->unavailableView());
    EXPECT_EQ(window->unavailableView()->title(), u"Can’t open Unsupported here yet"_s);
    EXPECT_FALSE(window->unavailableView()->tryAgainButton()->isVisible()) << "trying again changes nothing";
    delete window.data();
}

TEST_F(ReaderWindowViewTest, aTitleWithTheModifiedMarkerIsShownAsItIs)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    addEpub(4, u"Draft [*] Notes"_s);
    QPointer<ReaderWindow> window = showWindow(*store, 4);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));
    EXPECT_EQ(window->windowHandle()->title(), u"Draft [*] Notes"_s);
    window->setWindowModified(true);
    EXPECT_EQ(window->windowHandle()->title(), u"Draft [*] Notes"_s);
    delete window.data();
}

// The page keys of every PDF layout reach the pages as soon as the book shows, with no click.
TEST_F(ReaderWindowViewTest, thePdfPageKeysMoveInEveryLayoutWithoutAClick)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    // The steps below are for pages as large as the reader's default size shows them.
    QPointer<ReaderWindow> window;
    PdfReaderView *pdf = showPdfWindow(*store, window);
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), pdf->pageView());

    // A page number is where the key leads; 0 asks for a scroll down without a page turn, by a
    // step (Down) or by a screen (Page Down).
    struct Step {
        Qt::Key key;
        int page;
    };
    struct Layout {
        const char *name;
        QList<Step> steps;
    };
    const Layout layouts[] = {
        {"singlePage",
         {{Qt::Key_Right, 2},
          {Qt::Key_Down, 3},
          {Qt::Key_PageDown, 4},
          {Qt::Key_Space, 5},
          {Qt::Key_Left, 4},
          {Qt::Key_Up, 3},
          {Qt::Key_PageUp, 2},
          {Qt::Key_Backspace, 1}}},
        {"continuous",
         {{Qt::Key_Right, 2},
          {Qt::Key_Space, 3},
          {Qt::Key_Left, 2},
          {Qt::Key_Backspace, 1},
          {Qt::Key_Down, 0},
          {Qt::Key_PageDown, 0}}},
        // Spreads: page 1 alone, then 2–3, 4–5…
        {"twoUpContinuous",
         {{Qt::Key_Right, 2},
          {Qt::Key_Space, 4},
          {Qt::Key_Left, 2},
          {Qt::Key_Backspace, 1},
          {Qt::Key_Down, 0},
          {Qt::Key_PageDown, 0}}},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_TRUE(choosePageLayout(*pdf, layout.name));
        pdf->model()->goToPage(1);
        ASSERT_TRUE(spinUntil([&] { return pdf->model()->currentPage() == 1; }));
        QScrollBar *scroll = pdf->pageView()->verticalScrollBar();
        for (const Step &step : layout.steps) {
            SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
            const int before = scroll->value();
            const int pageBefore = pdf->model()->currentPage();
            QTest::keyClick(QApplication::focusWidget(), step.key);
            if (step.page > 0) {
                EXPECT_TRUE(spinUntil([&] { return pdf->model()->currentPage() == step.page; }))
                    << pdf->model()->currentPage();
                continue;
            }
            const int moved = scroll->value() - before;
            if (step.key == Qt::Key_Down)
                EXPECT_EQ(moved, scroll->singleStep());
            else
                EXPECT_EQ(moved, std::min(scroll->pageStep(), scroll->maximum() - before));
            EXPECT_GT(moved, 0);
            EXPECT_LE(pdf->model()->currentPage(), pageBefore + 1);
        }
    }
    delete window.data();
}

TEST_F(ReaderWindowViewTest, laterFailuresShowInADismissibleBar)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    QPointer<ReaderWindow> window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));
    EXPECT_FALSE(window->errorBar()->isVisible());
    QCoreApplication::processEvents();
    const QSize page = window->readerView()->size();
    const auto topOf = [&](QWidget *widget) { return widget->mapTo(window.data(), QPoint(0, 0)); };

    record->hooks.onError(u"<i>page</i> failed"_s);
    EXPECT_TRUE(window->errorBar()->isVisible());
    EXPECT_EQ(window->errorLabel()->text(), u"<i>page</i> failed"_s);
    // Above the page, which makes room for it, and gets the room back once it is dismissed.
    ASSERT_TRUE(spinUntil([&] { return window->readerView()->height() < page.height(); }));
    EXPECT_GT(window->errorBar()->height(), 0);
    EXPECT_EQ(topOf(window->errorBar()) + QPoint(0, window->errorBar()->height()), topOf(window->readerView()));
    EXPECT_EQ(window->readerView()->height(), page.height() - window->errorBar()->height());
    EXPECT_EQ(window->errorBar()->width(), page.width());
    EXPECT_EQ(window->errorLabel()->textFormat(), Qt::PlainText);
    QTest::mouseClick(window->errorBar()->findChild<QToolButton *>(u"readerErrorDismiss"_s), Qt::LeftButton);
    EXPECT_FALSE(window->errorBar()->isVisible());
    EXPECT_TRUE(spinUntil([&] { return window->readerView()->size() == page; }));
    window->model().setLastError(u"Another"_s);
    EXPECT_TRUE(window->errorBar()->isVisible());
    delete window.data();
}

// A place the reader cannot write on a full disk is said in the reader's own bar, never in the
// catalogue window's alert, which would come in front of the reader and take its keyboard.
TEST_F(ReaderWindowViewTest, aPlaceNotWrittenOnAFullDiskIsSaidInTheReaderNeverInTheCatalogue)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    const auto alerts = std::make_shared<ScriptedMessageBoxes>();
    CatalogWindowContext context;
    context.setMessageBoxes(alerts);
    QWidget catalogue;
    new CatalogErrorAlert(*store, context, &catalogue);
    QPointer<ReaderWindow> window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));

    FullDisk disk(FullDisk::Kind::failingWrites, pathIn(u"disk"_s));
    ASSERT_TRUE(disk.ready());
    disk.fill();
    record->hooks.onEpubProgress(epubAt(0.3));
    runTask(store->progressWrites());
    disk.makeRoom();

    ASSERT_TRUE(window->model().lastError());
    EXPECT_TRUE(window->errorBar()->isVisible());
    EXPECT_EQ(window->errorLabel()->text(), *window->model().lastError());
    EXPECT_TRUE(alerts->opened().isEmpty()) << alerts->openedTexts().join(u'\n').toStdString();
    EXPECT_EQ(store->lastError(), std::nullopt);
    delete window.data();
}

// The bar takes its room above a PDF page: the page is laid out again under it, and again once
// it is dismissed, at the page the reader is on, its top still showing, with no move told; a
// page turned as the bar comes stays turned.
TEST_F(ReaderWindowViewTest, theBarTakesItsOwnRoomAboveThePdfPageWhichStaysWhereTheReaderIs)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    QPointer<ReaderWindow> window;
    PdfReaderView *pdf = showPdfWindow(*store, window);
    ASSERT_NE(pdf, nullptr);
    PdfPageView *view = pdf->pageView();
    ReaderMessageBar *bar = window->errorBar();
    const auto inWindow = [&](QWidget *widget) {
        return QRect(widget->mapTo(window.data(), QPoint(0, 0)), widget->size());
    };
    // Whether the reader begins right under the bar, or under the chrome strip without it.
    const auto readerUnder = [&](bool barShown) {
        QWidget *above = barShown ? static_cast<QWidget *>(bar) : window->chromeBar();
        return bar->isVisible() == barShown && inWindow(pdf).top() == inWindow(above).bottom() + 1;
    };

    for (const char *layout : {"continuous", "singlePage"}) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(choosePageLayout(*pdf, layout));
        // A new layout shows the page shown before once it has settled.
        QCoreApplication::processEvents();
        pdf->model()->goToPage(5);
        ASSERT_TRUE(spinUntil([&] { return pdf->model()->currentPage() == 5 && readerUnder(false); }));
        const int pageTop = view->pageRectInViewport(4).top();
        ASSERT_GE(pageTop, 0);
        QSignalSpy moved(view, &PdfPageView::currentPageChanged);

        window->model().setLastError(u"Could not write the position: "_s + QLatin1String(layout));
        ASSERT_TRUE(spinUntil([&] { return readerUnder(true); }));
        EXPECT_LT(inWindow(bar).bottom(), inWindow(view->viewport()).top()) << "the bar hides the page";
        EXPECT_EQ(pdf->model()->currentPage(), 5);
        EXPECT_EQ(view->pageRectInViewport(4).top(), pageTop);

        QTest::mouseClick(bar->dismissButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return readerUnder(false); }));
        EXPECT_EQ(pdf->model()->currentPage(), 5);
        EXPECT_EQ(view->pageRectInViewport(4).top(), pageTop);
        EXPECT_EQ(moved.size(), 0) << "a relayout told a move";

        // Right Arrow as the bar comes back, before its room is made.
        window->model().setLastError(u"Could not write the position again: "_s + QLatin1String(layout));
        QTest::keyClick(view, Qt::Key_Right);
        ASSERT_TRUE(spinUntil([&] { return readerUnder(true); }));
        EXPECT_EQ(pdf->model()->currentPage(), 6);
        EXPECT_NEAR(view->pageRectInViewport(5).top(), pageTop, 1);
        EXPECT_EQ(moved.size(), 1);
        QTest::mouseClick(bar->dismissButton(), Qt::LeftButton);
    }
    delete window.data();
}

TEST_F(ReaderWindowViewTest, theProgressPromptFollowsTheResultAndItsButtonsAct)
{
    struct Case {
        const char *name;
        ProgressCheckOutcome outcome;
        QString message;
        const char *defaultButton; // the further side
    };
    const Case cases[] = {
        {"no device", ProgressCheckOutcome::remoteAhead(0.4, 0.5, std::nullopt), u"Vellacor is ahead (50% vs 40%)."_s,
         "continueFromVellacor"},
        {"a device", ProgressCheckOutcome::remoteAhead(0.4, 0.5, u"Phone"_s),
         u"Vellacor is ahead (50% on Phone vs 40%)."_s, "continueFromVellacor"},
        {"this computer further on", ProgressCheckOutcome::remoteBehind(0.32, 0.17, u"Tobrin on laptop-a"_s),
         u"Vellacor is behind (17% on Tobrin on laptop-a vs 32%)."_s, "keepThisDevice"},
    };
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    QPointer<ReaderWindow> window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window->model().setProgressResult(ProgressCheckResult{1, c.outcome, u"Vellacor"_s, std::nullopt, std::nullopt});
        SheetQuestion *box = alertOf(*window);
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isVisible());
        // Drawn in the reader's own window, over all of it.
        EXPECT_EQ(box->window(), window.data());
        EXPECT_EQ(box->geometry(), window->rect());
        // Shaped as the book page's question: the title names it and the text is the question
        // alone, not a first line saying "Reading progress" again.
        EXPECT_EQ(box->title(), u"Reading progress"_s);
        EXPECT_EQ(box->text(), c.message);
        EXPECT_EQ(box->card()->accessibleName(), u"Reading progress"_s);
        EXPECT_EQ(box->card()->accessibleDescription(), c.message);
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->objectName(), QLatin1String(c.defaultButton));
    }

    // Another book's result, or one that is not ahead, closes it.
    const QPointer<SheetQuestion> shown = alertOf(*window);
    window->model().setProgressResult(aheadResult(2));
    EXPECT_TRUE(!shown || !shown->isVisible());
    window->model().setProgressResult(ProgressCheckResult{1, ProgressCheckOutcome::upToDate(0.5), u"Vellacor"_s});
    EXPECT_FALSE(alertOf(*window));

    // "Continue from Vellacor" accepts and moves the reader.
    window->model().setProgressResult(aheadResult(1));
    auto *remote = alertOf(*window)->findChild<QPushButton *>(u"continueFromVellacor"_s);
    QTest::mouseClick(remote, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !record->jumps.empty(); }));
    EXPECT_EQ(record->jumps.back(), (ReaderJump{1, 0.5}));
    EXPECT_FALSE(window->model().jump()); // handled
    EXPECT_FALSE(alertOf(*window));

    // Escape keeps this device's position and the prompt is gone. The only place kept here is
    // the server's, taken above: nothing this computer read is there to send over it.
    script->progressReceived.clear();
    runTask(coordinator->setReplayEnabled(true));
    store->setAccount(testAccount());
    preferences->setProgressSyncMode(ProgressSyncMode::ask);
    window->model().setProgressResult(aheadResult(1));
    SheetQuestion *box = alertOf(*window);
    ASSERT_TRUE(box);
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return !window->model().progressResult(); }))
        << window->model().lastError().value_or(QString()).toStdString();
    EXPECT_TRUE(script->progressReceived.empty());
    delete window.data();
}

// The question over a PDF reader window, as the app shows it: this computer read to page 3 of
// 12 and the server has another device's 75 %, in Ask mode. Where the question stands, the
// screen shows the question as it draws itself, text and all, in the light and the dark
// appearance; and the pages under it are drawn a few times at most while it waits, never in a
// stream of renders and paints that would hold back the question's own paint.
TEST_F(ReaderWindowViewTest, theProgressQuestionOverAPdfShowsOnTheScreenAndThePagesSettle)
{
    // The platform's palette comes back however the test ends.
    const struct PlatformPalette {
        QPalette palette = QApplication::palette();
        ~PlatformPalette() { QApplication::setPalette(palette); }
    } platform;
    qint64 id = 500;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? ApplicationAppearance::darkPalette() : platform.palette);
        preferences = std::make_shared<DisplayPreferences>(defaults);
        preferences->setProgressSyncMode(ProgressSyncMode::ask);
        const auto store = makeDeviceStore();
        const qint64 fileID = ++id * 10 + 1;
        BookDetail pdf = detailOf(listed(id, u"Gamma"_s), {bookFile(fileID, u"pdf"_s, true)});
        pdf.summary.pageCount = 12;
        pdf.summary.primaryFileType = u"PDF"_s;
        pdf.summary.readProgress = 25.0;
        script->contents[fileID] = makePdf(u"Gamma"_s, 12);
        cacheDetail(pdf);
        savePosition(id, fileID, 0.25, std::nullopt, 3);
        BookDetail ahead = pdf;
        ahead.summary.readProgress = 75.0;
        script->details[id] = ahead;

        QPointer<ReaderWindow> window = showWindow(*store, id);
        ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));
        auto *reader = qobject_cast<PdfReaderView *>(window->readerView());
        ASSERT_NE(reader, nullptr);
        PdfPageView *pages = reader->pageView();
        std::atomic<int> renders = 0;
        pages->setPageRenderer(
            [&renders](QPdfDocument *document, int page, QSize size, QRect band, const std::atomic_bool &) {
                // A page is rendered a band at a time: its first band counts the render.
                if (band.top() == 0)
                    ++renders;
                return PdfPageView::renderBand(document, page, size, band);
            });
        int paints = 0;
        PaintWatcher watcher(pages->viewport(), [&] { ++paints; });

        ASSERT_TRUE(spinUntil([&] { return alertOf(*window) && alertOf(*window)->isVisible(); }));
        SheetQuestion *box = alertOf(*window);
        EXPECT_EQ(box->text(), u"Vellacor is ahead (75% vs 25%)."_s);
        const int rendersBefore = renders;
        const int paintsBefore = paints;
        spinFor(std::chrono::milliseconds(1000));
        // The pages in view and the two a turn goes to, each rendered once, and a paint or two
        // for each and for the window going inactive: no stream of them.
        EXPECT_LE(renders - rendersBefore, 4);
        EXPECT_LE(paints - paintsBefore, 8);

        QScreen *screen = QGuiApplication::primaryScreen();
        const QImage shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        // The card within its rounded corners, where nothing of the scrim shows.
        QWidget *card = box->card();
        const QRect inside = card->rect().adjusted(10, 10, -10, -10);
        const QImage drawn = card->grab(inside).toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area(card->mapToGlobal(inside.topLeft()) - screen->geometry().topLeft(), inside.size());
        ASSERT_TRUE(QRect(QPoint(0, 0), shown.size()).contains(area));
        const QImage there = shown.copy(area);
        EXPECT_EQ(there, drawn) << "the screen shows something other than the question";
        // And what it draws is the question: its text is there, in the text's colour.
        const QRgb ink = box->palette().color(QPalette::WindowText).rgb();
        int inked = 0;
        for (int y = 0; y < there.height(); ++y) {
            for (int x = 0; x < there.width(); ++x)
                inked += there.pixel(x, y) == ink;
        }
        EXPECT_GT(inked, 20);
        delete window.data();
    }
}

TEST_F(ReaderWindowViewTest, minimisingSendsAtOnceButActivationDoesNot)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    runTask(coordinator->setReplayEnabled(true));
    QPointer<ReaderWindow> window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));

    record->hooks.onEpubProgress(epubAt(0.3));
    runTask(store->progressWrites());
    window->activateWindow();
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(script->progressReceived.empty());

    window->showMinimized();
    ASSERT_TRUE(spinUntil([&] { return script->progressReceived.size() == 1; }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(script->progressReceived.size(), 1u);
    delete window.data();
}

TEST_F(ReaderWindowViewTest, closingSendsDetachesTheChromeAndDropsTheMark)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    runTask(coordinator->setReplayEnabled(true));
    QPointer<ReaderWindow> window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));
    EXPECT_EQ(window->model().chrome().window(), window.data());
    QPointer<ReaderToolbarFader> chrome = &window->model().chrome();

    record->hooks.onEpubProgress(epubAt(0.6));
    window->closeWindowAction()->trigger();
    EXPECT_EQ(window->closeWindowAction()->shortcut(), QKeySequence(u"Ctrl+W"_s));
    EXPECT_FALSE(store->openReaderBookIDs().contains(1));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()); // deleted on close
    ASSERT_TRUE(spinUntil([&] { return script->progressReceived.size() == 1; }));
    EXPECT_DOUBLE_EQ(script->progressReceived[0].epubProgress->percentage, 0.6);
}

TEST_F(ReaderWindowViewTest, openOrRaiseKeepsOneWindowPerBook)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    int made = 0;
    ReaderWindows windows([&](qint64 bookID) -> QWidget * {
        ++made;
        return new ReaderWindow(*store, bookID, standInReaders(record, defaults), sleeper());
    });
    QWidget *first = windows.openOrRaise(1);
    QWidget *second = windows.openOrRaise(1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(qobject_cast<ReaderWindow *>(first));
    ASSERT_TRUE(spinUntil([&] { return store->openReaderBookIDs().contains(1); }));
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.window(1), nullptr);
    windows.openOrRaise(1);
    EXPECT_EQ(made, 2);
}

TEST(ReaderWindowViewPercent, roundsHalfAwayFromZeroAndTreatsNotANumberAsZero)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::pair<double, const char *> cases[] = {
        {0.42, "42%"}, {0.425, "43%"}, {0.025, "3%"}, {0.0, "0%"}, {1.0, "100%"}, {std::nan(""), "0%"},
    };
    for (const auto &[fraction, text] : cases)
        EXPECT_EQ(ReaderWindowView::percent(fraction), QString::fromUtf8(text)) << fraction;
    QLocale::setDefault(saved);
}

TEST(ReaderWindowViewConflict, namesTheOtherDeviceBesideItsFigureWhenKnown)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString tail = u" stays on this computer until you choose: Tobrin asks the next time you open the book."_s;
    const std::pair<ProgressCheckOutcome, QString> cases[] = {
        {ProgressCheckOutcome::remoteAhead(0.32, 0.7, std::nullopt),
         u"Vellacor has another position of this book (70%). Yours (32%)"_s + tail},
        {ProgressCheckOutcome::remoteAhead(0.32, 0.7, u"Phone"_s),
         u"Vellacor has another position of this book (70% on Phone). Yours (32%)"_s + tail},
        {ProgressCheckOutcome::remoteBehind(0.32, 0.17, u"Tobrin on laptop-a"_s),
         u"Vellacor has another position of this book (17% on Tobrin on laptop-a). Yours (32%)"_s + tail},
        // A blank name names nothing.
        {ProgressCheckOutcome::remoteAhead(0.32, 0.7, u" "_s),
         u"Vellacor has another position of this book (70%). Yours (32%)"_s + tail},
    };
    for (const auto &[outcome, text] : cases)
        EXPECT_EQ(ReaderWindowView::conflictNotice(outcome), text);
    QLocale::setDefault(saved);
}
