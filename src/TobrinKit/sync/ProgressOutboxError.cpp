/*
 * Builds the outbox's errors and words them for the user, with the text settled once at
 * construction so that what() can return it later without doing any work.
 */
#include "sync/ProgressOutboxError.h"

namespace tobrin {

// message() reads m_kind and m_schema, so both must stay declared before m_what: members are
// initialised in declaration order.
ProgressOutboxError::ProgressOutboxError(Kind kind, qint64 schema)
    : m_kind(kind)
    , m_schema(schema)
    , m_what(message().toStdString())
{
}

QString ProgressOutboxError::message() const
{
    switch (m_kind) {
    case Kind::unsupportedSchema:
        return QStringLiteral("The reading-progress queue uses an unsupported format (schema %1).").arg(m_schema);
    case Kind::invalidEntry:
        return QStringLiteral("A reading position in the progress queue is invalid.");
    case Kind::invalidDocument:
        return QStringLiteral("The reading-progress queue file is invalid.");
    case Kind::revisionExhausted:
        return QStringLiteral("The reading-progress queue has run out of revision numbers.");
    case Kind::conflictRequiresExplicitResolution:
        return QStringLiteral("This reading position conflicts with another device; choose which position to keep.");
    case Kind::locked:
        return QStringLiteral("The reading-progress queue is in use by another copy of Tobrin; nothing was changed.");
    }
    // Reached only by a value outside the enumeration, since each named kind returns above.
    return {};
}

} // namespace tobrin
