// Damaged, huge and costly books opened as their reader opens them: archives built to be
// hostile or to cost time are opened or refused within the reader's limit, and nothing of them
// runs on once their window has gone.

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
        QList<FixtureChapter> chapters = shortChapters(3);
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

} // namespace
} // namespace tobrin
