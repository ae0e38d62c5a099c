#include "EpubFixtures.h"

namespace tobrin::test {

QByteArray chapterDocument(const QString &title, const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                          "<head><title>%1</title></head>\n<body>\n%2\n</body>\n</html>\n")
        .arg(title, body)
        .toUtf8();
}

QList<ZipPart> fixtureBookEntries(const QList<FixtureChapter> &chapters, const std::optional<QByteArray> &ncx)
{
    QString manifest;
    QString spine;
    QString navItems;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        manifest += QStringLiteral("    <item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>\n")
                        .arg(i)
                        .arg(chapters[i].file);
        spine += QStringLiteral("    <itemref idref=\"c%1\"/>\n").arg(i);
        navItems += QStringLiteral("      <li><a href=\"%1\">Chapter %2</a></li>\n").arg(chapters[i].file).arg(i + 1);
    }
    const bool withNcx = ncx.has_value();
    manifest += withNcx
        ? QStringLiteral("    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n")
        : QStringLiteral("    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                         "properties=\"nav\"/>\n");
    QList<ZipPart> entries;
    entries.append({QStringLiteral("mimetype"), "application/epub+zip"});
    entries.append({QStringLiteral("META-INF/container.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                    "  <rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
                    "media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
                    "</container>\n"});
    entries.append({QStringLiteral("OEBPS/content.opf"),
                    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"%1\" "
                                   "unique-identifier=\"book-id\">\n"
                                   "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                                   "    <dc:identifier id=\"book-id\">urn:fixture</dc:identifier>\n"
                                   "    <dc:title>Fixture</dc:title>\n    <dc:language>en</dc:language>\n"
                                   "  </metadata>\n  <manifest>\n%2  </manifest>\n"
                                   "  <spine%3>\n%4  </spine>\n</package>\n")
                        .arg(withNcx ? QStringLiteral("2.0") : QStringLiteral("3.0"), manifest,
                             withNcx ? QStringLiteral(" toc=\"ncx\"") : QString(), spine)
                        .toUtf8()});
    if (withNcx) {
        entries.append({QStringLiteral("OEBPS/toc.ncx"), *ncx});
    } else {
        entries.append({QStringLiteral("OEBPS/nav.xhtml"),
                        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                       "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
                                       "<head><title>Contents</title></head>\n<body>\n"
                                       "  <nav epub:type=\"toc\">\n    <ol>\n%1    </ol>\n  </nav>\n</body>\n</html>\n")
                            .arg(navItems)
                            .toUtf8()});
    }
    for (const FixtureChapter &chapter : chapters)
        entries.append({QStringLiteral("OEBPS/") + chapter.file, chapter.document});
    return entries;
}

QByteArray bookWithChapter(int count, int special, std::optional<ZipPart> part)
{
    QList<FixtureChapter> chapters;
    for (int i = 1; i <= count; ++i) {
        chapters.append(
            {QStringLiteral("chapter-%1.xhtml").arg(i),
             chapterDocument(
                 QStringLiteral("Chapter %1").arg(i),
                 QStringLiteral("<h1>Chapter %1</h1>\n").arg(i) +
                     QStringLiteral("<p>The story goes on a little further, line by line.</p>\n").repeated(60))});
    }
    QList<ZipPart> entries = fixtureBookEntries(chapters);
    for (ZipPart &entry : entries) {
        if (part && entry.name == QStringLiteral("OEBPS/chapter-%1.xhtml").arg(special)) {
            const QString name = entry.name;
            entry = *part;
            entry.name = name;
        } else if (entry.name.endsWith(QStringLiteral(".xhtml"))) {
            entry.deflate = true;
        }
    }
    return makeZip(entries);
}

QList<ZipPart> bookOfLongChapters(int count, qint64 bytes)
{
    const QByteArray stream = deflated({}, bytes);
    QList<FixtureChapter> chapters;
    for (int i = 1; i <= count; ++i)
        chapters.append({QStringLiteral("long-%1.xhtml").arg(i), {}});
    QList<ZipPart> entries = fixtureBookEntries(chapters);
    for (ZipPart &entry : entries) {
        if (entry.name.startsWith(QStringLiteral("OEBPS/long-")))
            entry = ZipPart(entry.name, {}, true, 0, quint32(bytes), stream);
    }
    return entries;
}

} // namespace tobrin::test
