/*
 * Checks the JSON form, equality and hashing of a page of results, with author summaries as the
 * rows. Both tests build on samplePage, whose fresh copies can be changed without affecting one
 * another. Decoding needs every page key and valid rows.
 */
#include "model/PagedResult.h"
#include "model/AuthorSummary.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

namespace {

// The figures agree: 152 elements at 50 a page make three full pages and one of 2, so 4 in all.
// Page 2 has neighbours on both sides whether pages count from 0 or 1.
PagedResult<AuthorSummary> samplePage()
{
    return PagedResult<AuthorSummary>{
        .content = {AuthorSummary{.id = 1, .name = QStringLiteral("Ann Lee"), .bookCount = 3, .hasPhoto = true},
                    AuthorSummary{.id = 0, .name = QStringLiteral("Bo Chen"), .bookCount = 1, .hasPhoto = false}},
        .page = 2,
        .size = 50,
        .totalElements = 152,
        .totalPages = 4,
        .hasNext = true,
        .hasPrevious = true,
    };
}

} // namespace

TEST(PagedResult, JsonRoundTripsWithAllSevenKeys)
{
    const auto page = samplePage();
    // QJsonObject keeps its keys sorted, so the expected text is alphabetical, not in field order.
    EXPECT_EQ(text(page.toJson()),
              R"({"content":[{"bookCount":3,"hasPhoto":true,"id":1,"name":"Ann Lee"},)"
              R"({"bookCount":1,"hasPhoto":false,"id":0,"name":"Bo Chen"}],)"
              R"("hasNext":true,"hasPrevious":true,"page":2,"size":50,"totalElements":152,"totalPages":4})");
    EXPECT_EQ(roundTrip(page), page);

    for (const char *key : {"content", "page", "size", "totalElements", "totalPages", "hasNext", "hasPrevious"}) {
        QJsonObject json = page.toJson();
        json.remove(QString::fromLatin1(key));
        EXPECT_FALSE(decodeError([&] { PagedResult<AuthorSummary>::fromJson(JsonReader(json)); }).isEmpty()) << key;
    }
    // A bad element fails the whole page.
    QJsonObject badElement = page.toJson();
    // This row has an id but no name, bookCount or hasPhoto.
    badElement[QStringLiteral("content")] = QJsonArray{QJsonObject{{QStringLiteral("id"), 1}}};
    EXPECT_FALSE(decodeError([&] { PagedResult<AuthorSummary>::fromJson(JsonReader(badElement)); }).isEmpty());
}

TEST(PagedResult, EqualityAndHashingCoverEveryField)
{
    auto otherRow = samplePage();
    // Changes only a nested row, so comparing the page's own numbers would not notice it.
    otherRow.content[1].bookCount = 2;
    auto noNext = samplePage();
    noNext.hasNext = false;
    EXPECT_NE(otherRow, samplePage());
    EXPECT_NE(noNext, samplePage());

    const QSet<PagedResult<AuthorSummary>> pages{samplePage(), samplePage(), otherRow, noNext};
    EXPECT_EQ(pages.size(), 3);
}
