/*
 * Checks the text that BookSummary derives from its fields, its JSON reading and writing, and its
 * equality and hash. Two builders supply the data: one sets each field the JSON can hold, the
 * other only the id and title, and the tests change single fields on fresh copies of them. JSON
 * checks mostly go through a round trip, so writer and reader are held to each other as well as to
 * literal text. The last test carries the same books through PagedResult and the direct text
 * writer.
 */
#include "model/BookSummary.h"
#include "model/PagedResult.h"

#include "RecordJsonTesting.h"
#include "support/Clock.h"

#include <QJsonDocument>
#include <QSet>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace tobrin;
using namespace tobrin::testing;

namespace {

// Seconds since 2001 of an instant given in seconds since 1970.
Timestamp fromUnix(double unixSeconds)
{
    // Unix time 0 becomes -978307200, since the reference date lies that many seconds after 1970.
    return unixSeconds - kReferenceDateUnixSeconds;
}

// Every field has a value here, apart from the second rating's review count. The key count in the
// JSON test and the removal of required keys rely on that, so a field added to BookSummary should
// be set here too.
BookSummary fullSummary()
{
    // Designated initializers must follow the declaration order of the struct. Dates are seconds
    // since 2001: publishedDate -1136073600 is Unix time -157766400, which is 1826 days before
    // 1970, or 1965-01-01.
    return BookSummary{
        .id = 42,
        .title = QStringLiteral("Dune"),
        .authors = {QStringLiteral("Frank Herbert")},
        .readStatus = QStringLiteral("READING"),
        .personalRating = 4,
        .seriesName = QStringLiteral("Dune Chronicles"),
        .seriesNumber = 1.5,
        .libraryID = 3,
        .addedOn = 60,
        .lastReadTime = 735000000.25,
        .readProgress = 42.5,
        .primaryFileID = 7,
        .primaryFileType = QStringLiteral("EPUB"),
        .primaryFileName = QStringLiteral("dune.epub"),
        .availableFileTypes = QStringList{QStringLiteral("EPUB"), QStringLiteral("PDF")},
        .coverUpdatedOn = 10.5,
        .isPhysical = true,
        .publisher = QStringLiteral("Chilton"),
        .categories = {QStringLiteral("Science Fiction")},
        .tags = {QStringLiteral("classic")},
        .language = QStringLiteral("en"),
        .isbn13 = QStringLiteral("9780441013593"),
        .isbn10 = QStringLiteral("0441013597"),
        .publishedDate = -1136073600,
        .pageCount = 412,
        .fileSizeKB = 1024,
        .ratings = {BookRating{.source = QStringLiteral("Goodreads"), .value = 4.27, .reviewCount = 1200},
                    BookRating{.source = QStringLiteral("Amazon"), .value = 4.5, .reviewCount = std::nullopt}},
    };
}

// The other fields keep their defaults: absent optionals, empty lists and isPhysical false. Tests
// start from this when only the field they set may influence the result.
BookSummary minimalSummary()
{
    return BookSummary{.id = 1, .title = QStringLiteral("Untitled")};
}

} // namespace

TEST(BookSummary, AuthorLineJoinsAuthorsWithCommas)
{
    // QString compares null and empty as equal, so this asks only for a line without text or
    // separators.
    EXPECT_EQ(minimalSummary().authorLine(), QString());
    BookSummary book = minimalSummary();
    book.authors = {QStringLiteral("Ann Lee"), QStringLiteral("Bo Chen")};
    EXPECT_EQ(book.authorLine(), QStringLiteral("Ann Lee, Bo Chen"));
    book.authors = {QStringLiteral(" A "), QString()};
    // Names are joined as they stand. The spaces around A stay and the empty second name still
    // gets its separator, giving " A " followed by ", " and nothing.
    EXPECT_EQ(book.authorLine(), QStringLiteral(" A , "));
}

