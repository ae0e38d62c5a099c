/*
 * Checks how progress outbox records are written to and read from JSON, and which values their
 * rules refuse. The reading tests start from one valid entry text, change it in a single place and
 * decode the result, while the rule tests pass ready-made values straight to the check functions.
 * Both report an outcome as the name of the error thrown, or "none", so tables of cases can share
 * one loop. The remaining tests cover equality, hashing and error messages.
 */
#include "sync/ProgressOutboxEntry.h"

#include "OutboxTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tobrin;
using namespace tobrin::testing;

namespace {

// Every ordered comparison with NaN is false, so a range check written as "below 0 or above 1"
// would let it through. That is why NaN has rows of its own beside the out-of-range numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

JsonReader parse(const QByteArray &text)
{
    return JsonReader::parse(text);
}

// An entry as the file holds it, without any optional member.
const QByteArray kPlainEntry = R"({
  "key": {"accountID": "https://books.example\nana", "libraryID": "", "bookID": 7, "editionID": "11|d1|pdf"},
  "revision": {"sequence": 3, "token": "4C3B1E5A-9D1F-4C55-8E0A-2B7F7C6D5E41"},
  "payload": "eyJib29rSWQiOjd9",
  "metadata": {"fraction": 0.5, "format": "pdf"},
  "createdAt": 100.25, "updatedAt": 200, "status": "pending", "retryCount": 0
})";

} // namespace

TEST(ProgressOutboxRecords, AnEntryWithoutOptionalsIsWrittenWithoutThemAndReadsBackEqual)
{
    const ProgressOutboxEntry entry = ProgressOutboxEntry::fromJson(parse(kPlainEntry));
    // The entry text is a raw string, so the backslash and n in its account reach the JSON parser,
    // which turns them into one line break. The comparison therefore needs a real line break in
    // kAccount.
    EXPECT_EQ(
        entry.key,
        (ProgressOutboxKey{
            .accountID = kAccount, .libraryID = QString(), .bookID = 7, .editionID = QStringLiteral("11|d1|pdf")}));
    EXPECT_EQ(entry.revision.sequence(), 3u);
    // The file holds the payload as Base64 text, while the entry in memory holds the decoded
    // bytes.
    EXPECT_EQ(entry.payload, QByteArray(R"({"bookId":7})"));
    EXPECT_EQ(entry.createdAt, 100.25);
    EXPECT_EQ(entry.status, ProgressOutboxEntry::Status::pending);

    // An absent optional must leave its key out altogether; a key written with null would fail the
    // checks below.
    const QJsonObject written = entry.toJson();
    for (const char *absent : {"reason", "nextAttemptAt", "remoteConflict"})
        EXPECT_FALSE(written.contains(QLatin1String(absent))) << absent;
    // An entry written before the file's size was kept with its position reads as one without it.
    for (const char *absent : {"page", "fileSize"})
        EXPECT_FALSE(written[QStringLiteral("metadata")].toObject().contains(QLatin1String(absent))) << absent;
    // The token is written in upper case whatever case it was read in.
    EXPECT_EQ(written[QStringLiteral("revision")][QStringLiteral("token")].toString(),
              QStringLiteral("4C3B1E5A-9D1F-4C55-8E0A-2B7F7C6D5E41"));
    // The twelve payload bytes make exactly sixteen Base64 characters, so no padding enters this
    // comparison.
    EXPECT_EQ(written[QStringLiteral("payload")].toString(), QStringLiteral("eyJib29rSWQiOjd9"));
    EXPECT_EQ(ProgressOutboxEntry::fromJson(JsonReader(written)), entry);
}

