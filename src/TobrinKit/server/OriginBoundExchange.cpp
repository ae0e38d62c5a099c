#include "server/OriginBoundExchange.h"

#include "model/NetworkRequestError.h"
#include "model/VellacorError.h"
#include "server/VellacorRedirectGuard.h"
#include "support/NetworkReply.h"

#include <QNetworkAccessManager>

#include <algorithm>

namespace tobrin {

namespace {

// More hops than this within one origin is a loop, not a server that moved.
constexpr int kMaxRedirects = 16;

bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Qt reports a non-success HTTP status as an error of the reply too; those replies still are the
// server's answer. Failures below HTTP (connection, name resolution, TLS, time-out, a connection
// lost part-way, a malformed response) are not, even when a status line had already arrived.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError)
        return false;
    if (int(error) < 200) // network layer and proxy
        return true;
    return error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Disconnects a hop's signal handlers however the hop ends, so no handler outlives what it
// writes to.
struct HopConnections {
    QList<QMetaObject::Connection> connections;
    ~HopConnections()
    {
        for (const QMetaObject::Connection &connection : connections)
            QObject::disconnect(connection);
    }
};

// How much of a bounded body Qt may hold before it is read. Without a bound Qt's network thread
// takes from the socket whatever arrives, however far the reading below has fallen behind (a
// busy window), so an answer without an announced length could pile up far past the limit
// before it is seen to pass it. With one, Qt stops taking from the socket until the body is
// read, and the server waits.
constexpr qint64 kBoundedReadAhead = 1024 * 1024;

// Reads a hop's body as it arrives and stops the reply once it is known to pass the limit,
// by its announced length or by what arrived, so that no more than the limit is ever held.
struct BoundedBody {
    QByteArray received;
    bool tooLarge = false;

    void attach(QNetworkReply *reply, qint64 limit, QList<QMetaObject::Connection> &connections)
    {
        const qint64 readAhead = std::min(limit + 1, kBoundedReadAhead);
        reply->setReadBufferSize(readAhead);
        // Qt hands the size to its network thread only once the request has started there, and a
        // request with a body starts from the event loop, after this: so again, queued behind it.
        QMetaObject::invokeMethod(
            reply, [reply, readAhead] { reply->setReadBufferSize(readAhead); }, Qt::QueuedConnection);
        const auto stop = [this, reply] {
            tooLarge = true;
            // Last: aborting finishes the reply, and what waits on it may go on at once.
            reply->abort();
        };
        connections.append(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, stop] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > limit)
                stop();
        }));
        connections.append(QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply, limit, stop] {
            if (tooLarge)
                return;
            received += reply->read(limit + 1 - received.size());
            if (received.size() > limit)
                stop();
        }));
    }
};

} // namespace

QByteArray ExchangeAnswer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QCoro::Task<ExchangeAnswer> exchangeWithinOrigin(QPointer<QNetworkAccessManager> network, QNetworkRequest request,
                                                 QByteArray method, QByteArray body, CancellationToken cancel,
                                                 ExchangeBodyStream *stream, std::optional<qint64> bodyLimit)
{
    const VellacorRedirectGuard guard(request.url());
    for (int hop = 0;; ++hop) {
        cancel.throwIfCancelled();
        if (!network)
            throw NetworkRequestError(QNetworkReply::UnknownNetworkError,
                                      QStringLiteral("The network is not available."));

        QNetworkReply *sent = nullptr;
        if (method == "GET" && body.isEmpty())
            sent = network->get(request);
        else if (body.isEmpty())
            sent = network->sendCustomRequest(request, method);
        else
            sent = network->sendCustomRequest(request, method, body);
        ReplyPtr reply(sent);

        // Declared before the connections, which must go first: they reach into it.
        BoundedBody bounded;
        HopConnections hopConnections;
        if (stream)
            stream->attach(reply.get(), hopConnections.connections);
        else if (bodyLimit)
            bounded.attach(reply.get(), *bodyLimit, hopConnections.connections);

        auto waiting = awaitReply(reply.get(), cancel);
        co_await std::move(waiting);

        // Stopped on purpose: the abort is no failure of the network.
        if (bounded.tooLarge)
            throw VellacorError::invalidResponse(QStringLiteral("The answer is too large."));
        if (isTransportFailure(reply->error())) {
            // The caller's cancellation has ended the wait above with CancellationError, so an
            // abort seen here can only be the transfer time-out.
            if (reply->error() == QNetworkReply::OperationCanceledError)
                throw NetworkRequestError(reply->error(), QStringLiteral("The request timed out."), true);
            throw NetworkRequestError::fromReply(*reply);
        }
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid())
            throw VellacorError::invalidResponse(QStringLiteral("Missing HTTP response"));
        const int status = statusAttribute.toInt();

        const QByteArray location = reply->rawHeader("Location");
        if (isFollowedRedirect(status) && !location.isEmpty()) {
            QNetworkRequest next = request;
            next.setUrl(request.url().resolved(QUrl::fromEncoded(location)));
            QByteArray nextMethod = method;
            QByteArray nextBody = body;
            if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
                nextMethod = "GET";
                nextBody.clear();
                next.setRawHeader("Content-Type", QByteArray());
            }
            if (const std::optional<QNetworkRequest> allowed = guard.willPerformHttpRedirection(next)) {
                if (hop >= kMaxRedirects)
                    throw NetworkRequestError(QNetworkReply::TooManyRedirectsError,
                                              QStringLiteral("Too many HTTP redirects."));
                request = *allowed;
                method = nextMethod;
                body = nextBody;
                if (stream)
                    stream->restart();
                continue;
            }
            // Another origin: the redirect itself is the answer, and the credentials stay here.
        }

        ExchangeAnswer answer;
        answer.status = status;
        answer.headers = reply->rawHeaderPairs();
        answer.body = bounded.received + reply->readAll();
        if (bodyLimit && !stream && answer.body.size() > *bodyLimit)
            throw VellacorError::invalidResponse(QStringLiteral("The answer is too large."));
        co_return answer;
    }
}

} // namespace tobrin
