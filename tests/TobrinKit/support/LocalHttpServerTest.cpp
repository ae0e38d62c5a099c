/*
 * Tests the local HTTP server that stands in for a real one, by sending it requests and comparing
 * what the client receives with what the server recorded. Most tests register a handler on the
 * fixture's server and call fetch(), which sends one request through Qt's network stack and
 * returns a plain copy of the answer. Tests about timing or shutdown hold the reply themselves, so
 * they can look at it while it is still in flight. The last two speak through a raw socket, to
 * control the exact bytes and when they are sent.
 */
#include "support/LocalHttpServer.h"
#include "support/RunTask.h"

#include "support/NetworkReply.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <gmock/gmock.h>

#include <memory>

using namespace Qt::StringLiterals;

using namespace std::chrono_literals;

namespace tobrin::test {
namespace {

// Holds copies of what the tests need, because the reply itself is gone once fetchTask() ends.
struct Fetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray location;
};

// The request, method and body are taken by value so that they live in the coroutine's frame;
// references to a caller's temporaries could dangle across the co_await. The network manager is
// only pointed to and must outlive the task.
QCoro::Task<Fetched> fetchTask(QNetworkAccessManager *network, QNetworkRequest request, QByteArray method,
                               QByteArray body)
{
    // A GET goes through get(), which takes no body here, so a body passed along with "GET" is not
    // sent.
    ReplyPtr reply(method == "GET" ? network->get(request) : network->sendCustomRequest(request, method, body));
    co_await awaitReply(reply.get(), CancellationToken());
    // With no HTTP status on the reply, for example after a failed connection, toInt() gives 0.
    co_return Fetched{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll(), reply->rawHeader("Location")};
}

HttpHandler answering(int status, QByteArray body)
{
    // Captures copies, so the handler can answer any number of requests after answering() has
    // returned.
    return [status, body](const RecordedRequest &) { return HttpResponse::text(status, body); };
}

class LocalHttpServerTest : public ::testing::Test {
protected:
    QNetworkRequest request(const QString &pathAndQuery) const
    {
        QNetworkRequest request(m_server.url(pathAndQuery));
        // Qt 6 follows redirects by default. Turning that off lets a test see the 302 itself
        // instead of the page it points to.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        return request;
    }

    Fetched fetch(QByteArray method, const QString &pathAndQuery, QByteArray body = {})
    {
        return runTask(fetchTask(&m_network, request(pathAndQuery), method, body));
    }

