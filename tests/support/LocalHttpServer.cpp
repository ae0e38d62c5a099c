/*
 * Listens on the loopback address and answers HTTP/1.x requests with what a test's handlers
 * return, including late, cut-off and endless responses. Received bytes gather in a buffer per
 * connection; serveNext() takes one complete request out of it, records it, picks a handler
 * through answer() and hands the response to startResponse(). From there it passes through
 * sendBody() or sendEndlessly() to finishResponse(), which closes the connection or serves the
 * next buffered request. The busy flag keeps answers in request order. Steps that run later look
 * the socket up in m_connections again, because the client may have gone meanwhile.
 */
#include "LocalHttpServer.h"

#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tobrin::test {

namespace {

bool sameName(const QByteArray &a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Returns the first match or null. The pointer leads into `headers`, so it must not outlive that
// list or a change to it.
const QByteArray *findHeader(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return &value;
    }
    return nullptr;
}

// Incomplete means that more bytes may finish the request, so the buffer is kept; Malformed means
// that waiting cannot help, and the connection gets a 400 and is closed.
enum class ParseState { Incomplete, Complete, Malformed };

struct ParsedRequest {
    ParseState state = ParseState::Incomplete;
    RecordedRequest request;
    // Bytes taken from the start of the buffer, head and body together, set for a Complete
    // request. What lies behind them belongs to the next request.
    qsizetype consumed = 0;
    bool keepAlive = true;
};

// Decodes a chunked body that starts at `pos`; on success `pos` ends after its last line.
ParseState readChunkedBody(const QByteArray &buffer, qsizetype &pos, QByteArray &body)
{
    // Example: "4\r\nWiki\r\n0\r\n\r\n" from position 0. The size line moves `pos` to 3, the data
    // "Wiki" and its line end move it to 9, the zero size line to 12 and the empty trailer line to
    // 14, where the body is complete.
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return ParseState::Incomplete;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // An extension after the size is dropped: "1a;name=x" leaves "1a", which is 26 bytes.
        if (const qsizetype extension = sizeText.indexOf(';'); extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return ParseState::Malformed;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailer lines, ended by an empty one.
            for (;;) {
                const qsizetype end = buffer.indexOf("\r\n", pos);
                if (end < 0)
                    return ParseState::Incomplete;
                const bool empty = end == pos;
                // Trailer lines are stepped over and not added to the request's headers.
                pos = end + 2;
                if (empty)
                    return ParseState::Complete;
            }
        }
        // Comparing with what is left, instead of adding to `pos`, keeps a huge announced size
        // from overflowing. The 2 is the line end after the chunk's data.
        if (size > buffer.size() - pos - 2)
            return ParseState::Incomplete;
        if (buffer.mid(pos + size, 2) != "\r\n")
            return ParseState::Malformed;
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
}

// Reads the first complete request in `buffer`, if there is one yet.
ParsedRequest parseRequest(const QByteArray &buffer)
{
    // Parsing starts afresh from the front of the buffer on each call, so an incomplete request
    // leaves no state behind to carry over.
    ParsedRequest parsed;
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return parsed;
    // The head is complete from here on, so an early return means Malformed unless a branch below
    // sets another state first.
    parsed.state = ParseState::Malformed;

    // Splitting at '\n' leaves a '\r' at the line ends, which the trimmed() calls below remove.
    const QList<QByteArray> lines = buffer.first(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[1].startsWith('/') || !requestLine[2].startsWith("HTTP/1."))
        return parsed;
    RecordedRequest &request = parsed.request;
    request.method = requestLine[0];
    const QByteArray &target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    // The path is not percent-decoded, so routes have to be registered in encoded form:
    // "/a%20b?x=1" gives the path "/a%20b" and the raw query "x=1".
    request.path = QString::fromLatin1(question < 0 ? target : target.first(question));
    if (question >= 0)
        request.rawQuery = target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A header line needs a colon with at least one character before it.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            return parsed;
        request.headers.append({lines[i].first(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }

    const QByteArray connection = request.header("Connection").toLower();
    // HTTP/1.1 keeps the connection open unless the client asks to close it; older 1.x versions
    // close it unless the client asks to keep it.
    parsed.keepAlive = requestLine[2] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    qsizetype pos = headEnd + 4;
    // Chunked framing takes precedence over a Content-Length, as HTTP demands. With neither header
    // the request has no body and ends with its head.
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        const ParseState body = readChunkedBody(buffer, pos, request.body);
        if (body != ParseState::Complete) {
            parsed.state = body;
            return parsed;
        }
    } else if (request.hasHeader("Content-Length")) {
        bool ok = false;
        const qlonglong length = request.header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0)
            return parsed;
        // The body has not fully arrived; the bytes stay in the buffer and the next read tries
        // again.
        if (length > buffer.size() - pos) {
            parsed.state = ParseState::Incomplete;
            return parsed;
        }
        request.body = buffer.mid(pos, length);
        pos += length;
    }
    parsed.state = ParseState::Complete;
    parsed.consumed = pos;
    return parsed;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// Gives an empty value for an absent header as well as for an empty one; hasHeader() tells the two
// apart.
QByteArray RecordedRequest::header(QByteArrayView name) const
{
    const QByteArray *value = findHeader(headers, name);
    return value ? *value : QByteArray();
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    return findHeader(headers, name) != nullptr;
}

HttpResponse HttpResponse::text(int status, QByteArray body)
{
    HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::json(QByteArray body, int status)
{
    HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::redirect(int status, QByteArray location)
{
    HttpResponse response;
    response.status = status;
    response.headers = {{"Location", std::move(location)}};
    return response;
}

// The other fields do not matter here: serveNext() returns before it looks at them.
HttpResponse HttpResponse::never()
{
    HttpResponse response;
    response.neverAnswers = true;
    return response;
}

// The head still announces the whole body. With a body of 100 bytes and `bytesSent` 40, the client
// reads Content-Length: 100, gets 40 bytes and then sees the connection close.
HttpResponse HttpResponse::closedMidBody(QByteArray body, qsizetype bytesSent)
{
    HttpResponse response = text(200, std::move(body));
    response.closeAfterBodyBytes = bytesSent;
    return response;
}

// The Transfer-Encoding header keeps startResponse() from adding a Content-Length of one piece.
// Without chunks no framing is sent at all, and a client could learn of an end from the closing
// connection alone.
HttpResponse HttpResponse::endlessly(QByteArray piece, bool chunked)
{
    HttpResponse response;
    response.body = std::move(piece);
    response.endless = true;
    if (chunked)
        response.headers = {{"Transfer-Encoding", "chunked"}};
    else
        response.lengthAnnounced = false;
    return response;
}

// `length` is the total in bytes, not a number of pieces. Sending one small piece over and over
// avoids holding the whole body in memory.
HttpResponse HttpResponse::repeated(QByteArray piece, qint64 length, bool lengthAnnounced)
{
    HttpResponse response;
    response.body = std::move(piece);
    response.endless = true;
    response.endlessLength = length;
    if (lengthAnnounced)
        response.headers = {{"Content-Length", QByteArray::number(length)}};
    else
        response.lengthAnnounced = false;
    return response;
}

// Works on a copy, as after() and inPieces() do, so calls can be chained and the response they
// start from stays unchanged.
HttpResponse HttpResponse::withHeader(QByteArray name, QByteArray value) const
{
    HttpResponse response = *this;
    response.headers.append({std::move(name), std::move(value)});
    return response;
}

HttpResponse HttpResponse::after(std::chrono::milliseconds delay) const
{
    HttpResponse response = *this;
    response.delay = delay;
    return response;
}

HttpResponse HttpResponse::inPieces(qsizetype size, std::chrono::milliseconds interval) const
{
    HttpResponse response = *this;
    response.pieceSize = size;
    response.pieceInterval = interval;
    return response;
}

LocalHttpServer::LocalHttpServer(QObject *parent, quint16 port)
    : QObject(parent)
    , m_server(std::make_unique<QTcpServer>())
{
    connect(m_server.get(), &QTcpServer::newConnection, this, &LocalHttpServer::accept);
    listen(port);
}

LocalHttpServer::LocalHttpServer(const QSslConfiguration &tls, QObject *parent)
    : QObject(parent)
    , m_tls(true)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    // A connection is handed out once its handshake has succeeded; a client that refuses the
    // certificate never reaches the routes.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::accept);
    m_server = std::move(server);
    listen(0);
}

// Port 0, which the TLS constructor passes, lets the system choose a free port. Failure throws,
// since a constructor has no other way to report it.
void LocalHttpServer::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        throw std::runtime_error("the local HTTP server cannot listen: " + m_server->errorString().toStdString());
}

LocalHttpServer::~LocalHttpServer()
{
    m_server->close();
    // Cut the sockets loose first so that closing them calls back into nothing half-destroyed.
    for (const auto &[socket, connection] : m_connections) {
        // Otherwise abort() would emit disconnected and run forget(), which erases from the map
        // this loop is walking through.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    m_connections.clear();
}

QUrl LocalHttpServer::baseUrl() const
{
    return QUrl((m_tls ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1")).arg(port()));
}

QUrl LocalHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl().toString() + pathAndQuery);
}

// Registering the same method and path again replaces the handler. An empty method stands for
// whichever method has no exact route of its own.
void LocalHttpServer::on(QByteArray method, QString path, HttpHandler handler)
{
    m_exact[{std::move(method), std::move(path)}] = std::make_shared<HttpHandler>(std::move(handler));
}

void LocalHttpServer::onPrefix(QByteArray method, QString prefix, HttpHandler handler)
{
    m_prefixes[{std::move(method), std::move(prefix)}] = std::make_shared<HttpHandler>(std::move(handler));
}

void LocalHttpServer::setFallback(HttpHandler handler)
{
    m_fallback = std::make_shared<HttpHandler>(std::move(handler));
}

// The query is not part of the comparison, so requests that differ just in their query are found
// together.
QList<RecordedRequest> LocalHttpServer::requestsTo(const QString &path) const
{
    QList<RecordedRequest> found;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(found),
                 [&](const RecordedRequest &request) { return request.path == path; });
    return found;
}

void LocalHttpServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections[socket].id = m_nextConnectionId++;
        // Without it the last short segment of a larger answer waits for the client's delayed
        // acknowledgement (about 40 ms on loopback), which would dwarf everything measured.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Counts bytes as they leave the socket's buffer, response heads included, not when they
        // are queued.
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) { m_bytesSent += bytes; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        // A TLS connection may have brought its first request along with the handshake.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                this, [this, socket] { readFrom(socket); }, Qt::QueuedConnection);
    }
}

