/*
 * Turns queued reading positions, their remote conflicts and their settled conflicts into JSON and
 * back, and checks the content of an entry or a remote position. The conversions nest: a
 * resolution writes its whole entry, and an entry writes its key, revision, metadata and, when
 * there is one, the remote position it conflicts with. Reading mirrors writing key by key but
 * applies none of the content rules; those sit in the two check functions at the end, which a
 * caller has to run separately. The functions share no state, and the checks report a refusal only
 * by throwing.
 */
#include "sync/ProgressOutboxEntry.h"

#include "sync/ProgressOutboxError.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <cmath>

namespace tobrin {

namespace {

// Both ends count and there is no tolerance: 1.0000001 is refused, not clamped.
bool isUnitFraction(double value)
{
    return std::isfinite(value) && value >= 0 && value <= 1;
}

// The number as a 64-bit integer with its fraction cut off; nullopt when it has no such value
// (a double beyond the 64-bit range).
std::optional<qint64> truncatedInteger(const QJsonValue &value)
{
    // Qt hands over a number it holds as an integer as LongLong, and this path keeps every digit;
    // by way of a double, 9007199254740993 would become 9007199254740992.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    // Truncation goes toward zero, so 42.9 gives 42 and -0.5 gives 0. The range test has to come
    // before the cast, because converting a double that does not fit to qint64 is undefined
    // behaviour. The lower bound itself is accepted, as -2^63 does fit.
    const double number = std::trunc(value.toDouble());
    // 2^63 itself is a double that does not fit.
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(number);
}

} // namespace

QJsonObject ProgressOutboxMetadata::toJson() const
{
    // The key strings have to equal the ones fromJson asks for; renaming one on both sides still
    // cuts off the values already written under the old name.
    return JsonWriter()
        .set(QStringLiteral("fraction"), fraction)
        .setOptional(QStringLiteral("cfi"), cfi)
        .setOptional(QStringLiteral("page"), page)
        .set(QStringLiteral("format"), format)
        .setOptional(QStringLiteral("digest"), digest)
        .setOptional(QStringLiteral("fileID"), fileID)
        .setOptional(QStringLiteral("baselineRemote"), baselineRemote)
        .setOptional(QStringLiteral("fileSize"), fileSize)
        .object();
}

ProgressOutboxMetadata ProgressOutboxMetadata::fromJson(const JsonReader &reader)
{
    // Designated initialisers must follow the order in which the members are declared, so a new
    // member goes in the same place here as in the struct.
    return ProgressOutboxMetadata{
        .fraction = reader.number(QStringLiteral("fraction")),
        .cfi = reader.optionalString(QStringLiteral("cfi")),
        .page = reader.optionalInt(QStringLiteral("page")),
        .format = reader.string(QStringLiteral("format")),
        .digest = reader.optionalString(QStringLiteral("digest")),
        .fileID = reader.optionalInt64(QStringLiteral("fileID")),
        .baselineRemote = reader.optionalNumber(QStringLiteral("baselineRemote")),
        .fileSize = reader.optionalInt64(QStringLiteral("fileSize")),
    };
}

QJsonObject ProgressOutboxRemoteCandidate::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("fraction"), fraction)
        .setOptional(QStringLiteral("cfi"), cfi)
        .setOptional(QStringLiteral("page"), page)
        .setOptional(QStringLiteral("device"), device)
        .setOptional(QStringLiteral("deviceID"), deviceID)
        .setOptional(QStringLiteral("timestamp"), timestamp)
        .object();
}

ProgressOutboxRemoteCandidate ProgressOutboxRemoteCandidate::fromJson(const JsonReader &reader)
{
    return ProgressOutboxRemoteCandidate{
        .fraction = reader.number(QStringLiteral("fraction")),
        .cfi = reader.optionalString(QStringLiteral("cfi")),
        .page = reader.optionalInt(QStringLiteral("page")),
        .device = reader.optionalString(QStringLiteral("device")),
        .deviceID = reader.optionalString(QStringLiteral("deviceID")),
        .timestamp = reader.optionalNumber(QStringLiteral("timestamp")),
    };
}