    // Declared before the network manager and therefore destroyed after it, so the client side
    // goes away first.
    LocalHttpServer m_server;
    QNetworkAccessManager m_network;
};

TEST_F(LocalHttpServerTest, RoutesByExactPathThenLongestPrefixThenFallback)
{
    m_server.on("GET", u"/books"_s, answering(200, "exact"));
    // An empty method matches any method, as the DELETE case below shows.
    m_server.on("", u"/any"_s, answering(200, "any method"));
    m_server.onPrefix("GET", u"/covers/"_s, answering(200, "covers"));
    m_server.onPrefix("GET", u"/covers/large/"_s, answering(200, "large covers"));

    struct Case {
        QByteArray method;
        QString path;
        int status;
        QByteArray body;
    };
    // The query plays no part in matching, so /books?page=2 reaches the exact route, while
    // /books/1 does not. /covers/large/12 fits both prefixes and must get the longer one. A path
    // that matches under the wrong method is answered with 404, like an unknown one.
    const Case cases[] = {
        {"GET", u"/books"_s, 200, "exact"},
        {"GET", u"/books?page=2"_s, 200, "exact"},
        {"POST", u"/books"_s, 404, "Not Found"},
        {"GET", u"/books/1"_s, 404, "Not Found"},
        {"DELETE", u"/any"_s, 200, "any method"},
        {"GET", u"/covers/12"_s, 200, "covers"},
        {"GET", u"/covers/large/12"_s, 200, "large covers"},
        {"PUT", u"/covers/12"_s, 404, "Not Found"},
        {"GET", u"/elsewhere"_s, 404, "Not Found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.path.toLatin1()).constData());
        const Fetched fetched = fetch(c.method, c.path);
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_EQ(fetched.body, c.body);
    }

    // Set only now, since the cases above rely on the built-in 404. The exact route must still win
    // over it.
    m_server.setFallback(answering(503, "fallback"));
    EXPECT_EQ(fetch("GET", u"/elsewhere"_s).status, 503);
    EXPECT_EQ(fetch("GET", u"/books"_s).body, "exact");
}

TEST_F(LocalHttpServerTest, RecordsMethodPathQueryHeadersAndBody)
{
    QNetworkRequest post = request(u"/items/a%2Fb?q=a%2Bb%20c&flag="_s);
    post.setRawHeader("X-Client-Name", "tobrin");
    post.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    // Calls fetchTask() directly because fetch() builds its own request and could not carry these
    // headers.
    runTask(fetchTask(&m_network, post, "POST", R"({"a":1})"));
    fetch("GET", u"/other"_s);

    ASSERT_EQ(m_server.requests().size(), 2);
    // The path is recorded still encoded. Decoding %2F would make it /items/a/b, a different path
    // with one more segment.
    const QList<RecordedRequest> recorded = m_server.requestsTo(u"/items/a%2Fb"_s);
    ASSERT_EQ(recorded.size(), 1);
    const RecordedRequest &received = recorded.first();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.rawQuery, "q=a%2Bb%20c&flag=");
    // Full decoding turns %2B into a plus sign and %20 into a space, and the two must not be
    // confused.
    EXPECT_EQ(received.query().queryItemValue(u"q"_s, QUrl::FullyDecoded), u"a+b c"_s);
    EXPECT_TRUE(received.query().hasQueryItem(u"flag"_s));
    // Header names match in any letter case: the lookups use a different case from the names that
    // were sent.
    EXPECT_EQ(received.header("x-client-name"), "tobrin");
    EXPECT_EQ(received.header("CONTENT-TYPE"), "application/json");
    EXPECT_FALSE(received.hasHeader("X-Missing"));
    // A missing header reads as an empty value, so only hasHeader() can tell it from one that was
    // sent empty.
    EXPECT_EQ(received.header("X-Missing"), QByteArray());
    EXPECT_EQ(received.body, R"({"a":1})");
    EXPECT_EQ(m_server.requests().last().path, u"/other"_s);
}

TEST_F(LocalHttpServerTest, ServesSequentialRequestsOnOneKeptAliveConnection)
{
    m_server.on("POST", u"/upload"_s,
                [](const RecordedRequest &r) { return HttpResponse::text(201, "got " + r.body); });
    m_server.on("GET", u"/after"_s, answering(200, "second"));

    // The server has to consume exactly these ten body bytes; any left over would be taken for the
    // start of the next request on the same connection. Each fetch finishes before the next
    // begins, which leaves the connection free for reuse.
    const Fetched first = fetch("POST", u"/upload"_s, "0123456789");
    const Fetched second = fetch("GET", u"/after"_s);

    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, "got 0123456789");
    EXPECT_EQ(second.body, "second");
    ASSERT_EQ(m_server.requests().size(), 2);
    EXPECT_EQ(m_server.requests()[0].connectionId, m_server.requests()[1].connectionId);
    EXPECT_EQ(m_server.connectionCount(), 1);
    EXPECT_EQ(m_server.clientDisconnectCount(), 0);
}

TEST_F(LocalHttpServerTest, HandlersCanChangeBetweenRequests)
{
    int calls = 0;
    // Answers 401 the first time and 200 after that. The counter is captured by reference so the
    // test can read it at the end.
    m_server.on("GET", u"/me"_s, [&calls](const RecordedRequest &) {
        return ++calls == 1 ? HttpResponse::text(401) : HttpResponse::json(R"({"ok":true})");
    });
    EXPECT_EQ(fetch("GET", u"/me"_s).status, 401);
    EXPECT_EQ(fetch("GET", u"/me"_s).status, 200);

    m_server.on("GET", u"/me"_s, answering(204, {}));
    EXPECT_EQ(fetch("GET", u"/me"_s).status, 204);
    // Still 2 after three requests: registering the same method and path again replaced the first
    // handler instead of adding to it.
    EXPECT_EQ(calls, 2);
}

TEST_F(LocalHttpServerTest, RedirectCarriesStatusAndLocation)
{
    m_server.on("GET", u"/old"_s, [](const RecordedRequest &) { return HttpResponse::redirect(302, "/new"); });
    const Fetched fetched = fetch("GET", u"/old"_s);
    EXPECT_EQ(fetched.status, 302);
    EXPECT_EQ(fetched.location, "/new");
    // The client did not go on to the new address, so the 302 above is the server's own answer.
    EXPECT_TRUE(m_server.requestsTo(u"/new"_s).isEmpty());
}

