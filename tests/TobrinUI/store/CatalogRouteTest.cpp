/*
 * Checks the JSON form of catalog routes: what is written, what is accepted back and which message
 * a bad document yields. The helpers parse text into a route, either returning it or turning the
 * thrown JsonError into its message. Equality and hashing are checked alongside, since the round
 * trip is judged by them. A short last test does the same for breadcrumbs, whose identity is
 * narrower than their equality.
 */
#include "store/CatalogRoute.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace tobrin;

namespace {

CatalogRoute decode(const char *json)
{
    return CatalogRoute::fromJson(JsonReader::parse(QByteArray(json)));
}

// Returns a marker text when decoding succeeds, so a document that was wrongly accepted fails the
// comparison and shows up as "(decoded)". Exceptions other than JsonError pass through and fail
// the test.
QString decodeError(const char *json)
{
    try {
        decode(json);
    } catch (const JsonError &error) {
        return error.message();
    }
    return QStringLiteral("(decoded)");
}

// The title holds characters outside ASCII, so each collection route also tests that the text
// survives the trip through UTF-8.
CatalogRoute collectionIn(CatalogScope scope, SortDirection direction = SortDirection::descending)
{
    return CatalogRoute::forCollection({QStringLiteral("Shelf · Ω"), std::move(scope), BookSort::addedOn, direction});
}

} // namespace