TEST(ProgressOutboxRecords, EveryOptionalSurvivesTheRoundTrip)
{
    ProgressOutboxEntry entry = ProgressOutboxEntry::fromJson(parse(kPlainEntry));
    // The numbers sit where a careless conversion shows. 9007199254740993 is 2^53 + 1, which a
    // double would round to 9007199254740992, and 5'000'000'000 does not fit in 32 bits. Page 0
    // must stay distinct from no page, and 0.1 has no exact binary form, so enough digits must be
    // written to read the same double back.
    entry.metadata = ProgressOutboxMetadata{.fraction = 1,
                                            .cfi = QStringLiteral("epubcfi(/6/4!/4/2)"),
                                            .page = 0,
                                            .format = QStringLiteral("epub"),
                                            .digest = QStringLiteral("d1"),
                                            .fileID = 9007199254740993,
                                            .baselineRemote = 0.1,
                                            .fileSize = 5'000'000'000};
    entry.status = ProgressOutboxEntry::Status::conflict;
    entry.retryCount = std::numeric_limits<qint64>::max();
    // Decoding sets no lower bound on this time, so a negative value has to come back unchanged.
    entry.nextAttemptAt = -12.5;
    entry.reason = QStringLiteral("remote-changed");
    entry.remoteConflict = ProgressOutboxRemoteCandidate{.fraction = 0.75,
                                                         .cfi = QStringLiteral("c"),
                                                         .page = 4,
                                                         .device = QStringLiteral("Phone"),
                                                         .deviceID = QStringLiteral("ID"),
                                                         .timestamp = 0.1};
    // A resolution contains its whole entry, so a single round trip covers the metadata, the
    // remote candidate and the decision together.
    const ProgressOutboxResolution resolution{
        .entry = entry, .decision = ProgressOutboxResolution::Decision::keepRemote, .decidedAt = 3e8};

    // Going through text, not just through a JSON object in memory, is what exercises the number
    // formatting and parsing.
    const QByteArray text = compactJson(resolution.toJson());
    EXPECT_EQ(ProgressOutboxResolution::fromJson(parse(text)), resolution);
    // A round trip alone would still pass if writer and reader agreed on a wrong name or number
    // form, so the stored spelling is pinned here. The searches contain no space after the colon
    // and so rely on compact output.
    EXPECT_TRUE(text.contains(R"("decision":"keepRemote")"));
    EXPECT_TRUE(text.contains(R"("status":"conflict")"));
    EXPECT_TRUE(text.contains(R"("retryCount":9223372036854775807)"));
    EXPECT_TRUE(text.contains(R"("fileID":9007199254740993)"));
    EXPECT_TRUE(text.contains(R"("fileSize":5000000000)"));
}

// Each row makes one change to an entry that decodes, so a refusal can only come from that change.
TEST(ProgressOutboxRecords, DecodingRules)
{
    const QJsonObject plain = parse(kPlainEntry).toObject();
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        bool decodes;
    };
    // The returned function outlives this call, so it captures key and value by copy. Insert
    // replaces a member that exists and adds one that doesn't, which serves both the wrong-value
    // and the unknown-key rows.
    const auto set = [](const char *key, QJsonValue value) {
        return [=](QJsonObject &object) { object.insert(QLatin1String(key), value); };
    };
    const auto setIn = [](const char *record, const char *key, QJsonValue value) {
        return [=](QJsonObject &object) {
            // toObject() gives a copy of the nested record. Without the insert back into the outer
            // object below, the change would be lost and the row would test the plain entry.
            QJsonObject inner = object[QLatin1String(record)].toObject();
            inner.insert(QLatin1String(key), value);
            object.insert(QLatin1String(record), inner);
        };
    };
    const Case cases[] = {
        {"null optionals are absent",
         [](QJsonObject &o) {
             // Null counts as absent only for optional members; the row with a null createdAt is
             // refused.
             o.insert(QStringLiteral("reason"), QJsonValue::Null);
             o.insert(QStringLiteral("remoteConflict"), QJsonValue::Null);
             o.insert(QStringLiteral("nextAttemptAt"), QJsonValue::Null);
         },
         true},
        {"unknown keys are ignored", set("colour", QStringLiteral("blue")), true},
        {"lower-case token", setIn("revision", "token", QStringLiteral("4c3b1e5a-9d1f-4c55-8e0a-2b7f7c6d5e41")), true},
        {"status in another case", set("status", QStringLiteral("Pending")), false},
        {"unknown status", set("status", QStringLiteral("sent")), false},
        {"null required date", set("createdAt", QJsonValue::Null), false},
        {"missing payload", [](QJsonObject &o) { o.remove(QStringLiteral("payload")); }, false},
        {"payload not Base64", set("payload", QStringLiteral("%%%")), false},
        {"book as text", setIn("key", "bookID", QStringLiteral("7")), false},
        {"negative retry count", set("retryCount", -1), false},
        {"fractional retry count", set("retryCount", 1.5), false},
        {"negative sequence", setIn("revision", "sequence", -3), false},
        {"token with braces", setIn("revision", "token", QStringLiteral("{4C3B1E5A-9D1F-4C55-8E0A-2B7F7C6D5E41}")),
         false},
        {"token not a UUID", setIn("revision", "token", QStringLiteral("token")), false},
        {"format as number", setIn("metadata", "format", 1), false},
    };
    for (const Case &item : cases) {
        // A fresh copy for each row keeps one row's change from leaking into the next.
        QJsonObject object = plain;
        item.change(object);
        const QString error = thrownBy([&] { ProgressOutboxEntry::fromJson(JsonReader(object)); });
        EXPECT_EQ(error, item.decodes ? QStringLiteral("none") : QStringLiteral("JsonError")) << item.name;
    }
    // The table only shows that null is accepted. This shows that it also yields the same entry as
    // leaving the member out.
    EXPECT_EQ(ProgressOutboxEntry::fromJson(JsonReader([&] {
                  QJsonObject object = plain;
                  object.insert(QStringLiteral("reason"), QJsonValue::Null);
                  return object;
              }())),
              ProgressOutboxEntry::fromJson(JsonReader(plain)));
    // The embedded entry decodes on its own, so the error comes from the decision, which is not a
    // known name.
    EXPECT_EQ(thrownBy([] {
                  ProgressOutboxResolution::fromJson(
                      parse(R"({"entry": )" + kPlainEntry + R"(, "decision": "keepBoth", "decidedAt": 1})"));
              }),
              QStringLiteral("JsonError"));
}

