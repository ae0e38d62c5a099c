/*
 * Tests the catalogue query and the cache key made from it. The key is the Base64 form of the
 * query's JSON, so the tests fix the exact JSON text and check that a change in a field gives a
 * new key. The other tests cover the page size limits, the keys reading requires, and the
 * narrowing to readable file types.
 */
#include "model/BookQuery.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

namespace {

BookQuery defaultQuery(int pageSize = 50)
{
    return BookQuery(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending,
                     pageSize);
}

// The values are picked to show changes: a letter outside ASCII and a trailing space in the
// search, a lower-case "epub" that becomes "EPUB", and a filter library 3 that differs from the
// scope's library 7.
BookQuery detailedQuery()
{
    return BookQuery(CatalogScope::library(7, QStringLiteral("Fiction")),
                     BookFilters({QStringLiteral("READ")}, {QStringLiteral("epub")}, 3, {QStringLiteral("Sci-Fi")}, {}),
                     QStringLiteral("Ta\u00efga "), BookSort::author, SortDirection::descending, 100);
}

} // namespace

TEST(BookQuery, ConstructionClampsThePageSizeButDecodingDoesNot)
{
    // Construction keeps the size between 1 and 100, so 0 and -5 become 1 and 101 becomes 100.
    EXPECT_EQ(defaultQuery(0).pageSize, 1);
    EXPECT_EQ(defaultQuery(-5).pageSize, 1);
    EXPECT_EQ(defaultQuery(1).pageSize, 1);
    EXPECT_EQ(defaultQuery(50).pageSize, 50);
    EXPECT_EQ(defaultQuery(100).pageSize, 100);
    EXPECT_EQ(defaultQuery(101).pageSize, 100);

    QJsonObject json = defaultQuery().toJson();
    json[QStringLiteral("pageSize")] = 0;
    // Reading keeps the stored 0 as it is, so code that uses a decoded query cannot rely on the
    // range from 1 to 100.
    EXPECT_EQ(BookQuery::fromJson(JsonReader(json)).pageSize, 0);
}

