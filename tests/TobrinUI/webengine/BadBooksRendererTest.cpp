// Damaged, huge and costly books opened as their reader opens them: what the renderer is given
// to lay out and draw is bounded, a page that is not stuck is left alone, and a renderer that
// ends or a chapter slow to lay out is told.

#include "BadBooks.h"
#include "BookFixtures.h"
#include "ReaderComputer.h"

#include "reader/ReaderWindow.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/EpubZipReader.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderRendererWatch.h"
#include "reader/epub/ReaderWebView.h"
#include "support/OffThread.h"

#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

// What gets past the weighing of a part is bounded while the page lays it out and once it is
// drawn: a drawn page that answers nothing, or a layout not drawn within its limit, stops the
// page, which starts again on that part's message; a jump
// lands by the spine's estimate without waiting for the location map. In each, the renderer
// stays under a gigabyte and comes back to rest, and the keys and the contents reach the rest of
// the book. (The limits are cut short here; the renderer's own time is what they count.)
TEST_F(BadBooksTest, WhatGetsPastTheWeighingIsBoundedAndTheReaderGoesOn)
{
    using namespace std::chrono;
    const auto renderer = [&] { return epub->webView()->page()->renderProcessPid(); };
    // Whether the renderer comes to use less than a fifth of a core for a second before it has
    // spent more than a stopped page may.
    const auto comesToRest = [&] {
        return spinWhileTheRendererWorks(*epub, [&] {
            const qint64 pid = renderer();
            const std::optional<ReaderRendererWatch::Usage> before = ReaderRendererWatch::usageOf(pid);
            spinFor(1s);
            const std::optional<ReaderRendererWatch::Usage> after = ReaderRendererWatch::usageOf(pid);
            return before && after && renderer() == pid && after->cpu - before->cpu < 200ms;
        });
    };
    const auto intoTheSecond = [&] { turnTo(u"chapter-2"_s); };
    struct Case {
        const char *name;
        QByteArray book;
        std::function<void()> go;    // what the reader does once the book is open
        QString lands;               // the part it then stands in
        std::optional<QString> text; // and what that part shows, when it is the part's message
        QString next;                // the part a key then reaches
    };
    const Case cases[] = {
        {"a drawn part that leaves the page answering nothing", bookWithChapter(3, 2, std::nullopt),
         [&] {
             intoTheSecond();
             // Once it is drawn the page's own script holds it for ever, as a layout nobody
             // asked for would.
             ASSERT_TRUE(
                 runInPage(*epub->webView(), u"window.setTimeout(function () { for (;;) {} }, 0); true"_s).toBool());
         },
         u"chapter-2"_s, unshowable, u"chapter-3"_s},
        {"a layout that never ends", bookWithChapter(3, 2, std::nullopt),
         [&] {
             // The page's own hook holds the part in a loop that never ends, as a layout that
             // never ends would.
             ASSERT_TRUE(runInPage(*epub->webView(), uR"js((function () {
                 window.TobrinReader.sections.beforeReading = function (href) {
                     if (href.indexOf("chapter-2") >= 0) for (;;) {}
                     return null;
                 };
                 return true;
             })())js"_s)
                             .toBool());
             intoTheSecond();
         },
         u"chapter-2"_s, unshowable, u"chapter-3"_s},
        {"a renderer past its memory bound", bookWithChapter(3, 2, std::nullopt),
         [&] {
             intoTheSecond();
             // The bound brought below what any renderer holds, until the page has been stopped.
             ReaderRendererWatch &watch = epub->controller().rendererWatch();
             watch.setMemoryLimit(0);
             ASSERT_TRUE(spinUntil([&] { return !epub->controller().partsLeftOut().isEmpty(); }, 20s));
             watch.setMemoryLimit(ReaderRendererWatch::defaultMemoryLimit);
         },
         u"chapter-2"_s, unshowable, u"chapter-3"_s},
        {"ten thousand chapters and a jump to the middle",
         [] {
             QList<FixtureChapter> chapters = shortChapters(10000);
             return makeZip(fixtureBookEntries(chapters));
         }(),
         [&] {
             epub->setJump(ReaderJump{epub->session().bookID, 0.5});
         },
         u"chapter-5001"_s, std::nullopt, u"chapter-5002"_s},
    };
    qint64 bookID = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openSettled(++bookID, c.book));
        ASSERT_EQ(epub->failure(), std::nullopt);
        page = focusedPage(*window, *epub);
        ReaderController &controller = epub->controller();
        ASSERT_TRUE(spinWhileTheRendererWorks(
            *epub, [&] { return controller.hasPosition() && !controller.moves().onItsWay(); }));
        controller.rendererWatch().setLayoutLimit(3s);
        controller.rendererWatch().setAnswerLimit(2s);
        controller.rendererWatch().setRestInterval(250ms);

        ASSERT_NO_FATAL_FAILURE(c.go());
        ASSERT_TRUE(spinWhileTheRendererWorks(*epub, [&] { return showsFile(*epub, c.lands + u".xhtml"_s); }))
            << controller.currentHref().value_or(QString()).toStdString();
        if (c.text) {
            // The page was stopped and started again on the part's message.
            ASSERT_TRUE(spinWhileTheRendererWorks(*epub, [&] {
                return controller.partsLeftOut().contains(c.lands + u".xhtml"_s) && !controller.restartingPage() &&
                    !controller.moves().onItsWay();
            }));
            EXPECT_TRUE(spinUntil([&] { return shownText(*epub) == *c.text; }, 10s))
                << shownText(*epub).left(80).toStdString();
            EXPECT_TRUE(comesToRest());
        } else {
            // Landed by the spine's estimate, before the map of the book is made (the page
            // makes it meanwhile, which is work that moves on).
            EXPECT_FALSE(controller.locationsReady());
            EXPECT_NEAR(controller.percent(), 0.5, 0.001);
        }
        const std::optional<ReaderRendererWatch::Usage> usage = ReaderRendererWatch::usageOf(renderer());
        ASSERT_TRUE(usage.has_value());
        EXPECT_LT(usage->residentBytes, ReaderRendererWatch::defaultMemoryLimit);

        page = focusedPage(*window, *epub);
        const QString before = controller.currentCfi();
        QTest::keyClick(page, Qt::Key_Right);
        ASSERT_TRUE(spinWhileTheRendererWorks(*epub, [&] {
            return controller.currentCfi() != before && showsFile(*epub, c.next + u".xhtml"_s);
        })) << controller.currentHref().value_or(QString()).toStdString();
        pickInContents(window->viewMenu()->actions(), *epub, u"Chapter 1"_s);
        EXPECT_TRUE(spinWhileTheRendererWorks(*epub, [&] { return showsFile(*epub, u"chapter-1.xhtml"_s); }));
        EXPECT_FALSE(window->errorBar()->isVisible());
        computer.close(bookID);
    }
}

