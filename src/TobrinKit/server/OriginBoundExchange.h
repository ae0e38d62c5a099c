#pragma once

#include "support/Cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <optional>

class QNetworkAccessManager;

namespace tobrin {

// The largest answer read into memory (a JSON answer, a cover): far beyond any page or cover
// the server sends, and small enough that a server answering without end cannot exhaust the
// memory.
inline constexpr qint64 kJsonAnswerLimit = 32LL * 1024 * 1024;

// The final answer of an exchange, after the redirects that were followed.
struct ExchangeAnswer {
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body; // what was left to read at the end: all of it, unless a body stream took it
    // The header's value (names compared without case), or a null array.
    QByteArray header(const QByteArray &name) const;
};

// Takes a response body while it arrives (downloads). attach() is called for the reply of every
// hop and may connect to its signals (the exchange disconnects them when the hop ends);
// restart() when a redirect is followed, so that what arrived before was not the body.
class ExchangeBodyStream {
public:
    virtual ~ExchangeBodyStream() = default;
    virtual void attach(QNetworkReply *reply, QList<QMetaObject::Connection> &connections) = 0;
    virtual void restart() = 0;
};

// Sends `request` (which must use Qt's manual redirect policy) and follows redirects only when
// they stay within the first URL's origin, so that credentials in its headers never reach
// another server. A redirect that is not followed is itself the answer. As browsers do, a 303
// (and a POST answered 301 or 302) continues as a GET without a body.
//
// With a `bodyLimit` (and no body stream), the answer's body is read as it arrives and may not
// pass that many bytes: a longer one, or one whose announced length is longer, is not read
// further. Over HTTP/1.1 little of it waits unread: Qt stops taking it from the network until
// it has been read, so a server answering without end has to wait.
//
// Failures: CancellationError when `cancel` fires; NetworkRequestError for failures below HTTP
// (no connection, name resolution, TLS, a connection lost part-way, too many redirects) — a
// transfer time-out is one of these, with timedOut() set and "The request timed out." as its
// description, never a cancellation; VellacorError::invalidResponse("Missing HTTP response")
// when no HTTP status arrived, and VellacorError::invalidResponse("The answer is too large.")
// for a body beyond the limit.
QCoro::Task<ExchangeAnswer> exchangeWithinOrigin(QPointer<QNetworkAccessManager> network, QNetworkRequest request,
                                                 QByteArray method, QByteArray body, CancellationToken cancel,
                                                 ExchangeBodyStream *stream = nullptr,
                                                 std::optional<qint64> bodyLimit = std::nullopt);

} // namespace tobrin
