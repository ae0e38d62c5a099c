#pragma once

#include "FakeLibrary.h"
#include "FakeVellacorWire.h"
#include "LocalHttpServer.h"

#include "support/Clock.h"

#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSize>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tobrin::test {

struct FakeServerOptions {
    QString username = QStringLiteral("reader");
    QString password = QStringLiteral("open sesame");
    double accessTokenLifetime = 3600; // sent as "expires"; the server itself never expires a token
    std::optional<bool> isDefaultPassword;
    bool refuseLogin = false;   // every sign-in answers 401
    bool refuseRefresh = false; // every refresh answers 401
    // Each sign-in starts a session of its own, as for several computers of one reader: every
    // session's latest tokens are accepted, and a refresh replaces only its own session's.
    // Without it only the tokens issued last are.
    bool concurrentSessions = false;
    QString pathPrefix; // e.g. "/library": the whole interface lives under it
    FakeProgressScale progressScale = FakeProgressScale::percent;
    // A reported position is kept as a per-cent figure with this many decimals (61.54 for page
    // 8 of 13 at two), as servers that store it in a fixed-point column do; unset: as sent.
    std::optional<int> progressDecimals;
    bool strictQueryItems = true;       // an item the endpoint does not know answers 400
    bool announceDownloadLength = true; // false: book files go out chunked, without a length
    qsizetype downloadPieceSize = 0;    // above 0: book files go out in pieces of this size
    // Each book list is filtered and sorted once per query (page and size aside) and kept, so
    // that paging through a large library costs the server one page per request. Only for a
    // library that does not change while the server runs (e.g. in benchmarks).
    bool keepBookLists = false;
    std::shared_ptr<Clock> clock = Clock::system();
    // A reported position's "lastReadTime" is kept to the second, as servers that store it in
    // a column without fractions do.
    bool lastReadTimeInSeconds = false;
    // Read when the server is made:
    quint16 port = 0;           // on 127.0.0.1; 0 for any free port
    bool recordRequests = true; // false: requests() stays empty (a server that runs for long)
    // The JPEG of a book's cover (or thumbnail) at `size`; unset: a plain coloured image.
    std::function<QByteArray(const FakeBook &, QSize)> drawCover;
};

// What the fake does to requests that match it, in place of (or on top of) its answer.
struct FakeFault {
    static constexpr int always = -1;

    int status = 0;                         // answer this status with a small JSON body
    bool stall = false;                     // never answer
    std::chrono::milliseconds delay{0};     // answer after this long
    std::optional<qsizetype> cutAfterBytes; // the real answer cut off after this many body
                                            // bytes and the connection closed
    bool lengthAnnounced = true;            // false: sent without a length, so the cut looks
                                            // like the end of the body
    std::optional<HttpResponse> reply;      // this answer instead (an HTML error page, a body
                                            // that is no JSON or is cut short)
    std::shared_ptr<HeldReplies> hold;      // the answer waits until the test releases it
    bool unprocessed = false;               // the request is not acted on (with a cut: a
                                            // server that is not there)

    static FakeFault answering(int status, std::chrono::milliseconds after = {})
    {
        return {status, false, after, {}, true, {}, {}};
    }
    static FakeFault replying(HttpResponse response) { return {0, false, {}, {}, true, std::move(response), {}}; }
    static FakeFault stalling() { return {0, true, {}, {}, true, {}, {}}; }
    // The real answer, once the test lets `hold` go.
    static FakeFault held(std::shared_ptr<HeldReplies> hold) { return {0, false, {}, {}, true, {}, std::move(hold)}; }
    static FakeFault delayed(std::chrono::milliseconds delay) { return {0, false, delay, {}, true, {}, {}}; }
    static FakeFault cutAfter(qsizetype bytes, bool lengthAnnounced = true)
    {
        return {0, false, {}, bytes, lengthAnnounced, {}, {}};
    }
    // A server that is not there: the connection ends before any answer, and nothing the
    // request asked for is done (a sign-in renewed by a cut answer would be renewed all the same).
    static FakeFault unreachable() { return {0, false, {}, 0, true, {}, {}, true}; }
};

struct FakeTokens {
    QString accessToken;
    QString refreshToken;
};

// One body received by "POST /api/v1/books/progress", with the percentage the server took
// from it (the EPUB, PDF or per-file percentage, clamped to 0 to 100).
struct FakeProgressReport {
    qint64 bookId = 0;
    bool progressValid = false;
    double percent = 0;
    QJsonObject body;
};

