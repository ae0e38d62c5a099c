/*
 * Keeps reading-position snapshots in one JSON file per account and passes KOReader-sync
 * credentials on to a credential store, with an old per-account file as fallback when its folder
 * is configured. Snapshot calls do their file work synchronously on the caller's thread, while
 * credential calls are coroutines that suspend in the credential store. Both kinds of file are
 * found through the account's MD5 key. Failures of the credential store and of snapshot writes end
 * in the log, so a caller sees a missing value or an unchanged file instead of an error.
 */
#include "sync/FileProgressSyncStore.h"

#include "model/ModelJson.h"
#include "support/AtomicFile.h"
#include "support/DataFileLock.h"
#include "support/Logging.h"
#include "sync/KeychainCredentialStore.h"

#include <QDir>
#include <QFile>

namespace tobrin {

namespace {

QString joined(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// Gives nullopt when the file cannot be opened, whether it is missing or unreadable; an empty file
// gives an empty array, which still goes to the decoder.
std::optional<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

FileProgressSyncStore::FileProgressSyncStore(std::shared_ptr<RefreshTokenStoring> credentials, const AppPaths &paths,
                                             std::optional<QString> legacyCredentialsFolder)
    : m_credentials(credentials ? std::move(credentials)
                                : std::make_shared<KeychainCredentialStore>(credentialService()))
    // Without a data location the files still need a home for this session.
    , m_root(paths.dataLocation().isEmpty() ? paths.temporaryPath(relativeFolder()) : paths.dataPath(relativeFolder()))
    , m_legacyFolder(std::move(legacyCredentialsFolder))
{
    tryEnsureFolder(m_root);
}

std::shared_ptr<FileProgressSyncStore> FileProgressSyncStore::standard()
{
    // Initialised once even when several threads make the first call together, so all callers
    // share one object and with it one mutex.
    static const auto store = std::make_shared<FileProgressSyncStore>();
    return store;
}

QString FileProgressSyncStore::snapshotFile(const VellacorAccount &account) const
{
    return joined(m_root, QStringLiteral("snaps-") + account.keyMd5Hex() + QStringLiteral(".json"));
}

std::optional<QString> FileProgressSyncStore::legacyFile(const VellacorAccount &account) const
{
    if (!m_legacyFolder)
        return std::nullopt;
    return joined(*m_legacyFolder, QStringLiteral("creds-") + account.keyMd5Hex() + QStringLiteral(".json"));
}

std::optional<KOSyncCredentials> FileProgressSyncStore::readLegacyCredentials(const VellacorAccount &account)
{
    const std::optional<QString> path = legacyFile(account);
    if (!path)
        return std::nullopt;
    // Released on return, before credentials() awaits the save: a coroutine may resume on another
    // thread, and a QMutex must be unlocked by the thread that locked it.
    QMutexLocker lock(&m_mutex);
    const std::optional<QByteArray> bytes = readAll(*path);
    if (!bytes)
        return std::nullopt;
    return KOSyncCredentials::fromText(QString::fromUtf8(*bytes));
}

void FileProgressSyncStore::deleteLegacyFile(const VellacorAccount &account) const
{
    if (const std::optional<QString> path = legacyFile(account))
        QFile::remove(*path);
}

// The account is taken by value because the coroutine still needs it after each suspension, when a
// caller's reference could be gone.
QCoro::Task<std::optional<KOSyncCredentials>> FileProgressSyncStore::credentials(VellacorAccount account)
{
    std::optional<QString> stored;
    try {
        // Awaited tasks are named values: g++ 12 may destroy a temporary in a co_await
        // operand twice.
        auto reading = m_credentials->token(account);
        stored = co_await std::move(reading);
    } catch (const std::exception &error) {
        // A keychain that cannot answer counts as one without credentials.
        qCWarning(lcSync) << "KOReader-sync credentials unreadable:" << error.what();
    }
    // Stored text that does not decode is treated like a missing token and falls through to the
    // old file.
    if (stored) {
        if (std::optional<KOSyncCredentials> decoded = KOSyncCredentials::fromText(*stored))
            co_return decoded;
    }

    const std::optional<KOSyncCredentials> legacy = readLegacyCredentials(account);
    if (!legacy)
        co_return std::nullopt;
    try {
        auto saving = m_credentials->save(legacy->toText(), account);
        co_await std::move(saving);
    } catch (const std::exception &error) {
        // Not moved: the file stays the copy that is read next time.
        qCWarning(lcSync) << "KOReader-sync credentials not moved from their old file:" << error.what();
        co_return legacy;
    }
    // Reached only once the save has finished; deleting earlier would lose the only copy if the
    // save failed.
    deleteLegacyFile(account);
    co_return legacy;
}

QCoro::Task<void> FileProgressSyncStore::saveCredentials(KOSyncCredentials credentials, VellacorAccount account)
{
    try {
        auto saving = m_credentials->save(credentials.toText(), account);
        co_await std::move(saving);
    } catch (const std::exception &error) {
        // Best effort, as every operation here: the credentials are fetched again when needed.
        qCWarning(lcSync) << "KOReader-sync credentials not saved:" << error.what();
        co_return;
    }
    // The old file is outdated now, and left in place it could come back later as the fallback in
    // credentials().
    deleteLegacyFile(account);
}

QCoro::Task<void> FileProgressSyncStore::removeCredentials(VellacorAccount account)
{
    try {
        auto removing = m_credentials->removeToken(account);
        co_await std::move(removing);
    } catch (const std::exception &error) {
        // Best effort, as every operation here.
        qCWarning(lcSync) << "KOReader-sync credentials not removed:" << error.what();
    }
    // Done even after a failed removal, since credentials() would otherwise move the old file's
    // credentials back into the store.
    deleteLegacyFile(account);
}

std::optional<std::vector<ProgressSnapshot>> FileProgressSyncStore::readSnapshots(const VellacorAccount &account)
{
    QMutexLocker lock(&m_mutex);
    const std::optional<QByteArray> bytes = readAll(snapshotFile(account));
    if (!bytes)
        return std::nullopt;
    try {
        return modeljson::readRecords<ProgressSnapshot>(JsonReader::parse(*bytes));
    } catch (const JsonError &error) {
        // A file that does not decode holds no snapshot; the next save starts it over.
        qCWarning(lcSync) << "snapshot file does not decode:" << error.what();
        return std::nullopt;
    }
}

// Takes no DataFileLock: the file is replaced in one step, so a reader finds either the old array
// or the new one.
std::optional<ProgressSnapshot> FileProgressSyncStore::snapshot(const VellacorAccount &account, qint64 bookID)
{
    const std::optional<std::vector<ProgressSnapshot>> snapshots = readSnapshots(account);
    if (!snapshots)
        return std::nullopt;
    for (const ProgressSnapshot &snapshot : *snapshots) {
        if (snapshot.bookID == bookID)
            return snapshot;
    }
    return std::nullopt;
}

void FileProgressSyncStore::saveSnapshot(const ProgressSnapshot &snapshot, const VellacorAccount &account)
{
    // The file is read, changed and replaced under its lock, against other threads and another
    // running copy of the program alike.
    const DataFileLock across(snapshotFile(account), lcSync(), QStringLiteral("the reading-position snapshots"));
    if (across.keptOut()) {
        qCWarning(lcSync) << "snapshot not saved: another copy of Tobrin holds the file";
        return;
    }
    std::vector<ProgressSnapshot> snapshots = readSnapshots(account).value_or(std::vector<ProgressSnapshot>());
    // Dropping the book first and appending it after keeps one element per book, latest save last:
    // with books 4, 7, 9 stored, saving 7 leaves 4, 9, 7.
    std::erase_if(snapshots, [&](const ProgressSnapshot &stored) { return stored.bookID == snapshot.bookID; });
    snapshots.push_back(snapshot);

    // Taken only now because readSnapshots() locks the same non-recursive mutex and would deadlock
    // under it; `across` covers the gap between reading and writing.
    QMutexLocker lock(&m_mutex);
    try {
        writeFileAtomically(snapshotFile(account), compactJson(modeljson::recordArray(snapshots)));
    } catch (const FileWriteError &error) {
        // A lost write: the previous file, if any, stays whole.
        qCWarning(lcSync) << "snapshot not saved:" << error.what();
    }
}

} // namespace tobrin
