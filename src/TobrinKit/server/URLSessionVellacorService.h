#pragma once

#include "server/OriginBoundExchange.h"
#include "server/VellacorOrigin.h"
#include "server/VellacorServing.h"
#include "support/Json.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace tobrin {

// The production VellacorServing: a thin client over one shared QNetworkAccessManager. It
// keeps no state between calls; each call builds its own request and redirect guard.
//
// The exchange every call shares lives in URLSessionVellacorService.cpp (request frames,
// same-origin redirects, status rule, failure mapping, downloads); the catalogue endpoints
// (book lists, detail, indexes) in VellacorCatalogEndpoints.cpp.
class URLSessionVellacorService final : public VellacorServing {
public:
    // How long a request may wait for data before it fails as offline.
    struct Timeouts {
        std::chrono::milliseconds request{std::chrono::seconds(20)};
        std::chrono::milliseconds download{std::chrono::seconds(120)};
    };

    // Two constructors rather than a defaulted `Timeouts` argument: g++ cannot use the member
    // initializers of a nested struct in a default argument inside the enclosing class.
    explicit URLSessionVellacorService(QNetworkAccessManager *network);
    URLSessionVellacorService(QNetworkAccessManager *network, Timeouts timeouts, QString temporaryFolder = {});

    QCoro::Task<VellacorTokens> login(QUrl origin, QString username, QString password,
                                      CancellationToken cancel = {}) override;
    QCoro::Task<VellacorTokens> refresh(QUrl origin, QString refreshToken, CancellationToken cancel = {}) override;

    QCoro::Task<PagedResult<BookSummary>> books(QUrl origin, QString bearerToken, BookQuery query, int page,
                                                CancellationToken cancel = {}) override;
    QCoro::Task<BookDetail> bookDetail(QUrl origin, QString bearerToken, qint64 bookID,
                                       CancellationToken cancel = {}) override;
    QCoro::Task<FilterOptions> filterOptions(QUrl origin, QString bearerToken, CatalogScope scope,
                                             CancellationToken cancel = {}) override;
    QCoro::Task<std::vector<LibrarySummary>> libraries(QUrl origin, QString bearerToken,
                                                       CancellationToken cancel = {}) override;
    QCoro::Task<PagedResult<AuthorSummary>> authors(QUrl origin, QString bearerToken, int page, int size,
                                                    std::optional<QString> search,
                                                    CancellationToken cancel = {}) override;
    QCoro::Task<PagedResult<SeriesSummary>> series(QUrl origin, QString bearerToken, int page, int size,
                                                   std::optional<QString> search,
                                                   CancellationToken cancel = {}) override;
    QCoro::Task<PagedResult<BookSummary>> seriesBooks(QUrl origin, QString bearerToken, QString seriesName, int page,
                                                      int size, CancellationToken cancel = {}) override;
    QCoro::Task<std::vector<ShelfSummary>> shelves(QUrl origin, QString bearerToken,
                                                   CancellationToken cancel = {}) override;
    QCoro::Task<std::vector<MagicShelfSummary>> magicShelves(QUrl origin, QString bearerToken,
                                                             CancellationToken cancel = {}) override;
    QCoro::Task<PagedResult<BookSummary>> magicShelfBooks(QUrl origin, QString bearerToken, qint64 shelfID, int page,
                                                          int size, CancellationToken cancel = {}) override;
    QCoro::Task<std::optional<QByteArray>> thumbnail(QUrl origin, QString bearerToken, qint64 bookID,
                                                     CancellationToken cancel = {}) override;

    QCoro::Task<KOReaderProfile> koreaderProfile(QUrl origin, QString bearerToken,
                                                 CancellationToken cancel = {}) override;
    QCoro::Task<KOReaderProfile> upsertKoreaderProfile(QUrl origin, QString bearerToken, QString username,
                                                       QString password, CancellationToken cancel = {}) override;
    QCoro::Task<void> enableKoreaderSync(QUrl origin, QString bearerToken, CancellationToken cancel = {}) override;
    QCoro::Task<void> enableKoreaderWebReaderSync(QUrl origin, QString bearerToken,
                                                  CancellationToken cancel = {}) override;

    QCoro::Task<DownloadedBookFile> bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                CancellationToken cancel = {}) override;
    QCoro::Task<DownloadedBookFile> bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                DownloadProgress progress, CancellationToken cancel = {}) override;
    QCoro::Task<DownloadedBookFile> bookContent(QUrl origin, QString bearerToken, qint64 bookID, BookFile file,
                                                DownloadProgress progress, CancellationToken cancel = {}) override;

    QCoro::Task<void> updateProgress(QUrl origin, QString bearerToken, ReadingProgressUpdate update,
                                     CancellationToken cancel = {}) override;

