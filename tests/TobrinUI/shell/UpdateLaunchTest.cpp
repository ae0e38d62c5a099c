// The application starts the update service at launch unless it runs under the interface-test
// switch, and "Check for Updates…" in Help always checks.

#include "support/FakeKeychain.h"
#include "support/LocalHttpServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"
#include "support/TestTls.h"

#include "shell/CatalogCommandActions.h"
#include "shell/CatalogWindow.h"
#include "shell/TobrinApplication.h"
#include "shell/UpdateAlerts.h"
#include "shell/UpdateService.h"
#include "shell/UpdateTexts.h"
#include "store/CatalogStore.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

// Builds the application around a local TLS server and a fake keychain, then checks when its
// update service starts and what the user is told. The fixture's launch() wires the service to a
// recording alert sink, so a test reads titles from a list instead of facing message boxes. The
// environment switch has to be in place before launch(), because the service is already started or
// held back when launch() returns. The last test leaves the fixture aside and drives the
// message-box alerts on a real window.
class RecordingAlerts final : public UpdateAlerts {
public:
    void inform(const QString &title, const QString &) override { titles.append(title); }
    void offerRelease(const QString &title, const QString &, const QUrl &) override { titles.append(title); }
    QStringList titles;
};

// Sets an environment variable for the test's length, or removes it.
class ScopedEnvironment {
public:
    // Saves the old state before set() overwrites it. The separate "is set" test matters because
    // qgetenv() gives an empty array both for an unset variable and for an empty one, and the
    // destructor must restore the right one. The name is kept as a bare pointer, so it has to
    // outlive this object; a string literal does.
    ScopedEnvironment(const char *name, std::optional<QByteArray> value)
        : m_name(name)
        , m_saved(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedEnvironment() { set(m_saved); }

private:
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }
    const char *m_name;
    std::optional<QByteArray> m_saved;
};

class UpdateLaunchTest : public test::TempFolderTest {
protected:
    UpdateLaunchTest()
    {
        // With a 404 as the fallback, a launch probe gets a prompt answer without each test having
        // to register the feed's path.
        server.setFallback([](const test::RecordedRequest &) { return test::HttpResponse::text(404); });
    }

    // Takes the feed address as text; an empty one stands for a build without a feed. The TLS
    // configuration is set before the application receives the service, since the application may
    // start it, and so open a connection, while it is being constructed.
    std::unique_ptr<TobrinApplication> launch(QString feed)
    {
        auto store = CatalogStore::production(CatalogEnvironment{
            paths(), preferences, keychain, std::make_shared<QNetworkAccessManager>(), Clock::system()});
        UpdateSettings settings;
        settings.feedURL = std::move(feed);
        settings.automaticChecks = true;
        settings.currentVersion = u"1.0.0"_s;
        auto updates = std::make_unique<UpdateService>(settings, preferences, alerts);
        updates->setTlsConfiguration(test::TestTls::trustingClient());
        return std::make_unique<TobrinApplication>(std::move(store), LaunchOptions{}, std::move(updates));
    }

    test::LocalHttpServer server{test::TestTls::server()};
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
};

