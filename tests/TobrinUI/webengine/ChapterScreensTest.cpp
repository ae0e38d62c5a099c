// The screens a chapter fills, in the real EPUB reader: what a chapter's style hangs out of its
// text (a drop cap or a paragraph pulled into the margin, a float pulled out on the right) adds
// no screen at its end, and a link shows no screen but its target's on its way there.

#include "BookFixtures.h"
#include "EpubViewFixture.h"

#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/PreferenceStore.h"

#include "support/RunTask.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::listed;
using test::shownParagraphs;

// A reader view of one book at 800×600, recording the places it sends.
class ChapterScreensTest : public test::EpubViewFixture {
protected:
    std::unique_ptr<EpubReaderView> open(const QByteArray &bookBytes) { return openMapped(bookBytes); }

    // Makes `move` and waits until the page has drawn where it went and holds nothing after it.
    static void settle(ReaderController &controller, const std::function<void()> &move)
    {
        QSignalSpy settled(&controller, &ReaderController::moveSettled);
        move();
        ASSERT_TRUE(test::spinUntil(
            [&] { return !settled.isEmpty() && !controller.moves().onItsWay() && !controller.moves().kept(); }, 30s));
    }
};

bool shows(const ReaderController &controller, const QString &file)
{
    return controller.currentHref().value_or(QString()).contains(file);
}

// `count` numbered paragraphs ("p1", "p2", …) of lengths that vary; the first opens with
// `opening` in place of its first word and has the attributes `first`, the last ends with
// `closing`, and every one has the attributes `each`.
QString paragraphs(int count, const QString &opening, const QString &first, const QString &closing, const QString &each)
{
    QString text;
    for (int n = 1; n <= count; ++n) {
        const QString attributes = (n == 1 ? first + u' ' : QString()) + each;
        text += u"<p id=\"p%1\" %2>%3Paragraph %1. "_s.arg(n).arg(attributes, n == 1 ? opening : QString()) +
            u"The story goes on a little further. "_s.repeated(1 + n % 7) + (n == count ? closing : QString()) +
            u"</p>\n"_s;
    }
    return text;
}

// How a chapter hangs something out of its text, or keeps it in.
struct Margin {
    const char *name;
    QString opening; // in place of the first paragraph's first word
    QString first;   // attributes of the first paragraph
    QString closing; // at the end of the last paragraph
    QString each;    // attributes of every paragraph
};

const Margin margins[] = {
    {"a drop cap floated into the margin",
     u"<span style=\"float: left; font-size: 3.2em; line-height: 1; margin-left: -8px\">O</span>nce. "_s,
     {},
     {},
     {}},
    {"the first paragraph outdented", {}, u"style=\"margin-left: -8px\""_s, {}, {}},
    {"a float pulled out on the right",
     {},
     {},
     u"<span style=\"float: right; margin-right: -8px\">&#x2766;</span>"_s,
     {}},
    {"a hanging indent kept inside the text", {}, {}, {}, u"style=\"text-indent: -1em; margin-left: 1em\""_s},
};

// A chapter for each of `margins`, "chapter-1.xhtml" on, and a last one after them.
QByteArray bookOfMargins()
{
    QList<test::FixtureChapter> chapters;
    int number = 0;
    for (const Margin &margin : margins) {
        ++number;
        chapters.append(
            {u"chapter-%1.xhtml"_s.arg(number),
             test::chapterDocument(u"Chapter %1"_s.arg(number),
                                   u"<h1>Chapter %1</h1>\n"_s.arg(number) +
                                       paragraphs(30, margin.opening, margin.first, margin.closing, margin.each))});
    }
    ++number;
    chapters.append({u"chapter-%1.xhtml"_s.arg(number),
                     test::chapterDocument(u"The End"_s, u"<h1>The End</h1>\n<p>Nothing follows.</p>\n"_s)});
    return test::makeZip(test::fixtureBookEntries(chapters));
}