TEST(BookSummary, CoverRevisionIsShortestDecimalOfUnixSeconds)
{
    struct Case {
        std::optional<Timestamp> coverUpdatedOn;
        const char *expected;
    };
    // Whole seconds keep a trailing ".0", and a missing date gives the word "none". Near 1.7
    // billion, neighbouring doubles are about 0.00000024 apart, so the sum for 735000000.123
    // misses the double closest to 1713307200.123 and needs seven decimals to be read back
    // exactly. Rounding the output or adding in another precision would change the revision text.
    const Case cases[] = {
        {std::nullopt, "none"},
        {fromUnix(0), "0.0"},
        {fromUnix(100), "100.0"},
        {fromUnix(100.25), "100.25"},
        {fromUnix(86400), "86400.0"},
        {fromUnix(-86400), "-86400.0"},
        // The same double arithmetic as the reference: 735000000.123 + 978307200.
        {735000000.123, "1713307200.1230001"},
        {0, "978307200.0"},
        // Not a finite number: no usable cover date.
        {std::numeric_limits<double>::quiet_NaN(), "none"},
        {std::numeric_limits<double>::infinity(), "none"},
    };
    for (const Case &c : cases) {
        BookSummary book = minimalSummary();
        book.coverUpdatedOn = c.coverUpdatedOn;
        EXPECT_EQ(book.coverRevision(), QString::fromLatin1(c.expected)) << c.expected;
    }
}

