// A chapter whose style makes drawing itself heavy (a huge blur over a huge shadow): the page lays
// it out at once, but drawing it keeps the renderer's painting threads busy while the page's own
// thread waits for the frame. Such a move is stuck like a layout that never ends: its part is left
// out, the keys and the contents go on, and the book opens again where the reader left it.

#include "BadBooks.h"
#include "BookFixtures.h"

#include "reader/ReaderWindow.h"

#include <QMenu>
#include <QTest>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

TEST_F(BadBooksTest, AChapterWhoseDrawingNeverEndsIsLeftOutAndTheBookOpensThereAgain)
{
    QList<FixtureChapter> chapters = shortChapters(3);
    chapters[1].document.replace("</title>",
                                 "</title><style>body, p { filter: blur(1000px); "
                                 "box-shadow: 0 0 0 100000px #345; }</style>");
    // The limits cut short, as soon as the reader exists: the renderer's own time is what they
    // count.
    const auto limitsCutShort = [&] {
        ReaderRendererWatch &watch = epub->controller().rendererWatch();
        watch.setLayoutLimit(2s);
        watch.setAnswerLimit(2s);
        watch.setRestInterval(250ms);
    };
    const auto showsItsMessage = [&] {
        ReaderController &controller = epub->controller();
        return spinWhileTheRendererWorks(*epub, [&] {
            return controller.isReady() && showsFile(*epub, u"chapter-2.xhtml"_s) &&
                controller.partsLeftOut().contains(u"chapter-2.xhtml"_s) && !controller.restartingPage() &&
                !controller.moves().onItsWay() && shownText(*epub) == unshowable;
        });
    };
    // What the reader shows and holds, for a failure's message.
    const auto state = [&] {
        ReaderController &controller = epub->controller();
        return u"ready %1, at %2, left out [%3], restarting %4, move on its way %5: %6"_s.arg(controller.isReady())
            .arg(controller.currentHref().value_or(QString()), controller.partsLeftOut().join(u", "_s))
            .arg(controller.restartingPage())
            .arg(controller.moves().onItsWay().value_or(-1))
            .arg(shownText(*epub).left(80))
            .toStdString();
    };
    const auto keysAndContentsGoOn = [&] {
        ReaderController &controller = epub->controller();
        page = focusedPage(*window, *epub);
        QTest::keyClick(page, Qt::Key_Right);
        ASSERT_TRUE(spinWhileTheRendererWorks(*epub, [&] {
            return showsFile(*epub, u"chapter-3.xhtml"_s) && !controller.moves().onItsWay();
        })) << controller.currentHref().value_or(QString()).toStdString();
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub).startsWith(u"Chapter 3"_s); }));
        pickInContents(window->viewMenu()->actions(), *epub, u"Chapter 1"_s);
        ASSERT_TRUE(spinWhileTheRendererWorks(*epub, [&] { return showsFile(*epub, u"chapter-1.xhtml"_s); }));
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub).startsWith(u"Chapter 1"_s); }));
        page = focusedPage(*window, *epub);
    };

    ASSERT_NO_FATAL_FAILURE(openSettled(1, makeZip(fixtureBookEntries(chapters))));
    ASSERT_EQ(epub->failure(), std::nullopt);
    limitsCutShort();
    page = focusedPage(*window, *epub);
    // Once the page reads the chapter it is given no frames, as a compositor still drawing gives
    // it none: the move waits for its drawing, which keeps the renderer's painting threads busy
    // while the page's own thread has nothing to do.
    ASSERT_TRUE(runInPage(*epub->webView(), uR"js((function () {
        window.TobrinReader.sections.beforeReading = function (href) {
            if (href.indexOf("chapter-2") >= 0) window.requestAnimationFrame = function () { return 0; };
            return null;
        };
        return true;
    })())js"_s)
                    .toBool());

    // Into the chapter by the keys: its move is stuck drawing, and the part is left out within
    // the limit.
    ASSERT_NO_FATAL_FAILURE(turnTo(u"chapter-2"_s));
    EXPECT_TRUE(showsItsMessage()) << state();
    ASSERT_NO_FATAL_FAILURE(keysAndContentsGoOn());
    // Back onto the part, where the reader's place is kept.
    ASSERT_NO_FATAL_FAILURE(turnTo(u"chapter-2"_s));
    EXPECT_TRUE(showsItsMessage()) << state();
    EXPECT_FALSE(window->errorBar()->isVisible());
    computer.close(1);

    // Opened again at that place, the book opens there with the part said as one that cannot be
    // shown, and the keys and the contents go on from it.
    window = computer.open(1);
    ASSERT_NE(window, nullptr);
    epub = qobject_cast<EpubReaderView *>(window->readerView());
    ASSERT_NE(epub, nullptr);
    limitsCutShort();
    EXPECT_TRUE(showsItsMessage()) << state();
    ASSERT_EQ(epub->failure(), std::nullopt);
    EXPECT_FALSE(window->errorBar()->isVisible());
    ASSERT_NO_FATAL_FAILURE(keysAndContentsGoOn());
    computer.close(1);
}

} // namespace
} // namespace tobrin
