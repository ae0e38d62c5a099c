#include "library/CatalogCache.h"

#include "library/SqliteDatabase.h"
#include "support/AtomicFile.h"
#include "support/Logging.h"
#include "support/OffThread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace tobrin {

namespace {

const QString kThumbnailsFolder = QStringLiteral("Thumbnails");

const QString kCreateTable = QStringLiteral("CREATE TABLE IF NOT EXISTS catalog_resources ("
                                            "account_key TEXT NOT NULL, "
                                            "resource_key TEXT NOT NULL, "
                                            "payload BLOB NOT NULL, "
                                            "updated_at REAL NOT NULL, "
                                            "PRIMARY KEY (account_key, resource_key))");
const QString kCreateIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS idx_catalog_resources_account ON catalog_resources(account_key)");
const QString kSelectPayload =
    QStringLiteral("SELECT payload FROM catalog_resources WHERE account_key = ? AND resource_key = ?");
const QString kSelectUpdatedAt =
    QStringLiteral("SELECT updated_at FROM catalog_resources WHERE account_key = ? AND resource_key = ?");
const QString kUpsert =
    QStringLiteral("INSERT INTO catalog_resources (account_key, resource_key, payload, updated_at) VALUES (?, ?, ?, ?) "
                   "ON CONFLICT(account_key, resource_key) DO UPDATE SET "
                   "payload = excluded.payload, updated_at = excluded.updated_at");
const QString kDeleteAccount = QStringLiteral("DELETE FROM catalog_resources WHERE account_key = ?");

constexpr int kBusyTimeoutMilliseconds = 3000;

QString standardRoot(const AppPaths &paths)
{
    if (paths.dataLocation().isEmpty())
        throw FileWriteError(QStringLiteral("The application data folder could not be found."));
    return paths.dataPath(CatalogCache::relativeFolder());
}

bool removeEntry(const QFileInfo &entry)
{
    if (entry.isDir() && !entry.isSymLink())
        return QDir(entry.filePath()).removeRecursively();
    return QFile::remove(entry.filePath()) || !QFileInfo::exists(entry.filePath());
}

// The text before the first "-" that is not the name's first character: the book id of a cover
// file ("42-retina-v1-….image" and "42-….image" both give "42"); empty without one.
QString bookPart(const QString &name)
{
    const qsizetype dash = name.indexOf(QLatin1Char('-'), 1);
    return dash < 0 ? QString() : name.left(dash);
}

} // namespace

// CatalogCacheError

CatalogCacheError::CatalogCacheError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
    , m_what(message().toStdString())
{
}

QString CatalogCacheError::message() const
{
    switch (m_kind) {
    case Kind::cannotOpen:
        return QStringLiteral("Could not open the catalog cache: ") + m_detail;
    case Kind::statementFailed:
        return QStringLiteral("Catalog cache error: ") + m_detail;
    }
    return {};
}

// CatalogCache

CatalogCache::CatalogCache(const AppPaths &paths, std::shared_ptr<Clock> clock)
    : CatalogCache(standardRoot(paths), std::move(clock))
{
}

CatalogCache::CatalogCache(const QString &rootPath, std::shared_ptr<Clock> clock)
    : m_rootPath(QDir::cleanPath(rootPath))
    , m_thumbnailsPath(m_rootPath + QLatin1Char('/') + kThumbnailsFolder)
    , m_clock(clock ? std::move(clock) : Clock::system())
{
    ensureFolder(m_thumbnailsPath); // makes the cache folder too

    try {
        m_db = std::make_unique<SqliteDatabase>(databasePath());
    } catch (const SqliteError &error) {
        throw CatalogCacheError::cannotOpen(error.message());
    }

    // A file that is not a database opens without complaint; the first statement finds out.
    // Throwing here closes the connection with the half-built object.
    try {
        m_db->setBusyTimeout(kBusyTimeoutMilliseconds);
        m_db->execute(QStringLiteral("PRAGMA journal_mode=WAL"));
        // Every row here can be fetched again, and the cache is written on the GUI thread: a
        // commit need not wait for the disk. With the write-ahead log, a power cut can lose the
        // last commits but never leaves the file inconsistent.
        m_db->execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
        m_db->execute(QStringLiteral("PRAGMA user_version=1"));
        m_db->execute(kCreateTable);
        m_db->execute(kCreateIndex);
    } catch (const SqliteError &error) {
        throw CatalogCacheError::statementFailed(error.message());
    }
    // SQLite copies the log back into the database in the commit that fills it, on the GUI
    // thread, where that copy (and its sync to disk) takes longer than a frame. It is done on a
    // worker instead, through a connection of its own.
    m_db->onWalCommit([this](int frames) { walCommitted(frames); });
}

CatalogCache::~CatalogCache()
{
    // The worker's connection is closed before the files can go with their folder.
    m_checkpoint.waitForFinished();
}

