#pragma once

#include "shell/UpdateFeedAvailability.h"
#include "support/Cancellation.h"

#include <QCoroTask>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace tobrin {

// How an update feed is read: a GET with "Accept: application/rss+xml, application/xml,
// text/xml", no cookies, cache or credentials, redirects followed only while
// UpdateFeedAvailability::allowsRedirect(first address, target) holds, TLS errors never
// ignored. A transfer that stalls for `transferTimeout` fails; the whole read (redirects
// included) is aborted after `totalTimeout`. Reading stops once the body passes
// UpdateFeedAvailability::kMaximumBodySize, keeping one byte more than that so the answer
// classifies as too large.
struct UpdateFeedFetch {
    static constexpr std::chrono::milliseconds kTransferTimeout{15'000};
    static constexpr std::chrono::milliseconds kTotalTimeout{20'000};
    static constexpr int kMaximumRedirects = 10;

    // Never throws except CancellationError when `token` is cancelled; every other failure is
    // in the reply. `tls`, when given, replaces the system's TLS configuration (the trusted
    // certificates) for these requests.
    static QCoro::Task<UpdateFeedReply> fetch(QNetworkAccessManager *network, QUrl url,
                                              std::optional<QSslConfiguration> tls, CancellationToken token);
};

} // namespace tobrin
