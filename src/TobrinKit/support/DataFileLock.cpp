#include "support/DataFileLock.h"

#include "support/FileLock.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSet>

namespace tobrin {

namespace {

// The path with every symbolic link resolved. The parts that do not exist yet (a folder before
// the first write) are kept as they are, below the resolved existing folder.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString parent = info.path();
    if (parent == path || parent.isEmpty())
        return path;
    return QDir::cleanPath(resolvedPath(parent) + QLatin1Char('/') + info.fileName());
}

// True the first time it is asked about `subject`.
bool firstRefusal(const QString &subject)
{
    static QMutex lock;
    static QSet<QString> warned;
    const QMutexLocker locker(&lock);
    if (warned.contains(subject))
        return false;
    warned.insert(subject);
    return true;
}

} // namespace

std::shared_ptr<QMutex> DataFileLock::sharedMutex(const QString &file)
{
    static QMutex registryLock;
    static QHash<QString, std::shared_ptr<QMutex>> mutexes;
    const QString key = resolvedPath(file);
    const QMutexLocker locker(&registryLock);
    std::shared_ptr<QMutex> &mutex = mutexes[key];
    if (!mutex)
        mutex = std::make_shared<QMutex>();
    return mutex;
}

DataFileLock::DataFileLock(const QString &file, const QLoggingCategory &category, QString subject)
    : DataFileLock(sharedMutex(file), file, category, std::move(subject))
{
    acrossProcesses();
}

DataFileLock::DataFileLock(std::shared_ptr<QMutex> mutex, const QString &file, const QLoggingCategory &category,
                           QString subject)
    : m_mutex(std::move(mutex))
    , m_file(file)
    , m_category(category)
    , m_subject(std::move(subject))
{
    m_mutex->lock();
}

DataFileLock::~DataFileLock()
{
    // The other process's turn first, then this process's next thread.
    m_fileLock.reset();
    m_mutex->unlock();
}

QString DataFileLock::lockPath() const
{
    return m_file + QStringLiteral(".lock");
}

DataFileLock::Outcome DataFileLock::acrossProcesses(int waitMs)
{
    Q_ASSERT(m_outcome == Outcome::notAsked);
    auto lock = std::make_unique<FileLock>(lockPath());
    switch (lock->lock(waitMs, kRetryMs)) {
    case FileLock::Outcome::locked:
        m_fileLock = std::move(lock);
        m_outcome = Outcome::locked;
        break;
    case FileLock::Outcome::busy:
        m_outcome = Outcome::busy;
        break;
    case FileLock::Outcome::unsupported:
        // A file system without locks (a network home folder without its lock service) must
        // not stop every save: the mutex still keeps this process's changes whole.
        if (firstRefusal(m_subject))
            qCWarning(m_category).noquote() << "The file system refuses locks on" << lockPath() << "-" << m_subject
                                            << "is guarded within this process only";
        m_outcome = Outcome::withinProcess;
        break;
    case FileLock::Outcome::unavailable:
        m_outcome = Outcome::unavailable;
        break;
    }
    return m_outcome;
}

} // namespace tobrin
