// Damaged, huge and costly books opened as their reader opens them: a reader window made through
// the registry over the store signed in to a fake server on 127.0.0.1, with a real web engine.
// None of them leaves a blank page that ignores the keys, a position that reads further on than
// it is, or work running after its window has gone.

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
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

// The process's CPU time so far and its resident memory, as the system counts them.
struct Usage {
    std::chrono::microseconds cpu{0};
    qint64 residentBytes = 0;
};

Usage usageNow()
{
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    Usage usage;
    usage.cpu = std::chrono::seconds(own.ru_utime.tv_sec + own.ru_stime.tv_sec) +
        std::chrono::microseconds(own.ru_utime.tv_usec + own.ru_stime.tv_usec);
    QFile statm(u"/proc/self/statm"_s);
    if (statm.open(QIODevice::ReadOnly))
        usage.residentBytes = statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
    return usage;
}

// The computed value of `property` of the first paragraph on screen (of its `pseudo` element,
// when given).
QString shownStyle(EpubReaderView &epub, const QString &property, const QString &pseudo = {})
{
    return runInPage(*epub.webView(),
                     uR"js((function () {
        var frame = document.querySelector("#viewer iframe");
        var p = frame && frame.contentDocument && frame.contentDocument.querySelector("p");
        return p ? frame.contentWindow.getComputedStyle(p, PSEUDO).getPropertyValue(PROPERTY) : "";
    })())js"_s.replace(u"PSEUDO"_s, pseudo.isEmpty() ? u"null"_s : u"\"%1\""_s.arg(pseudo))
                         .replace(u"PROPERTY"_s, u"\"%1\""_s.arg(property)))
        .toString();
}

// A book of one chapter, "One.", with `head` in its head and `body` after its text, whose
// package lists `items` besides, and `extra` entries.
QByteArray bookOfOneChapter(const QString &head, const QString &body, const QByteArray &items,
                            const QList<ZipPart> &extra)
{
    QByteArray chapter = chapterDocument(u"One"_s, u"<p>One.</p>"_s + body);
    chapter.replace("</title>", "</title>" + head.toUtf8());
    QList<ZipPart> entries = fixtureBookEntries({{u"chapter-1.xhtml"_s, chapter}});
    for (ZipPart &entry : entries) {
        if (entry.name == u"OEBPS/content.opf"_s)
            entry.data.replace("</manifest>", items + "</manifest>");
    }
    return makeZip(entries + extra);
}

TEST_F(BadBooksTest, ASectionThePageCannotShowSaysSoAndTheReaderGoesOnPastIt)
{
    struct Case {
        const char *name;
        ZipPart chapter;
    };
    const Case cases[] = {
        {"its data are damaged", ZipPart({}, "<html>", true, 0, std::nullopt, QByteArray(64, '\xff'))},
        {"its text (9 MiB) is longer than the page can lay out in reasonable time",
         ZipPart({},
                 chapterDocument(u"Long"_s, u"<p>A very long chapter indeed.</p>\n"_s.repeated(9 * 1024 * 1024 / 35)),
                 true)},
    };
    qint64 bookID = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.library().books.append(readableBook(++bookID, u"Book"_s, u"epub"_s, bookWithChapter(3, 2, c.chapter)));
        open(bookID);
        EXPECT_TRUE(shownText(*epub).startsWith(u"Chapter 1"_s));

        // Into the second chapter by the page keys: its message, where the reader now stands.
        turnTo(u"chapter-2"_s);
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub) == unshowable; }, 10s))
            << shownText(*epub).left(80).toStdString();
        ASSERT_FALSE(computer.queued(bookID).empty());

        // Back to the first, and on to the third through the contents.
        const QString there = epub->controller().currentCfi();
        QTest::keyClick(page, Qt::Key_Left);
        ASSERT_TRUE(spinUntil([&] { return showsFile(*epub, u"chapter-1"_s); }, 10s));
        EXPECT_TRUE(shownText(*epub).startsWith(u"Chapter 1"_s));
        pickInContents(window->viewMenu()->actions(), *epub, u"Chapter 3"_s);
        ASSERT_TRUE(spinUntil([&] { return showsFile(*epub, u"chapter-3"_s); }, 10s));
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub).startsWith(u"Chapter 3"_s); }));

        // And back past it again, onto its message.
        page = focusedPage(*window, *epub);
        QTest::keyClick(page, Qt::Key_Left);
        ASSERT_TRUE(spinUntil([&] { return showsFile(*epub, u"chapter-2"_s); }, 10s));
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub) == unshowable; }));
        EXPECT_EQ(epub->controller().currentCfi(), there);
        EXPECT_FALSE(window->errorBar()->isVisible());
        computer.close(bookID);
    }
}

