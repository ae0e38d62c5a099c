#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace tobrin {

// What one finished feed request gave: a transport failure (time-out, TLS, reset, abort), or the
// final HTTP answer with as much of the body as was read. A refused redirect is not a failure:
// the redirect answer itself is the final answer.
struct UpdateFeedReply {
    bool failed = false;
    std::optional<int> httpStatus; // absent: no HTTP answer
    QByteArray body;
};

// The rules that decide whether the update feed is published, reachable over HTTPS and shaped
// like an appcast (an RSS document whose root has a direct "channel" child).
class UpdateFeedAvailability {
public:
    UpdateFeedAvailability() = delete;

    enum class Result { available, notPublished, unavailable };

    // Bodies larger than this are never parsed; readers stop once a body passes it.
    static constexpr qsizetype kMaximumBodySize = 4194304;

    // HTTPS (any case) with a host, and no user name, password or fragment. A query and a port
    // are allowed.
    static bool isPublicFeedURL(const QUrl &url);
    // Both ends public feed addresses on the same host (compared in lower case) and port (a
    // missing port counts as 443). The path may change.
    static bool allowsRedirect(const QUrl &from, const QUrl &to);
    // 404 is "not published"; any other failure, status, an empty or oversized body or a body
    // that is not an appcast is "unavailable".
    static Result classify(const UpdateFeedReply &reply);
    // Whether `body` parses as XML whose root is "rss" with a direct "channel" child. External
    // entities are never resolved.
    static bool hasAppcastShape(const QByteArray &body);
};

} // namespace tobrin
