/*
 * Checks the functions that turn a book's summary, its optional detail and its ratings into
 * display texts: stars, rating lines, file sizes, dates, and lists of labelled facts. They are
 * called directly with hand-built values, so no store, server or widget takes part. Several tests
 * walk a table that pairs an input with its expected text. Two rules run through them: a value
 * that cannot be shown drops only its own part, and a readable file from the detail goes before
 * the primary file named in the summary.
 */
#include "book/CatalogBookFacts.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace tobrin;
namespace Facts = tobrin::CatalogBookFacts;

namespace {

// Passed to the functions that format numbers and dates, so that expected texts such as 1,234 and
// Jan 5, 2024 do not depend on the locale of the machine.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// Builds a file as a detail lists it. The extension is the type in lower case, so the two agree; a
// missing name or size stays nullopt, which provokes the fallbacks tested below.
BookFile file(qint64 id, std::optional<QString> name, const QString &type, std::optional<qint64> sizeKB,
              bool primary = false)
{
    BookFile result;
    result.id = id;
    result.fileName = std::move(name);
    result.bookType = type;
    result.fileExtension = type.toLower();
    result.fileSizeKB = sizeKB;
    result.isPrimary = primary;
    return result;
}

// Keeps the labels in their order, so one comparison covers both which facts are present and how
// they are sorted.
QStringList labels(const QList<Facts::Fact> &facts)
{
    QStringList result;
    for (const Facts::Fact &fact : facts)
        result << fact.label;
    return result;
}

} // namespace

TEST(CatalogBookFacts, StarsRoundHalvesAwayFromZeroAndStayWithinFive)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        QString stars;
    };
    // Values up to five count stars directly, while larger ones are halved as if out of ten: 5.2
    // gives 2.6 and so three stars, 9 gives 4.5 and so five. 1e6 still stops at five. Infinity
    // gives no stars, like NaN, and is not taken for a very large rating.
    const QList<Case> cases = {
        {3.49, u"★★★☆☆"_s}, {3.5, u"★★★★☆"_s},      {0, u"☆☆☆☆☆"_s},         {-2, u"☆☆☆☆☆"_s},  {5, u"★★★★★"_s},
        {10, u"★★★★★"_s},   {5.2, u"★★★☆☆"_s},      {9, u"★★★★★"_s},         {1e6, u"★★★★★"_s}, {-1e300, u"☆☆☆☆☆"_s},
        {nan, u"☆☆☆☆☆"_s},  {infinity, u"☆☆☆☆☆"_s}, {-infinity, u"☆☆☆☆☆"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Facts::starString(c.value), c.stars);
    }
}

TEST(CatalogBookFacts, HeadlineIsTheMostReviewedAndTheEarliestAmongEquals)
{
    // B and C tie at 300, so the earlier B wins although C has the higher value.
    const std::vector<BookRating> counted = {{u"A"_s, 4.0, 120}, {u"B"_s, 3.5, 300}, {u"C"_s, 4.8, 300}};
    EXPECT_EQ(Facts::headlineRating(counted)->source, u"B"_s);
    const std::vector<BookRating> uncounted = {{u"A"_s, 4.0, std::nullopt}, {u"B"_s, 3.0, std::nullopt}};
    EXPECT_EQ(Facts::headlineRating(uncounted)->source, u"A"_s);
    // A count of 1 beats a missing count, even on a lower and later rating.
    const std::vector<BookRating> laterCounted = {{u"A"_s, 4.0, std::nullopt}, {u"B"_s, 3.0, 1}};
    EXPECT_EQ(Facts::headlineRating(laterCounted)->source, u"B"_s);
    EXPECT_FALSE(Facts::headlineRating({}).has_value());
}

