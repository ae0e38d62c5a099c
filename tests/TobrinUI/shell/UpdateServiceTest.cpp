/*
 * Drives the update service against a local TLS server and checks how a probe of the feed decides
 * what comes next. A probe ends as available, not published or unavailable; an available feed
 * makes the service create a controller, which reads the feed again and compares versions, while
 * the other results leave it without one. Automatic probes that fail stay silent, whereas a user's
 * check ends in an alert. The fixture shares its server, preferences and alert list among the
 * services a test creates, so looping tests clear them or count from a saved value. The last two
 * tests cover the timer interval and the reading of an appcast without any network.
 */
#include "shell/UpdateService.h"
#include "shell/UpdateAlerts.h"
#include "shell/UpdateController.h"
#include "shell/UpdateTexts.h"
#include "support/PreferenceStore.h"

#include "support/LocalHttpServer.h"
#include "support/RunTask.h"
#include "support/TestTls.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tobrin::UpdateController;
using tobrin::UpdateFeedAvailability;
using tobrin::UpdateService;
using tobrin::UpdateSettings;
using tobrin::UpdateTexts;
using tobrin::test::HttpResponse;
using tobrin::test::LocalHttpServer;
using tobrin::test::RecordedRequest;
using tobrin::test::TestTls;
using Result = tobrin::UpdateFeedAvailability::Result;

namespace {

struct Alert {
    QString title;
    QString detail;
    QUrl releasePage; // only for an offered release

    // Compares all three fields, so a plain message never equals a release offer with a page, even
    // if their texts agree.
    bool operator==(const Alert &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print alerts when an
// expectation fails. It has to stay in the namespace of Alert to be found.
void PrintTo(const Alert &alert, std::ostream *out)
{
    *out << alert.title.toStdString() << " / " << alert.detail.toStdString() << " / "
         << alert.releasePage.toString().toStdString();
}

class RecordingAlerts final : public tobrin::UpdateAlerts {
public:
    void inform(const QString &title, const QString &detail) override { shown.append({title, detail, {}}); }
    void offerRelease(const QString &title, const QString &detail, const QUrl &releasePage) override
    {
        shown.append({title, detail, releasePage});
    }
    QList<Alert> shown;
};

// These have an empty page, as inform() records it, so a whole list of alerts can be compared with
// one expression.
const Alert notPublished{UpdateTexts::notPublishedTitle(), UpdateTexts::notPublishedDetail(), {}};
const Alert unreachable{UpdateTexts::unavailableTitle(), UpdateTexts::unavailableDetail(), {}};
const Alert noFeed{UpdateTexts::noFeedTitle(), UpdateTexts::noFeedDetail(), {}};

// Puts the version both into the item's title and into the enclosure's attribute. The raw string
// must begin directly with the XML declaration: a line break or space in front of it would make
// the document malformed.
QByteArray appcast(const QByteArray &version, const QByteArray &link = "https://tobrin.example/releases/")
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Tobrin</title>
    <item>
      <title>Tobrin )" +
        version + R"(</title>
      <link>)" +
        link +
        R"(</link>
      <enclosure url="https://tobrin.example/t.tar.gz" sparkle:version=")" +
        version + R"(" length="1" type="application/octet-stream"/>
    </item>
  </channel>
</rss>)";
}

// Replaces the headers of the text response as a whole, so that the content type is the one for
// RSS. The status can be an error while the body stays a valid appcast.
HttpResponse xml(QByteArray body, int status = 200)
{
    HttpResponse response = HttpResponse::text(status, std::move(body));
    response.headers = {{"Content-Type", "application/rss+xml"}};
    return response;
}

class UpdateServiceTest : public ::testing::Test {
protected:
    // Describes a build at version 1.0.0 that reads from this fixture's server. Automatic checks
    // are off unless asked for, so that a probe in most tests comes only from an explicit user
    // check.
    UpdateSettings settings(bool automatic = false) const
    {
        UpdateSettings settings;
        settings.feedURL = server.url(u"/appcast.xml"_s).toString();
        settings.automaticChecks = automatic;
        settings.currentVersion = u"1.0.0"_s;
        return settings;
    }