void CatalogCache::walCommitted(int frames)
{
    // The log starts again from its beginning once a writer finds it all copied back.
    if (frames < m_framesAtCheckpoint)
        m_framesAtCheckpoint = 0;
    // Writes that come faster than the worker copies never find the log all copied back, and
    // it would keep growing (and slowing every read and write): past the second mark it is
    // copied back here, as SQLite would. The next write then starts it again.
    if (frames >= kMostUncheckpointedFrames) {
        try {
            m_db->checkpoint();
        } catch (const SqliteError &error) {
            qCWarning(lcCache) << "could not checkpoint the catalogue cache:" << error.message();
        }
        m_framesAtCheckpoint = frames;
        return;
    }
    // A worker's checkpoint for each kCheckpointFrames frames written.
    if (frames - m_framesAtCheckpoint < kCheckpointFrames)
        return;
    m_framesAtCheckpoint = frames;
    checkpointInBackground();
}

void CatalogCache::checkpointInBackground()
{
    // One worker at a time; it runs again for a request that came while it ran.
    m_checkpointer->wanted = true;
    if (m_checkpointer->running.exchange(true))
        return;
    m_checkpoint = QtConcurrent::run(backgroundWorkers(), [checkpointer = m_checkpointer, path = databasePath()] {
        do {
            {
                std::optional<SqliteDatabase> connection;
                while (checkpointer->wanted.exchange(false)) {
                    try {
                        // Never created here: a cache removed meanwhile stays removed.
                        if (!connection)
                            connection.emplace(path, SqliteDatabase::Opening::existingOnly);
                        // The log starts again only when a writer finds all of it copied back,
                        // and a checkpoint copies the log as it found it when it began: what was
                        // written meanwhile is copied by the next one, until one finds nothing
                        // new.
                        int copied = -1;
                        for (int round = 0; round < kCatchUpRounds; ++round) {
                            const SqliteDatabase::Checkpointed done = connection->checkpoint();
                            if (!done.allCopied() || done.copiedFrames == copied)
                                break;
                            copied = done.copiedFrames;
                        }
                    } catch (const SqliteError &error) {
                        qCWarning(lcCache) << "could not checkpoint the catalogue cache:" << error.message();
                        break;
                    }
                }
            } // the connection is closed before the next worker may start
            checkpointer->running = false;
        } while (checkpointer->wanted && !checkpointer->running.exchange(true));
    });
}

QString CatalogCache::databasePath() const
{
    return m_rootPath + QLatin1Char('/') + databaseFileName();
}

std::optional<QByteArray> CatalogCache::payload(const QString &resourceKey, const VellacorAccount &account) const
{
    return payloadOf(resourceKey, account.id());
}

