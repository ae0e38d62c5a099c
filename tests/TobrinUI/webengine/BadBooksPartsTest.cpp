// Damaged, huge and costly books opened as their reader opens them: parts the page cannot show,
// parts that cost more than their size, a contents document too heavy to lay out, and a chapter
// the location map leaves out.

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

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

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
        QList<FixtureChapter> chapters = shortChapters(3);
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

} // namespace
} // namespace tobrin