// Null once forget() has removed the socket. The pointer must not be used after that removal.
LocalHttpServer::Connection *LocalHttpServer::connection(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    return it == m_connections.end() ? nullptr : &it->second;
}

void LocalHttpServer::readFrom(QTcpSocket *socket)
{
    if (Connection *open = connection(socket)) {
        open->buffer += socket->readAll();
        serveNext(socket);
    }
}

void LocalHttpServer::forget(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    const bool byClient = !it->second.closingByServer;
    m_connections.erase(it);
    // This runs inside a signal of the socket, so the socket must survive until control is back in
    // the event loop.
    socket->deleteLater();
    if (byClient) {
        ++m_clientDisconnects;
        emit clientDisconnected();
    }
}

// Answers the next complete request on the connection; requests that arrive while one is
// being answered wait in the buffer.
void LocalHttpServer::serveNext(QTcpSocket *socket)
{
    // Both readFrom() and finishResponse() come here, so a call may find an answer still under
    // way; it then leaves the buffer alone, and finishResponse() calls again.
    Connection *open = connection(socket);
    if (!open || open->busy || open->closingByServer)
        return;
    ParsedRequest parsed = parseRequest(open->buffer);
    if (parsed.state == ParseState::Incomplete)
        return;
    if (parsed.state == ParseState::Malformed) {
        // Nobody can tell where a next request would begin after a broken one, so the rest is
        // dropped and the connection closed.
        open->buffer.clear();
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        finishResponse(socket, true);
        return;
    }
    open->buffer.remove(0, parsed.consumed);
    open->busy = true;
    open->closeWhenDone = !parsed.keepAlive;
    parsed.request.connectionId = open->id;
    if (m_recordingRequests)
        m_requests.append(parsed.request);
    // Emitted after the request is recorded and before its handler runs.
    emit requestReceived();

    HttpResponse response = answer(parsed.request);
    if (response.neverAnswers)
        return; // the connection stays busy until the client gives up
    // A HEAD request gets the same head as a GET, the body's Content-Length included, but no body.
    const bool headOnly = parsed.request.method == "HEAD";
    if (response.hold) {
        // The server or the connection may be gone by the time the test lets the answer go.
        const std::shared_ptr<HeldReplies> hold = std::move(response.hold);
        const auto send = [server = QPointer<LocalHttpServer>(this), socket = QPointer<QTcpSocket>(socket), response,
                           headOnly] {
            if (server && socket)
                server->startResponse(socket, response, headOnly);
        };
        // The delay runs first and the hold after it: a reply released during its delay leaves
        // when the delay ends, and one not released by then goes on waiting.
        if (response.delay > std::chrono::milliseconds::zero())
            QTimer::singleShot(response.delay, socket, [hold, send] { hold->hold(send); });
        else
            hold->hold(send);
    } else if (response.delay > std::chrono::milliseconds::zero()) {
        // The socket is the timer's context, so deleting it drops the pending call and the
        // captured pointer is not used afterwards.
        QTimer::singleShot(response.delay, socket,
                           [this, socket, response, headOnly] { startResponse(socket, response, headOnly); });
    } else {
        startResponse(socket, std::move(response), headOnly);
    }
}