TEST_F(LocalHttpServerTest, DelayedAnswerArrivesOnlyAfterItsDelay)
{
    m_server.on("GET", u"/slow"_s,
                [](const RecordedRequest &) { return HttpResponse::text(200, "late").after(1500ms); });
    ReplyPtr reply(m_network.get(request(u"/slow"_s)));
    // Waits until the server has the request; before that, an unfinished reply would say nothing
    // about the delay. The 100 ms that follow stay far below the 1500 ms, which leaves room for a
    // slow machine.
    ASSERT_TRUE(spinUntil([&] { return m_server.requests().size() == 1; }));
    spinFor(100ms);
    EXPECT_FALSE(reply->isFinished());

    runTask(awaitReply(reply.get(), CancellationToken()));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(reply->readAll(), "late");
}

TEST_F(LocalHttpServerTest, BodySentInPiecesArrivesWhole)
{
    // Eleven bytes are not a multiple of 3, so the pieces cannot all have the same length.
    m_server.on("GET", u"/stream"_s,
                [](const RecordedRequest &) { return HttpResponse::text(200, "abcdefghijk").inPieces(3, 5ms); });
    const Fetched fetched = fetch("GET", u"/stream"_s);
    EXPECT_EQ(fetched.error, QNetworkReply::NoError);
    EXPECT_EQ(fetched.body, "abcdefghijk");
}

TEST_F(LocalHttpServerTest, ConnectionClosedMidBodyIsANetworkErrorForTheClient)
{
    m_server.on("GET", u"/cut"_s, [](const RecordedRequest &) { return HttpResponse::closedMidBody("0123456789", 4); });
    const Fetched fetched = fetch("GET", u"/cut"_s);
    EXPECT_NE(fetched.error, QNetworkReply::NoError);
    EXPECT_EQ(m_server.clientDisconnectCount(), 0); // the server closed it, not the client
}

TEST_F(LocalHttpServerTest, DestroyingTheServerEndsConnectionsItHolds)
{
    // Uses a server of its own, because the fixture's cannot be destroyed in the middle of a test.
    auto server = std::make_unique<LocalHttpServer>();
    server->on("GET", u"/stall"_s, [](const RecordedRequest &) { return HttpResponse::never(); });
    ReplyPtr reply(m_network.get(QNetworkRequest(server->url(u"/stall"_s))));
    // The request must have arrived before the server goes away; otherwise this would test a
    // refused connection, not one the server was holding.
    ASSERT_TRUE(spinUntil([&] { return server->requests().size() == 1; }));

    server.reset();
    runTask(awaitReply(reply.get(), CancellationToken()));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
}

// Clients other than Qt's send bodies chunked and may pipeline; a raw socket shows both, with
// the bytes arriving in several parts.
TEST_F(LocalHttpServerTest, ReadsChunkedAndPipelinedRequestsArrivingInParts)
{
    m_server.setFallback([](const RecordedRequest &r) { return HttpResponse::text(200, r.body); });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    ASSERT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));

    // Stops in the middle of a chunk: 5 bytes are announced but only "hel" is sent.
    socket.write("POST /up HTTP/1.1\r\nHost: local\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
    ASSERT_TRUE(spinUntil([&] { return socket.bytesToWrite() == 0; }));
    // Gives the server time to read the first part, so that the empty list below means it is
    // waiting for the rest and has not merely been slow.
    spinFor(20ms);
    EXPECT_TRUE(m_server.requests().isEmpty());
    // "lo" completes the first chunk, and the second has 6 bytes, " world", after a size with an
    // extension to skip. The zero chunk and its trailer end the body, and the PUT follows in the
    // same write, so the server must keep the bytes beyond the first request.
    socket.write("lo\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n"
                 "PUT /next HTTP/1.1\r\nHost: local\r\nContent-Length: 3\r\n\r\nabc");

    QByteArray answers;
    // Answers may arrive in any number of parts, so they are collected until both status lines and
    // the second body are there.
    ASSERT_TRUE(spinUntil([&] {
        answers += socket.readAll();
        return answers.count("HTTP/1.1 200") == 2 && answers.endsWith("abc");
    }));
    ASSERT_EQ(m_server.requests().size(), 2);
    EXPECT_EQ(m_server.requests()[0].body, "hello world");
    EXPECT_EQ(m_server.requests()[1].method, "PUT");
    EXPECT_EQ(m_server.requests()[1].body, "abc");
}

TEST_F(LocalHttpServerTest, MalformedRequestGetsBadRequestAndClose)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    ASSERT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // A request line with no target or version, followed by the blank line that ends the headers.
    socket.write("NONSENSE\r\n\r\n");

    QByteArray answer;
    // Waiting for the unconnected state proves that the server closes the connection, since the
    // test never does so itself.
    ASSERT_TRUE(spinUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }));
    // Picks up bytes that arrived after the last read inside the loop.
    answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.constData();
    EXPECT_TRUE(m_server.requests().isEmpty());
}

} // namespace
} // namespace tobrin::test
