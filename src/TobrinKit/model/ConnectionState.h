#pragma once

#include <QString>

#include <optional>

namespace tobrin {

// The state of the link to the server as the session last saw it. Replaced as a whole, never
// changed in place. `label` is the short text the catalogue window shows; it never includes
// the payload.
class ConnectionState {
public:
    enum class Kind {
        signedOut,
        checking,
        connected,
        offline,         // detail: the transport failure's description, optional
        serverError,     // status: the HTTP status
        invalidResponse, // detail: the failure's message, optional
        authenticationRequired,
        forbidden,
        localFailure, // detail: the failure's message; the server was not the one that failed
    };

    // Signed out.
    ConnectionState() = default;

    static ConnectionState signedOut() { return ConnectionState(Kind::signedOut); }
    static ConnectionState checking() { return ConnectionState(Kind::checking); }
    static ConnectionState connected() { return ConnectionState(Kind::connected); }
    static ConnectionState offline(std::optional<QString> detail = std::nullopt);
    static ConnectionState serverError(int status);
    static ConnectionState invalidResponse(std::optional<QString> detail = std::nullopt);
    static ConnectionState authenticationRequired() { return ConnectionState(Kind::authenticationRequired); }
    static ConnectionState forbidden() { return ConnectionState(Kind::forbidden); }
    // Something on this computer failed (the address given, the keychain, a file): nothing
    // is known of the server from it.
    static ConnectionState localFailure(QString detail);

    Kind kind() const { return m_kind; }
    // The detail of `offline`, `invalidResponse` and `localFailure`; nullopt for every other case.
    const std::optional<QString> &detail() const { return m_detail; }
    // The status of `serverError`; nullopt for every other case.
    std::optional<int> status() const;

    QString label() const;
    bool isOffline() const { return m_kind == Kind::offline; }

    // Same case and equal payload; an absent detail equals only an absent one.
    bool operator==(const ConnectionState &) const = default;

private:
    explicit ConnectionState(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind = Kind::signedOut;
    int m_status = 0;
    std::optional<QString> m_detail;
};

} // namespace tobrin
