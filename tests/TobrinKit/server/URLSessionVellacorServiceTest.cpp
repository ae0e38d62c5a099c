/*
 * Runs URLSessionVellacorService against HTTP servers on the local machine and checks both what it
 * sends and what it makes of the answer. A test registers answers by method and path, drives a
 * service coroutine to its end with runTask, and compares the result as text through the describe
 * and outcomeOf helpers. Registration has to come before the run, because the request goes out
 * while runTask is working. The fixture's server records requests across a whole test, so tests
 * that count requests per row build their own server. One test blocks the client's thread on
 * purpose and therefore keeps its server on a second thread.
 */
#include "support/FullDisk.h"
#include "support/LocalHttpServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"
#include "support/WaitFor.h"

#include "model/BookFile.h"
#include "model/BookLibraryError.h"
#include "model/VellacorError.h"
#include "server/URLSessionVellacorService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QThread>

#include <gmock/gmock.h>

#include <functional>
#include <mutex>
#include <type_traits>

using namespace Qt::StringLiterals;

using namespace std::chrono_literals;

namespace tobrin {
namespace {

using test::HttpResponse;
using test::LocalHttpServer;
using test::RecordedRequest;

// A VellacorError as text for a failed expectation, or "ok".
template<typename T>
QString outcomeOf(QCoro::Task<T> task)
{
    // The task's value is dropped, so tasks with and without a result both fit. VellacorError is
    // the one exception turned into text; any other type leaves this function, which is why the
    // cancellation checks put EXPECT_THROW around runTask instead of calling this.
    try {
        test::runTask(std::move(task));
        return QStringLiteral("ok");
    } catch (const VellacorError &error) {
        return error.message();
    }
}

// Joins the four fields with "|" so that one string comparison covers them. The optional flag has
// three outcomes, true, false and absent, so a missing key cannot pass for false. QString::number
// writes at most six significant digits, so 1e12 comes out as "1e+12".
QString describe(const VellacorTokens &tokens)
{
    return tokens.accessToken + QLatin1Char('|') + tokens.refreshToken + QLatin1Char('|') +
        QString::number(tokens.expires) + QLatin1Char('|') +
        (tokens.isDefaultPassword ? (*tokens.isDefaultPassword ? QStringLiteral("true") : QStringLiteral("false"))
                                  : QStringLiteral("absent"));
}

// Goes through the profile's own toJson, so a test that compares this text covers decoding the
// answer and encoding the profile again. QJsonObject keeps its keys sorted, so expected texts must
// list them in alphabetical order.
QString describe(const KOReaderProfile &profile)
{
    return QString::fromUtf8(QJsonDocument(profile.toJson()).toJson(QJsonDocument::Compact));
}

// "none" stands for no value at all. An empty array that is present would give an empty string, so
// the cover tests can tell "no picture" from "a picture of zero bytes".
QString describe(const std::optional<QByteArray> &bytes)
{
    return bytes ? QString::fromLatin1(*bytes) : QStringLiteral("none");
}

// Latin-1 turns each byte into one character, so the content is compared byte for byte whatever it
// holds. A missing name or type reads "none", as in "PDF|none|none".
QString describe(const DownloadedBookFile &file)
{
    return QString::fromLatin1(file.data) + QLatin1Char('|') + file.fileName.value_or(QStringLiteral("none")) +
        QLatin1Char('|') + file.mimeType.value_or(QStringLiteral("none"));
}

// An answer with exactly these headers (the helpers of HttpResponse add a content type).
HttpResponse answer(int status, QByteArray body, test::HttpHeaders headers = {})
{
    // The header list is taken over whole, so a call without headers gives an answer without a
    // content type. The download rows that expect "none" as the type depend on that.
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

// Comparing parsed objects makes key order and spacing irrelevant. Bytes that do not parse to an
// object give an empty one, so a garbled request body cannot equal an expectation that has keys.
QJsonObject jsonObject(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Gives each test a fresh server, network manager and service, with the service's temporary files
// directed to the test's own folder. The service keeps using the manager it gets by pointer, so
// m_network has to stay declared before m_service: members are built in that order and destroyed
// in reverse.
class URLSessionVellacorServiceTest : public test::TempFolderTest {
protected:
    URLSessionVellacorServiceTest() = default;

    QUrl origin() const { return m_server.baseUrl(); }

    // Matches the name prefix that downloads give their temporary files, hidden ones included.
    // Tests expect an empty list after success, failure and cancellation alike.
    QStringList downloadFilesLeft() const
    {
        return QDir(folder()).entryList({QStringLiteral("tobrin-book-*")}, QDir::Files | QDir::Hidden);
    }

    LocalHttpServer m_server;
    QNetworkAccessManager m_network;
    URLSessionVellacorService m_service{&m_network, {}, folder()};
};

// Each operation: what the server receives, and what the answer maps to.
TEST_F(URLSessionVellacorServiceTest, EachOperationSendsItsRequestAndMapsTheAnswer)
{
    using Service = URLSessionVellacorService;
    using Run = std::function<QString(Service &, const QUrl &)>;
    struct Case {
        const char *name;
        // Wrapping the call lets operations with different arguments and result types share one
        // table; each wrapper reduces its result to text for the comparison with `expected`.
        Run run;
        QByteArray method;
        QString path; // under the origin's "/library" prefix
        QByteArray rawQuery;
        QByteArray accept; // empty: no "Accept" header
        bool authorized;   // "Authorization: Bearer tok"
        QByteArray body;   // JSON expected; empty: no body and no "Content-Type"
        HttpResponse answer;
        QString expected;
    };
    // The fraction 0.25 is expected in the request as the percentage 25, so the "updateProgress"
    // row fails if the scaling is lost or done twice.
    ReadingProgressUpdate update{.bookId = 7,
                                 .epubProgress =
                                     EpubProgressPayload{.cfi = QStringLiteral("epubcfi(/6/4)"), .percentage = 0.25},
                                 .progressValid = true};
    // The key "other" is not part of the profile and must vanish without an error, which is why it
    // is missing from the expected text below.
    const QByteArray profile = R"({"username":"ko","passwordMD5":"abc","syncEnabled":true,"other":1})";
    const QString profileText = QStringLiteral(R"({"passwordMD5":"abc","syncEnabled":true,"username":"ko"})");
    // Extra keys such as "x" must be ignored, and the "refresh" row leaves out the password flag
    // to get "absent". The two sync switches are answered once with an empty 204 and once with
    // unrelated JSON; both must count as success, because these operations have nothing to read
    // from the answer.
    const Case cases[] = {
        {"login",
         [](Service &s, const QUrl &o) {
             // The spaces around and inside the password must reach the server unchanged; trimming
             // them would lock out a reader whose password contains them.
             return describe(test::runTask(s.login(o, QStringLiteral("reader"), QStringLiteral(" pass word "))));
         },
         "POST", u"/api/v1/auth/login"_s, "", "application/json", false,
         R"({"username":"reader","password":" pass word "})",
         HttpResponse::json(R"({"accessToken":"A","refreshToken":"R","expires":3600,"isDefaultPassword":true,"x":1})"),
         u"A|R|3600|true"_s},
        {"refresh",
         [](Service &s, const QUrl &o) { return describe(test::runTask(s.refresh(o, QStringLiteral("R0")))); }, "POST",
         u"/api/v1/auth/refresh"_s, "", "application/json", false, R"({"refreshToken":"R0"})",
         HttpResponse::json(R"({"accessToken":"A2","refreshToken":"R2","expires":60})"), u"A2|R2|60|absent"_s},
        {"koreaderProfile",
         [](Service &s, const QUrl &o) { return describe(test::runTask(s.koreaderProfile(o, QStringLiteral("tok")))); },
         "GET", u"/api/v1/koreader-users/me"_s, "", "application/json", true, "", HttpResponse::json(profile),
         profileText},
        {"upsertKoreaderProfile",
         [](Service &s, const QUrl &o) {
             // The profile update sends the password as typed, while the profile that comes back
             // carries it as "passwordMD5". The expected request body therefore has "password" and
             // no hash.
             return describe(test::runTask(
                 s.upsertKoreaderProfile(o, QStringLiteral("tok"), QStringLiteral("ko"), QStringLiteral("s3cret"))));
         },
         "PUT", u"/api/v1/koreader-users/me"_s, "", "application/json", true,
         R"({"username":"ko","password":"s3cret"})", HttpResponse::json(profile), profileText},
        {"enableKoreaderSync",
         [](Service &s, const QUrl &o) { return outcomeOf(s.enableKoreaderSync(o, QStringLiteral("tok"))); }, "PATCH",
         u"/api/v1/koreader-users/me/sync"_s, "enabled=true", "application/json", true, "", HttpResponse::text(204),
         u"ok"_s},
        {"enableKoreaderWebReaderSync",
         [](Service &s, const QUrl &o) { return outcomeOf(s.enableKoreaderWebReaderSync(o, QStringLiteral("tok"))); },
         "PATCH", u"/api/v1/koreader-users/me/sync-progress-with-vellacor"_s, "enabled=true", "application/json", true,
         "", HttpResponse::json(R"({"ignored":true})"), u"ok"_s},
        {"updateProgress",
         [update](Service &s, const QUrl &o) { return outcomeOf(s.updateProgress(o, QStringLiteral("tok"), update)); },
         "POST", u"/api/v1/books/progress"_s, "", "application/json", true,
         R"json({"bookId":7,"progressValid":true,"epubProgress":{"cfi":"epubcfi(/6/4)","percentage":25}})json",
         HttpResponse::text(200), u"ok"_s},
        {"thumbnail",
         [](Service &s, const QUrl &o) { return describe(test::runTask(s.thumbnail(o, QStringLiteral("tok"), 7))); },
         "GET", u"/api/v1/media/book/7/cover"_s, "", "", true, "", HttpResponse::text(200, "JPEGBYTES"),
         u"JPEGBYTES"_s},
        {"bookContent",
         [](Service &s, const QUrl &o) { return describe(test::runTask(s.bookContent(o, QStringLiteral("tok"), 7))); },
         "GET", u"/api/v1/books/7/content"_s, "", "", true, "",
         answer(200, "EPUB",
                {{"Content-Type", "application/epub+zip; charset=binary"},
                 {"Content-Disposition", "attachment; filename=\"Dune.epub\""}}),
         u"EPUB|Dune.epub|application/epub+zip; charset=binary"_s},
        {"bookContent primary file with progress",
         [](Service &s, const QUrl &o) {
             // A file marked primary is fetched through the book's own content path, so its id 3
             // must not show up in the request. The progress callback does nothing here; passing
             // it takes the download through the variant that reports progress.
             return describe(test::runTask(
                 s.bookContent(o, QStringLiteral("tok"), 7, BookFile{.id = 3, .isPrimary = true}, [](double) {})));
         },
         "GET", u"/api/v1/books/7/content"_s, "", "", true, "", answer(200, "PRIMARY"), u"PRIMARY|none|none"_s},
        {"bookContent other edition",
         [](Service &s, const QUrl &o) {
             // This file is not marked primary, so its id goes into the path: book 7 and file 42
             // give "/books/7/files/42/download". The last argument is an empty progress callback.
             return describe(test::runTask(s.bookContent(o, QStringLiteral("tok"), 7, BookFile{.id = 42}, {})));
         },
         "GET", u"/api/v1/books/7/files/42/download"_s, "", "", true, "", answer(200, "PDF"), u"PDF|none|none"_s},
    };

    // The server is new for each row, so its request list holds this row's traffic and nothing
    // earlier.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        const HttpResponse response = c.answer;
        // The fallback answers any path, so a wrong path shows up as a clear mismatch in the
        // checks below rather than as an error answer.
        server.setFallback([response](const RecordedRequest &) { return response; });
        // An origin with a path of its own shows that the API path is appended to it. Resolving
        // "/api/v1/..." against the origin as an absolute path would drop "/library".
        const QUrl origin = server.url(QStringLiteral("/library"));

        EXPECT_EQ(c.run(m_service, origin), c.expected);

        // One request and no more: a retry or an extra probe would fail here. It is an ASSERT
        // because front() below needs a list that is not empty.
        ASSERT_EQ(server.requests().size(), 1);
        const RecordedRequest &received = server.requests().front();
        EXPECT_EQ(received.method, c.method);
        EXPECT_EQ(received.path, QStringLiteral("/library") + c.path);
        EXPECT_EQ(received.rawQuery, c.rawQuery);
        EXPECT_EQ(received.header("Accept"), c.accept);
        // A missing header and an empty one both read as an empty value, so presence is checked
        // separately. The same goes for "Authorization" below.
        EXPECT_EQ(received.hasHeader("Accept"), !c.accept.isEmpty());
        EXPECT_EQ(received.header("Authorization"), c.authorized ? QByteArray("Bearer tok") : QByteArray());
        EXPECT_EQ(received.hasHeader("Authorization"), c.authorized);
        if (c.body.isEmpty()) {
            EXPECT_TRUE(received.body.isEmpty());
            EXPECT_FALSE(received.hasHeader("Content-Type"));
        } else {
            EXPECT_EQ(jsonObject(received.body), jsonObject(c.body)) << received.body.toStdString();
            EXPECT_EQ(received.header("Content-Type"), "application/json");
        }
    }
}

TEST_F(URLSessionVellacorServiceTest, StatusRuleMapsEveryNonSuccessStatusToItsError)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<VellacorError> expected; // none: success
    };
    // The rows for 400, 401, 404 and 503 carry a profile that would decode, so their errors must
    // come from the status and not from the body. The 204 row is the reverse: the status is a
    // success and the missing body is what fails.
    const Case cases[] = {
        {200, R"({"username":"ko"})", std::nullopt},
        {204, "", VellacorError::invalidResponse({})}, // the empty body does not decode
        {304, "", VellacorError::http(304)},
        {400, R"({"username":"ko"})", VellacorError::http(400)},
        {401, R"({"username":"ko"})", VellacorError::authenticationRequired()},
        {403, "", VellacorError::forbidden()},
        {404, R"({"username":"ko"})", VellacorError::notFound()},
        {418, "", VellacorError::http(418)},
        {500, "", VellacorError::server(500)},
        {503, R"({"username":"ko"})", VellacorError::server(503)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // Each row registers the same method and path again and counts on the newer handler taking
        // the place of the older one. Other tests here do the same to change an answer midway.
        m_server.on("GET", u"/api/v1/koreader-users/me"_s, [c](const RecordedRequest &) {
            // A challenge Qt knows how to answer must not change the outcome: nobody supplies
            // credentials, so the 401 stands.
            HttpResponse response = HttpResponse::json(c.body, c.status);
            return c.status == 401 ? response.withHeader("WWW-Authenticate", "Basic realm=\"books\"") : response;
        });
        try {
            const KOReaderProfile profile = test::runTask(m_service.koreaderProfile(origin(), QStringLiteral("tok")));
            // Reaching this line means the call succeeded, which is right just for the row without
            // an expected error.
            EXPECT_FALSE(c.expected) << "succeeded";
            EXPECT_EQ(profile.username, QStringLiteral("ko"));
        } catch (const VellacorError &error) {
            // Must be an ASSERT, since the lines after it read through the optional.
            ASSERT_TRUE(c.expected) << error.message().toStdString();
            EXPECT_EQ(error.kind(), c.expected->kind());
            EXPECT_EQ(error.status(), c.expected->status());
            // The detail comes from the decoder and its wording is not fixed here, so it is enough
            // that there is one. The empty detail in the table is not compared.
            if (c.expected->kind() == VellacorError::Kind::invalidResponse) {
                EXPECT_FALSE(error.detail().isEmpty());
            }
        }
    }
}

TEST_F(URLSessionVellacorServiceTest, TokenAnswersAreMappedOrRefused)
{
    const QString unusable =
        QStringLiteral("Vellacor returned an invalid response. Login response did not include usable tokens");
    struct Case {
        QByteArray body;
        QString expected; // the tokens as described, or the error message; "invalid:" for any decoder detail
    };
    // A missing, null or negative "expires" becomes 0, while 0.5 is kept as a fraction. Tokens are
    // refused when missing, null or empty, but a single space counts as a token, so nothing is
    // trimmed. A value of the wrong type, such as "3600" as a string or 1 as a token, is a
    // decoding error and is not treated as missing.
    const Case cases[] = {
        {R"({"accessToken":"a","refreshToken":"r"})", u"a|r|0|absent"_s},
        {R"({"accessToken":"a","refreshToken":"r","expires":null,"isDefaultPassword":null})", u"a|r|0|absent"_s},
        {R"({"accessToken":"a","refreshToken":"r","expires":-5})", u"a|r|0|absent"_s},
        {R"({"accessToken":"a","refreshToken":"r","expires":0.5,"isDefaultPassword":false})", u"a|r|0.5|false"_s},
        {R"({"accessToken":" ","refreshToken":"r","expires":1e12})", u" |r|1e+12|absent"_s},
        {R"({"accessToken":"","refreshToken":"r","expires":3600})", unusable},
        {R"({"accessToken":"a","expires":3600})", unusable},
        {R"({"accessToken":null,"refreshToken":"r"})", unusable},
        {R"({"AccessToken":"a","refreshToken":"r"})", unusable}, // keys match in their exact case
        {R"({"accessToken":"a","refreshToken":"r","expires":"3600"})", u"invalid:"_s},
        {R"({"accessToken":1,"refreshToken":"r"})", u"invalid:"_s},
        {R"(["a","r"])", u"invalid:"_s},
        {"", u"invalid:"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        m_server.on("POST", u"/api/v1/auth/refresh"_s,
                    [c](const RecordedRequest &) { return HttpResponse::json(c.body); });
        QString outcome;
        try {
            outcome = describe(test::runTask(m_service.refresh(origin(), QStringLiteral("r0"))));
        } catch (const VellacorError &error) {
            // Sorts the two kinds of invalid response apart. A detail starting with "Login
            // response" keeps its full message, to be compared with `unusable`; any other
            // non-empty detail comes from the decoder and shrinks to "invalid:". An empty detail
            // also keeps its message and so matches no row.
            const bool decoderDetail = error.kind() == VellacorError::Kind::invalidResponse &&
                !error.detail().isEmpty() && !error.detail().startsWith(QStringLiteral("Login response"));
            outcome = decoderDetail ? QStringLiteral("invalid:") : error.message();
        }
        EXPECT_EQ(outcome, c.expected);
    }
}

TEST_F(URLSessionVellacorServiceTest, ProfileKeysAreOptionalButTyped)
{
    // One key is present and the result must equal a profile with just that member set, so missing
    // keys have to leave their members at the defaults.
    m_server.on("GET", u"/api/v1/koreader-users/me"_s,
                [](const RecordedRequest &) { return HttpResponse::json(R"({"syncWithWebReader":false})"); });
    EXPECT_EQ(test::runTask(m_service.koreaderProfile(origin(), QStringLiteral("tok"))),
              (KOReaderProfile{.syncWithWebReader = false}));

    // A key may be missing, but one that is there must have the right type: "yes" is neither read
    // as true nor skipped.
    m_server.on("GET", u"/api/v1/koreader-users/me"_s,
                [](const RecordedRequest &) { return HttpResponse::json(R"({"syncEnabled":"yes"})"); });
    try {
        test::runTask(m_service.koreaderProfile(origin(), QStringLiteral("tok")));
        ADD_FAILURE() << "a string flag decoded";
    } catch (const VellacorError &error) {
        EXPECT_EQ(error.kind(), VellacorError::Kind::invalidResponse);
        EXPECT_FALSE(error.detail().isEmpty());
    }
}

TEST_F(URLSessionVellacorServiceTest, RedirectsAreFollowedOnlyWithinTheFirstOrigin)
{
    // Answers with a profile that decodes, so a redirect followed here would look like a success
    // with the wrong name. Its request list is the second check, as it shows whether anything, the
    // access token included, was sent to it.
    LocalHttpServer elsewhere; // another port: another origin
    elsewhere.setFallback([](const RecordedRequest &) { return HttpResponse::json(R"({"username":"stolen"})"); });

    m_server.on("GET", u"/api/v1/koreader-users/me"_s,
                [](const RecordedRequest &) { return HttpResponse::redirect(302, "/moved/me"); });
    m_server.on("GET", u"/moved/me"_s,
                [](const RecordedRequest &) { return HttpResponse::json(R"({"username":"ko"})"); });
    EXPECT_EQ(test::runTask(m_service.koreaderProfile(origin(), QStringLiteral("tok"))).username, QStringLiteral("ko"));
    ASSERT_EQ(m_server.requestsTo(QStringLiteral("/moved/me")).size(), 1);
    // The token has to travel along a redirect within the origin, or the second request would
    // arrive unauthorized.
    EXPECT_EQ(m_server.requestsTo(QStringLiteral("/moved/me")).front().header("Authorization"), "Bearer tok");

    // A chain is cut at the hop that leaves the origin, after any hops that stay within it.
    const QByteArray away = elsewhere.url(QStringLiteral("/steal")).toEncoded();
    m_server.on("GET", u"/away"_s, [away](const RecordedRequest &) { return HttpResponse::redirect(302, away); });
    // The chain is now 307 to "/away" on the same server and then 302 to the other one. The
    // expected error is 302, the status of the hop that was not followed, and not the 307 that
    // began the chain.
    m_server.on("GET", u"/api/v1/koreader-users/me"_s,
                [](const RecordedRequest &) { return HttpResponse::redirect(307, "/away"); });
    EXPECT_EQ(outcomeOf(m_service.koreaderProfile(origin(), QStringLiteral("tok"))),
              VellacorError::http(302).message());
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // The same for a download, and for a POST with its body.
    m_server.on("GET", u"/api/v1/books/7/content"_s,
                [away](const RecordedRequest &) { return HttpResponse::redirect(301, away); });
    EXPECT_EQ(outcomeOf(m_service.bookContent(origin(), QStringLiteral("tok"), 7, [](double) {})),
              VellacorError::http(301).message());
    // A 308 asks for the same method and body again, so following it would hand the reading
    // progress to the other server.
    m_server.on("POST", u"/api/v1/books/progress"_s,
                [away](const RecordedRequest &) { return HttpResponse::redirect(308, away); });
    EXPECT_EQ(outcomeOf(m_service.updateProgress(origin(), QStringLiteral("tok"), ReadingProgressUpdate{.bookId = 1})),
              VellacorError::http(308).message());
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_TRUE(downloadFilesLeft().isEmpty());

    // A 307 keeps the method and body within the origin.
    m_server.on("POST", u"/api/v1/books/progress"_s,
                [](const RecordedRequest &) { return HttpResponse::redirect(307, "/v2/progress"); });
    m_server.on("POST", u"/v2/progress"_s, [](const RecordedRequest &) { return HttpResponse::text(204); });
    EXPECT_EQ(outcomeOf(m_service.updateProgress(origin(), QStringLiteral("tok"), ReadingProgressUpdate{.bookId = 9})),
              QStringLiteral("ok"));
    // The paths "/v2/progress" and "/moved/me" are looked up by name because m_server's list also
    // holds the requests of the earlier steps.
    ASSERT_EQ(m_server.requestsTo(QStringLiteral("/v2/progress")).size(), 1);
    EXPECT_EQ(jsonObject(m_server.requestsTo(QStringLiteral("/v2/progress")).front().body).value(u"bookId"_s).toInt(),
              9);

    // A loop within the origin ends instead of running forever.
    m_server.on("GET", u"/loop"_s, [](const RecordedRequest &) { return HttpResponse::redirect(302, "/loop"); });
    m_server.on("GET", u"/api/v1/koreader-users/me"_s,
                [](const RecordedRequest &) { return HttpResponse::redirect(302, "/loop"); });
    try {
        test::runTask(m_service.koreaderProfile(origin(), QStringLiteral("tok")));
        ADD_FAILURE() << "a redirect loop succeeded";
    } catch (const VellacorError &error) {
        // A loop ends as offline and not as http(302), unlike the redirect that leaves the origin.
        // Code that tells these cases apart by kind relies on this difference.
        EXPECT_EQ(error.kind(), VellacorError::Kind::offline);
    }
}

TEST_F(URLSessionVellacorServiceTest, StallsEndOfflineAfterTheTimeoutAndCancellingEndsAsCancellation)
{
    // Both limits are cut to 300 ms, so whichever one applies to an operation, the test ends
    // quickly. The server accepts the requests and never answers, which leaves the timeout as the
    // way out.
    URLSessionVellacorService quick(&m_network, {.request = 300ms, .download = 300ms}, folder());
    m_server.setFallback([](const RecordedRequest &) { return HttpResponse::never(); });
    const QString timedOut = VellacorError::offline(QStringLiteral("The request timed out.")).message();

    EXPECT_EQ(outcomeOf(quick.koreaderProfile(origin(), QStringLiteral("tok"))), timedOut);
    EXPECT_EQ(outcomeOf(quick.thumbnail(origin(), QStringLiteral("tok"), 1)), timedOut);
    EXPECT_EQ(outcomeOf(quick.bookContent(origin(), QStringLiteral("tok"), 1, [](double) {})), timedOut);
    EXPECT_TRUE(downloadFilesLeft().isEmpty());

    // Cancelled by the caller once the server has the request: a cancellation, never offline.
    for (const bool download : {false, true}) {
        SCOPED_TRACE(download);
        // The lambda below holds a copy of the source, and cancelling through the copy has to
        // reach the tokens handed out by the original. The calls use m_service and not `quick`, so
        // the 300 ms limit cannot end them first.
        CancellationSource source;
        QMetaObject::Connection connection =
            QObject::connect(&m_server, &LocalHttpServer::requestReceived, [source] { source.cancel(); });
        if (download)
            EXPECT_THROW(test::runTask(m_service.bookContent(
                             origin(), QStringLiteral("tok"), 1, [](double) {}, source.token())),
                         CancellationError);
        else
            EXPECT_THROW(test::runTask(m_service.enableKoreaderSync(origin(), QStringLiteral("tok"), source.token())),
                         CancellationError);
        // The connection has no receiver object whose end would remove it. Left in place, it would
        // fire again for the requests of the next round.
        QObject::disconnect(connection);
        EXPECT_TRUE(downloadFilesLeft().isEmpty());
    }

    // Cancelled before it starts: nothing is sent.
    const auto sent = m_server.requests().size();
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(test::runTask(m_service.refresh(origin(), QStringLiteral("r"), cancelled.token())), CancellationError);
    EXPECT_EQ(m_server.requests().size(), sent);
}

TEST_F(URLSessionVellacorServiceTest, TransportFailuresAreOffline)
{
    // The connection closes partway through the 1000 bytes. The bytes that did arrive must not be
    // returned as a book.
    m_server.on("GET", u"/api/v1/books/1/content"_s,
                [](const RecordedRequest &) { return HttpResponse::closedMidBody(QByteArray(1000, 'x'), 100); });
    // Runs the download with and without a progress callback, since the two are handled
    // differently; both must report the broken connection as offline and leave no temporary file.
    for (const bool withProgress : {false, true}) {
        SCOPED_TRACE(withProgress);
        DownloadProgress progress = withProgress ? DownloadProgress([](double) {}) : DownloadProgress();
        try {
            test::runTask(m_service.bookContent(origin(), QStringLiteral("tok"), 1, progress));
            ADD_FAILURE() << "a cut-off download succeeded";
        } catch (const VellacorError &error) {
            EXPECT_EQ(error.kind(), VellacorError::Kind::offline);
            EXPECT_FALSE(error.detail().isEmpty());
        }
        EXPECT_TRUE(downloadFilesLeft().isEmpty());
    }

    // Nobody listens on a port the closed server held.
    QUrl closed;
    {
        // The server lives in this inner block so that it is gone, and its port with it, before
        // login runs. The address is copied out first.
        LocalHttpServer gone;
        closed = gone.baseUrl();
    }
    try {
        test::runTask(m_service.login(closed, QStringLiteral("u"), QStringLiteral("p")));
        ADD_FAILURE() << "reached a closed port";
    } catch (const VellacorError &error) {
        EXPECT_EQ(error.kind(), VellacorError::Kind::offline);
    }
}

TEST_F(URLSessionVellacorServiceTest, AJsonAnswerIsReadUpTo32MiBAndALongerOneIsInvalid)
{
    // A page of one row, padded to `size` bytes.
    const auto pageOf = [](qsizetype size) {
        // The frame is 29 bytes of head and 2 of tail, so a page of 100 bytes gets 69 filler
        // characters. `size` must be at least 31. The result is valid JSON at any such length,
        // which leaves the length as the sole reason for a refusal.
        const QByteArray head = R"({"content":[{"id":7}],"pad":")";
        const QByteArray tail = R"("})";
        return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
    };
    const QString tooLarge = u"Vellacor returned an invalid response. The answer is too large."_s;
    const QByteArray atTheLimit = pageOf(kJsonAnswerLimit);
    const QByteArray beyond = pageOf(kJsonAnswerLimit + 1);
    // Announces 104857600 bytes, which is 100 MiB, but hands the server a body of a single
    // character.
    HttpResponse announcedButNeverSent = answer(200, "{", {{"Content-Length", "104857600"}});
    // The limit itself is still accepted and one byte more is refused, whether or not the length
    // is known beforehand. The chunked row is framed by hand: the size in hexadecimal, the data,
    // then a chunk of size 0 that ends the body. There the excess can be noticed only while
    // reading.
    const struct {
        const char *label;
        HttpResponse response;
        QString outcome;
    } cases[] = {
        {"exactly at the limit", answer(200, atTheLimit), u"ok"_s},
        {"one byte beyond, its length announced", answer(200, beyond), tooLarge},
        {"one byte beyond, without a length",
         answer(200, QByteArray::number(beyond.size(), 16) + "\r\n" + beyond + "\r\n0\r\n\r\n",
                {{"Transfer-Encoding", "chunked"}}),
         tooLarge},
        // Refused by what it announces, without waiting for a body that never comes.
        {"100 MB announced", announcedButNeverSent, tooLarge},
    };
    const BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 50);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        m_server.on("GET", u"/api/v1/app/books"_s,
                    [response = c.response](const RecordedRequest &) { return response; });
        EXPECT_EQ(outcomeOf(m_service.books(origin(), QStringLiteral("tok"), query, 0)), c.outcome);
    }
}

