#include "ReaderWindowTesting.h"

#include "reader/ReaderChromeBar.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "reader/pdf/PdfReaderView.h"

#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;

namespace {

// What the EPUB stand-in was given; PDF books get the real reader.
struct StandInReaders {
    ReaderHooks hooks;
    std::vector<std::optional<ReaderJump>> jumps;
    bool epubUnreadable = false;
    ReaderToolbarFader *windowChrome = nullptr;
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
        record->hooks = std::move(hooks);
        record->windowChrome = windowChrome;
        ReaderContent content;
        content.widget = new QWidget;
        content.widget->setObjectName(u"epubStandIn"_s);
        content.setJump = [record](const std::optional<ReaderJump> &next) {
            if (!next)
                return;
            record->jumps.push_back(next);
            if (record->hooks.onJumpHandled)
                record->hooks.onJumpHandled();
        };
        return content;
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

    static QMessageBox *alertOf(ReaderWindow &window) { return window.progressAlert()->box(); }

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
    EXPECT_EQ(window->size(), ReaderWindow::kDefaultSize);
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
    delete window.data();

    script->failDetails = false;
    record->epubUnreadable = true;
    window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return window->model().session().has_value(); }));
    EXPECT_EQ(window->currentContent(), window->unavailableView());
    EXPECT_EQ(window->unavailableView()->title(), u"Can’t open Unsupported here yet"_s);
    delete window.data();
}

TEST_F(ReaderWindowViewTest, laterFailuresShowInADismissibleBar)
{
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    QPointer<ReaderWindow> window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));
    EXPECT_FALSE(window->errorBar()->isVisible());

    record->hooks.onError(u"<i>page</i> failed"_s);
    EXPECT_TRUE(window->errorBar()->isVisible());
    EXPECT_EQ(window->errorLabel()->text(), u"<i>page</i> failed"_s);
    EXPECT_EQ(window->errorLabel()->textFormat(), Qt::PlainText);
    QTest::mouseClick(window->errorBar()->findChild<QToolButton *>(u"readerErrorDismiss"_s), Qt::LeftButton);
    EXPECT_FALSE(window->errorBar()->isVisible());
    window->model().setLastError(u"Another"_s);
    EXPECT_TRUE(window->errorBar()->isVisible());
    delete window.data();
}

TEST_F(ReaderWindowViewTest, theProgressPromptFollowsTheResultAndItsButtonsAct)
{
    struct Case {
        const char *name;
        std::optional<QString> device;
        QString message;
    };
    const Case cases[] = {
        {"no device", std::nullopt, u"Vellacor is ahead (50% vs 40%)."_s},
        {"a device", u"Phone"_s, u"Vellacor is ahead (50% vs 40% on Phone)."_s},
    };
    const auto store = makeDeviceStore();
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    QPointer<ReaderWindow> window = showWindow(*store);
    ASSERT_TRUE(spinUntil([&] { return window->readerView() != nullptr; }));

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window->model().setProgressResult(aheadResult(1, c.device));
        QMessageBox *box = alertOf(*window);
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->text(), u"Reading progress"_s);
        EXPECT_EQ(box->informativeText(), c.message);
    }

    // Another book's result, or one that is not ahead, closes it.
    const QPointer<QMessageBox> shown = alertOf(*window);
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

    // Escape keeps this device's position: queued and reported, then the prompt is gone.
    script->progressReceived.clear();
    runTask(coordinator->setReplayEnabled(true));
    store->setAccount(testAccount());
    preferences->setProgressSyncMode(ProgressSyncMode::ask);
    window->model().setProgressResult(aheadResult(1));
    QMessageBox *box = alertOf(*window);
    ASSERT_TRUE(box);
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return !window->model().progressResult(); }))
        << window->model().lastError().value_or(QString()).toStdString();
    EXPECT_EQ(script->progressReceived.size(), 1u);
    delete window.data();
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
