#include "support/SingleInstance.h"

#include "support/AtomicFile.h"
#include "support/Logging.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

namespace tobrin {

namespace {

const QString kLockName = QStringLiteral("com.morvex.tobrin.lock");
const QString kSocketName = QStringLiteral("com.morvex.tobrin.socket");
// A later start gives the running one this long to start listening before it gives up.
constexpr int kHandOverWaitMs = 5000;
constexpr int kRetryMs = 50;
// Arguments are a few paths or links; anything longer is not a start of this program.
constexpr qint64 kMaxMessageBytes = 1 << 20;
// A start writes its name into the lock file a moment after creating it; a file this old that
// names no owner was left by a start killed in between, or damaged afterwards.
constexpr qint64 kOwnerlessAfterMs = 1000;

// Removes the lock file when no owner can be read from it (empty, or garbage such as NUL bytes)
// and it is old enough to have been left by a start that was killed before writing its name.
// QLockFile cannot tell such a file from one whose owner is writing right now, so it never
// counts it as stale. A living owner holds a system lock on its file from before it writes,
// which the removal respects.
bool removeOwnerless(QLockFile &lock)
{
    QFileInfo info(lock.fileName());
    const auto ownerless = [&info, &lock] {
        info.refresh();
        qint64 owner = 0;
        return info.exists() && !lock.getLockInfo(&owner, nullptr, nullptr) &&
            qAbs(info.lastModified().msecsTo(QDateTime::currentDateTime())) > kOwnerlessAfterMs;
    };
    if (!ownerless())
        return false;
    // The guard QLockFile's own removal of a stale lock takes: of two starts that found the same
    // empty file, the later cannot remove the lock the first has just taken in its place.
    QLockFile guard(lock.fileName() + QStringLiteral(".rmlock"));
    return guard.tryLock(0) && ownerless() && lock.removeStaleLockFile();
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::standardFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath() const
{
    return m_folder + QLatin1Char('/') + kSocketName;
}

bool SingleInstance::start(const QStringList &arguments)
{
    if (!tryEnsureFolder(m_folder))
        return true;
    m_lock = std::make_unique<QLockFile>(m_folder + QLatin1Char('/') + kLockName);
    // Held for the life of the process: only a dead process's lock is stale, never an old one.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0) ||
        (m_lock->error() == QLockFile::LockFailedError && removeOwnerless(*m_lock) && m_lock->tryLock(0))) {
        listen();
        return true;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        qCWarning(lcApp) << "Cannot tell whether Tobrin already runs:" << m_lock->fileName() << "cannot be created";
        m_lock.reset();
        return true;
    }
    m_lock.reset();
    if (!handOver(arguments))
        qCWarning(lcApp) << "Tobrin already runs but does not answer; this start ends";
    return false;
}

void SingleInstance::listen()
{
    // A socket file left by a process that died would refuse the new one.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (!m_server->listen(socketPath()))
        qCWarning(lcApp) << "Later starts cannot reach this one:" << m_server->errorString();
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The message is complete when the other side has closed its end.
        const QPointer<QLocalSocket> guarded(socket);
        const auto finish = [this, guarded] {
            if (!guarded)
                return;
            const QByteArray message = guarded->readAll();
            guarded->disconnect(this);
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(message, &error);
            if (error.error != QJsonParseError::NoError || !document.isArray())
                return;
            QStringList arguments;
            for (const QJsonValue &value : document.array())
                arguments.append(value.toString());
            Q_EMIT argumentsReceived(arguments);
        };
        connect(socket, &QLocalSocket::readyRead, this, [guarded] {
            if (guarded && guarded->bytesAvailable() > kMaxMessageBytes)
                guarded->abort();
        });
        connect(socket, &QLocalSocket::readChannelFinished, this, finish);
        connect(socket, &QLocalSocket::disconnected, this, finish);
        if (socket->state() != QLocalSocket::ConnectedState)
            finish();
    }
}

bool SingleInstance::handOver(const QStringList &arguments) const
{
    const QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    const QDeadlineTimer deadline(kHandOverWaitMs);
    // The running one may still be starting: its socket appears a moment after its lock.
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(qMax(1, int(deadline.remainingTime())))) {
            socket.write(message);
            const bool written = socket.waitForBytesWritten(qMax(1, int(deadline.remainingTime())));
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(qMax(1, int(deadline.remainingTime())));
            return written || socket.bytesToWrite() == 0;
        }
        QThread::msleep(kRetryMs);
    } while (!deadline.hasExpired());
    return false;
}

} // namespace tobrin
