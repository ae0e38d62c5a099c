#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace tobrin::test {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QString path;         // as sent, still percent-encoded, without the query
    QByteArray rawQuery;  // as sent, without the '?'
    HttpHeaders headers;  // in the order received
    QByteArray body;      // decoded when it came chunked
    int connectionId = 0; // requests on one kept-alive connection share it

    QUrlQuery query() const { return QUrlQuery(QString::fromLatin1(rawQuery)); }
    // The first header of that name, compared without case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// What a handler answers. Besides a plain answer it can delay, stream the body in pieces,
// never answer at all, or close the connection part-way through the body.
// Answers a test holds back until it lets them go, to order what the client sees without
// guessing at delays: an answer given a hold waits (after its own delay) until release(); once
// released, the hold lets every later answer go at once.
class HeldReplies {
public:
    void release();
    // Sends the answer held longest, alone; those after it stay held.
    void releaseOldest();
    bool isReleased() const { return m_released; }
    // The answers waiting now.
    qsizetype waiting() const { return qsizetype(m_waiting.size()); }

private:
    friend class LocalHttpServer;
    void hold(std::function<void()> send);

    bool m_released = false;
    std::vector<std::function<void()>> m_waiting;
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    bool neverAnswers = false;
    std::optional<qsizetype> closeAfterBodyBytes; // declares the whole body, sends this much
    // False: neither a length nor chunks, so the body ends where the server closes the connection.
    bool lengthAnnounced = true;
    qsizetype pieceSize = 0; // 0: the body in one write
    std::chrono::milliseconds pieceInterval{0};
    // The body never ends: `body` is sent again and again for as long as the client takes it.
    bool endless = false;
    // With `endless`: the body ends after this many bytes instead (see repeated()).
    std::optional<qint64> endlessLength;
    std::shared_ptr<HeldReplies> hold; // none: answered as soon as it is ready

    static HttpResponse text(int status, QByteArray body = {});
    static HttpResponse json(QByteArray body, int status = 200);
    static HttpResponse redirect(int status, QByteArray location);
    static HttpResponse never();
    static HttpResponse closedMidBody(QByteArray body, qsizetype bytesSent);
    // A 200 whose body never ends: `piece` over and over, as chunks or, unchunked, with neither
    // a length nor chunks (a body that would end only where the server closed the connection).
    static HttpResponse endlessly(QByteArray piece, bool chunked);
    // A 200 whose body is `piece` over and over up to `length` bytes, sent as the client takes
    // it (a large body without holding it): announced by its length, or with neither a length
    // nor chunks (ending where the server closes the connection).
    static HttpResponse repeated(QByteArray piece, qint64 length, bool lengthAnnounced);

    [[nodiscard]] HttpResponse withHeader(QByteArray name, QByteArray value) const;
    [[nodiscard]] HttpResponse after(std::chrono::milliseconds delay) const;
    [[nodiscard]] HttpResponse inPieces(qsizetype size, std::chrono::milliseconds interval) const;
};

using HttpHandler = std::function<HttpResponse(const RecordedRequest &)>;

// An HTTP/1.1 server on 127.0.0.1 (an ephemeral port unless told one), served from the test's own event
// loop. Routes are matched by method and exact path first, then by the longest matching path
// prefix, then the fallback; with none of them the answer is 404. An empty method matches any.
// Registering a route again replaces its handler; a handler may keep state between calls.
class LocalHttpServer : public QObject {
    Q_OBJECT

public:
    // Listens on `port` of 127.0.0.1, 0 for any free one; throws when it cannot listen.
    explicit LocalHttpServer(QObject *parent = nullptr, quint16 port = 0);
    // The same server speaking HTTPS on an ephemeral port, with the certificate and key of `tls`.
    explicit LocalHttpServer(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~LocalHttpServer() override;

    QUrl baseUrl() const; // http://127.0.0.1:<port>, or https:// for the TLS server
    QUrl url(const QString &pathAndQuery) const;
    quint16 port() const { return m_server->serverPort(); }

    void on(QByteArray method, QString path, HttpHandler handler);
    void onPrefix(QByteArray method, QString prefix, HttpHandler handler);
    void setFallback(HttpHandler handler);

    const QList<RecordedRequest> &requests() const { return m_requests; }
    // Off: requests are answered but not kept, so a server that runs for long does not grow.
    void setRecordingRequests(bool on) { m_recordingRequests = on; }
    QList<RecordedRequest> requestsTo(const QString &path) const;

    int connectionCount() const { return m_nextConnectionId - 1; } // accepted so far
    int openConnectionCount() const { return int(m_connections.size()); }
    int clientDisconnectCount() const { return m_clientDisconnects; } // closed by the client
    // Bytes handed to the network so far, over all connections, heads included.
    qint64 bytesSent() const { return m_bytesSent; }

signals:
    void requestReceived();
    void clientDisconnected();

private:
    struct Connection {
        int id = 0;
        QByteArray buffer;
        bool busy = false;          // a request is being answered (or never will be)
        bool closeWhenDone = false; // the client asked for it
        bool closingByServer = false;
    };
    using SharedHandler = std::shared_ptr<HttpHandler>;

    void listen(quint16 port);
    void accept();
    void readFrom(QTcpSocket *socket);
    void forget(QTcpSocket *socket);
    void serveNext(QTcpSocket *socket);
    HttpResponse answer(const RecordedRequest &request) const;
    void startResponse(QTcpSocket *socket, HttpResponse response, bool headOnly);
    void sendBody(QTcpSocket *socket, HttpResponse response, qsizetype offset);
    void sendEndlessly(QTcpSocket *socket, QByteArray piece, std::optional<qint64> length, bool close);
    void finishResponse(QTcpSocket *socket, bool close);
    Connection *connection(QTcpSocket *socket);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    std::map<QTcpSocket *, Connection> m_connections;
    std::map<std::pair<QByteArray, QString>, SharedHandler> m_exact;
    std::map<std::pair<QByteArray, QString>, SharedHandler> m_prefixes;
    SharedHandler m_fallback;
    QList<RecordedRequest> m_requests;
    int m_nextConnectionId = 1;
    int m_clientDisconnects = 0;
    qint64 m_bytesSent = 0;
    bool m_recordingRequests = true;
};

} // namespace tobrin::test
