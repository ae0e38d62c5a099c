/*
 * Checks CatalogScope, a value that is one of nine cases with or without a payload, made by a
 * factory function per case. Its JSON is an object whose single known key names the case and whose
 * value holds the payload. Decoding can fail in two ways, by the number of case names found or by
 * the payload under the one that was found, and the tests tell them apart by the message.
 * Equality, hash and accessors are then checked against both case and payload.
 */
#include "model/CatalogScope.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

namespace {

// Used in both directions: the message must appear when no case name or several are present, and
// must not appear when a single one has a bad payload.
const QString kInvalidKeys = QStringLiteral("Invalid number of keys found, expected one.");

} // namespace

TEST(CatalogScope, EncodesAsOneCaseKeyHoldingThePayload)
{
    struct Case {
        CatalogScope scope;
        const char *json;
        const char *title;
    };
    // Library, shelf and magicShelf carry an id and a name, the text cases keep their string under
    // "_0", and the cases without a payload still write an empty object. Where there is a payload,
    // the title is its name or text unchanged: an empty shelf name gives an empty title and the
    // spaces around "space" stay.
    const Case cases[] = {
        {CatalogScope::all(), R"({"all":{}})", "All Books"},
        {CatalogScope::library(7, QStringLiteral("Fiction")), R"({"library":{"id":7,"name":"Fiction"}})", "Fiction"},
        {CatalogScope::shelf(2, QStringLiteral("To Read")), R"({"shelf":{"id":2,"name":"To Read"}})", "To Read"},
        {CatalogScope::magicShelf(9, QString()), R"({"magicShelf":{"id":9,"name":""}})", ""},
        {CatalogScope::unshelved(), R"({"unshelved":{}})", "Unshelved"},
        {CatalogScope::category(QStringLiteral("Fantasy")), R"({"category":{"_0":"Fantasy"}})", "Fantasy"},
        {CatalogScope::tag(QStringLiteral(" space ")), R"({"tag":{"_0":" space "}})", " space "},
        {CatalogScope::author(QStringLiteral("Le Guin")), R"({"author":{"_0":"Le Guin"}})", "Le Guin"},
        {CatalogScope::series(QStringLiteral("Earthsea")), R"({"series":{"_0":"Earthsea"}})", "Earthsea"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // This is an exact text match. QJsonObject keeps its keys sorted, so id comes before name
        // whatever the order of insertion.
        EXPECT_EQ(text(c.scope.toJson()), c.json);
        EXPECT_EQ(c.scope.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(CatalogScope::fromJson(parseJson(c.json)), c.scope);
    }
}

TEST(CatalogScope, DecodingCountsOnlyCaseNames)
{
    // Unknown keys, outside and inside the payload, are ignored.
    EXPECT_EQ(CatalogScope::fromJson(parseJson(R"({"tag": {"_0": "sf", "x": 1}, "extra": 5})")),
              CatalogScope::tag(QStringLiteral("sf")));
    // A non-empty payload of a case without one is fine.
    EXPECT_EQ(CatalogScope::fromJson(parseJson(R"({"all": {"x": 1}})")), CatalogScope::all());

    // The first, second and fourth inputs contain no known case name, as "Library" with a capital
    // does not count; the third contains two. All of them are refused with the same message.
    for (const char *json : {R"({})", R"({"foo": {}})", R"({"tag": {"_0": "a"}, "series": {"_0": "b"}})",
                             R"({"Library": {"id": 1, "name": "x"}})"}) {
        const QString message = decodeError([&] { CatalogScope::fromJson(parseJson(json)); });
        EXPECT_TRUE(message.contains(kInvalidKeys)) << json << " -> " << message.toStdString();
    }
}

TEST(CatalogScope, DecodingNamesThePathOfAnInvalidScope)
{
    // The reader is taken from under the key "scope", so the message has to lead back to that key
    // and not just state the problem.
    const QString message = decodeError([] { CatalogScope::fromJson(parseJson(R"({"scope": {}})")["scope"]); });
    EXPECT_TRUE(message.contains(QStringLiteral("\"scope\""))) << message.toStdString();
    EXPECT_TRUE(message.contains(kInvalidKeys)) << message.toStdString();
}

TEST(CatalogScope, DecodingRefusesMalformedPayloads)
{
    // Even a case without a payload needs an object as its value, so null and 1 are refused for
    // "all". An identified case needs both id and name, and the id must be a whole number: neither
    // "1" nor 1.5 is converted.
    for (const char *json : {
             R"({"all": null})",
             R"({"all": 1})",
             R"({"library": {"id": 1}})",
             R"({"library": {"name": "x"}})",
             R"({"library": {"id": "1", "name": "x"}})",
             R"({"shelf": {"id": 1.5, "name": "x"}})",
             R"({"tag": {}})",
             R"({"tag": "sf"})",
             R"({"author": {"_0": 3}})",
         }) {
        const QString message = decodeError([&] { CatalogScope::fromJson(parseJson(json)); });
        EXPECT_FALSE(message.isEmpty()) << json;
        // Each input has exactly one known case name, so blaming the number of keys would point to
        // the wrong place.
        EXPECT_FALSE(message.contains(kInvalidKeys)) << json;
    }
    // Here the scope itself is an array, so there are no keys to count at all.
    EXPECT_FALSE(decodeError([] { CatalogScope::fromJson(parseJson(R"({"s": []})")["s"]); }).isEmpty());
}

TEST(CatalogScope, EqualityAndHashingCoverCaseAndWholePayload)
{
    // The same library under another name, and a category and a tag with the same text, are
    // different scopes.
    EXPECT_NE(CatalogScope::library(3, QStringLiteral("A")), CatalogScope::library(3, QStringLiteral("B")));
    EXPECT_NE(CatalogScope::library(3, QStringLiteral("A")), CatalogScope::shelf(3, QStringLiteral("A")));
    EXPECT_NE(CatalogScope::category(QStringLiteral("x")), CatalogScope::tag(QStringLiteral("x")));
    // Scopes that differ can share a title, so a title cannot stand in for the scope as a key.
    EXPECT_EQ(CatalogScope::category(QStringLiteral("x")).title(), CatalogScope::tag(QStringLiteral("x")).title());
    EXPECT_NE(CatalogScope::all(), CatalogScope::unshelved());

    const QSet<CatalogScope> scopes{CatalogScope::all(),
                                    CatalogScope::all(),
                                    CatalogScope::library(3, QStringLiteral("A")),
                                    CatalogScope::library(3, QStringLiteral("A")),
                                    CatalogScope::library(3, QStringLiteral("B")),
                                    CatalogScope::category(QStringLiteral("x")),
                                    CatalogScope::tag(QStringLiteral("x"))};
    // Of the seven entries, "all" and library A are each repeated once, which leaves five.
    EXPECT_EQ(scopes.size(), 5);
    EXPECT_EQ(qHash(CatalogScope::series(QStringLiteral("x")), 1), qHash(CatalogScope::series(QStringLiteral("x")), 1));
}

TEST(CatalogScope, ExposesItsPayloadByKind)
{
    const CatalogScope library = CatalogScope::library(7, QStringLiteral("Fiction"));
    EXPECT_EQ(library.kind(), CatalogScope::Kind::library);
    EXPECT_EQ(library.id(), 7);
    EXPECT_EQ(library.name(), QStringLiteral("Fiction"));
    // Asking for the text of a scope that has an id and name gives an empty string, not a failure.
    // The author below shows the reverse for name, so kind tells which accessor is meaningful.
    EXPECT_TRUE(library.text().isEmpty());

    const CatalogScope author = CatalogScope::author(QStringLiteral("Le Guin"));
    EXPECT_EQ(author.kind(), CatalogScope::Kind::author);
    EXPECT_EQ(author.text(), QStringLiteral("Le Guin"));
    EXPECT_TRUE(author.name().isEmpty());
    EXPECT_FALSE(author.hasIdentifier());
}
