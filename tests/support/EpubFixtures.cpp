/*
 * Builds small EPUBs and one SVG drawing in memory, each from a few parameters. The book builders
 * write chapter documents, let fixtureBookEntries wrap them in the package that epubEntries
 * generates, then adjust single entries by name before makeZip packs them. That order matters: the
 * adjustments look for the "OEBPS/" prefix, which the names get only during wrapping.
 */
#include "EpubFixtures.h"

#include "FakeBookBytes.h"

namespace tobrin::test {

// Both texts go in through one arg() call, so a "%1" inside the title or the body stays as
// written. Nothing is escaped: a title with "&" or "<" must come already escaped.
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
    EpubFrame frame{QStringLiteral("urn:fixture"), QStringLiteral("Fixture"), {}, {}, ncx};
    for (const FixtureChapter &chapter : chapters)
        frame.chapters.append({chapter.file, chapter.document});
    QList<ZipPart> entries;
    for (auto &[name, data] : epubEntries(frame))
        entries.append({name, data});
    return entries;
}

// When `part` is empty or `special` lies outside 1 to `count`, no chapter is replaced and the book
// is an ordinary one.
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
            // The part brings its own data and packing settings; only the name is put back, since
            // the package refers to the chapter by it.
            entry = *part;
            entry.name = name;
        } else if (entry.name.endsWith(QStringLiteral(".xhtml"))) {
            entry.deflate = true;
        }
    }
    return makeZip(entries);
}

QByteArray bookWithNumberedParagraphs(int paragraphs)
{
    QString numbered;
    numbered.reserve(qsizetype(paragraphs) * 200);
    for (int n = 1; n <= paragraphs; ++n) {
        // The sentence is repeated 1 + n % 7 times: once for paragraph 7, twice for paragraph 8,
        // seven times for paragraph 6.
        numbered += QStringLiteral("<p id=\"p%1\">Paragraph %1. ").arg(n) +
            QStringLiteral("The story goes on a little further. ").repeated(1 + n % 7) + QStringLiteral("</p>\n");
    }
    QList<FixtureChapter> chapters;
    for (int i = 1; i <= 3; ++i) {
        const QString body = i == 2 ? numbered : QStringLiteral("<p>Chapter %1 is short.</p>\n").arg(i).repeated(20);
        chapters.append({QStringLiteral("chapter-%1.xhtml").arg(i),
                         chapterDocument(QStringLiteral("Chapter %1").arg(i),
                                         QStringLiteral("<h1>Chapter %1</h1>\n").arg(i) + body)});
    }
    QList<ZipPart> entries = fixtureBookEntries(chapters);
    for (ZipPart &entry : entries) {
        if (entry.name.endsWith(QStringLiteral(".xhtml")))
            entry.deflate = true;
    }
    return makeZip(entries);
}

QList<ZipPart> bookOfLongChapters(int count, qint64 bytes)
{
    // The data is compressed once and the same stream serves every chapter, so more chapters cost
    // little time to make. `bytes` has to fit in 32 bits, the width of the size given to the
    // entry.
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

// With `levels` 2, a2 uses a1 ten times and a1 uses a0 ten times, which draws 100 rectangles; with
// 0, a0 alone is drawn.
QByteArray svgCopyingItself(int levels, bool drawnFirst)
{
    QByteArray groups = "<g id=\"a0\"><rect width=\"1\" height=\"1\"/></g>\n";
    for (int level = 1; level <= levels; ++level) {
        QByteArray group = "<g id=\"a" + QByteArray::number(level) + "\">";
        for (int copy = 0; copy < 10; ++copy)
            group += "<use xlink:href=\"#a" + QByteArray::number(level - 1) + "\"/>";
        groups += group + "</g>\n";
    }
    const QByteArray drawing = "<use href=\"#a" + QByteArray::number(levels) + "\"/>";
    const QByteArray defined = "<defs>" + groups + "</defs>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "width=\"100\" height=\"100\">" +
        (drawnFirst ? drawing + defined : defined + drawing) + "</svg>";
}

} // namespace tobrin::test
