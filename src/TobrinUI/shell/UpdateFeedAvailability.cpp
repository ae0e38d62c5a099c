/*
 * Judges feed addresses, redirects and finished replies without doing any network work itself. The
 * address rule is the base for the redirect rule, and classification goes from transport to status
 * to size, parsing the body only when all of these pass.
 */
#include "shell/UpdateFeedAvailability.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace tobrin {

bool UpdateFeedAvailability::isPublicFeedURL(const QUrl &url)
{
    return url.isValid() && url.scheme().toLower() == u"https" && !url.host().isEmpty() && url.userName().isEmpty() &&
        url.password().isEmpty() && !url.hasFragment();
}

bool UpdateFeedAvailability::allowsRedirect(const QUrl &from, const QUrl &to)
{
    return isPublicFeedURL(from) && isPublicFeedURL(to) && from.host().toLower() == to.host().toLower() &&
        from.port(443) == to.port(443);
}

UpdateFeedAvailability::Result UpdateFeedAvailability::classify(const UpdateFeedReply &reply)
{
    if (reply.failed || !reply.httpStatus)
        return Result::unavailable;
    // Decided before the body is looked at, so an empty 404 answer still counts as not published.
    if (*reply.httpStatus == 404)
        return Result::notPublished;
    // The fetch keeps at most one byte over the limit, so a body of 4194305 bytes is how "too
    // large" shows up here.
    if (*reply.httpStatus != 200 || reply.body.isEmpty() || reply.body.size() > kMaximumBodySize)
        return Result::unavailable;
    return hasAppcastShape(reply.body) ? Result::available : Result::unavailable;
}

bool UpdateFeedAvailability::hasAppcastShape(const QByteArray &body)
{
    // QXmlStreamReader has no way to fetch anything: an external entity stays an unresolved
    // reference (and undeclared ones are errors).
    QXmlStreamReader reader(body);
    QStringList elements;
    bool hasRSS = false;
    bool hasChannel = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            elements.append(reader.qualifiedName().toString());
            // The whole path is compared, so a "channel" nested any deeper does not count.
            if (elements == QStringList{QStringLiteral("rss")})
                hasRSS = true;
            else if (elements == QStringList{QStringLiteral("rss"), QStringLiteral("channel")})
                hasChannel = true;
            break;
        case QXmlStreamReader::EndElement:
            if (!elements.isEmpty())
                elements.removeLast();
            break;
        default:
            break;
        }
    }
    // The loop runs to the end of the body, so a document cut off after its channel started is
    // still rejected.
    return !reader.hasError() && hasRSS && hasChannel;
}

} // namespace tobrin
