/*
 * Exercises a store that keeps reading positions as JSON files on disk and sync credentials in a
 * keychain. The fixture builds stores over one temporary folder and one fake keychain, so a second
 * store made within a test acts like a restart: it shares disk and keychain but no memory. Tests
 * go through the store's calls and also look behind it, reading the raw JSON or keychain item, or
 * planting damaged bytes and failing outcomes before the next call. Credential calls are tasks
 * that runTask carries to their end, while snapshot calls return directly. An optional legacy
 * folder supplies credentials the keychain does not have yet.
 */
#include "sync/FileProgressSyncStore.h"

#include "TobrinKit/sync/KOSyncCredentialsPrinting.h"
#include "server/MemoryRefreshTokenStore.h"
#include "support/AtomicFile.h"
#include "support/FakeKeychain.h"
#include "support/FileTesting.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"
#include "sync/KeychainCredentialStore.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::contents;

using test::FakeKeychain;
using test::runTask;
using Operation = FakeKeychain::Operation;

// The two accounts share a server and differ only in the user name, so a value leaking from one to
// the other means the name was left out of a key or file name. The accented letter also takes the
// name beyond ASCII.
const VellacorAccount kAccount{QUrl(QStringLiteral("http://127.0.0.1:8080")), QStringLiteral("José")};
const VellacorAccount kOtherAccount{QUrl(QStringLiteral("http://127.0.0.1:8080")), QStringLiteral("ana")};
// The key is distinctive enough that finding it in a file cannot be chance.
const KOSyncCredentials kCredentials{QStringLiteral("reader"), QStringLiteral("5f933566e6a228758725650790720349")};

// Every file under `folder`, to show where a secret did (not) end up.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden files have to be asked for: without the flag a key left in a dot file would go
    // unnoticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// Leaves the optional fields unset, so comparing against this also shows that loading filled
// nothing in.
ProgressSnapshot snapshot(qint64 bookID, double percentage)
{
    ProgressSnapshot snapshot;
    snapshot.bookID = bookID;
    snapshot.percentage = percentage;
    // The fraction would be lost if times were cut to whole seconds, and a quarter is exact in
    // binary, so plain equality works.
    snapshot.checkedAt = 750000000.25;
    return snapshot;
}

class FileProgressSyncStoreTest : public test::TempFolderTest {
protected:
    // Each call wraps the shared keychain in a new credential store, so anything that object
    // remembers, such as having given up on the keychain, does not pass to the next store. Without
    // an argument there is no legacy folder at all, which is not the same as an empty one.
    std::shared_ptr<FileProgressSyncStore> makeStore(std::optional<QString> legacy = std::nullopt)
    {
        return std::make_shared<FileProgressSyncStore>(
            std::make_shared<KeychainCredentialStore>(FileProgressSyncStore::credentialService(), m_keychain), paths(),
            std::move(legacy));
    }
    // Asks the fake keychain directly, past the store; nullopt means that no item exists under
    // this service and account.
    std::optional<QByteArray> keychainItem(const VellacorAccount &account) const
    {
        return m_keychain->item(FileProgressSyncStore::credentialService(), account.id());
    }
    QString legacyFolder() const { return pathIn(QStringLiteral("legacy")); }
    // Spells the legacy file name out, so a store looking under another name fails the migration
    // tests.
    QString legacyFile(const VellacorAccount &account) const
    {
        return legacyFolder() + QStringLiteral("/creds-") + account.keyMd5Hex() + QStringLiteral(".json");
    }

    std::shared_ptr<FakeKeychain> m_keychain = std::make_shared<FakeKeychain>();
};