// Turning through a chapter that hangs something out of its text: every screen holds some of
// its paragraphs, the last one its last paragraph, and the next turn shows the next chapter; no
// place is sent for a screen without its text. A chapter that keeps its hanging indent inside the
// text turns as every chapter does.
TEST_F(ChapterScreensTest, AChaptersLastTurnShowsItsLastTextWhateverHangsIntoTheMargin)
{
    auto view = open(bookOfMargins());
    ASSERT_TRUE(errors.isEmpty());
    ReaderController &controller = view->controller();
    int number = 0;
    for (const Margin &margin : margins) {
        ++number;
        SCOPED_TRACE(margin.name);
        const QString chapter = u"chapter-%1.xhtml"_s.arg(number);
        const QString next = u"chapter-%1.xhtml"_s.arg(number + 1);
        settle(controller, [&] { controller.goTo(chapter); });
        ASSERT_TRUE(shows(controller, chapter));
        QList<int> shown = shownParagraphs(*view);
        for (int turn = 0; turn < 20 && !shown.contains(30); ++turn) {
            settle(controller, [&] { controller.nextPage(); });
            ASSERT_TRUE(shows(controller, chapter)) << "left the chapter before its last paragraph";
            shown = shownParagraphs(*view);
            ASSERT_FALSE(shown.isEmpty()) << "turn " << turn << " showed none of the chapter";
        }
        ASSERT_TRUE(shown.contains(30)) << listed(shown);
        const size_t count = reports.size();
        settle(controller, [&] { controller.nextPage(); });
        EXPECT_TRUE(shows(controller, next))
            << "the turn after the last paragraph showed " << controller.currentHref().value_or(QString()).toStdString()
            << " holding paragraphs " << listed(shownParagraphs(*view));
        ASSERT_GT(reports.size(), count);
        EXPECT_TRUE(reports.back().href.value_or(QString()).contains(next))
            << "sent " << reports.back().cfi.toStdString();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A book whose first chapter links to the last paragraph ("p40") of a short second chapter, and
// whose contents lead there too ("The end of chapter 2").
QByteArray bookWithALinkToAChaptersEnd()
{
    const QString chapterOne = u"<h1>Chapter 1</h1>\n<p id=\"p1\"><a id=\"to-end\" href=\"chapter-2.xhtml#p40\">To the "
                               "end of chapter 2</a></p>\n"_s +
        u"<p>Chapter 1 is short.</p>\n"_s.repeated(10);
    const QByteArray ncx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                           "<head></head><docTitle><text>Margins</text></docTitle>\n<navMap>\n"
                           "<navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>Chapter 1</text></navLabel>"
                           "<content src=\"chapter-1.xhtml\"/></navPoint>\n"
                           "<navPoint id=\"n2\" playOrder=\"2\"><navLabel><text>The end of chapter 2</text></navLabel>"
                           "<content src=\"chapter-2.xhtml#p40\"/></navPoint>\n"
                           "</navMap>\n</ncx>\n";
    return test::makeZip(test::fixtureBookEntries(
        {
            {u"chapter-1.xhtml"_s, test::chapterDocument(u"Chapter 1"_s, chapterOne)},
            {u"chapter-2.xhtml"_s,
             test::chapterDocument(u"Chapter 2"_s, u"<h1>Chapter 2</h1>\n"_s + paragraphs(40, {}, {}, {}, {}))},
            {u"chapter-3.xhtml"_s, test::chapterDocument(u"Chapter 3"_s, u"<p>Chapter 3 is short.</p>\n"_s)},
        },
        ncx));
}

// Records, at every frame the page draws from now on, the chapter and the numbered paragraphs
// on screen: none while the chapters are not drawn (hidden, or covered by anything else).
const QString screenRecorder = uR"((function () {
    window.screensDrawn = [];
    window.screenLastDrawn = null;
    if (window.screenRecorder) return true;
    window.screenRecorder = true;
    var viewer = document.getElementById("viewer");
    function record() {
        var box = viewer.getBoundingClientRect();
        var shown = [];
        document.querySelectorAll("#viewer iframe").forEach(function (frame) {
            var outer = frame.getBoundingClientRect();
            var left = Math.max(box.left, outer.left);
            var right = Math.min(box.right, outer.right);
            if (right <= left || document.elementFromPoint((left + right) / 2, (box.top + box.bottom) / 2) !== frame)
                return;
            var numbers = [];
            frame.contentDocument.querySelectorAll("p[id]").forEach(function (p) {
                var rects = p.getClientRects();
                for (var i = 0; i < rects.length; i++) {
                    if (rects[i].height > 0 && outer.left + rects[i].right > box.left + 1 &&
                        outer.left + rects[i].left < box.right - 1) {
                        numbers.push(Number(p.id.substr(1)));
                        return;
                    }
                }
            });
            shown.push(frame.contentDocument.title + ": " + numbers.join(" "));
        });
        var screen = shown.join(", ");
        if (screen !== window.screenLastDrawn) window.screensDrawn.push(screen);
        window.screenLastDrawn = screen;
        window.requestAnimationFrame(record);
    }
    window.requestAnimationFrame(record);
    return true;
})())"_s;

