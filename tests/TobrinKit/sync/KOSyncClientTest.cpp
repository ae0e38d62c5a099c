/*
 * Runs the sync client against an HTTP server on this machine and checks both sides of an
 * exchange: the request as the server recorded it and what the call ended with. outcomeOf carries
 * a call to its end and turns its value or a known exception into one variant, so that tables can
 * hold results and failures alike. The fixture makes a new client for each call, so what lasts
 * between calls lies in the shared server, network manager, preferences and clock. The tests keep
 * apart endings that callers must not confuse: a refused sign-in, another HTTP status, a timeout,
 * a cancellation and a broken connection.
 */
#include "sync/KOSyncClient.h"

#include "model/IsCancellationError.h"
#include "model/NetworkRequestError.h"
#include "model/VellacorError.h"
#include "support/LocalHttpServer.h"
#include "support/RunTask.h"
#include "sync/KOSyncError.h"
#include "sync/TobrinDevice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::HttpResponse;
using test::LocalHttpServer;
using test::RecordedRequest;
using test::runTask;

// The key is distinctive, so finding it in an error text cannot be chance.
const KOSyncCredentials kCredentials{QStringLiteral("reader"), QStringLiteral("5f933566e6a228758725650790720349")};
const QString kProgressPath = QStringLiteral("/api/koreader/syncs/progress");

// What a call ended with: its value, or the failure it threw.
template<typename T>
using Outcome = std::variant<T, VellacorError, KOSyncError, JsonError, NetworkRequestError, CancellationError>;
// A task without a result has no value to put in the variant, so monostate marks its success.
template<typename T>
using OutcomeOf = Outcome<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// Catches the failure types that Outcome lists; another exception passes through and fails the
// test. A new failure type therefore has to be added both there and here.
template<typename T>
OutcomeOf<T> outcomeOf(QCoro::Task<T> task)
{
    try {
        // A void result cannot be returned as a variant, so the choice is made at compile time and
        // the branch that would not compile is dropped.
        if constexpr (std::is_void_v<T>) {
            runTask(std::move(task));
            return std::monostate{};
        } else {
            return runTask(std::move(task));
        }
    } catch (const VellacorError &error) {
        return error;
    } catch (const KOSyncError &error) {
        return error;
    } catch (const JsonError &error) {
        return error;
    } catch (const NetworkRequestError &error) {
        return error;
    } catch (const CancellationError &error) {
        return error;
    }
}

// No failure may carry the sync key.
template<typename V>
void expectNoSecretIn(const V &outcome)
{
    std::visit(
        [](const auto &value) {
            // Plain values have no what(), so only exceptions are looked into. The decay matters:
            // value is a const reference, and is_base_of is false for reference types, so without
            // it the check would be skipped for every failure without a word.
            if constexpr (std::is_base_of_v<std::exception, std::decay_t<decltype(value)>>) {
                EXPECT_FALSE(QString::fromUtf8(value.what()).contains(kCredentials.userkey)) << value.what();
            }
        },
        outcome);
}

class KOSyncClientTest : public ::testing::Test {
protected:
    // The client gets a pointer to the fixture's network manager and shares its preferences and
    // clock, so a device identifier stored by one client is there for the next.
    KOSyncClient client(std::chrono::milliseconds timeout = KOSyncClient::defaultTimeout)
    {
        return KOSyncClient(&m_network, m_preferences, m_clock, timeout);
    }

    // The default digest matches the /doc routes that the tests register.
    Outcome<std::optional<KOProgress>> pull(QString digest = QStringLiteral("doc"))
    {
        return outcomeOf(client().pull(m_server.baseUrl(), kCredentials, std::move(digest)));
    }

    // Declared before the network manager and so destroyed after it: the manager goes while the
    // server still stands.
    LocalHttpServer m_server;
    QNetworkAccessManager m_network;
    std::shared_ptr<MemoryPreferenceStore> m_preferences = std::make_shared<MemoryPreferenceStore>();
    // The .9 makes cutting and rounding give different seconds, which the push test relies on.
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(750000000.9);
};

