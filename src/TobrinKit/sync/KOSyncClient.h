#pragma once

#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/PreferenceStore.h"
#include "sync/KOProgress.h"
#include "sync/KOSyncCredentials.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tobrin {

// Speaks to the library server's KOReader-sync endpoint ("/api/koreader/syncs/progress"), which
// keeps one reading position per user and document digest. It authenticates with the
// KOReader-sync user name and key, never with the session's token, and keeps no state between
// requests: a copy is as good as the original, and a request in flight needs neither.
//
// Every request uses the manual redirect policy and follows a redirect only to the origin of
// its first URL, so the sync key never reaches another host; a refused redirect is the answer.
//
// Failures:
// - the caller's cancellation: CancellationError;
// - a transfer that stalls for longer than the time-out: VellacorError::offline with the
//   time-out's description (a time-out is no cancellation);
// - any other transport failure: NetworkRequestError, as the network layer reported it;
// - no HTTP status: VellacorError::invalidResponse("Missing HTTP response");
// - 401 or 403: KOSyncError::refused (the endpoint's refusal of the KOReader-sync credentials,
//   never the session's authenticationRequired); any other status outside 2xx (a refused
//   redirect included): VellacorError::http(status);
// - a pulled body that is not the expected JSON object: JsonError.
// No error text holds the credentials.
class KOSyncClient {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{std::chrono::seconds(8)};

    // `preferences` supplies the device identifier of pushes that carry none, `clock` the
    // time of pushes without one. `timeout`: how long a request may go without data.
    explicit KOSyncClient(QNetworkAccessManager *network,
                          std::shared_ptr<PreferenceStore> preferences = PreferenceStore::standard(),
                          std::shared_ptr<Clock> clock = Clock::system(),
                          std::chrono::milliseconds timeout = defaultTimeout);

    // The endpoint's position for the document digest; nothing when it has none (404) or none
    // with a usable percentage. The fraction is the percentage when at most 1, else a
    // hundredth of it, clamped to 0 to 1. The position text is the first of "progress" and
    // "xpointer" that is not empty, does not begin with "epub" and holds no "cfi" in any case.
    QCoro::Task<std::optional<KOProgress>> pull(QUrl origin, KOSyncCredentials credentials, QString digest,
                                                CancellationToken cancel = {}) const;

    // Records the position. Absent fields are sent as: "document" empty, "progress" the
    // percentage with four decimals, "device" TobrinDevice::name(), "device_id" the device
    // identifier, "timestamp" now; the timestamp goes out in whole seconds since 1970. A
    // percentage that is not a finite number is refused with a JsonError before anything is
    // sent.
    QCoro::Task<void> push(QUrl origin, KOSyncCredentials credentials, KOProgress progress,
                           CancellationToken cancel = {}) const;

private:
    QPointer<QNetworkAccessManager> m_network;
    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<Clock> m_clock;
    std::chrono::milliseconds m_timeout;
};

} // namespace tobrin
