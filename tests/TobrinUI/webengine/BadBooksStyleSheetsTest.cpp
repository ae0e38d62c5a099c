// Damaged, huge and costly books opened as their reader opens them: chapters that link
// thousands of style sheets.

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

// A chapter linking five thousand style sheets opens with its styles, and the book's directory
// is read once, when the book is checked, however many of its entries the page then reads.
TEST_F(BadBooksTest, AChapterOfFiveThousandStyleSheetsOpensWithTheDirectoryReadOnce)
{
    // The chapter's links, the manifest and the zip entries are built from one index and must
    // agree: sheet 7 is linked as s7.css, listed as s7.css and stored as OEBPS/s7.css, because the
    // first two are written relative to the package's folder.
    QString links;
    QByteArray items;
    QList<ZipPart> sheets;
    for (int i = 0; i < 5000; ++i) {
        links += u"<link rel=\"stylesheet\" href=\"s%1.css\"/>"_s.arg(i);
        items += "<item id=\"s" + QByteArray::number(i) + "\" href=\"s" + QByteArray::number(i) +
            ".css\" media-type=\"text/css\"/>\n";
        sheets.append(ZipPart(u"OEBPS/s%1.css"_s.arg(i), "p { margin: 0 }\n", true));
    }
    // The colour is set in the last sheet alone, so the colour check below can hold only if the
    // final link of the five thousand took effect; the other sheets set nothing but margins.
    sheets.last().data = "p { color: rgb(1, 2, 3) }\n";
    // The counter keeps running from one opening to the next, so it is the difference across this
    // opening that is compared with one.
    const int directoriesBefore = EpubZipReader::directoryReads();
    // A fatal failure inside a called function returns from that function alone; the wrapper ends
    // the test here, before the checks below use a book that did not open.
    ASSERT_NO_FATAL_FAILURE(openSettled(1, bookOfOneChapter(links, {}, items, sheets)));
    EXPECT_EQ(epub->failure(), std::nullopt);
    // The text is waited for first, since the style checks that follow ask once and do not retry.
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
    // Neither of these is linked by the chapter: c.css is reached through the import in b.css, and
    // the picture through that sheet's url().
    QByteArray items = "<item id=\"c\" href=\"Styles/more/c.css\" media-type=\"text/css\"/>\n"
                       "<item id=\"bg\" href=\"Images/bg.png\" media-type=\"image/png\"/>\n";
    // Each sheet carries one thing that is checked later: a.css a plain colour, b.css an import
    // and an address climbing out of its folder, d.css a byte that is é in Latin-1 but not valid
    // UTF-8 by itself.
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
    // d comes after damaged on purpose: its ::after text shows that the sheets following an
    // unreadable one still apply.
    for (const char *name : {"a", "b", "damaged", "d"}) {
        links += u"<link rel=\"stylesheet\" href=\"Styles/%1.css\"/>"_s.arg(QLatin1String(name));
        items += "<item id=\"" + QByteArray(name) + "\" href=\"Styles/" + name + ".css\" media-type=\"text/css\"/>\n";
    }
    struct Case {
        const char *name;
        int moreSheets;
        bool writtenIntoTheChapter;
    };
    // With the four links above, the cases come to 4 and 16 linked sheets, and the change from one
    // way of loading to the other is expected between those counts.
    const Case cases[] = {{"a few sheets, each read by the engine", 0, false},
                          {"many sheets, read by the application at once", 12, true}};
    qint64 bookID = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds to its own copies, so the extra sheets of one do not carry over into the
        // next.
        QString head = links;
        QByteArray manifest = items;
        QList<ZipPart> parts = entries;
        for (int i = 0; i < c.moreSheets; ++i) {
            head += u"<link rel=\"stylesheet\" href=\"Styles/more%1.css\"/>"_s.arg(i);
            manifest += "<item id=\"m" + QByteArray::number(i) + "\" href=\"Styles/more" + QByteArray::number(i) +
                ".css\" media-type=\"text/css\"/>\n";
            // The extra sheets set only a left margin, which no check reads, so the same expected
            // styles hold for both cases.
            parts.append(ZipPart(u"OEBPS/Styles/more%1.css"_s.arg(i), "p { margin-left: 0 }\n", true));
        }
        ASSERT_NO_FATAL_FAILURE(openSettled(++bookID, bookOfOneChapter(head, {}, manifest, parts)));
        EXPECT_EQ(epub->failure(), std::nullopt);
        EXPECT_TRUE(spinUntil([&] { return shownText(*epub) == u"One."_s; }, 20s));
        EXPECT_EQ(shownStyle(*epub, u"color"_s), u"rgb(1, 2, 3)"_s);
        // Resolved from OEBPS/Styles, ../Images/bg.png gives OEBPS/Images/bg.png. A sheet held in
        // a data: address has no folder to resolve against, so in the second case this holds only
        // if the address was made absolute beforehand.
        EXPECT_EQ(shownStyle(*epub, u"background-image"_s),
                  u"url(\"tobrin-reader://book-%1/book/OEBPS/Images/bg.png\")"_s.arg(bookID));
        EXPECT_EQ(shownStyle(*epub, u"border-top-color"_s), u"rgb(4, 5, 6)"_s);
        // Reading d.css as UTF-8 would give a replacement character here instead of é.
        EXPECT_EQ(shownStyle(*epub, u"content"_s, u"::after"_s), u"\"é\""_s);
        // The styles alone cannot tell the two ways of loading apart, so the links in the
        // chapter's frame are looked at: a data: address marks a sheet written into the chapter.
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
    // The trailing slash matters, as a sheet name is appended directly below. The book number here
    // need not be that of the open book, since the function is handed the sheet's address as text.
    const QString folder = u"tobrin-reader://book-1/book/OEBPS/Styles/"_s;
    // Relative addresses are rewritten whatever their case, quoting or escapes; fragments,
    // namespaces, full or empty addresses, strings, comments and names merely ending in url stay
    // as written. In the expected text, arg() fills only the lowest-numbered marker, so %1 becomes
    // the folder while %20 and %22 survive as an escaped space and quote.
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
    // This book links no sheets; it is opened to have a page in which the script can be called.
    ASSERT_NO_FATAL_FAILURE(openSettled(++bookID, bookOfOneChapter({}, {}, {}, {})));
    for (const Address &address : addresses) {
        SCOPED_TRACE(address.sheet.toStdString());
        // A JSON document holds an array or object at its top, so the sheet is wrapped in an array
        // and the two brackets are cut off. What remains is a quoted string with its quotes and
        // backslashes escaped, which can stand as a script argument.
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
