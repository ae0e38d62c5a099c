/*
 * Checks the reader formats and how a book file is assigned one. The first test fixes each
 * format's raw value, title and whether it opens; the second runs files through formatLabel and
 * readerFormat side by side. The label comes from the first usable candidate among extension, type
 * and file name, and the format follows that label.
 */
#include "model/ReaderFormat.h"
#include "model/BookFile.h"

#include <gtest/gtest.h>

using namespace tobrin;

namespace {

// The arguments stand in the order in which the label tries them; std::nullopt leaves a candidate
// out.
BookFile file(std::optional<QString> extension, std::optional<QString> type, std::optional<QString> name)
{
    return BookFile{
        .id = 1, .fileName = std::move(name), .bookType = std::move(type), .fileExtension = std::move(extension)};
}

} // namespace

TEST(ReaderFormat, CasesWithTitlesAndWhetherTheyOpen)
{
    EXPECT_EQ(allCases<ReaderFormat>(), (std::array{ReaderFormat::epub, ReaderFormat::pdf, ReaderFormat::unsupported}));
    EXPECT_EQ(rawValue(ReaderFormat::epub), QStringLiteral("epub"));
    EXPECT_EQ(rawValue(ReaderFormat::pdf), QStringLiteral("pdf"));
    EXPECT_EQ(rawValue(ReaderFormat::unsupported), QStringLiteral("unsupported"));
    EXPECT_EQ(title(ReaderFormat::epub), QStringLiteral("EPUB"));
    EXPECT_EQ(title(ReaderFormat::pdf), QStringLiteral("PDF"));
    EXPECT_EQ(title(ReaderFormat::unsupported), QStringLiteral("Unsupported"));
    EXPECT_TRUE(canOpen(ReaderFormat::epub));
    EXPECT_TRUE(canOpen(ReaderFormat::pdf));
    EXPECT_FALSE(canOpen(ReaderFormat::unsupported));
    EXPECT_EQ(fromRawValue<ReaderFormat>(QStringLiteral("pdf")), ReaderFormat::pdf);
    // Raw values match exactly, case included, so the title "PDF" is not accepted in place of
    // "pdf".
    EXPECT_EQ(fromRawValue<ReaderFormat>(QStringLiteral("PDF")), std::nullopt);
    EXPECT_EQ(fromRawValue<ReaderFormat>(QStringLiteral("kepub")), std::nullopt);
}

TEST(ReaderFormat, FollowsTheFileFormatLabel)
{
    struct Case {
        BookFile file;
        const char *label;
        ReaderFormat format;
    };
    // A label can differ from its format: "shelf/Book.KEPUB" is labelled KEPUB yet opens as epub,
    // while "Book.kepub.epub" yields EPUB because only the last suffix counts. An extension
    // "unsupported" is upper-cased like any other, whereas the fallback label is the title
    // "Unsupported".
    const Case cases[] = {
        {file(QStringLiteral("epub "), std::nullopt, std::nullopt), "EPUB", ReaderFormat::epub},
        {file(std::nullopt, QStringLiteral("Pdf"), std::nullopt), "PDF", ReaderFormat::pdf},
        {file(std::nullopt, std::nullopt, QStringLiteral("Book.kepub.epub")), "EPUB", ReaderFormat::epub},
        {file(std::nullopt, std::nullopt, QStringLiteral("shelf/Book.KEPUB")), "KEPUB", ReaderFormat::epub},
        // The extension wins over the type.
        {file(QStringLiteral("cbz"), QStringLiteral("EPUB"), QStringLiteral("a.epub")), "CBZ",
         ReaderFormat::unsupported},
        // Blank candidates are skipped.
        {file(QStringLiteral("  "), QString(), QStringLiteral("x.pdf")), "PDF", ReaderFormat::pdf},
        // The name's extension comes from its last path component only.
        {file(std::nullopt, std::nullopt, QStringLiteral("v1.2/book")), "Unsupported", ReaderFormat::unsupported},
        {file(std::nullopt, std::nullopt, QStringLiteral("book.")), "Unsupported", ReaderFormat::unsupported},
        {file(std::nullopt, std::nullopt, std::nullopt), "Unsupported", ReaderFormat::unsupported},
        {file(QStringLiteral("unsupported"), std::nullopt, std::nullopt), "UNSUPPORTED", ReaderFormat::unsupported},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.file.formatLabel(), QString::fromLatin1(c.label)) << c.label;
        EXPECT_EQ(readerFormat(c.file), c.format) << c.label;
    }
}
