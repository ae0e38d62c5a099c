#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace tobrin {

// The rules that produce a server origin and build every request URL under it. Pure functions,
// safe on any thread.
namespace VellacorOrigin {

// One query item; a value of nullopt is sent as the bare name.
struct QueryItem {
    QString name;
    std::optional<QString> value;

    bool operator==(const QueryItem &) const = default;
};
using QueryItems = std::vector<QueryItem>;

// Turns what the user typed into a server origin, or nullopt when it cannot be one. The origin
// has scheme http or https, a host (lower-cased by QUrl), the port when one was typed, and the
// typed path without trailing slashes and without a trailing "/api/v1/opds/catalog" or
// "/api/v1/opds" (a root origin has an empty path); never a query, fragment or user info.
// Text without a scheme gets "http://".
std::optional<QUrl> normalize(const QString &text);

// The URL of `path` under `origin`, keeping the origin's own path as a prefix. Leading and
// trailing "/" of `path` do not matter. Query names and values are percent-encoded in full,
// so every character arrives at the server as given; with no items there is no "?". Falls back
// to `origin` itself when no URL can be formed.
QUrl endpoint(const QUrl &origin, const QString &path, const QueryItems &queryItems = {});

// As above from unescaped path segments: each segment is percent-encoded on its own, so a "/"
// inside a segment arrives as "%2F" and never splits it.
QUrl endpoint(const QUrl &origin, const QStringList &pathComponents, const QueryItems &queryItems = {});

// Whether a redirect from `from` to `to` may be followed: same scheme (http or https only; an
// upgrade to https is refused too), same host ignoring letter case, same port once default
// ports are filled in, and no user info in `to`. Path and query play no part.
bool permitsRedirect(const QUrl &from, const QUrl &to);

} // namespace VellacorOrigin

} // namespace tobrin