// Parts whose size hides what they cost the page: each is weighed before the page reads it, and
// one past what the page can lay out or draw is a part that cannot be shown, known at once (not
// laid out as HTML when the XML reader gives up on it); one style sheet linked thousands of
// times is held once, and its chapter shows. The keys turn on past each.
TEST_F(BadBooksTest, PartsThatCostMoreThanTheirSizeAreWeighedBeforeThePageLaysThemOut)
{
    const auto book = [](const QString &head, const QString &body, const QByteArray &items,
                         const QList<ZipPart> &extra) {
        QList<FixtureChapter> chapters;
        for (int i = 1; i <= 3; ++i) {
            chapters.append(
                {u"chapter-%1.xhtml"_s.arg(i),
                 chapterDocument(u"Chapter %1"_s.arg(i), u"<h1>Chapter %1</h1>\n<p>Chapter %1 text.</p>"_s.arg(i))});
        }
        chapters[1].document = chapterDocument(u"Chapter 2"_s, u"<h1>Chapter 2</h1>\n"_s + body);
        chapters[1].document.replace("</title>", "</title>" + head.toUtf8());
        QList<ZipPart> entries = fixtureBookEntries(chapters);
        for (ZipPart &entry : entries) {
            entry.deflate = entry.name != u"mimetype"_s;
            if (entry.name == u"OEBPS/content.opf"_s)
                entry.data.replace("</manifest>", items + "</manifest>");
        }
        return makeZip(entries + extra);
    };
    const QString bomb = QString::fromUtf8(svgCopyingItself(9));
    const QByteArray sheet = QByteArray("p { margin: 0 }\n").repeated(1000 * 1000 / 16) + "p { color: rgb(1, 2, 3) }\n";
    const auto linked = [&](const QString &query) {
        QString links;
        for (int i = 0; i < 5000; ++i)
            links += u"<link rel=\"stylesheet\" type=\"text/css\" href=\"big.css%1\"/>"_s.arg(
                query.isEmpty() ? query : query.arg(i));
        return book(links, u"<p>Chapter 2 text.</p>"_s, "<item id=\"big\" href=\"big.css\" media-type=\"text/css\"/>\n",
                    {ZipPart(u"OEBPS/big.css"_s, sheet, true)});
    };
    struct Case {
        const char *name;
        QByteArray book;
        bool shows; // its text and style, else the message that it cannot be shown
    };
    const Case cases[] = {
        {"an SVG picture that copies its shapes a billion times",
         book({}, u"<p><img src=\"bomb.svg\" alt=\"A map\"/></p>"_s,
              "<item id=\"bomb\" href=\"bomb.svg\" media-type=\"image/svg+xml\"/>\n",
              {ZipPart(u"OEBPS/bomb.svg"_s, bomb.toUtf8(), true)}),
         false},
        {"the same drawing inline", book({}, u"<p>A map.</p>"_s + bomb, {}, {}), false},
        {"two hundred thousand spans nested",
         book({}, u"<p>"_s + u"<span>"_s.repeated(200000) + u"x"_s + u"</span>"_s.repeated(200000) + u"</p>"_s, {}, {}),
         false},
        {"sixty thousand divs nested",
         book({}, u"<div>"_s.repeated(60000) + u"x"_s + u"</div>"_s.repeated(60000), {}, {}), false},
        {"one paragraph of a single line just under the section limit",
         book({}, u"<p>"_s + u"Words and more words. "_s.repeated((8 * 1024 * 1024 - 65536) / 22) + u"</p>"_s, {}, {}),
         false},
        {"a sheet of a megabyte linked five thousand times by one address", linked({}), true},
        {"the same, by five thousand query strings", linked(u"?v=%1"_s), true},
    };
    qint64 bookID = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.library().books.append(readableBook(++bookID, u"Book"_s, u"epub"_s, c.book));
        open(bookID);
        ASSERT_NE(epub, nullptr);
        EXPECT_TRUE(shownText(*epub).startsWith(u"Chapter 1"_s));
        ASSERT_NO_FATAL_FAILURE(turnTo(u"chapter-2"_s));
        if (c.shows) {
            EXPECT_TRUE(spinUntil([&] { return shownText(*epub).simplified() == u"Chapter 2 Chapter 2 text."_s; }, 20s))
                << shownText(*epub).left(80).toStdString();
            EXPECT_EQ(shownStyle(*epub, u"color"_s), u"rgb(1, 2, 3)"_s);
            EXPECT_EQ(runInPage(*epub->webView(), uR"js((function () {
                var doc = document.querySelector("#viewer iframe").contentDocument;
                return doc.querySelectorAll("link[rel=stylesheet]").length;
            })())js"_s)
                          .toInt(),
                      1);
        } else {
            EXPECT_TRUE(spinUntil([&] { return shownText(*epub) == unshowable; }, 10s))
                << shownText(*epub).left(80).toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(turnTo(u"chapter-3"_s));
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub).startsWith(u"Chapter 3"_s); }, 10s));
        computer.close(bookID);
    }
}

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
             QList<FixtureChapter> chapters;
             for (int i = 1; i <= 10000; ++i) {
                 chapters.append({u"chapter-%1.xhtml"_s.arg(i),
                                  chapterDocument(u"Chapter %1"_s.arg(i),
                                                  u"<h1>Chapter %1</h1>\n<p>Chapter %1 text.</p>"_s.arg(i))});
             }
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
    QList<FixtureChapter> chapters;
    for (int i = 1; i <= 3; ++i) {
        chapters.append(
            {u"chapter-%1.xhtml"_s.arg(i),
             chapterDocument(u"Chapter %1"_s.arg(i), u"<h1>Chapter %1</h1>\n<p>Chapter %1 text.</p>"_s.arg(i))});
    }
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

