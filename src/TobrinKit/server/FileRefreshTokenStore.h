#pragma once

#include "server/RefreshTokenStoring.h"
#include "support/AppPaths.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

#include <memory>

namespace tobrin {

// One small file per account in a token folder: the store used when this process has no
// keychain, and the one that older versions wrote. The folder is created 0700 and each file
// 0600 before any byte of it is written.
//
// A file is named after the Base64 of the account key (see fileName()) and holds the token's
// UTF-8 bytes and nothing else. An empty file means that no token is stored; it also hides a
// file for the same account in the legacy folder.
//
// Every token this instance has read or saved is kept in memory and answered from there.
class FileRefreshTokenStore final : public RefreshTokenStoring {
public:
    // The token folder is "com.morvex.tobrin/Tokens" in the data location (the temporary
    // location when there is none), with `tokenNamespace`, when given, as one more folder.
    // `legacyDirectory` is an older token folder that is read when the token folder has no
    // readable file for an account; it is used only without a namespace, and only when it is
    // not the token folder itself. Creating the token folder here may fail quietly; saving
    // reports it.
    explicit FileRefreshTokenStore(std::optional<QString> tokenNamespace = std::nullopt,
                                   const AppPaths &paths = AppPaths::standard(),
                                   std::optional<QString> legacyDirectory = std::nullopt);

    // The store without a namespace over the standard folders, with no legacy folder; created
    // on first use.
    static std::shared_ptr<FileRefreshTokenStore> standard();

    // The file name a token is saved under: base64FileName() while that is at most 200 bytes,
    // otherwise the MD5 of the account key in lower-case hex. A name near the file system's
    // limit of 255 bytes leaves no room for the temporary name an atomic write needs.
    static QString fileName(const VellacorAccount &account);
    // The standard Base64 of the account key's UTF-8 bytes ("+", "/", "=" fill, no line
    // breaks), except that each "/" becomes "_". A "/" cannot be part of a file name, and "_"
    // is not in the standard alphabet, so no two keys share a name and every key whose Base64
    // has no "/" keeps its plain Base64 name. Older versions named every file so; a file of
    // this name is read first.
    static QString base64FileName(const VellacorAccount &account);

    const QString &directory() const { return m_directory; }
    const std::optional<QString> &legacyDirectory() const { return m_legacyDirectory; }

    // Nullopt when no file can be read, when the bytes are not UTF-8 or when they are empty.
    // Never throws.
    QCoro::Task<std::optional<QString>> token(VellacorAccount account) override;
    // Reads the files, never the memory, as token() does on a first read; a token found there
    // replaces the one in memory. Never throws.
    QCoro::Task<std::optional<QString>> storedToken(VellacorAccount account) override;
    // Keeps the token in memory first (so it holds even when the write fails), then writes the
    // file atomically, and removes an older file of the account under its Base64 name that
    // would otherwise be read first. Throws FileWriteError, whose message says that the
    // sign-in token could not be saved, and why.
    QCoro::Task<void> save(QString token, VellacorAccount account) override;
    // Deletes the file (under either name); when a legacy file exists it is deleted too and an
    // empty file is left
    // in the token folder, so the account reads as having no token even if that deletion
    // failed. Never throws.
    QCoro::Task<void> removeToken(VellacorAccount account) override;

private:
    // The names a token may be found under, in the order they are read.
    static QStringList fileNames(const VellacorAccount &account);
    // From memory when `fromMemory` and the account has a token there, else from the files.
    std::optional<QString> readToken(const VellacorAccount &account, bool fromMemory = true);
    void writeToken(const QString &token, const VellacorAccount &account);
    void deleteToken(const VellacorAccount &account);
    void ensureFolders() const;

    QMutex m_mutex;
    QHash<QString, QString> m_memory;
    QString m_directory;
    // The token folder itself and, in a namespaced store, the folder that holds it; both
    // are kept owner-only.
    QStringList m_ownerOnlyFolders;
    std::optional<QString> m_legacyDirectory;
};

} // namespace tobrin