TEST(CatalogBookFacts, RatingLinesKeepTheRawValueAndThePluralWord)
{
    struct Case {
        BookRating rating;
        QString line;
    };
    // The value stays on its source's scale, so 9 is not halved as it is for the stars. 4.25 is
    // exact in binary and shows as 4.3, so this tie rounds up. A missing count leaves out the
    // words about ratings as well as the number.
    const QList<Case> cases = {
        {{u"Goodreads"_s, 4.0, 1}, u"4 · 1 ratings on Goodreads"_s},
        {{u"Goodreads"_s, 4.25, 1234}, u"4.3 · 1,234 ratings on Goodreads"_s},
        {{u"Hardcover"_s, 9, std::nullopt}, u"9 on Hardcover"_s},
        {{u"Amazon"_s, std::numeric_limits<double>::quiet_NaN(), std::nullopt}, u"0 on Amazon"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Facts::ratingLine(c.rating, english), c.line);
}

TEST(CatalogBookFacts, SizesThatCannotBeAByteCountShowNone)
{
    // The input counts units of 1024 bytes but the text uses decimal megabytes: 1200 * 1024 =
    // 1,228,800 bytes, shown as 1.2 MB. Zero is a real size and is shown.
    EXPECT_EQ(Facts::sizeText(1200, english), u"1.2 MB"_s);
    EXPECT_EQ(Facts::sizeText(0, english), u"0 bytes"_s);
    EXPECT_FALSE(Facts::sizeText(-1, english).has_value());
    // The largest qint64 divided by 1024 is 2^53 - 1. One more, times 1024, is 2^63, the first
    // byte count that no longer fits.
    EXPECT_FALSE(Facts::sizeText(std::numeric_limits<qint64>::max() / 1024 + 1, english).has_value());
    EXPECT_FALSE(Facts::sizeText(std::numeric_limits<qint64>::min(), english).has_value());

    // A size that cannot be shown falls back as a missing one: only the format, only the name.
    BookSummary summary;
    summary.primaryFileType = u"epub"_s;
    summary.primaryFileName = u"tides.epub"_s;
    summary.fileSizeKB = -5;
    EXPECT_EQ(Facts::yourCopyLabel(summary, std::nullopt), u"EPUB"_s);
    EXPECT_EQ(Facts::fileSummary(summary, std::nullopt), u"tides.epub"_s);
    summary.fileSizeKB = std::numeric_limits<qint64>::max();
    EXPECT_EQ(Facts::yourCopyLabel(summary, std::nullopt), u"EPUB"_s);
}

TEST(CatalogBookFacts, TheFileThatWouldBeReadFallsBackToThePrimaryFile)
{
    BookSummary summary;
    summary.primaryFileType = u"EPUB"_s;
    summary.primaryFileName = u"primary.epub"_s;
    summary.fileSizeKB = 2000;

    struct Case {
        const char *name;
        std::optional<BookDetail> detail;
        std::optional<QString> copy;
        std::optional<QString> file;
    };
    BookDetail sizedPdf;
    sizedPdf.files = {file(1, u"book.pdf"_s, u"PDF"_s, 3000, false)};
    sizedPdf.selectedReaderFileID = 1;
    // Neither this detail nor the next selects a reader file, yet their file is still found. Both
    // lack a size; only the primary file may borrow the summary's 2000, because the summary
    // describes that same file.
    BookDetail unsizedOther;
    unsizedOther.files = {file(2, u"other.epub"_s, u"EPUB"_s, std::nullopt, false)};
    BookDetail unsizedPrimary;
    unsizedPrimary.files = {file(3, std::nullopt, u"EPUB"_s, std::nullopt, true)};
    // CBZ does not count as readable here, so this file is passed over, its size with it, although
    // it is the primary one.
    BookDetail noReadable;
    noReadable.files = {file(4, u"scan.cbz"_s, u"CBZ"_s, 10, true)};
    const QList<Case> cases = {
        {"no detail: the summary's primary file", std::nullopt, u"EPUB · 2.0 MB"_s, u"primary.epub · 2.0 MB"_s},
        {"the detail's file wins", sizedPdf, u"PDF · 3.1 MB"_s, u"book.pdf · 3.1 MB"_s},
        {"no size on a file that is not the primary one", unsizedOther, u"EPUB"_s, u"other.epub"_s},
        {"the primary file lends the summary's size and name", unsizedPrimary, u"EPUB · 2.0 MB"_s,
         u"primary.epub · 2.0 MB"_s},
        {"no readable file in the detail", noReadable, u"EPUB · 2.0 MB"_s, u"primary.epub · 2.0 MB"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Facts::yourCopyLabel(summary, c.detail), c.copy);
        EXPECT_EQ(Facts::fileSummary(summary, c.detail), c.file);
    }

    // A primary file of another format has no readable size or name; a physical book is physical.
    BookSummary comic;
    comic.primaryFileType = u"CBZ"_s;
    comic.primaryFileName = u"comic.cbz"_s;
    comic.fileSizeKB = 100;
    EXPECT_FALSE(Facts::yourCopyLabel(comic, std::nullopt).has_value());
    EXPECT_FALSE(Facts::fileSummary(comic, std::nullopt).has_value());
    comic.isPhysical = true;
    EXPECT_EQ(Facts::yourCopyLabel(comic, std::nullopt), u"Physical"_s);
}

TEST(CatalogBookFacts, MissingOrEmptyValuesDropTheirLinesOnly)
{
    // Handed over in UTC while the last read time is built in local time. Far east of UTC the two
    // dates can differ, so "Today" holds only if both are compared as local days.
    const QDateTime now = QDateTime(QDate(2024, 3, 10), QTime(12, 0)).toUTC();
    BookSummary summary;
    summary.publisher = QString();
    summary.pageCount = 0;
    summary.language = u"xx-unknown"_s;
    summary.readStatus = u"WANT_TO_READ"_s;
    summary.lastReadTime = timestampFromDateTime(QDateTime(QDate(2024, 3, 10), QTime(9, 5)));
    // Midnight UTC must still read as Jan 5 in zones west of UTC, where the local date is already
    // Jan 4.
    summary.publishedDate = timestampFromDateTime(QDateTime(QDate(2024, 1, 5), QTime(0, 0), QTimeZone::utc()));
    summary.isbn13 = u"9780000000001"_s;
    summary.personalRating = 8;

    const QList<Facts::Fact> details =
        Facts::detailFacts(summary, ShownProgress::listed(summary), std::nullopt, now, english);
    // The empty publisher is dropped but the zero page count stays. The ISBN and the personal
    // rating belong to the file information, so they do not appear here.
    EXPECT_EQ(labels(details), (QStringList{u"Published"_s, u"Pages"_s, u"Language"_s, u"Status"_s, u"Last read"_s}));
    EXPECT_EQ(details[0].value, u"Jan 5, 2024"_s);
    EXPECT_EQ(details[1].value, u"0"_s);
    EXPECT_EQ(details[2].value, u"xx-unknown"_s);
    EXPECT_EQ(details[3].value, u"Want To Read"_s);
    EXPECT_TRUE(details[4].value.startsWith(u"Today, "_s)) << details[4].value.toStdString();

    BookDetail detail;
    detail.summary = summary;
    detail.libraryName = u"Home"_s;
    detail.shelves = {ShelfSummary{1, u"Favourites"_s}, ShelfSummary{2, u"Later"_s}};
    detail.files = {file(1, u"a.epub"_s, u"EPUB"_s, 10, true), file(2, std::nullopt, u"PDF"_s, 20)};
    EXPECT_EQ(labels(Facts::detailFacts(summary, ShownProgress::listed(summary), detail, now, english)),
              (QStringList{u"Published"_s, u"Pages"_s, u"Language"_s, u"Library"_s, u"Your copy"_s, u"Status"_s,
                           u"Last read"_s}));
    // The second file has no name, so "Files" lists a.epub alone.
    const QList<Facts::Fact> fileFacts = Facts::fileInfoFacts(summary, detail);
    EXPECT_EQ(labels(fileFacts), (QStringList{u"ISBN-13"_s, u"File"_s, u"Files"_s, u"Shelves"_s, u"Your rating"_s}));
    EXPECT_EQ(fileFacts[2].value, u"a.epub"_s);
    EXPECT_EQ(fileFacts[3].value, u"Favourites, Later"_s);
    EXPECT_EQ(fileFacts[4].value, u"8 / 10"_s);

    EXPECT_TRUE(Facts::detailFacts(BookSummary{}, ShownProgress{}, std::nullopt, now, english).isEmpty());
    EXPECT_TRUE(Facts::fileInfoFacts(BookSummary{}, std::nullopt).isEmpty());
}

TEST(CatalogBookFacts, LanguagesAreNamedAndUnknownCodesShownAsTheyAre)
{
    struct Case {
        QString code;
        QString name;
    };
    // Three-letter codes are understood, and a region is ignored once the language is known. An
    // unknown code comes back whole, with its suffix.
    const QList<Case> cases = {
        {u"en"_s, u"English"_s}, {u"fra"_s, u"French"_s},  {u"de-AT"_s, u"German"_s},
        {u"zz"_s, u"zz"_s},      {u"qq_XX"_s, u"qq_XX"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Facts::languageName(c.code), c.name) << c.code.toStdString();
}

TEST(CatalogBookFacts, LastReadSaysTodayAndYesterdayOtherwiseTheDate)
{
    const QDateTime now(QDate(2024, 3, 10), QTime(18, 0));
    const auto at = [](QDate day) { return timestampFromDateTime(QDateTime(day, QTime(9, 5))); };
    // Taken from the same locale as the label, because the exact spelling of a short time depends
    // on Qt's locale data.
    const QString time = english.toString(QTime(9, 5), QLocale::ShortFormat);
    EXPECT_EQ(Facts::lastReadLabel(at(QDate(2024, 3, 10)), now, english), u"Today, "_s + time);
    EXPECT_EQ(Facts::lastReadLabel(at(QDate(2024, 3, 9)), now, english), u"Yesterday, "_s + time);
    EXPECT_EQ(Facts::lastReadLabel(at(QDate(2024, 3, 8)), now, english), u"Mar 8, 2024, "_s + time);
}
