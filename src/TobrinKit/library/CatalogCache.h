#pragma once

#include "model/ModelJson.h"
#include "model/VellacorAccount.h"
#include "support/AppPaths.h"
#include "support/Clock.h"
#include "support/Json.h"
#include "support/UserFacingError.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <any>
#include <atomic>
#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tobrin {

class SqliteDatabase;

// A failure of the catalogue cache database; `detail()` is SQLite's own text ("unknown"
// without a connection) and `message()` what the user would see.
class CatalogCacheError : public std::exception, public UserFacingError {
public:
    enum class Kind {
        cannotOpen,      // "Could not open the catalog cache: " + message
        statementFailed, // "Catalog cache error: " + message
    };

    static CatalogCacheError cannotOpen(QString detail) { return {Kind::cannotOpen, std::move(detail)}; }
    static CatalogCacheError statementFailed(QString detail) { return {Kind::statementFailed, std::move(detail)}; }

    Kind kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    QString message() const override;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const CatalogCacheError &other) const
    {
        return m_kind == other.m_kind && m_detail == other.m_detail;
    }

private:
    CatalogCacheError(Kind kind, QString detail);

    Kind m_kind;
    QString m_detail;
    std::string m_what;
};

namespace catalogcache {

// How a stored value becomes a payload and back: a record through its toJson()/fromJson(), a
// list of records as a JSON array of them. Both are compact with sorted keys, so equal values
// give equal bytes.
template<typename T>
struct Coding {
    static QByteArray encode(const T &value)
    {
        // Book pages, the bulk of what is written, go straight to text.
        if constexpr (requires(const T &v, JsonTextWriter &writer) { v.writeJson(writer); }) {
            JsonTextWriter writer;
            value.writeJson(writer);
            return writer.take();
        } else {
            return compactJson(value.toJson());
        }
    }
    static T decode(const JsonReader &reader) { return T::fromJson(reader); }
};

template<typename T>
struct Coding<std::vector<T>> {
    static QByteArray encode(const std::vector<T> &values) { return compactJson(modeljson::recordArray(values)); }
    static std::vector<T> decode(const JsonReader &reader) { return modeljson::readRecords<T>(reader); }
};

} // namespace catalogcache

// The offline memory of the catalogue: one SQLite database, "catalog.sqlite3", that holds the
// JSON of every catalogue answer per account and resource key, and beside it the cover
// thumbnails of each account in "Thumbnails/<account folder>/".
//
// Everything is synchronous: each statement is a single indexed row and SQLite is quick at
// that, so the owner (the catalogue repository, on the GUI thread) calls it directly. The
// object has no lock and one connection; it is used from one thread at a time. The thumbnail
// reads and diskUsage() touch only files, never the connection, so they may also run on a
// worker thread. Copying the write-ahead log back into the database is slower (a sync to disk
// among it): a worker does it through a connection of its own.
//
// Rows carry the account key itself (`VellacorAccount::id()`), never anything derived from it:
// two accounts never share a row, whatever their keys look like. Every value reaches SQLite as
// a bound parameter.
//
// Reads (value, updatedAt, thumbnail, diskUsage) never throw: any failure reads as nothing
// stored.
class CatalogCache {
public:
    // The cache in "com.morvex.tobrin/Catalog" under the data location.
    explicit CatalogCache(const AppPaths &paths = AppPaths::standard(), std::shared_ptr<Clock> clock = Clock::system());
    // The cache in `rootPath`. Creates the folder and its "Thumbnails" folder (a failure throws
    // FileWriteError), opens or creates the database (CatalogCacheError::cannotOpen) and sets
    // it up (CatalogCacheError::statementFailed, e.g. when the file is not a database).
    explicit CatalogCache(const QString &rootPath, std::shared_ptr<Clock> clock = Clock::system());
    CatalogCache(const CatalogCache &) = delete;
    CatalogCache &operator=(const CatalogCache &) = delete;
    ~CatalogCache();

    static QString relativeFolder() { return QStringLiteral("com.morvex.tobrin/Catalog"); }
    static QString databaseFileName() { return QStringLiteral("catalog.sqlite3"); }

