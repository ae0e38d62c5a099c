#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/PreferenceStore.h"

#include "BookFixtures.h"
#include "EpubViewFixture.h"
#include "support/RunTask.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::laidOutAgain;
using test::listed;
using test::shownParagraphs;

// A face of the book's own, unlike the page's serif.
const QString ownFacePath = u"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"_s;

// A book of three chapters whose second holds `paragraphs` numbered paragraphs ("p1", "p2", …) of
// lengths that vary, so that screens begin inside them, each sentence with a stressed pair of
// words: a paragraph's text runs are short, and a screen may begin at a run's last words. The
// book carries the face its text is set in. `after` ends the second chapter.
QByteArray bookOfStressedParagraphs(int paragraphs, const QString &after = {})
{
    QString numbered;
    for (int n = 1; n <= paragraphs; ++n) {
        numbered += u"<p id=\"p%1\">Paragraph %1. "_s.arg(n) +
            u"The story <em>goes on</em> a little further. "_s.repeated(1 + n % 7) + u"</p>\n"_s;
    }
    QList<test::FixtureChapter> chapters;
    for (int i = 1; i <= 3; ++i) {
        const QString body = i == 2 ? numbered + after : u"<p>Chapter %1 is short.</p>\n"_s.arg(i).repeated(20);
        QByteArray document = test::chapterDocument(u"Chapter %1"_s.arg(i), u"<h1>Chapter %1</h1>\n"_s.arg(i) + body);
        document.replace("</title>",
                         "</title><style>@font-face { font-family: 'Book Face'; src: "
                         "url(fonts/face.ttf); } body { font-family: 'Book Face', serif; }</style>");
        chapters.append({u"chapter-%1.xhtml"_s.arg(i), document});
    }
    QList<test::ZipPart> entries = test::fixtureBookEntries(chapters);
    for (test::ZipPart &entry : entries) {
        entry.deflate = entry.name.endsWith(u".xhtml"_s);
        if (entry.name == u"OEBPS/content.opf"_s) {
            entry.data.replace("</manifest>",
                               "<item id=\"face\" href=\"fonts/face.ttf\" media-type=\"font/ttf\"/>\n</manifest>");
        }
    }
    QFile face(ownFacePath);
    EXPECT_TRUE(face.open(QIODevice::ReadOnly)) << ownFacePath.toStdString();
    entries.append(test::ZipPart(u"OEBPS/fonts/face.ttf"_s, face.readAll()));
    return test::makeZip(entries);
}

// A book whose second chapter holds `paragraphs` numbered paragraphs ("p1", "p2", …): at some
// thousands of screens, more than the web engine lays out in one chapter. The third chapter links
// to the second's last paragraph ("to-last"), and the contents lead there ("The last words").
QByteArray bookOfAChapterOfThousandsOfScreens(int paragraphs)
{
    QString numbered;
    numbered.reserve(qsizetype(paragraphs) * 200);
    for (int n = 1; n <= paragraphs; ++n) {
        numbered += u"<p id=\"p%1\">Paragraph %1. "_s.arg(n) +
            u"The story goes on a little further. "_s.repeated(1 + n % 7) + u"</p>\n"_s;
    }
    const QString toLast = u"chapter-2.xhtml#p%1"_s.arg(paragraphs);
    const QByteArray ncx = (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head></head>"
                            "<docTitle><text>Book</text></docTitle><navMap>"
                            "<navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>Chapter 2</text></navLabel>"
                            "<content src=\"chapter-2.xhtml\"/></navPoint>"
                            "<navPoint id=\"n2\" playOrder=\"2\"><navLabel><text>The last words</text></navLabel>"
                            "<content src=\"%1\"/></navPoint>"
                            "<navPoint id=\"n3\" playOrder=\"3\"><navLabel><text>Chapter 3</text></navLabel>"
                            "<content src=\"chapter-3.xhtml\"/></navPoint></navMap></ncx>\n"_s.arg(toLast))
                               .toUtf8();
    QList<test::ZipPart> entries = test::fixtureBookEntries(
        {
            {u"chapter-1.xhtml"_s, test::chapterDocument(u"Chapter 1"_s, u"<p>Chapter 1 is short.</p>\n"_s)},
            {u"chapter-2.xhtml"_s, test::chapterDocument(u"Chapter 2"_s, u"<h1>Chapter 2</h1>\n"_s + numbered)},
            {u"chapter-3.xhtml"_s,
             test::chapterDocument(
                 u"Chapter 3"_s,
                 u"<h1>Chapter 3</h1>\n<p><a id=\"to-last\" href=\"%1\">To the last words</a></p>\n"_s.arg(toLast))},
        },
        ncx);
    for (test::ZipPart &entry : entries)
        entry.deflate = entry.name.endsWith(u".xhtml"_s);
    return test::makeZip(entries);
}

