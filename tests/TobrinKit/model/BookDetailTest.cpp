/*
 * Tests which files of a book count as readable, which one is preferred, and how the detail is
 * written to JSON, read back and compared. Small builders make the books: edition() and bookWith()
 * for the choice of a file, fullDetail() for JSON and equality. The choice works in two steps, as
 * a file must first be readable before its being selected or primary counts for anything.
 */
#include "model/BookDetail.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

namespace {

// Sets no file name and no book type, so the extension is the only hint of the format. Leaving out
// isBookFormat stands for a flag that is absent, which is not the same as false.
BookFile edition(qint64 id, const char *extension, bool primary, std::optional<bool> isBookFormat = std::nullopt)
{
    return BookFile{
        .id = id, .fileExtension = QString::fromLatin1(extension), .isPrimary = primary, .isBookFormat = isBookFormat};
}

// The selected id is stored without a check against the files, which lets a test select an edition
// the book does not list.
BookDetail bookWith(std::vector<BookFile> files, std::optional<qint64> selected = std::nullopt)
{
    return BookDetail{.summary = BookSummary{.id = 5, .title = QStringLiteral("Book")},
                      .files = std::move(files),
                      .selectedReaderFileID = selected};
}

// Reduces files to their ids in the same order, so a comparison covers both the choice and the
// order.
std::vector<qint64> ids(const std::vector<BookFile> &files)
{
    std::vector<qint64> result;
    for (const BookFile &file : files)
        result.push_back(file.id);
    return result;
}

// The first file has its optional fields filled in and the second has only an id and a name, so
// one round trip covers present and absent values. Each call builds a new value that a test may
// change.
BookDetail fullDetail()
{
    return BookDetail{
        .summary = BookSummary{.id = 5, .title = QStringLiteral("Book"), .authors = {QStringLiteral("A")}},
        .subtitle = QStringLiteral("A subtitle"),
        .description = QStringLiteral("Plain text."),
        .libraryName = QStringLiteral("Main"),
        .shelves = {ShelfSummary{.id = 2, .name = QStringLiteral("Favourites"), .bookCount = 9, .isPublic = true}},
        .fileTypes = {QStringLiteral("EPUB"), QStringLiteral("CBZ")},
        .files = {BookFile{.id = 11,
                           .fileName = QStringLiteral("book.epub"),
                           .bookType = QStringLiteral("EPUB"),
                           .fileSizeKB = 300,
                           .fileExtension = QStringLiteral("epub"),
                           .isPrimary = true,
                           .documentDigest = QStringLiteral("abc123"),
                           .isBookFormat = true},
                  BookFile{.id = 12, .fileName = QStringLiteral("book.cbz")}},
        .selectedReaderFileID = 11,
    };
}

} // namespace

TEST(BookDetail, ReadableFilesAreBookFormatEpubKepubOrPdf)
{
    // A flag of false rules out even an EPUB, while an absent flag leaves the decision to the
    // extension, which is compared without regard to case. File 5 has neither and is left out. The
    // others keep their order: 2, 4, 6.
    const BookDetail book = bookWith({
        edition(1, "epub", false, false), // marked as no book format
        edition(2, "pdf", false),         // format flag absent
        edition(3, "cbz", true),
        edition(4, "kepub", false, true),
        BookFile{.id = 5}, // nothing to tell its format
        edition(6, "EPUB", false),
    });
    EXPECT_EQ(ids(book.readableFiles()), (std::vector<qint64>{2, 4, 6}));
}

