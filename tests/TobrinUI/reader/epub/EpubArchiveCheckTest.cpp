#include "reader/epub/EpubArchiveCheck.h"

#include "support/EpubFixtures.h"
#include "support/TempFolderTest.h"
#include "support/ZipTesting.h"

#include <QFile>
#include <QThread>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <limits>

namespace tobrin {
namespace {

using namespace Qt::StringLiterals;

constexpr qint64 limit = 4 * 1024 * 1024;
const EpubArchiveCheck::Limits limits{.entryBytes = limit, .totalInflatedBytes = 3 * limit};

class EpubArchiveCheckTest : public test::TempFolderTest {
protected:
    // The entries the check finds too heavy for the page in the book of `entries` whose package
    // lists `items` besides.
    QStringList heavyIn(QList<test::ZipPart> entries, const QByteArray &items)
    {
        for (test::ZipPart &entry : entries) {
            if (entry.name == u"OEBPS/content.opf"_s)
                entry.data.replace("</manifest>", items + "</manifest>");
        }
        const EpubArchiveCheck::Outcome outcome = EpubArchiveCheck::measure(write(test::makeZip(entries)), limits);
        EXPECT_EQ(outcome.refusal, std::nullopt);
        QStringList heavy;
        for (const EpubMeasuredEntry &entry : outcome.entries) {
            if (entry.heavy)
                heavy << entry.name;
        }
        return heavy;
    }