    const QString &rootPath() const { return m_rootPath; }
    QString databasePath() const;
    const QString &thumbnailsPath() const { return m_thumbnailsPath; }

    // The value stored under the key for the account, decoded as T and shared read-only; null
    // when there is none or it no longer decodes as T. The row is read every time; a payload
    // that is byte for byte the one last decoded under the key is answered with that decoding,
    // which costs no copy.
    template<typename T>
    std::shared_ptr<const T> shared(const QString &resourceKey, const VellacorAccount &account) const
    {
        const QString accountKey = account.id();
        const std::optional<QByteArray> bytes = payloadOf(resourceKey, accountKey);
        if (!bytes)
            return nullptr;
        if (const std::any *known = recalled(resourceKey, accountKey, *bytes)) {
            if (const auto *value = std::any_cast<std::shared_ptr<const T>>(known))
                return *value;
        }
        try {
            auto decoded = std::make_shared<const T>(catalogcache::Coding<T>::decode(JsonReader::parse(*bytes)));
            remember(resourceKey, accountKey, *bytes, std::any(decoded));
            return decoded;
        } catch (const std::exception &) {
            return nullptr;
        }
    }

    // shared(), copied.
    template<typename T>
    std::optional<T> value(const QString &resourceKey, const VellacorAccount &account) const
    {
        if (const std::shared_ptr<const T> stored = shared<T>(resourceKey, account))
            return *stored;
        return std::nullopt;
    }

    // Stores the value under the key for the account, replacing what was there, stamped with
    // the clock's time. Throws CatalogCacheError::statementFailed. A value equal to the one last
    // saved under the key is written with the payload made for it then.
    template<typename T>
    void save(const T &value, const QString &resourceKey, const VellacorAccount &account)
    {
        const QString accountKey = account.id();
        if constexpr (std::equality_comparable<T>) {
            QByteArray bytes;
            const auto known = m_encoded.constFind(resourceKey);
            const T *previous = known != m_encoded.cend() && known->accountKey == accountKey
                ? std::any_cast<T>(&known->value)
                : nullptr;
            if (previous && *previous == value) {
                bytes = known->payload;
            } else {
                bytes = catalogcache::Coding<T>::encode(value);
                if (m_encoded.size() >= kDecodedLimit && !m_encoded.contains(resourceKey))
                    m_encoded.clear();
                m_encoded.insert(resourceKey, Decoded{accountKey, bytes, std::any(value)});
            }
            savePayloadOf(bytes, resourceKey, accountKey);
        } else {
            savePayloadOf(catalogcache::Coding<T>::encode(value), resourceKey, accountKey);
        }
    }

    // The raw payload under the key; nullopt when there is none, it is empty, or the read fails.
    std::optional<QByteArray> payload(const QString &resourceKey, const VellacorAccount &account) const;
    void savePayload(const QByteArray &payload, const QString &resourceKey, const VellacorAccount &account);

    // When the row under the key was last written; nullopt when there is none.
    std::optional<Timestamp> updatedAt(const QString &resourceKey, const VellacorAccount &account) const;

    // Deletes every row of the account (a failure throws CatalogCacheError::statementFailed and
    // leaves the thumbnails), then removes the account's thumbnail folder, ignoring a failure.
    // Other accounts keep their rows and thumbnails.
    void purge(const VellacorAccount &account);

    // Cover thumbnails, one folder per account named by the FNV-1a hex of its key, one file per
    // book and cover revision.

    // The largest cover file read: far beyond any thumbnail written here (a JPEG of at most 1024
    // pixels a side). A larger one is a body an earlier version stored as the server sent it; it
    // is not read, and the cover's next download replaces it.
    static constexpr qint64 kThumbnailFileLimit = 8LL * 1024 * 1024;