TEST(BookSummary, SearchMatchLabelNamesMatchingFieldsInFixedOrder)
{
    // The word "dune" occurs in the title and a tag but not in the author or category, so the
    // label has to skip the fields between and after them.
    BookSummary dune = minimalSummary();
    dune.title = QStringLiteral("Dune");
    dune.authors = {QStringLiteral("Frank Herbert")};
    dune.tags = {QStringLiteral("dune saga")};
    dune.categories = {QStringLiteral("Science Fiction")};

    // Each searched field contains "mars" in some letter case. It is the second author who
    // matches, so looking at the first one alone would fail, while "red" occurs only in the series
    // name.
    BookSummary everywhere = minimalSummary();
    everywhere.title = QStringLiteral("Mars");
    everywhere.authors = {QStringLiteral("Ann"), QStringLiteral("Mars Writer")};
    everywhere.categories = {QStringLiteral("mars fiction")};
    everywhere.tags = {QStringLiteral("MARS")};
    everywhere.seriesName = QStringLiteral("Red Mars");

    struct Case {
        const BookSummary *book;
        QString query;
        std::optional<QString> expected;
    };
    // The query is trimmed and compared without regard to letter case, and a part of a word is
    // enough: "herb" finds Frank Herbert. A query that is blank after trimming must give no label;
    // an empty string is contained in every text and would otherwise match all fields. Categories
    // appear under the word Genre.
    const Case cases[] = {
        {&dune, QStringLiteral(" dune "), QStringLiteral("Title \u00B7 Tag")},
        {&dune, QStringLiteral("DUNE"), QStringLiteral("Title \u00B7 Tag")},
        {&dune, QStringLiteral("herb"), QStringLiteral("Author")},
        {&dune, QStringLiteral("fiction\n"), QStringLiteral("Genre")},
        {&dune, QStringLiteral("d\u00FAne"), std::nullopt}, // accents count
        {&dune, QStringLiteral("zzz"), std::nullopt},
        {&dune, QString(), std::nullopt},
        {&dune, QStringLiteral("  \t\n "), std::nullopt},
        // Tags are tested before categories; series last.
        {&everywhere, QStringLiteral("mars"),
         QStringLiteral("Title \u00B7 Author \u00B7 Tag \u00B7 Genre \u00B7 Series")},
        {&everywhere, QStringLiteral("red"), QStringLiteral("Series")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.book->searchMatchLabel(c.query), c.expected) << c.query.toStdString();
}

TEST(BookSummary, PreferredReadableFileType)
{
    struct Case {
        std::optional<QString> primaryFileType;
        std::optional<QStringList> availableFileTypes;
        std::optional<QString> expected;
    };
    // A readable primary type wins, even over an available EPUB. Otherwise the available types are
    // searched with EPUB ahead of PDF, whatever their order in the list: PDF, EPUB gives EPUB.
    // Letter case is ignored and the answer is in capitals. Types are compared whole, so kepub
    // does not count as epub, and without EPUB or PDF in either place there is no answer.
    const Case cases[] = {
        {QStringLiteral("epub"), std::nullopt, QStringLiteral("EPUB")},
        {QStringLiteral("PDF"), QStringList{QStringLiteral("EPUB")}, QStringLiteral("PDF")},
        {QStringLiteral("cbz"), QStringList{QStringLiteral("pdf"), QStringLiteral("cbz")}, QStringLiteral("PDF")},
        {QStringLiteral("cbz"), QStringList{QStringLiteral("PDF"), QStringLiteral("EPUB")}, QStringLiteral("EPUB")},
        // The primary type is not trimmed.
        {QStringLiteral(" epub"), std::nullopt, std::nullopt},
        {QStringLiteral("kepub"), QStringList{}, std::nullopt},
        {std::nullopt, QStringList{QStringLiteral("cbz")}, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        BookSummary book = minimalSummary();
        book.primaryFileType = c.primaryFileType;
        book.availableFileTypes = c.availableFileTypes;
        EXPECT_EQ(book.preferredReadableFileType(), c.expected) << c.primaryFileType.value_or(u"-"_s).toStdString();
    }
}

TEST(BookSummary, JsonUsesFieldNamesAndDatesSince2001)
{
    const BookSummary book = fullSummary();
    const QJsonObject json = book.toJson();
    // One key for each field set in fullSummary. An optional field added to the struct but not to
    // that builder would be left out of the JSON, and this count would not notice it.
    EXPECT_EQ(json.size(), 27);
    EXPECT_EQ(json[QStringLiteral("addedOn")], QJsonValue(60));
    EXPECT_EQ(json[QStringLiteral("coverUpdatedOn")], QJsonValue(10.5));
    EXPECT_EQ(json[QStringLiteral("libraryID")], QJsonValue(3));
    EXPECT_EQ(json[QStringLiteral("primaryFileID")], QJsonValue(7));
    EXPECT_EQ(json[QStringLiteral("fileSizeKB")], QJsonValue(1024));
    // The second rating has no review count, so its object lacks that key too: absent values are
    // dropped inside nested records as well.
    EXPECT_EQ(text(json[QStringLiteral("ratings")].toArray()[1].toObject()), R"({"source":"Amazon","value":4.5})");
    EXPECT_EQ(roundTrip(book), book);

    // Absent optionals are left out, lists and flags always written.
    EXPECT_EQ(text(minimalSummary().toJson()),
              R"({"authors":[],"categories":[],"id":1,"isPhysical":false,"ratings":[],"tags":[],"title":"Untitled"})");
    EXPECT_EQ(roundTrip(minimalSummary()), minimalSummary());

    // 2001-01-01 00:01:00 UTC is 60 and reads back as the same instant.
    const BookSummary read = BookSummary::fromJson(
        parseJson(R"({"id":1,"title":"t","authors":[],"isPhysical":false,"categories":[],"tags":[],"ratings":[],)"
                  R"("addedOn":60,"readStatus":null,"foo":"ignored"})"));
    EXPECT_EQ(dateTimeFromTimestamp(*read.addedOn), QDateTime(QDate(2001, 1, 1), QTime(0, 1), Qt::UTC));
    // A null reads the same as a missing key, and the unknown key foo did not stop the read.
    EXPECT_EQ(read.readStatus, std::nullopt);
}

TEST(BookSummary, JsonRefusesMissingRequiredKeysAndWrongTypes)
{
    // The lists and the flag are required although their defaults would be harmless, which is why
    // the writer puts them out even when empty or false.
    for (const char *key : {"id", "title", "authors", "isPhysical", "categories", "tags", "ratings"}) {
        // Each turn starts from a complete object, so the only possible cause of a failure is the
        // one key removed.
        QJsonObject json = fullSummary().toJson();
        json.remove(QString::fromLatin1(key));
        EXPECT_FALSE(decodeError([&] { BookSummary::fromJson(JsonReader(json)); }).isEmpty()) << key;
    }
    // Values are not converted: text is no number, 4.5 is not rounded to a whole rating, true is
    // no date and a single string is no list. The last entry is a list of the right type whose
    // rating lacks its value; one bad element refuses the whole book, although the ratings key
    // itself is fine.
    const std::pair<const char *, QJsonValue> wrongTypes[] = {
        {"seriesNumber", QStringLiteral("1")},
        {"personalRating", 4.5},
        {"availableFileTypes", QStringLiteral("EPUB")},
        {"addedOn", true},
        {"ratings", QJsonArray{QJsonObject{{QStringLiteral("source"), QStringLiteral("x")}}}},
    };
    for (const auto &[key, value] : wrongTypes) {
        QJsonObject json = fullSummary().toJson();
        json[QString::fromLatin1(key)] = value;
        EXPECT_FALSE(decodeError([&] { BookSummary::fromJson(JsonReader(json)); }).isEmpty()) << key;
    }
}

TEST(BookSummary, NonFiniteNumbersAreWrittenAsAbsent)
{
    BookSummary book = minimalSummary();
    book.readProgress = std::numeric_limits<double>::quiet_NaN();
    book.seriesNumber = std::numeric_limits<double>::infinity();
    book.addedOn = -std::numeric_limits<double>::infinity();
    // A rating's value is not optional, unlike the three fields above, so it shows what the writer
    // does when it cannot leave a number out.
    book.ratings = {BookRating{.source = QStringLiteral("x"), .value = std::numeric_limits<double>::quiet_NaN()}};
    // JSON has no notation for NaN or infinity, so the result is compared field by field with what
    // a reader gets back, not with the book that went in.
    const BookSummary read = roundTrip(book);
    EXPECT_EQ(read.readProgress, std::nullopt);
    EXPECT_EQ(read.seriesNumber, std::nullopt);
    EXPECT_EQ(read.addedOn, std::nullopt);
    // Guards the index below, since reading element 0 of an empty list is undefined.
    ASSERT_EQ(read.ratings.size(), 1u);
    // The rating survives with 0 as its value. Dropping the key instead would make the whole book
    // unreadable, because a rating without a value is refused.
    EXPECT_EQ(read.ratings[0].value, 0.0);
}

TEST(BookSummary, EqualityAndHashingCoverEveryField)
{
    // Three variants that each differ from the full book in one place: a plain optional, a list
    // that is absent instead of filled, and a field nested inside the second rating.
    BookSummary newerProgress = fullSummary();
    newerProgress.readProgress = 50;
    BookSummary knownTypes = fullSummary();
    knownTypes.availableFileTypes.reset();
    BookSummary otherRating = fullSummary();
    otherRating.ratings[1].reviewCount = 3;

    EXPECT_EQ(fullSummary(), fullSummary());
    EXPECT_NE(newerProgress, fullSummary());
    EXPECT_NE(knownTypes, fullSummary());
    EXPECT_NE(otherRating, fullSummary());
    // Both hashes use the same seed, as results for different seeds are not comparable. Equal
    // books must hash alike or a QSet would keep duplicates.
    EXPECT_EQ(qHash(fullSummary(), 7), qHash(fullSummary(), 7));

    const QSet<BookSummary> rows{fullSummary(), fullSummary(), newerProgress, knownTypes, otherRating};
    // Five books go in and the two full ones are equal, which leaves four. If equality ignored one
    // of the changed fields, the set would be smaller.
    EXPECT_EQ(rows.size(), 4);
    // The source serves as the id, so two ratings from one source would share it.
    EXPECT_EQ(fullSummary().ratings[0].id(), QStringLiteral("Goodreads"));
}

TEST(BookSummary, TheTextFormHoldsWhatTheObjectFormHolds)
{
    // The catalogue cache writes pages as text straight away; it must read back exactly as
    // the object form does, for every field, absent values and awkward strings included.
    BookSummary awkward = fullSummary();
    // Quote, backslash, newline and tab must be escaped in JSON text. The book emoji takes two
    // UTF-16 units in a QString, so a writer that converts unit by unit would break it.
    awkward.title = QStringLiteral("A \"quoted\"\\title\nwith 📚 and \t tab");
    awkward.authors = {};
    // An empty list differs from an absent one: it has to be written as an empty array and come
    // back as present.
    awkward.availableFileTypes = QStringList{};
    awkward.readProgress = std::numeric_limits<double>::quiet_NaN();
    for (const BookSummary &book : {fullSummary(), minimalSummary(), awkward}) {
        SCOPED_TRACE(book.title.toStdString());
        PagedResult<BookSummary> page;
        // Two entries make the writer place a separator between array elements.
        page.content = {book, book};
        page.page = 3;
        // This value, 9223372036854775807, does not fit a double, which would round it up to
        // 9223372036854775808. It passes only if the number stays an integer the whole way.
        page.totalElements = std::numeric_limits<qint64>::max();
        page.hasPrevious = true;
        JsonTextWriter writer;
        page.writeJson(writer);
        const QByteArray text = writer.take();
        // Compared as parsed objects, so the order in which the text writer emits its keys does
        // not matter.
        EXPECT_EQ(QJsonDocument::fromJson(text).object(), page.toJson());
        // The expected page goes through a round trip first. The awkward book holds a NaN, which
        // equals nothing, not even itself, and which reads back as absent, so a comparison with
        // the page itself would fail.
        EXPECT_EQ(PagedResult<BookSummary>::fromJson(JsonReader::parse(text)), roundTrip(page));
    }
}