    QString write(const QByteArray &bytes)
    {
        const QString path = pathIn(u"book-%1.epub"_s.arg(++m_count));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

private:
    int m_count = 0;
};

const QByteArray chapterText = QByteArray("<p>Words.</p>\n").repeated(2000);

// A book of two chapters, "one.xhtml" and "two.xhtml", with `extra` entries after them; `two`
// replaces the second chapter's entry when given.
QList<test::ZipPart> book(std::optional<test::ZipPart> two, const QList<test::ZipPart> &extra = {})
{
    QList<test::ZipPart> entries =
        test::fixtureBookEntries({{u"one.xhtml"_s, chapterText}, {u"two.xhtml"_s, chapterText}});
    for (test::ZipPart &entry : entries) {
        entry.deflate = entry.name != u"mimetype"_s;
        if (two && entry.name == u"OEBPS/two.xhtml"_s) {
            const QString name = entry.name;
            entry = *two;
            entry.name = name;
        }
    }
    return entries + extra;
}

TEST_F(EpubArchiveCheckTest, RefusesWhatTheBookReadsWhenItUnpacksTooFarOrSharesItsData)
{
    const QString entryRefusal = u"This book can’t be opened: its file “%1” unpacks to more than 4 MB."_s;
    QList<test::ZipPart> budget = book(test::ZipPart({}, {}, true, limit - 1));
    // The pictures the manifest lists are read too.
    for (test::ZipPart &entry : budget) {
        if (entry.name == u"OEBPS/content.opf"_s) {
            entry.data.replace("</manifest>",
                               "<item id=\"a\" href=\"a.png\" media-type=\"image/png\"/>\n"
                               "<item id=\"b\" href=\"b%20c.png\" media-type=\"image/png\"/>\n"
                               "</manifest>");
        }
    }
    budget += {{u"OEBPS/a.png"_s, {}, true, limit - 1}, {u"OEBPS/b c.png"_s, {}, true, limit - 1}};
    QList<test::ZipPart> sharing = book(test::ZipPart::sharingDataOf({}, 4));
    // Package and contents documents whose entities grow them a billion times when parsed; a
    // few plain entities are nothing to refuse.
    const QByteArray laughs = [] {
        QByteArray declarations = "<!ENTITY a0 \"laugh laugh laugh laugh laugh laugh laugh laugh\">\n";
        for (int i = 1; i <= 9; ++i) {
            declarations += "<!ENTITY a" + QByteArray::number(i) + " \"" +
                ("&a" + QByteArray::number(i - 1) + ";").repeated(10) + "\">\n";
        }
        return declarations;
    }();
    const auto withDeclarations = [](QList<test::ZipPart> parts, const QString &file, const QByteArray &declarations,
                                     const QByteArray &use) {
        for (test::ZipPart &entry : parts) {
            if (entry.name != file)
                continue;
            const qsizetype root = entry.data.indexOf('<', entry.data.startsWith("<?xml") ? 1 : 0);
            const QByteArray element = entry.data.mid(root + 1).split(' ').value(0).split('>').value(0);
            entry.data.insert(root, "<!DOCTYPE " + element + " [\n" + declarations + "]>\n");
            entry.data.replace("</metadata>", "<meta name=\"x\" content=\"" + use + "\"/></metadata>");
            entry.data.replace("</body>", "<p>" + use + "</p></body>");
        }
        return parts;
    };
    const QString grows = u"This book can’t be opened: its file “%1” grows to more than 16 MB when it is read."_s;
    struct Case {
        const char *name;
        QList<test::ZipPart> parts;
        std::optional<QString> refusal;
    };
    const QList<Case> cases = {
        {"stored and deflated entries within the limit",
         book(test::ZipPart({}, chapterText, false, limit - chapterText.size())), std::nullopt},
        {"a chapter claiming a few bytes that inflates past the limit",
         book(test::ZipPart({}, "<p>", true, limit + 1, 3)), entryRefusal.arg(u"OEBPS/two.xhtml"_s)},
        {"an honest chapter past the limit", book(test::ZipPart({}, {}, true, 2 * limit)),
         entryRefusal.arg(u"OEBPS/two.xhtml"_s)},
        {"damaged deflate data is the page's to skip",
         book(test::ZipPart({}, chapterText, true, 0, std::nullopt, QByteArray(64, '\xff'))), std::nullopt},
        {"an entry nothing reads is not unpacked",
         book(std::nullopt, {{u"OEBPS/unlisted.bin"_s, {}, true, 40 * limit}}), std::nullopt},
        {"without a container every entry counts as read",
         book(std::nullopt, {{u"OEBPS/unlisted.bin"_s, {}, true, 2 * limit}}).mid(2),
         entryRefusal.arg(u"OEBPS/unlisted.bin"_s)},
        {"two chapters over the same data", sharing,
         u"This book can’t be opened: its files “OEBPS/one.xhtml” and “OEBPS/two.xhtml” share their data."_s},
        {"entries within the limit that unpack past the budget together", budget,
         u"This book can’t be opened: its files unpack to more than 12 MB in all."_s},
        {"a package whose entities grow past what the page parses",
         withDeclarations(book(std::nullopt), u"OEBPS/content.opf"_s, laughs, "&a9;"),
         grows.arg(u"OEBPS/content.opf"_s)},
        {"contents whose entities refer to themselves",
         withDeclarations(book(std::nullopt), u"OEBPS/nav.xhtml"_s, "<!ENTITY a \"&b;\">\n<!ENTITY b \"&a;\">\n",
                          "&a;"),
         grows.arg(u"OEBPS/nav.xhtml"_s)},
        {"a package with a few plain entities",
         withDeclarations(book(std::nullopt), u"OEBPS/content.opf"_s, "<!ENTITY t \"Title\">\n", "&t; &t;"),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> refusal = EpubArchiveCheck::refusal(write(test::makeZip(c.parts)), limits);
        EXPECT_EQ(refusal, c.refusal) << refusal.value_or(QString()).toStdString();
    }
    // Not a zip at all, or no file: the page says what it cannot read.
    EXPECT_FALSE(EpubArchiveCheck::refusal(write("plain text, not a book")).has_value());
    EXPECT_FALSE(EpubArchiveCheck::refusal(pathIn(u"missing.epub"_s)).has_value());
}

// Layouts that a reader going by its local headers or its end record reads otherwise than the
// check: the page is served the entries the check measured, so what the check did not measure
// is never unpacked, and a directory that cannot be read serves nothing.
TEST_F(EpubArchiveCheckTest, MeasuresOnlyWhatTheDirectoryNamesAndReadsFromWhereItSays)
{
    // Chapter two's data unpack past the limit; only its local header names it.
    const QByteArray hidden = test::withDirectoryName(test::makeZip(book(test::ZipPart({}, {}, true, 2 * limit))),
                                                      "OEBPS/two.xhtml", "OEBPS/xxx.xhtml");
    struct Case {
        const char *name;
        QByteArray zip;
        QStringList measured;
        std::optional<QString> refusal;
    };
    const QStringList sound = {u"META-INF/container.xml"_s, u"OEBPS/content.opf"_s, u"OEBPS/nav.xhtml"_s,
                               u"OEBPS/one.xhtml"_s, u"OEBPS/two.xhtml"_s};
    const QList<Case> cases = {
        {"a sound book", test::makeZip(book(std::nullopt)), sound, std::nullopt},
        {"a sound book whose end record is in its zip64 form",
         test::withZip64EndRecord(test::makeZip(book(std::nullopt))), sound, std::nullopt},
        {"a local header naming an entry the directory does not", hidden, sound.mid(0, 4), std::nullopt},
        {"an end record counting one entry too many",
         test::withOneEntryTooMany(test::makeZip(book(std::nullopt))),
         {},
         u"This book can’t be opened: its list of files doesn’t hold as many files as the book says."_s},
        {"bytes before the archive",
         test::withBytesBefore(test::makeZip(book(std::nullopt)), 4096),
         {},
         u"This book can’t be opened: other data come before its files."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EpubArchiveCheck::Outcome outcome = EpubArchiveCheck::measure(write(c.zip), limits);
        EXPECT_EQ(outcome.refusal, c.refusal);
        QStringList names;
        for (const EpubMeasuredEntry &entry : outcome.entries) {
            names << entry.name;
            EXPECT_FALSE(entry.damaged) << entry.name.toStdString();
            EXPECT_LE(entry.size, limit);
        }
        names.sort();
        EXPECT_EQ(names, c.measured);
    }

    // Measured sizes are what the entries unpack to, whatever they claim; of two entries of
    // one name, the later is the one measured.
    QList<test::ZipPart> lying = book(test::ZipPart({}, "<p>", true, limit - 10, 2000));
    lying.append(test::ZipPart(u"OEBPS/one.xhtml"_s, "later", false));
    const EpubArchiveCheck::Outcome outcome = EpubArchiveCheck::measure(write(test::makeZip(lying)), limits);
    ASSERT_EQ(outcome.refusal, std::nullopt);
    for (const EpubMeasuredEntry &entry : outcome.entries) {
        if (entry.name == u"OEBPS/two.xhtml"_s) {
            EXPECT_EQ(entry.size, limit - 7);
        } else if (entry.name == u"OEBPS/one.xhtml"_s) {
            EXPECT_EQ(entry.size, 5);
        }
    }
    EXPECT_EQ(measuredEntriesFromJson(measuredEntriesJson(outcome.entries)), outcome.entries);
    EXPECT_EQ(measuredEntriesFromJson("{\"entries\": [{\"name\": \"a\", \"start\": -1}]}"), std::nullopt);
}

// The documents the page lays out or draws are weighed as they unpack, whether deflated or
// stored, known by their name or by their type in the package; the page is told which cost more
// than it can spend, and a record written before documents were weighed is not taken as one.
TEST_F(EpubArchiveCheckTest, WeighsTheDocumentsThePageLaysOutOrDraws)
{
    const QByteArray deep = QByteArray("<span>").repeated(1000) + "x" + QByteArray("</span>").repeated(1000);
    QList<test::ZipPart> entries =
        book(test::ZipPart({}, test::chapterDocument(u"Two"_s, QString::fromUtf8(deep)), true),
             {test::ZipPart(u"OEBPS/bomb.svg"_s, test::svgCopyingItself(9), true),
              test::ZipPart(u"OEBPS/map.svg"_s, test::svgCopyingItself(3), true),
              test::ZipPart(u"OEBPS/three"_s, deep, false), test::ZipPart(u"OEBPS/deep.css"_s, deep, true)});
    for (test::ZipPart &entry : entries) {
        if (entry.name == u"OEBPS/content.opf"_s) {
            entry.data.replace("</manifest>",
                               "<item id=\"b\" href=\"bomb.svg\" media-type=\"image/svg+xml\"/>\n"
                               "<item id=\"m\" href=\"map.svg\" media-type=\"image/svg+xml\"/>\n"
                               "<item id=\"t\" href=\"three\" media-type=\"application/xhtml+xml\"/>\n"
                               "<item id=\"c\" href=\"deep.css\" media-type=\"text/css\"/>\n"
                               "</manifest>");
        }
    }
    const EpubArchiveCheck::Outcome outcome = EpubArchiveCheck::measure(write(test::makeZip(entries)), limits);
    ASSERT_EQ(outcome.refusal, std::nullopt);
    QStringList heavy;
    for (const EpubMeasuredEntry &entry : outcome.entries) {
        if (entry.heavy)
            heavy << entry.name;
    }
    heavy.sort();
    EXPECT_EQ(heavy, (QStringList{u"OEBPS/bomb.svg"_s, u"OEBPS/three"_s, u"OEBPS/two.xhtml"_s}));
    const QByteArray json = measuredEntriesJson(outcome.entries);
    EXPECT_EQ(measuredEntriesFromJson(json), outcome.entries);
    EXPECT_TRUE(measuredEntriesWeighed(json));
    EXPECT_FALSE(measuredEntriesWeighed("{\"entries\": []}"));
}

// A document costs what it draws of the book's other documents too: each copy a `<use>`,
// `<object>` or `<iframe>` makes of one (or of one of its elements, named percent-encoded or
// not, by `href` or `xlink:href`, whatever the file is called), while a picture shown many times
// is drawn once.
TEST_F(EpubArchiveCheckTest, WeighsWhatADocumentDrawsOfTheBooksOtherDocuments)
{
    // A thousand shapes in one group, and three in another.
    const QByteArray shapes = "<svg xmlns=\"http://www.w3.org/2000/svg\"><defs><g id=\"g\">" +
        QByteArray("<rect width=\"1\" height=\"1\"/>").repeated(1000) +
        "</g><g id=\"icon\"><rect/><rect/></g></defs></svg>";
    const auto drawing = [](const QByteArray &element, int times) {
        return u"<p>A drawing.</p><svg xmlns=\"http://www.w3.org/2000/svg\" "
               u"xmlns:xlink=\"http://www.w3.org/1999/xlink\">"_s +
            QString::fromUtf8(element.repeated(times)) + u"</svg>"_s;
    };
    struct Case {
        const char *name;
        QString body;
        QString file; // of the shapes
        bool heavy;
    };
    const Case cases[] = {
        {"a group of another drawing copied two hundred times", drawing("<use href=\"shapes.svg#g\"/>", 200),
         u"shapes.svg"_s, true},
        {"the same from an XML file", drawing("<use xlink:href=\"shapes.xml#g\"/>", 200), u"shapes.xml"_s, true},
        {"the same by an href before an xlink:href that names nothing",
         drawing("<use href=\"shapes.svg#g\" xlink:href=\"#nothing\"/>", 200), u"shapes.svg"_s, true},
        {"the drawing embedded two hundred times",
         u"<p>"_s + u"<object data=\"shapes.svg\" type=\"image/svg+xml\"></object>"_s.repeated(200) + u"</p>"_s,
         u"shapes.svg"_s, true},
        {"the drawing framed two hundred times",
         u"<p>"_s + u"<iframe src=\"shapes%2Esvg\"></iframe>"_s.repeated(200) + u"</p>"_s, u"shapes.svg"_s, true},
        {"a small group of a large drawing copied two hundred times", drawing("<use href=\"shapes.svg#icon\"/>", 200),
         u"shapes.svg"_s, false},
        {"the drawing shown as a picture two hundred times",
         u"<p>"_s + u"<img src=\"shapes.svg\" alt=\"Shapes\"/>"_s.repeated(200) + u"</p>"_s, u"shapes.svg"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            heavyIn(book(test::ZipPart({}, test::chapterDocument(u"Two"_s, c.body), true),
                         {test::ZipPart(u"OEBPS/"_s + c.file, shapes, true)}),
                    "<item id=\"s\" href=\"" + c.file.toUtf8() + "\" media-type=\"application/octet-stream\"/>\n"),
            c.heavy ? QStringList{u"OEBPS/two.xhtml"_s} : QStringList{});
    }
}

// One sheet read many times is weighed by all it makes the page hold: linked with as many
// media, or imported as many times (from the chapter or from another sheet), whereas links that
// repeat one another are held once.
TEST_F(EpubArchiveCheckTest, WeighsOneStyleSheetReadManyTimes)
{
    const QByteArray big = QByteArray("p { margin: 0 }\n").repeated(1024 * 1024 / 16);
    const auto links = [](const QString &format) {
        QString head;
        for (int i = 0; i < 100; ++i)
            head += format.arg(i);
        return head;
    };
    struct Case {
        const char *name;
        QString head;
        bool heavy;
    };
    const Case cases[] = {
        {"a megabyte linked with a hundred media queries",
         links(u"<link rel=\"stylesheet\" href=\"big.css\" media=\"(min-width: %1px)\"/>"_s), true},
        {"the same imported a hundred times",
         u"<style>"_s + links(u"@import url(\"big.css\") screen;\n"_s) + u"</style>"_s, true},
        {"the same imported a hundred times by a sheet the chapter links",
         u"<link rel=\"stylesheet\" href=\"small.css\"/>"_s, true},
        {"the same linked a hundred times alike, by address and query",
         links(u"<link rel=\"stylesheet\" href=\"big.css?v=%1\" media=\"screen\"/>"_s), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray chapter = test::chapterDocument(u"Two"_s, u"<p>Two.</p>"_s);
        chapter.replace("</title>", "</title>" + c.head.toUtf8());
        EXPECT_EQ(heavyIn(book(test::ZipPart({}, chapter, true),
                               {test::ZipPart(u"OEBPS/big.css"_s, big, true),
                                test::ZipPart(u"OEBPS/small.css"_s, links(u"@import 'big.css';\n"_s).toUtf8(), true)}),
                          "<item id=\"b\" href=\"big.css\" media-type=\"text/css\"/>\n"
                          "<item id=\"s\" href=\"small.css\" media-type=\"text/css\"/>\n"),
                  c.heavy ? QStringList{u"OEBPS/two.xhtml"_s} : QStringList{});
    }
}

// A check whose window closes stops where it is rather than unpacking the rest of the book.
TEST_F(EpubArchiveCheckTest, ACancelledCheckStopsWithinItsWork)
{
    // A hundred chapters of 127 MiB each: seconds of work with no budget to stop it.
    const QString path = write(test::makeZip(test::bookOfLongChapters(100, 127 * 1024 * 1024)));

    CancellationSource source;
    const CancellationToken token = source.token();
    QFuture<bool> checking = QtConcurrent::run([path, token] {
        try {
            EpubArchiveCheck::refusal(path, {.totalInflatedBytes = std::numeric_limits<std::int64_t>::max()}, token);
        } catch (const CancellationError &) {
            return true;
        }
        return false;
    });
    QThread::msleep(100);
    ASSERT_FALSE(checking.isFinished());
    source.cancel();
    checking.waitForFinished();
    EXPECT_TRUE(checking.result()) << "the check ended on its own instead of stopping";
}

} // namespace
} // namespace tobrin
