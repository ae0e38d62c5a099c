/*
 * Checks reading JSON through JsonReader and producing it through JsonWriter, which builds an
 * object, and JsonTextWriter, which produces text. Reader tests parse a literal with doc() and run
 * failing reads inside errorOf(), which turns a thrown JsonError into a message to inspect. Writer
 * tests mostly go full circle: what is written is parsed again and compared with the input, or the
 * two writers are given the same calls and their results compared. Exact 64-bit integers, key
 * paths in errors and the treatment of absent values are the rules that recur.
 */
#include "support/Json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

using namespace tobrin;

namespace {

JsonReader doc(const char *text)
{
    return JsonReader::parse(QByteArray(text));
}

// Returns an empty string when nothing was thrown, so a non-empty result means a JsonError was
// raised. Exceptions of other types pass through and fail the calling test.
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
    EXPECT_EQ(reader.optionalString(u"a"_s), std::nullopt);
    EXPECT_EQ(reader.optionalString(u"b"_s), std::nullopt);
    EXPECT_EQ(reader.optionalInt64(u"a"_s), std::nullopt);
    // The same missing key that gives nullopt above is an error for the required read.
    EXPECT_FALSE(errorOf([&] { reader.string(u"b"_s); }).isEmpty());
}

TEST(JsonReader, WrongTypeFailsNamingTheKeyPathButNotTheValue)
{
    // The first id is valid, so map() has to get past index 0 and report index 1. The message may
    // give the type it found but not the text, which could be a secret.
    const auto reader = doc(R"({"books": [{"id": 1}, {"id": "secret-token-123"}]})");
    const QString message =
        errorOf([&] { reader[u"books"_s].map([](const JsonReader &book) { return book.int64(u"id"_s); }); });
    EXPECT_TRUE(message.contains(QStringLiteral("\"books[1].id\""))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("a string"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("secret-token-123")));

    // A wrong type fails an optional read too: only absence is forgiven.
    EXPECT_FALSE(errorOf([&] { doc(R"({"n": "7"})").optionalInt64(u"n"_s); }).isEmpty());
    // The number 1 is not accepted as true.
    EXPECT_FALSE(errorOf([&] { doc(R"({"n": 1})").optionalBool(u"n"_s); }).isEmpty());
}

TEST(JsonReader, TheKeyPathNamesEveryStepDownToTheFailingValue)
{
    const QJsonObject nested =
        QJsonDocument::fromJson(
            R"({"shelves": [{"books": [{"files": [{"size": 1}, {"size": "big"}]}], "tags": ["a", 2]}], "n": "x"})")
            .object();
    // Both readers look at the same object; the name given to the second becomes the first step of
    // its paths.
    const JsonReader top(nested);
    const JsonReader named(nested, QStringLiteral("reply"));
    // Goes down through nested map() calls. The first file's size, 1, reads well, and the second,
    // "big", fails with three array indexes on its path.
    const auto fileSize = [](const JsonReader &reader) {
        reader["shelves"].map([](const JsonReader &shelf) {
            return shelf["books"].map([](const JsonReader &book) {
                return book[u"files"_s].map([](const JsonReader &file) { return file.int64(u"size"_s); });
            });
        });
    };
    // Takes the other route, toArray() and at(), to show that both ways down build the same kind
    // of path. The element at index 1 is the number 2, so toString() fails.
    const auto secondTag = [](const JsonReader &reader) {
        reader["shelves"].toArray().at(0)["tags"].toArray().at(1).toString();
    };
    const auto topLevel = [](const JsonReader &reader) { reader.int64(u"n"_s); };
    // Reads the whole object as a string, which fails before any step down. The unnamed reader
    // then has an empty path, and the message must say "the top level" instead.
    const auto itself = [](const JsonReader &reader) { reader.toString(); };
    const struct {
        std::function<void(const JsonReader &)> read;
        const JsonReader *reader;
        // The expected text includes the quotation marks around a path, so a longer path that
        // merely ends the same way does not match.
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
    // A path can be asked for without a failure, and then comes without quotation marks.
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
    // The first value is 2^53 + 1, which a double would round. The next two are the ends of the
    // qint64 range, and 9223372036854775808 is one past the top, so it must fail rather than wrap
    // or clamp. The minimum comes from numeric_limits because C++ has no negative literals: the
    // digits alone would not fit a signed 64-bit type. 3.0 passes since its value is whole.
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
            EXPECT_EQ(doc(c.json).int64(u"n"_s), *c.expected);
        } else {
            EXPECT_FALSE(errorOf([&] { doc(c.json).int64(u"n"_s); }).isEmpty());
        }
    }
    // 2^32 fits int64() but not integer(). Its low 32 bits are all zero, so a plain truncation
    // would quietly return 0.
    EXPECT_FALSE(errorOf([&] { doc(R"({"n": 4294967296})").integer(u"n"_s); }).isEmpty());
}

