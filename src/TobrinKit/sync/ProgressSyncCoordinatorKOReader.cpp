// The coordinator's requests to the KOReader-sync endpoint. That endpoint signs in with
// credentials of its own, which the server can lose (its KOReader-sync profile gone or made
// again) while the Vellacor session stays valid: a refusal sets them up again from the server's
// profile once and asks once more, and a refusal that stands is the endpoint's alone.

#include "sync/ProgressSyncCoordinator.h"

#include "model/IsCancellationError.h"
#include "support/Logging.h"
#include "sync/KOSyncError.h"
#include "sync/ProgressDecisions.h"

namespace tobrin {

namespace {

QCoro::Task<std::optional<KOProgress>> pushed(std::shared_ptr<KOSyncClient> client, QUrl origin,
                                              KOSyncCredentials credentials, KOProgress progress)
{
    auto push = client->push(std::move(origin), std::move(credentials), std::move(progress));
    co_await std::move(push);
    co_return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<KOProgress>>
ProgressSyncCoordinator::askKOReader(VellacorAccount account, KOSyncCredentials credentials, KOReaderRequest request)
{
    std::exception_ptr refusal;
    try {
        auto first = request(credentials);
        std::optional<KOProgress> answer = co_await std::move(first);
        co_return answer;
    } catch (const KOSyncError &) {
        refusal = std::current_exception();
    }
    const QString accountID = account.id();
    const auto refusedBefore = m_refusedKOReaderCredentials.constFind(accountID);
    if (refusedBefore != m_refusedKOReaderCredentials.cend() && *refusedBefore == credentials) {
        // These were set up again already and refused even so: the server is not asked for them
        // on every request.
        std::rethrow_exception(refusal);
    }

    // Another request may have set them up again meanwhile: what the account holds now is tried
    // first, else they are set up once for all the requests that meet the refusal together.
    std::optional<KOSyncCredentials> renewed;
    std::exception_ptr setUpFailure;
    try {
        auto storedTask = m_store->credentials(account);
        renewed = co_await std::move(storedTask);
        if (!renewed || *renewed == credentials) {
            auto setUp = m_koreaderSetUps.join(
                accountID, [this, account](CancellationToken) { return setUpKOReaderCredentials(account); },
                CancellationToken());
            renewed = co_await std::move(setUp);
        }
    } catch (...) {
        setUpFailure = std::current_exception();
    }
    if (setUpFailure) {
        if (isCancellationError(setUpFailure))
            std::rethrow_exception(setUpFailure);
        // The refusal stands; a later request tries to set them up again.
        qCWarning(lcSync) << "KOReader-sync credentials could not be set up again:" << loggedFailure(setUpFailure);
        std::rethrow_exception(refusal);
    }

    qCInfo(lcSync) << "KOReader sync refused this device's credentials; asking once more with those set up again";
    try {
        auto second = request(*renewed);
        std::optional<KOProgress> answer = co_await std::move(second);
        m_refusedKOReaderCredentials.remove(accountID);
        co_return answer;
    } catch (const KOSyncError &) {
        m_refusedKOReaderCredentials.insert(accountID, *renewed);
        qCWarning(lcSync) << "KOReader sync refused this device's credentials set up again";
        throw;
    }
}

QCoro::Task<ProgressSyncCoordinator::KOReaderPull>
ProgressSyncCoordinator::pullFromKOReader(VellacorAccount account, KOSyncCredentials credentials, QString digest)
{
    KOReaderRequest request = [client = m_client, origin = account.origin, digest](KOSyncCredentials held) {
        return client->pull(origin, std::move(held), digest);
    };
    bool refused = false;
    try {
        auto asking = askKOReader(std::move(account), std::move(credentials), std::move(request));
        std::optional<KOProgress> record = co_await std::move(asking);
        co_return KOReaderPull{std::move(record), false};
    } catch (const KOSyncError &) {
        refused = true;
    }
    co_return KOReaderPull{std::nullopt, refused};
}

QCoro::Task<void> ProgressSyncCoordinator::pushToKOReader(VellacorAccount account, KOSyncCredentials credentials,
                                                          KOProgress progress)
{
    KOReaderRequest request = [client = m_client, origin = account.origin, progress = std::move(progress)](
                                  KOSyncCredentials held) { return pushed(client, origin, std::move(held), progress); };
    auto asking = askKOReader(std::move(account), std::move(credentials), std::move(request));
    co_await std::move(asking);
}

QCoro::Task<std::optional<QString>> ProgressSyncCoordinator::deviceOfServerFigure(VellacorAccount account,
                                                                                  QString digest, double remote)
{
    auto credentialsTask = m_store->credentials(account);
    std::optional<KOSyncCredentials> credentials = co_await std::move(credentialsTask);
    std::optional<KOProgress> record;
    std::exception_ptr failure;
    try {
        if (!credentials) {
            // Without a keychain the credentials live only as long as the process: after a
            // restart they are fetched once more, as the mirror of a delivered position does.
            m_session->requireCurrent(account);
            auto configuring = configure();
            credentials = co_await std::move(configuring);
            m_session->requireCurrent(account);
        }
        auto pull = pullFromKOReader(account, *credentials, digest);
        record = (co_await std::move(pull)).record;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isCancellationError(failure))
            std::rethrow_exception(failure);
        // Only a name is missing: the conflict stands without it.
        qCDebug(lcSync) << "no device named for the server's position:" << loggedFailure(failure);
        co_return std::nullopt;
    }
    std::optional<QString> device = deviceAtFigure(record, remote);
    co_return device;
}

} // namespace tobrin