// A LocalHttpServer with a thread of its own, so that it goes on sending while the client's
// thread is busy. What the test asks of it runs on that thread.
class ServerOnItsOwnThread {
public:
    explicit ServerOnItsOwnThread(test::HttpHandler handler)
    {
        // The move has to come before start and from the thread that owns the object, which is
        // still the constructing one. Deletion is tied to the thread's end, because m_home belongs
        // to that thread from here on.
        m_home->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_home, &QObject::deleteLater);
        m_thread.start();
        // The server is created inside the call so that it and its sockets belong to the new
        // thread, whose event loop serves them. Taking `handler` by reference is fine, as call
        // returns after the work is done.
        call([this, &handler] {
            m_server = new LocalHttpServer;
            m_server->setFallback(std::move(handler));
            m_baseUrl = m_server->baseUrl();
        });
    }
    ServerOnItsOwnThread(const ServerOnItsOwnThread &) = delete;
    ServerOnItsOwnThread &operator=(const ServerOnItsOwnThread &) = delete;
    ~ServerOnItsOwnThread()
    {
        // The order matters. The server is deleted on its own thread while that thread's event
        // loop still runs; then the loop is told to stop and waited for. Destroying a QThread that
        // is still running would abort the program.
        call([this] { delete m_server; });
        m_thread.quit();
        m_thread.wait();
    }

    // Read without going to the other thread: the constructor waited until it was written, and it
    // does not change afterwards.
    QUrl baseUrl() const { return m_baseUrl; }
    qint64 bytesSent()
    {
        return call([this] { return m_server->bytesSent(); });
    }
    int clientDisconnectCount()
    {
        return call([this] { return m_server->clientDisconnectCount(); });
    }
    // Lets the answers held by `hold` go, on the server's thread.
    void release(const std::shared_ptr<test::HeldReplies> &hold)
    {
        call([&hold] { hold->release(); });
    }
    // Runs `work` on `context`'s thread each time the server has received a request.
    template<typename Work>
    void onRequest(QObject *context, Work work)
    {
        // The signal is emitted on the server's thread while `context` lives on another, so Qt
        // queues the call for the context's thread. The server therefore does not wait for `work`
        // and goes on sending while it runs.
        call([&] { QObject::connect(m_server, &LocalHttpServer::requestReceived, context, work); });
    }

