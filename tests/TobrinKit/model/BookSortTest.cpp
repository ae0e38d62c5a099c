/*
 * Pins the raw values, titles, case order and JSON form of the two enums that describe a sort. One
 * table drives the BookSort checks, and each row is compared with the entry of allCases at the
 * same index, so the row order is part of the test. The SortDirection checks are written out and
 * add spellings that must be refused.
 */
#include "model/BookSort.h"

#include "RecordJsonTesting.h"

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

TEST(BookSort, CasesInOrderWithTitlesAndServerValues)
{
    struct Row {
        BookSort sort;
        const char *raw;
        const char *title;
        const char *api;
    };
    const Row rows[] = {
        {BookSort::title, "title", "Title", "title"},
        // The server has no author sort: it is asked for titles and the client re-sorts.
        {BookSort::author, "author", "Author", "title"},
        {BookSort::addedOn, "addedOn", "Date Added", "addedOn"},
        {BookSort::lastReadTime, "lastReadTime", "Last Read", "lastReadTime"},
        {BookSort::seriesNumber, "seriesNumber", "Series Order", "seriesNumber"},
    };
    const auto all = allCases<BookSort>();
    // Stops the test here when a case has no row, because the loop below would otherwise read past
    // the end of rows.
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(all[i], row.sort);
        EXPECT_EQ(rawValue(row.sort), QString::fromUtf8(row.raw));
        EXPECT_EQ(toJson(row.sort), QJsonValue(QString::fromUtf8(row.raw)));
        EXPECT_EQ(fromRawValue<BookSort>(QString::fromUtf8(row.raw)), row.sort);
        EXPECT_EQ(title(row.sort), QString::fromUtf8(row.title));
        EXPECT_EQ(apiValue(row.sort), QString::fromUtf8(row.api));
    }
}

TEST(SortDirection, UsesTheShortWords)
{
    EXPECT_EQ(allCases<SortDirection>(), (std::array{SortDirection::ascending, SortDirection::descending}));
    EXPECT_EQ(fromRawValue<SortDirection>(QStringLiteral("asc")), SortDirection::ascending);
    EXPECT_EQ(fromRawValue<SortDirection>(QStringLiteral("desc")), SortDirection::descending);
    EXPECT_EQ(fromRawValue<SortDirection>(QStringLiteral("ascending")), std::nullopt);
    // Matching is exact: neither the C++ case name nor another letter case is accepted as a raw
    // value.
    EXPECT_EQ(fromRawValue<SortDirection>(QStringLiteral("DESC")), std::nullopt);
    EXPECT_EQ(title(SortDirection::ascending), QStringLiteral("Ascending"));
    EXPECT_EQ(title(SortDirection::descending), QStringLiteral("Descending"));

    EXPECT_EQ(toJson(SortDirection::descending), QJsonValue(QStringLiteral("desc")));
    EXPECT_EQ(fromJson<SortDirection>(parseJson(R"({"d": "asc"})")["d"]), SortDirection::ascending);
    // An unknown word must fail to decode, not fall back to a default direction. An empty message
    // would mean that it was accepted.
    EXPECT_FALSE(decodeError([] { fromJson<SortDirection>(parseJson(R"({"d": "descending"})")["d"]); }).isEmpty());
}
