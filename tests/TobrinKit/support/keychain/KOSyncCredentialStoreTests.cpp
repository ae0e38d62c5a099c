/*
 * Runs FileProgressSyncStore on the real QtKeychain backend and checks that KOSync credentials
 * round-trip through a keychain service, or stay in memory where there is none, and that no file
 * is left either way. An environment marker decides whether a test runs or skips itself.
 * isDegraded() of the KeychainCredentialStore underneath tells the two situations apart.
 */
#include "sync/FileProgressSyncStore.h"
#include "sync/KeychainCredentialStore.h"

#include "TobrinKit/sync/KOSyncCredentialsPrinting.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include <QDirIterator>
#include <QUuid>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::runTask;

// The value must be exactly 1: an unset variable, an empty one or "true" leaves the test skipped.
bool markerSet(const char *name)
{
    return qEnvironmentVariable(name) == QLatin1String("1");
}

const VellacorAccount kAccount{QUrl(QStringLiteral("http://127.0.0.1:8080")), QStringLiteral("José Müller")};
const KOSyncCredentials kCredentials{QStringLiteral("reader"), QStringLiteral("5f933566e6a228758725650790720349")};

QStringList filesUnder(const QString &folder)
{
    // Hidden files are listed too, because a dot file missed here would let the checks for an
    // empty list pass wrongly. Empty folders do not count.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

class KOSyncCredentialsSecretServiceTest : public test::TempFolderTest {
protected:
    std::shared_ptr<KeychainCredentialStore> credentialStore() const
    {
        // A new store and backend on the same service name, so what a later store finds can only
        // have come from the keychain.
        return std::make_shared<KeychainCredentialStore>(m_service, std::make_shared<QtKeychainBackend>());
    }

    // A service of its own per test, so that parallel runs never share an item.
    const QString m_service =
        QStringLiteral("com.morvex.tobrin.tests.kosync.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

TEST_F(KOSyncCredentialsSecretServiceTest, CredentialsRoundTripThroughTheSecretService)
{
    if (!markerSet("TOBRIN_TEST_SECRET_SERVICE"))
        GTEST_SKIP() << "needs the private Secret Service of scripts/test.sh";
    const auto keychain = credentialStore();
    FileProgressSyncStore store(keychain, paths());
    runTask(store.saveCredentials(kCredentials, kAccount));
    EXPECT_FALSE(keychain->isDegraded());

    // A fresh store, with nothing in memory, reads the item back.
    EXPECT_EQ(runTask(FileProgressSyncStore(credentialStore(), paths()).credentials(kAccount)), kCredentials);
    EXPECT_TRUE(filesUnder(folder()).isEmpty());

    // Besides testing removal, this takes the test's item out of the keyring again.
    runTask(store.removeCredentials(kAccount));
    EXPECT_EQ(runTask(FileProgressSyncStore(credentialStore(), paths()).credentials(kAccount)), std::nullopt);
}

// Runs only where there is no keychain service (see tests/CMakeLists.txt): the credentials are
// kept for the process, never written to a file.
TEST(QtKeychainBackendWithoutService, KOSyncCredentialsStayInMemory)
{
    if (!markerSet("TOBRIN_TEST_NO_KEYCHAIN"))
        GTEST_SKIP() << "runs only in the processes without a keychain service";
    QTemporaryDir folder;
    const AppPaths paths = AppPaths::under(folder.path());
    const auto keychain = std::make_shared<KeychainCredentialStore>(FileProgressSyncStore::credentialService(),
                                                                    std::make_shared<QtKeychainBackend>());
    FileProgressSyncStore store(keychain, paths);
    runTask(store.saveCredentials(kCredentials, kAccount));
    // Asked after the save, which is the first operation to meet the missing service.
    EXPECT_TRUE(keychain->isDegraded());
    // With no keychain and, as checked next, no file, this answer has to come from memory.
    EXPECT_EQ(runTask(store.credentials(kAccount)), kCredentials);
    EXPECT_TRUE(filesUnder(folder.path()).isEmpty());
}

} // namespace
} // namespace tobrin
