/*
 * Checks that endsAsWholeFile tells complete book files from truncated ones by their end. A small
 * EPUB and PDF are generated, then cut or extended, and each variant is paired with the expected
 * answer.
 */
#include "model/WholeBookFile.h"

#include "support/FakeBookBytes.h"

#include <gtest/gtest.h>

using namespace tobrin;

TEST(WholeBookFile, AWholeFileEndsAsItsFormatMust)
{
    const QByteArray epub = tobrin::test::makeEpub(QStringLiteral("urn:x"), QStringLiteral("X"), {});
    const QByteArray pdf = tobrin::test::makePdf(QStringLiteral("X"));
    // An archive comment follows the zip's end record; its length is the record's last field.
    QByteArray commented = epub;
    // The length is a little-endian 16-bit number, so this is its low byte; 5 matches the five
    // letters of "notes".
    commented[commented.size() - 2] = 5;
    commented += "notes";
    struct Case {
        const char *label;
        ReaderFormat format;
        QByteArray bytes;
        bool whole;
    };
    // Cutting 2 bytes leaves "not", 3 of the 5 announced. A bare 4-byte signature is no end
    // record. After a PDF's end 200 newlines are tolerated, 2000 spaces are not. An unsupported
    // format passes.
    const Case cases[] = {
        {"an EPUB", ReaderFormat::epub, epub, true},
        {"an EPUB with an archive comment", ReaderFormat::epub, commented, true},
        {"an EPUB cut inside its comment", ReaderFormat::epub, commented.chopped(2), false},
        {"an EPUB cut short", ReaderFormat::epub, epub.first(epub.size() / 2), false},
        {"an EPUB without its last byte", ReaderFormat::epub, epub.chopped(1), false},
        {"a few bytes", ReaderFormat::epub, QByteArray("PK\x05\x06", 4), false},
        {"a PDF", ReaderFormat::pdf, pdf, true},
        {"a PDF with blank lines after its end", ReaderFormat::pdf, pdf + QByteArray(200, '\n'), true},
        {"a PDF cut short", ReaderFormat::pdf, pdf.first(pdf.size() / 2), false},
        {"a PDF whose end lies far back", ReaderFormat::pdf, pdf + QByteArray(2000, ' '), false},
        {"anything else", ReaderFormat::unsupported, QByteArray("?"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(endsAsWholeFile(c.format, c.bytes), c.whole);
    }
}
