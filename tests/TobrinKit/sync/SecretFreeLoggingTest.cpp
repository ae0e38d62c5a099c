/*
 * Drives the account and sync code against a fake server while the application's log is captured,
 * then searches the captured text for the secrets used on the way. The fixture joins one service,
 * session, credential store, sync client and coordinator over the same clock. The test then runs
 * them in a fixed order: sign in, restore, configure, push, pull. Tokens are read from the server
 * after each step that can change them, because a later step may replace them. The log must also
 * hold certain lines, so a run that logged nothing fails.
 */
#include "server/MemoryRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "server/VellacorAccountStore.h"
#include "server/VellacorSession.h"
#include "support/FakeVellacorServer.h"
#include "support/LogCapture.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"
#include "sync/FileProgressOutbox.h"
#include "sync/FileProgressSyncStore.h"
#include "sync/KOSyncClient.h"
#include "sync/ProgressSyncCoordinator.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::FakeVellacorServer;
using test::LogCapture;
using test::runTask;

// A sign-in, a token renewal, the KOReader-sync set-up and a push and pull of a position, with
// every category of the application switched on: the log tells what happened and carries none
// of the secrets that went over the wire.
class SecretFreeLoggingTest : public test::TempFolderTest {
protected:
    SecretFreeLoggingTest()
    {
        // The passwords are unlike any ordinary log word, so finding one in the log means that the
        // password itself was written.
        server.options().password = QStringLiteral("pass-Vellacor-7781");
        test::FakeKoreaderProfile profile;
        profile.username = QStringLiteral("ko-reader-user");
        profile.password = QStringLiteral("pass-KOReader-3312");
        // The test reads the password and the userkey through this profile, so it has to be set
        // before the test body runs.
        server.koreaderProfile() = profile;

        service = std::make_shared<URLSessionVellacorService>(&network);
        session =
            std::make_shared<VellacorSession>(service, std::make_shared<MemoryRefreshTokenStore>(),
                                              std::make_shared<VellacorAccountStore>(preferences), std::nullopt, clock);
        // This token store is another instance than the session's: the sync credentials and the
        // account's refresh token are kept apart.
        store = std::make_shared<FileProgressSyncStore>(std::make_shared<MemoryRefreshTokenStore>(), paths());
        client = std::make_shared<KOSyncClient>(&network, preferences, clock);
        coordinator = std::make_unique<ProgressSyncCoordinator>(
            service, session, store, client, [] { return QStringLiteral("DEVICE-1"); },
            std::make_shared<FileProgressOutbox>(pathIn(QStringLiteral("outbox"))), clock);
    }

    FakeVellacorServer server;
    // Declared before the service and the client, which are given its address: members are
    // destroyed in reverse order, so it outlives the fixture's hold on both.
    QNetworkAccessManager network;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<URLSessionVellacorService> service;
    std::shared_ptr<VellacorSession> session;
    std::shared_ptr<FileProgressSyncStore> store;
    std::shared_ptr<KOSyncClient> client;
    std::unique_ptr<ProgressSyncCoordinator> coordinator;
};

TEST_F(SecretFreeLoggingTest, SignInRenewalAndKOReaderSyncLogNoSecret)
{
    // These secrets exist before the first request; the tokens join the list once the server has
    // issued them.
    QStringList secrets{server.options().password, server.koreaderProfile()->password,
                        server.koreaderProfile()->userkey()};
    // Created before the sign-in, whose log line is among those looked for at the end.
    LogCapture log;

    const VellacorAccount account =
        runTask(session->login(server.origin().toString(), server.options().username, server.options().password));
    // Taken before the restore: afterwards the server reports the renewed tokens, and the first
    // ones could no longer be searched for.
    secrets << server.accessToken() << server.refreshToken();
    // A restore always renews the access token with the stored refresh token.
    runTask(session->restore());
    secrets << server.accessToken() << server.refreshToken();

    const KOSyncCredentials credentials = runTask(coordinator->configure());
    // Ties the userkey in the list to the one the client really sends; if they differed, its
    // absence from the log would prove nothing.
    ASSERT_EQ(credentials.userkey, server.koreaderProfile()->userkey());
    KOProgress position;
    position.percentage = 0.42;
    position.progress = QStringLiteral("42");
    position.document = QStringLiteral("0123456789abcdef0123456789abcdef");
    runTask(client->push(account.origin, credentials, position));
    const std::optional<KOProgress> pulled = runTask(client->pull(account.origin, credentials, *position.document));
    ASSERT_TRUE(pulled);

    const QString output = log.text();
    for (const QString &secret : std::as_const(secrets)) {
        // QString::contains() is true for an empty string, so an empty secret would look like a
        // leak. Stopping here names the real cause.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(output.contains(secret)) << qPrintable(secret);
    }
    // HTTP header names ignore case, so the search does too. The name alone fails the test, even
    // with its value left out.
    for (const QString &header : {QStringLiteral("Bearer"), QStringLiteral("Authorization"), QStringLiteral("x-auth")})
        EXPECT_FALSE(output.contains(header, Qt::CaseInsensitive)) << qPrintable(header);

    // The log is there to be read: each step left its line.
    EXPECT_TRUE(log.has(QStringLiteral("tobrin.server"), QStringLiteral("signed in to"))) << qPrintable(output);
    EXPECT_TRUE(log.has(QStringLiteral("tobrin.server"), QStringLiteral("access token renewed"))) << qPrintable(output);
    EXPECT_TRUE(log.has(QStringLiteral("tobrin.server"), QStringLiteral("POST /api/v1/auth/refresh answered 200")))
        << qPrintable(output);
    EXPECT_TRUE(log.has(QStringLiteral("tobrin.sync"), QStringLiteral("push accepted"))) << qPrintable(output);
    EXPECT_TRUE(log.has(QStringLiteral("tobrin.sync"), QStringLiteral("pull: a position"))) << qPrintable(output);
}

} // namespace
} // namespace tobrin
