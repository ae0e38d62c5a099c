/*
 * Makes whole EPUB, PDF and JPEG files in memory, without reading any file. An EPUB goes from
 * epubEntries, which writes the package around the chapters, through makeStoredZip, which adds
 * checksums and sizes, to makeZipOf, which lays out the archive. A PDF is a list of numbered
 * objects joined at the end, and its outline comes as a tree of indexes that fromEntries can build
 * from a flat list. Both formats point to their parts by byte offset, so offsets are noted while
 * the output grows, and nothing may be inserted before a part already written.
 */
#include "FakeBookBytes.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tobrin::test {

namespace {

// The CRC-32 that ZIP uses, worked out a byte at a time from a table that is built on the first
// call. Empty data gives 0, as the start value and the final inversion cancel out.
quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[i] = c;
        }
        return entries;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Low byte first, as ZIP wants whatever the machine's own order is: 0x0800 is written as 00 08.
void put16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

// The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" signature of a local
// header.
void put32(QByteArray &out, quint32 value)
{
    put16(out, quint16(value & 0xFFFF));
    put16(out, quint16(value >> 16));
}

QString xml(const QString &text)
{
    return text.toHtmlEscaped();
}

// Control characters and everything beyond ASCII become "?", one for each UTF-16 unit, so a
// character stored as a surrogate pair gives two.
QByteArray asciiOnly(const QString &text)
{
    QByteArray out;
    for (const QChar c : text)
        out.append(c.unicode() >= 0x20 && c.unicode() < 0x7F ? char(c.unicode()) : '?');
    return out;
}

// Brackets and backslashes would end or change a PDF string, so each gets a backslash: a(b)
// becomes (a\(b\)).
QByteArray pdfText(const QString &text)
{
    QByteArray escaped;
    for (const char c : asciiOnly(text)) {
        if (c == '(' || c == ')' || c == '\\')
            escaped.append('\\');
        escaped.append(c);
    }
    return '(' + escaped + ')';
}

} // namespace

