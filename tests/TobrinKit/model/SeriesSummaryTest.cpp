/*
 * Checks the JSON form, equality and identity of a book series and its cover books. The earthsea
 * helper returns a fresh, fully filled series each time, so a test can remove a key or change a
 * field without touching the others. Optional values are left out of the JSON when unset, while
 * names, counts and lists are required.
 */
#include "model/SeriesSummary.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

namespace {

// The second cover has nothing but its id, which exercises the unset optional fields. The dates
// end in .5 to show that fractions of a second survive.
SeriesSummary earthsea()
{
    return SeriesSummary{
        .seriesName = QStringLiteral("Earthsea"),
        .bookCount = 6,
        .seriesTotal = 6,
        .authors = {QStringLiteral("Ursula K. Le Guin")},
        .booksRead = 2,
        .latestAddedOn = 700000000.5,
        .coverBooks = {SeriesCoverBook{.bookID = 10,
                                       .coverUpdatedOn = 10.5,
                                       .seriesNumber = 1,
                                       .primaryFileType = QStringLiteral("EPUB")},
                       SeriesCoverBook{.bookID = 11}},
    };
}

} // namespace

TEST(SeriesSummary, JsonRoundTripsWithDatesSince2001)
{
    const SeriesSummary series = earthsea();
    EXPECT_EQ(roundTrip(series), series);
    // 2001-01-01T00:00:10.5Z is 10.5.
    EXPECT_EQ(text(series.coverBooks[0].toJson()),
              R"({"bookID":10,"coverUpdatedOn":10.5,"primaryFileType":"EPUB","seriesNumber":1})");
    EXPECT_EQ(text(series.coverBooks[1].toJson()), R"({"bookID":11})");
}

TEST(SeriesSummary, OptionalKeysMayBeMissingButListsAndCountsMayNot)
{
    // The smallest accepted object: empty lists and zero counts are fine as long as their keys are
    // there.
    const SeriesSummary read = SeriesSummary::fromJson(
        parseJson(R"({"seriesName":"S","bookCount":1,"authors":[],"booksRead":0,"coverBooks":[]})"));
    EXPECT_EQ(read.seriesTotal, std::nullopt);
    EXPECT_EQ(read.latestAddedOn, std::nullopt);

    for (const char *key : {"seriesName", "bookCount", "authors", "booksRead", "coverBooks"}) {
        QJsonObject json = earthsea().toJson();
        json.remove(QString::fromLatin1(key));
        EXPECT_FALSE(decodeError([&] { SeriesSummary::fromJson(JsonReader(json)); }).isEmpty()) << key;
    }
    // A cover book cannot be read without its bookID, even when other keys are present.
    EXPECT_FALSE(decodeError([] { SeriesCoverBook::fromJson(parseJson(R"({"coverUpdatedOn": 1})")); }).isEmpty());
}

TEST(SeriesSummary, IdentityIsTheNameWhileEqualityCoversEveryField)
{
    SeriesSummary moreRead = earthsea();
    moreRead.booksRead = 3;
    EXPECT_EQ(moreRead.id(), earthsea().id());
    EXPECT_NE(moreRead, earthsea());

    SeriesSummary otherCover = earthsea();
    // The change sits in a nested cover book, so equality must reach into the list. Series numbers
    // may be fractional.
    otherCover.coverBooks[1].seriesNumber = 2.5;
    EXPECT_NE(otherCover, earthsea());
    // All four entries share one name, yet three remain, so the set goes by full equality, not by
    // id.
    EXPECT_EQ(QSet<SeriesSummary>({earthsea(), earthsea(), moreRead, otherCover}).size(), 3);
}