TEST(JsonReader, DataIsBase64AndBadTextFails)
{
    EXPECT_EQ(doc(R"({"d": "aGVsbG8="})").data(u"d"_s), QByteArray("hello"));
    // The spaces and the exclamation mark lie outside the base64 alphabet, so the text must be
    // refused rather than decoded around them.
    EXPECT_FALSE(errorOf([&] { doc(R"({"d": "not base64!"})").data(u"d"_s); }).isEmpty());
}

TEST(JsonReader, SyntaxErrorsAndNonObjectsFail)
{
    EXPECT_FALSE(errorOf([] { doc("{\"a\":"); }).isEmpty());
    // This text is well-formed, so it covers the shape of the document instead of its syntax: an
    // array has no key "a".
    EXPECT_FALSE(errorOf([] { doc("[1]")["a"]; }).isEmpty());
}

TEST(JsonWriter, LeavesOutAbsentOptionalsAndSortsKeys)
{
    JsonWriter writer;
    // Keys are set as b, a, c and must come out as a, b, c. The bytes "hi" become "aGk=", and the
    // integer keeps its last digit.
    writer.set(QStringLiteral("b"), qint64(9007199254740993LL))
        .setOptional(QStringLiteral("missing"), std::optional<QString>())
        .setOptional(QStringLiteral("a"), std::optional<QString>(QStringLiteral("x")))
        .setData(QStringLiteral("c"), QByteArray("hi"));
    EXPECT_EQ(writer.toJson(), QByteArray(R"({"a":"x","b":9007199254740993,"c":"aGk="})"));
}

TEST(JsonTextWriter, WritesWhatTheJsonParserReadsBack)
{
    // Each string goes out escaped and comes back the same; the writer's text must be valid
    // JSON whatever the string holds.
    const std::vector<QString> strings{
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("quote \" and backslash \\ and slash /"),
        QStringLiteral("line\nfeed\ttab\rreturn\bback\fform"),
        QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f) + QChar(0),
        QStringLiteral("Café – “quoted” — ok"),
        QString::fromUtf8("\xF0\x9F\x93\x9A books"), // outside the BMP
        // Lone surrogates, as a server's JSON may carry them in "\ud800" escapes: each stays
        // the code unit it was, and the text around it stays whole.
        QStringLiteral("before ") + QChar(0xd800) + QStringLiteral(" after"),
        QString(QChar(0xdc00)) + QStringLiteral("low first"),
        QStringLiteral("ends high ") + QChar(0xdbff),
        QString(QChar(0xdc00)) + QChar(0xd800) + QString::fromUtf8("\xF0\x9F\x93\x9A"),
    };
    for (const QString &string : strings) {
        SCOPED_TRACE(string.toStdString());
        JsonTextWriter writer;
        // The string is written both as a member and as list elements, since the two go through
        // different setters.
        writer.set(QStringLiteral("s"), string).setStrings(QStringLiteral("list"), QStringList{string, string});
        const JsonReader read = JsonReader::parse(writer.take());
        EXPECT_EQ(read.string(QStringLiteral("s")), string);
        EXPECT_EQ(read[QStringLiteral("list")].value(), QJsonValue(QJsonArray{string, string}));
    }
}