    // The server's test certificate isn't trusted by the system, so the client configuration has
    // to be set before the service first connects. Each service shares the fixture's preferences
    // and alerts, which therefore outlast it.
    std::unique_ptr<UpdateService> makeService(UpdateSettings settings)
    {
        auto service = std::make_unique<UpdateService>(std::move(settings), preferences, alerts);
        service->setTlsConfiguration(TestTls::trustingClient());
        return service;
    }

    // Runs until the service has answered `count` probes in all.
    static bool waitForProbes(QSignalSpy &spy, qsizetype count)
    {
        // The count is the total since the spy was attached, not the number of further probes:
        // after one finished probe, waiting for the next takes a count of 2. It returns false when
        // the wait ends without them.
        return tobrin::test::spinUntil([&] { return spy.size() >= count; });
    }

    // The signal's first argument carries the result. The index must be below the spy's size, so
    // wait for the probe first.
    static Result resultOf(const QSignalSpy &spy, qsizetype index) { return spy.at(index).at(0).value<Result>(); }

    LocalHttpServer server{TestTls::server()};
    std::shared_ptr<tobrin::MemoryPreferenceStore> preferences = std::make_shared<tobrin::MemoryPreferenceStore>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
};

} // namespace

TEST_F(UpdateServiceTest, AFeedNotPublishedYetIsReportedOnlyToAUserCheckAndTheTimerGoesOn)
{
    server.on("GET", u"/appcast.xml"_s, [](const RecordedRequest &) { return HttpResponse::text(404, "Not Found"); });
    auto service = makeService(settings(true));
    QSignalSpy probes(service.get(), &UpdateService::probeFinished);

    service->start();
    // The first probe must be over before the user's check, or that check would join it and no
    // second probe would run.
    ASSERT_TRUE(waitForProbes(probes, 1));
    EXPECT_EQ(resultOf(probes, 0), Result::notPublished);
    EXPECT_TRUE(alerts->shown.isEmpty());
    // Without a configured interval the timer runs daily: 86400 s is 86,400,000 ms. It is checked
    // again after the user's probe to show that a missing feed doesn't stop it.
    EXPECT_EQ(service->timerInterval(), std::chrono::milliseconds(86400s));

    service->checkForUpdates();
    ASSERT_TRUE(waitForProbes(probes, 2));
    EXPECT_EQ(alerts->shown, QList<Alert>{notPublished});
    EXPECT_EQ(service->controller(), nullptr);
    EXPECT_EQ(service->timerInterval(), std::chrono::milliseconds(86400s));

    const RecordedRequest &request = server.requests().at(0);
    EXPECT_EQ(request.header("Accept"), "application/rss+xml, application/xml, text/xml");
}

TEST_F(UpdateServiceTest, AnAppcastMakesTheControllerWhichAnswersAPendingUserCheck)
{
    server.on("GET", u"/appcast.xml"_s,
              [](const RecordedRequest &) { return xml(appcast("1.2.0")).withHeader("Set-Cookie", "visit=1"); });
    auto service = makeService(settings(true));
    QSignalSpy probes(service.get(), &UpdateService::probeFinished);

    service->start();
    service->checkForUpdates(); // joins the running probe
    ASSERT_TRUE(waitForProbes(probes, 1));
    EXPECT_EQ(resultOf(probes, 0), Result::available);
    ASSERT_NE(service->controller(), nullptr);
    // Once the controller exists, the service no longer runs a timer of its own.
    EXPECT_EQ(service->timerInterval(), std::nullopt);
    // The alert needs a wait of its own: the probe only finds that a feed is there, and the
    // version offered comes from the controller's later read.
    ASSERT_TRUE(tobrin::test::spinUntil([&] { return !alerts->shown.isEmpty(); }));
    EXPECT_EQ(alerts->shown,
              QList<Alert>({{u"Tobrin 1.2.0 is available."_s, u"You are using Tobrin 1.0.0."_s,
                             QUrl(u"https://tobrin.example/releases/"_s)}}));
    ASSERT_EQ(server.requests().size(), 2); // the probe, then the controller's own read
    for (const RecordedRequest &request : server.requests())
        EXPECT_FALSE(request.hasHeader("Cookie"));

    // From now on a user's check goes to the controller, which says when nothing is newer.
    server.on("GET", u"/appcast.xml"_s, [](const RecordedRequest &) { return xml(appcast("1.0.0")); });
    QSignalSpy checks(service->controller(), &UpdateController::checkFinished);
    service->checkForUpdates();
    ASSERT_TRUE(tobrin::test::spinUntil([&] { return checks.size() == 1; }));
    // Still one probe: the second check went straight to the controller instead of asking first
    // whether the feed exists.
    EXPECT_EQ(probes.size(), 1);
    ASSERT_EQ(alerts->shown.size(), 2);
    EXPECT_EQ(alerts->shown.at(1).title, u"Tobrin is up to date."_s);
}