// The first character shown: its paragraph and its offset in the paragraph's text.
struct FirstShown {
    int paragraph = 0;
    int offset = -1;
    bool operator==(const FirstShown &) const = default;
};

std::ostream &operator<<(std::ostream &out, const FirstShown &first)
{
    return out << "p" << first.paragraph << ":" << first.offset;
}

const QString firstShownProbe = uR"((function () {
    var viewer = document.getElementById("viewer").getBoundingClientRect();
    var found = { paragraph: 0, offset: -1 };
    document.querySelectorAll("#viewer iframe").forEach(function (frame) {
        if (found.paragraph) return;
        var outer = frame.getBoundingClientRect();
        var doc = frame.contentDocument;
        var shown = function (rect) {
            return rect.width > 0 && rect.height > 0 && outer.left + rect.left >= viewer.left - 1 &&
                outer.left + rect.right <= viewer.right + 1;
        };
        var ps = doc.querySelectorAll("p[id]");
        for (var i = 0; i < ps.length && !found.paragraph; i++) {
            var walker = doc.createTreeWalker(ps[i], NodeFilter.SHOW_TEXT);
            var before = 0;
            for (var text = walker.nextNode(); text && !found.paragraph; text = walker.nextNode()) {
                var range = doc.createRange();
                for (var at = 0; at < text.length; at++) {
                    if (/\s/.test(text.data[at])) continue;
                    range.setStart(text, at);
                    range.setEnd(text, at + 1);
                    if (shown(range.getBoundingClientRect())) {
                        found = { paragraph: Number(ps[i].id.substr(1)), offset: before + at };
                        break;
                    }
                }
                before += text.length;
            }
        }
    });
    return JSON.stringify(found);
})())"_s;

// The character a place sent stands at, as the first character shown is told.
FirstShown characterAt(EpubReaderView &view, const QString &cfi)
{
    const QString probe = uR"((function (cfi) {
        var doc = document.querySelector("#viewer iframe").contentDocument;
        var range = new ePub.CFI(cfi).toRange(doc);
        var p = range && range.startContainer.parentNode.closest("p[id]");
        if (!p) return JSON.stringify({});
        var before = doc.createRange();
        before.setStart(p, 0);
        before.setEnd(range.startContainer, range.startOffset);
        return JSON.stringify({ paragraph: Number(p.id.substr(1)), offset: before.toString().length });
    })("%1"))"_s.arg(cfi);
    const QJsonObject found =
        QJsonDocument::fromJson(test::runInPage(*view.webView(), probe).toString().toUtf8()).object();
    return {found.value(u"paragraph"_s).toInt(), found.value(u"offset"_s).toInt(-1)};
}

FirstShown firstShown(EpubReaderView &view)
{
    const QJsonObject found =
        QJsonDocument::fromJson(test::runInPage(*view.webView(), firstShownProbe).toString().toUtf8()).object();
    return {found.value(u"paragraph"_s).toInt(), found.value(u"offset"_s).toInt(-1)};
}

// A reader view on one book in a fresh cache folder, recording the places it sends.
class EpubReaderAnchorTest : public test::EpubViewFixture {
public:
    std::unique_ptr<EpubReaderView> openBook(const QByteArray &bookBytes, QSize size)
    {
        auto view = openMapped(bookBytes, size);
        EXPECT_TRUE(laidOutAgain(
            *view, [&] { return view->size() == size; }, 30s));
        return view;
    }

    // Turns the page once and waits until the turn is sent and drawn.
    bool turn(EpubReaderView &view, bool forward = true)
    {
        const size_t count = reports.size();
        ReaderController &controller = view.controller();
        forward ? controller.nextPage() : controller.previousPage();
        return test::spinUntil([&] { return reports.size() > count && !controller.moves().onItsWay(); }, 30s);
    }
};