QJsonObject ProgressOutboxEntry::toJson() const
{
    // The status needs the qualified tobrin::toJson below: inside this class the plain name finds
    // the member function, which takes no argument and hides the free one.
    JsonWriter writer;
    writer.set(QStringLiteral("key"), key.toJson())
        .set(QStringLiteral("revision"), revision.toJson())
        .setData(QStringLiteral("payload"), payload)
        .set(QStringLiteral("metadata"), metadata.toJson())
        .set(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .set(QStringLiteral("status"), tobrin::toJson(status))
        .set(QStringLiteral("retryCount"), qint64(retryCount))
        .setOptional(QStringLiteral("nextAttemptAt"), nextAttemptAt)
        .setOptional(QStringLiteral("reason"), reason);
    // The conflict is an object of its own, so it can only be converted once it is known to exist.
    // Without one the key is left out, which fromJson reads back as no conflict.
    if (remoteConflict)
        writer.set(QStringLiteral("remoteConflict"), remoteConflict->toJson());
    return writer.object();
}

ProgressOutboxEntry ProgressOutboxEntry::fromJson(const JsonReader &reader)
{
    const JsonReader conflict = reader[QStringLiteral("remoteConflict")];
    return ProgressOutboxEntry{
        .key = ProgressOutboxKey::fromJson(reader[QStringLiteral("key")]),
        .revision = ProgressOutboxRevision::fromJson(reader[QStringLiteral("revision")]),
        .payload = reader.data(QStringLiteral("payload")),
        .metadata = ProgressOutboxMetadata::fromJson(reader[QStringLiteral("metadata")]),
        .createdAt = reader.number(QStringLiteral("createdAt")),
        .updatedAt = reader.number(QStringLiteral("updatedAt")),
        .status = tobrin::fromJson<Status>(reader[QStringLiteral("status")]),
        .retryCount = outboxjson::readCount(reader[QStringLiteral("retryCount")]),
        .nextAttemptAt = reader.optionalNumber(QStringLiteral("nextAttemptAt")),
        .reason = reader.optionalString(QStringLiteral("reason")),
        .remoteConflict =
            conflict.isAbsent() ? std::nullopt : std::optional(ProgressOutboxRemoteCandidate::fromJson(conflict)),
    };
}

QJsonObject ProgressOutboxResolution::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("entry"), entry.toJson())
        .set(QStringLiteral("decision"), tobrin::toJson(decision))
        .set(QStringLiteral("decidedAt"), decidedAt)
        .object();
}

ProgressOutboxResolution ProgressOutboxResolution::fromJson(const JsonReader &reader)
{
    // The nested entry goes through the same reader as a queued one, so a change to the entry's
    // JSON form also affects the settled conflicts kept as history.
    return ProgressOutboxResolution{
        .entry = ProgressOutboxEntry::fromJson(reader[QStringLiteral("entry")]),
        .decision = tobrin::fromJson<Decision>(reader[QStringLiteral("decision")]),
        .decidedAt = reader.number(QStringLiteral("decidedAt")),
    };
}

void checkProgressOutboxEntry(const ProgressOutboxKey &key, const QByteArray &payload,
                              const ProgressOutboxMetadata &metadata)
{
    // These tests come before the parse, so an empty payload is reported as an invalid entry and
    // not as a JSON error. The format comparison is case-sensitive: "EPUB" is refused. An absent
    // page or baseline passes.
    if (key.accountID.isEmpty() || key.editionID.isEmpty() || payload.isEmpty() || !isUnitFraction(metadata.fraction) ||
        (metadata.format != QLatin1String("epub") && metadata.format != QLatin1String("pdf")) ||
        (metadata.page && *metadata.page < 0) || (metadata.baselineRemote && !isUnitFraction(*metadata.baselineRemote)))
        throw ProgressOutboxError::invalidEntry();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JsonError(QStringLiteral("The payload is not valid JSON (%1 at offset %2).")
                            .arg(parseError.errorString())
                            .arg(parseError.offset));
    // Valid JSON can still be an array such as [1], which has no "bookId" to compare.
    if (!document.isObject())
        throw ProgressOutboxError::invalidEntry();
    // A missing key gives an undefined value, which fails the number test just as the string "42"
    // does.
    const QJsonValue bookId = document.object().value(QStringLiteral("bookId"));
    if (!bookId.isDouble())
        throw ProgressOutboxError::invalidEntry();
    // For book 42, both 42 and 42.9 match; 1e300 has no 64-bit value and is refused like a wrong
    // number.
    const std::optional<qint64> number = truncatedInteger(bookId);
    if (!number || *number != key.bookID)
        throw ProgressOutboxError::invalidEntry();
}

void checkProgressOutboxRemote(const ProgressOutboxRemoteCandidate &candidate)
{
    if (!isUnitFraction(candidate.fraction) || (candidate.page && *candidate.page < 0) ||
        (candidate.timestamp && !std::isfinite(*candidate.timestamp)))
        throw ProgressOutboxError::invalidEntry();
}

} // namespace tobrin