TEST_F(UpdateServiceTest, UnusableAnswersEndInOneAlertForAUserCheck)
{
    struct Case {
        const char *name;
        HttpResponse answer;
    };
    QByteArray oversized = appcast("9.0");
    // Pads a valid appcast with spaces to exactly one byte over the limit; a 600-byte document,
    // say, gets the limit plus 1 minus 600 of them. White space after the root element is legal
    // XML, so the size alone makes this answer unusable.
    oversized.append(UpdateFeedAvailability::kMaximumBodySize + 1 - oversized.size(), ' ');
    // The 500 carries a valid appcast, so its status alone must reject it. The redirect cases have
    // an empty answer here because their targets contain ports known only at run time; the loop
    // fills them in.
    const Case cases[] = {
        {"500", xml(appcast("9.0"), 500)},
        {"an empty body", xml({})},
        {"one byte more than the limit", xml(oversized)},
        {"not an appcast", xml("<feed><channel/></feed>")},
        {"a redirect to another host name for the same port", {}},
        {"a redirect to another port", {}},
        {"a redirect to plain http", {}},
    };
    LocalHttpServer other{TestTls::server()};
    other.setFallback([](const RecordedRequest &) { return xml(appcast("9.0")); });
    const QByteArray port = QByteArray::number(server.port());
    // Each target differs from the feed's origin in one part: host name, port or scheme. The
    // entries must stay in the order of the redirect cases above, because the loop takes them by a
    // running index; another such case needs another entry.
    const QList<QByteArray> locations = {"https://localhost:" + port + "/appcast.xml",
                                         "https://127.0.0.1:" + QByteArray::number(other.port()) + "/appcast.xml",
                                         "http://127.0.0.1:" + port + "/appcast.xml"};
    int redirect = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse answer = c.answer;
        if (std::string_view(c.name).starts_with("a redirect"))
            answer = HttpResponse::redirect(302, locations.at(redirect++));
        server.on("GET", u"/appcast.xml"_s, [answer](const RecordedRequest &) { return answer; });
        alerts->shown.clear();
        const qsizetype before = server.requests().size();
        auto service = makeService(settings());
        QSignalSpy probes(service.get(), &UpdateService::probeFinished);

        service->checkForUpdates();
        ASSERT_TRUE(waitForProbes(probes, 1));
        EXPECT_EQ(resultOf(probes, 0), Result::unavailable);
        EXPECT_EQ(alerts->shown, QList<Alert>{unreachable});
        // One request per case shows that the service neither tries again nor follows the redirect
        // back to this server, which "localhost" with the same port could reach.
        EXPECT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(service->controller(), nullptr);
    }
    // The other server would have answered with a usable appcast, so an empty list proves that the
    // redirect to its port was never followed.
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST_F(UpdateServiceTest, FollowsARedirectWithinTheFeedsOrigin)
{
    const QByteArray moved = "https://127.0.0.1:" + QByteArray::number(server.port()) + "/feeds/stable.xml";
    // Only the path changes; scheme, host and port stay those of the feed, which is what permits
    // following it.
    server.on("GET", u"/appcast.xml"_s,
              [moved](const RecordedRequest &) { return HttpResponse::redirect(301, moved); });
    server.on("GET", u"/feeds/stable.xml"_s, [](const RecordedRequest &) { return xml(appcast("1.0.0")); });
    auto service = makeService(settings());
    QSignalSpy probes(service.get(), &UpdateService::probeFinished);

    service->checkForUpdates();
    ASSERT_TRUE(waitForProbes(probes, 1));
    EXPECT_EQ(resultOf(probes, 0), Result::available);
    // The probe, then the controller's read for the waiting user check, each redirected once.
    ASSERT_TRUE(tobrin::test::spinUntil([&] { return !alerts->shown.isEmpty(); }));
    EXPECT_EQ(server.requestsTo(u"/appcast.xml"_s).size(), 2);
    EXPECT_EQ(server.requestsTo(u"/feeds/stable.xml"_s).size(), 2);
}