// A relayout from a screen that begins inside a paragraph comes back to that very screen: resized
// and back, maximised and restored, and a turn made just before a size change (or asked before it
// and made after it reached the page) is the screen shown, and sent, once the size is back; the
// place a turn sends is the first character of its screen.
// The book's own face only decides where its lines break; the screens that went back began at the
// last words of a text run (after a stressed pair of words).
TEST_F(EpubReaderAnchorTest, ARelayoutComesBackToTheScreenThatBeganInsideAParagraph)
{
    const QSize normal(960, 720);
    auto view = openBook(bookOfStressedParagraphs(400), normal);
    ASSERT_TRUE(errors.isEmpty());
    ReaderController &controller = view->controller();
    controller.goTo(u"chapter-2.xhtml"_s);
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return controller.currentHref().value_or(QString()).contains(u"chapter-2"_s) &&
                !controller.moves().onItsWay();
        },
        20s));

    const auto sized = [&](QSize size) { return [&, size] { return view->size() == size; }; };
    // Some screens on, to one whose first character is inside a paragraph.
    const auto insideAParagraph = [&] {
        for (int turns = 0; turns < 40; ++turns) {
            if (firstShown(*view).offset > 0)
                return true;
            if (!turn(*view))
                return false;
        }
        return false;
    };
    struct Row {
        const char *name;
        // What passes between a turn and the size change; none when no turn is made first.
        std::function<void()> afterTurn;
        std::function<void()> change;
        std::function<bool()> changed;
    };
    const Row rows[] = {
        {"resized and back", {}, [&] { view->resize(1000, 720); }, sized(QSize(1000, 720))},
        {"maximised and restored",
         {},
         [&] { view->showMaximized(); },
         [&] { return view->isMaximized() && view->size() != normal; }},
        {"a turn 20 ms before a size change", [] { test::spinFor(20ms); }, [&] { view->resize(1000, 720); },
         sized(QSize(1000, 720))},
        // The page has the turn but makes it only at its next frame, after the new size reached it.
        {"a size change that reaches the page before the turn asked of it",
         [&] { test::runInPage(*view->webView(), u"0"_s); }, [&] { view->resize(1000, 720); }, sized(QSize(1000, 720))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const bool turnFirst = bool(row.afterTurn);
        ASSERT_TRUE(insideAParagraph()) << listed(shownParagraphs(*view));
        FirstShown before = firstShown(*view);
        // The place sent for the screen, by the turn to it, is its first character.
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(characterAt(*view, reports.back().cfi), before) << reports.back().cfi.toStdString();
        if (turnFirst) {
            // The screen the turn goes to, as a turn without a size change shows it.
            ASSERT_TRUE(turn(*view));
            before = firstShown(*view);
            ASSERT_TRUE(turn(*view, false));
        }
        const size_t count = reports.size();
        if (turnFirst) {
            controller.nextPage();
            row.afterTurn();
        }
        row.change();
        ASSERT_TRUE(laidOutAgain(*view, row.changed, 30s));
        // A turn is sent once, for the screen that holds its place in the new size.
        ASSERT_EQ(reports.size(), count + (turnFirst ? 1 : 0));
        if (turnFirst) {
            EXPECT_TRUE(test::placeShown(*view, reports.back().cfi))
                << reports.back().cfi.toStdString() << " not on " << listed(shownParagraphs(*view));
        }
        if (view->isMaximized())
            view->showNormal();
        else
            view->resize(normal);
        ASSERT_TRUE(laidOutAgain(*view, sized(normal), 30s));
        EXPECT_EQ(firstShown(*view), before) << "on " << listed(shownParagraphs(*view));
        EXPECT_EQ(reports.size(), count + (turnFirst ? 1 : 0)) << "the relayout sent a place";
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A turn asked just before the window's size changes, and made by the page only once the new
// size reached it, goes where it goes at the old size: to a chapter's last screen from the one
// before, to the next chapter from the last, back to the last screen of the chapter before from
// a chapter's first. It is sent once, for a screen that holds its place, and back at the old size
// that screen is shown.
TEST_F(EpubReaderAnchorTest, ATurnOvertakenByASizeChangeGoesWhereItGoesAtTheOldSize)
{
    const QSize normal(960, 720);
    // The second chapter ends with words that are not shown: its last screen is that of its last
    // words shown.
    auto view = openBook(bookOfStressedParagraphs(60,
                                                  u"<p style=\"display: none\">A note kept out of sight.</p>\n"
                                                  "<style>p.unused { color: gray; }</style>\n"_s),
                         normal);
    ASSERT_TRUE(errors.isEmpty());
    ReaderController &controller = view->controller();
    const auto href = [&] { return controller.currentHref().value_or(QString()); };
    const auto sized = [&](QSize size) { return [&, size] { return view->size() == size; }; };
    struct Row {
        const char *name;
        int screensBack; // from the next chapter's start
        bool forward;
        QSize size;
        QString to;
        QString sent; // the place sent where it is the start of a chapter, which numbers no paragraph
    };
    const Row rows[] = {
        {"from the screen before a chapter's last, widened", 2, true, QSize(1000, 720), u"chapter-2"_s, {}},
        {"from the screen before a chapter's last, narrowed", 2, true, QSize(900, 720), u"chapter-2"_s, {}},
        {"from a chapter's last screen, widened", 1, true, QSize(1000, 720), u"chapter-3"_s,
         u"epubcfi(/6/6!/4/2/1:0)"_s},
        {"back from a chapter's first screen, widened", 0, false, QSize(1000, 720), u"chapter-2"_s, {}},
        {"back from a chapter's first screen, narrowed", 0, false, QSize(900, 720), u"chapter-2"_s, {}},
        {"back from a chapter's first screen, widened far", 0, false, QSize(1300, 720), u"chapter-2"_s, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        controller.goTo(u"chapter-3.xhtml"_s);
        ASSERT_TRUE(
            test::spinUntil([&] { return href().contains(u"chapter-3"_s) && !controller.moves().onItsWay(); }, 20s));
        for (int back = 0; back < row.screensBack; ++back)
            ASSERT_TRUE(turn(*view, false));
        // The screen the turn goes to, as a turn without a size change shows it.
        ASSERT_TRUE(turn(*view, row.forward));
        const QString turnedToHref = href();
        const FirstShown turnedTo = firstShown(*view);
        ASSERT_TRUE(turnedToHref.contains(row.to)) << turnedToHref.toStdString();
        ASSERT_TRUE(turn(*view, !row.forward));

        const size_t count = reports.size();
        row.forward ? controller.nextPage() : controller.previousPage();
        test::runInPage(*view->webView(), u"0"_s);
        view->resize(row.size);
        ASSERT_TRUE(laidOutAgain(*view, sized(row.size), 30s));
        ASSERT_EQ(reports.size(), count + 1);
        if (row.sent.isEmpty()) {
            EXPECT_TRUE(test::placeShown(*view, reports.back().cfi))
                << reports.back().cfi.toStdString() << " not on " << listed(shownParagraphs(*view));
        } else {
            EXPECT_EQ(reports.back().cfi, row.sent);
        }
        view->resize(normal);
        ASSERT_TRUE(laidOutAgain(*view, sized(normal), 30s));
        EXPECT_EQ(href().toStdString(), turnedToHref.toStdString());
        EXPECT_EQ(firstShown(*view), turnedTo) << "on " << listed(shownParagraphs(*view));
        EXPECT_EQ(reports.size(), count + 1) << "the relayout sent a place";
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A link and an entry of the contents to the last paragraph of a chapter of thousands of screens
// land there, and send that screen's place: nothing behind it, least of all the chapter's first
// screen, far behind the reader's place.
TEST_F(EpubReaderAnchorTest, LinksAndContentsReachTheEndOfAChapterOfThousandsOfScreens)
{
    constexpr int paragraphs = 20000;
    auto view = openBook(bookOfAChapterOfThousandsOfScreens(paragraphs), QSize(960, 720));
    ASSERT_TRUE(errors.isEmpty());
    ReaderController &controller = view->controller();
    const auto showsTheLongChapter = [&] {
        return test::runInPage(*view->webView(),
                               u"(function () { var frame = document.querySelector('#viewer iframe'); "
                               "return !!(frame && frame.contentDocument.getElementById('p1')); })()"_s)
            .toBool();
    };
    struct Row {
        const char *name;
        std::function<void()> go;
    };
    const Row rows[] = {
        {"a link", [&] { test::clickInChapter(*view, u"to-last"_s); }},
        {"the contents", [&] { test::pickInContents(view->menuActions(), *view, u"The last words"_s); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The reader stands in the chapter after, at the end of the book.
        controller.goTo(u"chapter-3.xhtml"_s);
        ASSERT_TRUE(test::spinUntil(
            [&] {
                return controller.currentHref().value_or(QString()).contains(u"chapter-3"_s) &&
                    !controller.moves().onItsWay() && !showsTheLongChapter();
            },
            60s));
        const size_t count = reports.size();
        row.go();
        // The move is over once the long chapter is drawn.
        ASSERT_TRUE(test::spinUntil([&] { return !controller.moves().onItsWay() && showsTheLongChapter(); }, 300s));
        const QString target = u"epubcfi(/6/4!/4/%1[p%2]/1:0)"_s.arg(2 * paragraphs + 2).arg(paragraphs);
        EXPECT_TRUE(test::placeShown(*view, target)) << "the last paragraph is not on screen";
        ASSERT_GT(reports.size(), count) << "the landing was not sent";
        EXPECT_TRUE(test::placeShown(*view, reports.back().cfi)) << reports.back().cfi.toStdString();
        for (size_t n = count; n < reports.size(); ++n) {
            EXPECT_GE(test::paragraphOf(reports[n].cfi), paragraphs - 20)
                << "sent " << reports[n].cfi.toStdString() << " (" << reports[n].percentage << ") on "
                << listed(shownParagraphs(*view));
        }
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

} // namespace
} // namespace tobrin
