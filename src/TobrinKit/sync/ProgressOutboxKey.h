#pragma once

#include "support/Json.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <limits>

namespace tobrin {

class FileProgressOutbox;

// One edition of one book of one account: the outbox holds at most one queued position for it.
// `accountID` is the account key (VellacorAccount::id()); `libraryID` the book's library in
// decimal or empty; `editionID` the file identifier, its document digest (maybe empty) and
// "pdf" or "epub", joined by "|". The outbox never parses `libraryID` or `editionID`.
struct ProgressOutboxKey {
    QString accountID;
    QString libraryID;
    qint64 bookID = 0;
    QString editionID;

    // {"accountID", "libraryID", "bookID", "editionID"}, all required.
    QJsonObject toJson() const;
    static ProgressOutboxKey fromJson(const JsonReader &reader);

    bool operator==(const ProgressOutboxKey &) const = default;
};

size_t qHash(const ProgressOutboxKey &key, size_t seed = 0);

// One queued version of a key's position. Only the outbox makes new revisions; a caller that
// kept one can act on the entry only while the entry still carries exactly this revision.
class ProgressOutboxRevision {
public:
    // The file's counter when this revision was made; the first revision of a file is 1. It
    // never exceeds the largest signed 64-bit integer, the largest integer JSON holds exactly.
    quint64 sequence() const { return m_sequence; }
    // A fresh random identifier per revision.
    const QUuid &token() const { return m_token; }

    // {"sequence": integer, "token": hyphenated upper-case UUID text (read in either case)}.
    QJsonObject toJson() const;
    static ProgressOutboxRevision fromJson(const JsonReader &reader);

    bool operator==(const ProgressOutboxRevision &) const = default;

private:
    friend class FileProgressOutbox;
    ProgressOutboxRevision(quint64 sequence, QUuid token)
        : m_sequence(sequence)
        , m_token(token)
    {
    }

    quint64 m_sequence;
    QUuid m_token;
};

size_t qHash(const ProgressOutboxRevision &revision, size_t seed = 0);

namespace outboxjson {
// The largest sequence and retry count the outbox stores: JSON here holds integers exactly only
// up to the largest signed 64-bit integer.
inline constexpr quint64 kLargestCount = quint64(std::numeric_limits<qint64>::max());

// A JSON integer from 0 to kLargestCount; anything else fails the decode.
quint64 readCount(const JsonReader &reader);
} // namespace outboxjson

} // namespace tobrin