// After release() replies go straight through; before it they queue in order of arrival.
void HeldReplies::hold(std::function<void()> send)
{
    if (m_released)
        send();
    else
        m_waiting.push_back(std::move(send));
}

// Sending a reply can finish it and serve the next buffered request, which may call hold() again.
// Setting the flag first sends that one through at once, and emptying m_waiting beforehand keeps
// the loop's list untouched.
void HeldReplies::release()
{
    m_released = true;
    std::vector<std::function<void()>> waiting = std::exchange(m_waiting, {});
    for (const auto &send : waiting)
        send();
}

// m_released stays false, so later replies still wait. The entry leaves the queue before it is
// sent, because sending may add a new one.
void HeldReplies::releaseOldest()
{
    if (m_waiting.empty())
        return;
    const std::function<void()> send = std::move(m_waiting.front());
    m_waiting.erase(m_waiting.begin());
    send();
}

// Looks for an exact path with the request's method, then for one with an empty method, then for
// the longest matching prefix, then for the fallback, and ends with a 404. With the prefixes
// "/api" and "/api/books", a request for "/api/books/7" goes to the second.
HttpResponse LocalHttpServer::answer(const RecordedRequest &request) const
{
    // A shared handle keeps the handler alive should it replace its own route.
    SharedHandler handler;
    for (const QByteArray &method : {request.method, QByteArray()}) {
        if (const auto it = m_exact.find({method, request.path}); it != m_exact.end()) {
            handler = it->second;
            break;
        }
    }
    if (!handler) {
        // Starting below zero lets an empty prefix, of length 0, count as a match.
        qsizetype longest = -1;
        for (const auto &[route, candidate] : m_prefixes) {
            const auto &[method, prefix] = route;
            if ((method.isEmpty() || method == request.method) && request.path.startsWith(prefix) &&
                prefix.size() > longest) {
                handler = candidate;
                longest = prefix.size();
            }
        }
    }
    if (!handler)
        handler = m_fallback;
    return handler ? (*handler)(request) : HttpResponse::text(404, "Not Found");
}

