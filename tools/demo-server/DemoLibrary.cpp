/*
 * Builds the in-memory library that the demo server hands out, then edits it in place. Generation
 * comes first; the later steps look for books by the type of their primary file, swap in larger
 * files, or append a book read from disk. When the bytes of a generated file are swapped, its
 * digest is made again in the same step, so that the two agree. Covers are not stored in the
 * library but painted from a book's id, title and authors for the size asked for.
 */
#include "DemoLibrary.h"

#include "reader/epub/EpubZipReader.h"

#include "support/FakeBookBytes.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace tobrin::demo {

test::FakeLibrary makeDemoLibrary(quint64 seed, int bookCount)
{
    test::FakeLibraryOptions options;
    options.seed = seed;
    options.bookCount = bookCount;
    // These counts stay the same whatever the book count is, so a library of one book still asks
    // for 3 libraries and 48 authors.
    options.libraryCount = 3;
    options.authorCount = 48;
    options.seriesCount = 10;
    options.shelfCount = 5;
    return test::FakeLibrary::generate(options);
}

namespace {

// Puts `content` in place of a file's bytes, with the digest made again where the file has one.
void replaceContent(test::FakeBookFile &file, QByteArray content)
{
    // The bytes are moved in before hashing, so the digest has to be taken from file.content;
    // `content` is spent by then.
    file.content = std::move(content);
    // A file without a digest stays without one.
    if (file.digest)
        file.digest = QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Md5).toHex());
}

} // namespace

// Makes one pass in library order, with a flag for each type that closes once its first primary
// file has been replaced. A library with no primary EPUB, or no primary PDF, simply keeps its
// files of that type as they are.
void lengthenFirstBooks(test::FakeLibrary &library)
{
    bool epubDone = false;
    bool pdfDone = false;
    for (test::FakeBook &book : library.books) {
        for (test::FakeBookFile &file : book.files) {
            if (!file.isPrimary)
                continue;
            // Both are false for other types and for a type already done, so later EPUBs and PDFs
            // keep their short files.
            const bool epub = file.bookType == u"EPUB" && !epubDone;
            const bool pdf = file.bookType == u"PDF" && !pdfDone;
            if (!epub && !pdf)
                continue;
            // The identifier joins both ids, so file 9 of book 7 gets urn:tobrin:book:7:9.
            replaceContent(file,
                           epub ? test::makeEpub(QStringLiteral("urn:tobrin:book:%1:%2").arg(book.id).arg(file.id),
                                                 book.title, book.authors, 60, 24)
                                : test::makePdf(book.title, 240));
            // The book's own page count must follow the new 240-page file; an EPUB leaves it
            // alone.
            if (pdf)
                book.pageCount = 240;
            (epub ? epubDone : pdfDone) = true;
            std::fprintf(stderr, "tobrin-demo-server: book %lld \"%s\" has a long %s\n", qlonglong(book.id),
                         qPrintable(book.title), epub ? "EPUB" : "PDF");
        }
        if (epubDone && pdfDone)
            break;
    }
}

void giveLongChapter(test::FakeLibrary &library)
{
    int epubs = 0;
    for (test::FakeBook &book : library.books) {
        for (test::FakeBookFile &file : book.files) {
            // The count is raised last in the condition, so only primary EPUB files reach it. The
            // first makes it 1 and is skipped, the second makes it 2 and goes on. This passes over
            // the EPUB that lengthenFirstBooks replaces, so both changes can be made to one
            // library.
            if (!file.isPrimary || file.bookType != u"EPUB" || ++epubs != 2)
                continue;
            test::EpubFrame frame{QStringLiteral("urn:tobrin:book:%1:%2").arg(book.id).arg(file.id),
                                  book.title,
                                  book.authors,
                                  {},
                                  std::nullopt};
            for (int chapter = 1; chapter <= 3; ++chapter) {
                // Chapter 2 is made with a count of 20000 and its neighbours with 6, which puts
                // the long one between two short ones.
                frame.chapters.append({QStringLiteral("chapter-%1.xhtml").arg(chapter),
                                       test::numberedChapter(book.title, chapter, chapter == 2 ? 20000 : 6)});
            }
            replaceContent(file, test::makeEpub(frame));
            std::fprintf(stderr, "tobrin-demo-server: book %lld \"%s\" has a chapter of %.1f MiB\n", qlonglong(book.id),
                         qPrintable(book.title), double(file.content.size()) / (1024 * 1024));
            // One book is enough. With fewer than two primary EPUBs this is not reached, and
            // nothing is changed or printed.
            return;
        }
    }
}