// A contents document too heavy to lay out never holds the opening: the book opens, and its
// contents come from the package's other table of contents, or there are none.
TEST_F(BadBooksTest, ABookWhoseContentsDocumentIsTooHeavyOpens)
{
    QList<FixtureChapter> chapters;
    QByteArray navPoints;
    for (int i = 1; i <= 3; ++i) {
        chapters.append(
            {u"chapter-%1.xhtml"_s.arg(i),
             chapterDocument(u"Chapter %1"_s.arg(i), u"<h1>Chapter %1</h1>\n<p>Chapter %1 text.</p>"_s.arg(i))});
        navPoints += "<navPoint id=\"n" + QByteArray::number(i) + "\"><navLabel><text>Part " + QByteArray::number(i) +
            "</text></navLabel><content src=\"chapter-" + QByteArray::number(i) + ".xhtml\"/></navPoint>\n";
    }
    const QByteArray ncx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head/>"
                           "<docTitle><text>Book</text></docTitle><navMap>\n" +
        navPoints + "</navMap></ncx>\n";
    // Lists nested three hundred deep, past any depth a book's page lays out.
    const QByteArray deepNav =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
        "<head><title>Contents</title></head><body><nav epub:type=\"toc\">" +
        QByteArray("<ol><li><a href=\"chapter-1.xhtml\">Deeper</a>").repeated(300) +
        QByteArray("</li></ol>").repeated(300) + "</nav></body></html>\n";
    const auto withNav = [&](bool withNcx) {
        QList<ZipPart> entries = fixtureBookEntries(chapters, withNcx ? std::optional(ncx) : std::nullopt);
        if (withNcx) {
            for (ZipPart &entry : entries) {
                if (entry.name == u"OEBPS/content.opf"_s) {
                    entry.data.replace("</manifest>",
                                       "<item id=\"nav\" href=\"nav.xhtml\" "
                                       "media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
                                       "</manifest>");
                }
            }
            entries.append(ZipPart(u"OEBPS/nav.xhtml"_s, deepNav, true));
        } else {
            for (ZipPart &entry : entries) {
                if (entry.name == u"OEBPS/nav.xhtml"_s)
                    entry.data = deepNav;
            }
        }
        return makeZip(entries);
    };
    struct Case {
        const char *name;
        QByteArray book;
        bool contents; // from the NCX
    };
    const Case cases[] = {
        {"with an NCX besides", withNav(true), true},
        {"alone", withNav(false), false},
    };
    qint64 bookID = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openSettled(++bookID, c.book));
        ASSERT_EQ(epub->failure(), std::nullopt);
        ASSERT_TRUE(spinUntil([&] { return shownText(*epub).startsWith(u"Chapter 1"_s); }, 20s));
        page = focusedPage(*window, *epub);
        if (c.contents) {
            pickInContents(window->viewMenu()->actions(), *epub, u"Part 3"_s);
            EXPECT_TRUE(spinUntil([&] { return showsFile(*epub, u"chapter-3.xhtml"_s); }, 20s));
        } else {
            epub->controller().loadTOC();
            EXPECT_TRUE(spinUntil([&] { return epub->controller().toc().isEmpty(); }));
            ASSERT_NO_FATAL_FAILURE(turnTo(u"chapter-2"_s));
        }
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