private:
    // Runs `work` on the server's thread and waits for it, which is why callers may capture locals
    // by reference. It must not be called from the server's own thread, for instance inside a
    // handler, as that thread would then wait for itself. A result type needs a default value,
    // which `work` overwrites.
    template<typename Work>
    std::invoke_result_t<Work> call(Work work)
    {
        using Result = std::invoke_result_t<Work>;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(m_home, work, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                m_home, [&] { result = work(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    QThread m_thread;
    // Has no parent, because an object with a parent cannot be moved to another thread. It exists
    // to give call a target that lives there.
    QObject *m_home = new QObject;
    LocalHttpServer *m_server = nullptr;
    QUrl m_baseUrl;
};

// The largest buffer the kernel lets a TCP socket grow to for receiving ("tcp_rmem") or sending
// ("tcp_wmem"): the third of the file's three numbers.
qint64 largestSocketBuffer(const QString &name)
{
    // A file holding "4096 131072 6291456" gives 6291456; simplified turns the tabs between the
    // numbers into single spaces before the split. If the file cannot be read or does not hold
    // three numbers the result is 0, and the caller's bound shrinks accordingly.
    QFile file(QStringLiteral("/proc/sys/net/ipv4/") + name);
    const QList<QByteArray> sizes =
        file.open(QIODevice::ReadOnly) ? file.readAll().simplified().split(' ') : QList<QByteArray>();
    return sizes.size() == 3 ? sizes[2].toLongLong() : 0;
}

// A server that answers without end, with no length to refuse it by, is cut off near the cap,
// even while the window is too busy to read: the client stops taking the answer from the
// network until it is read, so the server has to wait. What the server gets onto the network
// before the client hangs up is the cap and what the connection holds in flight: the sending
// socket's buffer, and the receiving one's twice over (Qt takes what has arrived off the socket
// in one go, and the kernel fills the buffer again).
//
// The answer starts once the window has handed its request over whole: Qt's network thread
// learns how much it may hold ahead only after it has started the request, so an answer that
// came before (the window's thread preempted right after starting it) would be taken without
// that bound, whatever the client does.
TEST_F(URLSessionVellacorServiceTest, AnAnswerWithoutEndIsCutOffNearTheCap)
{
    // With a largest receive buffer of 6 MiB and a largest send buffer of 4 MiB this is 2 * 6 + 4
    // + 4 = 20 MiB on top of the cap. The last 4 MiB are a fixed allowance.
    const qint64 inFlight =
        2 * largestSocketBuffer(u"tcp_rmem"_s) + largestSocketBuffer(u"tcp_wmem"_s) + 4 * 1024 * 1024;
    const qint64 bound = kJsonAnswerLimit + inFlight;
    const QString tooLarge = u"Vellacor returned an invalid response. The answer is too large."_s;
    const BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 50);
    // A request without a body and one with a body, which Qt starts differently.
    const struct {
        const char *label;
        std::function<QString(URLSessionVellacorService &, const QUrl &)> run;
    } requests[] = {
        {"a list of books",
         [&query](URLSessionVellacorService &service, const QUrl &origin) {
             return outcomeOf(service.books(origin, QStringLiteral("tok"), query, 0));
         }},
        {"a sign-in",
         [](URLSessionVellacorService &service, const QUrl &origin) {
             return outcomeOf(service.login(origin, QStringLiteral("u"), QStringLiteral("p")));
         }},
    };
    for (const auto &request : requests) {
        // Both forms leave out the length, so the client cannot refuse the answer by its headers
        // and has to count what it reads.
        for (const bool chunked : {true, false}) {
            SCOPED_TRACE(request.label);
            SCOPED_TRACE(chunked ? "chunked" : "until the connection closes");
            // Shared between the handler, which attaches it to the answer on the server's thread,
            // and the window's callback, which releases it. Until then the request is received but
            // not answered.
            const auto handedOver = std::make_shared<test::HeldReplies>();
            ServerOnItsOwnThread server([chunked, handedOver](const RecordedRequest &) {
                HttpResponse endless = HttpResponse::endlessly(QByteArray(64 * 1024, 'x'), chunked);
                endless.hold = handedOver;
                return endless;
            });
            // The window is busy from the request on, until the server has sent past the bound
            // or has been able to send nothing more for a while. Its thread comes here only once
            // the request has been handed over.
            QObject window;
            // Runs on the test's thread inside runTask's event loop and blocks it, so the client
            // cannot read meanwhile. The release has to come first; without it the server would
            // have nothing to send and the loop would just wait out the quiet period.
            server.onRequest(&window, [&server, bound, handedOver] {
                server.release(handedOver);
                const auto quiet = test::scaledDeadline(300ms);
                qint64 sent = server.bytesSent();
                QElapsedTimer sinceProgress;
                sinceProgress.start();
                // A client that holds back stalls the server, and the loop ends after the quiet
                // time without new bytes, 300 ms before scaling. A client that buffers without
                // limit lets the count pass the bound, which ends the loop at once and then fails
                // the check below. Each new byte count restarts the clock, so a slow but steady
                // transfer is not mistaken for a stall.
                while (sent <= bound && sinceProgress.elapsed() < quiet.count()) {
                    QThread::msleep(10);
                    if (const qint64 now = server.bytesSent(); now != sent) {
                        sent = now;
                        sinceProgress.restart();
                    }
                }
            });
            EXPECT_EQ(request.run(m_service, server.baseUrl()), tooLarge);
            // Waits for the client to hang up before the total is read, since the server could
            // still be sending until then.
            EXPECT_TRUE(test::waitFor([&server] { return server.clientDisconnectCount() == 1; }));
            EXPECT_LE(server.bytesSent(), bound);
        }
    }
}

TEST_F(URLSessionVellacorServiceTest, CoverFallsBackToTheThumbnailOnlyWhenItGivesNothing)
{
    struct Case {
        int coverStatus;
        QByteArray coverBody;
        int thumbnailStatus;
        QByteArray thumbnailBody;
        QString expected;
        int thumbnailRequests;
    };
    // A 404 or an empty 200 for the cover leads to a second request, for the thumbnail. Other
    // errors, such as 500 and 401, are reported at once, even though a thumbnail is there to be
    // had. If the thumbnail is missing or empty too, the result is no picture and no error, but a
    // 403 from it is passed on.
    const Case cases[] = {
        {200, "COVER", 200, "THUMB", u"COVER"_s, 0},
        {404, "missing", 200, "THUMB", u"THUMB"_s, 1},
        {200, "", 404, "", u"none"_s, 1},
        {200, "", 200, "", u"none"_s, 1},
        {500, "", 200, "THUMB", VellacorError::server(500).message(), 0},
        {401, "", 200, "THUMB", VellacorError::authenticationRequired().message(), 0},
        {404, "", 403, "", VellacorError::forbidden().message(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.coverStatus);
        LocalHttpServer server;
        server.on("GET", u"/api/v1/media/book/5/cover"_s,
                  [c](const RecordedRequest &) { return HttpResponse::text(c.coverStatus, c.coverBody); });
        server.on("GET", u"/api/v1/media/book/5/thumbnail"_s,
                  [c](const RecordedRequest &) { return HttpResponse::text(c.thumbnailStatus, c.thumbnailBody); });
        QString outcome;
        try {
            outcome = describe(test::runTask(m_service.thumbnail(server.baseUrl(), QStringLiteral("tok"), 5)));
        } catch (const VellacorError &error) {
            outcome = error.message();
        }
        EXPECT_EQ(outcome, c.expected);
        // The count shows whether the second request was made at all. The picture alone would not,
        // as a thumbnail fetched needlessly and thrown away gives the same outcome.
        EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/media/book/5/thumbnail")).size(), c.thumbnailRequests);
    }
}

TEST_F(URLSessionVellacorServiceTest, FileNameComesFromContentDisposition)
{
    struct Case {
        QByteArray header;
        std::optional<QString> expected;
    };
    // A "filename*" value is a character set, an optional language and percent-encoded bytes,
    // parted by single quotes. So UTF-8'en'%E2%82%AC.pdf is the bytes E2 82 AC, the euro sign, and
    // in ISO-8859-1 the single byte E9 is "é". A plain "filename" is not percent-decoded: %41.epub
    // stays as it is. Of two plain names the first counts, and an empty value counts as none.
    const Case cases[] = {
        {R"(attachment; filename="Dune.epub")", QStringLiteral("Dune.epub")},
        {R"(attachment; FILENAME=report.pdf)", QStringLiteral("report.pdf")},
        {R"(attachment; filename*=UTF-8''Caf%C3%A9.epub)", QStringLiteral("Café.epub")},
        {R"(attachment; filename*=utf-8''a%20b.pdf)", QStringLiteral("a b.pdf")},
        {R"(attachment; filename*=UTF-8'en'%E2%82%AC.pdf)", QStringLiteral("€.pdf")},
        // A readable "filename*" wins over "filename", wherever it stands.
        {R"(attachment; filename="a.epub"; filename*=UTF-8''b.epub)", QStringLiteral("b.epub")},
        {R"(attachment; filename*=UTF-8''b.epub; filename="a.epub")", QStringLiteral("b.epub")},
        {R"(attachment; filename=""; filename*=UTF-8''b.epub)", QStringLiteral("b.epub")},
        {R"(attachment; filename*=""; filename="a.epub")", QStringLiteral("a.epub")},
        {R"(attachment; filename*=; filename="a.epub")", QStringLiteral("a.epub")},
        // ISO-8859-1 is decoded; any other character set gives way to "filename".
        {R"(attachment; filename*=iso-8859-1'en'x%20y.epub)", QStringLiteral("x y.epub")},
        {R"(attachment; filename*=ISO-8859-1''Caf%E9.epub; filename="Cafe.epub")", QStringLiteral("Café.epub")},
        {R"(attachment; filename*=windows-1252''Caf%E9.epub; filename="Cafe.epub")", QStringLiteral("Cafe.epub")},
        {R"(attachment; filename*=windows-1252''Caf%E9.epub)", std::nullopt},
        // Quoted strings hold ";" and backslash escapes.
        {R"(attachment; filename="a;b.epub")", QStringLiteral("a;b.epub")},
        {R"(attachment; filename="a;b.epub"; size=12)", QStringLiteral("a;b.epub")},
        {R"(attachment; filename="Tom \"Jr\".epub")", QStringLiteral("Tom \"Jr\".epub")},
        {R"(attachment; filename="back\\slash.epub")", QStringLiteral("back\\slash.epub")},
        {R"(attachment; filename="unterminated.epub)", QStringLiteral("unterminated.epub")},
        {R"(attachment; filename = "a.epub")", QStringLiteral("a.epub")},
        {R"(attachment; filename="x.epub"; filename="y.epub")", QStringLiteral("x.epub")},
        {R"(attachment; filename=%41.epub)", QStringLiteral("%41.epub")},
        {R"(attachment; filename=)", std::nullopt},
        {R"(attachment; filename=; filename*=UTF-8''c.pdf)", QStringLiteral("c.pdf")},
        // A UTF-8 value whose escapes do not decode is taken as sent, unless there is a plain name.
        {R"(attachment; filename*=UTF-8''bad%ZZ.epub)", QStringLiteral("bad%ZZ.epub")},
        {R"(attachment; filename*=UTF-8''%FF.epub)", QStringLiteral("%FF.epub")},
        {R"(attachment; filename*=UTF-8''%FF.epub; filename="good.epub")", QStringLiteral("good.epub")},
        {"inline", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        m_server.on("GET", u"/api/v1/books/3/content"_s, [c](const RecordedRequest &) {
            return HttpResponse::text(200, "BOOK").withHeader("Content-Disposition", c.header);
        });
        const DownloadedBookFile file = test::runTask(m_service.bookContent(origin(), QStringLiteral("tok"), 3));
        EXPECT_EQ(file.fileName, c.expected);
        // A header without a usable name must not cost the reader the book: the content arrives in
        // every row.
        EXPECT_EQ(file.data, "BOOK");
    }
}

TEST_F(URLSessionVellacorServiceTest, DownloadWithProgressGoesThroughATemporaryFileThatIsAlwaysRemoved)
{
    // The callback takes the lock while it adds to the two lists. The checks read them without it,
    // which is sound because runTask has returned by then. The mutex also makes the type
    // impossible to copy, so it is passed by reference.
    struct Observed {
        std::mutex lock;
        std::vector<double> values;
        QStringList filesSeen;
    };
    const QByteArray book = QByteArray(200, 'b');
    // Expects the prefix followed by a UUID in capital letters, without braces and without an
    // extension.
    const QRegularExpression temporaryName(
        QStringLiteral("^tobrin-book-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

    // Serves `response` for book 8, downloads it and returns the book or the error message as
    // text. The callback also lists the folder at each report, which is how the test sees the
    // temporary file while the transfer is under way.
    auto download = [&](HttpResponse response, Observed &observed) -> QString {
        m_server.on("GET", u"/api/v1/books/8/content"_s, [response](const RecordedRequest &) { return response; });
        const QString temporary = folder();
        DownloadProgress progress = [&observed, temporary](double value) {
            std::lock_guard guard(observed.lock);
            observed.values.push_back(value);
            observed.filesSeen += QDir(temporary).entryList({QStringLiteral("tobrin-book-*")}, QDir::Files);
        };
        try {
            return describe(test::runTask(m_service.bookContent(origin(), QStringLiteral("tok"), 8, progress)));
        } catch (const VellacorError &error) {
            return error.message();
        }
    };

    {
        SCOPED_TRACE("announced length, sent in four pieces");
        Observed observed;
        // 200 bytes in pieces of 50 with a pause between them give the client the chance to report
        // fractions, for example 50 / 200 = 0.25. The checks ask for at least one value strictly
        // between 0 and 1 and for rising order, but not for exact steps, since the network may
        // join pieces.
        EXPECT_EQ(download(answer(200, book, {{"Content-Type", "application/pdf"}}).inPieces(50, 150ms), observed),
                  QString::fromLatin1(book) + QStringLiteral("|none|application/pdf"));
        ASSERT_FALSE(observed.values.empty());
        EXPECT_TRUE(std::is_sorted(observed.values.begin(), observed.values.end()));
        EXPECT_THAT(observed.values, ::testing::Contains(::testing::AllOf(::testing::Gt(0.0), ::testing::Lt(1.0))));
        EXPECT_THAT(observed.values, ::testing::Each(::testing::AllOf(::testing::Ge(0.0), ::testing::Le(1.0))));
        EXPECT_EQ(observed.values.back(), 1.0);
        ASSERT_FALSE(observed.filesSeen.isEmpty());
        EXPECT_TRUE(temporaryName.match(observed.filesSeen.front()).hasMatch())
            << observed.filesSeen.front().toStdString();
        EXPECT_TRUE(downloadFilesLeft().isEmpty());
    }
    {
        SCOPED_TRACE("no announced length: only the final 1.0");
        Observed observed;
        // One chunk of 4 bytes and the closing chunk. Without a total there is no fraction to work
        // out, so the single report is the 1.0 at the end.
        const HttpResponse chunked = answer(200, "4\r\nBOOK\r\n0\r\n\r\n", {{"Transfer-Encoding", "chunked"}});
        EXPECT_EQ(download(chunked, observed), QStringLiteral("BOOK|none|none"));
        EXPECT_EQ(observed.values, std::vector<double>{1.0});
        EXPECT_TRUE(downloadFilesLeft().isEmpty());
    }
    {
        SCOPED_TRACE("an error answer's body is downloaded too, then refused by its status");
        Observed observed;
        // Progress reaches 1.0 here although the call fails, because the status is judged after
        // the body has arrived. A caller must not take 1.0 as a sign of success.
        EXPECT_EQ(download(HttpResponse::text(404, "no such book"), observed), VellacorError::notFound().message());
        ASSERT_FALSE(observed.values.empty());
        EXPECT_EQ(observed.values.back(), 1.0);
        EXPECT_TRUE(downloadFilesLeft().isEmpty());
    }
    {
        SCOPED_TRACE("an empty book");
        Observed observed;
        // A success status with no content is an error and not an empty book, and the temporary
        // file made for it is removed as well.
        EXPECT_EQ(download(answer(200, {}), observed),
                  VellacorError::invalidResponse(QStringLiteral("Vellacor returned an empty book file.")).message());
        EXPECT_TRUE(downloadFilesLeft().isEmpty());
    }
    {
        SCOPED_TRACE("a redirect within the origin: only the final body is the book");
        Observed observed;
        m_server.on("GET", u"/elsewhere/8"_s, [](const RecordedRequest &) { return answer(200, "MOVED"); });
        // The redirect answer has a content type and the final one has none. The expected "none"
        // shows that headers of the first hop do not leak into the result.
        EXPECT_EQ(
            download(HttpResponse::redirect(302, "/elsewhere/8").withHeader("Content-Type", "text/html"), observed),
            QStringLiteral("MOVED|none|none"));
        EXPECT_TRUE(downloadFilesLeft().isEmpty());
    }
}

TEST_F(URLSessionVellacorServiceTest, ADownloadThatDoesNotFitItsTemporaryFolderSaysThereIsNoSpace)
{
    m_server.on("GET", u"/api/v1/books/8/content"_s,
                [](const RecordedRequest &) { return HttpResponse::text(200, QByteArray(20 * 1024, 'b')); });
    // Goes through the kinds of full disk this machine can provide; where there are none, the loop
    // has nothing to run.
    for (const test::FullDisk::Kind kind : test::FullDisk::available(pathIn(QStringLiteral("probe")))) {
        test::FullDisk disk(kind, pathIn(QStringLiteral("disk-%1").arg(int(kind))));
        SCOPED_TRACE(disk.name());
        ASSERT_TRUE(disk.ready());
        URLSessionVellacorService service(&m_network, {}, disk.folder());
        // Filled after the service is set up and before the download starts, so that the 20 KiB of
        // the book have nowhere to go.
        disk.fill();
        try {
            test::runTask(service.bookContent(origin(), QStringLiteral("tok"), 8, [](double) {}));
            ADD_FAILURE() << "a download was read back from a full disk";
        } catch (const BookLibraryError &error) {
            // The server is not to blame.
            EXPECT_EQ(error.message(),
                      u"Could not save the book on this device. There is not enough space on this "
                      u"device to save the download."_s);
        }
        EXPECT_EQ(QDir(disk.folder()).entryList({QStringLiteral("tobrin-book-*")}, QDir::Files), QStringList());
        disk.makeRoom();
    }
}

TEST_F(URLSessionVellacorServiceTest, DownloadThatCannotCreateItsTemporaryFileFailsWithoutSending)
{
    // The folder does not exist, yet building the service must succeed; the failure belongs to the
    // download.
    URLSessionVellacorService service(&m_network, {}, pathIn(QStringLiteral("missing/folder")));
    m_server.on("GET", u"/api/v1/books/8/content"_s,
                [](const RecordedRequest &) { return HttpResponse::text(200, "B"); });
    try {
        test::runTask(service.bookContent(origin(), QStringLiteral("tok"), 8, [](double) {}));
        ADD_FAILURE() << "downloaded without a temporary file";
    } catch (const VellacorError &error) {
        EXPECT_EQ(error.kind(), VellacorError::Kind::invalidResponse);
    }
    // Shows the order inside the download: the temporary file is opened before the request is
    // sent, so the server is not asked for a book that could not be stored.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

} // namespace
} // namespace tobrin
