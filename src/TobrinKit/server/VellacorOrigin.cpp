/*
 * Builds and compares the web addresses used to talk to a server. normalize() turns typed text
 * into a bare origin with scheme, host, optional port and base path. The two endpoint() functions
 * add a path and query to such an origin, and permitsRedirect() tells whether a second URL stays
 * on the same scheme, host and port. The functions keep no state.
 */
#include "server/VellacorOrigin.h"

namespace tobrin::VellacorOrigin {

namespace {

// The characters a path segment keeps unescaped besides letters, digits and "-._~": those a URL
// path allows, less "/", "?", "#" and "%".
const QByteArray kPathSegmentAllowedExtra = QByteArrayLiteral("!$&'()*+,=:@");

QString trimmedOfSlashes(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(begin, end - begin);
}

// Empty parts are skipped so that no "//" appears: "" and "api" give "/api", and no parts at all
// give "/".
QString joinedPath(const QStringList &parts)
{
    QStringList nonEmpty;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            nonEmpty.append(part);
    }
    return QLatin1Char('/') + nonEmpty.join(QLatin1Char('/'));
}

QString encodedQuery(const QueryItems &items)
{
    QStringList pairs;
    pairs.reserve(qsizetype(items.size()));
    for (const QueryItem &item : items) {
        QString pair = QString::fromLatin1(QUrl::toPercentEncoding(item.name));
        // A missing value and an empty one differ: the first gives "name", the second "name=".
        if (item.value)
            pair += QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(*item.value));
        pairs.append(pair);
    }
    return pairs.join(QLatin1Char('&'));
}

// With no items, the query of `url` is left alone. If the result is not valid, the caller gets the
// plain origin back and no error.
QUrl finished(QUrl url, const QueryItems &queryItems, const QUrl &origin)
{
    if (!queryItems.empty())
        url.setQuery(encodedQuery(queryItems), QUrl::StrictMode);
    return url.isValid() ? url : origin;
}

bool isWebScheme(const QString &lowerScheme)
{
    return lowerScheme == QLatin1String("http") || lowerScheme == QLatin1String("https");
}

} // namespace

std::optional<QUrl> normalize(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    const QString lower = trimmed.toLower();
    const bool hasWebScheme = lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
    // The scheme has to be added before parsing: "example.org:8080" would otherwise not be read as
    // host and port.
    const QString candidate = hasWebScheme ? trimmed : QStringLiteral("http://") + trimmed;

    QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (!isWebScheme(scheme))
        return std::nullopt;
    // An origin without a host name cannot be reached.
    if (url.host().isEmpty())
        return std::nullopt;

    url.setScheme(scheme);
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());

    // The ending is tested before trailing slashes go, so ".../api/v1/opds/" keeps it.
    QString path = url.path(QUrl::FullyDecoded);
    if (path.endsWith(QLatin1String("/api/v1/opds/catalog")))
        path.chop(qsizetype(sizeof("/api/v1/opds/catalog") - 1));
    else if (path.endsWith(QLatin1String("/api/v1/opds")))
        path.chop(qsizetype(sizeof("/api/v1/opds") - 1));
    while (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        path.clear();
    url.setPath(path, QUrl::DecodedMode);

    if (!url.isValid())
        return std::nullopt;
    return url;
}

QUrl endpoint(const QUrl &origin, const QString &path, const QueryItems &queryItems)
{
    QUrl url = origin;
    const QString originPath = origin.path(QUrl::FullyDecoded);
    const QString base = originPath == QLatin1String("/") ? QString() : trimmedOfSlashes(originPath);
    url.setPath(joinedPath({base, trimmedOfSlashes(path)}), QUrl::DecodedMode);
    return finished(url, queryItems, origin);
}

// Takes separate segments, so a "/" inside one is data: "a/b" becomes "a%2Fb" and stays one
// segment. The origin's path is taken already encoded and the joined path is set in StrictMode;
// DecodedMode would encode the percent signs again.
QUrl endpoint(const QUrl &origin, const QStringList &pathComponents, const QueryItems &queryItems)
{
    QUrl url = origin;
    QStringList parts{trimmedOfSlashes(origin.path(QUrl::FullyEncoded))};
    for (const QString &segment : pathComponents)
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(segment, kPathSegmentAllowedExtra)));
    url.setPath(joinedPath(parts), QUrl::StrictMode);
    return finished(url, queryItems, origin);
}

bool permitsRedirect(const QUrl &from, const QUrl &to)
{
    if (!from.isValid() || !to.isValid())
        return false;
    const QString scheme = from.scheme().toLower();
    if (!isWebScheme(scheme))
        return false;
    // The scheme must be the same in both directions, so a change from http to https is refused as
    // well.
    if (to.scheme().toLower() != scheme)
        return false;
    if (from.host().isEmpty() || to.host().isEmpty())
        return false;
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    // QUrl reports an empty user name as absent, so the authority tells whether one was given.
    if (to.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return from.port(defaultPort) == to.port(defaultPort);
}

} // namespace tobrin::VellacorOrigin
