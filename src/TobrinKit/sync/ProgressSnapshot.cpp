#include "sync/ProgressSnapshot.h"

#include "model/ModelJson.h"
#include "model/ValueHash.h"

namespace tobrin {

namespace {
const QString kBookIDKey = QStringLiteral("bookID");
const QString kPercentageKey = QStringLiteral("percentage");
const QString kDigestKey = QStringLiteral("digest");
const QString kFileIDKey = QStringLiteral("fileID");
const QString kCfiKey = QStringLiteral("cfi");
const QString kPageKey = QStringLiteral("page");
const QString kCheckedAtKey = QStringLiteral("checkedAt");
} // namespace

QJsonObject ProgressSnapshot::toJson() const
{
    return JsonWriter()
        .set(kBookIDKey, bookID)
        .set(kPercentageKey, modeljson::finiteOrZero(percentage))
        .setOptional(kDigestKey, digest)
        .setOptional(kFileIDKey, fileID)
        .setOptional(kCfiKey, cfi)
        .setOptional(kPageKey, page)
        .set(kCheckedAtKey, modeljson::finiteOrZero(checkedAt))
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
    return snapshot;
}

size_t qHash(const ProgressSnapshot &snapshot, size_t seed)
{
    return hashFields(seed, snapshot.bookID, snapshot.percentage, snapshot.digest, snapshot.fileID, snapshot.cfi,
                      snapshot.page, snapshot.checkedAt);
}

} // namespace tobrin
