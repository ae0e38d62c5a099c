/*
 * Keeps refresh tokens in owner-only files, one per account, with a copy in memory. The public
 * coroutines are thin wrappers around readToken(), writeToken() and deleteToken(), which do their
 * file work without suspending. Reads try memory, then the token folder, then the legacy folder;
 * saves and removals change memory before the files. The mutex guards the memory table alone and
 * is not held during file access.
 */
#include "server/FileRefreshTokenStore.h"

#include "support/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace tobrin {

namespace {

// The longest Base64 file name; longer keys are named by their MD5 instead.
constexpr qsizetype kMaxBase64NameBytes = 200;

// Makes two spellings of a path comparable: "/a/x/../Tokens/" and "/a/Tokens" both become
// "/a/Tokens". Symbolic links are not resolved.
QString standardized(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The bytes as text when they are well-formed UTF-8, kept exactly (an initial byte-order
// mark included).
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call. ConvertInitialBom keeps a leading byte-order mark as a character.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder converts when its result is turned into a QString, so the type must be spelled
    // out: with `auto`, hasError() would be asked before any decoding.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

FileRefreshTokenStore::FileRefreshTokenStore(std::optional<QString> tokenNamespace, const AppPaths &paths,
                                             std::optional<QString> legacyDirectory)
{
    const QString relative = AppPaths::bundleIdentifier() + QStringLiteral("/Tokens");
    const QString tokens = paths.dataLocation().isEmpty() ? paths.temporaryPath(relative) : paths.dataPath(relative);
    if (tokenNamespace) {
        m_directory = QDir::cleanPath(tokens + QLatin1Char('/') + *tokenNamespace);
        // The parent comes first, so that it is made owner-only by its own ensureFolder() call
        // before the namespace folder is created inside it.
        m_ownerOnlyFolders = {tokens, m_directory};
    } else {
        m_directory = tokens;
        m_ownerOnlyFolders = {tokens};
        if (legacyDirectory && standardized(*legacyDirectory) != standardized(m_directory))
            m_legacyDirectory = legacyDirectory;
    }
    try {
        ensureFolders();
    } catch (const FileWriteError &) {
        // A save tries again and reports it.
    }
}

std::shared_ptr<FileRefreshTokenStore> FileRefreshTokenStore::standard()
{
    static const auto store = std::make_shared<FileRefreshTokenStore>();
    return store;
}

QString FileRefreshTokenStore::base64FileName(const VellacorAccount &account)
{
    return account.keyBase64().replace(QLatin1Char('/'), QLatin1Char('_'));
}

// Base64 turns every 3 bytes into 4 characters, so a key of 150 bytes gives 200 characters and
// keeps its Base64 name, while 151 bytes give 204 and take the MD5 name.
QString FileRefreshTokenStore::fileName(const VellacorAccount &account)
{
    const QString base64 = base64FileName(account);
    // Base64 is ASCII: one byte per character.
    return base64.size() <= kMaxBase64NameBytes ? base64 : account.keyMd5Hex();
}

// One name for a short key; for a long one the Base64 name comes before the MD5 name, and
// readToken() depends on that order.
QStringList FileRefreshTokenStore::fileNames(const VellacorAccount &account)
{
    const QString base64 = base64FileName(account);
    const QString name = fileName(account);
    return name == base64 ? QStringList{base64} : QStringList{base64, name};
}

void FileRefreshTokenStore::ensureFolders() const
{
    for (const QString &folder : m_ownerOnlyFolders)
        ensureFolder(folder, /*secret=*/true);
}

std::optional<QString> FileRefreshTokenStore::readToken(const VellacorAccount &account, bool fromMemory)
{
    const QString key = account.id();
    if (fromMemory) {
        QMutexLocker lock(&m_mutex);
        if (const auto found = m_memory.constFind(key); found != m_memory.cend())
            return *found;
    }
    const QStringList names = fileNames(account);
    const auto readFirst = [&names](const QString &folder) -> std::optional<QByteArray> {
        for (const QString &name : names) {
            if (std::optional<QByteArray> bytes = readWholeFile(folder + QLatin1Char('/') + name))
                return bytes;
        }
        return std::nullopt;
    };
    // The first file that can be read ends the search, whatever it holds. An empty file in the
    // token folder therefore yields no token and keeps the legacy folder from being consulted.
    std::optional<QByteArray> bytes = readFirst(m_directory);
    if (!bytes && m_legacyDirectory)
        bytes = readFirst(*m_legacyDirectory);
    std::optional<QString> token = bytes ? decodeUtf8(*bytes) : std::nullopt;
    if (!token || token->isEmpty())
        return std::nullopt;
    // Reached only with a non-empty token, so a failed read is not remembered and the next call
    // looks at the files again.
    QMutexLocker lock(&m_mutex);
    m_memory.insert(key, *token);
    return token;
}

void FileRefreshTokenStore::writeToken(const QString &token, const VellacorAccount &account)
{
    {
        QMutexLocker lock(&m_mutex);
        m_memory.insert(account.id(), token);
    }
    const QString name = fileName(account);
    try {
        ensureFolders();
        // The file's name is made from the account; the message names what it holds instead.
        writeFileAtomically(m_directory + QLatin1Char('/') + name, token.toUtf8(),
                            {.secret = true, .subject = QStringLiteral("the sign-in token")});
    } catch (const FileWriteError &error) {
        throw FileWriteError(QStringLiteral("Could not save the sign-in token in %1: %2")
                                 .arg(QDir::toNativeSeparators(m_directory), error.message()));
    }
    // A file under the Base64 name, from an older version, is read first and would hide this one.
    const QString base64 = base64FileName(account);
    // For a short key both names are equal, and removing would delete the file just written. The
    // removal follows the write, so a failed save leaves the older file in place.
    if (base64 != name)
        QFile::remove(m_directory + QLatin1Char('/') + base64);
}

void FileRefreshTokenStore::deleteToken(const VellacorAccount &account)
{
    {
        QMutexLocker lock(&m_mutex);
        m_memory.remove(account.id());
    }
    const QStringList names = fileNames(account);
    for (const QString &name : names)
        QFile::remove(m_directory + QLatin1Char('/') + name);
    if (!m_legacyDirectory)
        return;
    bool legacyFound = false;
    for (const QString &name : names) {
        const QString legacyPath = *m_legacyDirectory + QLatin1Char('/') + name;
        // Existence has to be noted before the removal, because the empty file below is needed
        // even if the legacy file is then deleted successfully or not.
        if (QFileInfo::exists(legacyPath)) {
            legacyFound = true;
            QFile::remove(legacyPath);
        }
    }
    // With no legacy file there is nothing to hide, so no empty file is left behind.
    if (!legacyFound)
        return;
    const QString path = m_directory + QLatin1Char('/') + fileName(account);
    // The empty file answers "no token" even when the legacy file could not be deleted.
    try {
        ensureFolders();
        writeFileAtomically(path, QByteArray(), {.secret = true});
    } catch (const FileWriteError &) {
        // Removing never fails; the next read finds what is left.
    }
}

QCoro::Task<std::optional<QString>> FileRefreshTokenStore::token(VellacorAccount account)
{
    co_return readToken(account);
}

QCoro::Task<std::optional<QString>> FileRefreshTokenStore::storedToken(VellacorAccount account)
{
    co_return readToken(account, /*fromMemory=*/false);
}

QCoro::Task<void> FileRefreshTokenStore::save(QString token, VellacorAccount account)
{
    // A FileWriteError thrown here is stored in the task and reaches the caller at co_await.
    writeToken(token, account);
    co_return;
}

QCoro::Task<void> FileRefreshTokenStore::removeToken(VellacorAccount account)
{
    deleteToken(account);
    co_return;
}

} // namespace tobrin