// A chapter left out of the location map (one that declares entities is never parsed for it)
// still counts by its share of the book's text, as unpacked: the first chapter of two, a quarter
// of the book, never reads as the whole of it.
TEST_F(BadBooksTest, AChapterLeftOutOfTheMapCountsByItsShareOfTheBook)
{
    const QByteArray first = chapterDocument(
        u"Chapter 1"_s,
        u"<h1>Chapter 1</h1>\n"_s + u"<p>The story goes on a little further, line by line.</p>\n"_s.repeated(60));
    const QByteArray declaring = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE html [ <!ENTITY story \"The story goes on.\"> ]>\n"
                                 "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Two</title></head><body>\n"
                                 "<h1>Chapter 2</h1>\n" +
        QByteArray("<p>&story;</p>\n").repeated(int(3 * first.size() / 16)) + "</body></html>\n";
    QList<ZipPart> entries = fixtureBookEntries({{u"chapter-1.xhtml"_s, first}, {u"chapter-2.xhtml"_s, declaring}});
    entries.last().deflate = true;
    server.library().books.append(readableBook(1, u"Book"_s, u"epub"_s, makeZip(entries)));
    const double share = double(first.size()) / double(first.size() + declaring.size());

    open(1);
    double furthest = 0;
    while (!showsFile(*epub, u"chapter-2"_s)) {
        furthest = std::max(furthest, epub->controller().percent());
        const QString before = epub->controller().currentCfi();
        QTest::keyClick(page, Qt::Key_Right);
        ASSERT_TRUE(spinUntil([&] { return epub->controller().currentCfi() != before; }, 20s));
    }
    EXPECT_GT(furthest, 0.0);
    EXPECT_LE(furthest, share);
    const double skipped = epub->controller().percent();
    EXPECT_GE(skipped, furthest);
    EXPECT_LT(skipped, 1.0);
    EXPECT_GT(epub->controller().pages(), 2);
    computer.close(1);

    // Opened again, the kept map gives the same figures.
    open(1);
    pickInContents(window->viewMenu()->actions(), *epub, u"Chapter 2"_s);
    ASSERT_TRUE(spinUntil([&] { return showsFile(*epub, u"chapter-2"_s); }, 10s));
    EXPECT_TRUE(spinUntil([&] { return epub->controller().percent() == skipped; })) << epub->controller().percent();
    computer.close(1);
}

// The page is served the entries the check measured, by their directory names and measured
// sizes: a chapter only a local header names, or one that claims a few bytes and unpacks to a
// hundred MiB, is a part that cannot be shown; an entity chapter too; a style sheet or font that
// cannot be read is left out of its chapter; a zip whose directory cannot be trusted, or whose
// package would grow without end when parsed, is refused with its reason. Each opens or is
// refused within the reader's limit, and the keys turn past the part that cannot be shown. A
// zip64 end record is read as such.
TEST_F(BadBooksTest, HostileArchivesAndChaptersOpenBoundedOrAreRefused)
{
    const qint64 mebibyte = 1024 * 1024;
    const QByteArray withStyles = [] {
        QList<FixtureChapter> chapters;
        for (int i = 1; i <= 3; ++i) {
            chapters.append(
                {u"chapter-%1.xhtml"_s.arg(i),
                 chapterDocument(u"Chapter %1"_s.arg(i), u"<h1>Chapter %1</h1>\n<p>Chapter %1 text.</p>"_s.arg(i))});
        }
        chapters[1].document.replace("</title>",
                                     "</title><link rel=\"stylesheet\" href=\"damaged.css\"/>"
                                     "<style>@font-face { font-family: F; src: url(damaged.ttf); } "
                                     "body { font-family: F; }</style>");
        QList<ZipPart> entries = fixtureBookEntries(chapters);
        for (ZipPart &entry : entries) {
            if (entry.name == u"OEBPS/content.opf"_s) {
                entry.data.replace("</manifest>",
                                   "<item id=\"s\" href=\"damaged.css\" media-type=\"text/css\"/>\n"
                                   "<item id=\"f\" href=\"damaged.ttf\" media-type=\"font/ttf\"/>\n"
                                   "</manifest>");
            }
        }
        entries.append(ZipPart(u"OEBPS/damaged.css"_s, {}, true, 0, 4000, QByteArray(64, '\xff')));
        entries.append(ZipPart(u"OEBPS/damaged.ttf"_s, {}, true, 0, 4000, QByteArray(64, '\xff')));
        return makeZip(entries);
    }();
    const QString laughs = [] {
        QString declarations = u"<!ENTITY a0 \"laugh laugh laugh laugh laugh laugh laugh laugh laugh laugh\">\n"_s;
        for (int i = 1; i <= 9; ++i)
            declarations += u"<!ENTITY a%1 \"%2\">\n"_s.arg(i).arg(u"&a%1;"_s.arg(i - 1).repeated(10));
        return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html [\n"_s + declarations +
            u"]>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>L</title></head><body><p>&a9;</p></body></html>\n"_s;
    }();
    // Its entities are weighed before anything parses it, so the refusal comes at once rather
    // than when the reader gives up waiting.
    const auto withPackageEntities = [](const QString &declarations) {
        QList<ZipPart> entries =
            fixtureBookEntries({{u"chapter-1.xhtml"_s, chapterDocument(u"One"_s, u"<p>One.</p>"_s)}});
        for (ZipPart &entry : entries) {
            if (entry.name == u"OEBPS/content.opf"_s) {
                const QString inner = declarations.section(u"[\n"_s, 1).section(u"]>"_s, 0, 0);
                entry.data.replace("<package", "<!DOCTYPE package [\n" + inner.toUtf8() + "]>\n<package");
                entry.data.replace("</metadata>", "<meta name=\"x\" content=\"&a9;\"/></metadata>");
            }
        }
        return makeZip(entries);
    };
    // Chapters that are not well-formed XHTML: each is read as HTML, and its text shows.
    const auto malformed = [](const QByteArray &prologue, const QByteArray &body) {
        QByteArray document = chapterDocument(u"Two"_s, QString::fromUtf8(body));
        document.replace("<html ", prologue + "<html ");
        return bookWithChapter(3, 2, ZipPart({}, document, true));
    };
    struct Case {
        const char *name;
        QByteArray book;
        std::optional<QString> failure;
        std::optional<QString> secondChapter; // its text, when it shows
    };
    const Case cases[] = {
        {"a chapter only its local header names, unpacking far past the limit",
         withDirectoryName(bookWithChapter(3, 2, ZipPart({}, {}, true, 300 * mebibyte)), "OEBPS/chapter-2.xhtml",
                           "OEBPS/chapter-x.xhtml"),
         std::nullopt, unshowable},
        {"a chapter that claims 2,000 bytes and unpacks to 110 MiB",
         bookWithChapter(3, 2, ZipPart({}, "<html>", true, 110 * mebibyte, 2000)), std::nullopt, unshowable},
        {"a chapter whose entities expand past the section limit",
         bookWithChapter(3, 2, ZipPart({}, laughs.toUtf8(), true)), std::nullopt, unshowable},
        {"a damaged style sheet and font", withStyles, std::nullopt, u"Chapter 2\nChapter 2 text."_s},
        {"an end record in its zip64 form", withZip64EndRecord(withStyles), std::nullopt,
         u"Chapter 2\nChapter 2 text."_s},
        {"an entity the chapter never declares",
         malformed({}, "<h1>Chapter&nbsp;2</h1>\n<p>Chapter 2&nbsp;text.</p>\n<p>And&nbsp;after it.</p>"), std::nullopt,
         u"Chapter 2\nChapter 2 text.\nAnd after it."_s},
        {"tags that cross",
         malformed({}, "<h1>Chapter 2</h1>\n<p><b>Chapter <i>2</b> text.</i></p>\n<p>And after it.</p>"), std::nullopt,
         u"Chapter 2\nChapter 2 text.\nAnd after it."_s},
        {"a parameter entity nothing declares",
         malformed("<!DOCTYPE html [\n<!ENTITY % parts SYSTEM \"parts.ent\">\n%parts;\n%missing;\n]>\n",
                   "<h1>Chapter 2</h1>\n<p>Chapter 2&nbsp;text.</p>"),
         std::nullopt, u"Chapter 2\nChapter 2 text."_s},
        {"an end record counting an entry the directory does not hold",
         withOneEntryTooMany(bookWithChapter(3, 2, std::nullopt)),
         u"This book can’t be opened: its list of files doesn’t hold as many files as the book says."_s, std::nullopt},
        {"bytes before the archive", withBytesBefore(bookWithChapter(3, 2, std::nullopt), 4096),
         u"This book can’t be opened: other data come before its files."_s, std::nullopt},
        {"a package whose entities grow a billion times when it is read", withPackageEntities(laughs),
         u"This book can’t be opened: its file “OEBPS/content.opf” grows to more than 16 MB when it is read."_s,
         std::nullopt},
    };
    qint64 bookID = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openSettled(++bookID, c.book));
        EXPECT_EQ(epub->failure(), c.failure);
        if (c.secondChapter) {
            // Turned once the page stands where it reports, its map made.
            ASSERT_TRUE(spinUntil([&] { return epub->controller().locationsReady(); }, 60s));
            page = focusedPage(*window, *epub);
            turnTo(u"chapter-2"_s);
            EXPECT_TRUE(spinUntil([&] { return shownText(*epub).simplified() == c.secondChapter->simplified(); }, 10s))
                << shownText(*epub).left(80).toStdString();
            // The engine's own box for a document it could not read is never shown.
            EXPECT_EQ(runInPage(*epub->webView(), uR"js((function () {
                var frame = document.querySelector("#viewer iframe");
                return frame.contentDocument.getElementsByTagName("parsererror").length;
            })())js"_s)
                          .toInt(),
                      0);
            turnTo(u"chapter-3"_s);
            EXPECT_TRUE(spinUntil([&] { return shownText(*epub).startsWith(u"Chapter 3"_s); }, 10s));
        }
        computer.close(bookID);
    }
}

