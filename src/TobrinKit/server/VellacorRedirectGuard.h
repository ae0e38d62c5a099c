#pragma once

#include <QNetworkRequest>
#include <QUrl>

#include <optional>

namespace tobrin {

// Judges the redirects of one request. Requests use Qt's manual redirect policy; for each 3xx
// answer the exchange prepares the follow-up request and asks the guard. Every hop of a chain is
// judged against the URL of the first request, so a request with its credentials never leaves
// that origin however the hops are chained. A guard belongs to one request and is never shared.
class VellacorRedirectGuard {
public:
    // `origin`: the full URL of the guarded request; without one no redirect is followed.
    explicit VellacorRedirectGuard(std::optional<QUrl> origin);

    const std::optional<QUrl> &origin() const { return m_origin; }

    // Whether a redirect to `target` may be followed. `target` is absolute: the Location header
    // resolved against the URL that was redirected (a relative one is refused).
    bool permits(const QUrl &target) const;

    // The request to send for a redirect: `newRequest` unchanged when it may be followed,
    // nullopt when not; the 3xx response then stands as the request's final answer.
    std::optional<QNetworkRequest> willPerformHttpRedirection(const QNetworkRequest &newRequest) const;

private:
    std::optional<QUrl> m_origin;
};

} // namespace tobrin