// These values are already decoded, so breaking a rule gives invalidEntry. JsonError appears only
// where the payload itself cannot be parsed as JSON; well-formed JSON of the wrong shape, such as
// an array or a bookId held as text, is still invalidEntry.
TEST(ProgressOutboxRecords, EntryRule)
{
    struct Case {
        const char *name;
        ProgressOutboxKey key;
        QByteArray payload;
        ProgressOutboxMetadata metadata;
        const char *outcome;
    };
    const auto withFraction = [](double fraction) { return pdfMetadata(fraction); };
    const auto withFormat = [](const char *format) {
        ProgressOutboxMetadata metadata = pdfMetadata();
        metadata.format = QString::fromLatin1(format);
        return metadata;
    };
    ProgressOutboxMetadata negativePage = pdfMetadata();
    negativePage.page = -1;
    ProgressOutboxMetadata baselineAbove = pdfMetadata();
    baselineAbove.baselineRemote = 1.5;
    ProgressOutboxMetadata baselineNaN = pdfMetadata();
    baselineNaN.baselineRemote = kNaN;
    ProgressOutboxMetadata baselineEdge = pdfMetadata();
    // A baseline of 0 is a present value at the edge of the range, not a missing one, and must
    // pass.
    baselineEdge.baselineRemote = 0;
    ProgressOutboxKey noLibrary = outboxKey();
    // The library is the one text in the key that may be empty; an empty account or edition is
    // refused.
    noLibrary.libraryID.clear();

    // The payload's bookId must name the key's book. 7.9 passes for book 7 because the fraction is
    // dropped; rounding would give 8, and the row for another book shows that 8 is refused. 1e300
    // has to be refused by its range, since C++ does not define converting such a double to a
    // 64-bit integer. The bound on fractions has no tolerance: 1.0000001 already fails.
    const Case cases[] = {
        {"valid", outboxKey(), payloadFor(7), pdfMetadata(), "none"},
        {"empty library is fine", noLibrary, payloadFor(7), pdfMetadata(), "none"},
        {"fraction 0", outboxKey(), payloadFor(7), withFraction(0), "none"},
        {"fraction 1", outboxKey(), payloadFor(7), withFraction(1), "none"},
        {"baseline 0", outboxKey(), payloadFor(7), baselineEdge, "none"},
        {"epub format with a pdf edition", outboxKey(), payloadFor(7), withFormat("epub"), "none"},
        {"book number with a fraction", outboxKey(), QByteArray(R"({"bookId":7.9})"), pdfMetadata(), "none"},
        {"empty account", outboxKey(7, QString()), payloadFor(7), pdfMetadata(), "invalidEntry"},
        {"empty edition", outboxKey(7, kAccount, QString()), payloadFor(7), pdfMetadata(), "invalidEntry"},
        {"empty payload", outboxKey(), QByteArray(), pdfMetadata(), "invalidEntry"},
        {"fraction above 1", outboxKey(), payloadFor(7), withFraction(1.0000001), "invalidEntry"},
        {"negative fraction", outboxKey(), payloadFor(7), withFraction(-0.1), "invalidEntry"},
        {"NaN fraction", outboxKey(), payloadFor(7), withFraction(kNaN), "invalidEntry"},
        {"infinite fraction", outboxKey(), payloadFor(7), withFraction(kInfinity), "invalidEntry"},
        {"upper-case format", outboxKey(), payloadFor(7), withFormat("PDF"), "invalidEntry"},
        {"other format", outboxKey(), payloadFor(7), withFormat("cbz"), "invalidEntry"},
        {"negative page", outboxKey(), payloadFor(7), negativePage, "invalidEntry"},
        {"baseline above 1", outboxKey(), payloadFor(7), baselineAbove, "invalidEntry"},
        {"NaN baseline", outboxKey(), payloadFor(7), baselineNaN, "invalidEntry"},
        {"payload array", outboxKey(), QByteArray("[7]"), pdfMetadata(), "invalidEntry"},
        {"payload without bookId", outboxKey(), QByteArray(R"({"id":7})"), pdfMetadata(), "invalidEntry"},
        {"bookId as text", outboxKey(), QByteArray(R"({"bookId":"7"})"), pdfMetadata(), "invalidEntry"},
        {"bookId of another book", outboxKey(), payloadFor(8), pdfMetadata(), "invalidEntry"},
        {"bookId beyond 64 bits", outboxKey(), QByteArray(R"({"bookId":1e300})"), pdfMetadata(), "invalidEntry"},
        {"payload not JSON", outboxKey(), QByteArray("bookId=7"), pdfMetadata(), "JsonError"},
        // The content checks come first: a bad fraction is reported before a bad payload.
        {"bad fraction and bad payload", outboxKey(), QByteArray("x"), withFraction(2), "invalidEntry"},
    };
    for (const Case &item : cases)
        EXPECT_EQ(thrownBy([&] { checkProgressOutboxEntry(item.key, item.payload, item.metadata); }),
                  QString::fromLatin1(item.outcome))
            << item.name;
}