// Where the link of the chapter shown lies in the view: a point near its leading edge.
// A link and a contents entry to a short chapter's end: from the choice until the target is on
// screen, the page draws the screen the reader was on, nothing, or the target's screen; never
// another screen of the chapter (its first layout is narrower than the chapter, and the place
// the book library first finds there is short of the target).
TEST_F(ChapterScreensTest, ALinkOrAContentsEntryDrawsNoScreenButItsTargets)
{
    auto view = open(bookWithALinkToAChaptersEnd());
    ASSERT_TRUE(errors.isEmpty());
    ReaderController &controller = view->controller();
    const auto clickLink = [&] { test::clickInChapter(*view, u"to-end"_s); };
    const auto pickEntry = [&] { test::pickInContents(view->menuActions(), *view, u"The end of chapter 2"_s); };
    const struct {
        const char *name;
        std::function<void()> go;
    } rows[] = {
        {"a link", clickLink},
        {"the contents", pickEntry},
        {"a link, again", clickLink},
        {"the contents, again", pickEntry},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        settle(controller, [&] { controller.goTo(u"chapter-1.xhtml"_s); });
        ASSERT_TRUE(shows(controller, u"chapter-1"_s));
        ASSERT_TRUE(test::runInPage(*view->webView(), screenRecorder).toBool());
        const size_t count = reports.size();
        QSignalSpy settled(&controller, &ReaderController::moveSettled);
        row.go();
        ASSERT_TRUE(test::spinUntil(
            [&] {
                return shows(controller, u"chapter-2"_s) && reports.size() > count && !settled.isEmpty() &&
                    !controller.moves().onItsWay() && !controller.moves().kept();
            },
            30s));
        EXPECT_TRUE(shownParagraphs(*view).contains(40)) << listed(shownParagraphs(*view));
        const QJsonArray drawn =
            QJsonDocument::fromJson(
                test::runInPage(*view->webView(), u"JSON.stringify(window.screensDrawn)"_s).toString().toUtf8())
                .array();
        QStringList screens;
        for (const QJsonValue &screen : drawn)
            screens << screen.toString();
        for (const QString &screen : screens) {
            const bool target = screen.startsWith(u"Chapter 2:"_s) && screen.split(u' ').contains(u"40"_s);
            EXPECT_TRUE(screen.isEmpty() || screen == u"Chapter 1: 1"_s || target)
                << "drew \"" << screen.toStdString() << "\" among: " << screens.join(u" | "_s).toStdString();
        }
        ASSERT_FALSE(screens.isEmpty());
        EXPECT_TRUE(screens.last().startsWith(u"Chapter 2:"_s)) << screens.join(u" | "_s).toStdString();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

} // namespace
} // namespace tobrin
