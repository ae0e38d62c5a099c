#include "DemoLibrary.h"

#include "support/FakeBookBytes.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace tobrin::demo {

test::FakeLibrary makeDemoLibrary(quint64 seed, int bookCount)
{
    test::FakeLibraryOptions options;
    options.seed = seed;
    options.bookCount = bookCount;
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
    file.content = std::move(content);
    if (file.digest)
        file.digest = QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Md5).toHex());
}

} // namespace

void lengthenFirstBooks(test::FakeLibrary &library)
{
    bool epubDone = false;
    bool pdfDone = false;
    for (test::FakeBook &book : library.books) {
        for (test::FakeBookFile &file : book.files) {
            if (!file.isPrimary)
                continue;
            const bool epub = file.bookType == u"EPUB" && !epubDone;
            const bool pdf = file.bookType == u"PDF" && !pdfDone;
            if (!epub && !pdf)
                continue;
            replaceContent(file,
                           epub ? test::makeEpub(QStringLiteral("urn:tobrin:book:%1:%2").arg(book.id).arg(file.id),
                                                 book.title, book.authors, 60, 24)
                                : test::makePdf(book.title, 240));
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
            if (!file.isPrimary || file.bookType != u"EPUB" || ++epubs != 2)
                continue;
            test::EpubFrame frame{QStringLiteral("urn:tobrin:book:%1:%2").arg(book.id).arg(file.id),
                                  book.title,
                                  book.authors,
                                  {},
                                  std::nullopt};
            for (int chapter = 1; chapter <= 3; ++chapter) {
                frame.chapters.append({QStringLiteral("chapter-%1.xhtml").arg(chapter),
                                       test::numberedChapter(book.title, chapter, chapter == 2 ? 20000 : 6)});
            }
            replaceContent(file, test::makeEpub(frame));
            std::fprintf(stderr, "tobrin-demo-server: book %lld \"%s\" has a chapter of %.1f MiB\n", qlonglong(book.id),
                         qPrintable(book.title), double(file.content.size()) / (1024 * 1024));
            return;
        }
    }
}

QByteArray drawDemoCover(const test::FakeBook &book, QSize size)
{
    const int width = std::max(size.width(), 1);
    const int height = std::max(size.height(), 1);
    const int hue = int((book.id * 47) % 360);
    const QColor paper = QColor::fromHsv(hue, 110, 190);
    const QColor band = paper.darker(160);
    const QColor ink = QColor::fromHsv(hue, 30, 250);

    QImage image(width, height, QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // A spine-like band on the left and a thin frame give every cover the same family look.
    painter.fillRect(QRect(0, 0, width / 14, height), band);
    const int margin = width / 10;
    painter.setPen(QPen(ink, std::max(1, width / 150)));
    painter.drawRect(QRect(margin, margin, width - 2 * margin, height - 2 * margin));

    const QRect textArea(margin + width / 20, margin + height / 12, width - 2 * margin - width / 10,
                         height - 2 * margin - height / 6);
    QFont titleFont(QStringLiteral("DejaVu Serif"));
    titleFont.setBold(true);
    titleFont.setPixelSize(std::max(6, width / 11));
    painter.setFont(titleFont);
    painter.setPen(ink);
    painter.drawText(textArea.adjusted(0, 0, 0, -textArea.height() / 3),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, book.title);

    QFont authorFont(QStringLiteral("DejaVu Sans"));
    authorFont.setPixelSize(std::max(5, width / 20));
    painter.setFont(authorFont);
    painter.drawText(textArea, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap,
                     book.authors.join(QStringLiteral(", ")));
    painter.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

} // namespace tobrin::demo
