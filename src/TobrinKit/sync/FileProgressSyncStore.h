#pragma once

#include "server/RefreshTokenStoring.h"
#include "support/AppPaths.h"
#include "sync/ProgressSnapshotStoring.h"

#include <QMutex>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tobrin {

// Snapshots in one JSON file per account, "snaps-<key>.json" (key: the account's MD5 key) in
// the folder "Tobrin/progress-sync" of the data location (of the temporary location when
// there is none): a JSON array of ProgressSnapshot, at
// most one per book, in order of last save. KOReader-sync credentials in a credential store
// (by default the keychain, in memory without one), one JSON text per account.
//
// Older versions kept the credentials in plain "creds-<key>.json" files. When such a folder is
// given, a file found there is moved into the credential store on first read and deleted.
//
// No operation throws. The lock serialises reading and writing the snapshot files; it is never
// held while the credential store is called or a file is deleted.
class FileProgressSyncStore final : public ProgressSnapshotStoring {
public:
    // The keychain service of the credentials.
    static QString credentialService() { return QStringLiteral("com.morvex.tobrin.kosync"); }
    static QString relativeFolder() { return QStringLiteral("Tobrin/progress-sync"); }

    // `credentials` defaults to a KeychainCredentialStore on the system keychain under
    // credentialService(). The folder is created here; a failure is left for the writes.
    explicit FileProgressSyncStore(std::shared_ptr<RefreshTokenStoring> credentials = nullptr,
                                   const AppPaths &paths = AppPaths::standard(),
                                   std::optional<QString> legacyCredentialsFolder = std::nullopt);

    // The store on the system keychain and the standard folders, without a legacy folder;
    // created on first use.
    static std::shared_ptr<FileProgressSyncStore> standard();

    const QString &root() const { return m_root; }
    const std::optional<QString> &legacyCredentialsFolder() const { return m_legacyFolder; }
    QString snapshotFile(const VellacorAccount &account) const;

    // The stored credentials; when the store has none that decode, those of a legacy file,
    // which are then moved into the credential store (the file is deleted once they are saved).
    QCoro::Task<std::optional<KOSyncCredentials>> credentials(VellacorAccount account) override;
    // Saves into the credential store; when that worked, deletes any legacy file.
    QCoro::Task<void> saveCredentials(KOSyncCredentials credentials, VellacorAccount account) override;
    QCoro::Task<void> removeCredentials(VellacorAccount account) override;

    std::optional<ProgressSnapshot> snapshot(const VellacorAccount &account, qint64 bookID) override;
    // Replaces the book's element (or adds one) and puts it last. A file that does not decode
    // is started over.
    void saveSnapshot(const ProgressSnapshot &snapshot, const VellacorAccount &account) override;

private:
    std::optional<QString> legacyFile(const VellacorAccount &account) const;
    std::optional<KOSyncCredentials> readLegacyCredentials(const VellacorAccount &account);
    void deleteLegacyFile(const VellacorAccount &account) const;
    std::optional<std::vector<ProgressSnapshot>> readSnapshots(const VellacorAccount &account);

    std::shared_ptr<RefreshTokenStoring> m_credentials;
    QString m_root;
    std::optional<QString> m_legacyFolder;
    QMutex m_mutex;
};

} // namespace tobrin
