/*
 * Keeps, for each account, a JSON object from book id to the time of its last opening, and treats
 * the file as the only copy: no entries stay in memory between calls. A change runs as one
 * sequence under the mutex and then the file lock: read all entries, alter one, write all back. A
 * plain read takes the mutex alone. Times are converted to Unix seconds on the way into the file
 * and back on the way out.
 */
#include "library/ReadingHistoryStore.h"

#include "support/AtomicFile.h"
#include "support/DataFileLock.h"
#include "support/Logging.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tobrin {

namespace {

// A book id key: an optional sign, then one or more decimal digits, within 64 bits.
std::optional<qint64> bookIDFromKey(const QString &key)
{
    const bool signed_ = key.startsWith(QLatin1Char('+')) || key.startsWith(QLatin1Char('-'));
    const QString digits = signed_ ? key.mid(1) : key;
    if (digits.isEmpty())
        return std::nullopt;
    // Checked by hand because toLongLong also accepts surrounding blanks: " 12" would otherwise
    // pass as book 12.
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    // A minus stays on for the conversion, so the lowest 64-bit value parses:
    // "-9223372036854775808" fits, while its digits alone would overflow and be refused.
    const qint64 value = (key.startsWith(QLatin1Char('-')) ? key : digits).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

double unixSeconds(Timestamp timestamp)
{
    return timestamp + kReferenceDateUnixSeconds;
}

Timestamp fromUnixSeconds(double seconds)
{
    return seconds - kReferenceDateUnixSeconds;
}

} // namespace

ReadingHistoryStore::ReadingHistoryStore(std::optional<QString> directory, const AppPaths &paths,
                                         std::shared_ptr<Clock> clock)
    : m_clock(std::move(clock))
{
    if (directory) {
        // Cleaning drops a trailing slash ("/a/b/" becomes "/a/b"), so filePath can add its own
        // separator.
        m_root = QDir::cleanPath(*directory);
    } else {
        const QString relative = QStringLiteral("Tobrin/reading-history");
        m_root = paths.dataLocation().isEmpty() ? paths.temporaryPath(relative) : paths.dataPath(relative);
    }
    tryEnsureFolder(m_root);
}

std::shared_ptr<ReadingHistoryStore> ReadingHistoryStore::standard()
{
    // A local static is initialised once even when threads race here, so all callers share one
    // store and with it one mutex.
    static const auto store = std::make_shared<ReadingHistoryStore>();
    return store;
}

QString ReadingHistoryStore::filePath(const VellacorAccount &account) const
{
    return m_root + QLatin1Char('/') + account.keyMd5Hex() + QStringLiteral(".json");
}

DataFileLock ReadingHistoryStore::lockAcrossProcesses(const VellacorAccount &account) const
{
    // Another running copy may record an opening at the same time; a change it holds the file
    // for too long is dropped, as a write that fails is.
    return DataFileLock(filePath(account), lcBooks(), QStringLiteral("the reading history"));
}

// The caller holds m_mutex. An empty object gives an empty hash, whereas a missing or damaged file
// gives nullopt; remove relies on that difference to decide whether to write.
std::optional<QHash<QString, double>> ReadingHistoryStore::readLocked(const VellacorAccount &account) const
{
    QFile file(filePath(account));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QHash<QString, double> entries;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value that is not a number rejects the whole file: {"5":1.5,"6":"x"} yields nothing,
        // not book 5 alone.
        if (!it.value().isDouble())
            return std::nullopt;
        // Keys stay as text, so one that is no book id is skipped by lastOpened yet survives the
        // next rewrite.
        entries.insert(it.key(), it.value().toDouble());
    }
    return entries;
}

void ReadingHistoryStore::writeLocked(const QHash<QString, double> &entries, const VellacorAccount &account) const
{
    QJsonObject object;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        object.insert(it.key(), it.value());
    try {
        writeFileAtomically(filePath(account), QJsonDocument(object).toJson(QJsonDocument::Compact));
    } catch (const FileWriteError &) {
        // The previous file stays as it was.
    }
}

QHash<qint64, Timestamp> ReadingHistoryStore::lastOpened(const VellacorAccount &account) const
{
    const QMutexLocker locker(&m_mutex);
    QHash<qint64, Timestamp> history;
    const std::optional<QHash<QString, double>> entries = readLocked(account);
    if (!entries)
        return history;
    for (auto it = entries->begin(); it != entries->end(); ++it) {
        if (const std::optional<qint64> bookID = bookIDFromKey(it.key()))
            history.insert(*bookID, fromUnixSeconds(it.value()));
    }
    return history;
}

void ReadingHistoryStore::markOpened(qint64 bookID, const VellacorAccount &account, Timestamp at)
{
    if (!std::isfinite(at))
        return;
    const QMutexLocker locker(&m_mutex);
    // Taken before the read, so that an entry another copy has just written is included and not
    // overwritten. Being declared last, it is released before the mutex.
    const DataFileLock lock = lockAcrossProcesses(account);
    if (lock.keptOut())
        return;
    QHash<QString, double> entries = readLocked(account).value_or(QHash<QString, double>());
    entries.insert(QString::number(bookID), unixSeconds(at));
    writeLocked(entries, account);
}

void ReadingHistoryStore::markOpened(qint64 bookID, const VellacorAccount &account)
{
    // The mutex is not recursive, so it is left to the overload called here.
    markOpened(bookID, account, m_clock->now());
}

void ReadingHistoryStore::remove(qint64 bookID, const VellacorAccount &account)
{
    const QMutexLocker locker(&m_mutex);
    const DataFileLock lock = lockAcrossProcesses(account);
    if (lock.keptOut())
        return;
    std::optional<QHash<QString, double>> entries = readLocked(account);
    if (!entries || entries->remove(QString::number(bookID)) == 0)
        return;
    writeLocked(*entries, account);
}

} // namespace tobrin
