/*
 * Compares each redirect target with the guarded request's URL and releases the follow-up request
 * only on a match.
 */
#include "server/VellacorRedirectGuard.h"

#include "server/VellacorOrigin.h"

namespace tobrin {

VellacorRedirectGuard::VellacorRedirectGuard(std::optional<QUrl> origin)
    : m_origin(std::move(origin))
{
}

bool VellacorRedirectGuard::permits(const QUrl &target) const
{
    // The origin is tested first, so a missing one refuses without being dereferenced.
    return m_origin && !target.isEmpty() && VellacorOrigin::permitsRedirect(*m_origin, target);
}

std::optional<QNetworkRequest>
VellacorRedirectGuard::willPerformHttpRedirection(const QNetworkRequest &newRequest) const
{
    if (!permits(newRequest.url()))
        return std::nullopt;
    return newRequest;
}

} // namespace tobrin
