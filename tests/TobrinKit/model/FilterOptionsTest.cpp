/*
 * Checks that filter options and their facets survive a trip through JSON and compare by value.
 * The tests start from sampleOptions, which fills four lists and leaves the others empty, then
 * write it, read it back or alter a fresh copy. Reading is strict: an empty list must still be
 * present as a key.
 */
#include "model/FilterOptions.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

namespace {

FilterOptions sampleOptions()
{
    return FilterOptions{
        .authors = {FacetOption{.name = QStringLiteral("Ann Lee"), .count = 3}},
        .readStatuses = {FacetOption{.name = QStringLiteral("READ"), .count = 1},
                         FacetOption{.name = QStringLiteral("UNREAD"), .count = 2}},
        .fileTypes = {FacetOption{.name = QStringLiteral("EPUB"), .count = 3}},
        .libraries = {FacetOption{.name = QStringLiteral("1:Main"), .count = 3}},
    };
}

} // namespace

TEST(FilterOptions, WritesAllSevenListsAndRequiresThemWhenReading)
{
    EXPECT_EQ(
        text(FilterOptions().toJson()),
        R"({"authors":[],"categories":[],"fileTypes":[],"libraries":[],"readStatuses":[],"series":[],"tags":[]})");
    EXPECT_EQ(roundTrip(sampleOptions()), sampleOptions());

    for (const char *key : {"authors", "readStatuses", "fileTypes", "categories", "series", "tags", "libraries"}) {
        QJsonObject json = sampleOptions().toJson();
        json.remove(QString::fromLatin1(key));
        // Each pass starts from a complete object, so the one removed key is the sole cause of the
        // error.
        EXPECT_FALSE(decodeError([&] { FilterOptions::fromJson(JsonReader(json)); }).isEmpty()) << key;
    }
    // A count must be a whole number; 1.5 raises an error rather than being rounded.
    EXPECT_FALSE(decodeError([] { FacetOption::fromJson(parseJson(R"({"name":"x","count":1.5})")); }).isEmpty());
}

TEST(FacetOption, IdentityIsTheNameWhileEqualityCoversTheCount)
{
    const FacetOption one{.name = QStringLiteral("Fantasy"), .count = 1};
    const FacetOption two{.name = QStringLiteral("Fantasy"), .count = 2};
    EXPECT_EQ(one.id(), two.id());
    EXPECT_NE(one, two);
    // The repeated facet collapses, which needs equal values to hash alike; the differing count
    // keeps the other one apart.
    EXPECT_EQ(QSet<FacetOption>({one, one, two}).size(), 2);

    FilterOptions reordered = sampleOptions();
    // The same two statuses in another order make unequal options, so list order matters.
    std::swap(reordered.readStatuses[0], reordered.readStatuses[1]);
    EXPECT_NE(reordered, sampleOptions());
    EXPECT_EQ(QSet<FilterOptions>({sampleOptions(), sampleOptions(), reordered}).size(), 2);
}