TEST_F(KOSyncClientTest, PullSendsTheSyncHeadersAndTheDigestAsOneSegment)
{
    // Answers whatever path is asked for, so a wrongly built one shows up in the comparison below
    // and not as a 404.
    m_server.setFallback([](const RecordedRequest &) { return HttpResponse::json(R"({"percentage":0.5})"); });
    // An origin with a path keeps it as the prefix; "/" and "?" in a digest never split it.
    const QUrl origin = m_server.url(QStringLiteral("/library"));
    runTask(client().pull(origin, kCredentials, QStringLiteral("ab/c?d e")));

    ASSERT_EQ(m_server.requests().size(), 1);
    const RecordedRequest &request = m_server.requests().first();
    EXPECT_EQ(request.method, QByteArray("GET"));
    // "/" becomes %2F, "?" becomes %3F and the blank %20, which keeps the digest in one segment. A
    // bare "?" would have moved the rest into the query, checked to be empty next.
    EXPECT_EQ(request.path, QStringLiteral("/library/api/koreader/syncs/progress/ab%2Fc%3Fd%20e"));
    EXPECT_TRUE(request.rawQuery.isEmpty());
    EXPECT_EQ(request.header("x-auth-user"), QByteArray("reader"));
    EXPECT_EQ(request.header("x-auth-key"), kCredentials.userkey.toUtf8());
    EXPECT_EQ(request.header("Accept"), QByteArray("application/vnd.koreader.v1+json"));
    // The two x-auth headers are the whole sign-in here.
    EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST_F(KOSyncClientTest, PullMapsTheEndpointsAnswer)
{
    // Fields not given stay unset, so the comparison also fails if the client fills one in.
    const auto position = [](double percentage, std::optional<QString> progress = std::nullopt) {
        KOProgress expected;
        expected.percentage = percentage;
        expected.progress = std::move(progress);
        return expected;
    };
    KOProgress full = position(0.455, QStringLiteral("17"));
    full.device = QStringLiteral("Kobo");
    full.deviceID = QStringLiteral("K-1");
    // The answer counts seconds from 1970 and KOProgress from 2001: 1700000000 - 978307200 =
    // 721692800.
    full.timestamp = 1700000000.0 - kReferenceDateUnixSeconds;
    full.document = QStringLiteral("doc");

    struct Case {
        const char *name;
        HttpResponse response;
        Outcome<std::optional<KOProgress>> expected;
    };
    // Values above 1 are percent: 45.5 becomes 0.455, while 0.42 and 1 stay, so 1 means the whole
    // book and not one percent; 150 ends at 1 and -3 at 0. The position is progress unless that is
    // empty or holds a CFI in either case, then the xpointer, else none. A 404, an empty object
    // and a null percentage mean "no position yet", whereas an empty body is a decoding failure
    // even with a 204.
    const Case cases[] = {
        {"unknown document", HttpResponse::text(404, "not found"), std::nullopt},
        {"empty object", HttpResponse::json("{}"), std::nullopt},
        {"null percentage", HttpResponse::json(R"({"percentage":null,"progress":"3"})"), std::nullopt},
        {"percent with a page",
         HttpResponse::json(R"({"percentage":45.5,"progress":"17","xpointer":"/body/x","device":"Kobo",)"
                            R"("device_id":"K-1","timestamp":1700000000,"document":"doc","extra":[1]})"),
         full},
        {"fraction kept", HttpResponse::json(R"({"percentage":0.42})"), position(0.42)},
        {"one is whole", HttpResponse::json(R"({"percentage":1})"), position(1)},
        {"above 100 clamps", HttpResponse::json(R"({"percentage":150})"), position(1)},
        {"negative clamps", HttpResponse::json(R"({"percentage":-3})"), position(0)},
        {"EPUB progress gives way to the xpointer",
         HttpResponse::json(
             R"json({"percentage":0.3,"progress":"epubcfi(/6/2)","xpointer":"/body/DocFragment[3]"})json"),
         position(0.3, QStringLiteral("/body/DocFragment[3]"))},
        {"CFI in capitals is no position", HttpResponse::json(R"({"percentage":0.3,"progress":"/x/CFI/1"})"),
         position(0.3)},
        {"empty progress skipped", HttpResponse::json(R"({"percentage":0.3,"progress":"","xpointer":"12"})"),
         position(0.3, QStringLiteral("12"))},
        {"null device identifier", HttpResponse::json(R"({"percentage":0.3,"device_id":null})"), position(0.3)},
        {"percentage as a string", HttpResponse::json(R"({"percentage":"45.5"})"), JsonError(QString())},
        {"empty 200", HttpResponse::text(200), JsonError(QString())},
        {"empty 204", HttpResponse::text(204), JsonError(QString())},
        {"server failure", HttpResponse::text(500, "oops"), VellacorError::http(500)},
        // The endpoint's refusal is its own, never the session's lost sign-in.
        {"rejected key", HttpResponse::text(401), KOSyncError::refused(401)},
        {"forbidden", HttpResponse::text(403), KOSyncError::refused(403)},
        {"other status", HttpResponse::text(409), VellacorError::http(409)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse response = c.response;
        // Registering the route again replaces the answer of the previous case.
        m_server.on("GET", kProgressPath + QStringLiteral("/doc"),
                    [response](const RecordedRequest &) { return response; });
        const Outcome<std::optional<KOProgress>> outcome = pull();
        // The index tells which kind of ending it was. It has to be an assertion, since std::get
        // below throws when the kinds differ. For a JsonError the kind is all that is compared,
        // not its text.
        ASSERT_EQ(outcome.index(), c.expected.index());
        if (const auto *value = std::get_if<std::optional<KOProgress>>(&outcome)) {
            EXPECT_EQ(*value, std::get<std::optional<KOProgress>>(c.expected));
        }
        if (const auto *error = std::get_if<VellacorError>(&outcome)) {
            EXPECT_EQ(*error, std::get<VellacorError>(c.expected));
        }
        if (const auto *error = std::get_if<KOSyncError>(&outcome)) {
            EXPECT_EQ(*error, std::get<KOSyncError>(c.expected));
            // Both refusals, 401 and 403, carry this one message.
            EXPECT_EQ(error->message(),
                      u"KOReader sync refused this device’s sign-in; positions still go to Vellacor."_s);
        }
        expectNoSecretIn(outcome);
    }
}

TEST_F(KOSyncClientTest, PushSendsTheBodyWithItsDefaults)
{
    // The body is not JSON and the status is not 200: a push is judged by its success status and
    // must not depend on reading the answer.
    m_server.on("PUT", kProgressPath, [](const RecordedRequest &) { return HttpResponse::json("garbage", 202); });

    KOProgress given;
    given.percentage = 0.123456;
    given.progress = QStringLiteral("12");
    given.device = QStringLiteral("Desk");
    given.deviceID = QStringLiteral("D-1");
    given.timestamp = -kReferenceDateUnixSeconds - 1.5; // 1.5 seconds before 1970
    given.document = QStringLiteral("abc");

    KOProgress bare;
    bare.percentage = 0.5;
    bare.document = QStringLiteral("abc");

    struct Case {
        const char *name;
        KOProgress progress;
        QJsonObject body;
    };
    // Times are cut toward zero: -1.5 becomes -1, where rounding down would give -2, and 978307200
    // + 750000000.9 becomes 1728307200. Without a progress text the fraction is sent in its place
    // with four decimals, so 0.5 gives "0.5000", while percentage itself goes out unrounded, as
    // 0.123456 shows.
    const Case cases[] = {
        {"all given", given,
         QJsonObject{{u"document"_s, u"abc"_s},
                     {u"progress"_s, u"12"_s},
                     {u"percentage"_s, 0.123456},
                     {u"device"_s, u"Desk"_s},
                     {u"device_id"_s, u"D-1"_s},
                     {u"timestamp"_s, qint64(-1)}}},
        // The clock says 750000000.9 seconds after 2001: whole seconds since 1970, cut.
        {"defaults", bare,
         QJsonObject{{u"document"_s, u"abc"_s},
                     {u"progress"_s, u"0.5000"_s},
                     {u"percentage"_s, 0.5},
                     {u"device"_s, TobrinDevice::name()},
                     {u"device_id"_s, QString()},
                     {u"timestamp"_s, qint64(1728307200)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps the requests of earlier cases, so one more than before is expected, not
        // a fixed total.
        const int before = int(m_server.requests().size());
        const Outcome<std::monostate> outcome = outcomeOf(client().push(m_server.baseUrl(), kCredentials, c.progress));
        ASSERT_TRUE(std::holds_alternative<std::monostate>(outcome));
        ASSERT_EQ(m_server.requests().size(), before + 1);
        const RecordedRequest &request = m_server.requests().last();
        EXPECT_EQ(request.method, QByteArray("PUT"));
        EXPECT_EQ(request.header("x-auth-user"), QByteArray("reader"));
        EXPECT_EQ(request.header("x-auth-key"), kCredentials.userkey.toUtf8());
        EXPECT_EQ(request.header("Accept"), QByteArray("application/vnd.koreader.v1+json"));
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));

        // A made identifier is not known before the push has run, so it cannot be in the table. It
        // is read afterwards from the preferences, which also shows that the push stored what it
        // sent.
        QJsonObject expected = c.body;
        if (!c.progress.deviceID)
            expected.insert(QStringLiteral("device_id"),
                            m_preferences->stringValue(TobrinDevice::preferenceKey()).value());
        const QJsonObject sent = QJsonDocument::fromJson(request.body).object();
        // Comparing whole objects also catches a key that should not have been sent.
        EXPECT_EQ(sent, expected) << request.body.constData();
    }
    // The device identifier the push used is the one kept for good.
    EXPECT_EQ(m_preferences->stringValue(TobrinDevice::preferenceKey()), TobrinDevice::id(*m_preferences));
}

TEST_F(KOSyncClientTest, PushFailures)
{
    KOProgress progress;
    progress.percentage = 0.5;

    // For a pull a 404 means an unknown document; a push has no such reading, so it stays an HTTP
    // failure.
    m_server.on("PUT", kProgressPath, [](const RecordedRequest &) { return HttpResponse::text(404); });
    Outcome<std::monostate> outcome = outcomeOf(client().push(m_server.baseUrl(), kCredentials, progress));
    ASSERT_TRUE(std::holds_alternative<VellacorError>(outcome));
    EXPECT_EQ(std::get<VellacorError>(outcome), VellacorError::http(404));

    // As with a pull, a 401 is the endpoint's own refusal and not a general HTTP error.
    m_server.on("PUT", kProgressPath, [](const RecordedRequest &) { return HttpResponse::text(401); });
    outcome = outcomeOf(client().push(m_server.baseUrl(), kCredentials, progress));
    ASSERT_TRUE(std::holds_alternative<KOSyncError>(outcome));
    EXPECT_EQ(std::get<KOSyncError>(outcome), KOSyncError::refused(401));

    // JSON has no NaN: such a position is refused before anything is sent.
    const int sent = int(m_server.requests().size());
    progress.percentage = std::nan("");
    outcome = outcomeOf(client().push(m_server.baseUrl(), kCredentials, progress));
    EXPECT_TRUE(std::holds_alternative<JsonError>(outcome));
    EXPECT_EQ(m_server.requests().size(), sent);
}

TEST_F(KOSyncClientTest, RedirectsAreFollowedOnlyWithinTheOrigin)
{
    LocalHttpServer elsewhere;
    // Answers with a valid position, so a redirect wrongly followed would end as a success with
    // 0.9 and fail the checks below.
    elsewhere.setFallback([](const RecordedRequest &) { return HttpResponse::json(R"({"percentage":0.9})"); });
    const QByteArray otherHost = elsewhere.url(QStringLiteral("/api/koreader/syncs/progress/doc")).toEncoded();

    // Same origin: followed, with the sync headers.
    m_server.on("GET", kProgressPath + QStringLiteral("/doc"),
                [](const RecordedRequest &) { return HttpResponse::redirect(307, "/moved/doc"); });
    m_server.on("GET", QStringLiteral("/moved/doc"),
                [](const RecordedRequest &) { return HttpResponse::json(R"({"percentage":0.25})"); });
    Outcome<std::optional<KOProgress>> outcome = pull();
    ASSERT_TRUE(std::holds_alternative<std::optional<KOProgress>>(outcome));
    // 0.25 can only have come from the second address, as the first answers with a redirect alone.
    EXPECT_EQ(std::get<std::optional<KOProgress>>(outcome), KOProgress{0.25});
    ASSERT_EQ(m_server.requestsTo(QStringLiteral("/moved/doc")).size(), 1);
    EXPECT_EQ(m_server.requestsTo(QStringLiteral("/moved/doc")).first().header("x-auth-key"),
              kCredentials.userkey.toUtf8());

    // Another origin (same host, other port): the redirect is the answer, the key stays home.
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        m_server.on("GET", kProgressPath + QStringLiteral("/doc"),
                    [status, otherHost](const RecordedRequest &) { return HttpResponse::redirect(status, otherHost); });
        // A write is tried as well as a read because redirects treat them differently: clients may
        // turn a write into a GET on 301, 302 or 303, while 307 and 308 keep method and body.
        m_server.on("PUT", kProgressPath,
                    [status, otherHost](const RecordedRequest &) { return HttpResponse::redirect(status, otherHost); });
        outcome = pull();
        ASSERT_TRUE(std::holds_alternative<VellacorError>(outcome));
        // The redirect's own status is reported, like any other status that is not a success.
        EXPECT_EQ(std::get<VellacorError>(outcome), VellacorError::http(status));

        const Outcome<std::monostate> pushed =
            outcomeOf(client().push(m_server.baseUrl(), kCredentials, KOProgress{0.5}));
        ASSERT_TRUE(std::holds_alternative<VellacorError>(pushed));
        EXPECT_EQ(std::get<VellacorError>(pushed), VellacorError::http(status));
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    // Stronger than having no requests: not even a connection was opened.
    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

TEST_F(KOSyncClientTest, AStalledRequestTimesOutAsOfflineNotAsACancellation)
{
    m_server.setFallback([](const RecordedRequest &) { return HttpResponse::never(); });
    // A short limit, so the test does not have to wait out the default one.
    const Outcome<std::optional<KOProgress>> outcome =
        outcomeOf(client(std::chrono::milliseconds(200)).pull(m_server.baseUrl(), kCredentials, QStringLiteral("doc")));
    ASSERT_TRUE(std::holds_alternative<VellacorError>(outcome));
    const VellacorError &error = std::get<VellacorError>(outcome);
    // Callers must be able to tell the two apart: a cancellation was asked for, a timeout was not.
    EXPECT_EQ(error.kind(), VellacorError::Kind::offline);
    EXPECT_EQ(error.detail(), QStringLiteral("The request timed out."));
    EXPECT_FALSE(isCancellationError(error));
}

TEST_F(KOSyncClientTest, CancellingEndsTheRequestAsACancellation)
{
    m_server.setFallback([](const RecordedRequest &) { return HttpResponse::never(); });
    CancellationSource source;
    // The temporary client is gone at the end of this statement while the task is still waiting,
    // so pull must not rely on the client object once it has suspended.
    auto pulling = client().pull(m_server.baseUrl(), kCredentials, QStringLiteral("doc"), source.token());
    // The request has to be under way before the cancel; otherwise this would test the already
    // cancelled case further down.
    ASSERT_TRUE(test::spinUntil([&] { return m_server.requests().size() == 1; }));
    source.cancel();
    EXPECT_THROW(runTask(std::move(pulling)), CancellationError);
    // The exception alone does not prove that the request was dropped; the server seeing its
    // client leave does. That news arrives through the event loop, hence the wait.
    EXPECT_TRUE(test::spinUntil([&] { return m_server.clientDisconnectCount() == 1; }));

    // Already cancelled: nothing is sent.
    EXPECT_THROW(runTask(client().push(m_server.baseUrl(), kCredentials, KOProgress{0.5}, source.token())),
                 CancellationError);
    // Still the one request of the pull above.
    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST_F(KOSyncClientTest, ATransportFailureIsReportedAsTheNetworkSaidIt)
{
    // The body breaks off midway, so the outcome must be the network's error and not a JsonError
    // from parsing the part that arrived.
    m_server.setFallback([](const RecordedRequest &) {
        return HttpResponse::closedMidBody(R"({"percentage":0.5,"progress":"12345678"})", 5);
    });
    const Outcome<std::optional<KOProgress>> outcome = pull();
    ASSERT_TRUE(std::holds_alternative<NetworkRequestError>(outcome));
    // A connection lost at the far end was not asked for by the caller, so it must not pass as a
    // cancellation.
    EXPECT_FALSE(isCancellationError(std::get<NetworkRequestError>(outcome)));
    expectNoSecretIn(outcome);
}

} // namespace
} // namespace tobrin