// A drawn chapter that is not stuck is never stopped for the time it takes: one that keeps the
// renderer busy while the page answers (an endless animation, a slow repaint), and one whose
// renderer the system gives no time at all for longer than a stuck page is given. Each stays
// shown, and the keys go on from it.
TEST_F(BadBooksTest, ADrawnPageThatIsNotStuckIsNeverStoppedForItsTime)
{
    using namespace std::chrono;
    constexpr milliseconds answerLimit = 2s;
    constexpr milliseconds restInterval = 250ms;
    QList<FixtureChapter> chapters = shortChapters(3);
    chapters[1].document.replace(
        "</title>",
        "</title><style>@keyframes turn { from { transform: rotate(0deg) } to { transform: "
        "rotate(360deg) } } p span { display: inline-block; animation: turn 0.3s linear infinite; }</style>");
    chapters[1].document.replace("<p>Chapter 2 text.</p>",
                                 "<p>Chapter 2 text.</p><p>" + QByteArray("<span>*</span> ").repeated(400) + "</p>");
    const QByteArray book = makeZip(fixtureBookEntries(chapters));

    const auto busyWhileAnswering = [&] {
        ReaderRendererWatch &watch = epub->controller().rendererWatch();
        // Besides the animation, the page's own script keeps a core busy in slices, as a slow
        // repaint does on a machine without a GPU, and answers between them.
        ASSERT_TRUE(runInPage(*epub->webView(), uR"js((function () {
            window.tobrinBusy = window.setInterval(function () {
                var end = Date.now() + 150;
                while (Date.now() < end) {}
            }, 0);
            return true;
        })())js"_s)
                        .toBool());
        const qint64 pid = epub->webView()->page()->renderProcessPid();
        const std::optional<ReaderRendererWatch::Usage> start = ReaderRendererWatch::usageOf(pid);
        ASSERT_TRUE(start.has_value());
        const qint64 answered = watch.answers();
        // Until the page has spent more of its own time than a layout may, and has answered the
        // watch all along.
        ASSERT_TRUE(spinWhileTheRendererWorks(*epub, [&] {
            const std::optional<ReaderRendererWatch::Usage> now = ReaderRendererWatch::usageOf(pid);
            return !now || !epub->controller().partsLeftOut().isEmpty() ||
                (now->cpu - start->cpu > watch.layoutLimit() && watch.answers() >= answered + 8);
        }));
        EXPECT_EQ(epub->controller().partsLeftOut(), QStringList{});
        runInPage(*epub->webView(), u"window.clearInterval(window.tobrinBusy); true"_s);
    };
    const auto frozen = [&] {
        ReaderRendererWatch &watch = epub->controller().rendererWatch();
        // The watch's looks, counted where it reads the renderer: it looks no more often than
        // its interval, so these many outlast the answer limit several times on any clock.
        const auto looks = std::make_shared<int>(0);
        watch.setUsageSource([looks](qint64 pid) {
            ++*looks;
            return ReaderRendererWatch::usageOf(pid);
        });
        const int looksPastTheLimit = int(3 * answerLimit / restInterval);
        const qint64 pid = epub->webView()->page()->renderProcessPid();
        const qint64 answered = watch.answers();
        ASSERT_EQ(kill(pid_t(pid), SIGSTOP), 0);
        const std::shared_ptr<void> resumed(nullptr, [pid](void *) { kill(pid_t(pid), SIGCONT); });
        const int start = *looks;
        ASSERT_TRUE(spinUntil([&] { return *looks >= start + looksPastTheLimit; }, 30 * answerLimit));
        EXPECT_EQ(epub->controller().partsLeftOut(), QStringList{});
        ASSERT_EQ(kill(pid_t(pid), SIGCONT), 0);
        // The question put while it was held is answered once it runs again.
        EXPECT_TRUE(spinUntil([&] { return watch.answers() > answered; }, 30 * answerLimit));
    };
    const struct {
        const char *name;
        std::function<void()> hold;
    } cases[] = {
        {"busy while it answers", busyWhileAnswering},
        {"held by the system, given no time", frozen},
    };
    qint64 bookID = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openSettled(++bookID, book));
        ASSERT_EQ(epub->failure(), std::nullopt);
        page = focusedPage(*window, *epub);
        ReaderController &controller = epub->controller();
        ReaderRendererWatch &watch = controller.rendererWatch();
        watch.setLayoutLimit(3s);
        watch.setAnswerLimit(answerLimit);
        watch.setRestInterval(restInterval);
        ASSERT_NO_FATAL_FAILURE(turnTo(u"chapter-2"_s));
        ASSERT_TRUE(spinUntil(
            [&] { return shownText(*epub).startsWith(u"Chapter 2"_s) && !controller.moves().onItsWay(); }, 20s));
        const qint64 pid = epub->webView()->page()->renderProcessPid();

        ASSERT_NO_FATAL_FAILURE(c.hold());
        EXPECT_EQ(controller.partsLeftOut(), QStringList{});
        EXPECT_EQ(epub->webView()->page()->renderProcessPid(), pid);
        EXPECT_TRUE(shownText(*epub).simplified().startsWith(u"Chapter 2 Chapter 2 text."_s))
            << shownText(*epub).left(80).toStdString();

        ASSERT_NO_FATAL_FAILURE(turnTo(u"chapter-3"_s));
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub).startsWith(u"Chapter 3"_s); }, 10s));
        EXPECT_FALSE(window->errorBar()->isVisible());
        computer.close(bookID);
    }
}