TEST(CatalogRoute, everyCaseAndScopeSurvivesJsonAndHashesLikeItsCopy)
{
    // The ids probe the number handling: 9,007,199,254,740,993 is 2^53 + 1, which a double can't
    // hold and would round to ...992, and the largest qint64 would suffer likewise. A negative id
    // and an empty title must survive too.
    const std::vector<CatalogRoute> routes{
        CatalogRoute::forSection(CatalogSection::dashboard),
        CatalogRoute::forSection(CatalogSection::magicShelves),
        collectionIn(CatalogScope::all()),
        collectionIn(CatalogScope::library(7, QStringLiteral("Fiction"))),
        collectionIn(CatalogScope::shelf(-3, QStringLiteral("Later"))),
        collectionIn(CatalogScope::magicShelf(9'007'199'254'740'993, QStringLiteral("Smart"))),
        collectionIn(CatalogScope::unshelved(), SortDirection::ascending),
        collectionIn(CatalogScope::category(QStringLiteral("Sci-Fi"))),
        collectionIn(CatalogScope::tag(QStringLiteral("to read"))),
        collectionIn(CatalogScope::author(QStringLiteral("Le Guin"))),
        collectionIn(CatalogScope::series(QStringLiteral("Earthsea"))),
        CatalogRoute::book(std::numeric_limits<qint64>::max(), QStringLiteral("The Dispossessed")),
        CatalogRoute::reader(42, QString()),
    };
    for (const CatalogRoute &route : routes) {
        const QByteArray bytes = QJsonDocument(route.toJson()).toJson(QJsonDocument::Compact);
        SCOPED_TRACE(bytes.toStdString());
        const CatalogRoute back = CatalogRoute::fromJson(JsonReader::parse(bytes));
        EXPECT_EQ(back, route);
        // Equal routes need equal hashes to work as keys in a hash container. Both calls use the
        // same seed, as hashes from different seeds can't be compared.
        EXPECT_EQ(qHash(back, 11), qHash(route, 11));
    }
}

TEST(CatalogRoute, writesOneCaseKeyWithItsPayload)
{
    const auto compact = [](const CatalogRoute &route) {
        return QString::fromUtf8(QJsonDocument(route.toJson()).toJson(QJsonDocument::Compact));
    };
    EXPECT_EQ(compact(CatalogRoute::forSection(CatalogSection::series)), uR"({"section":{"_0":"series"}})"_s);
    EXPECT_EQ(compact(CatalogRoute::book(7, QStringLiteral("T"))), uR"({"book":{"id":7,"title":"T"}})"_s);
    EXPECT_EQ(compact(CatalogRoute::reader(7, QStringLiteral("T"))), uR"({"reader":{"id":7,"title":"T"}})"_s);
    // QJsonObject keeps its keys sorted, so the expected text lists "defaultDirection" first and
    // "title" last, whatever order toJson() inserts them in.
    EXPECT_EQ(
        compact(CatalogRoute::forCollection({QStringLiteral("T"), CatalogScope::tag(QStringLiteral("x")),
                                             BookSort::seriesNumber, SortDirection::ascending})),
        uR"({"collection":{"_0":{"defaultDirection":"asc","defaultSort":"seriesNumber","scope":{"tag":{"_0":"x"}},)"
        R"("title":"T"}}})"_s);
}

TEST(CatalogRoute, decodingIgnoresUnknownKeysOutsideAndInsideThePayload)
{
    // Unknown keys are left out when the case keys are counted, so "unrelated" beside "book" still
    // leaves exactly one.
    EXPECT_EQ(decode(R"({"book":{"id":7,"title":"T"},"unrelated":true})"), CatalogRoute::book(7, QStringLiteral("T")));
    EXPECT_EQ(decode(R"({"reader":{"id":7,"title":"T","page":3}})"), CatalogRoute::reader(7, QStringLiteral("T")));
    EXPECT_EQ(decode(R"({"collection":{"_0":{"title":"T","scope":{"all":{}},"defaultSort":"author",)"
                     R"("defaultDirection":"desc","extra":1}}})"),
              CatalogRoute::forCollection(
                  {QStringLiteral("T"), CatalogScope::all(), BookSort::author, SortDirection::descending}));
}

TEST(CatalogRoute, decodingFailsWithTheKeyCountOrTheKeyThatIsWrong)
{
    struct Case {
        const char *json;
        const char *inMessage;
    };
    // None and two known cases give the same message, and so does an empty scope, which follows
    // the same one-key rule. Other errors name the path to the value, as "book.id" for an id given
    // as text or as 1.5. Names must match exactly: "Title" isn't the sort "title", and "library"
    // is a scope but not a section.
    const Case cases[] = {
        {"{}", "Invalid number of keys found, expected one."},
        {R"({"unrelated":1})", "Invalid number of keys found, expected one."},
        {R"({"book":{"id":1,"title":"a"},"reader":{"id":1,"title":"a"}})",
         "Invalid number of keys found, expected one."},
        {R"({"book":{"id":7}})", "book.title"},
        {R"({"book":{"id":"7","title":"T"}})", "book.id"},
        {R"({"book":{"id":1.5,"title":"T"}})", "book.id"},
        {R"({"section":{"_0":"library"}})", "section._0"},
        {R"({"section":{}})", "section._0"},
        {R"({"collection":{"_0":{"title":"T","scope":{"all":{}},"defaultSort":"author"}}})",
         "collection._0.defaultDirection"},
        {R"({"collection":{"_0":{"title":"T","scope":{"all":{}},"defaultSort":"Title","defaultDirection":"asc"}}})",
         "collection._0.defaultSort"},
        {R"({"collection":{"_0":{"title":"T","scope":{},"defaultSort":"title","defaultDirection":"asc"}}})",
         "Invalid number of keys found, expected one."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_TRUE(decodeError(c.json).contains(QString::fromUtf8(c.inMessage))) << decodeError(c.json).toStdString();
    }
}

TEST(CatalogRoute, equalityNeedsTheSameCaseAndPayload)
{
    const auto book = CatalogRoute::book(7, QStringLiteral("T"));
    // Id and title agree here, so the case alone must tell the two routes apart.
    EXPECT_NE(book, CatalogRoute::reader(7, QStringLiteral("T")));
    EXPECT_NE(book, CatalogRoute::book(7, QStringLiteral("Other")));
    EXPECT_NE(book, CatalogRoute::book(8, QStringLiteral("T")));
    EXPECT_EQ(book, CatalogRoute::book(7, QStringLiteral("T")));
    // Even the default direction counts: these two routes share title, scope and sort.
    EXPECT_NE(collectionIn(CatalogScope::all(), SortDirection::ascending),
              collectionIn(CatalogScope::all(), SortDirection::descending));
    EXPECT_NE(CatalogRoute::forSection(CatalogSection::tags), CatalogRoute::forSection(CatalogSection::series));
}

TEST(CatalogBreadcrumb, identityIsTheDepthAndEqualityTheWholeCrumb)
{
    const CatalogBreadcrumb a{QStringLiteral("Series"), 1};
    const CatalogBreadcrumb b{QStringLiteral("Tags"), 1};
    // Both crumbs sit at depth 1 and so share an id, yet their titles differ. Code that matches
    // crumbs by id alone would therefore miss a changed title.
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_EQ(qHash(a, 3), qHash(CatalogBreadcrumb{QStringLiteral("Series"), 1}, 3));
}
