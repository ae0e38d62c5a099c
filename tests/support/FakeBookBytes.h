#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tobrin::test {

// Small, valid and deterministic book files and cover images for the fake server and for
// tests that need a real file on disk. The same arguments always give the same bytes.

// An EPUB 3 book: a stored (uncompressed) zip whose first entry is "mimetype", with a
// container, a package document, a navigation document and `chapterCount` chapters of
// `paragraphsPerChapter` paragraphs each (more than 6 gives long paragraphs, several pages a chapter).
QByteArray makeEpub(const QString &identifier, const QString &title, const QStringList &authors, int chapterCount = 3,
                    int paragraphsPerChapter = 6);

// A PDF 1.4 document with `pageCount` pages of text and a correct cross-reference table.
// Characters outside printable ASCII are written as '?'.
QByteArray makePdf(const QString &title, int pageCount = 3);

// A JPEG image of `size` in `color` with a darker band, so that two covers differ visibly.
QByteArray makeJpeg(QSize size, QColor color);

// The parts of a stored zip that makeEpub writes, for tests that want their own archive.
struct ZipEntry {
    QString name;
    QByteArray data;
};
QByteArray makeStoredZip(const QList<ZipEntry> &entries);

} // namespace tobrin::test