// A renderer that ends under an open book leaves no "Laying out…" over a dead page: the reader
// says it failed, with Try Again, which opens the page again where the reader was.
TEST_F(BadBooksTest, ARendererThatEndsUnderAnOpenBookSaysSoWithTryAgain)
{
    ASSERT_NO_FATAL_FAILURE(openSettled(1, bookWithChapter(3, 2, std::nullopt)));
    page = focusedPage(*window, *epub);
    ASSERT_NO_FATAL_FAILURE(turnTo(u"chapter-2"_s));
    ReaderController &controller = epub->controller();
    ASSERT_TRUE(spinUntil([&] { return !controller.moves().onItsWay(); }, 20s));
    const QString there = controller.currentCfi();

    const qint64 pid = epub->webView()->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    auto *tryAgain = epub->findChild<QPushButton *>(u"epubTryAgain"_s);
    auto *layingOut = epub->findChild<QLabel *>(u"epubLayingOutIndicator"_s);
    ASSERT_NE(tryAgain, nullptr);
    ASSERT_NE(layingOut, nullptr);
    ASSERT_TRUE(spinUntil([&] { return epub->failure().has_value() && tryAgain->isVisible(); }, 20s));
    EXPECT_FALSE(layingOut->isVisible());
    EXPECT_FALSE(controller.isReady());

    QTest::mouseClick(tryAgain, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return controller.isReady() && !controller.moves().onItsWay(); }, 30s));
    EXPECT_EQ(epub->failure(), std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return shownText(*epub).startsWith(u"Chapter 2"_s); }, 10s))
        << shownText(*epub).left(80).toStdString();
    EXPECT_EQ(controller.currentCfi(), there);
    page = focusedPage(*window, *epub);
    ASSERT_NO_FATAL_FAILURE(turnTo(u"chapter-3"_s));
    computer.close(1);
}

