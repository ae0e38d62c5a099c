/*
 * Tests the catalogue filters: what the constructor cleans up, how active filters are counted, and
 * how the JSON is written and read. File types are the one field that is normalised, both on
 * construction and on reading, while direct assignment bypasses this. The tests therefore use the
 * constructor or assign to a field depending on which path they check.
 */
#include "model/BookFilters.h"

#include "RecordJsonTesting.h"

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

TEST(BookFilters, ConstructionNormalisesFileTypesOnly)
{
    // "pdf" is put in upper case, CBZ is dropped as unreadable, and EPUB comes before PDF whatever
    // the order given.
    const BookFilters filters({QStringLiteral("READ"), QStringLiteral("READ")},
                              {QStringLiteral("pdf"), QStringLiteral("CBZ"), QStringLiteral("EPUB")}, std::nullopt,
                              {QStringLiteral(" Fantasy ")}, {QStringLiteral("b"), QStringLiteral("a")});
    EXPECT_EQ(filters.fileTypes, (QStringList{QStringLiteral("EPUB"), QStringLiteral("PDF")}));
    // Everything else is kept exactly: no trimming, no de-duplication, order kept.
    EXPECT_EQ(filters.readStatuses, (QStringList{QStringLiteral("READ"), QStringLiteral("READ")}));
    EXPECT_EQ(filters.categories, QStringList{QStringLiteral(" Fantasy ")});
    EXPECT_EQ(filters.tags, (QStringList{QStringLiteral("b"), QStringLiteral("a")}));

    EXPECT_TRUE(BookFilters({}, {QStringLiteral("CBZ")}, std::nullopt, {}, {}).fileTypes.isEmpty());

    // A later assignment is stored as it is.
    BookFilters assigned;
    assigned.fileTypes = {QStringLiteral("cbz")};
    EXPECT_EQ(assigned.fileTypes, QStringList{QStringLiteral("cbz")});
    // readableOnly() cleans up the assigned value: "cbz" is not readable, so an empty list
    // remains.
    EXPECT_TRUE(assigned.readableOnly().fileTypes.isEmpty());
}

TEST(BookFilters, EmptinessAndActiveCount)
{
    EXPECT_TRUE(BookFilters().isEmpty());
    EXPECT_EQ(BookFilters().activeCount(), 0);

    const BookFilters libraryOnly({}, {}, 4, {}, {});
    EXPECT_FALSE(libraryOnly.isEmpty());
    EXPECT_EQ(libraryOnly.activeCount(), 1);

    const BookFilters mixed({QStringLiteral("READ")}, {}, std::nullopt, {}, {QStringLiteral("a"), QStringLiteral("b")});
    // The count is of values, not of fields: one status and two tags make 3.
    EXPECT_EQ(mixed.activeCount(), 3);

    BookFilters duplicates;
    duplicates.categories = {QStringLiteral("x"), QStringLiteral("x")};
    duplicates.fileTypes = {QStringLiteral("EPUB")};
    // Repeated values count each time: two categories and one file type.
    EXPECT_EQ(duplicates.activeCount(), 3);
}

TEST(BookFilters, JsonAlwaysWritesTheListsAndTheLibraryOnlyWhenPresent)
{
    EXPECT_EQ(text(BookFilters().toJson()), R"({"categories":[],"fileTypes":[],"readStatuses":[],"tags":[]})");

    const BookFilters full({QStringLiteral("READING")}, {QStringLiteral("pdf")}, 12, {QStringLiteral("SF")},
                           {QStringLiteral("t")});
    EXPECT_EQ(text(full.toJson()),
              R"({"categories":["SF"],"fileTypes":["PDF"],"libraryID":12,"readStatuses":["READING"],"tags":["t"]})");
    // The type was already normalised to "PDF" on construction, so reading it again changes
    // nothing.
    EXPECT_EQ(roundTrip(full), full);
}

TEST(BookFilters, ReadingTreatsEveryKeyAsOptionalAndNormalisesFileTypes)
{
    EXPECT_EQ(BookFilters::fromJson(parseJson("{}")), BookFilters());
    // A null is treated like a missing key.
    EXPECT_EQ(BookFilters::fromJson(parseJson(R"({"tags": null, "libraryID": null})")), BookFilters());
    // Normalising also removes repeats: two "pdf" become one "PDF".
    EXPECT_EQ(BookFilters::fromJson(parseJson(R"({"fileTypes": ["pdf", "pdf"]})")).fileTypes,
              QStringList{QStringLiteral("PDF")});

    // A present value of the wrong type is an error and is not converted: neither the text "3" nor
    // the fraction 1.5 passes as a library id.
    for (const char *json : {R"({"tags": "a"})", R"({"tags": [1]})", R"({"libraryID": "3"})", R"({"libraryID": 1.5})"})
        EXPECT_FALSE(decodeError([&] { BookFilters::fromJson(parseJson(json)); }).isEmpty()) << json;
}