// A candidate's fraction follows the same 0 to 1 range as an entry's, with both ends allowed.
TEST(ProgressOutboxRecords, RemoteRule)
{
    ProgressOutboxRemoteCandidate negativePage = remoteAt(0.5);
    negativePage.page = -2;
    ProgressOutboxRemoteCandidate infiniteTime = remoteAt(0.5);
    // JSON has no number for infinity, so such a time could not be stored and read back.
    infiniteTime.timestamp = kInfinity;
    // Only the fraction is given, which shows that page, device and timestamp may all be missing.
    ProgressOutboxRemoteCandidate bare{.fraction = 1};
    const std::pair<ProgressOutboxRemoteCandidate, const char *> cases[] = {
        {remoteAt(0.5), "none"},
        {bare, "none"},
        {remoteAt(0), "none"},
        {remoteAt(1.01), "invalidEntry"},
        {remoteAt(-0.5), "invalidEntry"},
        {remoteAt(kNaN), "invalidEntry"},
        {negativePage, "invalidEntry"},
        {infiniteTime, "invalidEntry"},
    };
    for (const auto &[candidate, outcome] : cases)
        EXPECT_EQ(thrownBy([&] { checkProgressOutboxRemote(candidate); }), QString::fromLatin1(outcome))
            << candidate.fraction;
}

TEST(ProgressOutboxRecords, KeysAndRevisionsCompareByEveryField)
{
    const ProgressOutboxKey key = outboxKey();
    for (const ProgressOutboxKey &other :
         {outboxKey(8), outboxKey(7, kOtherAccount), outboxKey(7, kAccount, QStringLiteral("12||pdf"))}) {
        EXPECT_NE(key, other);
    }
    // The library is changed on a copy, completing the book, account and edition tried in the loop
    // above.
    ProgressOutboxKey otherLibrary = key;
    otherLibrary.libraryID = QStringLiteral("3");
    EXPECT_NE(key, otherLibrary);
    // Equal keys must hash alike or a hash lookup would miss them. Unequal keys may share a hash,
    // so nothing is asserted about those.
    EXPECT_EQ(qHash(key), qHash(outboxKey()));

    const auto revision = [](const char *json) { return ProgressOutboxRevision::fromJson(parse(json)); };
    const auto a = revision(R"({"sequence": 4, "token": "4C3B1E5A-9D1F-4C55-8E0A-2B7F7C6D5E41"})");
    // Letter case does not matter in a token, which fits its being written in upper case whatever
    // was read.
    EXPECT_EQ(a, revision(R"({"sequence": 4, "token": "4c3b1e5a-9d1f-4c55-8e0a-2b7f7c6d5e41"})"));
    EXPECT_NE(a, revision(R"({"sequence": 5, "token": "4C3B1E5A-9D1F-4C55-8E0A-2B7F7C6D5E41"})"));
    // The sequence alone does not identify a revision: with both at 4, a token differing in its
    // last digit makes them unequal.
    EXPECT_NE(a, revision(R"({"sequence": 4, "token": "4C3B1E5A-9D1F-4C55-8E0A-2B7F7C6D5E42"})"));
}

TEST(ProgressOutboxRecords, ErrorsHaveMessages)
{
    for (const ProgressOutboxError &error :
         {ProgressOutboxError::unsupportedSchema(2), ProgressOutboxError::invalidEntry(),
          ProgressOutboxError::invalidDocument(), ProgressOutboxError::revisionExhausted(),
          ProgressOutboxError::conflictRequiresExplicitResolution()}) {
        EXPECT_FALSE(error.message().isEmpty());
        // what() returns bytes, so they are decoded as UTF-8 before being compared with the
        // message.
        EXPECT_EQ(QString::fromUtf8(error.what()), error.message());
    }
    EXPECT_TRUE(ProgressOutboxError::unsupportedSchema(2).message().contains(QLatin1String("2")));
    // The schema number takes part in equality, so two errors of the same kind can still differ.
    EXPECT_NE(ProgressOutboxError::unsupportedSchema(2), ProgressOutboxError::unsupportedSchema(3));
}
