/*
 * Feeds documents built in memory to the weigher and compares what it finds with what was built
 * into them: nesting depth, the longest text of a paragraph, and the size of drawings once their
 * copies are made. The helpers wrap one another, so a case states its odd part and gets a complete
 * chapter around it. The first test gives a document in pieces to a fresh weigher and then reads
 * the verdict, with the exact weight where a case names one. The other two check which of the
 * book's documents are drawn, and which entries are weighed by name or media type.
 */
#include "reader/epub/EpubDocumentWeigher.h"

#include "support/EpubFixtures.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <optional>

namespace tobrin {
namespace {

using namespace Qt::StringLiterals;

// `count` elements named `name` inside one another, with `inside` in the innermost.
QByteArray nested(const QByteArray &open, const QByteArray &close, int count, const QByteArray &inside = "x")
{
    // `open` may hold several tags, and the depth is then that many times `count`. `close` is
    // repeated whole, so it must already be in closing order: "<p><span>" needs "</span></p>".
    return open.repeated(count) + inside + close.repeated(count);
}

QByteArray chapter(const QByteArray &body)
{
    // html and body put two levels around `body`, which is why depthLimit - 2 spans, 254 of them,
    // come to exactly 256. The title is weighed as text too: its nine characters show where the
    // body has no longer text.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
           "<head><title>A chapter</title></head>\n<body>\n" +
        body + "\n</body></html>\n";
}

// A chapter whose document type declares `entities`.
QByteArray declaring(const QByteArray &entities, const QByteArray &body)
{
    // The text replaced has to match what chapter() writes letter for letter, or the entities
    // would be dropped without a sign.
    return chapter(body).replace("<!DOCTYPE html>", "<!DOCTYPE html [\n" + entities + "\n]>");
}

// The drawing that copies its shapes a billion times, its copies naming what they copy as
// `rewrite` has them.
QByteArray bombWritten(const QString &pattern, const QString &rewrite)
{
    // The pattern must match the fixture's own spelling, or the drawing comes back unchanged.
    // `rewrite` can use what the pattern captured: "#a(\d)" with "#%61\1" turns "#a3" into
    // "#%613", which decodes to "#a3" again.
    return QString::fromUtf8(test::svgCopyingItself(9)).replace(QRegularExpression(pattern), rewrite).toUtf8();
}

QByteArray utf16(const QByteArray &utf8, QStringConverter::Encoding encoding)
{
    // The XML declaration in the text goes on saying UTF-8, so the byte order mark written here
    // contradicts it and is what tells the real encoding.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(QString::fromUtf8(utf8));
}

// These limits are restated here, not read from the weigher. The cases at the edge depend on them,
// so they must change together with the weigher's own.
constexpr int depthLimit = 256;
constexpr std::int64_t paragraphLimit = 512 * 1024;

// Weighed as the check weighs a book's documents: in the pieces they unpack in, however those
// fall, each as the chapter OEBPS/Text/chapter.xhtml.
TEST(EpubDocumentWeigherTest, WeighsDepthParagraphsAndDrawingsAsTheBytesPass)
{
    struct Case {
        const char *name;
        QByteArray document;
        bool past;
        std::optional<EpubDocumentWeigher::Weight> weight = std::nullopt;
    };
    // The phrase is 22 characters long, so 524288 / 22 gives 23831, and the one added makes 524304
    // characters, just past the limit.
    const QByteArray words = QByteArray("Words and more words. ").repeated(int(paragraphLimit / 22) + 1);
    // Weighs 13: seven elements as written (svg, defs, g, two rects, two uses) and three more, the
    // group with its rects, for each of the two copies. Its depth is 3, from svg, defs and g,
    // since the self-closing rects add none.
    const QByteArray smallDrawing = "<svg><defs><g id=\"a\"><rect/><rect/></g></defs>"
                                    "<use href=\"#a\"/><svg:use xlink:href='#a'></svg:use></svg>";
    // Some of the weights by hand: the sound chapter is 4 deep with html, body, p and em, and "A
    // line of the story." has 20 characters. Two uses of the 21-character entity with " & "
    // between them make 45. The drawing named twice weighs 26 at depth 6, and its 9 characters are
    // the title's, as its paragraphs hold no text.
    const Case cases[] = {
        {"a sound chapter",
         chapter("<h1>One</h1>\n" + QByteArray("<p>A line of <em>the</em> story.</p>\n").repeated(500)), false,
         EpubDocumentWeigher::Weight{4, 20, 0}},
        {"spans nested as deep as books may", chapter(nested("<span>", "</span>", depthLimit - 2)), false},
        {"spans nested deeper", chapter(nested("<span>", "</span>", depthLimit)), true},
        {"two hundred thousand spans nested", chapter(nested("<span>", "</span>", 200000)), true},
        {"sixty thousand divs nested", chapter(nested("<div>", "</div>", 60000)), true},
        {"divs nested deep, their tags spread over attributes and lines",
         chapter(nested("<div\n class='a>b' title=\"<div>\"\n>", "</div\n>", 300)), true},
        {"paragraphs and list items a loose chapter never closes",
         chapter(QByteArray("<p>Words.<li>An item.<br>").repeated(20000)), false},
        {"end tags of elements never opened", chapter(QByteArray("</span></div>").repeated(20000) + "<p>x</p>"), false},
        {"markup in comments, scripts, styles and character data",
         chapter("<!-- " + QByteArray("<span>").repeated(1000) + " -->" + "<script>" +
                 QByteArray("if (a<span) <span>").repeated(1000) + "</script><style>" +
                 QByteArray("<div>").repeated(1000) + "</style><p><![CDATA[" + QByteArray("<b>").repeated(1000) +
                 "]]></p>"),
         false},
        {"one paragraph past the limit", chapter("<p>" + words + "</p>"), true},
        {"one paragraph past the limit, words set apart in spans",
         chapter("<p>" + QByteArray("<span>Words</span> ").repeated(int(paragraphLimit / 6) + 1) + "</p>"), true},
        {"the same words in many paragraphs", chapter(QByteArray("<p>Words and more words.</p>\n").repeated(60000)),
         false},
        {"the same words broken by line breaks",
         chapter("<p>" + QByteArray("Words and more words.<br/>").repeated(60000) + "</p>"), false},
        {"references, each one character", chapter("<p>" + QByteArray("&amp;&#160;").repeated(200000) + "</p>"), false,
         EpubDocumentWeigher::Weight{3, 400000, 0}},
        {"a drawing that copies a group twice", smallDrawing, false, EpubDocumentWeigher::Weight{3, 0, 13}},
        {"a drawing that copies its shapes a billion times", test::svgCopyingItself(9), true},
        {"the same, drawing before it defines", test::svgCopyingItself(9, true), true},
        {"the same, inline in a chapter", chapter("<p>A picture.</p>" + test::svgCopyingItself(9)), true},
        {"a drawing that copies its shapes ten thousand times", test::svgCopyingItself(4), false},
        {"spans and paragraphs nested in one another, as XML reads them",
         chapter(nested("<p><span>", "</span></p>", depthLimit / 2 + 1)), true},
        {"copies that copy themselves",
         "<svg><g id=\"a\"><use href=\"#b\"/></g><g id=\"b\"><use href=\"#a\"/><use href=\"#b\"/></g></svg>", false},
        {"copies of elements that are not drawings",
         chapter("<div id=\"a\">" + QByteArray("<p>x</p>").repeated(5000) + "</div><svg>" +
                 QByteArray("<use href=\"#a\"/>").repeated(100) + "</svg>"),
         false},
        {"entities that expand to a billion characters",
         declaring(
             "<!ENTITY a0 \"lol\">" +
                 [] {
                     QByteArray levels;
                     // A level names the one below it ten times, so &a9; stands for a billion
                     // copies of "lol", three billion characters, out of some five hundred bytes.
                     for (int level = 1; level <= 9; ++level)
                         levels += "<!ENTITY a" + QByteArray::number(level) + " \"" +
                             QByteArray("&a" + QByteArray::number(level - 1) + ";").repeated(10) + "\">";
                     return levels;
                 }(),
             "<p>&a9;</p>"),
         true},
        {"a paragraph of five million characters built from one entity",
         declaring("<!ENTITY w '" + QByteArray("Words and more words. ").repeated(230) + "'>",
                   "<p>" + QByteArray("&w;").repeated(1000) + "</p>"),
         true},
        {"a declared entity in many short paragraphs",
         declaring("<!ENTITY w 'Words and more words.'>", QByteArray("<p>&w; &amp; &w;</p>\n").repeated(5000)), false,
         EpubDocumentWeigher::Weight{3, 45, 0}},
        {"copies that name what they copy percent-encoded", bombWritten(u"#a(\\d)"_s, u"#%61\\1"_s), true},
        {"copies whose href comes before an xlink:href naming nothing",
         bombWritten(u"<use xlink:href=\"#a(\\d)\"/>"_s, u"<use href=\"#a\\1\" xlink:href=\"#nothing\"/>"_s), true},
        {"a drawing that copies its shapes a billion times, declared as an entity and named once",
         declaring("<!ENTITY drawing '" + test::svgCopyingItself(9) + "'>", "<p>A picture.</p>&drawing;"), true},
        {"the same, its copies naming the chapter by its own file",
         chapter("<p>A picture.</p>" + bombWritten(u"\"#a(\\d)\""_s, u"\"../Text/chapter.xhtml#a\\1\""_s)), true},
        {"a small drawing declared as an entity, named twice",
         declaring("<!ENTITY drawing '" + QByteArray(smallDrawing).replace('\'', '"') + "'>",
                   "<p>&drawing;</p><p>&drawing;</p>"),
         false, EpubDocumentWeigher::Weight{6, 9, 26}},
        {"spans nested deeper, in UTF-16",
         utf16(chapter(nested("<span>", "</span>", depthLimit)), QStringConverter::Utf16LE), true},
        {"a sound chapter, in UTF-16",
         utf16(chapter(QByteArray("<p>Ünïcödé words.</p>\n").repeated(500)), QStringConverter::Utf16BE), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Single bytes split tags, references and multi-byte characters wherever they can be
        // split, seven moves the cuts about, and 65536 takes the smaller documents whole. The
        // verdict must not depend on it.
        for (const int piece : {1, 7, 65536}) {
            SCOPED_TRACE(piece);
            EpubDocumentWeigher weigher;
            // Set before the first bytes: one case names the chapter by its own file, and
            // "../Text/chapter.xhtml" is this document only when resolved against this name.
            weigher.setName(u"OEBPS/Text/chapter.xhtml"_s);
            for (qsizetype at = 0; at < c.document.size(); at += piece)
                weigher.add(c.document.mid(at, piece));
            EXPECT_EQ(weigher.pastLimits(), c.past);
            if (c.weight) {
                EXPECT_EQ(weigher.weight(), *c.weight);
            }
        }
    }
}

// What a document draws of the book's other documents, for the check to count: pictures once,
// copies each time, addresses decoded; links, addresses elsewhere and the document's own
// elements are none.
TEST(EpubDocumentWeigherTest, NamesTheDocumentsOfTheBookItDraws)
{
    using Reference = EpubDocumentWeigher::Reference;
    // No name is set here, and the references expected below are relative, as the document wrote
    // them.
    EpubDocumentWeigher weigher;
    weigher.add(chapter(
        "<p><img src=\"pictures/map.svg\"/><img src='pictures/map.svg'/><img src=\"data:image/png;base64,AAAA\"/>"
        "<object data=\"defs.xml#%67\"></object><iframe src=\"note%20one.xhtml\"></iframe>"
        "<a href=\"chapter-2.xhtml#top\">On</a><img src=\"https://example.invalid/x.png\"/></p>"
        "<svg><g id=\"g\"><rect/></g><use href=\"#g\"/><use href=\"defs.xml#g\" xlink:href=\"other.svg#g\"/>"
        "<use xlink:href=\"defs.xml#g\"/><image xlink:href=\"pictures/map.svg\"/></svg>"));
    // defs.xml with g counts three: the object, whose %67 decodes to g, the use whose href wins
    // over its xlink:href (so other.svg is absent), and the use with an xlink:href alone. The map
    // is shown by two img elements and one image, yet stands once with a count of 0.
    EXPECT_EQ(weigher.references(),
              (std::vector<Reference>{{"pictures/map.svg", {}, 0}, {"defs.xml", "g", 3}, {"note one.xhtml", {}, 1}}))
        << "order and counts as the document names them";
}

TEST(EpubDocumentWeigherTest, WeighsTheDocumentsThePageLaysOutOrDraws)
{
    EXPECT_TRUE(EpubDocumentWeigher::weighs(QStringLiteral("OEBPS/Text/chapter.XHTML")));
    EXPECT_TRUE(EpubDocumentWeigher::weighs(QStringLiteral("OEBPS/pictures/map.svg")));
    EXPECT_TRUE(EpubDocumentWeigher::weighs(QStringLiteral("OEBPS/defs.xml")));
    // The name has no ending to go by, so the media type decides.
    EXPECT_TRUE(EpubDocumentWeigher::weighs(QStringLiteral("OEBPS/chapter"), QStringLiteral("application/xhtml+xml")));
    EXPECT_FALSE(EpubDocumentWeigher::weighs(QStringLiteral("OEBPS/cover.jpeg"), QStringLiteral("image/jpeg")));
    // The ending of the name counts, not a folder that happens to be called svg.
    EXPECT_FALSE(EpubDocumentWeigher::weighs(QStringLiteral("OEBPS/svg/style.css")));
}

} // namespace
} // namespace tobrin
