#pragma once

#include "support/UserFacingError.h"

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <string>

namespace tobrin {

// A network request that ended without a usable response, as the network layer reported it:
// Qt's error code and its description. The HTTP exchange maps it to the user-facing error; it
// exists so that a request cancelled in flight stays recognisable as a cancellation.
//
// Qt reports a transfer time-out with the same OperationCanceledError code as an abort, so
// whoever ends a request for taking too long says so with `timedOut`: a time-out is a failure
// to report, not a cancellation.
class NetworkRequestError : public std::exception, public UserFacingError {
public:
    NetworkRequestError(QNetworkReply::NetworkError code, QString description, bool timedOut = false);

    // The reply's error and description; `timedOut` as above.
    static NetworkRequestError fromReply(const QNetworkReply &reply, bool timedOut = false);

    QNetworkReply::NetworkError code() const { return m_code; }
    // Qt's description of the failure.
    QString message() const override { return m_description; }
    bool timedOut() const { return m_timedOut; }

    // The request was aborted while in flight, and not because it took too long.
    bool isCancelled() const;

    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const NetworkRequestError &other) const
    {
        return m_code == other.m_code && m_description == other.m_description && m_timedOut == other.m_timedOut;
    }

private:
    QNetworkReply::NetworkError m_code;
    QString m_description;
    bool m_timedOut;
    std::string m_what;
};

} // namespace tobrin
