#include "server/KeychainRefreshTokenStore.h"

#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::runTask;

bool markerSet(const char *name)
{
    return qEnvironmentVariable(name) == QLatin1String("1");
}

const VellacorAccount kAccount{QUrl(QStringLiteral("http://127.0.0.1:8080")), QStringLiteral("José Müller")};

// The refresh-token store on the system keychain: against the private Secret Service of
// scripts/test.sh, and in the processes without one that tests/CMakeLists.txt runs.
class KeychainRefreshTokenStoreSystemTest : public test::TempFolderTest {
protected:
    QString tokens() const { return paths().dataPath(QStringLiteral("com.morvex.tobrin/Tokens")); }
    QString tokenFile() const { return tokens() + QLatin1Char('/') + FileRefreshTokenStore::fileName(kAccount); }

    // A service of its own per test, so that parallel runs never share an item.
    const QString m_service =
        QStringLiteral("com.morvex.tobrin.tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

TEST_F(KeychainRefreshTokenStoreSystemTest, TokenRoundTripsThroughTheSecretService)
{
    if (!markerSet("TOBRIN_TEST_SECRET_SERVICE"))
        GTEST_SKIP() << "needs the private Secret Service of scripts/test.sh";
    const auto keychain = std::make_shared<QtKeychainBackend>();
    KeychainRefreshTokenStore store(m_service, keychain, paths());
    runTask(store.save(QStringLiteral("réfresh-token"), kAccount));
    EXPECT_FALSE(store.isDegraded());

    // A fresh store has nothing in memory and reads the item.
    EXPECT_EQ(runTask(KeychainRefreshTokenStore(m_service, keychain, paths()).token(kAccount)),
              QStringLiteral("réfresh-token"));
    EXPECT_TRUE(QDir(store.fallback().directory()).isEmpty());

    runTask(store.removeToken(kAccount));
    EXPECT_EQ(runTask(KeychainRefreshTokenStore(m_service, keychain, paths()).token(kAccount)), std::nullopt);
}

// Runs only where there is no keychain service (see tests/CMakeLists.txt): the store switches
// to its owner-only token files and keeps working.
TEST(QtKeychainBackendWithoutService, RefreshTokenStoreSwitchesToTokenFiles)
{
    if (!markerSet("TOBRIN_TEST_NO_KEYCHAIN"))
        GTEST_SKIP() << "runs only in the processes without a keychain service";
    QTemporaryDir folder;
    const AppPaths paths = AppPaths::under(folder.path());
    KeychainRefreshTokenStore store(KeychainRefreshTokenStore::standardService(), std::make_shared<QtKeychainBackend>(),
                                    paths);
    runTask(store.save(QStringLiteral("refresh-token"), kAccount));
    EXPECT_TRUE(store.isDegraded());

    const QString file = store.fallback().directory() + QLatin1Char('/') + FileRefreshTokenStore::fileName(kAccount);
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("refresh-token"));
    EXPECT_EQ(int(QFile::permissions(file)) & 0x7077, int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    KeychainRefreshTokenStore fresh(KeychainRefreshTokenStore::standardService(), std::make_shared<QtKeychainBackend>(),
                                    paths);
    EXPECT_EQ(runTask(fresh.token(kAccount)), QStringLiteral("refresh-token"));
    EXPECT_TRUE(fresh.isDegraded());
    runTask(fresh.removeToken(kAccount));
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
} // namespace tobrin
