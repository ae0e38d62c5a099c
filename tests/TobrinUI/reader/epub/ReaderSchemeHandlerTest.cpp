/*
 * Checks which file or archive entry ReaderSchemeHandler gives for a request, by calling its
 * resolving methods directly with a request method, a URL and an initiator. The fixture lays out
 * two book folders, with links that stay inside and links that lead out. The second test writes a
 * real archive, measures it, saves the result as entries.json and only then asks for entries, an
 * order that has to stay. ReaderBookWork unpacks what was resolved, to compare the bytes with the
 * measured sizes.
 */
#include "reader/epub/ReaderSchemeHandler.h"

#include "reader/epub/ReaderBookWork.h"

#include "support/EpubFixtures.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"
#include "support/ZipTesting.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <tuple>

namespace tobrin {
namespace {

class ReaderSchemeHandlerTest : public test::TempFolderTest {
protected:
    // The handler learns a book's folder through this function alone: the id 1, from the host
    // book-1, becomes Reader/1 under the temporary folder.
    ReaderSchemeHandlerTest()
        : handler([this](qint64 id) { return pathIn(QStringLiteral("Reader/") + QString::number(id)); })
    {
        for (const char *name : {"Reader/1/reader.html", "Reader/1/book.epub", "Reader/1/.stamp",
                                 "Reader/1/fonts/a.ttf", "Reader/2/a.js", "Reader/outside.txt"}) {
            QDir().mkpath(QFileInfo(pathIn(QLatin1String(name))).absolutePath());
            QFile file(pathIn(QLatin1String(name)));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        // Of these links in book 1's folder, out.txt has its target outside, in.epub has it
        // inside, and up leads to the parent folder, so that up/outside.txt leaves the folder
        // without any .. in the URL.
        QFile::link(pathIn(QStringLiteral("Reader/outside.txt")), pathIn(QStringLiteral("Reader/1/out.txt")));
        QFile::link(pathIn(QStringLiteral("Reader/1/book.epub")), pathIn(QStringLiteral("Reader/1/in.epub")));
        QFile::link(pathIn(QStringLiteral("Reader")), pathIn(QStringLiteral("Reader/1/up")));
    }

    ReaderSchemeHandler handler;
};

TEST_F(ReaderSchemeHandlerTest, ServesOnlyRegularFilesInsideTheBooksOwnFolder)
{
    const QUrl own(QStringLiteral("tobrin-reader://book-1"));
    // One request and its outcome; no file means a refusal. The URL stays text so that the trace
    // shows it as spelt, before QUrl parses it.
    struct Case {
        QByteArray method;
        QString url;
        QUrl initiator;
        std::optional<QString> file; // relative to the temporary folder
    };
    auto url = [](const char *text) { return QString::fromLatin1(text); };
    // Several refusals differ in one thing from a request that is served, so that nothing else can
    // be the cause: fonts/a.ttf is served to book 1's page with GET, but not with POST or HEAD.
    // The host book-01 would also give the number 1 if its digits were just converted, so it must
    // be spelt exactly.
    const std::vector<Case> cases = {
        {"GET", url("tobrin-reader://book-1/reader.html?cfi=x"), QUrl(), QStringLiteral("Reader/1/reader.html")},
        {"GET", url("tobrin-reader://book-1/fonts/a.ttf"), own, QStringLiteral("Reader/1/fonts/a.ttf")},
        {"GET", url("tobrin-reader://book-1/in.epub"), own, QStringLiteral("Reader/1/book.epub")},
        {"GET", url("tobrin-reader://book-1/fonts/a.ttf"), QUrl(), std::nullopt}, // only the page without initiator
        {"POST", url("tobrin-reader://book-1/fonts/a.ttf"), own, std::nullopt},
        {"HEAD", url("tobrin-reader://book-1/fonts/a.ttf"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/book.epub"), own, std::nullopt}, // only its measured entries
        {"GET", url("tobrin-reader://book-1/.stamp"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/../outside.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/fonts/../../outside.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/%2e%2e/outside.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/out.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/up/outside.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/fonts"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/missing.js"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-2/a.js"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-2/a.js"), QUrl(QStringLiteral("tobrin-reader://book-2")),
         QStringLiteral("Reader/2/a.js")},
        {"GET", url("tobrin-reader://book-1/fonts/a.ttf"), QUrl(QStringLiteral("https://1")), std::nullopt},
        {"GET", url("tobrin-reader://1/fonts/a.ttf"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-01/fonts/a.ttf"), own, std::nullopt},
        {"GET", url("file:///etc/hostname"), own, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.url.toStdString() + " from " +
                     c.initiator.toString().toStdString());
        const std::optional<ReaderSchemeHandler::Source> resolved = handler.resolve(c.method, QUrl(c.url), c.initiator);
        // The handler reports canonical paths, so the expected path is resolved the same way; for
        // in.epub that gives the link's target, book.epub. The empty second member means that no
        // archive entry goes with the file.
        if (c.file)
            EXPECT_EQ(resolved, (ReaderSchemeHandler::Source{QFileInfo(pathIn(*c.file)).canonicalFilePath(), {}}));
        else
            EXPECT_EQ(resolved, std::nullopt);
    }
}

// The book's entries reach the page only as the check measured them: by the names it read, to
// the sizes it counted, and not at all when they do not unpack.
TEST_F(ReaderSchemeHandlerTest, ServesTheBooksMeasuredEntriesAndNothingElseOfIt)
{
    using namespace Qt::StringLiterals;
    const QByteArray chapter = test::chapterDocument(u"One"_s, u"<p>Words.</p>"_s);
    QList<test::ZipPart> parts = test::fixtureBookEntries({{u"one.xhtml"_s, chapter}, {u"two.xhtml"_s, chapter}});
    for (test::ZipPart &part : parts) {
        part.deflate = part.name != u"mimetype"_s;
        // In deflate the first three bits of 0xff announce block type 3, which is reserved, so
        // unpacking fails at the first block.
        if (part.name == u"OEBPS/two.xhtml"_s)
            part.rawData = QByteArray(64, '\xff'); // damaged
        // The manifest has to list bomb.svg, or its refusal below could be put down to its being
        // unlisted, like unlisted.bin.
        if (part.name == u"OEBPS/content.opf"_s)
            part.data.replace("</manifest>",
                              "<item id=\"b\" href=\"bomb.svg\" media-type=\"image/svg+xml\"/></manifest>");
    }
    parts.append(test::ZipPart(u"OEBPS/unlisted.bin"_s, "never read", true));
    parts.append(test::ZipPart(u"OEBPS/bomb.svg"_s, test::svgCopyingItself(9), true));
    const QString bookFile = pathIn(u"Reader/1/book.epub"_s);
    {
        QFile file(bookFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(test::makeZip(parts));
    }
    const EpubArchiveCheck::Outcome checked = EpubArchiveCheck::measure(bookFile);
    ASSERT_FALSE(checked.refusal.has_value());
    {
        // The handler was given nothing but a way to find the folder, so this file is how the
        // measured list reaches it.
        QFile file(pathIn(u"Reader/1/entries.json"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(measuredEntriesJson(checked.entries));
    }

    const QUrl own(u"tobrin-reader://book-1"_s);
    // Gives no value for a refusal and also for a file served without an entry. The path check is
    // an EXPECT because an ASSERT returns without a value, which a lambda with a result does not
    // allow.
    auto entryAt = [&](const QString &url, const QUrl &initiator) -> std::optional<EpubMeasuredEntry> {
        const std::optional<ReaderSchemeHandler::Source> source = handler.resolve("GET", QUrl(url), initiator);
        if (!source)
            return std::nullopt;
        EXPECT_EQ(source->file, QFileInfo(bookFile).canonicalFilePath());
        return source->entry;
    };
    ReaderBookWork work(pathIn(u"Reader/1"_s));
    auto bytesOf = [&](const EpubMeasuredEntry &entry) -> std::optional<QByteArray> {
        const std::shared_ptr<const EpubEntryBytes> bytes = test::runTask(work.entry(entry));
        if (!bytes)
            return std::nullopt;
        QObject owner;
        QIODevice *device = bytes->open(&owner);
        return device ? std::optional(device->readAll()) : std::nullopt;
    };
    const std::optional<EpubMeasuredEntry> one = entryAt(u"tobrin-reader://book-1/book/OEBPS/one.xhtml"_s, own);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->size, chapter.size());
    EXPECT_EQ(bytesOf(*one), chapter);
    EXPECT_TRUE(entryAt(u"tobrin-reader://book-1/book/META-INF/container.xml"_s, own).has_value());
    // Every spelling of the entry is the entry: its query, its fragment and its encoding aside.
    for (const QString &spelling :
         {u"tobrin-reader://book-1/book/OEBPS/one.xhtml?n=1"_s, u"tobrin-reader://book-1/book/OEBPS/%6Fne.xhtml?n=2"_s,
          u"tobrin-reader://book-1/book/OEBPS/one.xhtml#part"_s, u"tobrin-reader://book-1/book/%4FEBPS/one.xhtml"_s}) {
        SCOPED_TRACE(spelling.toStdString());
        EXPECT_EQ(entryAt(spelling, own), one);
    }

    const std::optional<EpubMeasuredEntry> two = entryAt(u"tobrin-reader://book-1/book/OEBPS/two.xhtml"_s, own);
    ASSERT_TRUE(two.has_value());
    // Damage is recorded in the entry and does not keep it from being resolved; it shows when the
    // bytes are asked for.
    EXPECT_TRUE(two->damaged);
    EXPECT_EQ(bytesOf(*two), std::nullopt);

    EXPECT_EQ(entryAt(u"tobrin-reader://book-1/book/OEBPS/unlisted.bin"_s, own), std::nullopt) << "never measured";
    EXPECT_EQ(entryAt(u"tobrin-reader://book-1/book/OEBPS/bomb.svg"_s, own), std::nullopt) << "past what is drawn";
    EXPECT_EQ(entryAt(u"tobrin-reader://book-1/book/OEBPS/missing.xhtml"_s, own), std::nullopt);
    EXPECT_EQ(entryAt(u"tobrin-reader://book-1/book/OEBPS/one.xhtml"_s, QUrl()), std::nullopt);
    EXPECT_EQ(entryAt(u"tobrin-reader://book-2/book/OEBPS/one.xhtml"_s, own), std::nullopt);
    // Followed as paths, both spellings would lead back to the one.xhtml served above; a name with
    // .. in it is refused, not tidied up.
    EXPECT_EQ(entryAt(u"tobrin-reader://book-1/book/OEBPS/../OEBPS/one.xhtml"_s, own), std::nullopt);
    EXPECT_EQ(entryAt(u"tobrin-reader://book-1/book/OEBPS/%2e%2e/OEBPS/one.xhtml"_s, own), std::nullopt);

    // A measured size that the data no longer unpack to serves nothing.
    EpubMeasuredEntry grown = *one;
    // The data now unpack to one byte more than the entry says, and the result is nothing at all,
    // not a chapter cut short.
    grown.size -= 1;
    EXPECT_EQ(bytesOf(grown), std::nullopt);

    // Several entries asked for at once (a chapter's style sheets): only measured ones, in the
    // order asked, for a page of the same book; any other request reads none of them.
    auto sheetsAt = [&](const QByteArray &method, const QString &query, const QUrl &initiator) {
        return handler.resolveSheets(method, QUrl(u"tobrin-reader://book-1/sheets?"_s + query), initiator);
    };
    // two.xhtml comes first because the query names it first, and %2F is read as a slash. The
    // damaged entry is listed too, since resolving does not unpack.
    EXPECT_EQ(sheetsAt("GET", u"name=OEBPS/two.xhtml&name=OEBPS%2Fone.xhtml"_s, own),
              (std::vector<EpubMeasuredEntry>{*two, *one}));
    // The loop makes one name more than the limit allows. Each round begins with an ampersand, so
    // mid(1) below drops the leading one.
    QString tooMany;
    for (int i = 0; i <= ReaderSchemeHandler::sheetsAtOnce; ++i)
        tooMany += u"&name=OEBPS/one.xhtml"_s;
    // One unmeasured name spoils the whole request, its measured neighbour included, and a query
    // without names is refused instead of giving an empty list.
    for (const auto &[method, query, initiator] :
         {std::tuple{QByteArray("GET"), u"name=OEBPS/one.xhtml&name=OEBPS/unlisted.bin"_s, own},
          std::tuple{QByteArray("GET"), u"name=OEBPS/../OEBPS/one.xhtml"_s, own},
          std::tuple{QByteArray("GET"), QString(), own}, std::tuple{QByteArray("GET"), tooMany.mid(1), own},
          std::tuple{QByteArray("GET"), u"name=OEBPS/one.xhtml"_s, QUrl()},
          std::tuple{QByteArray("GET"), u"name=OEBPS/one.xhtml"_s, QUrl(u"tobrin-reader://book-2"_s)},
          std::tuple{QByteArray("POST"), u"name=OEBPS/one.xhtml"_s, own}}) {
        SCOPED_TRACE(method.toStdString() + " " + query.left(80).toStdString() + " from " +
                     initiator.toString().toStdString());
        EXPECT_EQ(sheetsAt(method, query, initiator), std::nullopt);
    }
}

} // namespace
} // namespace tobrin