// A move into a chapter the page takes long to lay out (held back here until the test lets it
// go): the reader says so from a second after the move until the chapter is drawn, and the keys
// and contents meanwhile are not queued into the page: the last move asked is made once the
// chapter is drawn, keys before a contents choice are dropped, and no move lands on a chapter
// nobody asked for.
TEST_F(BadBooksTest, AMoveIntoASlowChapterSaysSoAndOnlyTheLastMoveAskedMeanwhileIsMade)
{
    const QByteArray book = [] {
        QList<FixtureChapter> chapters;
        for (int i = 1; i <= 4; ++i) {
            chapters.append(
                {u"chapter-%1.xhtml"_s.arg(i),
                 chapterDocument(u"Chapter %1"_s.arg(i), u"<h1>Chapter %1</h1>\n<p>Chapter %1 text.</p>"_s.arg(i))});
        }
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

// Archives built to cost time are refused or opened within the reader's limit, and nothing of
// their check runs on once the window has closed.
TEST_F(BadBooksTest, ArchivesBuiltToCostTimeAreRefusedOrOpenedAndLeaveNothingRunning)
{
    const auto withPictures = [](int count, const std::function<ZipPart(int)> &picture) {
        QList<ZipPart> entries =
            fixtureBookEntries({{u"chapter-1.xhtml"_s, chapterDocument(u"One"_s, u"<p>One.</p>"_s)}});
        QByteArray items;
        for (int i = 0; i < count; ++i) {
            items += "<item id=\"p" + QByteArray::number(i) + "\" href=\"p" + QByteArray::number(i) +
                ".png\" media-type=\"image/png\"/>\n";
        }
        for (ZipPart &entry : entries) {
            if (entry.name == u"OEBPS/content.opf"_s)
                entry.data.replace("</manifest>", items + "</manifest>");
        }
        const qsizetype first = entries.size();
        for (int i = 0; i < count; ++i) {
            ZipPart part = picture(i);
            if (part.sameDataAs)
                part.sameDataAs = first + *part.sameDataAs;
            entries.append(part);
        }
        return makeZip(entries);
    };
    struct Case {
        const char *name;
        QByteArray book;
        std::optional<QString> refusal;
    };
    const Case cases[] = {
        {"two hundred pictures over one stream",
         withPictures(200,
                      [](int i) {
                          return i == 0 ? ZipPart(u"OEBPS/p0.png"_s, {}, true, 120LL * 1024 * 1024)
                                        : ZipPart::sharingDataOf(u"OEBPS/p%1.png"_s.arg(i), 0);
                      }),
         u"This book can’t be opened: its files “OEBPS/p0.png” and “OEBPS/p1.png” share their data."_s},
        {"five thousand tiny pictures",
         withPictures(5000, [](int i) { return ZipPart(u"OEBPS/p%1.png"_s.arg(i), "png"); }), std::nullopt},
        {"an entry nothing reads that unpacks far past the limit",
         [] {
             QList<ZipPart> entries =
                 fixtureBookEntries({{u"chapter-1.xhtml"_s, chapterDocument(u"One"_s, u"<p>One.</p>"_s)}});
             entries.append(ZipPart(u"OEBPS/unlisted.bin"_s, {}, true, 1024LL * 1024 * 1024));
             return makeZip(entries);
         }(),
         std::nullopt},
    };
    qint64 bookID = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openSettled(++bookID, c.book));
        EXPECT_EQ(epub->failure(), c.refusal);
        if (!c.refusal) {
            EXPECT_TRUE(spinUntil([&] { return shownText(*epub) == u"One."_s; }));
        }
        computer.close(bookID);
        EXPECT_TRUE(spinUntil([] { return backgroundWorkers()->activeThreadCount() == 0; }, 5s));
    }
}