// A move into a chapter the page takes long to lay out (held back here until the test lets it
// go): the reader says so from a second after the move until the chapter is drawn, and the keys
// and contents meanwhile are not queued into the page: the last move asked is made once the
// chapter is drawn, keys before a contents choice are dropped, and no move lands on a chapter
// nobody asked for.
TEST_F(BadBooksTest, AMoveIntoASlowChapterSaysSoAndOnlyTheLastMoveAskedMeanwhileIsMade)
{
    const QByteArray book = [] {
        QList<FixtureChapter> chapters = shortChapters(4);
        return makeZip(fixtureBookEntries(chapters));
    }();
    struct Case {
        const char *name;
        std::function<void()> meanwhile;
        QStringList chapters; // the chapters shown from the move on, in order
    };
    const auto keys = [&](std::vector<Qt::Key> pressed) {
        return [&, pressed] {
            for (Qt::Key key : pressed)
                QTest::keyClick(page, key);
        };
    };
    const Case cases[] = {
        {"three keys: the last asks for the page before",
         keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}),
         {u"chapter-2"_s, u"chapter-1"_s}},
        {"three keys: the last asks for the page after",
         keys({Qt::Key_Left, Qt::Key_Left, Qt::Key_Right}),
         {u"chapter-2"_s, u"chapter-3"_s}},
        {"keys, then the contents",
         [&] {
             keys({Qt::Key_Right, Qt::Key_Right})();
             pickInContents(window->viewMenu()->actions(), *epub, u"Chapter 1"_s);
         },
         {u"chapter-2"_s, u"chapter-1"_s}},
    };
    qint64 bookID = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.library().books.append(readableBook(++bookID, u"Book"_s, u"epub"_s, book));
        open(bookID);
        ReaderController &controller = epub->controller();
        ASSERT_TRUE(spinUntil([&] { return controller.hasPosition() && !controller.moves().onItsWay(); }, 20s));
        EXPECT_TRUE(runInPage(*epub->webView(), uR"js((function () {
            window.TobrinReader.sections.beforeReading = function (href) {
                if (href.indexOf("chapter-2") < 0) return null;
                return new Promise(function (resolve) { window.releaseChapter = resolve; });
            };
            return true;
        })())js"_s)
                        .toBool());
        QStringList shown;
        const QMetaObject::Connection watching =
            QObject::connect(&controller, &ReaderController::currentHrefChanged, epub, [&] {
                const QString href = controller.currentHref().value_or(QString());
                shown << href.left(href.indexOf(u".xhtml"_s));
            });

        // Into the held chapter: the words come while it is not drawn, and stay.
        QTest::keyClick(page, Qt::Key_Right);
        ASSERT_TRUE(spinUntil([&] { return epub->layingOutIndicator()->isVisible(); }, 20s));
        EXPECT_TRUE(shown.isEmpty()) << shown.join(u' ').toStdString();
        c.meanwhile();
        EXPECT_TRUE(epub->layingOutIndicator()->isVisible());
        EXPECT_TRUE(runInPage(*epub->webView(), u"window.releaseChapter(); true"_s).toBool());

        // Drawn, then the last move asked, and nothing more.
        ASSERT_TRUE(spinUntil(
            [&] {
                return shown.size() >= c.chapters.size() && !controller.moves().onItsWay() &&
                    !controller.moves().kept();
            },
            20s))
            << shown.join(u' ').toStdString();
        EXPECT_EQ(shown, c.chapters);
        EXPECT_FALSE(epub->layingOutIndicator()->isVisible());
        EXPECT_TRUE(shownText(*epub).startsWith(u"Chapter "_s + c.chapters.last().back()));
        QObject::disconnect(watching);
        computer.close(bookID);
    }
}

} // namespace
} // namespace tobrin