TEST_F(FileProgressSyncStoreTest, SnapshotsLiveInOneFilePerAccountInOrderOfLastSave)
{
    const auto store = makeStore();
    // Built by hand rather than taken from the store: a store that computed another path would
    // find none of the positions saved before.
    const QString file = paths().dataPath(QStringLiteral("Tobrin/progress-sync/snaps-")) + kAccount.keyMd5Hex() +
        QStringLiteral(".json");
    EXPECT_EQ(store->snapshotFile(kAccount), file);
    // No file exists yet, and asking is still no error.
    EXPECT_EQ(store->snapshot(kAccount, 1), std::nullopt);

    ProgressSnapshot full = snapshot(1, 0.25);
    full.digest = QStringLiteral("d1");
    full.fileID = 9007199254740993; // beyond a double's exact integers
    full.cfi = QStringLiteral("epubcfi(/6/4!/4/2)");
    full.page = 12;
    store->saveSnapshot(full, kAccount);
    const std::optional<QByteArray> first = contents(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(QJsonDocument::fromJson(*first).array().size(), 1);
    // A fileID that went through a double would come back as 9007199254740992, one too small.
    EXPECT_EQ(store->snapshot(kAccount, 1), full);

    // Saving book 1 again replaces its entry and moves it to the end: the books in the file go
    // from [1] to [1, 2] to [2, 1].
    store->saveSnapshot(snapshot(2, 0.5), kAccount);
    store->saveSnapshot(snapshot(1, 0.75), kAccount);
    const QJsonArray saved = QJsonDocument::fromJson(*contents(file)).array();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].toObject().value(QStringLiteral("bookID")).toInteger(), 2);
    EXPECT_EQ(saved[1].toObject().value(QStringLiteral("bookID")).toInteger(), 1);
    // Absent fields leave their keys out.
    EXPECT_EQ(saved[1].toObject().keys(),
              QStringList({QStringLiteral("bookID"), QStringLiteral("checkedAt"), QStringLiteral("percentage")}));

    // The later save replaced the whole entry; digest, page and the other optional fields of the
    // first one are not merged in.
    EXPECT_EQ(store->snapshot(kAccount, 1), snapshot(1, 0.75));
    EXPECT_EQ(store->snapshot(kAccount, 3), std::nullopt);
    EXPECT_EQ(store->snapshot(kOtherAccount, 1), std::nullopt);
    // A fresh store over the same folder reads the same file.
    EXPECT_EQ(makeStore()->snapshot(kAccount, 2), snapshot(2, 0.5));
}

// Whose position a snapshot is, its place in this computer's order, its page or location and
// the size of the file it was read in are kept with it; a file written before they were loads,
// its positions of unknown origin.
TEST_F(FileProgressSyncStoreTest, SnapshotsKeepTheirOriginOrderAndPlaceAndOlderFilesStillLoad)
{
    const auto store = makeStore();
    // 121 / 240 is 0.504166..., which has no finite binary form, so it compares equal only if the
    // file keeps the double's full precision.
    ProgressSnapshot own = snapshot(1, 121.0 / 240);
    own.page = 121;
    own.origin = ProgressOrigin::own;
    own.sequence = 9007199254740993; // beyond a double's exact integers
    own.placeCount = 240;
    ProgressSnapshot server = snapshot(2, 0.0086);
    server.origin = ProgressOrigin::server;
    // Zero is a real sequence and must not come back as an absent one.
    server.sequence = 0;
    server.location = 3;
    server.placeCount = 348;
    server.cfi = QStringLiteral("epubcfi(/6/16!/4/2/1:0)");
    server.fileID = 7;
    server.fileSize = 5'000'000'000; // the file the location was read in, beyond 32 bits
    store->saveSnapshot(own, kAccount);
    store->saveSnapshot(server, kAccount);
    // New stores do the reading, so the answer comes from the file and not from anything the first
    // store may hold.
    EXPECT_EQ(makeStore()->snapshot(kAccount, 1), own);
    EXPECT_EQ(makeStore()->snapshot(kAccount, 2), server);
    const QJsonArray saved = QJsonDocument::fromJson(*contents(store->snapshotFile(kAccount))).array();
    // The words are checked in the file itself: a round trip would still pass if writer and reader
    // both changed them, and files written earlier would then lose their origins.
    EXPECT_EQ(saved[0].toObject().value(QStringLiteral("origin")).toString(), QStringLiteral("own"));
    EXPECT_EQ(saved[1].toObject().value(QStringLiteral("origin")).toString(), QStringLiteral("server"));

    // Replaces the file behind the store's back, and the same store has to see it, so it cannot
    // answer from a copy of what it saved. The first entry lacks the newer keys; the second has an
    // origin word that is not known and a null sequence.
    writeFileAtomically(store->snapshotFile(kAccount),
                        R"([{"bookID":1,"percentage":0.5,"checkedAt":1,"page":3},
                            {"bookID":2,"percentage":0.25,"checkedAt":2,"origin":"somebody","sequence":null}])");
    const std::optional<ProgressSnapshot> older = store->snapshot(kAccount, 1);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->page, std::optional<int>(3));
    EXPECT_EQ(older->origin, ProgressOrigin::unknown);
    EXPECT_FALSE(older->isOwn());
    EXPECT_EQ(older->sequence, std::nullopt);
    EXPECT_EQ(older->placeCount, std::nullopt);
    EXPECT_EQ(older->fileSize, std::nullopt);
    // An unknown word or a null costs that field alone; the entry still loads.
    const std::optional<ProgressSnapshot> unknown = store->snapshot(kAccount, 2);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->origin, ProgressOrigin::unknown);
    EXPECT_EQ(unknown->sequence, std::nullopt);
}