struct FakeKoreaderProfile {
    QString username;
    QString password;
    bool syncEnabled = false;
    bool syncWithWebReader = false;
    bool sendsPassword = true;    // the profile JSON carries "password"
    bool sendsPasswordMD5 = true; // and "passwordMD5"

    QString userkey() const; // lower-case hex MD5 of the password, the "x-auth-key"
};

// One position on the KOReader-sync endpoint, kept per document digest.
struct FakeKoreaderPosition {
    QString document;
    double percentage = 0; // a fraction, as KOReader sends it
    QString progress;
    QString device;
    QString deviceId;
    qint64 timestamp = 0;
};

// A Vellacor library server for tests and the demo server, on 127.0.0.1 with an ephemeral port
// unless the options name one. It serves a FakeLibrary through the server's own paths and JSON
// shapes: sign-in and refresh, the book list with its scopes, filters, search, sort and paging,
// book details, filter options, libraries, authors, series, shelves and magic shelves, covers,
// book files, reading progress, the KOReader profile and the KOReader-sync endpoint.
//
// Every path except sign-in, refresh and KOReader sync needs "Authorization: Bearer " with the
// access token issued last; any other answers 401. Refresh accepts only the refresh token
// issued last and replaces both tokens. Requests a route does not know answer 404, a known
// path with another method 405, malformed input 400, a JSON body without a JSON content type
// 415. Faults injected for a path act before everything else.
//
// Choices where the server's behaviour is its own (tests may rely on them):
// - "/api/v1/libraries" answers a bare array, "/api/v1/app/libraries" an object with "content".
// - Book files answer "Content-Type" from the file and "Content-Disposition" by
//   FakeWire::contentDisposition; covers and thumbnails are JPEG.
// - A progress report sets the book's "readProgress" (rounded as the options say) and
//   "lastReadTime" (from the options' clock) and turns a book without a status, or "UNREAD",
//   into "READING"; it answers 204.
// - The KOReader profile answers 404 until one is stored; its two flags answer 204. The
//   KOReader-sync endpoint takes "x-auth-user" and "x-auth-key" (the MD5 of the password),
//   answers 403 while sync is off and 404 for a document it has no position for. With
//   web-reader sync on, a pushed position also becomes the progress of the book whose file
//   has that digest, and a place read in the server's web reader (readInWebReader) also becomes
//   the KOReader-sync position of the book's primary file, under webReaderDevice.
//
// The catalogue, the options and the recorded state may be changed between requests; the
// next request sees the change. A route scripted on http() directly takes precedence.
class FakeVellacorServer {
public:
    explicit FakeVellacorServer(FakeLibrary library = FakeLibrary::generate(), FakeServerOptions options = {});
    ~FakeVellacorServer();
    FakeVellacorServer(const FakeVellacorServer &) = delete;
    FakeVellacorServer &operator=(const FakeVellacorServer &) = delete;

    // The server address a client signs in to, the path prefix included.
    QUrl origin() const;
    LocalHttpServer &http() { return m_http; }

    FakeLibrary &library() { return m_library; }
    const FakeLibrary &library() const { return m_library; }
    FakeServerOptions &options() { return m_options; }

    // Tokens as a sign-in would issue them, without a request.
    FakeTokens signIn();
    QString accessToken() const { return m_tokens.accessToken; }
    QString refreshToken() const { return m_tokens.refreshToken; }
    void revokeAccessToken();  // the current access token answers 401 from now on
    void revokeRefreshToken(); // likewise for a refresh with the current refresh token

    // Applies `fault` to the next `times` requests whose method is `method` (empty: any) and
    // whose path, below the prefix, is `path` (a trailing "*" matches any continuation). Items
    // of a query after it ("/api/v1/app/books?page=1") must each be among the request's.
    void injectFault(QByteArray method, QString path, FakeFault fault, int times = FakeFault::always);
    void clearFaults();

    // The server's own web reader reads the book to `percent` (0 to 100): the book's progress
    // moves, and with web-reader sync on the bridge carries it to KOReader sync as well.
    void readInWebReader(qint64 bookId, double percent);
    // The device the web-reader bridge names in the KOReader-sync positions it stores.
    static QString webReaderDevice() { return QStringLiteral("Vellacor web reader"); }

    const QList<FakeProgressReport> &progressReports() const { return m_progressReports; }
    std::optional<FakeKoreaderProfile> &koreaderProfile() { return m_koreaderProfile; }
    std::map<QString, FakeKoreaderPosition> &koreaderPositions() { return m_koreaderPositions; }