TEST_F(UpdateServiceTest, ACertificateTheSystemDoesNotTrustIsNeverAccepted)
{
    server.on("GET", u"/appcast.xml"_s, [](const RecordedRequest &) { return xml(appcast("9.0")); });
    // Built without makeService(), which would add trust in the test certificate. The server
    // offers a good appcast, so only the failed TLS handshake can lead to "unavailable", and no
    // HTTP request gets as far as the server's list.
    UpdateService service(settings(), preferences, alerts); // the system's trust only
    QSignalSpy probes(&service, &UpdateService::probeFinished);

    service.checkForUpdates();
    ASSERT_TRUE(waitForProbes(probes, 1));
    EXPECT_EQ(resultOf(probes, 0), Result::unavailable);
    EXPECT_EQ(alerts->shown, QList<Alert>{unreachable});
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateServiceTest, QuickUserChecksShareOneProbeAndOneAlert)
{
    server.on("GET", u"/appcast.xml"_s,
              [](const RecordedRequest &) { return HttpResponse::text(404, "Not Found").after(200ms); });
    auto service = makeService(settings());
    QSignalSpy probes(service.get(), &UpdateService::probeFinished);

    service->checkForUpdates();
    service->checkForUpdates();
    EXPECT_TRUE(service->isProbing());
    ASSERT_TRUE(waitForProbes(probes, 1));
    // Leaves time for a second probe or alert to appear before the counts are checked.
    tobrin::test::spinFor(100ms);
    EXPECT_EQ(probes.size(), 1);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(alerts->shown, QList<Alert>{notPublished});
}

TEST_F(UpdateServiceTest, AutomaticChecksFollowThePreferenceOverTheBuild)
{
    server.on("GET", u"/appcast.xml"_s, [](const RecordedRequest &) { return HttpResponse::text(404); });
    struct Case {
        const char *name;
        std::optional<bool> build;
        std::optional<tobrin::PreferenceValue> preference;
        bool probesAtStart;
    };
    // The build's switch has three states, and leaving it out means no automatic checks. A boolean
    // preference overrides it either way; the text "false" isn't a boolean, so the build's true
    // still counts in the last case.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, false},
        {"the build's switch on", true, std::nullopt, true},
        {"the build's switch off", false, std::nullopt, false},
        {"the preference's false beats the build's true", true, false, false},
        {"the preference's true beats the build's false", false, true, true},
        {"a preference of another kind is ignored", true, u"false"_s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by all the cases, so a value left by the one before would decide
        // this one.
        preferences->remove(UpdateSettings::automaticChecksKey());
        if (c.preference)
            preferences->setValue(UpdateSettings::automaticChecksKey(), *c.preference);
        UpdateSettings configured = settings();
        configured.automaticChecks = c.build;
        const qsizetype before = server.requests().size();
        auto service = makeService(configured);
        QSignalSpy probes(service.get(), &UpdateService::probeFinished);

        service->start();
        EXPECT_EQ(service->isProbing(), c.probesAtStart);
        EXPECT_EQ(service->timerInterval().has_value(), c.probesAtStart);
        if (c.probesAtStart) {
            ASSERT_TRUE(waitForProbes(probes, 1));
        }
        EXPECT_EQ(server.requests().size(), before + (c.probesAtStart ? 1 : 0));

        // A user's check probes either way.
        service->checkForUpdates();
        // The spy counts from the service's creation: with a probe at start the user's check is
        // the second, otherwise the first. The earlier probe was awaited, so this check can't join
        // it.
        ASSERT_TRUE(waitForProbes(probes, c.probesAtStart ? 2 : 1));
        EXPECT_EQ(server.requests().size(), before + (c.probesAtStart ? 2 : 1));
    }
    // The list isn't cleared between cases, so one alert per case, six in all, shows that the
    // user's checks were answered and the automatic probes added nothing.
    EXPECT_EQ(alerts->shown.size(), qsizetype(std::size(cases)));
}

