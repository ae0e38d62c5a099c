/*
 * Imitates a book server over HTTP for tests, working from an in-memory library that both requests
 * and tests can change. The constructor builds a route table; answer strips the path prefix,
 * applies a matching injected fault, and otherwise lets dispatch find the route, check access and
 * run the handler. Handlers share the library, the tokens, the sync profile and the stored
 * positions, and report most failures by throwing, which dispatch turns into error statuses. While
 * web-reader sync is on, readInWebReader copies a book's progress into the sync positions, and
 * koreaderPush copies a pushed position back to the book.
 */
#include "FakeVellacorServer.h"

#include "FakeBookBytes.h"
#include "FakeBookQuery.h"

#include "support/Json.h"

#include <QColor>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tobrin::test {

namespace {

// Becomes a 404 in dispatch. Only the try block there catches it, so code that throws it has to
// run inside a handler.
class FakeNotFound : public std::runtime_error {
public:
    FakeNotFound()
        : std::runtime_error("not found")
    {
    }
};

// Becomes a 415 in dispatch, with the text given here as the message.
class FakeUnsupportedMediaType : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

HttpResponse jsonResponse(const QJsonObject &object, int status = 200)
{
    return HttpResponse::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

HttpResponse jsonResponse(const QJsonArray &array)
{
    return HttpResponse::json(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The status goes out twice, as the HTTP status and as a member of the body, so a client can read
// either.
HttpResponse errorResponse(int status, const QString &message)
{
    return jsonResponse(QJsonObject{{u"status"_s, status}, {u"message"_s, message}}, status);
}

HttpResponse imageResponse(const QByteArray &bytes)
{
    HttpResponse response;
    response.headers = {{"Content-Type", "image/jpeg"}};
    response.body = bytes;
    return response;
}

HttpResponse noContent()
{
    HttpResponse response;
    response.status = 204;
    return response;
}

// The route patterns let only digits with an optional minus through, so what fails here is a
// number too large for 64 bits: 9223372036854775808 gives a 404, like an id nobody has.
qint64 idFrom(const QString &text)
{
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    if (!ok)
        throw FakeNotFound();
    return id;
}

// The JSON object of a request body; refuses another content type or a body that is not one.
JsonReader jsonBody(const RecordedRequest &request)
{
    // Compared in lower case and by prefix, so "Application/JSON; charset=utf-8" passes. The check
    // comes before parsing, so a wrong type gives 415 even when the body is broken too.
    if (!request.header("Content-Type").toLower().startsWith("application/json"))
        throw FakeUnsupportedMediaType("a JSON body needs the content type application/json");
    JsonReader reader = JsonReader::parse(request.body);
    if (!reader.isObject())
        throw FakeBadRequest("the body is not a JSON object");
    return reader;
}

// Forces a percentage into 0 to 100: 120 becomes 100 and -5 becomes 0. NaN would pass through
// std::clamp unchanged, so it is caught first; infinities also become 0, not 100.
double clampedPercent(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace

// Derived from the current password on each call, so a changed password changes the key with
// nothing else to update. The result is lower-case hex, and koreaderAccepted compares it exactly.
QString FakeKoreaderProfile::userkey() const
{
    return md5Hex(password);
}

FakeVellacorServer::FakeVellacorServer(FakeLibrary library, FakeServerOptions options)
    : m_http(nullptr, options.port)
    , m_library(std::move(library))
    , m_options(std::move(options))
{
    // Patterns are anchored at both ends, so "/api/v1/app/books" does not also match
    // "/api/v1/app/books/5". Each group in a pattern becomes one entry of the handler's captures,
    // in order, so pattern and handler have to change together.
    const auto route = [this](QByteArray method, const QString &pattern, Access access, Handler handler) {
        m_routes.append(
            {std::move(method), QRegularExpression(QRegularExpression::anchoredPattern(pattern)), access, handler});
    };
    using S = FakeVellacorServer;
    const QString id = QStringLiteral("(-?[0-9]+)");
    route("POST", u"/api/v1/auth/login"_s, Access::open, &S::login);
    route("POST", u"/api/v1/auth/refresh"_s, Access::open, &S::refresh);
    route("GET", u"/api/v1/app/books"_s, Access::bearer, &S::books);
    route("GET", u"/api/v1/app/books/"_s + id, Access::bearer, &S::bookDetail);
    route("GET", u"/api/v1/app/filter-options"_s, Access::bearer, &S::filterOptions);
    route("GET", u"/api/v1/libraries"_s, Access::bearer, &S::libraries);
    route("GET", u"/api/v1/app/libraries"_s, Access::bearer, &S::appLibraries);
    route("GET", u"/api/v1/app/authors"_s, Access::bearer, &S::authors);
    route("GET", u"/api/v1/app/series"_s, Access::bearer, &S::series);
    route("GET", u"/api/v1/app/shelves"_s, Access::bearer, &S::shelves);
    route("GET", u"/api/v1/app/shelves/magic"_s, Access::bearer, &S::magicShelves);
    route("GET", u"/api/v1/app/shelves/magic/"_s + id + u"/books"_s, Access::bearer, &S::magicShelfBooks);
    route("GET", u"/api/v1/media/book/"_s + id + u"/cover"_s, Access::bearer, &S::cover);
    route("GET", u"/api/v1/media/book/"_s + id + u"/thumbnail"_s, Access::bearer, &S::thumbnail);
    route("GET", u"/api/v1/books/"_s + id + u"/content"_s, Access::bearer, &S::content);
    route("GET", u"/api/v1/books/"_s + id + u"/files/"_s + id + u"/download"_s, Access::bearer, &S::fileDownload);
    route("POST", u"/api/v1/books/progress"_s, Access::bearer, &S::progress);
    route("GET", u"/api/v1/koreader-users/me"_s, Access::bearer, &S::koreaderProfileGet);
    route("PUT", u"/api/v1/koreader-users/me"_s, Access::bearer, &S::koreaderProfilePut);
    route("PATCH", u"/api/v1/koreader-users/me/sync"_s, Access::bearer, &S::koreaderSyncFlag);
    route("PATCH", u"/api/v1/koreader-users/me/sync-progress-with-vellacor"_s, Access::bearer,
          &S::koreaderWebReaderFlag);
    route("GET", u"/api/koreader/syncs/progress/([^/]+)"_s, Access::koreader, &S::koreaderPull);
    route("PUT", u"/api/koreader/syncs/progress"_s, Access::koreader, &S::koreaderPush);

    // The callback keeps a pointer to this object, so the server must stay at the same address
    // while it is serving.
    m_http.setFallback([this](const RecordedRequest &request) { return answer(request); });
    m_http.setRecordingRequests(m_options.recordRequests);
}

FakeVellacorServer::~FakeVellacorServer() = default;

QUrl FakeVellacorServer::origin() const
{
    return m_http.url(m_options.pathPrefix);
}

// Gives a test a valid pair without a login request. The pair is not added to m_sessions, even
// with concurrent sessions on, so it holds only until the next pair is issued.
FakeTokens FakeVellacorServer::signIn()
{
    return issueTokens();
}

// Replaces the latest pair with a numbered one: the first call gives fake-access-1 and
// fake-refresh-1. The old pair stops working unless m_sessions also holds it. The serial only
// rises, so no token text comes back.
FakeTokens FakeVellacorServer::issueTokens()
{
    ++m_tokenSerial;
    m_tokens = {QStringLiteral("fake-access-%1").arg(m_tokenSerial),
                QStringLiteral("fake-refresh-%1").arg(m_tokenSerial)};
    return m_tokens;
}

// Ends the latest access token and leaves its refresh token usable, so a client can be made to
// refresh.
void FakeVellacorServer::revokeAccessToken()
{
    // The session copies are cleared first, because they are found by comparing with m_tokens,
    // which is emptied last. A copy left behind would still be accepted.
    for (FakeTokens &session : m_sessions) {
        if (session.accessToken == m_tokens.accessToken)
            session.accessToken.clear();
    }
    m_tokens.accessToken.clear();
}

// The counterpart of revokeAccessToken: the access token goes on working, but the next refresh
// with this token gets a 401.
void FakeVellacorServer::revokeRefreshToken()
{
    for (FakeTokens &session : m_sessions) {
        if (session.refreshToken == m_tokens.refreshToken)
            session.refreshToken.clear();
    }
    m_tokens.refreshToken.clear();
}

// The path is given without the server's prefix and may end in "*" or carry query items. Faults
// are tried in the order they were added, so an earlier broad one hides a later narrow one until
// it is used up.
void FakeVellacorServer::injectFault(QByteArray method, QString path, FakeFault fault, int times)
{
    m_faults.append({std::move(method), std::move(path), fault, times});
}

void FakeVellacorServer::clearFaults()
{
    m_faults.clear();
}

// Adds the path prefix, so tests name the same paths whether or not the server runs under one.
QList<RecordedRequest> FakeVellacorServer::requestsTo(const QString &path) const
{
    return m_http.requestsTo(m_options.pathPrefix + path);
}

// Returns nothing for an unknown book or one without a cover; a thumbnailOnly book has a thumbnail
// but no full image. This is tested before the cache, so a change to the book's cover kind takes
// effect at once.
std::optional<QByteArray> FakeVellacorServer::coverImage(qint64 bookId, bool thumbnail) const
{
    const FakeBook *book = m_library.book(bookId);
    if (!book || book->cover == FakeCover::none || (!thumbnail && book->cover != FakeCover::full))
        return std::nullopt;
    const QString revision = book->coverUpdatedOn ? FakeWire::dateTime(*book->coverUpdatedOn) : QStringLiteral("none");
    // Book, revision and size make up the key. Another change to the book, such as its title,
    // keeps the cached picture until coverUpdatedOn changes as well.
    const QString key = QStringLiteral("%1:%2:%3").arg(bookId).arg(revision).arg(thumbnail);
    auto cached = m_coverCache.find(key);
    if (cached == m_coverCache.end()) {
        // The colour follows the book and its cover revision, so a new revision looks different.
        const QByteArray digest = QCryptographicHash::hash(QStringLiteral("%1:%2").arg(bookId).arg(revision).toUtf8(),
                                                           QCryptographicHash::Md5);
        // Two digest bytes form a number from 0 to 65535, reduced to a hue of 0 to 359: bytes 2
        // and 0 give 512, so hue 152. The quint8 casts keep bytes above 127 from turning negative
        // where char is signed.
        const int hue = (quint8(digest[0]) * 256 + quint8(digest[1])) % 360;
        const QSize size = thumbnail ? QSize(100, 150) : QSize(300, 450);
        cached = m_coverCache.insert(key,
                                     m_options.drawCover ? m_options.drawCover(*book, size)
                                                         : makeJpeg(size, QColor::fromHsv(hue, 160, 200)));
    }
    return *cached;
}

// Finds the first fault that fits the request and uses up one of its turns. An empty method fits
// any method, and the path is the one left after the prefix is removed.
std::optional<FakeFault> FakeVellacorServer::takeFault(const RecordedRequest &request, const QString &path)
{
    const QUrlQuery asked = request.query();
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        const bool methodMatches = it->method.isEmpty() || it->method == request.method;
        // A fault path such as "/api/v1/app/books?page=2" is split at the first "?". The part
        // before it must equal the request path, or be its beginning if it ends in "*".
        const QString faultPath = it->path.section(QLatin1Char('?'), 0, 0);
        const bool pathMatches =
            faultPath.endsWith(QLatin1Char('*')) ? path.startsWith(faultPath.chopped(1)) : path == faultPath;
        const QList<std::pair<QString, QString>> items = QUrlQuery(it->path.section(QLatin1Char('?'), 1)).queryItems();
        // Each query item of the fault must occur in the request with the same value. Further
        // items in the request do not matter, and a fault without items fits any query.
        const bool queryMatches = std::all_of(items.begin(), items.end(), [&](const auto &item) {
            return asked.allQueryItemValues(item.first).contains(item.second);
        });
        if (!methodMatches || !pathMatches || !queryMatches)
            continue;
        // Copied before the entry may be erased, since erasing ends the life of what the iterator
        // points to.
        const FakeFault fault = it->fault;
        // With two turns, the first match leaves 1 and the second reaches 0 and removes the entry.
        // A fault set to always is not counted down.
        if (it->remaining != FakeFault::always && --it->remaining == 0)
            m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Entry point for requests from the HTTP server. Faults are looked up before routing and access
// checks, so they also work on unknown paths and without a token.
HttpResponse FakeVellacorServer::answer(const RecordedRequest &request)
{
    const QString &prefix = m_options.pathPrefix;
    // The prefix must end at a path boundary: with "/lib", "/lib/api" is served as "/api", while
    // "/library" gets a 404.
    if (!request.path.startsWith(prefix) ||
        (request.path.size() > prefix.size() && !prefix.isEmpty() && request.path[prefix.size()] != u'/'))
        return errorResponse(404, QStringLiteral("Not Found"));
    const QString path = request.path.mid(prefix.size());

    const std::optional<FakeFault> fault = takeFault(request, path);
    if (fault && fault->stall)
        return HttpResponse::never();
    // A ready reply wins over a status, and a status over unprocessed. In these three cases no
    // handler runs, so the library and the tokens stay as they were.
    HttpResponse response = fault && fault->reply ? *fault->reply
        : fault && fault->status                  ? errorResponse(fault->status, QStringLiteral("Injected failure"))
        : fault && fault->unprocessed             ? errorResponse(503, QStringLiteral("Not there"))
                                                  : dispatch(request, path);
    // A fault that only delays, holds or cuts the response gets here after dispatch has run. The
    // handler's changes therefore stay, even if the client never receives the whole answer.
    if (fault) {
        response.delay = fault->delay;
        response.hold = fault->hold;
        if (fault->cutAfterBytes) {
            response.closeAfterBodyBytes = fault->cutAfterBytes;
            response.lengthAnnounced = fault->lengthAnnounced;
        }
    }
    return response;
}

// Goes through the routes in the order they were added and runs the first one that fits both path
// and method.
HttpResponse FakeVellacorServer::dispatch(const RecordedRequest &request, const QString &path)
{
    bool pathKnown = false;
    for (const Route &route : std::as_const(m_routes)) {
        const QRegularExpressionMatch match = route.path.match(path);
        if (!match.hasMatch())
            continue;
        // Remembered because the same path may be listed again with another method, as
        // koreader-users/me is for GET and PUT. Only after the whole table has been tried is it
        // clear whether the answer is 405 or 404.
        pathKnown = true;
        if (route.method != request.method)
            continue;
        // Access is checked after the method and before the handler, so a wrong method gives 405
        // even without a token, and handlers can rely on an accepted caller.
        if (route.access == Access::bearer && !bearerAccepted(request))
            return errorResponse(401, QStringLiteral("Unauthorized")).withHeader("WWW-Authenticate", "Bearer");
        if (route.access == Access::koreader && !koreaderAccepted(request))
            return errorResponse(401, QStringLiteral("Unauthorized"));
        try {
            // The first captured text is the whole match, so it is dropped; captures[0] is then
            // the first group of the pattern.
            return (this->*route.handler)(request, match.capturedTexts().mid(1));
        } catch (const FakeBadRequest &error) {
            return errorResponse(400, QString::fromUtf8(error.what()));
        } catch (const JsonError &error) { // a body that is not what the endpoint takes
            return errorResponse(400, error.message());
        } catch (const FakeNotFound &) {
            return errorResponse(404, QStringLiteral("Not Found"));
        } catch (const FakeUnsupportedMediaType &error) {
            return errorResponse(415, QString::fromUtf8(error.what()));
        }
    }
    return pathKnown ? errorResponse(405, QStringLiteral("Method Not Allowed"))
                     : errorResponse(404, QStringLiteral("Not Found"));
}

// Accepts the latest access token or that of any kept session. Nothing here looks at time: the
// lifetime sent at login is only announced, and a token ends by being revoked or replaced.
bool FakeVellacorServer::bearerAccepted(const RecordedRequest &request) const
{
    const auto accepts = [&](const FakeTokens &tokens) {
        // Revoked tokens are stored as empty strings; without this test a header of just "Bearer "
        // would match one.
        return !tokens.accessToken.isEmpty() &&
            request.header("Authorization") == "Bearer " + tokens.accessToken.toUtf8();
    };
    return accepts(m_tokens) || std::any_of(m_sessions.begin(), m_sessions.end(), accepts);
}

// False while no profile exists. The sync handlers depend on this when they use m_koreaderProfile
// without testing it.
bool FakeVellacorServer::koreaderAccepted(const RecordedRequest &request) const
{
    return m_koreaderProfile && request.header("x-auth-user") == m_koreaderProfile->username.toUtf8() &&
        request.header("x-auth-key") == m_koreaderProfile->userkey().toLatin1();
}

// The reference points into m_library, so a change made through it is seen by later requests.
FakeBook &FakeVellacorServer::bookOrThrow(const QString &id)
{
    FakeBook *book = m_library.book(idFrom(id));
    if (!book)
        throw FakeNotFound();
    return *book;
}

// Sign-in and refresh.

HttpResponse FakeVellacorServer::login(const RecordedRequest &request, const Captures &)
{
    const JsonReader body = jsonBody(request);
    const QString username = body.string(u"username"_s);
    const QString password = body.string(u"password"_s);
    // A refusal by option looks the same to the client as a wrong name or password.
    if (m_options.refuseLogin || username != m_options.username || password != m_options.password)
        return errorResponse(401, QStringLiteral("Invalid credentials"));
    const FakeTokens tokens = issueTokens();
    // Only with this option does an earlier login outlive a later one; otherwise each login
    // replaces the single pair in m_tokens.
    if (m_options.concurrentSessions)
        m_sessions.push_back(tokens);
    QJsonObject answer{{u"accessToken"_s, tokens.accessToken},
                       {u"refreshToken"_s, tokens.refreshToken},
                       {u"expires"_s, m_options.accessTokenLifetime}};
    if (m_options.isDefaultPassword)
        answer.insert(u"isDefaultPassword"_s, *m_options.isDefaultPassword);
    return jsonResponse(answer);
}

HttpResponse FakeVellacorServer::refresh(const RecordedRequest &request, const Captures &)
{
    const QString refreshToken = jsonBody(request).string(u"refreshToken"_s);
    // A cleared refresh token is skipped, so an empty string in the request cannot match a revoked
    // session.
    const auto session = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const FakeTokens &tokens) {
        return !tokens.refreshToken.isEmpty() && tokens.refreshToken == refreshToken;
    });
    // Worked out before issueTokens, which overwrites m_tokens. The latest pair needs a test of
    // its own because signIn, or a login without concurrent sessions, leaves it out of m_sessions.
    const bool latest = !m_tokens.refreshToken.isEmpty() && refreshToken == m_tokens.refreshToken;
    if (m_options.refuseRefresh || (!latest && session == m_sessions.end()))
        return errorResponse(401, QStringLiteral("Invalid refresh token"));
    // A refresh token works once: the new pair takes the place of the old one in m_tokens, in its
    // session, or in both.
    const FakeTokens tokens = issueTokens();
    if (session != m_sessions.end())
        *session = tokens;
    return jsonResponse(QJsonObject{{u"accessToken"_s, tokens.accessToken},
                                    {u"refreshToken"_s, tokens.refreshToken},
                                    {u"expires"_s, m_options.accessTokenLifetime}});
}

// The catalogue.

HttpResponse FakeVellacorServer::pageOfBooks(const QList<const FakeBook *> &books, int page, int size) const
{
    const FakePageCut cut = FakePageCut::of(books.size(), page, size);
    QJsonArray rows;
    for (qsizetype i = cut.from; i < cut.to; ++i)
        rows.append(FakeWire::bookRow(*books[i], m_options.progressScale));
    return jsonResponse(FakeWire::page(rows, cut));
}

HttpResponse FakeVellacorServer::books(const RecordedRequest &request, const Captures &)
{
    // Parsed on every request, even when a kept list answers it, because the page and size come
    // from here.
    const FakeBookQuery query = FakeBookQuery::parse(FakeQueryItems(request.rawQuery), m_options.strictQueryItems);
    if (!m_options.keepBookLists)
        return pageOfBooks(query.apply(m_library), query.page, query.size);
    // Page and size are left out of the key, so all pages of one query share a list:
    // "page=2&size=20&libraryId=1" gives "libraryId=1". The raw items keep their order, so the
    // same filters in another order make a separate list.
    QByteArrayList listItems;
    for (const QByteArray &item : request.rawQuery.split('&')) {
        if (!item.startsWith("page=") && !item.startsWith("size="))
            listItems.append(item);
    }
    const QByteArray listKey = listItems.join('&');
    auto list = m_bookLists.constFind(listKey);
    // The list is made at the first request and reused, so library changes between two pages do
    // not shift rows from one page to another. It holds pointers, so the rows still show each
    // book's current fields.
    if (list == m_bookLists.cend())
        list = m_bookLists.insert(listKey, query.apply(m_library));
    return pageOfBooks(*list, query.page, query.size);
}

HttpResponse FakeVellacorServer::bookDetail(const RecordedRequest &, const Captures &captures)
{
    return jsonResponse(FakeWire::bookDetail(bookOrThrow(captures[0]), m_library, m_options.progressScale));
}

HttpResponse FakeVellacorServer::filterOptions(const RecordedRequest &request, const Captures &)
{
    const FakeQueryItems items(request.rawQuery);
    if (m_options.strictQueryItems)
        items.requireOnly({u"libraryId"_s, u"shelfId"_s, u"magicShelfId"_s});
    // Only the three ids narrow the scope; the options are then gathered from the books within it.
    FakeBookQuery scope;
    scope.libraryId = items.integer(QStringLiteral("libraryId"));
    scope.shelfId = items.integer(QStringLiteral("shelfId"));
    scope.magicShelfId = items.integer(QStringLiteral("magicShelfId"));
    return jsonResponse(FakeWire::filterOptions(m_library, scope.apply(m_library)));
}

HttpResponse FakeVellacorServer::libraries(const RecordedRequest &, const Captures &)
{
    return jsonResponse(FakeWire::libraries(m_library));
}

HttpResponse FakeVellacorServer::appLibraries(const RecordedRequest &, const Captures &)
{
    return jsonResponse(FakeWire::appLibraries(m_library));
}

HttpResponse FakeVellacorServer::authors(const RecordedRequest &request, const Captures &)
{
    const FakeQueryItems items(request.rawQuery);
    if (m_options.strictQueryItems)
        items.requireOnly({u"page"_s, u"size"_s, u"sort"_s, u"dir"_s, u"search"_s});
    const auto [page, size] = pageAndSize(items);
    // A missing or blank search becomes an empty string, which every name contains, so it filters
    // nothing.
    const QString search = items.value(QStringLiteral("search")).value_or(QString()).trimmed();
    const bool descending = sortAndDirection(items, {u"name"_s}).second;
    QList<const FakeAuthor *> found;
    for (const FakeAuthor &author : m_library.authors) {
        if (author.name.contains(search, Qt::CaseInsensitive))
            found.append(&author);
    }
    // Descending order turns the comparison round instead of reversing the list, so names equal
    // but for case keep their catalogue order in both directions.
    std::stable_sort(found.begin(), found.end(), [&](const FakeAuthor *a, const FakeAuthor *b) {
        const int order = a->name.compare(b->name, Qt::CaseInsensitive);
        return descending ? order > 0 : order < 0;
    });
    const FakePageCut cut = FakePageCut::of(found.size(), page, size);
    QJsonArray rows;
    for (qsizetype i = cut.from; i < cut.to; ++i) {
        // Books refer to authors by name, not id, so the count goes by exact name. It covers the
        // whole library, whatever the search, and is made only for the rows of this page.
        const auto count = std::count_if(m_library.books.begin(), m_library.books.end(),
                                         [&](const FakeBook &book) { return book.authors.contains(found[i]->name); });
        rows.append(FakeWire::author(*found[i], int(count)));
    }
    return jsonResponse(FakeWire::page(rows, cut));
}

HttpResponse FakeVellacorServer::series(const RecordedRequest &request, const Captures &)
{
    const FakeQueryItems items(request.rawQuery);
    if (m_options.strictQueryItems)
        items.requireOnly({u"page"_s, u"size"_s, u"sort"_s, u"dir"_s, u"search"_s});
    const auto [page, size] = pageAndSize(items);
    const QString search = items.value(QStringLiteral("search")).value_or(QString()).trimmed();
    const bool descending = sortAndDirection(items, {u"name"_s}).second;
    QStringList names;
    // Series have no records of their own: the names come from the library on each request, so
    // edits to it show up at once.
    for (const QString &name : m_library.seriesNames()) {
        if (name.contains(search, Qt::CaseInsensitive))
            names.append(name);
    }
    std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return descending ? order > 0 : order < 0;
    });
    const FakePageCut cut = FakePageCut::of(names.size(), page, size);
    QJsonArray rows;
    for (qsizetype i = cut.from; i < cut.to; ++i) {
        // Each row runs a book query for its series, ordered by series number, so the row is built
        // from the books themselves.
        FakeBookQuery query;
        query.series = names[i];
        query.sort = QStringLiteral("seriesNumber");
        rows.append(FakeWire::series(names[i], query.apply(m_library)));
    }
    return jsonResponse(FakeWire::page(rows, cut));
}

HttpResponse FakeVellacorServer::shelves(const RecordedRequest &, const Captures &)
{
    QJsonArray array;
    for (const FakeShelf &shelf : std::as_const(m_library.shelves))
        array.append(FakeWire::shelf(shelf, m_library.shelfBookCount(shelf.id)));
    return jsonResponse(array);
}

HttpResponse FakeVellacorServer::magicShelves(const RecordedRequest &, const Captures &)
{
    QJsonArray array;
    for (const FakeMagicShelf &shelf : std::as_const(m_library.magicShelves))
        array.append(FakeWire::magicShelf(shelf));
    return jsonResponse(array);
}

HttpResponse FakeVellacorServer::magicShelfBooks(const RecordedRequest &request, const Captures &captures)
{
    const FakeQueryItems items(request.rawQuery);
    if (m_options.strictQueryItems)
        items.requireOnly({u"page"_s, u"size"_s});
    const qint64 shelfId = idFrom(captures[0]);
    // Checked before the query, so an unknown shelf gives a 404 and not a page of books.
    if (!m_library.magicShelf(shelfId))
        throw FakeNotFound();
    const auto [page, size] = pageAndSize(items);
    FakeBookQuery query;
    query.magicShelfId = shelfId;
    return pageOfBooks(query.apply(m_library), page, size);
}

// Covers and files.

HttpResponse FakeVellacorServer::cover(const RecordedRequest &, const Captures &captures)
{
    const std::optional<QByteArray> image = coverImage(bookOrThrow(captures[0]).id, false);
    if (!image)
        throw FakeNotFound();
    return imageResponse(*image);
}

HttpResponse FakeVellacorServer::thumbnail(const RecordedRequest &, const Captures &captures)
{
    const std::optional<QByteArray> image = coverImage(bookOrThrow(captures[0]).id, true);
    if (!image)
        throw FakeNotFound();
    return imageResponse(*image);
}

// Builds the download reply for both content and fileDownload, so the length and piece options act
// on both.
HttpResponse FakeVellacorServer::fileResponse(const FakeBookFile &file) const
{
    HttpResponse response;
    response.headers = {{"Content-Type", file.mimeType},
                        {"Content-Disposition", FakeWire::contentDisposition(file.fileName)}};
    response.body = file.content;
    if (!m_options.announceDownloadLength) {
        response.headers.append({QByteArray("Transfer-Encoding"), QByteArray("chunked")});
        // Without an announced length the content goes out as one chunk, with its size in hex: 26
        // bytes start with "1a". Empty content must be the end marker alone, since a chunk of size
        // 0 already ends the body.
        response.body = file.content.isEmpty()
            ? QByteArray("0\r\n\r\n")
            : QByteArray::number(file.content.size(), 16) + "\r\n" + file.content + "\r\n0\r\n\r\n";
    }
    // Applied last, so the pieces are cut from the body as it is sent, chunk framing included.
    if (m_options.downloadPieceSize > 0)
        return response.inPieces(m_options.downloadPieceSize, std::chrono::milliseconds(1));
    return response;
}

HttpResponse FakeVellacorServer::content(const RecordedRequest &, const Captures &captures)
{
    const FakeBookFile *primary = bookOrThrow(captures[0]).primaryFile();
    if (!primary)
        throw FakeNotFound();
    return fileResponse(*primary);
}

HttpResponse FakeVellacorServer::fileDownload(const RecordedRequest &, const Captures &captures)
{
    // The file is looked up within the book of the first id, so a file id belonging to another
    // book gives a 404.
    const FakeBookFile *file = bookOrThrow(captures[0]).file(idFrom(captures[1]));
    if (!file)
        throw FakeNotFound();
    return fileResponse(*file);
}

// Reading progress.

HttpResponse FakeVellacorServer::progress(const RecordedRequest &request, const Captures &)
{
    const JsonReader body = jsonBody(request);
    FakeProgressReport report;
    report.body = body.toObject();
    std::optional<qint64> fileId;
    report.bookId = body.int64(u"bookId"_s);
    report.progressValid = body.boolean(u"progressValid"_s);
    // The first position present counts, in the order EPUB, PDF, file; others in the same body are
    // not read.
    const JsonReader epub = body["epubProgress"];
    const JsonReader pdf = body["pdfProgress"];
    const JsonReader file = body["fileProgress"];
    if (!epub.isAbsent()) {
        // Values read without being kept are read for the check alone: a member of the wrong kind
        // raises JsonError, which dispatch answers with 400.
        epub.string(u"cfi"_s);
        epub.optionalString(u"href"_s);
        report.percent = epub.number(u"percentage"_s);
    } else if (!pdf.isAbsent()) {
        pdf.integer(u"page"_s);
        report.percent = pdf.number(u"percentage"_s);
    } else if (!file.isAbsent()) {
        fileId = file.int64(u"bookFileId"_s);
        file.optionalString(u"positionData"_s);
        file.optionalString(u"positionHref"_s);
        report.percent = file.number(u"progressPercent"_s);
    } else {
        throw FakeBadRequest("the body holds no position");
    }
    FakeBook *book = m_library.book(report.bookId);
    if (!book)
        throw FakeNotFound();
    // The last check before anything changes, so a refused report leaves both the book and
    // m_progressReports untouched.
    if (fileId && !book->file(*fileId))
        throw FakeBadRequest("the book has no such file");

    report.percent = clampedPercent(report.percent);
    // The book gets the rounded value, while the stored report keeps the clamped one in full, so
    // tests can compare what was sent with what was kept.
    book->readProgress = keptPercent(report.percent);
    book->lastReadTime = keptTime();
    // A book without a status counts as UNREAD. The test uses the unrounded percentage, so even a
    // value that is kept as 0 moves the book to READING; any other status stays, also at 100.
    if (report.percent > 0 && book->readStatus.value_or(QStringLiteral("UNREAD")) == u"UNREAD")
        book->readStatus = QStringLiteral("READING");
    m_progressReports.append(report);
    return noContent();
}

// Lets a test act as the server's own reader, without a request. An unknown book is ignored, and
// the read status and m_progressReports are not touched.
void FakeVellacorServer::readInWebReader(qint64 bookId, double percent)
{
    FakeBook *book = m_library.book(bookId);
    if (!book)
        return;
    const double kept = keptPercent(clampedPercent(percent));
    book->readProgress = kept;
    book->lastReadTime = keptTime();
    const FakeBookFile *primary = book->primaryFile();
    // The position is filed under the digest of the primary file, so a book without one updates
    // only its own progress.
    if (!m_koreaderProfile || !m_koreaderProfile->syncWithWebReader || !primary || !primary->digest)
        return;
    FakeKoreaderPosition position;
    position.document = *primary->digest;
    // Sync positions hold a fraction and books a percentage: 42 is stored here as 0.42, and
    // koreaderPush multiplies by 100 on the way back.
    position.percentage = kept / 100;
    position.device = webReaderDevice();
    position.deviceId = QStringLiteral("vellacor-web-reader");
    position.timestamp = keptTime().toSecsSinceEpoch();
    // One position is kept per document, whatever the device, so this replaces one pushed earlier.
    m_koreaderPositions[position.document] = position;
}

// Takes the time from the clock in the options, which must be set, so tests control it. With
// lastReadTimeInSeconds the fraction is cut off, not rounded, so a kept time is never later than
// the clock.
QDateTime FakeVellacorServer::keptTime() const
{
    const Timestamp now = m_options.clock->now();
    return dateTimeFromTimestamp(m_options.lastReadTimeInSeconds ? std::floor(now) : now).toUTC();
}

// Rounds to the number of decimals the server is set to keep: with 1, 33.337 becomes 333.37, then
// 333, then 33.3. Without the option the value stays as it is.
double FakeVellacorServer::keptPercent(double percent) const
{
    if (!m_options.progressDecimals)
        return percent;
    const double scale = std::pow(10.0, std::clamp(*m_options.progressDecimals, 0, 12));
    return std::round(percent * scale) / scale;
}

// The KOReader profile and the KOReader-sync endpoint.

HttpResponse FakeVellacorServer::koreaderProfileGet(const RecordedRequest &, const Captures &)
{
    if (!m_koreaderProfile)
        throw FakeNotFound();
    const FakeKoreaderProfile &profile = *m_koreaderProfile;
    QJsonObject object{{u"username"_s, profile.username},
                       {u"syncEnabled"_s, profile.syncEnabled},
                       {u"syncWithWebReader"_s, profile.syncWithWebReader}};
    if (profile.sendsPassword)
        object.insert(u"password"_s, profile.password);
    if (profile.sendsPasswordMD5)
        object.insert(u"passwordMD5"_s, profile.userkey());
    return jsonResponse(object);
}

HttpResponse FakeVellacorServer::koreaderProfilePut(const RecordedRequest &request, const Captures &captures)
{
    const JsonReader body = jsonBody(request);
    // Starts from the existing profile, so a new name or password leaves the sync flags as they
    // were. The stored profile is replaced only after both values have passed the check.
    FakeKoreaderProfile profile = m_koreaderProfile.value_or(FakeKoreaderProfile{});
    profile.username = body.string(u"username"_s);
    profile.password = body.string(u"password"_s);
    if (profile.username.isEmpty() || profile.password.isEmpty())
        throw FakeBadRequest("the user name and the password must not be empty");
    m_koreaderProfile = profile;
    return koreaderProfileGet(request, captures);
}

// Shared by both PATCH handlers; the member pointer says which flag to set.
void FakeVellacorServer::setKoreaderFlag(const RecordedRequest &request, bool FakeKoreaderProfile::*flag)
{
    const FakeQueryItems items(request.rawQuery);
    const std::optional<QString> enabled = items.value(QStringLiteral("enabled"));
    // Only the exact words count, so "True", "1" or a missing item gives 400. This comes before
    // the profile test, so a bad value gives 400 even when there is no profile.
    if (enabled != QStringLiteral("true") && enabled != QStringLiteral("false"))
        throw FakeBadRequest("\"enabled\" must be true or false");
    if (!m_koreaderProfile)
        throw FakeNotFound();
    (*m_koreaderProfile).*flag = enabled == QStringLiteral("true");
}

HttpResponse FakeVellacorServer::koreaderSyncFlag(const RecordedRequest &request, const Captures &)
{
    setKoreaderFlag(request, &FakeKoreaderProfile::syncEnabled);
    return noContent();
}

HttpResponse FakeVellacorServer::koreaderWebReaderFlag(const RecordedRequest &request, const Captures &)
{
    setKoreaderFlag(request, &FakeKoreaderProfile::syncWithWebReader);
    return noContent();
}

HttpResponse FakeVellacorServer::koreaderPull(const RecordedRequest &, const Captures &captures)
{
    // The caller has passed the credential check by now, so switched-off sync gives 403 and not
    // 401.
    if (!m_koreaderProfile->syncEnabled)
        return errorResponse(403, QStringLiteral("KOReader sync is switched off"));
    // Positions are keyed by the plain document text from the push body, so the path segment is
    // decoded before the lookup.
    const QString document = QUrl::fromPercentEncoding(captures[0].toUtf8());
    const auto found = m_koreaderPositions.find(document);
    if (found == m_koreaderPositions.end())
        throw FakeNotFound();
    const FakeKoreaderPosition &position = found->second;
    return jsonResponse(QJsonObject{{u"document"_s, position.document},
                                    {u"percentage"_s, position.percentage},
                                    {u"progress"_s, position.progress},
                                    {u"device"_s, position.device},
                                    {u"device_id"_s, position.deviceId},
                                    {u"timestamp"_s, position.timestamp}});
}

HttpResponse FakeVellacorServer::koreaderPush(const RecordedRequest &request, const Captures &)
{
    if (!m_koreaderProfile->syncEnabled)
        return errorResponse(403, QStringLiteral("KOReader sync is switched off"));
    const JsonReader body = jsonBody(request);
    FakeKoreaderPosition position;
    position.document = body.string(u"document"_s);
    position.percentage = body.number(u"percentage"_s);
    position.progress = body.optionalString(u"progress"_s).value_or(QString());
    position.device = body.optionalString(u"device"_s).value_or(QString());
    position.deviceId = body.optionalString(u"device_id"_s).value_or(QString());
    position.timestamp = body.optionalInt64(u"timestamp"_s).value_or(0);
    if (position.document.isEmpty())
        throw FakeBadRequest("\"document\" is empty");
    // The newest push wins: timestamps are not compared, so one with an older timestamp still
    // replaces the stored position. The percentage is stored as sent, without clamping.
    m_koreaderPositions[position.document] = position;

    // With web-reader sync on, the server carries the position over to the book it belongs to.
    if (m_koreaderProfile->syncWithWebReader) {
        // Goes on after a match, so each book with a file of this digest is updated. A file
        // without a digest matches no document.
        for (FakeBook &book : m_library.books) {
            const bool owns = std::any_of(book.files.begin(), book.files.end(),
                                          [&](const FakeBookFile &file) { return file.digest == position.document; });
            if (owns) {
                // A fraction of 0.42 becomes 42 percent, and 1.2 is clamped to 100. The time is
                // the server's own, not the pushed timestamp, and the read status stays as it is.
                book.readProgress = keptPercent(clampedPercent(position.percentage * 100));
                book.lastReadTime = keptTime();
            }
        }
    }
    return jsonResponse(QJsonObject{{u"document"_s, position.document}, {u"timestamp"_s, position.timestamp}});
}

} // namespace tobrin::test
