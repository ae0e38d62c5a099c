/*
 * Builds the fixed sentences shown when a request to the Vellacor server fails, adding the HTTP
 * status or a detail where the kind carries one. The constructor renders the sentence once, and
 * what() hands out that stored copy.
 */
#include "model/VellacorError.h"

namespace tobrin {

namespace {

// A detail is appended exactly as given, blanks included; only an empty one is left out.
QString withDetail(const QString &sentence, const QString &detail)
{
    if (detail.isEmpty())
        return sentence;
    return sentence + QLatin1Char(' ') + detail;
}

} // namespace

// message() runs while the object is still being built, so m_kind, m_status and m_detail must stay
// declared before m_what: members are initialised in declaration order. Inside a constructor the
// virtual call resolves to this class's own version.
VellacorError::VellacorError(Kind kind, int status, QString detail)
    : m_kind(kind)
    , m_status(status)
    , m_detail(std::move(detail))
    , m_what(message().toStdString())
{
}

QString VellacorError::message() const
{
    switch (m_kind) {
    case Kind::server:
        return QStringLiteral("Vellacor returned a server error (HTTP ") + QString::number(m_status) +
            QStringLiteral(").");
    case Kind::http:
        return QStringLiteral("Vellacor returned HTTP ") + QString::number(m_status) + QLatin1Char('.');
    case Kind::offline:
        return withDetail(QStringLiteral("Could not reach Vellacor."), m_detail);
    case Kind::invalidResponse:
        return withDetail(QStringLiteral("Vellacor returned an invalid response."), m_detail);
    case Kind::badHost:
        return QStringLiteral("Enter a valid Vellacor server URL.");
    case Kind::authenticationRequired:
        return QStringLiteral("Your Vellacor sign-in is no longer valid.");
    case Kind::forbidden:
        return QStringLiteral("This Vellacor account does not have access to that resource.");
    case Kind::notFound:
        return QStringLiteral("Vellacor could not find that resource.");
    }
    return {};
}

} // namespace tobrin