// One picture named many times (a chapter showing one honest 120 MiB entry under 64 addresses)
// is unpacked once, on the reader's own threads: the catalogue's work goes on meanwhile, and
// once the window has closed the application neither works on the book nor grows.
TEST_F(BadBooksTest, OneEntryNamedManyTimesIsUnpackedOnceAndGoesWithItsWindow)
{
    QString pictures;
    for (int i = 0; i < 64; ++i)
        pictures += u"<img src=\"big.png?n=%1\" alt=\"\"/>"_s.arg(i);
    server.library().books.append(
        readableBook(1, u"Book"_s, u"epub"_s,
                     bookOfOneChapter({}, pictures, "<item id=\"big\" href=\"big.png\" media-type=\"image/png\"/>\n",
                                      {ZipPart(u"OEBPS/big.png"_s, {}, true, 120LL * 1024 * 1024)})));
    window = computer.open(1);
    ASSERT_NE(window, nullptr);
    epub = qobject_cast<EpubReaderView *>(window->readerView());
    ASSERT_NE(epub, nullptr);

    // The catalogue's own work does not wait behind the book's.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    backgroundWorkers()->start([ran] { *ran = true; });
    EXPECT_TRUE(spinUntil([&] { return ran->load(); }, 10s)) << "a catalogue task waited behind the book";

    ASSERT_TRUE(spinUntil([&] { return epub->controller().isReady() || epub->failure(); }, 60s));
    if (!epub->failure()) {
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub) == u"One."_s; }, 20s));
    }
    computer.close(1);

    // A second after the close, the application's use of time and memory stands still.
    spinFor(1s);
    const Usage before = usageNow();
    spinFor(1s);
    const Usage after = usageNow();
    EXPECT_LT(after.cpu - before.cpu, 500ms) << "the application went on working on the book";
    EXPECT_LT(after.residentBytes - before.residentBytes, 32LL * 1024 * 1024) << "the application went on growing";
}