TEST(BookDetail, PreferredReadableFile)
{
    struct Case {
        const char *what;
        BookDetail book;
        std::optional<qint64> expected;
    };
    // The order of choice is the selected edition, then the primary file, then an EPUB or kepub,
    // then the first PDF. A step is passed over when its file is unreadable or not listed: with 99
    // selected, the primary PDF 2 is taken. In the next to last case the primary EPUB is flagged
    // as no book format, so nothing remains.
    const Case cases[] = {
        {"primary PDF over EPUB", bookWith({edition(1, "epub", false), edition(2, "pdf", true)}), 2},
        {"no primary: EPUB over PDF", bookWith({edition(1, "pdf", false), edition(2, "epub", false)}), 2},
        {"kepub counts as EPUB", bookWith({edition(1, "pdf", false), edition(2, "kepub", false)}), 2},
        {"selected edition wins", bookWith({edition(1, "epub", false), edition(2, "pdf", true)}, 1), 1},
        {"unreadable selection ignored", bookWith({edition(1, "cbz", false), edition(2, "pdf", true)}, 1), 2},
        {"unlisted selection ignored", bookWith({edition(1, "epub", false), edition(2, "pdf", true)}, 99), 2},
        {"unreadable primary ignored", bookWith({edition(1, "cbz", true), edition(2, "pdf", false)}), 2},
        {"first of several PDFs", bookWith({edition(1, "pdf", false), edition(2, "pdf", false)}), 1},
        {"no readable file", bookWith({edition(1, "cbz", true), edition(2, "epub", true, false)}), std::nullopt},
        {"no file", bookWith({}), std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<BookFile> preferred = c.book.preferredReadableFile();
        // Compares ids as optionals, so "no file" is an ordinary expected value and nothing is
        // dereferenced when the result is empty.
        EXPECT_EQ(preferred ? std::optional(preferred->id) : std::nullopt, c.expected) << c.what;
    }
}

TEST(BookDetail, JsonRoundTripsAndRequiresItsLists)
{
    const BookDetail detail = fullDetail();
    EXPECT_EQ(roundTrip(detail), detail);
    const QJsonObject json = detail.toJson();
    // Fields without a value are left out of the JSON, but isPrimary is written even when false,
    // because reading requires it.
    EXPECT_EQ(text(json[QStringLiteral("files")].toArray()[1].toObject()),
              R"({"fileName":"book.cbz","id":12,"isPrimary":false})");
    EXPECT_EQ(json[QStringLiteral("selectedReaderFileID")].toInteger(), 11);

    // A book without files still writes its lists as empty arrays. This is why it can be read back
    // although the lists are required.
    const BookDetail bare = bookWith({});
    EXPECT_FALSE(bare.toJson().contains(QStringLiteral("selectedReaderFileID")));
    EXPECT_FALSE(bare.toJson().contains(QStringLiteral("subtitle")));
    EXPECT_EQ(roundTrip(bare), bare);

    for (const char *key : {"summary", "shelves", "fileTypes", "files"}) {
        // Starts from the complete JSON each time, so the one removed key is the only possible
        // cause of the error.
        QJsonObject broken = json;
        broken.remove(QString::fromLatin1(key));
        EXPECT_FALSE(decodeError([&] { BookDetail::fromJson(JsonReader(broken)); }).isEmpty()) << key;
    }
    // A file without its required flag fails the whole detail.
    QJsonObject badFile = json;
    // The entry has an id but no isPrimary.
    badFile[QStringLiteral("files")] = QJsonArray{QJsonObject{{QStringLiteral("id"), 1}}};
    EXPECT_FALSE(decodeError([&] { BookDetail::fromJson(JsonReader(badFile)); }).isEmpty());
}

TEST(BookDetail, EqualityCoversTheSelectedEdition)
{
    BookDetail other = fullDetail();
    // 12 is the other file in the list, so the two details differ in nothing but the selection.
    other.selectedReaderFileID = 12;
    EXPECT_NE(other, fullDetail());
    BookDetail otherSummary = fullDetail();
    otherSummary.summary.readProgress = 1;
    EXPECT_NE(otherSummary, fullDetail());
    // Four values go in and two of them are equal, so three remain. This also needs equal details
    // to have equal hashes.
    EXPECT_EQ(QSet<BookDetail>({fullDetail(), fullDetail(), other, otherSummary}).size(), 3);
}
