#include "support/Json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace tobrin;

namespace {

JsonReader doc(const char *text)
{
    return JsonReader::parse(QByteArray(text));
}

QString errorOf(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const JsonError &error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(JsonReader, MissingAndNullAreBothAbsentForOptionals)
{
    const auto reader = doc(R"({"a": null})");
    EXPECT_EQ(reader.optionalString("a"), std::nullopt);
    EXPECT_EQ(reader.optionalString("b"), std::nullopt);
    EXPECT_EQ(reader.optionalInt64("a"), std::nullopt);
    EXPECT_FALSE(errorOf([&] { reader.string("b"); }).isEmpty());
}

TEST(JsonReader, WrongTypeFailsNamingTheKeyPathButNotTheValue)
{
    const auto reader = doc(R"({"books": [{"id": 1}, {"id": "secret-token-123"}]})");
    const QString message = errorOf([&] {
        reader["books"].map([](const JsonReader &book) { return book.int64("id"); });
    });
    EXPECT_TRUE(message.contains(QStringLiteral("\"books[1].id\""))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("a string"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("secret-token-123")));

    // A wrong type fails an optional read too: only absence is forgiven.
    EXPECT_FALSE(errorOf([&] { doc(R"({"n": "7"})").optionalInt64("n"); }).isEmpty());
    EXPECT_FALSE(errorOf([&] { doc(R"({"n": 1})").optionalBool("n"); }).isEmpty());
}

TEST(JsonReader, TheKeyPathNamesEveryStepDownToTheFailingValue)
{
    const QJsonObject nested = QJsonDocument::fromJson(
        R"({"shelves": [{"books": [{"files": [{"size": 1}, {"size": "big"}]}], "tags": ["a", 2]}], "n": "x"})")
                                   .object();
    const JsonReader top(nested);
    const JsonReader named(nested, QStringLiteral("reply"));
    const auto fileSize = [](const JsonReader &reader) {
        reader["shelves"].map([](const JsonReader &shelf) {
            return shelf["books"].map([](const JsonReader &book) {
                return book["files"].map([](const JsonReader &file) { return file.int64("size"); });
            });
        });
    };
    const auto secondTag = [](const JsonReader &reader) { reader["shelves"].toArray().at(0)["tags"].toArray().at(1).toString(); };
    const auto topLevel = [](const JsonReader &reader) { reader.int64("n"); };
    const auto itself = [](const JsonReader &reader) { reader.toString(); };
    const struct {
        std::function<void(const JsonReader &)> read;
        const JsonReader *reader;
        const char *path;
    } cases[] = {
        {fileSize, &top, "\"shelves[0].books[0].files[1].size\""},
        {fileSize, &named, "\"reply.shelves[0].books[0].files[1].size\""},
        {secondTag, &top, "\"shelves[0].tags[1]\""},
        {topLevel, &top, "\"n\""},
        {topLevel, &named, "\"reply.n\""},
        {itself, &top, "the top level"},
        {itself, &named, "\"reply\""},
    };
    for (const auto &c : cases) {
        const QString message = errorOf([&] { c.read(*c.reader); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.path))) << c.path << ": " << message.toStdString();
    }
    EXPECT_EQ(top["shelves"].toArray().at(0)["tags"].toArray().at(1).path(), QStringLiteral("shelves[0].tags[1]"));
    EXPECT_EQ(named.path(), QStringLiteral("reply"));
    EXPECT_EQ(top.path(), QString());
}

TEST(JsonReader, IntegersAreExactAndFractionsAreRefused)
{
    struct Case {
        const char *json;
        std::optional<qint64> expected; // nullopt: must fail
    };
    const Case cases[] = {
        {R"({"n": 9007199254740993})", 9007199254740993LL},
        {R"({"n": 9223372036854775807})", 9223372036854775807LL},
        {R"({"n": -9223372036854775808})", std::numeric_limits<qint64>::min()},
        {R"({"n": 3.0})", 3},
        {R"({"n": 3.5})", std::nullopt},
        {R"({"n": 1e300})", std::nullopt},
        {R"({"n": 9223372036854775808})", std::nullopt},
        {R"({"n": true})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            EXPECT_EQ(doc(c.json).int64("n"), *c.expected);
        } else {
            EXPECT_FALSE(errorOf([&] { doc(c.json).int64("n"); }).isEmpty());
        }
    }
    EXPECT_FALSE(errorOf([&] { doc(R"({"n": 4294967296})").integer("n"); }).isEmpty());
}

TEST(JsonReader, DataIsBase64AndBadTextFails)
{
    EXPECT_EQ(doc(R"({"d": "aGVsbG8="})").data("d"), QByteArray("hello"));
    EXPECT_FALSE(errorOf([&] { doc(R"({"d": "not base64!"})").data("d"); }).isEmpty());
}

TEST(JsonReader, SyntaxErrorsAndNonObjectsFail)
{
    EXPECT_FALSE(errorOf([] { doc("{\"a\":"); }).isEmpty());
    EXPECT_FALSE(errorOf([] { doc("[1]")["a"]; }).isEmpty());
}

TEST(JsonWriter, LeavesOutAbsentOptionalsAndSortsKeys)
{
    JsonWriter writer;
    writer.set(QStringLiteral("b"), qint64(9007199254740993LL))
        .setOptional(QStringLiteral("missing"), std::optional<QString>())
        .setOptional(QStringLiteral("a"), std::optional<QString>(QStringLiteral("x")))
        .setData(QStringLiteral("c"), QByteArray("hi"));
    EXPECT_EQ(writer.toJson(), QByteArray(R"({"a":"x","b":9007199254740993,"c":"aGk="})"));
}
