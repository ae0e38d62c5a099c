/*
 * Turns the outbox's keys and revisions into JSON objects and back, and hashes both. Reading is
 * stricter than a plain type check: a sequence goes through readCount, which refuses negative
 * numbers, and a token has to match a fixed pattern before it is parsed. Writer and reader spell
 * the same field names separately, so a renamed field has to change on both sides.
 */
#include "sync/ProgressOutboxKey.h"

#include "model/ValueHash.h"

#include <QRegularExpression>

namespace tobrin {

QJsonObject ProgressOutboxKey::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("accountID"), accountID)
        .set(QStringLiteral("libraryID"), libraryID)
        .set(QStringLiteral("bookID"), bookID)
        .set(QStringLiteral("editionID"), editionID)
        .object();
}

ProgressOutboxKey ProgressOutboxKey::fromJson(const JsonReader &reader)
{
    return ProgressOutboxKey{
        .accountID = reader.string(QStringLiteral("accountID")),
        .libraryID = reader.string(QStringLiteral("libraryID")),
        .bookID = reader.int64(QStringLiteral("bookID")),
        .editionID = reader.string(QStringLiteral("editionID")),
    };
}

size_t qHash(const ProgressOutboxKey &key, size_t seed)
{
    return hashFields(seed, key.accountID, key.libraryID, key.bookID, key.editionID);
}

QJsonObject ProgressOutboxRevision::toJson() const
{
    // The cast loses nothing, because a sequence stays within kLargestCount.
    return JsonWriter()
        .set(QStringLiteral("sequence"), qint64(m_sequence))
        .set(QStringLiteral("token"), m_token.toString(QUuid::WithoutBraces).toUpper())
        .object();
}

ProgressOutboxRevision ProgressOutboxRevision::fromJson(const JsonReader &reader)
{
    const quint64 sequence = outboxjson::readCount(reader[QStringLiteral("sequence")]);
    const JsonReader tokenReader = reader[QStringLiteral("token")];
    const QString text = tokenReader.toString();
    // Exactly the 36-character hyphenated form; QUuid alone would also take braces.
    static const QRegularExpression uuidForm(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // QUuid::fromString answers unparsable text with a null UUID instead of an error, so the form
    // is checked before it is called.
    if (!uuidForm.match(text).hasMatch())
        tokenReader.fail(QStringLiteral("Expected a UUID"));
    return ProgressOutboxRevision(sequence, QUuid::fromString(text));
}

size_t qHash(const ProgressOutboxRevision &revision, size_t seed)
{
    return hashFields(seed, revision.sequence(), revision.token());
}

namespace outboxjson {

quint64 readCount(const JsonReader &reader)
{
    // The signed read already sets the upper limit; with negatives refused, the cast below keeps
    // the value unchanged.
    const qint64 value = reader.toInt64();
    if (value < 0)
        reader.fail(QStringLiteral("Expected an unsigned integer but found a negative number"));
    return quint64(value);
}

} // namespace outboxjson

} // namespace tobrin
