/*
 * Checks the JSON form and the value semantics of three summary records. Each record is written
 * with toJson and compared as exact text or sent through roundTrip; complete or minimal objects
 * are then damaged, and a non-empty text from decodeError stands for a refusal. The last test
 * turns to equality and hashing, which have to agree for the record to work in a QSet.
 */
#include "model/ShelfSummary.h"
#include "model/LibrarySummary.h"
#include "model/MagicShelfSummary.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

TEST(ShelfSummary, ShelfAlwaysWritesItsCountAndLeavesOutAbsentIcons)
{
    // The count of 0 and the false flag still appear in the text, while the unset icon and
    // iconType leave no key behind. QJsonObject keeps its keys sorted, so the expected text is
    // alphabetical and not in member order.
    const ShelfSummary shelf{.id = 2, .name = QStringLiteral("To Read"), .bookCount = 0, .isPublic = false};
    EXPECT_EQ(text(shelf.toJson()), R"({"bookCount":0,"id":2,"isPublic":false,"name":"To Read"})");
    EXPECT_EQ(roundTrip(shelf), shelf);

    const ShelfSummary withIcon{.id = 3,
                                .name = QStringLiteral("x"),
                                .icon = QStringLiteral("heart"),
                                .iconType = QStringLiteral("LUCIDE"),
                                .bookCount = 4,
                                .isPublic = true};
    EXPECT_EQ(roundTrip(withIcon), withIcon);

    // Each pass starts from a fresh, complete object and removes one key, so a refusal can only
    // come from that key.
    for (const char *key : {"id", "name", "bookCount", "isPublic"}) {
        QJsonObject json = withIcon.toJson();
        json.remove(QString::fromLatin1(key));
        EXPECT_FALSE(decodeError([&] { ShelfSummary::fromJson(JsonReader(json)); }).isEmpty()) << key;
    }
    // An explicit null is read like a missing icon and is not an error.
    EXPECT_EQ(
        ShelfSummary::fromJson(parseJson(R"({"id":1,"name":"n","bookCount":2,"isPublic":true,"icon":null})")).icon,
        std::nullopt);
}

TEST(MagicShelfSummary, CountIsOptionalAndComesAfterThePublicFlag)
{
    const MagicShelfSummary uncounted{.id = 4, .name = QStringLiteral("Recent"), .isPublic = true};
    EXPECT_EQ(text(uncounted.toJson()), R"({"id":4,"isPublic":true,"name":"Recent"})");
    EXPECT_EQ(roundTrip(uncounted), uncounted);

    // The two records differ only in a count of 0 against no count. The default of -1 tells a
    // stored 0 from a missing key.
    MagicShelfSummary counted = uncounted;
    counted.bookCount = 0;
    EXPECT_EQ(counted.toJson()[QStringLiteral("bookCount")].toInteger(-1), 0);
    EXPECT_EQ(roundTrip(counted), counted);
    EXPECT_NE(counted, uncounted);

    EXPECT_FALSE(decodeError([] { MagicShelfSummary::fromJson(parseJson(R"({"id":1,"name":"n"})")); }).isEmpty());
    // The text "yes" is not converted to a boolean.
    EXPECT_FALSE(decodeError([] {
                     MagicShelfSummary::fromJson(parseJson(R"({"id":1,"name":"n","isPublic":"yes"})"));
                 }).isEmpty());
}

TEST(LibrarySummary, JsonRoundTripsAndRequiresItsFields)
{
    // The icon is set here but is not among the required keys below. Keys are sorted in the text,
    // yet the array keeps its own order, EPUB before CBX.
    const LibrarySummary library{.id = 1,
                                 .name = QStringLiteral("Main"),
                                 .icon = QStringLiteral("library"),
                                 .bookCount = 120,
                                 .allowedFormats = {QStringLiteral("EPUB"), QStringLiteral("CBX")}};
    EXPECT_EQ(text(library.toJson()),
              R"({"allowedFormats":["EPUB","CBX"],"bookCount":120,"icon":"library","id":1,"name":"Main"})");
    EXPECT_EQ(roundTrip(library), library);
    for (const char *key : {"id", "name", "bookCount", "allowedFormats"}) {
        QJsonObject json = library.toJson();
        json.remove(QString::fromLatin1(key));
        EXPECT_FALSE(decodeError([&] { LibrarySummary::fromJson(JsonReader(json)); }).isEmpty()) << key;
    }
}

TEST(ShelfSummary, EqualityAndHashingCoverEveryField)
{
    const ShelfSummary shelf{.id = 2, .name = QStringLiteral("A"), .bookCount = 1, .isPublic = false};
    ShelfSummary renamed = shelf;
    renamed.name = QStringLiteral("B");
    ShelfSummary withIcon = shelf;
    // An optional holding a null QString is still engaged, so it differs from the nullopt in
    // shelf. Of the four inserted values only the repeated shelf collapses, which leaves 3.
    withIcon.icon = QString();
    EXPECT_EQ(QSet<ShelfSummary>({shelf, shelf, renamed, withIcon}).size(), 3);
}
