/*
 * Pins the text of the keys under which catalog resources are filed, and checks which book queries
 * share a key. The first test compares keys with expected strings; the second compares pairs of
 * book keys whose file types, page or page size differ. Both build their book queries through one
 * helper, which holds scope, filters, search text and sort order fixed.
 */
#include "library/CatalogResourceKey.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

// The file types are stored as given, as an older query decoded from disk may hold them.
BookQuery query(QStringList fileTypes, int pageSize = 50)
{
    BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, pageSize);
    // Set after construction, so the constructor cannot drop or rewrite a type such as CBZ before
    // the key is made.
    query.filters.fileTypes = std::move(fileTypes);
    return query;
}

TEST(CatalogResourceKeyTest, KeysHaveTheirFixedForms)
{
    const BookQuery plain = query({});
    const CatalogScope shelf = CatalogScope::shelf(3, QStringLiteral("Later"));
    // Shared by the readable and legacy filter option rows, which differ in prefix alone.
    const QString options = CatalogResourceKey::optionsQuery(shelf).cacheKey();
    struct Case {
        QString key;
        QString expected;
    };
    // Prefixes, separators and argument order are literal, but the query part comes from
    // cacheKey() itself, so a change to that format would not fail here. Negative numbers go in
    // unclamped: readableAuthors(-1, 500) ends in ":-1:500".
    const Case cases[] = {
        {CatalogResourceKey::readableBooks(plain, 0),
         QStringLiteral("readable-books-v1:") + plain.readableOnly().cacheKey() + QStringLiteral(":0")},
        {CatalogResourceKey::bookDetail(-7), QStringLiteral("book-detail:-7")},
        {CatalogResourceKey::readableFilterOptions(shelf), QStringLiteral("readable-filter-options-v1:") + options},
        {CatalogResourceKey::readableLibraries(), QStringLiteral("readable-libraries-v1")},
        {CatalogResourceKey::readableAuthors(-1, 500), QStringLiteral("readable-authors-v1:-1:500")},
        {CatalogResourceKey::readableSeries(2, 20), QStringLiteral("readable-series-v1:2:20")},
        {CatalogResourceKey::readableShelves(), QStringLiteral("readable-shelves-v1")},
        {CatalogResourceKey::readableMagicShelves(), QStringLiteral("readable-magic-shelves-v1")},
        {CatalogResourceKey::legacyBooks(plain, 3), QStringLiteral("books:") + plain.cacheKey() + QStringLiteral(":3")},
        {CatalogResourceKey::legacyFilterOptions(shelf), QStringLiteral("filter-options:") + options},
        {CatalogResourceKey::legacyLibraries(), QStringLiteral("libraries")},
        {CatalogResourceKey::legacyAuthors(1, 20), QStringLiteral("authors:1:20")},
        {CatalogResourceKey::legacySeries(0, 20), QStringLiteral("series:0:20")},
        {CatalogResourceKey::legacyShelves(), QStringLiteral("shelves")},
        {CatalogResourceKey::legacyMagicShelves(), QStringLiteral("magic-shelves")},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every key that changed.
    for (const Case &c : cases)
        EXPECT_EQ(c.key, c.expected);

    // The options query: the scope alone, title ascending, 50 a page.
    EXPECT_EQ(CatalogResourceKey::optionsQuery(shelf),
              BookQuery(shelf, BookFilters(), QString(), BookSort::title, SortDirection::ascending, 50));
}

TEST(CatalogResourceKeyTest, BookPagesShareAKeyWhenOnlyUnreadableTypesDiffer)
{
    // CBZ cannot be read, so asking for it is asking for every readable type.
    EXPECT_EQ(CatalogResourceKey::readableBooks(query({QStringLiteral("CBZ")}), 0),
              CatalogResourceKey::readableBooks(query({}), 0));
    // PDF does narrow the result, so it must not share the unfiltered key.
    EXPECT_NE(CatalogResourceKey::readableBooks(query({QStringLiteral("PDF")}), 0),
              CatalogResourceKey::readableBooks(query({}), 0));
    EXPECT_NE(CatalogResourceKey::readableBooks(query({}), 0), CatalogResourceKey::readableBooks(query({}), 1));
    // Page 0 at 20 a page is a shorter list than page 0 at 50, so the size must be part of the
    // key.
    EXPECT_NE(CatalogResourceKey::readableBooks(query({}, 20), 0), CatalogResourceKey::readableBooks(query({}), 0));
    // The legacy key is of the query as it was asked.
    EXPECT_NE(CatalogResourceKey::legacyBooks(query({QStringLiteral("CBZ")}), 0),
              CatalogResourceKey::legacyBooks(query({}), 0));
}

} // namespace
} // namespace tobrin