TEST_F(FileProgressSyncStoreTest, UndecodableSnapshotFileReadsAsEmptyAndIsStartedOver)
{
    const auto store = makeStore();
    // In turn: no JSON at all, an object where the array belongs, an entry without checkedAt, and
    // a percentage in quotes, which is not converted to a number.
    const QByteArray damaged[] = {
        "not json",
        R"({"bookID":1,"percentage":0.5,"checkedAt":1})",
        R"([{"bookID":1,"percentage":0.5}])",
        R"([{"bookID":1,"percentage":"0.5","checkedAt":1}])",
    };
    for (const QByteArray &bytes : damaged) {
        SCOPED_TRACE(bytes.constData());
        writeFileAtomically(store->snapshotFile(kAccount), bytes);
        EXPECT_EQ(store->snapshot(kAccount, 1), std::nullopt);
        // Saving over the damage succeeds and drops the old content, hence a size of 1 below.
        store->saveSnapshot(snapshot(2, 0.5), kAccount);
        EXPECT_EQ(QJsonDocument::fromJson(*contents(store->snapshotFile(kAccount))).array().size(), 1);
        EXPECT_EQ(store->snapshot(kAccount, 2), snapshot(2, 0.5));
    }
}

TEST_F(FileProgressSyncStoreTest, NonFiniteNumbersNeverMakeTheFileUnreadable)
{
    const auto store = makeStore();
    // JSON cannot express NaN or infinity, while an entry lacking a numeric percentage or
    // checkedAt makes its file undecodable, as the test above shows. Both values therefore come
    // back as 0.
    ProgressSnapshot broken = snapshot(1, std::nan(""));
    broken.checkedAt = std::numeric_limits<double>::infinity();
    store->saveSnapshot(broken, kAccount);
    // This save has to take over the entry already in the file. Had that entry not decoded, the
    // file would have been started over and book 1 would be missing at the end.
    store->saveSnapshot(snapshot(2, 0.5), kAccount);
    EXPECT_EQ(store->snapshot(kAccount, 2), snapshot(2, 0.5));
    ProgressSnapshot zeroed = snapshot(1, 0);
    zeroed.checkedAt = 0;
    EXPECT_EQ(store->snapshot(kAccount, 1), zeroed);
}