// A chapter linking five thousand style sheets opens with its styles, and the book's directory
// is read once, when the book is checked, however many of its entries the page then reads.
TEST_F(BadBooksTest, AChapterOfFiveThousandStyleSheetsOpensWithTheDirectoryReadOnce)
{
    QString links;
    QByteArray items;
    QList<ZipPart> sheets;
    for (int i = 0; i < 5000; ++i) {
        links += u"<link rel=\"stylesheet\" href=\"s%1.css\"/>"_s.arg(i);
        items += "<item id=\"s" + QByteArray::number(i) + "\" href=\"s" + QByteArray::number(i) +
            ".css\" media-type=\"text/css\"/>\n";
        sheets.append(ZipPart(u"OEBPS/s%1.css"_s.arg(i), "p { margin: 0 }\n", true));
    }
    sheets.last().data = "p { color: rgb(1, 2, 3) }\n";
    const int directoriesBefore = EpubZipReader::directoryReads();
    ASSERT_NO_FATAL_FAILURE(openSettled(1, bookOfOneChapter(links, {}, items, sheets)));
    EXPECT_EQ(epub->failure(), std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return shownText(*epub) == u"One."_s; }, 20s));
    EXPECT_EQ(shownStyle(*epub, u"color"_s), u"rgb(1, 2, 3)"_s);
    EXPECT_EQ(EpubZipReader::directoryReads() - directoriesBefore, 1);
    computer.close(1);
}