TEST(JsonTextWriter, NumbersKeepTheirValueAndNonFiniteOnesReadAsAbsent)
{
    JsonTextWriter writer;
    writer.set(QStringLiteral("big"), std::numeric_limits<qint64>::max())
        .set(QStringLiteral("small"), std::numeric_limits<qint64>::min())
        .set(QStringLiteral("int"), -7)
        .set(QStringLiteral("tenth"), 0.1)
        .set(QStringLiteral("whole"), 5.0)
        .set(QStringLiteral("huge"), 1e300)
        .set(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN())
        .set(QStringLiteral("inf"), -std::numeric_limits<double>::infinity())
        .set(QStringLiteral("yes"), true)
        .set(QStringLiteral("no"), false)
        .setOptional(QStringLiteral("absent"), std::optional<qint64>());
    // Kept in a variable because take() resets the writer, and the text is needed both for parsing
    // and for the search at the end.
    const QByteArray text = writer.take();
    const JsonReader read = JsonReader::parse(text);
    EXPECT_EQ(read.int64(QStringLiteral("big")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(read.int64(QStringLiteral("small")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(read.int64(QStringLiteral("int")), -7);
    EXPECT_EQ(read.number(QStringLiteral("tenth")), 0.1);
    // 5.0 was written as a double, but any spelling with a whole value can be read as an integer.
    EXPECT_EQ(read.int64(QStringLiteral("whole")), 5);
    EXPECT_EQ(read.number(QStringLiteral("huge")), 1e300);
    // JSON has no notation for NaN or infinity. The optional read treats null and a missing key
    // alike, so either form in the text satisfies this.
    EXPECT_EQ(read.optionalNumber(QStringLiteral("nan")), std::nullopt);
    EXPECT_EQ(read.optionalNumber(QStringLiteral("inf")), std::nullopt);
    EXPECT_TRUE(read.boolean(QStringLiteral("yes")));
    EXPECT_FALSE(read.boolean(QStringLiteral("no")));
    EXPECT_FALSE(text.contains("absent"));
}

namespace {

struct Point {
    qint64 x = 0;
    std::optional<QString> label;

    // As a template, one list of fields serves both writers, and toJson() goes through it too, so
    // the text and object forms of a point cannot drift apart.
    template<typename Writer>
    void writeJson(Writer &writer) const
    {
        writer.set(QStringLiteral("x"), x).setOptional(QStringLiteral("label"), label);
    }
    QJsonObject toJson() const
    {
        JsonWriter writer;
        writeJson(writer);
        return writer.object();
    }
};

} // namespace

TEST(JsonTextWriter, RecordsNestAndTheWriterStartsAfreshAfterTake)
{
    // The second point has no label, which covers an absent optional inside a nested record.
    const std::vector<Point> points{{1, QStringLiteral("a")}, {2, std::nullopt}};
    JsonTextWriter text;
    text.set(QStringLiteral("n"), 1)
        .setRecords(QStringLiteral("points"), points)
        .setRecords(QStringLiteral("none"), std::vector<Point>());
    JsonWriter object;
    object.set(QStringLiteral("n"), 1)
        .setRecords(QStringLiteral("points"), points)
        .setRecords(QStringLiteral("none"), std::vector<Point>());
    // Compares parsed objects rather than bytes, so key order and spacing in the text do not
    // matter. The empty list must also come out the same from both writers.
    EXPECT_EQ(QJsonDocument::fromJson(text.take()).object(), object.object());

    text.set(QStringLiteral("again"), true);
    // An exact comparison, because a leftover comma, brace or key from the first document would
    // show up here.
    EXPECT_EQ(text.take(), QByteArray(R"({"again":true})"));
}
