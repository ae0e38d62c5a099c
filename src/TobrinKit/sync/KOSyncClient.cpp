#include "sync/KOSyncClient.h"

#include "model/NetworkRequestError.h"
#include "model/UserMessage.h"
#include "model/VellacorError.h"
#include "server/OriginBoundExchange.h"
#include "server/VellacorOrigin.h"
#include "support/Json.h"
#include "support/Logging.h"
#include "support/NetworkReply.h"
#include "sync/KOSyncError.h"
#include "sync/TobrinDevice.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tobrin {

namespace {

const QByteArray kAccept = QByteArrayLiteral("application/vnd.koreader.v1+json");

QStringList progressPath()
{
    return {QStringLiteral("api"), QStringLiteral("koreader"), QStringLiteral("syncs"), QStringLiteral("progress")};
}

QNetworkRequest makeRequest(const QUrl &url, const KOSyncCredentials &credentials, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(timeout.count()));
    request.setRawHeader("x-auth-user", credentials.username.toUtf8());
    request.setRawHeader("x-auth-key", credentials.userkey.toUtf8());
    request.setRawHeader("Accept", kAccept);
    return request;
}

// Sends the request and follows redirects that stay within the first URL's origin, so the key
// never reaches another host. A time-out fails as offline, not as the platform's error.
// The log names the request by method and path only; the key travels in headers, never logged.
QCoro::Task<ExchangeAnswer> exchange(QPointer<QNetworkAccessManager> network, QNetworkRequest request,
                                     QByteArray method, QByteArray body, CancellationToken cancel)
{
    const QString path = request.url().path();
    const QByteArray verb = method;
    QElapsedTimer elapsed;
    elapsed.start();
    auto task = exchangeWithinOrigin(std::move(network), std::move(request), std::move(method), std::move(body),
                                     std::move(cancel), nullptr, kJsonAnswerLimit);
    try {
        ExchangeAnswer answer = co_await std::move(task);
        qCDebug(lcSync).noquote() << "KOReader-sync" << verb << path << "answered" << answer.status << "in"
                                  << elapsed.elapsed() << "ms";
        co_return answer;
    } catch (const NetworkRequestError &failure) {
        qCDebug(lcSync).noquote() << "KOReader-sync" << verb << path << "failed after" << elapsed.elapsed()
                                  << "ms:" << (failure.isCancelled() ? QStringLiteral("cancelled") : failure.message());
        if (failure.timedOut())
            throw VellacorError::offline(failure.message());
        throw;
    } catch (...) {
        qCDebug(lcSync).noquote() << "KOReader-sync" << verb << path << "failed after" << elapsed.elapsed()
                                  << "ms:" << failureLogText(std::current_exception());
        throw;
    }
}

void throwForStatus(int status)
{
    if (status >= 200 && status <= 299)
        return;
    // The endpoint's own sign-in, not the session's: the session may be fine.
    if (status == 401 || status == 403)
        throw KOSyncError::refused(status);
    throw VellacorError::http(status);
}

// The first candidate that can be a position here: not empty, no EPUB location.
std::optional<QString> usablePosition(std::initializer_list<std::optional<QString>> candidates)
{
    for (const std::optional<QString> &candidate : candidates) {
        if (!candidate || candidate->isEmpty())
            continue;
        if (candidate->startsWith(QLatin1String("epub")) ||
            candidate->contains(QLatin1String("cfi"), Qt::CaseInsensitive))
            continue;
        return candidate;
    }
    return std::nullopt;
}

// The pulled body: every key optional, a wrongly typed one fails the whole body.
std::optional<KOProgress> progressFromBody(const QByteArray &body)
{
    const JsonReader dto = JsonReader::parse(body);
    const std::optional<double> percentage = dto.optionalNumber(QStringLiteral("percentage"));
    const std::optional<QString> progress = dto.optionalString(QStringLiteral("progress"));
    const std::optional<QString> xpointer = dto.optionalString(QStringLiteral("xpointer"));
    const std::optional<QString> device = dto.optionalString(QStringLiteral("device"));
    const std::optional<QString> deviceID = dto.optionalString(QStringLiteral("device_id"));
    const std::optional<double> timestamp = dto.optionalNumber(QStringLiteral("timestamp"));
    const std::optional<QString> document = dto.optionalString(QStringLiteral("document"));

    if (!percentage || !std::isfinite(*percentage))
        return std::nullopt;
    // Some devices send percent, others a fraction.
    const double fraction = std::clamp(*percentage <= 1 ? *percentage : *percentage / 100, 0.0, 1.0);

    KOProgress result;
    result.percentage = fraction;
    result.progress = usablePosition({progress, xpointer});
    result.device = device;
    result.deviceID = deviceID;
    if (timestamp && std::isfinite(*timestamp))
        result.timestamp = *timestamp - kReferenceDateUnixSeconds;
    result.document = document;
    return result;
}

