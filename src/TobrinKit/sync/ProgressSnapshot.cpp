/*
 * Writes a book's last known reading position as JSON, reads it back and hashes it. The required
 * keys are read strictly, while the optional ones are lenient: an unfamiliar origin becomes
 * unknown and a negative count becomes absent, so such a value does not cost the whole record.
 * Both directions share the key constants below.
 */
#include "sync/ProgressSnapshot.h"

#include "model/ModelJson.h"
#include "model/ValueHash.h"

#include <algorithm>
#include <limits>

namespace tobrin {

namespace {
const QString kBookIDKey = QStringLiteral("bookID");
const QString kPercentageKey = QStringLiteral("percentage");
const QString kDigestKey = QStringLiteral("digest");
const QString kFileIDKey = QStringLiteral("fileID");
const QString kCfiKey = QStringLiteral("cfi");
const QString kPageKey = QStringLiteral("page");
const QString kCheckedAtKey = QStringLiteral("checkedAt");
const QString kOriginKey = QStringLiteral("origin");
const QString kSequenceKey = QStringLiteral("sequence");
const QString kLocationKey = QStringLiteral("location");
const QString kPlaceCountKey = QStringLiteral("placeCount");
const QString kFileSizeKey = QStringLiteral("fileSize");

// Unknown gives nullopt, so setOptional leaves the key out, and a missing key reads back as
// unknown.
std::optional<QString> originText(ProgressOrigin origin)
{
    switch (origin) {
    case ProgressOrigin::own:
        return QStringLiteral("own");
    case ProgressOrigin::server:
        return QStringLiteral("server");
    case ProgressOrigin::unknown:
        break;
    }
    return std::nullopt;
}

// The comparison is exact: "Own" with a capital reads as unknown, and isOwn() is then false.
ProgressOrigin originOf(const std::optional<QString> &text)
{
    if (text == u"own")
        return ProgressOrigin::own;
    if (text == u"server")
        return ProgressOrigin::server;
    return ProgressOrigin::unknown;
}

// Zero has to pass, since it is the first EPUB location; -1, for example, becomes nullopt.
std::optional<qint64> nonNegative(std::optional<qint64> value)
{
    return value && *value >= 0 ? value : std::nullopt;
}
} // namespace

QJsonObject ProgressSnapshot::toJson() const
{
    JsonWriter writer;
    writer.set(kBookIDKey, bookID)
        .set(kPercentageKey, modeljson::finiteOrZero(percentage))
        .setOptional(kDigestKey, digest)
        .setOptional(kFileIDKey, fileID)
        .setOptional(kCfiKey, cfi)
        .setOptional(kPageKey, page)
        .set(kCheckedAtKey, modeljson::finiteOrZero(checkedAt))
        .setOptional(kOriginKey, originText(origin));
    // The sequence is unsigned but JSON takes a signed integer, so larger values are capped: 2^63
    // is written as 2^63 - 1. A bare cast would turn it negative, and nonNegative would drop it on
    // the next read.
    if (sequence)
        writer.set(kSequenceKey, qint64(std::min<quint64>(*sequence, std::numeric_limits<qint64>::max())));
    return writer.setOptional(kLocationKey, location)
        .setOptional(kPlaceCountKey, placeCount)
        .setOptional(kFileSizeKey, fileSize)
        .object();
}

ProgressSnapshot ProgressSnapshot::fromJson(const JsonReader &reader)
{
    ProgressSnapshot snapshot;
    snapshot.bookID = reader.int64(kBookIDKey);
    snapshot.percentage = reader.number(kPercentageKey);
    snapshot.digest = reader.optionalString(kDigestKey);
    snapshot.fileID = reader.optionalInt64(kFileIDKey);
    snapshot.cfi = reader.optionalString(kCfiKey);
    snapshot.page = reader.optionalInt(kPageKey);
    snapshot.checkedAt = reader.number(kCheckedAtKey);
    snapshot.origin = originOf(reader.optionalString(kOriginKey));
    if (const std::optional<qint64> sequence = nonNegative(reader.optionalInt64(kSequenceKey)))
        snapshot.sequence = quint64(*sequence);
    snapshot.location = nonNegative(reader.optionalInt64(kLocationKey));
    snapshot.placeCount = nonNegative(reader.optionalInt64(kPlaceCountKey));
    snapshot.fileSize = nonNegative(reader.optionalInt64(kFileSizeKey));
    return snapshot;
}

size_t qHash(const ProgressSnapshot &snapshot, size_t seed)
{
    // Hashes the same fields that the defaulted equality compares. Equal snapshots must give equal
    // hashes, so a field left out of the comparison must be left out here too.
    return hashFields(seed, snapshot.bookID, snapshot.percentage, snapshot.digest, snapshot.fileID, snapshot.cfi,
                      snapshot.page, snapshot.checkedAt, int(snapshot.origin), snapshot.sequence, snapshot.location,
                      snapshot.placeCount, snapshot.fileSize);
}

} // namespace tobrin