TEST_F(UpdateLaunchTest, OnlyTheInterfaceTestSwitchKeepsTheServiceFromStartingAtLaunch)
{
    // The match is on the whole value: "1" holds the service back, while "1 " with its trailing
    // space starts it just as "0" or an empty value does.
    const struct {
        const char *name;
        std::optional<QByteArray> value;
        bool starts;
    } cases[] = {
        {"exactly 1", "1", false}, {"unset", std::nullopt, true}, {"empty", "", true},
        {"0", "0", true},          {"true", "true", true},        {"1 with a space", "1 ", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment("TOBRIN_CATALOG_UI_TEST", c.value);
        // The server lives through all the cases and its request list keeps growing, so each case
        // compares against the count it began with.
        const qsizetype before = server.requests().size();
        auto application = launch(server.url(u"/appcast.xml"_s).toString());
        EXPECT_EQ(application->updateService().isStarted(), c.starts);
        // Attaching the spy after launch() loses nothing, because the probe's network answer needs
        // the event loop, which first runs in the wait below.
        QSignalSpy probes(&application->updateService(), &UpdateService::probeFinished);
        if (c.starts) {
            ASSERT_TRUE(test::spinUntil([&] { return probes.size() == 1; }));
        } else {
            // There is no signal to wait for when nothing should happen, so the loop runs for 100
            // ms to let an unwanted request show itself.
            test::spinFor(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(server.requests().size(), before + (c.starts ? 1 : 0));
        EXPECT_TRUE(alerts->titles.isEmpty());
    }
}

TEST_F(UpdateLaunchTest, CheckForUpdatesFollowsAboutInHelpAndAlwaysAnswers)
{
    // Holding back the start at launch is what lets this test see that the menu command starts the
    // service by itself.
    ScopedEnvironment environment("TOBRIN_CATALOG_UI_TEST", "1");
    auto application = launch({}); // no feed configured
    CatalogCommandActions &actions = application->catalogWindow().commandActions();
    ASSERT_NE(actions.checkForUpdates, nullptr);
    EXPECT_EQ(actions.checkForUpdates->text(), u"Check for Updates\u2026"_s);

    QMenuBar bar;
    actions.installMenus(bar);
    QMenu *help = nullptr;
    for (QAction *menu : bar.actions()) {
        // Menu titles may carry an ampersand as keyboard mnemonic, so "&Help" has to be reduced to
        // "Help" before comparing.
        if (QString(menu->text()).remove(u'&') == u"Help"_s)
            help = menu->menu();
    }
    ASSERT_NE(help, nullptr);
    const QList<QAction *> items = help->actions();
    const qsizetype about = items.indexOf(actions.about);
    // indexOf() gives -1 for a missing action. Both bounds are asserted first because at() must
    // not be called with an index outside the list.
    ASSERT_GE(about, 0);
    ASSERT_LT(about + 1, items.size());
    EXPECT_EQ(items.at(about + 1), actions.checkForUpdates);

    // Signed out, nothing shown yet: still enabled, and it starts the service itself.
    EXPECT_TRUE(actions.checkForUpdates->isEnabled());
    EXPECT_FALSE(application->updateService().isStarted());
    // No waiting follows: without a feed there is nothing to fetch, so the alert is already
    // recorded when trigger() returns.
    actions.checkForUpdates->trigger();
    EXPECT_TRUE(application->updateService().isStarted());
    // A build without a feed says so, and blames neither the network nor a server.
    EXPECT_EQ(alerts->titles, QStringList{UpdateTexts::noFeedTitle()});
    EXPECT_EQ(UpdateTexts::noFeedTitle(), u"Updates aren\u2019t available for this build"_s);
    EXPECT_EQ(UpdateTexts::noFeedDetail(),
              u"This build of Tobrin has no update feed, so it can\u2019t check for new versions."_s);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(MessageBoxUpdateAlerts, ShowsOneOkWindowModalOnTheActiveWindowWithoutBlocking)
{
    QWidget window;
    window.show();
    window.activateWindow();
    // The alert is expected as a child of the active window, so the window must really be active
    // before inform() is called.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    MessageBoxUpdateAlerts alerts;
    alerts.inform(UpdateTexts::unavailableTitle(), UpdateTexts::unavailableDetail());
    auto *box = window.findChild<QMessageBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), u"Can’t check for updates right now"_s);
    EXPECT_EQ(box->informativeText(),
              u"The Tobrin update service couldn’t be reached. Check your internet "
              u"connection and try again later."_s);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().at(0)->text(), u"OK"_s);
    // QPointer turns null when the box is deleted. The deletion may come later than the click,
    // hence the wait; it also ensures that the next findChild() can't return this first box.
    QPointer<QMessageBox> closing(box);
    box->buttons().at(0)->click();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return closing.isNull(); })) << "the box goes once answered";

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    alerts.offerRelease(u"Tobrin 2.0 is available."_s, u"You are using Tobrin 1.0."_s,
                        QUrl(u"https://tobrin.example/releases/2.0"_s));
    box = window.findChild<QMessageBox *>();
    ASSERT_NE(box, nullptr);
    QStringList buttons;
    for (QAbstractButton *button : box->buttons())
        buttons << button->text();
    // Sorting makes the comparison independent of the order in which the box lists its buttons.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({u"Later"_s, u"Open Release Page"_s}));
    box->close();
}

} // namespace
} // namespace tobrin