TEST_F(FileProgressSyncStoreTest, CredentialsRoundTripThroughTheKeychainOnly)
{
    const auto store = makeStore();
    EXPECT_EQ(runTask(store->credentials(kAccount)), std::nullopt);

    runTask(store->saveCredentials(kCredentials, kAccount));
    // The raw item shows the stored form: the credentials' own text in UTF-8.
    const std::optional<QByteArray> item = keychainItem(kAccount);
    ASSERT_TRUE(item);
    EXPECT_EQ(KOSyncCredentials::fromText(QString::fromUtf8(*item)), kCredentials);
    EXPECT_EQ(runTask(makeStore()->credentials(kAccount)), kCredentials);
    EXPECT_EQ(runTask(store->credentials(kOtherAccount)), std::nullopt);
    // No file anywhere holds the key.
    for (const QString &file : filesUnder(folder()))
        EXPECT_FALSE(contents(file)->contains(kCredentials.userkey.toUtf8())) << file.toStdString();

    runTask(store->removeCredentials(kAccount));
    // Removal must reach the keychain itself, or a later process would find the key again.
    EXPECT_EQ(keychainItem(kAccount), std::nullopt);
    EXPECT_EQ(runTask(store->credentials(kAccount)), std::nullopt);
}

TEST_F(FileProgressSyncStoreTest, UnreadableKeychainValuesCountAsNoCredentials)
{
    const auto store = makeStore();
    // Valid JSON, but half a pair counts as none.
    m_keychain->setItem(FileProgressSyncStore::credentialService(), kAccount.id(), "{\"username\":\"reader\"}");
    EXPECT_EQ(runTask(store->credentials(kAccount)), std::nullopt);

    // answerNext changes a single outcome. The failed read becomes nullopt; no exception reaches
    // the caller.
    m_keychain->answerNext(Operation::read, KeychainOutcome::failure(KeychainStatus::failed, 5));
    EXPECT_EQ(runTask(store->credentials(kAccount)), std::nullopt);

    // A failed save loses the write and nothing else.
    m_keychain->answerNext(Operation::write, KeychainOutcome::failure(KeychainStatus::denied));
    // runTask passes on what a task throws, so this plain call also shows that a refused write
    // does not throw. The half pair from above is still in the keychain, so the read gives
    // nullopt.
    runTask(store->saveCredentials(kCredentials, kAccount));
    EXPECT_EQ(runTask(store->credentials(kAccount)), std::nullopt);
}

TEST_F(FileProgressSyncStoreTest, WithoutAKeychainCredentialsStayInMemoryForTheProcess)
{
    // answerEvery holds for all later calls, so the keychain stays away for the rest of the test,
    // for other stores too.
    m_keychain->answerEvery(Operation::read, KeychainOutcome::failure(KeychainStatus::noBackend));
    m_keychain->answerEvery(Operation::write, KeychainOutcome::failure(KeychainStatus::noBackend));
    m_keychain->answerEvery(Operation::remove, KeychainOutcome::failure(KeychainStatus::noBackend));
    // Built here instead of through makeStore, because isDegraded must be asked of the same
    // credential store that the progress store uses.
    const auto credentialStore =
        std::make_shared<KeychainCredentialStore>(FileProgressSyncStore::credentialService(), m_keychain);
    FileProgressSyncStore store(credentialStore, paths());

    runTask(store.saveCredentials(kCredentials, kAccount));
    // The save meets the missing keychain and switches to memory, where the next read finds the
    // pair.
    EXPECT_TRUE(credentialStore->isDegraded());
    EXPECT_EQ(runTask(store.credentials(kAccount)), kCredentials);
    EXPECT_TRUE(filesUnder(folder()).isEmpty());
    // Once degraded the keychain is not asked again.
    m_keychain->clearCalls();
    EXPECT_EQ(runTask(store.credentials(kOtherAccount)), std::nullopt);
    EXPECT_TRUE(m_keychain->calls().isEmpty());

    // Another process (here: a fresh credential store) starts without them.
    EXPECT_EQ(runTask(makeStore()->credentials(kAccount)), std::nullopt);

    // Removal has to clear the copy in memory too, though the keychain still reports no backend.
    runTask(store.removeCredentials(kAccount));
    EXPECT_EQ(runTask(store.credentials(kAccount)), std::nullopt);
}