private:
    // The four request frames: they differ in time-out and headers.
    enum class Frame { json, flagSwitch, image, fileDownload };

    // A finished exchange: the final response after any redirects that were followed.
    using Response = ExchangeAnswer;

    QNetworkRequest makeRequest(const QUrl &url, Frame frame, const std::optional<QString> &bearerToken,
                                bool hasBody) const;
    // Sends the request, following redirects only within the first URL's origin. Transport
    // failures (a time-out included) become VellacorError::offline, the caller's cancellation
    // CancellationError, an answer without an HTTP status invalidResponse("Missing HTTP response").
    // With `bodyLimit`, a longer body fails as invalidResponse("The answer is too large.") and is
    // not read further.
    QCoro::Task<Response> data(QNetworkRequest request, QByteArray method, QByteArray body, CancellationToken cancel,
                               std::optional<qint64> bodyLimit = std::nullopt);
    // The temporary file a download with progress goes to (defined with the exchange).
    class DownloadFile;
    // The exchange behind data(): with `file`, the final answer's body goes to that file while it
    // arrives and progress is reported to it; what is left at the end stays in the response.
    QCoro::Task<Response> exchange(QNetworkRequest request, QByteArray method, QByteArray body,
                                   CancellationToken cancel, DownloadFile *file,
                                   std::optional<qint64> bodyLimit = std::nullopt);
    // The status rule: 2xx passes, everything else throws its VellacorError.
    static void validate(int status);
    // The JSON call: frame, exchange, status rule, then the whole body parsed as JSON. A body
    // that is not JSON fails as invalidResponse.
    QCoro::Task<JsonReader> json(QUrl url, QByteArray method, std::optional<QString> bearerToken,
                                 std::optional<QByteArray> body, CancellationToken cancel);
    // The JSON call up to its status rule: the body as it arrived, not parsed yet.
    QCoro::Task<QByteArray> jsonBody(QUrl url, QByteArray method, std::optional<QString> bearerToken,
                                     std::optional<QByteArray> body, CancellationToken cancel);
    // Runs a mapping of decoded JSON; a JsonError becomes invalidResponse (unreadableAnswer).
    template<typename Map>
    static auto decoding(Map map) -> decltype(map())
    {
        try {
            return map();
        } catch (const JsonError &error) {
            throwUnreadableAnswer(error);
        }
    }
    [[noreturn]] static void throwInvalidResponse(const QString &detail);
    // invalidResponse in words the reader can act on; the decoder's own description (an offset
    // in the bytes, a key path) goes to the log only.
    [[noreturn]] static void throwUnreadableAnswer(const JsonError &error);
    // Adds (name, value) when the value is present and not empty.
    static void append(const std::optional<QString> &value, const QString &name, VellacorOrigin::QueryItems &items);

    // Catalogue endpoints (VellacorCatalogEndpoints.cpp).
    static VellacorOrigin::QueryItems queryItems(const BookQuery &query, int page);
    // A GET of a page of books, parsed and mapped on a worker thread: a page of a hundred books
    // takes the GUI thread more than a millisecond, and a library walk asks for many. Rows beyond
    // `askedSize` are ignored.
    QCoro::Task<PagedResult<BookSummary>> bookPage(QUrl url, QString bearerToken,
                                                   std::optional<SortDirection> authorSort, int askedSize,
                                                   CancellationToken cancel);
    QCoro::Task<std::vector<LibrarySummary>> libraryRows(QUrl url, QString bearerToken, CancellationToken cancel);

    // Covers and downloads.
    QCoro::Task<std::optional<QByteArray>> coverImage(QUrl origin, QString bearerToken, QString path,
                                                      CancellationToken cancel);
    QCoro::Task<DownloadedBookFile> downloadContent(QUrl origin, QString bearerToken, QString path,
                                                    DownloadProgress progress, CancellationToken cancel);
    // A GET through a temporary file with progress; the body read back whole, the file removed.
    QCoro::Task<Response> downloadData(QNetworkRequest request, DownloadProgress progress, CancellationToken cancel);
    QCoro::Task<void> patchKoreaderFlag(QUrl origin, QString bearerToken, QString path, CancellationToken cancel);

    // The manager an exchange goes through: covers have connections of their own.
    QPointer<QNetworkAccessManager> networkFor(const QNetworkRequest &request) const;

    QPointer<QNetworkAccessManager> m_network;
    // Qt fails every request still waiting for a connection to a host when one connection to it
    // breaks: a cover whose connection a proxy closes would take the lists waiting behind it
    // down with it, and the server would be said to be away while it answers them.
    std::unique_ptr<QNetworkAccessManager> m_imageNetwork;
    Timeouts m_timeouts;
    QString m_temporaryFolder;
};

} // namespace tobrin