std::optional<QByteArray> CatalogCache::payloadOf(const QString &resourceKey, const QString &accountKey) const
{
    try {
        SqliteStatement statement = m_db->prepareKept(kSelectPayload);
        statement.bind(1, accountKey).bind(2, resourceKey);
        if (!statement.step() || statement.isNull(0))
            return std::nullopt;
        QByteArray bytes = statement.blob(0);
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void CatalogCache::savePayload(const QByteArray &payload, const QString &resourceKey, const VellacorAccount &account)
{
    savePayloadOf(payload, resourceKey, account.id());
}

void CatalogCache::savePayloadOf(const QByteArray &payload, const QString &resourceKey, const QString &accountKey)
{
    try {
        SqliteStatement statement = m_db->prepareKept(kUpsert);
        statement.bind(1, accountKey)
            .bind(2, resourceKey)
            .bindBlob(3, payload)
            .bind(4, m_clock->now() + kReferenceDateUnixSeconds); // the file holds Unix seconds
        statement.run();
    } catch (const SqliteError &error) {
        throw CatalogCacheError::statementFailed(error.message());
    }
}

const std::any *CatalogCache::recalled(const QString &resourceKey, const QString &accountKey,
                                       const QByteArray &payload) const
{
    const auto found = m_decoded.constFind(resourceKey);
    if (found == m_decoded.cend() || found->accountKey != accountKey || found->payload != payload)
        return nullptr;
    return &found->value;
}

void CatalogCache::remember(const QString &resourceKey, const QString &accountKey, const QByteArray &payload,
                            std::any value) const
{
    if (m_decoded.size() >= kDecodedLimit && !m_decoded.contains(resourceKey))
        m_decoded.clear();
    m_decoded.insert(resourceKey, Decoded{accountKey, payload, std::move(value)});
}

std::optional<Timestamp> CatalogCache::updatedAt(const QString &resourceKey, const VellacorAccount &account) const
{
    try {
        SqliteStatement statement = m_db->prepareKept(kSelectUpdatedAt);
        statement.bind(1, account.id()).bind(2, resourceKey);
        if (!statement.step() || statement.isNull(0))
            return std::nullopt;
        return statement.real(0) - kReferenceDateUnixSeconds;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void CatalogCache::purge(const VellacorAccount &account)
{
    m_decoded.clear();
    m_encoded.clear();
    try {
        SqliteStatement statement = m_db->prepare(kDeleteAccount);
        statement.bind(1, account.id());
        statement.run();
    } catch (const SqliteError &error) {
        throw CatalogCacheError::statementFailed(error.message());
    }
    const QString folder = thumbnailFolder(account);
    QMutexLocker locker(&m_thumbnailNamesLock);
    forgetThumbnailNames(folder);
    QDir(folder).removeRecursively(); // best effort: the rows are what matter
}

// Thumbnails

QString CatalogCache::thumbnailFolder(const VellacorAccount &account) const
{
    return m_thumbnailsPath + QLatin1Char('/') + account.keyFnv1aHex();
}

QString CatalogCache::safeRevision(const QString &revision)
{
    if (revision == QLatin1String("none"))
        return revision;
    QString safe;
    safe.reserve(revision.size());
    for (const QChar c : revision) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('-'))
            safe.append(c);
    }
    return safe;
}

QString CatalogCache::thumbnailFileName(qint64 bookID, const QString &revision)
{
    return QString::number(bookID) + QStringLiteral("-retina-v1-") + safeRevision(revision) + QStringLiteral(".image");
}

QString CatalogCache::legacyThumbnailFileName(qint64 bookID, const QString &revision)
{
    return QString::number(bookID) + QLatin1Char('-') + safeRevision(revision) + QStringLiteral(".image");
}

std::optional<QByteArray> CatalogCache::thumbnail(qint64 bookID, const QString &revision,
                                                  const VellacorAccount &account, bool allowLegacy) const
{
    const QString folder = thumbnailFolder(account) + QLatin1Char('/');
    const auto read = [](const QString &path) -> std::optional<QByteArray> {
        if (QFileInfo(path).size() > kThumbnailFileLimit)
            return std::nullopt;
        return readWholeFile(path);
    };
    if (std::optional<QByteArray> bytes = read(folder + thumbnailFileName(bookID, revision)))
        return bytes;
    if (!allowLegacy)
        return std::nullopt;
    return read(folder + legacyThumbnailFileName(bookID, revision));
}

void CatalogCache::saveThumbnail(const QByteArray &bytes, qint64 bookID, const QString &revision,
                                 const VellacorAccount &account)
{
    const QString folder = thumbnailFolder(account);
    const QString name = thumbnailFileName(bookID, revision);
    // Held throughout: two saves of one book must not each remove the other's new file.
    QMutexLocker locker(&m_thumbnailNamesLock);
    ensureFolder(folder);
    ThumbnailNames &names = thumbnailNamesOf(folder);
    writeFileAtomically(folder + QLatin1Char('/') + name, bytes);

    // Every other file of this book is a cover it no longer has. "42-" never begins a name of
    // book 421 or 4. A file that cannot be removed is tried again at the book's next save.
    QStringList &ofBook = names[QString::number(bookID)];
    QStringList kept{name};
    for (const QString &entryName : std::as_const(ofBook)) {
        if (entryName != name && !removeEntry(QFileInfo(folder + QLatin1Char('/') + entryName)))
            kept.append(entryName);
    }
    ofBook = std::move(kept);
}

void CatalogCache::removeThumbnail(qint64 bookID, const QString &revision, const VellacorAccount &account)
{
    const QString folder = thumbnailFolder(account);
    const QString name = thumbnailFileName(bookID, revision);
    QMutexLocker locker(&m_thumbnailNamesLock);
    if (!removeEntry(QFileInfo(folder + QLatin1Char('/') + name)))
        return;
    const auto known = m_thumbnailNames.find(folder);
    if (known == m_thumbnailNames.end())
        return;
    const auto ofBook = known->find(QString::number(bookID));
    if (ofBook != known->end())
        ofBook->removeAll(name);
}

CatalogCache::ThumbnailNames &CatalogCache::thumbnailNamesOf(const QString &folder)
{
    auto known = m_thumbnailNames.find(folder);
    if (known != m_thumbnailNames.end())
        return *known;
    ThumbnailNames names;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        const QString book = bookPart(entry);
        if (!book.isEmpty())
            names[book].append(entry);
    }
    return *m_thumbnailNames.insert(folder, std::move(names));
}

void CatalogCache::forgetThumbnailNames(const QString &folder)
{
    m_thumbnailNames.remove(folder);
}

void CatalogCache::purgeThumbnails(const VellacorAccount &account)
{
    const QString folder = thumbnailFolder(account);
    QMutexLocker locker(&m_thumbnailNamesLock);
    // What cannot be removed stays and is listed again at the next save.
    forgetThumbnailNames(folder);
    QDir(folder).removeRecursively(); // the folder is made again below
    ensureFolder(folder);
}

qint64 CatalogCache::diskUsage(const VellacorAccount &account) const
{
    // Without QDir::Hidden (and with Dirs rather than AllDirs) the walk neither lists hidden
    // files nor enters hidden folders.
    qint64 total = 0;
    QDirIterator it(thumbnailFolder(account), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile())
            total += info.size();
    }
    return total;
}

} // namespace tobrin