namespace {

// The package's own files are small; anything unpacking to more is not read for its title.
constexpr qint64 kLargestPackageEntry = 16 * 1024 * 1024;

// The entry `name` of the zip `zip` reads, unpacked; none when it has no such entry or it cannot
// be unpacked whole.
std::optional<QByteArray> zipEntry(EpubZipReader &zip, const QString &name)
{
    if (!zip.entries())
        return std::nullopt;
    for (const EpubZipReader::Entry &entry : *zip.entries()) {
        // Names are compared exactly, case included, and the first match decides the result.
        if (entry.name != name)
            continue;
        const std::optional<qint64> start = zip.dataStart(entry);
        if (!start)
            return std::nullopt;
        // An entry of exactly 16777216 bytes still passes the check below; one byte more gives
        // none.
        EpubZipReader::Unpacked unpacked = zip.unpack(entry, *start, kLargestPackageEntry, {}, true);
        if (unpacked.damaged || unpacked.size > kLargestPackageEntry)
            return std::nullopt;
        return std::move(unpacked.bytes);
    }
    return std::nullopt;
}

struct PackageMetadata {
    QString title;
    QStringList authors;
};

// The title and authors the book's package document gives; none when it has no title or the
// container or package cannot be read.
std::optional<PackageMetadata> packageMetadata(const QString &path)
{
    // Reading takes two steps: the container file names the package document, and that document
    // holds the title and authors. Both come through the same zip reader.
    EpubZipReader epub(path);
    const std::optional<QByteArray> container = zipEntry(epub, QStringLiteral("META-INF/container.xml"));
    if (!container)
        return std::nullopt;
    QString packagePath;
    QXmlStreamReader containerReader(*container);
    // Stops at the first rootfile with a non-empty full-path. Malformed XML also ends the loop,
    // because atEnd() turns true on an error.
    while (packagePath.isEmpty() && !containerReader.atEnd()) {
        if (containerReader.readNext() == QXmlStreamReader::StartElement && containerReader.name() == u"rootfile")
            packagePath = containerReader.attributes().value(QLatin1StringView("full-path")).toString();
    }
    const std::optional<QByteArray> package = packagePath.isEmpty() ? std::nullopt : zipEntry(epub, packagePath);
    if (!package)
        return std::nullopt;

    PackageMetadata metadata;
    QXmlStreamReader reader(*package);
    while (!reader.atEnd()) {
        reader.readNext();
        // Nothing after the metadata element is looked at.
        if (reader.isEndElement() && reader.name() == u"metadata")
            break;
        // Matching on the namespace rather than the prefix finds these elements whatever prefix
        // the package binds to it.
        if (!reader.isStartElement() || reader.namespaceUri() != u"http://purl.org/dc/elements/1.1/")
            continue;
        if (reader.name() == u"title" && metadata.title.isEmpty()) {
            // Text inside child elements is included, since readElementText would otherwise report
            // an error on them. Runs of white space become one space. A title that comes out empty
            // leaves the place open for the next one.
            metadata.title = reader.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
        } else if (reader.name() == u"creator") {
            const QString author = reader.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            if (!author.isEmpty())
                metadata.authors.append(author);
        }
    }
    // Authors without a title are dropped too, and addEpubFile then falls back to the file name.
    if (metadata.title.isEmpty())
        return std::nullopt;
    return metadata;
}

} // namespace

