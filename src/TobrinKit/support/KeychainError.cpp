/*
 * Builds the two kinds of keychain error and their texts. The text is composed once, while
 * constructing: m_what is declared last, so message() reads members already set, and what() can
 * return a pointer valid as long as the exception.
 */
#include "support/KeychainError.h"

namespace tobrin {

KeychainError::KeychainError(Kind kind, KeychainStatus status, int errorCode)
    : m_kind(kind)
    , m_status(status)
    , m_errorCode(errorCode)
    , m_what(message().toStdString())
{
}

KeychainError KeychainError::status(const KeychainOutcome &outcome)
{
    return KeychainError(Kind::status, outcome.status, outcome.errorCode);
}

KeychainError KeychainError::invalidData()
{
    return KeychainError(Kind::invalidData, KeychainStatus::ok, 0);
}

QString KeychainError::message() const
{
    switch (m_kind) {
    case Kind::status:
        return QStringLiteral("Keychain error ") + QString::number(m_errorCode);
    case Kind::invalidData:
        break;
    }
    return QStringLiteral("The saved Vellacor token is invalid.");
}

} // namespace tobrin