void LocalHttpServer::startResponse(QTcpSocket *socket, HttpResponse response, bool headOnly)
{
    const Connection *open = connection(socket);
    if (!open)
        return;
    // When no length is announced, the end of the connection is what marks the end of the body.
    const bool close = open->closeWhenDone || !response.lengthAnnounced;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers) {
        // Framing headers the handler set are left out too when the response is meant to have no
        // announced length.
        const bool framing = name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
        if (response.lengthAnnounced || !framing)
            head += name + ": " + value + "\r\n";
    }
    // A handler that sets its own framing sends its body exactly as given.
    if (response.lengthAnnounced && !findHeader(response.headers, "Content-Length") &&
        !findHeader(response.headers, "Transfer-Encoding"))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    socket->write(head + "\r\n");
    if (headOnly)
        finishResponse(socket, close);
    else
        sendBody(socket, std::move(response), 0);
}

void LocalHttpServer::sendBody(QTcpSocket *socket, HttpResponse response, qsizetype offset)
{
    const Connection *open = connection(socket);
    if (!open)
        return;
    if (response.endless) {
        // Wraps the piece as one chunk, with its size in hexadecimal: 26 bytes go out after
        // "1a\r\n". No closing zero chunk follows, so the body stays open. A response with a set
        // length is sent raw, since it is not chunked.
        const bool chunked = response.lengthAnnounced && !response.endlessLength;
        sendEndlessly(socket,
                      chunked ? QByteArray::number(response.body.size(), 16) + "\r\n" + response.body + "\r\n"
                              : response.body,
                      response.endlessLength, open->closeWhenDone || !response.lengthAnnounced);
        return;
    }
    const bool close = open->closeWhenDone || response.closeAfterBodyBytes.has_value() || !response.lengthAnnounced;
    const qsizetype end = std::min(response.body.size(), response.closeAfterBodyBytes.value_or(response.body.size()));
    // Ten bytes in pieces of 4 go out as 4, 4 and 2, with `next` at 4, 8 and 10. A piece size of 0
    // sends everything up to `end` in one go.
    const qsizetype next = response.pieceSize > 0 ? std::min(end, offset + response.pieceSize) : end;
    socket->write(response.body.constData() + offset, next - offset);
    if (next < end) {
        // Copied out first, because the lambda below moves `response` away and the order in which
        // arguments are evaluated is not fixed.
        const auto interval = response.pieceInterval;
        QTimer::singleShot(interval, socket,
                           [this, socket, response = std::move(response), next] { sendBody(socket, response, next); });
        return;
    }
    finishResponse(socket, close);
}

