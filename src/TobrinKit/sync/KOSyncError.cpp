/*
 * Builds a refusal's fixed text, which does not mention the HTTP status.
 */
#include "sync/KOSyncError.h"

namespace tobrin {

// message() reads m_kind, so m_kind must stay declared before m_what.
KOSyncError::KOSyncError(Kind kind, int status)
    : m_kind(kind)
    , m_status(status)
    , m_what(message().toStdString())
{
}

QString KOSyncError::refusedText()
{
    return QStringLiteral("KOReader sync refused this device’s sign-in; positions still go to Vellacor.");
}

QString KOSyncError::message() const
{
    switch (m_kind) {
    case Kind::refused:
        return refusedText();
    }
    return {};
}

} // namespace tobrin