TEST(BookQuery, CacheKeyIsBase64OfCompactJsonWithSortedKeys)
{
    struct Case {
        BookQuery query;
        const char *json;
        const char *key;
    };
    // The expected texts are written out in full because a change in key order, spacing or
    // escaping would alter the cache key. The special letter stays as its two UTF-8 bytes, the
    // trailing space is kept, and a filter without a library has no libraryID key.
    const Case cases[] = {
        {defaultQuery(),
         R"({"direction":"asc","filters":{"categories":[],"fileTypes":[],"readStatuses":[],"tags":[]},"pageSize":50,)"
         R"("scope":{"all":{}},"search":"","sort":"title"})",
         "eyJkaXJlY3Rpb24iOiJhc2MiLCJmaWx0ZXJzIjp7ImNhdGVnb3JpZXMiOltdLCJmaWxlVHlwZXMiOltdLCJyZWFkU3RhdHVzZXMiOltdLCJ0"
         "YWdzIjpbXX0sInBhZ2VTaXplIjo1MCwic2NvcGUiOnsiYWxsIjp7fX0sInNlYXJjaCI6IiIsInNvcnQiOiJ0aXRsZSJ9"},
        // An author sort keeps its own raw value here although the server is asked for titles.
        {detailedQuery(),
         R"({"direction":"desc","filters":{"categories":["Sci-Fi"],"fileTypes":["EPUB"],"libraryID":3,)"
         R"("readStatuses":["READ"],"tags":[]},"pageSize":100,"scope":{"library":{"id":7,"name":"Fiction"}},)"
         "\"search\":\"Ta\xC3\xAFga \",\"sort\":\"author\"}",
         "eyJkaXJlY3Rpb24iOiJkZXNjIiwiZmlsdGVycyI6eyJjYXRlZ29yaWVzIjpbIlNjaS1GaSJdLCJmaWxlVHlwZXMiOlsiRVBVQiJdLCJsaWJy"
         "YXJ5SUQiOjMsInJlYWRTdGF0dXNlcyI6WyJSRUFEIl0sInRhZ3MiOltdfSwicGFnZVNpemUiOjEwMCwic2NvcGUiOnsibGlicmFyeSI6eyJp"
         "ZCI6NywibmFtZSI6IkZpY3Rpb24ifX0sInNlYXJjaCI6IlRhw69nYSAiLCJzb3J0IjoiYXV0aG9yIn0="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(text(c.query.toJson()), c.json);
        EXPECT_EQ(c.query.cacheKey(), QString::fromLatin1(c.key));
        EXPECT_EQ(c.query.cacheKey(), c.query.cacheKey());
        // Base64 turns three bytes into four characters and pads the end with "=", so the length
        // is a multiple of four.
        EXPECT_EQ(c.query.cacheKey().size() % 4, 0);
        EXPECT_FALSE(c.query.cacheKey().contains(u'\n'));
    }
}

TEST(BookQuery, EveryFieldChangesTheCacheKey)
{
    const BookQuery base = detailedQuery();
    // Seven copies, each with one change. Small differences must count too: the scope keeps id 7
    // and changes only its name, and the search loses only its trailing space.
    std::vector<BookQuery> variants(7, base);
    variants[0].scope = CatalogScope::library(7, QStringLiteral("Fiction!"));
    variants[1].filters.tags = {QStringLiteral("x")};
    variants[2].search = QStringLiteral("Ta\u00efga");
    variants[3].sort = BookSort::title;
    variants[4].direction = SortDirection::ascending;
    variants[5].pageSize = 99;
    variants[6].filters.libraryID.reset();

    QSet<QString> keys{base.cacheKey()};
    for (const BookQuery &variant : variants) {
        EXPECT_NE(variant, base);
        keys.insert(variant.cacheKey());
    }
    // The set drops repeats, so eight keys prove that the variants differ from each other as well
    // as from the base.
    EXPECT_EQ(keys.size(), qsizetype(variants.size() + 1));
}

TEST(BookQuery, JsonRoundTripsAndRequiresEveryKey)
{
    EXPECT_EQ(roundTrip(detailedQuery()), detailedQuery());

    for (const char *key : {"scope", "filters", "search", "sort", "direction", "pageSize"}) {
        QJsonObject json = detailedQuery().toJson();
        json.remove(QString::fromLatin1(key));
        EXPECT_FALSE(decodeError([&] { BookQuery::fromJson(JsonReader(json)); }).isEmpty()) << key;
    }
    QJsonObject unknownSort = defaultQuery().toJson();
    // Raw values are matched exactly: "author" is a known sort, "Author" is not.
    unknownSort[QStringLiteral("sort")] = QStringLiteral("Author");
    EXPECT_FALSE(decodeError([&] { BookQuery::fromJson(JsonReader(unknownSort)); }).isEmpty());
}

TEST(BookQuery, ReadableOnlyAsksForReadableTypesOnly)
{
    struct Case {
        QStringList fileTypes;
        QStringList expected;
    };
    // An empty list means no restriction, so it is replaced by both readable types. The same
    // happens when nothing readable is left, as with "cbz". A list with a readable type keeps only
    // what it asked for, in the order EPUB, PDF.
    const Case cases[] = {
        {{QStringLiteral("cbz")}, {QStringLiteral("EPUB"), QStringLiteral("PDF")}},
        {{}, {QStringLiteral("EPUB"), QStringLiteral("PDF")}},
        {{QStringLiteral("pdf")}, {QStringLiteral("PDF")}},
        {{QStringLiteral("PDF"), QStringLiteral("epub")}, {QStringLiteral("EPUB"), QStringLiteral("PDF")}},
    };
    for (const Case &c : cases) {
        BookQuery query = detailedQuery();
        // Assigned directly, because the constructor would already drop "cbz" and readableOnly()
        // would never see it.
        query.filters.fileTypes = c.fileTypes;
        const BookQuery readable = query.readableOnly();
        EXPECT_EQ(readable.filters.fileTypes, c.expected) << c.fileTypes.join(u',').toStdString();
        // Nothing else changes.
        BookQuery expected = query;
        expected.filters.fileTypes = c.expected;
        EXPECT_EQ(readable, expected);
    }
}