// One piece waits in the socket at a time and the next follows once it has reached the network,
// so the server sends no faster than the client takes it, until the client closes (or, with a
// `length`, until that much is sent).
void LocalHttpServer::sendEndlessly(QTcpSocket *socket, QByteArray piece, std::optional<qint64> length, bool close)
{
    // Shared, because the connection holds its own copy of the lambda besides the one called
    // directly below, and both must count down the same remainder.
    const auto left = std::make_shared<std::optional<qint64>>(length);
    // Created before the lambda and filled in after it, so that the lambda can disconnect itself.
    const auto sending = std::make_shared<QMetaObject::Connection>();
    const auto more = [this, socket, piece = std::move(piece), left, sending, close] {
        // If the head is still queued, the first direct call does nothing here and the
        // bytesWritten signal starts the flow.
        if (socket->bytesToWrite() != 0 || socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (!*left) {
            socket->write(piece);
            return;
        }
        // Disconnected before finishing, since on a connection that stays open the bytes of the
        // next answer would otherwise set this off again.
        if (**left == 0) {
            QObject::disconnect(*sending);
            finishResponse(socket, close);
            return;
        }
        // The last piece is cut to fit: 100,000,000 bytes in pieces of 65,536 make 1,525 full
        // pieces and one of 57,600.
        const qint64 size = std::min(qint64(piece.size()), **left);
        socket->write(piece.constData(), size);
        **left -= size;
    };
    *sending = connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}

void LocalHttpServer::finishResponse(QTcpSocket *socket, bool close)
{
    Connection *open = connection(socket);
    if (!open)
        return;
    if (close) {
        // Tells forget() not to count this as a client's disconnect, and serveNext() to ignore
        // whatever still arrives.
        open->closingByServer = true;
        socket->disconnectFromHost(); // sends what is still queued first
        return;
    }
    open->busy = false;
    // A request that is already in the buffer may bring no further readyRead, so it has to be
    // started from here.
    serveNext(socket);
}

} // namespace tobrin::test
