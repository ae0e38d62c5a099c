/*
 * Builds the connection states that carry a detail text or a status number, and turns a state into
 * its label. Each factory sets the kind first and then fills the one field that belongs to it.
 */
#include "model/ConnectionState.h"

namespace tobrin {

ConnectionState ConnectionState::offline(std::optional<QString> detail)
{
    ConnectionState state(Kind::offline);
    // The parameter is taken by value and moved, so a temporary passed in is not copied.
    state.m_detail = std::move(detail);
    return state;
}

ConnectionState ConnectionState::serverError(int status)
{
    ConnectionState state(Kind::serverError);
    state.m_status = status;
    return state;
}

ConnectionState ConnectionState::invalidResponse(std::optional<QString> detail)
{
    ConnectionState state(Kind::invalidResponse);
    state.m_detail = std::move(detail);
    return state;
}

ConnectionState ConnectionState::localFailure(QString detail)
{
    ConnectionState state(Kind::localFailure);
    state.m_detail = std::move(detail);
    return state;
}

std::optional<int> ConnectionState::status() const
{
    // The number has a meaning for serverError alone, so other kinds report nullopt instead of the
    // stored value.
    if (m_kind != Kind::serverError)
        return std::nullopt;
    return m_status;
}

QString ConnectionState::label() const
{
    // The label depends on the kind alone: serverError(500) and serverError(503) both read "Server
    // unavailable", and a detail text does not appear.
    switch (m_kind) {
    case Kind::signedOut:
        return QStringLiteral("Signed out");
    case Kind::checking:
        return QStringLiteral("Checking connection");
    case Kind::connected:
        return QStringLiteral("Connected");
    case Kind::offline:
        return QStringLiteral("Offline");
    case Kind::serverError:
        return QStringLiteral("Server unavailable");
    case Kind::invalidResponse:
        return QStringLiteral("Invalid server response");
    case Kind::authenticationRequired:
        return QStringLiteral("Sign in required");
    case Kind::forbidden:
        return QStringLiteral("Access denied");
    case Kind::localFailure:
        return QStringLiteral("Problem on this device");
    }
    return {};
}

} // namespace tobrin