    // The cover (or the smaller thumbnail) a book's cover paths answer, none when they answer 404.
    std::optional<QByteArray> coverImage(qint64 bookId, bool thumbnail) const;

    // Every request received, in order; paths as sent (prefix included).
    const QList<RecordedRequest> &requests() const { return m_http.requests(); }
    // The requests to `path` below the prefix.
    QList<RecordedRequest> requestsTo(const QString &path) const;

private:
    enum class Access { open, bearer, koreader };
    using Captures = QStringList;
    using Handler = HttpResponse (FakeVellacorServer::*)(const RecordedRequest &, const Captures &);
    struct Route {
        QByteArray method;
        QRegularExpression path;
        Access access;
        Handler handler;
    };
    struct InjectedFault {
        QByteArray method;
        QString path;
        FakeFault fault;
        int remaining;
    };

    HttpResponse answer(const RecordedRequest &request);
    HttpResponse dispatch(const RecordedRequest &request, const QString &path);
    std::optional<FakeFault> takeFault(const RecordedRequest &request, const QString &path);
    bool bearerAccepted(const RecordedRequest &request) const;
    bool koreaderAccepted(const RecordedRequest &request) const;
    FakeBook &bookOrThrow(const QString &id);
    FakeTokens issueTokens();

    HttpResponse login(const RecordedRequest &request, const Captures &);
    HttpResponse refresh(const RecordedRequest &request, const Captures &);
    HttpResponse books(const RecordedRequest &request, const Captures &);
    HttpResponse bookDetail(const RecordedRequest &request, const Captures &captures);
    HttpResponse filterOptions(const RecordedRequest &request, const Captures &);
    HttpResponse libraries(const RecordedRequest &request, const Captures &);
    HttpResponse appLibraries(const RecordedRequest &request, const Captures &);
    HttpResponse authors(const RecordedRequest &request, const Captures &);
    HttpResponse series(const RecordedRequest &request, const Captures &);
    HttpResponse shelves(const RecordedRequest &request, const Captures &);
    HttpResponse magicShelves(const RecordedRequest &request, const Captures &);
    HttpResponse magicShelfBooks(const RecordedRequest &request, const Captures &captures);
    HttpResponse cover(const RecordedRequest &request, const Captures &captures);
    HttpResponse thumbnail(const RecordedRequest &request, const Captures &captures);
    HttpResponse content(const RecordedRequest &request, const Captures &captures);
    HttpResponse fileDownload(const RecordedRequest &request, const Captures &captures);
    HttpResponse koreaderProfileGet(const RecordedRequest &request, const Captures &);
    HttpResponse koreaderProfilePut(const RecordedRequest &request, const Captures &);
    HttpResponse koreaderSyncFlag(const RecordedRequest &request, const Captures &);
    HttpResponse koreaderWebReaderFlag(const RecordedRequest &request, const Captures &);
    HttpResponse progress(const RecordedRequest &request, const Captures &);
    HttpResponse koreaderPull(const RecordedRequest &request, const Captures &captures);
    HttpResponse koreaderPush(const RecordedRequest &request, const Captures &);

    // A book's progress in per cent as the server keeps it (progressDecimals).
    double keptPercent(double percent) const;
    // The time a position is recorded at, as the server keeps it.
    QDateTime keptTime() const;
    HttpResponse fileResponse(const FakeBookFile &file) const;
    HttpResponse pageOfBooks(const QList<const FakeBook *> &books, int page, int size) const;
    void setKoreaderFlag(const RecordedRequest &request, bool FakeKoreaderProfile::*flag);

    LocalHttpServer m_http;
    FakeLibrary m_library;
    FakeServerOptions m_options;
    QList<Route> m_routes;
    QList<InjectedFault> m_faults;
    FakeTokens m_tokens;
    std::vector<FakeTokens> m_sessions; // with concurrentSessions: every session's latest tokens
    int m_tokenSerial = 0;
    QList<FakeProgressReport> m_progressReports;
    std::optional<FakeKoreaderProfile> m_koreaderProfile;
    std::map<QString, FakeKoreaderPosition> m_koreaderPositions;
    mutable QHash<QString, QByteArray> m_coverCache;
    QHash<QByteArray, QList<const FakeBook *>> m_bookLists; // with keepBookLists, by query
};

} // namespace tobrin::test
