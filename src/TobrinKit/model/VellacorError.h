#pragma once

#include "support/UserFacingError.h"

#include <QString>

#include <exception>
#include <string>

namespace tobrin {

// A failure on the way to or from the library server. Thrown as an exception; `message()` is
// the whole of what the user sees, so it is fixed text (plus the detail where a case has one).
class VellacorError : public std::exception, public UserFacingError {
public:
    enum class Kind {
        server,          // status: 500 to 599
        http,            // status: any other non-success status without its own case
        offline,         // detail: the transport failure's description
        invalidResponse, // detail: what made the response unusable
        badHost,
        authenticationRequired,
        forbidden,
        notFound,
    };

    static VellacorError server(int status) { return VellacorError(Kind::server, status, {}); }
    static VellacorError http(int status) { return VellacorError(Kind::http, status, {}); }
    static VellacorError offline(QString detail) { return VellacorError(Kind::offline, 0, std::move(detail)); }
    static VellacorError invalidResponse(QString detail)
    {
        return VellacorError(Kind::invalidResponse, 0, std::move(detail));
    }
    static VellacorError badHost() { return VellacorError(Kind::badHost, 0, {}); }
    static VellacorError authenticationRequired() { return VellacorError(Kind::authenticationRequired, 0, {}); }
    static VellacorError forbidden() { return VellacorError(Kind::forbidden, 0, {}); }
    static VellacorError notFound() { return VellacorError(Kind::notFound, 0, {}); }

    Kind kind() const { return m_kind; }
    // The HTTP status of `server` and `http`; 0 for every other case.
    int status() const { return m_status; }
    // The detail of `offline` and `invalidResponse`; empty for every other case.
    const QString &detail() const { return m_detail; }

    // The user-visible message.
    QString message() const override;
    // The message as UTF-8.
    const char *what() const noexcept override { return m_what.c_str(); }

    // Same case and equal payload.
    bool operator==(const VellacorError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_detail == other.m_detail;
    }

private:
    VellacorError(Kind kind, int status, QString detail);

    Kind m_kind;
    int m_status;
    QString m_detail;
    std::string m_what;
};

} // namespace tobrin