void addEpubFile(test::FakeLibrary &library, const QString &path)
{
    QFile source(path);
    // Thrown before the library is touched, so a failed call leaves it as it was.
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, source.errorString()).toStdString());
    const QByteArray content = source.readAll();
    const QFileInfo info(path);
    const std::optional<PackageMetadata> metadata = packageMetadata(path);

    test::FakeBook book;
    book.id = 1;
    qint64 fileId = 1;
    // Finds the next free ids: one above the largest in use, or 1 in an empty library. Books
    // numbered 1 to 300 give 301. File ids are counted across all books, not within one.
    for (const test::FakeBook &other : library.books) {
        book.id = std::max(book.id, other.id + 1);
        for (const test::FakeBookFile &file : other.files)
            fileId = std::max(fileId, file.id + 1);
    }
    // Only the last suffix is cut off, so my.book.epub becomes "my.book".
    book.title = metadata ? metadata->title : info.completeBaseName();
    if (metadata)
        book.authors = metadata->authors;
    const auto takesEpub =
        std::find_if(library.libraries.cbegin(), library.libraries.cend(),
                     [](const test::FakeLibraryRecord &record) { return record.allowedFormats.contains(u"EPUB"); });
    // When no library lists EPUB, the book goes to library id 1.
    book.libraryId = takesEpub != library.libraries.cend() ? takesEpub->id : 1;
    book.addedOn = QDateTime::currentDateTimeUtc();

    test::FakeBookFile file;
    file.id = fileId;
    file.fileName = info.fileName();
    file.bookType = QStringLiteral("EPUB");
    file.extension = QStringLiteral("epub");
    file.isPrimary = true;
    file.mimeType = "application/epub+zip";
    file.digest = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    file.content = content;
    book.files = {file};
    library.books.append(book);

    // Its authors are listed among the library's, as every book's are.
    for (const QString &author : std::as_const(book.authors)) {
        // The search runs again for each name, so an author the package names twice is added only
        // once.
        const bool known = std::any_of(library.authors.cbegin(), library.authors.cend(),
                                       [&](const test::FakeAuthor &other) { return other.name == author; });
        if (known)
            continue;
        qint64 authorId = 1;
        for (const test::FakeAuthor &other : std::as_const(library.authors))
            authorId = std::max(authorId, other.id + 1);
        library.authors.append({authorId, author, false});
    }
    std::fprintf(stderr, "tobrin-demo-server: book %lld \"%s\" is %s\n", qlonglong(book.id), qPrintable(book.title),
                 qPrintable(path));
}

QByteArray drawDemoCover(const test::FakeBook &book, QSize size)
{
    // A side of zero or less becomes 1, because an empty QImage cannot be painted on.
    const int width = std::max(size.width(), 1);
    const int height = std::max(size.height(), 1);
    // Since 47 and 360 share no factor, 360 books with consecutive ids get different hues. Book 1
    // gets 47; book 8 gets 376 - 360 = 16.
    const int hue = int((book.id * 47) % 360);
    const QColor paper = QColor::fromHsv(hue, 110, 190);
    const QColor band = paper.darker(160);
    const QColor ink = QColor::fromHsv(hue, 30, 250);

    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is drawn.
    image.fill(paper);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // A spine-like band on the left and a thin frame give every cover the same family look.
    painter.fillRect(QRect(0, 0, width / 14, height), band);
    // All measures follow from the size by whole-number division. At 300 wide, the band is 21, the
    // margin 30, the frame 240 and the text area 210 starting at 45.
    const int margin = width / 10;
    painter.setPen(QPen(ink, std::max(1, width / 150)));
    painter.drawRect(QRect(margin, margin, width - 2 * margin, height - 2 * margin));

    const QRect textArea(margin + width / 20, margin + height / 12, width - 2 * margin - width / 10,
                         height - 2 * margin - height / 6);
    QFont titleFont(QStringLiteral("DejaVu Serif"));
    titleFont.setBold(true);
    // The lower bound keeps the pixel size above zero, which Qt requires, on very small covers.
    titleFont.setPixelSize(std::max(6, width / 11));
    painter.setFont(titleFont);
    painter.setPen(ink);
    // The title is laid out from the top in the upper two thirds, leaving the last third to the
    // authors, who are aligned to the bottom.
    painter.drawText(textArea.adjusted(0, 0, 0, -textArea.height() / 3),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, book.title);

    QFont authorFont(QStringLiteral("DejaVu Sans"));
    authorFont.setPixelSize(std::max(5, width / 20));
    painter.setFont(authorFont);
    painter.drawText(textArea, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap,
                     book.authors.join(QStringLiteral(", ")));
    // Painting has to end before the image is saved.
    painter.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

} // namespace tobrin::demo