    // The current-format file of the cover; with `allowLegacy`, the older-format file when the
    // current one cannot be read. Nullopt when neither can be read (or is beyond the limit).
    std::optional<QByteArray> thumbnail(qint64 bookID, const QString &revision, const VellacorAccount &account,
                                        bool allowLegacy) const;
    // Writes the cover atomically (the folder or the write failing throws FileWriteError), then
    // removes the book's other covers in the folder, older revisions and older-format files
    // alike, best effort. The folder is listed once, at its first save; later saves and purges
    // keep that listing up to date, so a save costs the same however many covers are stored.
    // Safe on a worker thread, also beside the thumbnail purges.
    void saveThumbnail(const QByteArray &bytes, qint64 bookID, const QString &revision, const VellacorAccount &account);
    // Removes the cover's current-format file, best effort: a save that ended after the account's
    // purge takes its file back. Safe on any thread, like saveThumbnail().
    void removeThumbnail(qint64 bookID, const QString &revision, const VellacorAccount &account);
    // Empties the account's thumbnail folder, leaving it in place. Throws FileWriteError only
    // when the emptied folder cannot be created again.
    void purgeThumbnails(const VellacorAccount &account);
    // The summed sizes of the files in the account's thumbnail folder and below, leaving out
    // hidden entries; 0 when there is no folder.
    qint64 diskUsage(const VellacorAccount &account) const;

    // The account's thumbnail folder.
    QString thumbnailFolder(const VellacorAccount &account) const;
    // The revision as it appears in file names: "none" stays, any other text keeps only its
    // digits, "." and "-". Revisions are the server's cover time stamps, and this way no
    // revision text can name another folder or file.
    static QString safeRevision(const QString &revision);
    // "<book id>-retina-v1-<safe revision>.image"
    static QString thumbnailFileName(qint64 bookID, const QString &revision);
    // "<book id>-<safe revision>.image": written by older versions; read, never written.
    static QString legacyThumbnailFileName(qint64 bookID, const QString &revision);

private:
    // Decoding a payload costs many times reading it, and the window reads the same rows again
    // and again, so the last decodings are kept with the payloads they came from. Kept in
    // memory only, a few at a time, and dropped with the account's rows.
    struct Decoded {
        QString accountKey;
        QByteArray payload;
        std::any value;
    };
    static constexpr qsizetype kDecodedLimit = 32;
    std::optional<QByteArray> payloadOf(const QString &resourceKey, const QString &accountKey) const;
    void savePayloadOf(const QByteArray &payload, const QString &resourceKey, const QString &accountKey);
    const std::any *recalled(const QString &resourceKey, const QString &accountKey, const QByteArray &payload) const;
    void remember(const QString &resourceKey, const QString &accountKey, const QByteArray &payload,
                  std::any value) const;

    // The names in a thumbnail folder by the text before their first "-" (the book id of a cover
    // file): listed at the folder's first save, then kept by saves and purges.
    using ThumbnailNames = QHash<QString, QStringList>;
    ThumbnailNames &thumbnailNamesOf(const QString &folder);
    void forgetThumbnailNames(const QString &folder);

    // The write-ahead log is copied back into the database on a worker each time this many
    // frames are added to it (SQLite's own default), and in the commit itself once it holds the
    // second figure.
    static constexpr int kCheckpointFrames = 1000;
    static constexpr int kMostUncheckpointedFrames = 4 * kCheckpointFrames;
    // Checkpoints a worker runs in a row to copy what was written while it copied.
    static constexpr int kCatchUpRounds = 8;
    void walCommitted(int frames);
    void checkpointInBackground();
    int m_framesAtCheckpoint = 0; // the log's length at the last checkpoint asked for

    QString m_rootPath;
    QString m_thumbnailsPath;
    QMutex m_thumbnailNamesLock;
    QHash<QString, ThumbnailNames> m_thumbnailNames; // by folder
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<SqliteDatabase> m_db;
    struct Checkpointer {
        std::atomic<bool> wanted = false;
        std::atomic<bool> running = false;
    };
    std::shared_ptr<Checkpointer> m_checkpointer = std::make_shared<Checkpointer>();
    QFuture<void> m_checkpoint;                // the last worker started
    mutable QHash<QString, Decoded> m_decoded; // by resource key
    // Likewise the last values saved, with the payloads made for them: a page fetched again is
    // most often the page stored before, and encoding it costs more than writing it.
    QHash<QString, Decoded> m_encoded; // by resource key
};

} // namespace tobrin