TEST_F(UpdateServiceTest, WithoutAUsableFeedAddressAUserCheckSaysThisBuildHasNoFeed)
{
    // An address is unusable when it is empty, not https, carries a user name or isn't a URL at
    // all. The second and third point at the running server, so the empty request list at the end
    // shows they were turned down before any connection delivered a request.
    for (const QString &address : {QString(), u"http://127.0.0.1:%1/appcast.xml"_s.arg(server.port()),
                                   u"https://user@127.0.0.1:%1/appcast.xml"_s.arg(server.port()), u"not a url"_s}) {
        SCOPED_TRACE(address.toStdString());
        alerts->shown.clear();
        UpdateSettings configured = settings(true);
        configured.feedURL = address;
        auto service = makeService(configured);
        service->start();
        // Automatic checks are on here, yet a missing feed isn't reported until the user asks.
        EXPECT_TRUE(alerts->shown.isEmpty());
        service->checkForUpdates();
        EXPECT_EQ(alerts->shown, QList<Alert>{noFeed});
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(UpdateSettings, TheIntervalIsAtLeastAnHourAndFitsATimer)
{
    struct Case {
        std::optional<qint64> seconds;
        std::chrono::milliseconds expected;
    };
    // Values below an hour, negative ones included, are raised to 3600 s, and a missing value
    // means a day. 2^40 seconds in milliseconds is far beyond an int, so it is capped at INT_MAX
    // ms, a little under 25 days.
    const Case cases[] = {
        {std::nullopt, 86400s}, {60, 3600s},   {-5, 3600s},
        {3600, 3600s},          {7200, 7200s}, {qint64(1) << 40, std::chrono::milliseconds(INT_MAX)},
    };
    for (const Case &c : cases) {
        // The -1 is just the trace's label for a missing value; no case uses it as a number of
        // seconds.
        SCOPED_TRACE(c.seconds.value_or(-1));
        UpdateSettings settings;
        settings.checkInterval = c.seconds;
        EXPECT_EQ(settings.interval(), c.expected);
    }
}

TEST(UpdateController, FindsTheNewestReleaseOfAnAppcast)
{
    struct Case {
        const char *name;
        QByteArray xml;
        std::optional<UpdateController::Release> expected;
    };
    // Version parts compare as numbers: 1.10 beats 1.9 because 10 is greater than 9, though as
    // text it would lose. An item without a version is passed over, and a page that isn't https is
    // dropped while its release stays. In the broken document the first title is complete, but the
    // early end voids the whole result.
    const Case cases[] = {
        {"an enclosure's version", appcast("2.1.0"),
         UpdateController::Release{u"2.1.0"_s, QUrl(u"https://tobrin.example/releases/"_s)}},
        {"a version element beats the title",
         "<rss><channel><item><title>Tobrin 9</title><sparkle:version xmlns:sparkle=\"urn:s\">3.0</sparkle:version>"
         "<link>https://t.example/3</link></item></channel></rss>",
         UpdateController::Release{u"3.0"_s, QUrl(u"https://t.example/3"_s)}},
        {"the greatest of several items",
         "<rss><channel><item><title>1.10</title></item><item><title>1.9</title></item>"
         "<item><title>no version</title></item></channel></rss>",
         UpdateController::Release{u"1.10"_s, {}}},
        {"a release page that is not https is dropped",
         "<rss><channel><item><title>2.0</title><link>http://t.example/2</link></item></channel></rss>",
         UpdateController::Release{u"2.0"_s, {}}},
        {"items outside the channel do not count", "<rss><item><title>5.0</title></item><channel/></rss>",
         std::nullopt},
        {"no items", "<rss><channel/></rss>", std::nullopt},
        {"broken XML", "<rss><channel><item><title>2.0</title>", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateController::newestRelease(c.xml), c.expected);
    }

    // The second part decides here, 10 against 9, before the extra ".3" matters. Missing parts
    // count as zero, so 1.0 equals 1.0.0 and isn't newer; a version without numbers never counts
    // as newer than 1.0.0.
    EXPECT_TRUE(UpdateController::isNewer(u"1.10"_s, u"1.9.3"_s));
    EXPECT_FALSE(UpdateController::isNewer(u"1.0"_s, u"1.0.0"_s));
    EXPECT_FALSE(UpdateController::isNewer(u"0.9"_s, u"1.0.0"_s));
    EXPECT_FALSE(UpdateController::isNewer(u"beta"_s, u"1.0.0"_s));
}
