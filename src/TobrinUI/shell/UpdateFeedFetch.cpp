/*
 * Reads the feed with one GET per hop, following redirects by hand so that each target can be
 * checked before it is requested. The body is collected as it arrives and the transfer is aborted
 * once it grows too large. One timer covers all hops together, and it shares a cancellation source
 * with the caller's token. A flag tells the two apart: running out of time becomes a failed reply,
 * while the caller's cancellation is thrown on.
 */
#include "shell/UpdateFeedFetch.h"

#include "support/NetworkReply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace tobrin {

namespace {

QNetworkRequest feedRequest(const QUrl &url, const std::optional<QSslConfiguration> &tls)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
    // Qt must hand back the redirect answer itself, since the loop in `fetch` decides whether to
    // follow it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(int(UpdateFeedFetch::kTransferTimeout.count()));
    if (tls)
        request.setSslConfiguration(*tls);
    return request;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QCoro::Task<UpdateFeedReply> UpdateFeedFetch::fetch(QNetworkAccessManager *network, QUrl url,
                                                    std::optional<QSslConfiguration> tls, CancellationToken token)
{
    // Linked so that the overall time limit aborts whichever request is running.
    const CancellationSource limit = CancellationSource::linkedTo(token);
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&timedOut, limit] {
        // Set before cancelling, so the flag is already true when the wait below ends with a
        // CancellationError.
        timedOut = true;
        limit.cancel();
    });
    deadline.start(kTotalTimeout);

    // Every target is checked against this first address, not against the previous hop.
    const QUrl first = url;
    QUrl current = url;
    for (int hop = 0;; ++hop) {
        ReplyPtr reply(network->get(feedRequest(current, tls)));
        QByteArray body;
        bool oversized = false;
        QNetworkReply *raw = reply.get();
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &body, &oversized] {
            if (oversized)
                return;
            // Asks for one byte beyond the limit: with 4194304 bytes already held it reads 1 more,
            // and that byte marks the body as oversized.
            body += raw->read(UpdateFeedAvailability::kMaximumBodySize + 1 - body.size());
            if (body.size() > UpdateFeedAvailability::kMaximumBodySize) {
                oversized = true;
                raw->abort();
            }
        });
        try {
            auto finished = awaitReply(raw, limit.token());
            co_await std::move(finished);
        } catch (const CancellationError &) {
            // Without the flag set, the caller cancelled, and the error must reach it.
            if (!timedOut)
                throw;
            co_return UpdateFeedReply{true, std::nullopt, {}};
        }
        // From here the rest is read directly, and the handler, which refers to locals of this
        // pass, must not run again. This last read can also bring the body one byte over the limit
        // without setting `oversized`; `classify` rejects it by its size.
        QObject::disconnect(raw, &QNetworkReply::readyRead, nullptr, nullptr);
        if (!oversized)
            body += raw->read(UpdateFeedAvailability::kMaximumBodySize + 1 - body.size());

        UpdateFeedReply result;
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            result.httpStatus = status.toInt();
        result.body = body;
        // Returns before the error is examined, because our own abort would otherwise look like a
        // transport failure.
        if (oversized)
            co_return result; // the abort was ours: the body is simply too large
        // An HTTP error status is an answer, not a transport failure.
        const QNetworkReply::NetworkError error = raw->error();
        // Qt reports 4xx and 5xx answers as errors too. A 404 arrives as ContentNotFoundError,
        // falls in the first range and keeps `failed` false, so it can be classified as not
        // published.
        const bool httpStatusError =
            (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
            (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
        result.failed = error != QNetworkReply::NoError && !(httpStatusError && result.httpStatus);
        if (result.failed || !result.httpStatus || !isRedirect(*result.httpStatus))
            co_return result;

        const QUrl location = raw->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        // A relative location is resolved against the hop that sent it.
        const QUrl target = current.resolved(location);
        // `hop` starts at 0, so redirects are followed for hops 0 to 9 and an eleventh request is
        // the last; a redirect from that one is returned as it is.
        if (location.isEmpty() || !UpdateFeedAvailability::allowsRedirect(first, target) || hop >= kMaximumRedirects)
            co_return result; // refused: the redirect answer is the final answer
        current = target;
    }
}

} // namespace tobrin
