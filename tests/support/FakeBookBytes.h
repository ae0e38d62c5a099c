#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tobrin::test {

// Small, valid and deterministic book files and cover images for the fake server and for
// tests that need a real file on disk. The same arguments always give the same bytes.

// An EPUB 3 book: a stored (uncompressed) zip whose first entry is "mimetype", with a
// container, a package document, a navigation document and `chapterCount` chapters of
// `paragraphsPerChapter` paragraphs each (more than 6 gives long paragraphs, several pages a chapter).
QByteArray makeEpub(const QString &identifier, const QString &title, const QStringList &authors, int chapterCount = 3,
                    int paragraphsPerChapter = 6);

// What an EPUB's frame says: its package's metadata, its chapters (a file under "OEBPS/" and
// its whole document) in reading order, and its contents, a navigation document listing every
// chapter as "Chapter N", or `ncx` as "toc.ncx" (an EPUB 2 package) when given.
struct EpubFrame {
    QString identifier;
    QString title;
    QStringList authors;
    QList<std::pair<QString, QByteArray>> chapters;
    std::optional<QByteArray> ncx;
};
// The entries of that book, in order: "mimetype", the container, the package, the contents
// and the chapters.
QList<std::pair<QString, QByteArray>> epubEntries(const EpubFrame &frame);
// That book as a stored zip.
QByteArray makeEpub(const EpubFrame &frame);
// Chapter `chapter` of the book `title` as makeEpub writes it: a heading "Chapter N" and
// `paragraphs` paragraphs "Paragraph P of chapter N of TITLE." (long ones when more than 6).
QByteArray numberedChapter(const QString &title, int chapter, int paragraphs);

// One item of a PDF outline as it is written: its links to other items are indexes into
// PdfOutlineTree::items (-1 for none), so a test can write broken trees (loops, an item that is
// its own child) as easily as sound ones.
struct PdfOutlineItem {
    QString title;
    std::optional<int> page{}; // the destination page, counted from 0; none writes no /Dest
    int parent = -1;           // -1: the outline root
    int first = -1;
    int last = -1;
    int next = -1;
};
struct PdfOutlineTree {
    QList<PdfOutlineItem> items;
    int first = -1; // the root's first and last children
    int last = -1;

    // A sound tree from entries in depth-first order, each one level at most below the one before.
    struct Entry {
        QString title;
        int depth = 0;
        std::optional<int> page;
    };
    static PdfOutlineTree fromEntries(const QList<Entry> &entries);
};

// A PDF 1.4 document with `pageCount` pages of text and a correct cross-reference table, and with
// `outline` as its /Outlines when it has items. Characters outside printable ASCII are written
// as '?'.
QByteArray makePdf(const QString &title, int pageCount = 3, const PdfOutlineTree &outline = {});

// A JPEG image of `size` in `color` with a darker band, so that two covers differ visibly.
QByteArray makeJpeg(QSize size, QColor color);

// The parts of a stored zip that makeEpub writes, for tests that want their own archive.
struct ZipEntry {
    QString name;
    QByteArray data;
};
QByteArray makeStoredZip(const QList<ZipEntry> &entries);

// An entry as it goes into the zip: `packed` holds its bytes as stored (compressed with
// `method` 8, as they are with 0), `size` and `crc` what its headers say of the content.
struct PackedZipEntry {
    QString name;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 size = 0;
    QByteArray packed;
    // Written as a directory record only, pointing at the local header and data of the entry
    // at this index (an earlier one), as in a zip whose entries overlap.
    std::optional<qsizetype> sameDataAs = std::nullopt;
};
// A zip of the entries in order: local headers, central directory, end record.
QByteArray makeZipOf(const QList<PackedZipEntry> &entries);

} // namespace tobrin::test