// However many style sheets a chapter links, each means what it meant: addresses inside it lead
// where they led from the sheet's own folder, its imports and its character set hold, and one
// that cannot be read is left out while the rest apply.
TEST_F(BadBooksTest, AChaptersStyleSheetsMeanTheSameHoweverManyItLinks)
{
    QByteArray items = "<item id=\"c\" href=\"Styles/more/c.css\" media-type=\"text/css\"/>\n"
                       "<item id=\"bg\" href=\"Images/bg.png\" media-type=\"image/png\"/>\n";
    QList<ZipPart> entries = {
        ZipPart(u"OEBPS/Styles/a.css"_s, "body > p { color: rgb(1, 2, 3) }\n", true),
        ZipPart(u"OEBPS/Styles/b.css"_s, "@import \"more/c.css\";\np { background-image: url(../Images/bg.png) }\n",
                true),
        ZipPart(u"OEBPS/Styles/d.css"_s, "@charset \"iso-8859-1\";\np::after { content: \"\xe9\" }\n", true),
        ZipPart(u"OEBPS/Styles/damaged.css"_s, "p { color: red }", true, 0, std::nullopt, QByteArray(64, '\xff')),
        ZipPart(u"OEBPS/Styles/more/c.css"_s, "p { border-top: 2px solid rgb(4, 5, 6) }\n", true),
        ZipPart(u"OEBPS/Images/bg.png"_s, "png"),
    };
    QString links;
    for (const char *name : {"a", "b", "damaged", "d"}) {
        links += u"<link rel=\"stylesheet\" href=\"Styles/%1.css\"/>"_s.arg(QLatin1String(name));
        items += "<item id=\"" + QByteArray(name) + "\" href=\"Styles/" + name + ".css\" media-type=\"text/css\"/>\n";
    }
    struct Case {
        const char *name;
        int moreSheets;
        bool writtenIntoTheChapter;
    };
    const Case cases[] = {{"a few sheets, each read by the engine", 0, false},
                          {"many sheets, read by the application at once", 12, true}};
    qint64 bookID = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString head = links;
        QByteArray manifest = items;
        QList<ZipPart> parts = entries;
        for (int i = 0; i < c.moreSheets; ++i) {
            head += u"<link rel=\"stylesheet\" href=\"Styles/more%1.css\"/>"_s.arg(i);
            manifest += "<item id=\"m" + QByteArray::number(i) + "\" href=\"Styles/more" + QByteArray::number(i) +
                ".css\" media-type=\"text/css\"/>\n";
            parts.append(ZipPart(u"OEBPS/Styles/more%1.css"_s.arg(i), "p { margin-left: 0 }\n", true));
        }
        ASSERT_NO_FATAL_FAILURE(openSettled(++bookID, bookOfOneChapter(head, {}, manifest, parts)));
        EXPECT_EQ(epub->failure(), std::nullopt);
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub) == u"One."_s; }, 20s));
        EXPECT_EQ(shownStyle(*epub, u"color"_s), u"rgb(1, 2, 3)"_s);
        EXPECT_EQ(shownStyle(*epub, u"background-image"_s),
                  u"url(\"tobrin-reader://book-%1/book/OEBPS/Images/bg.png\")"_s.arg(bookID));
        EXPECT_EQ(shownStyle(*epub, u"border-top-color"_s), u"rgb(4, 5, 6)"_s);
        EXPECT_EQ(shownStyle(*epub, u"content"_s, u"::after"_s), u"\"é\""_s);
        EXPECT_EQ(runInPage(*epub->webView(), uR"js((function () {
            var doc = document.querySelector("#viewer iframe").contentDocument;
            return doc.querySelectorAll("link[href^='data:']").length > 0;
        })())js"_s)
                      .toBool(),
                  c.writtenIntoTheChapter);
        computer.close(bookID);
    }

    // Addresses inside a sheet written into the chapter, made absolute against the sheet's own.
    struct Address {
        QString sheet;
        QString written;
    };
    const QString folder = u"tobrin-reader://book-1/book/OEBPS/Styles/"_s;
    const Address addresses[] = {
        {u"a { b: url(../i/x.png) }"_s, u"a { b: url(\"tobrin-reader://book-1/book/OEBPS/i/x.png\") }"_s},
        {u"a { b: URL( 'x y.png' ) }"_s, u"a { b: url(\"%1x%20y.png\") }"_s.arg(folder)},
        {u"a { b: url(\"q\\\"r.png\") }"_s, u"a { b: url(\"%1q%22r.png\") }"_s.arg(folder)},
        {u"a { b: url(a\\)b.png) }"_s, u"a { b: url(\"%1a)b.png\") }"_s.arg(folder)},
        {u"@import \"more.css\" screen;"_s, u"@import \"%1more.css\" screen;"_s.arg(folder)},
        {u"@import url(more.css);"_s, u"@import url(\"%1more.css\");"_s.arg(folder)},
        {u"a { filter: url(#f) }"_s, u"a { filter: url(#f) }"_s},
        {u"@namespace svg url(svg); svg|a { b: url(c.png) }"_s,
         u"@namespace svg url(svg); svg|a { b: url(\"%1c.png\") }"_s.arg(folder)},
        {u"a { b: url(data:image/png;base64,AA==) url(http://x/y) url() }"_s,
         u"a { b: url(data:image/png;base64,AA==) url(http://x/y) url() }"_s},
        {u"a::before { content: \"url(x.png)\" } /* url(y.png) */ a { b: myurl(z.png) }"_s,
         u"a::before { content: \"url(x.png)\" } /* url(y.png) */ a { b: myurl(z.png) }"_s},
    };
    ASSERT_NO_FATAL_FAILURE(openSettled(++bookID, bookOfOneChapter({}, {}, {}, {})));
    for (const Address &address : addresses) {
        SCOPED_TRACE(address.sheet.toStdString());
        const QString script = u"TobrinReader.sheets.absoluteAddresses(%1, \"%2s.css\")"_s.arg(
            QString::fromUtf8(QJsonDocument(QJsonArray{address.sheet}).toJson(QJsonDocument::Compact))
                .mid(1)
                .chopped(1),
            folder);
        EXPECT_EQ(runInPage(*epub->webView(), script).toString(), address.written);
    }
}

} // namespace
} // namespace tobrin
