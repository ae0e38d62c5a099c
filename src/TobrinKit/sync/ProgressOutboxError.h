#pragma once

#include "support/UserFacingError.h"

#include <QString>

#include <QtGlobal>

#include <exception>
#include <string>

namespace tobrin {

// A refusal of the progress outbox. Callers pass it on unchanged; `message()` says in plain
// words what was refused.
class ProgressOutboxError : public std::exception, public UserFacingError {
public:
    enum class Kind {
        unsupportedSchema,                  // payload: the "schema" number found in the file
        invalidEntry,                       // a record breaks the entry rule or the remote rule
        invalidDocument,                    // the file breaks a structural rule, or is a symbolic link
        revisionExhausted,                  // no sequence number or retry count is left
        conflictRequiresExplicitResolution, // a conflict set back to pending without clearing it
        locked,                             // another process held the file's lock for too long
    };

    static ProgressOutboxError unsupportedSchema(qint64 schema)
    {
        return ProgressOutboxError(Kind::unsupportedSchema, schema);
    }
    static ProgressOutboxError invalidEntry() { return ProgressOutboxError(Kind::invalidEntry, 0); }
    static ProgressOutboxError invalidDocument() { return ProgressOutboxError(Kind::invalidDocument, 0); }
    static ProgressOutboxError revisionExhausted() { return ProgressOutboxError(Kind::revisionExhausted, 0); }
    static ProgressOutboxError conflictRequiresExplicitResolution()
    {
        return ProgressOutboxError(Kind::conflictRequiresExplicitResolution, 0);
    }
    static ProgressOutboxError locked() { return ProgressOutboxError(Kind::locked, 0); }

    Kind kind() const { return m_kind; }
    // The number found in the file for `unsupportedSchema`; 0 for every other case.
    qint64 schema() const { return m_schema; }

    QString message() const override;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const ProgressOutboxError &other) const
    {
        return m_kind == other.m_kind && m_schema == other.m_schema;
    }

private:
    ProgressOutboxError(Kind kind, qint64 schema);

    Kind m_kind;
    qint64 m_schema;
    std::string m_what;
};

} // namespace tobrin