// An entry with `sameDataAs` writes no data of its own: its directory record points at the local
// header of the entry with that index. That entry must come earlier in the list, because its
// offset is looked up while the list is walked, and must hold data itself, because a reference is
// followed one step only.
QByteArray makeZipOf(const QList<PackedZipEntry> &entries)
{
    // Fixed modification stamp (2024-01-01 00:00) so that equal input gives equal bytes.
    constexpr quint16 dosTime = 0;
    // Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0: 44 << 9 | 1 << 5 |
    // 1 is 0x5821.
    constexpr quint16 dosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
    QByteArray archive;
    QByteArray directory;
    QList<quint32> offsets;
    for (const PackedZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        const PackedZipEntry &data = entry.sameDataAs ? entries.at(*entry.sameDataAs) : entry;
        const quint32 offset = entry.sameDataAs ? offsets.at(*entry.sameDataAs) : quint32(archive.size());
        offsets.append(offset);
        // The local header and the directory record share this run of fields, so one function
        // writes both and they cannot disagree. Method, checksum and sizes come from the entry
        // that holds the data, but the name length is the entry's own.
        auto common = [&](QByteArray &out) {
            put16(out, data.method == 0 ? 10 : 20); // version needed
            put16(out, 0x0800);                     // names are UTF-8
            put16(out, data.method);
            put16(out, dosTime);
            put16(out, dosDate);
            put32(out, data.crc);
            put32(out, quint32(data.packed.size()));
            put32(out, data.size);
            put16(out, quint16(name.size()));
            put16(out, 0); // extra field length
        };
        if (!entry.sameDataAs) {
            put32(archive, 0x04034b50);
            common(archive);
            archive += name + entry.packed;
        }

        put32(directory, 0x02014b50);
        put16(directory, 20); // made by
        common(directory);
        put16(directory, 0); // comment length
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory += name;
    }
    // Taken before the directory is appended, since the end record must say where the directory
    // begins.
    const auto directoryOffset = quint32(archive.size());
    archive += directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    // The count is written twice, for this disk and for the whole archive. It has 16 bits, so the
    // list may hold at most 65535 entries.
    put16(archive, quint16(entries.size()));
    put16(archive, quint16(entries.size()));
    put32(archive, quint32(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}

// Method 0 stores the data as it is, so the packed bytes are the data itself and both sizes are
// equal.
QByteArray makeStoredZip(const QList<ZipEntry> &entries)
{
    QList<PackedZipEntry> packed;
    for (const ZipEntry &entry : entries)
        packed.append({entry.name, 0, crc32(entry.data), quint32(entry.data.size()), entry.data});
    return makeZipOf(packed);
}

// The order of the entries is part of the result: an EPUB reader expects "mimetype" first in the
// archive. Chapter file names go into the markup unescaped, unlike the title, the identifier and
// the authors, so they must be plain names.
QList<std::pair<QString, QByteArray>> epubEntries(const EpubFrame &frame)
{
    QString creators;
    for (const QString &author : frame.authors)
        creators += QStringLiteral("    <dc:creator>%1</dc:creator>\n").arg(xml(author));
    // This one choice settles four things that must agree: the manifest item, the package version
    // (2.0 or 3.0), the spine's toc attribute and the contents file written below.
    const bool withNcx = frame.ncx.has_value();
    QString manifest = withNcx
        ? QStringLiteral("    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n")
        : QStringLiteral("    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                         "properties=\"nav\"/>\n");
    QString spine;
    QString navItems;
    for (qsizetype i = 0; i < frame.chapters.size(); ++i) {
        const QString &file = frame.chapters[i].first;
        manifest += QStringLiteral("    <item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>\n")
                        .arg(i + 1)
                        .arg(file);
        // The spine refers to a chapter by its manifest id, so both count from 1: the first
        // chapter is c1 in each.
        spine += QStringLiteral("    <itemref idref=\"c%1\"/>\n").arg(i + 1);
        navItems += QStringLiteral("      <li><a href=\"%1\">Chapter %2</a></li>\n").arg(file).arg(i + 1);
    }
    QList<std::pair<QString, QByteArray>> entries;
    entries.append({QStringLiteral("mimetype"), "application/epub+zip"});
    entries.append({QStringLiteral("META-INF/container.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                    "  <rootfiles>\n"
                    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
                    "  </rootfiles>\n"
                    "</container>\n"});
    // All seven values go in through one arg() call, so a "%4" in a title stays text and is not
    // replaced by the authors.
    entries.append(
        {QStringLiteral("OEBPS/content.opf"),
         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"%1\" "
                        "unique-identifier=\"book-id\">\n"
                        "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                        "    <dc:identifier id=\"book-id\">%2</dc:identifier>\n"
                        "    <dc:title>%3</dc:title>\n%4"
                        "    <dc:language>en</dc:language>\n"
                        "    <meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>\n"
                        "  </metadata>\n"
                        "  <manifest>\n%5  </manifest>\n"
                        "  <spine%6>\n%7  </spine>\n"
                        "</package>\n")
             .arg(withNcx ? QStringLiteral("2.0") : QStringLiteral("3.0"), xml(frame.identifier), xml(frame.title),
                  creators, manifest, withNcx ? QStringLiteral(" toc=\"ncx\"") : QString(), spine)
             .toUtf8()});
    if (withNcx) {
        entries.append({QStringLiteral("OEBPS/toc.ncx"), *frame.ncx});
    } else {
        entries.append({QStringLiteral("OEBPS/nav.xhtml"),
                        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                       "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
                                       "<head><title>%1</title></head>\n<body>\n"
                                       "  <nav epub:type=\"toc\">\n    <ol>\n%2    </ol>\n"
                                       "  </nav>\n</body>\n</html>\n")
                            .arg(xml(frame.title), navItems)
                            .toUtf8()});
    }
    for (const auto &[file, document] : frame.chapters)
        entries.append({QStringLiteral("OEBPS/") + file, document});
    return entries;
}

// Every paragraph names its own number, its chapter and the title, so a piece of text found in a
// test tells where it came from. With no paragraphs the chapter holds only its heading.
QByteArray numberedChapter(const QString &title, int chapter, int paragraphs)
{
    QString body;
    for (int p = 1; p <= paragraphs; ++p) {
        // The title goes in last, so a "%1" inside it is not taken for a placeholder; the body is
        // put into the document last for the same reason.
        body += QStringLiteral("  <p>Paragraph %1 of chapter %2 of %3.").arg(p).arg(chapter).arg(xml(title));
        // Long chapters get long paragraphs, so that a chapter fills several pages.
        if (paragraphs > 6)
            body += QStringLiteral(" The reader turns the page, and the story goes on a little further.").repeated(4);
        body += QStringLiteral("</p>\n");
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                          "<head><title>Chapter %1</title></head>\n<body>\n"
                          "  <h1>Chapter %1</h1>\n%2</body>\n</html>\n")
        .arg(chapter)
        .arg(body)
        .toUtf8();
}

QByteArray makeEpub(const EpubFrame &frame)
{
    QList<ZipEntry> entries;
    for (auto &[name, data] : epubEntries(frame))
        entries.append({name, data});
    return makeStoredZip(entries);
}

// There is at least one chapter, even when `chapterCount` is 0 or negative. Without an NCX the
// contents come as a navigation document.
QByteArray makeEpub(const QString &identifier, const QString &title, const QStringList &authors, int chapterCount,
                    int paragraphsPerChapter)
{
    EpubFrame frame{identifier, title, authors, {}, std::nullopt};
    for (int i = 1; i <= std::max(chapterCount, 1); ++i)
        frame.chapters.append(
            {QStringLiteral("chapter-%1.xhtml").arg(i), numberedChapter(title, i, paragraphsPerChapter)});
    return makeEpub(frame);
}

// Turns a flat list with depths into items linked by index, where -1 means no link. Depths 0, 1,
// 1, 0 give items 0 and 3 at the top, joined by `next`, with items 1 and 2 as the first and last
// child of item 0.
PdfOutlineTree PdfOutlineTree::fromEntries(const QList<Entry> &entries)
{
    PdfOutlineTree tree;
    QList<int> open; // the last item at each depth down to the current one
    for (const Entry &entry : entries) {
        const int index = int(tree.items.size());
        // An item can be only one level deeper than the one before it: a depth of 3 right after a
        // top item becomes 1, and the first entry is always at the top.
        const int depth = std::clamp(entry.depth, 0, int(open.size()));
        // Closes the items at this depth and below, which leaves the parent as the last one open.
        open.resize(depth);
        const int parent = open.isEmpty() ? -1 : open.last();
        PdfOutlineItem item{entry.title, entry.page, parent};
        // Appended before the references below are taken, because growing the list may move its
        // items and leave such references dangling.
        tree.items.append(item);
        // The new item follows the last one at its depth under the same parent.
        int &first = parent < 0 ? tree.first : tree.items[parent].first;
        int &last = parent < 0 ? tree.last : tree.items[parent].last;
        // A last child already there gets the new item as its next sibling. This has to happen
        // before `last` is overwritten.
        if (last >= 0)
            tree.items[last].next = index;
        if (first < 0)
            first = index;
        last = index;
        open.append(index);
    }
    return tree;
}

// An object's number is its place in `objects` plus one, so the order of the appends must match
// the numbers worked out in advance. With 3 pages, the pages are objects 5, 7 and 9, their
// contents 6, 8 and 10, the outline root 11 and its items 12 onwards. The outline's links are
// written as they stand, so a tree made by hand can hold links that fromEntries would not make.
QByteArray makePdf(const QString &title, int pageCount, const PdfOutlineTree &outline)
{
    pageCount = std::max(pageCount, 1);
    // Objects: 1 catalog, 2 page tree, 3 font, 4 info, then a page and its content per page, then
    // the outline root and its items.
    QList<QByteArray> objects;
    QByteArray kids;
    for (int i = 0; i < pageCount; ++i)
        kids += QByteArray::number(5 + 2 * i) + " 0 R ";
    const int outlineRoot = 5 + 2 * pageCount;
    const auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
    const auto itemRef = [&](int item) { return ref(outlineRoot + 1 + item); };
    if (outline.items.isEmpty())
        objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    else
        objects.append("<< /Type /Catalog /Pages 2 0 R /Outlines " + ref(outlineRoot) + " >>");
    objects.append("<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(pageCount) + " >>");
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objects.append("<< /Title " + pdfText(title) + " /Producer (Tobrin tests) >>");
    for (int i = 0; i < pageCount; ++i) {
        const QByteArray content = "BT /F1 18 Tf 72 720 Td " + pdfText(title) + " Tj 0 -28 Td " +
            pdfText(QStringLiteral("Page %1 of %2").arg(i + 1).arg(pageCount)) + " Tj ET";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       "/Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       QByteArray::number(6 + 2 * i) + " 0 R >>");
        // The length counts the content alone, without the line break that is put before
        // "endstream".
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    if (!outline.items.isEmpty()) {
        QByteArray root = "<< /Type /Outlines";
        if (outline.first >= 0)
            root += " /First " + itemRef(outline.first);
        if (outline.last >= 0)
            root += " /Last " + itemRef(outline.last);
        objects.append(root + " /Count " + QByteArray::number(outline.items.size()) + " >>");
        for (const PdfOutlineItem &item : outline.items) {
            QByteArray dict = "<< /Title " + pdfText(item.title) + " /Parent " +
                (item.parent < 0 ? ref(outlineRoot) : itemRef(item.parent));
            if (item.first >= 0)
                dict += " /First " + itemRef(item.first) + " /Count 1";
            if (item.last >= 0)
                dict += " /Last " + itemRef(item.last);
            if (item.next >= 0)
                dict += " /Next " + itemRef(item.next);
            // Pages count from 0, so page 2 leads to object 9, and the number must be below
            // `pageCount`. An item without a page gets no destination.
            if (item.page)
                dict += " /Dest [" + ref(5 + 2 * *item.page) + " /XYZ null null null]";
            objects.append(dict + " >>");
        }
    }

    // The second line is a comment of bytes above 127, the usual sign to other programs that the
    // file is binary.
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Noted before the object is appended, so it is where "N 0 obj" begins: 15 for the first
        // object, just after the header.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Object 0 is the head of the free list and has its own row, hence the one added to the count.
    // Each row must be exactly 20 bytes, which the zero padding and the space before the line
    // break ensure: offset 15 is written as "0000000015 00000 n ".
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" +
        QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Paints one colour with a darker band across the lower part, so the picture is not uniform and
// its upright position can be told. The size must not be empty: a null image cannot be saved and
// ends in the exception.
QByteArray makeJpeg(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QRgb band = color.darker(160).rgb();
    // Multiplying before dividing keeps the whole-number result close: a height of 300 gives rows
    // 200 to 249.
    for (int y = size.height() * 2 / 3; y < size.height() * 5 / 6; ++y) {
        // RGB32 holds each pixel as one 32-bit value, which is what allows a row to be filled as
        // QRgb.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line, line + size.width(), band);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 85))
        throw std::runtime_error("no JPEG writer: the Qt image format plugins are missing");
    return bytes;
}

} // namespace tobrin::test
