#include "support/Keychain.h"

#include "support/FakeKeychain.h"
#include "support/RunTask.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::runTask;

bool markerSet(const char *name)
{
    return qEnvironmentVariable(name) == QLatin1String("1");
}

// Runs against the Secret Service that scripts/test.sh (and so CI) starts with an unlocked
// throw-away keyring; elsewhere there may be no keychain, or the user's own.
class QtKeychainBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!markerSet("TOBRIN_TEST_SECRET_SERVICE"))
            GTEST_SKIP() << "needs the private Secret Service of scripts/test.sh";
    }

    // A service of its own per test, so that parallel runs never share an item.
    const QString m_service =
        QStringLiteral("com.morvex.tobrin.tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QtKeychainBackend m_keychain;
};

TEST_F(QtKeychainBackendTest, ItemRoundTripsUntilRemoved)
{
    struct Case {
        const char *name;
        QString key;
        QByteArray first;
        QByteArray second;
    };
    const Case cases[] = {
        {"plain text", QStringLiteral("account"), "refresh-token-1", "refresh-token-2"},
        // Account keys hold the origin, a line feed and a user name in any script.
        {"key with line feed and non-ASCII name", QStringLiteral("http://127.0.0.1:8080\nJosé Müller"),
         QByteArrayLiteral("{\"user\":\"x\"}"), QByteArrayLiteral("{}")},
        // The caller decides what bytes mean; the keychain must hand back exactly these.
        {"bytes that are not UTF-8", QStringLiteral("binary"), QByteArray("\x00\xff\xfe\n", 4),
         QByteArray("\xc3\x28", 2)},
        // An empty value is an item of its own, told apart from a missing one.
        {"empty value", QStringLiteral("empty"), QByteArray(), QByteArray("x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runTask(m_keychain.write(m_service, c.key, c.first)), KeychainOutcome::success());
        EXPECT_EQ(runTask(m_keychain.read(m_service, c.key)), KeychainOutcome::success(c.first));

        EXPECT_EQ(runTask(m_keychain.write(m_service, c.key, c.second)), KeychainOutcome::success());
        EXPECT_EQ(runTask(m_keychain.read(m_service, c.key)), KeychainOutcome::success(c.second));

        EXPECT_EQ(runTask(m_keychain.remove(m_service, c.key)), KeychainOutcome::success());
        const KeychainOutcome gone = runTask(m_keychain.read(m_service, c.key));
        EXPECT_EQ(gone, KeychainOutcome::failure(KeychainStatus::notFound));
        EXPECT_EQ(gone.errorText(), QStringLiteral("Keychain error 1"));
    }
}

TEST_F(QtKeychainBackendTest, ItemsAreKeyedByServiceAndKey)
{
    const QString otherService = m_service + QStringLiteral(".other");
    ASSERT_TRUE(runTask(m_keychain.write(m_service, QStringLiteral("a"), "one")).isOk());
    ASSERT_TRUE(runTask(m_keychain.write(otherService, QStringLiteral("a"), "two")).isOk());

    EXPECT_EQ(runTask(m_keychain.read(m_service, QStringLiteral("a"))), KeychainOutcome::success("one"));
    EXPECT_EQ(runTask(m_keychain.read(otherService, QStringLiteral("a"))), KeychainOutcome::success("two"));
    EXPECT_EQ(runTask(m_keychain.read(m_service, QStringLiteral("b"))).status, KeychainStatus::notFound);

    // Removing one service's item leaves the other's alone.
    ASSERT_TRUE(runTask(m_keychain.remove(otherService, QStringLiteral("a"))).isOk());
    EXPECT_EQ(runTask(m_keychain.read(m_service, QStringLiteral("a"))), KeychainOutcome::success("one"));
    EXPECT_EQ(runTask(m_keychain.read(otherService, QStringLiteral("a"))).status, KeychainStatus::notFound);
    ASSERT_TRUE(runTask(m_keychain.remove(m_service, QStringLiteral("a"))).isOk());
}

TEST_F(QtKeychainBackendTest, RemovingAMissingItemIsNoFailure)
{
    const KeychainOutcome outcome = runTask(m_keychain.remove(m_service, QStringLiteral("never-written")));
    EXPECT_TRUE(outcome.status == KeychainStatus::ok || outcome.status == KeychainStatus::notFound)
        << ::testing::PrintToString(outcome);
}

// Registered a second time in tests/CMakeLists.txt to run in processes without a keychain
// service: once with no reachable session bus, once on a private bus on which no Secret
// Service can be found. The marker says it runs in one of them.
TEST(QtKeychainBackendWithoutService, EveryOperationReportsNoBackend)
{
    if (!markerSet("TOBRIN_TEST_NO_KEYCHAIN"))
        GTEST_SKIP() << "runs only in the processes without a keychain service";
    QtKeychainBackend keychain;
    const QString service = QStringLiteral("com.morvex.tobrin.tests");
    const QString key = QStringLiteral("account");
    const KeychainOutcome expected = KeychainOutcome::failure(KeychainStatus::noBackend);

    EXPECT_FALSE(keychain.mayBePresent());
    const KeychainOutcome read = runTask(keychain.read(service, key));
    EXPECT_EQ(read, expected);
    EXPECT_EQ(read.errorText(), QStringLiteral("Keychain error 5"));
    EXPECT_EQ(runTask(keychain.write(service, key, "secret")), expected);
    EXPECT_EQ(runTask(keychain.remove(service, key)), expected);
}

// Registered a second time in tests/CMakeLists.txt to run on a Secret Service that has no
// keyring and no display to ask for one on: the write's prompt to create a keyring ends as a
// cancelled one does.
TEST(QtKeychainBackendWithoutKeyring, AWriteWhoseKeyringWasNotCreatedIsDenied)
{
    if (!markerSet("TOBRIN_TEST_SECRET_SERVICE_WITHOUT_KEYRING"))
        GTEST_SKIP() << "runs only on a Secret Service without a keyring";
    QtKeychainBackend keychain;
    const QString service = QStringLiteral("com.morvex.tobrin.tests");
    const QString key = QStringLiteral("account");

    EXPECT_TRUE(keychain.mayBePresent()) << "a service without a keyring can still make one";
    EXPECT_EQ(runTask(keychain.write(service, key, "secret")).status, KeychainStatus::denied);
    EXPECT_EQ(runTask(keychain.read(service, key)).status, KeychainStatus::notFound);
}

} // namespace
} // namespace tobrin