// Whole seconds since 1970, cut toward zero; nullopt for a time that is no number or out of range.
std::optional<qint64> unixSeconds(Timestamp timestamp)
{
    const double seconds = std::trunc(timestamp + kReferenceDateUnixSeconds);
    if (!std::isfinite(seconds) || seconds < -9223372036854775808.0 || seconds >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(seconds);
}

QCoro::Task<std::optional<KOProgress>> pullProgress(QPointer<QNetworkAccessManager> network, QNetworkRequest request,
                                                    CancellationToken cancel)
{
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    auto sending =
        exchange(std::move(network), std::move(request), QByteArrayLiteral("GET"), QByteArray(), std::move(cancel));
    const ExchangeAnswer answer = co_await std::move(sending);
    if (answer.status == 404) {
        qCDebug(lcSync) << "KOReader-sync pull: no position stored";
        co_return std::nullopt;
    }
    throwForStatus(answer.status);
    std::optional<KOProgress> pulled = progressFromBody(answer.body);
    if (pulled)
        qCDebug(lcSync) << "KOReader-sync pull: a position at" << pulled->percentage;
    else
        qCDebug(lcSync) << "KOReader-sync pull: the stored position has no usable percentage";
    co_return pulled;
}

// `progress` has its device, device identifier and time filled in.
QCoro::Task<void> pushProgress(QPointer<QNetworkAccessManager> network, QNetworkRequest request, KOProgress progress,
                               CancellationToken cancel)
{
    // JSON has no NaN or infinity; such a position is refused before anything is sent.
    if (!std::isfinite(progress.percentage))
        throw JsonError(QStringLiteral("The reading position to send is not a finite number."));
    QJsonObject body;
    body.insert(QStringLiteral("document"), progress.document.value_or(QString()));
    body.insert(QStringLiteral("progress"), progress.progress.value_or(QString::number(progress.percentage, 'f', 4)));
    body.insert(QStringLiteral("percentage"), progress.percentage);
    body.insert(QStringLiteral("device"), progress.device.value_or(QString()));
    body.insert(QStringLiteral("device_id"), progress.deviceID.value_or(QString()));
    body.insert(QStringLiteral("timestamp"), unixSeconds(progress.timestamp.value_or(0)).value_or(0));

    request.setRawHeader("Content-Type", QByteArrayLiteral("application/json"));
    auto sending = exchange(std::move(network), std::move(request), QByteArrayLiteral("PUT"), compactJson(body),
                            std::move(cancel));
    const ExchangeAnswer answer = co_await std::move(sending);
    throwForStatus(answer.status);
    qCDebug(lcSync) << "KOReader-sync push accepted at" << progress.percentage;
}

} // namespace

KOSyncClient::KOSyncClient(QNetworkAccessManager *network, std::shared_ptr<PreferenceStore> preferences,
                           std::shared_ptr<Clock> clock, std::chrono::milliseconds timeout)
    : m_network(network)
    , m_preferences(std::move(preferences))
    , m_clock(std::move(clock))
    , m_timeout(timeout)
{
}

QCoro::Task<std::optional<KOProgress>> KOSyncClient::pull(QUrl origin, KOSyncCredentials credentials, QString digest,
                                                          CancellationToken cancel) const
{
    // The digest is one path segment however it is spelt: a "/" or "?" in it is escaped.
    QStringList path = progressPath();
    path.append(digest);
    QNetworkRequest request = makeRequest(VellacorOrigin::endpoint(origin, path), credentials, m_timeout);
    // Not a coroutine itself: the request runs on copies, so the client need not outlive it.
    return pullProgress(m_network, std::move(request), std::move(cancel));
}

QCoro::Task<void> KOSyncClient::push(QUrl origin, KOSyncCredentials credentials, KOProgress progress,
                                     CancellationToken cancel) const
{
    if (!progress.device)
        progress.device = TobrinDevice::name();
    if (!progress.deviceID)
        progress.deviceID = TobrinDevice::id(*m_preferences);
    // A time that is no number (or beyond any clock) counts as none.
    if (!progress.timestamp || !unixSeconds(*progress.timestamp))
        progress.timestamp = m_clock->now();
    QNetworkRequest request = makeRequest(VellacorOrigin::endpoint(origin, progressPath()), credentials, m_timeout);
    return pushProgress(m_network, std::move(request), std::move(progress), std::move(cancel));
}

} // namespace tobrin
