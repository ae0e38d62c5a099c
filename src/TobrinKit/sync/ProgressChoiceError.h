#pragma once

#include "support/UserFacingError.h"

#include <QString>

#include <exception>
#include <string>

namespace tobrin {

// An answer to a reading-position question that this computer refused by itself: the outbox no
// longer holds what the user was answering, or another edition's position waits for its own
// answer. Nothing was asked of the server, so the text never blames it.
class ProgressChoiceError : public std::exception, public UserFacingError {
public:
    static ProgressChoiceError pendingPositionChanged()
    {
        return ProgressChoiceError(QStringLiteral("The pending position changed. Check progress again."));
    }
    static ProgressChoiceError chooseConflictBeforeAccepting()
    {
        return ProgressChoiceError(QStringLiteral("Choose the pending conflict before accepting remote progress."));
    }
    static ProgressChoiceError chooseConflictBeforeKeeping()
    {
        return ProgressChoiceError(QStringLiteral("Choose the pending conflict before keeping local progress."));
    }

    QString message() const override { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    explicit ProgressChoiceError(QString message)
        : m_message(std::move(message))
        , m_what(m_message.toStdString())
    {
    }

    QString m_message;
    std::string m_what;
};

} // namespace tobrin