TEST_F(FileProgressSyncStoreTest, LegacyFileMovesIntoTheKeychainAndIsDeleted)
{
    writeFileAtomically(legacyFile(kAccount), kCredentials.toText().toUtf8());
    const auto store = makeStore(legacyFolder());
    EXPECT_EQ(runTask(store->credentials(kAccount)), kCredentials);
    // The file may go because the keychain now holds the pair; the next test covers a refused
    // write.
    EXPECT_FALSE(QFile::exists(legacyFile(kAccount)));
    ASSERT_TRUE(keychainItem(kAccount));
    EXPECT_EQ(KOSyncCredentials::fromText(QString::fromUtf8(*keychainItem(kAccount))), kCredentials);

    // The second read is the keychain's.
    m_keychain->clearCalls();
    EXPECT_EQ(runTask(store->credentials(kAccount)), kCredentials);
    // One call is the read alone, so the move is not repeated.
    EXPECT_EQ(m_keychain->calls().size(), 1);
}

TEST_F(FileProgressSyncStoreTest, LegacyFileStaysWhenTheKeychainRefusesIt)
{
    writeFileAtomically(legacyFile(kAccount), kCredentials.toText().toUtf8());
    // The keychain's own value does not decode, so the legacy file is read and moved over it.
    m_keychain->setItem(FileProgressSyncStore::credentialService(), kAccount.id(), "garbage");
    // Only the first write fails. The read still returns the pair from the legacy file, which must
    // stay as the one good copy. The second read meets the garbage again and repeats the move;
    // this time the write succeeds and the file goes.
    m_keychain->answerNext(Operation::write, KeychainOutcome::failure(KeychainStatus::failed, 3));
    const auto store = makeStore(legacyFolder());
    EXPECT_EQ(runTask(store->credentials(kAccount)), kCredentials);
    EXPECT_TRUE(QFile::exists(legacyFile(kAccount)));

    EXPECT_EQ(runTask(store->credentials(kAccount)), kCredentials);
    EXPECT_FALSE(QFile::exists(legacyFile(kAccount)));
}

TEST_F(FileProgressSyncStoreTest, SavingOrRemovingCredentialsDeletesTheLegacyFile)
{
    const auto store = makeStore(legacyFolder());
    writeFileAtomically(legacyFile(kAccount), kCredentials.toText().toUtf8());
    const KOSyncCredentials newer{QStringLiteral("reader"), QStringLiteral("newer")};
    runTask(store->saveCredentials(newer, kAccount));
    // Left behind, the file would keep an outdated pair that a later read could bring back.
    EXPECT_FALSE(QFile::exists(legacyFile(kAccount)));
    EXPECT_EQ(runTask(store->credentials(kAccount)), newer);

    writeFileAtomically(legacyFile(kAccount), kCredentials.toText().toUtf8());
    runTask(store->removeCredentials(kAccount));
    // If removal cleared the keychain alone, the next read would find the old pair here and move
    // it back in.
    EXPECT_FALSE(QFile::exists(legacyFile(kAccount)));
    EXPECT_EQ(runTask(store->credentials(kAccount)), std::nullopt);
}

TEST_F(FileProgressSyncStoreTest, WithoutALegacyFolderNoCredentialsFileIsEverRead)
{
    const auto store = makeStore();
    // The name and content are those of a valid credentials file, but it lies in the store's own
    // folder, which must not serve as a default legacy folder.
    const QString besideSnapshots =
        store->root() + QStringLiteral("/creds-") + kAccount.keyMd5Hex() + QStringLiteral(".json");
    writeFileAtomically(besideSnapshots, kCredentials.toText().toUtf8());
    EXPECT_EQ(runTask(store->credentials(kAccount)), std::nullopt);
    EXPECT_TRUE(QFile::exists(besideSnapshots));
}

} // namespace
} // namespace tobrin
