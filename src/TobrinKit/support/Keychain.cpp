#include "support/Keychain.h"

#include <QStringDecoder>

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QStringList>

#include <qt6keychain/keychain.h>

#include <memory>

namespace tobrin {

QString KeychainOutcome::errorText() const
{
    if (isOk())
        return {};
    return QStringLiteral("Keychain error ") + QString::number(errorCode);
}

KeychainOutcome KeychainOutcome::success(QByteArray data)
{
    return {KeychainStatus::ok, QKeychain::NoError, std::move(data)};
}

KeychainOutcome KeychainOutcome::failure(KeychainStatus status)
{
    switch (status) {
    case KeychainStatus::ok:
        return success();
    case KeychainStatus::notFound:
        return failure(status, QKeychain::EntryNotFound);
    case KeychainStatus::denied:
        return failure(status, QKeychain::AccessDenied);
    case KeychainStatus::noBackend:
        return failure(status, QKeychain::NoBackendAvailable);
    case KeychainStatus::failed:
        break;
    }
    return failure(KeychainStatus::failed, QKeychain::OtherError);
}

KeychainOutcome KeychainOutcome::failure(KeychainStatus status, int errorCode)
{
    return {status, errorCode, {}};
}

KeychainOutcome KeychainOutcome::fromQtKeychainError(int errorCode)
{
    switch (errorCode) {
    case QKeychain::NoError:
        return success();
    case QKeychain::EntryNotFound:
        return failure(KeychainStatus::notFound, errorCode);
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return failure(KeychainStatus::denied, errorCode);
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return failure(KeychainStatus::noBackend, errorCode);
    default:
        return failure(KeychainStatus::failed, errorCode);
    }
}

namespace {

// Jobs are deleted from the event loop: QtKeychain may still be inside the job when it
// reports the end.
struct JobDeleter {
    void operator()(QKeychain::Job *job) const
    {
        if (job)
            job->deleteLater();
    }
};

template<typename Job>
std::unique_ptr<Job, JobDeleter> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<Job, JobDeleter> job(new Job(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Whether the session bus has a service that QtKeychain stores secrets with. QtKeychain
// picks libsecret whenever the library is installed and then reports an unreachable session
// bus, or a bus without a Secret Service, as an ordinary failure (OtherError). Both mean that
// this process has no keychain at all.
bool keychainServiceReachable()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QStringList services{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd5"),
                               QStringLiteral("org.kde.kwalletd6")};
    for (const QString &service : services) {
        const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(service);
        if (registered.isValid() && registered.value())
            return true;
    }
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    if (!activatable.isValid())
        return false;
    for (const QString &service : services) {
        if (activatable.value().contains(service))
            return true;
    }
    return false;
}

// Whether the Secret Service has a default keyring (false only when it answers that it has
// none). With none, a write asks the user to create one; when the user cancels that prompt
// (or it cannot be shown) QtKeychain reports an ordinary failure (OtherError) and nothing is
// stored.
bool secretServiceHasDefaultKeyring()
{
    QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service"), QDBusConnection::sessionBus());
    if (!service.isValid())
        return true;
    const QDBusReply<QDBusObjectPath> alias = service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    return !alias.isValid() || alias.value().path() != QLatin1String("/");
}

enum class Access { read, write, remove };

// Runs `job` to its end and maps its result. A write that fails while the Secret Service has
// no keyring at all is denied: the user was asked to create one and cancelled (or the prompt
// could not be shown), so nothing was stored.
QCoro::Task<KeychainOutcome> run(QKeychain::Job *job, Access access)
{
    // The wait is connected (queued) before the job starts, so an end reported at once is
    // not missed.
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    KeychainOutcome outcome = KeychainOutcome::fromQtKeychainError(job->error());
    if (outcome.status == KeychainStatus::failed) {
        if (!keychainServiceReachable())
            outcome = KeychainOutcome::failure(KeychainStatus::noBackend);
        else if (access == Access::write && !secretServiceHasDefaultKeyring())
            outcome = KeychainOutcome::failure(KeychainStatus::denied, outcome.errorCode);
    }
    co_return outcome;
}

} // namespace

QCoro::Task<KeychainOutcome> QtKeychainBackend::read(QString service, QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    KeychainOutcome outcome = co_await run(job.get(), Access::read);
    if (outcome.isOk())
        outcome.data = job->binaryData();
    co_return outcome;
}

QCoro::Task<KeychainOutcome> QtKeychainBackend::write(QString service, QString key, QByteArray data)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service, key);
    job->setBinaryData(data);
    co_return co_await run(job.get(), Access::write);
}

bool QtKeychainBackend::mayBePresent() const
{
    return keychainServiceReachable();
}

QCoro::Task<KeychainOutcome> QtKeychainBackend::remove(QString service, QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    co_return co_await run(job.get(), Access::remove);
}

std::optional<QString> keychainText(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace tobrin
