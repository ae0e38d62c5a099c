/*
 * Gives reader tests a whole simulated computer and the helpers that drive its EPUB page. The
 * constructor builds the store over a temporary folder, then the reader environment and window
 * factory that refer to it, and signs in last. Windows opened through the registry send their
 * delayed positions by manual timers, which stand still until a test releases them. The free
 * functions work on a window already opened: shownEpub waits for a usable page, which turnPage and
 * screenStart then need.
 */
#include "ReaderComputer.h"

#include "BookFixtures.h"

#include "reader/ReaderEnvironment.h"
#include "reader/ReaderWindow.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebView.h"
#include "store/CatalogEnvironment.h"
#include "sync/FileProgressOutbox.h"

#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace tobrin::test {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

Computer::Computer(FakeVellacorServer &server, std::shared_ptr<Clock> clock)
    : m_paths(AppPaths::under(m_folder.path()))
{
    store = makeProductionStore(m_paths, preferences, std::make_shared<FakeKeychain>(), std::move(clock));
    environment = new ReaderEnvironment(*store, preferences, m_paths);
    windows = std::make_unique<ReaderWindows>([this](qint64 bookID) -> QWidget * {
        // The factory reads `environment` when a window is made, not when the factory is. The
        // delay function holds the timers by shared pointer, so they stay valid for as long as a
        // reader keeps that function.
        return new ReaderWindow(*store, bookID, environment->readers(),
                                [timers = timers](std::chrono::milliseconds delay, CancellationToken token) {
                                    return manualSleep(timers, delay, std::move(token));
                                });
    });
    // Both tasks run to their end here, so a test starts with a prepared store whose sign-in has
    // been tried.
    runTask(store->prepare());
    runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
}

Computer::~Computer()
{
    // The windows refer to the store, so they go first. The temporary folder is the first member
    // declared, so it is removed after everything that was built over it.
    windows.reset();
    store.reset();
}

ReaderWindow *Computer::open(qint64 bookID)
{
    auto *window = qobject_cast<ReaderWindow *>(windows->openOrRaise(bookID));
    EXPECT_NE(window, nullptr);
    if (window) {
        // A failed opening ends the wait too, rather than using up the 30 seconds, so the window
        // returned may hold no reader.
        EXPECT_TRUE(spinUntil([&] { return window->readerView() || !window->model().opening(); }, 30s))
            << window->model().lastError().value_or(QString()).toStdString();
    }
    return window;
}

void Computer::close(qint64 bookID)
{
    // The QPointer turns null when the window is destroyed, which is how the check below knows
    // that it is really gone.
    QPointer<QWidget> window = windows->window(bookID);
    ASSERT_TRUE(window);
    qobject_cast<ReaderWindow *>(window.data())->closeWindowAction()->trigger();
    // A deleteLater() waits for the event loop; sending the deferred deletions by hand carries it
    // out now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull());
    // Waits for the store's progress writes, so that what a test reads next includes the position
    // sent on closing.
    runTask(store->progressWrites());
}

std::vector<ProgressOutboxEntry> Computer::queued(qint64 bookID) const
{
    // A separate outbox object over the same folders, not the one the store works with.
    FileProgressOutbox outbox(std::nullopt, {}, Clock::system(), m_paths);
    std::vector<ProgressOutboxEntry> found;
    for (const ProgressOutboxEntry &entry : outbox.entries()) {
        if (entry.key.bookID == bookID)
            found.push_back(entry);
    }
    return found;
}

void Computer::letPausesPass()
{
    // Releasing one pause may lead to another being armed, so there are three rounds, each giving
    // the event loop 50 ms. Cancelling `wake` ends a manual sleep; a cancelled `token` means that
    // its caller already gave the sleep up.
    for (int round = 0; round < 3; ++round) {
        for (const ManualTimers::Timer &timer : timers->timers) {
            if (!timer.token.isCancelled())
                timer.wake->cancel();
        }
        QTest::qWait(50);
    }
}

bool Computer::letTimePassUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    // The release sits inside the polled condition, so each poll also frees the timers armed since
    // the one before.
    return spinUntil(
        [&] {
            for (const ManualTimers::Timer &timer : timers->timers) {
                if (!timer.token.isCancelled())
                    timer.wake->cancel();
            }
            return condition();
        },
        timeout);
}

EpubReaderView *shownEpub(ReaderWindow *window)
{
    auto *epub = qobject_cast<EpubReaderView *>(window ? window->readerView() : nullptr);
    EXPECT_NE(epub, nullptr) << (window ? window->model().lastError().value_or(QString()).toStdString() : "")
                             << " opening " << (window && window->model().opening()) << " session "
                             << (window && window->model().session().has_value()) << " account "
                             << (window && window->model().detail().has_value());
    if (!epub)
        return nullptr;
    // On a timeout the test is marked failed but the view is still returned; nullptr means only
    // that no EPUB reader is shown.
    EXPECT_TRUE(spinUntil([&] { return epub->controller().isReady() && epub->controller().locationsReady(); }, 60s))
        << epub->failure().value_or(QString()).toStdString();
    return epub;
}

void turnPage(EpubReaderView *epub)
{
    epub->window()->activateWindow();
    epub->webView()->setFocus();
    // Qt WebEngine takes keyboard input in a child widget, the view's focus proxy, so the key must
    // go there and only once it has focus.
    QWidget *page = epub->webView()->focusProxy();
    ASSERT_TRUE(spinUntil([&] { return page && page->hasFocus(); }));
    QTest::keyClick(page, Qt::Key_Right);
}

FakeServerOptions roundingServer()
{
    // With two decimals, 41.237 % comes back as 41.24 %: 0.00003 off as a fraction, within kKept.
    FakeServerOptions options;
    options.concurrentSessions = true;
    options.progressDecimals = 2;
    return options;
}

double serverFraction(FakeVellacorServer &server, qint64 bookID)
{
    // A stored 40 gives 0.4; a book without a position gives 0, just like one at its start.
    return server.library().book(bookID)->readProgress.value_or(0) / 100.0;
}

QString screenStart(EpubReaderView *view, int screensOn)
{
    // The chapter's screens lie side by side, so a screen is a horizontal range: with the
    // container at 0 and 800 wide, screensOn 1 looks for text starting from 799 up to, but not
    // including, 1599. Text rectangles are relative to the iframe, hence the added `at.left`. The
    // first match in document order wins, and the caret lookup finds where in its text node that
    // line begins, falling back to the node's start. At most 48 characters come back.
    const QString script = uR"((function (screensOn) {
  var frame = document.querySelector("iframe");
  if (!frame || !frame.contentDocument || !frame.contentDocument.body) return "";
  var box = (document.querySelector(".epub-container") || frame.parentElement).getBoundingClientRect();
  var left = box.left + screensOn * box.width;
  var right = left + box.width;
  var at = frame.getBoundingClientRect();
  var doc = frame.contentDocument;
  var walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  for (var node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim()) continue;
    var range = doc.createRange();
    range.selectNodeContents(node);
    var rects = range.getClientRects();
    for (var i = 0; i < rects.length; ++i) {
      var r = rects[i];
      var x = r.left + at.left;
      if (r.width <= 0 || x < left - 1 || x >= right - 1) continue;
      var caret = doc.caretRangeFromPoint(r.left + 1, r.top + r.height / 2);
      var offset = caret && caret.startContainer === node ? caret.startOffset : 0;
      return node.data.substr(offset, 48);
    }
  }
  return "";
})(%1))"_s.arg(screensOn);
    return runInPage(*view->webView(), script).toString();
}

} // namespace tobrin::test
