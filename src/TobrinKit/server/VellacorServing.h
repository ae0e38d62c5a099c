#pragma once

#include "model/AuthorSummary.h"
#include "model/BookDetail.h"
#include "model/BookFile.h"
#include "model/BookQuery.h"
#include "model/BookSummary.h"
#include "model/CatalogScope.h"
#include "model/DownloadedBookFile.h"
#include "model/FilterOptions.h"
#include "model/KOReaderProfile.h"
#include "model/LibrarySummary.h"
#include "model/MagicShelfSummary.h"
#include "model/PagedResult.h"
#include "model/ReadingProgressUpdate.h"
#include "model/SeriesSummary.h"
#include "model/ShelfSummary.h"
#include "model/VellacorTokens.h"
#include "support/Cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tobrin {

// Reports a download's progress as a fraction from 0 to 1; may be called from any thread.
using DownloadProgress = std::function<void(double)>;

// Everything the system asks of the library server. Implementations keep no account, token or
// per-call state: every call takes the server origin and, except sign-in and token refresh, the
// access token, so one instance serves the session, the repository and progress sync at once.
//
// Every call fails with a VellacorError (or CancellationError when `cancel` fires); the last
// argument of each is the caller's cancellation.
class VellacorServing {
public:
    virtual ~VellacorServing() = default;

    virtual QCoro::Task<VellacorTokens> login(QUrl origin, QString username, QString password,
                                              CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<VellacorTokens> refresh(QUrl origin, QString refreshToken, CancellationToken cancel = {}) = 0;

    virtual QCoro::Task<PagedResult<BookSummary>> books(QUrl origin, QString bearerToken, BookQuery query, int page,
                                                        CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<BookDetail> bookDetail(QUrl origin, QString bearerToken, qint64 bookID,
                                               CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<FilterOptions> filterOptions(QUrl origin, QString bearerToken, CatalogScope scope,
                                                     CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<std::vector<LibrarySummary>> libraries(QUrl origin, QString bearerToken,
                                                               CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<PagedResult<AuthorSummary>> authors(QUrl origin, QString bearerToken, int page, int size,
                                                            std::optional<QString> search,
                                                            CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<PagedResult<SeriesSummary>> series(QUrl origin, QString bearerToken, int page, int size,
                                                           std::optional<QString> search,
                                                           CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<PagedResult<BookSummary>> seriesBooks(QUrl origin, QString bearerToken, QString seriesName,
                                                              int page, int size, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<std::vector<ShelfSummary>> shelves(QUrl origin, QString bearerToken,
                                                           CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<std::vector<MagicShelfSummary>> magicShelves(QUrl origin, QString bearerToken,
                                                                     CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<PagedResult<BookSummary>> magicShelfBooks(QUrl origin, QString bearerToken, qint64 shelfID,
                                                                  int page, int size,
                                                                  CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<std::optional<QByteArray>> thumbnail(QUrl origin, QString bearerToken, qint64 bookID,
                                                             CancellationToken cancel = {}) = 0;

    virtual QCoro::Task<KOReaderProfile> koreaderProfile(QUrl origin, QString bearerToken,
                                                         CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<KOReaderProfile> upsertKoreaderProfile(QUrl origin, QString bearerToken, QString username,
                                                               QString password, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<void> enableKoreaderSync(QUrl origin, QString bearerToken, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<void> enableKoreaderWebReaderSync(QUrl origin, QString bearerToken,
                                                          CancellationToken cancel = {}) = 0;

    // The book's primary file.
    virtual QCoro::Task<DownloadedBookFile> bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                        CancellationToken cancel = {}) = 0;
    // The same with progress. By default the plain download, never reporting progress.
    virtual QCoro::Task<DownloadedBookFile> bookContent(QUrl origin, QString bearerToken, qint64 bookID,
                                                        DownloadProgress progress, CancellationToken cancel = {});
    // One edition. By default only the primary file can be fetched; any other fails with
    // invalidResponse("This server connection cannot download the selected edition.").
    virtual QCoro::Task<DownloadedBookFile> bookContent(QUrl origin, QString bearerToken, qint64 bookID, BookFile file,
                                                        DownloadProgress progress, CancellationToken cancel = {});

    virtual QCoro::Task<void> updateProgress(QUrl origin, QString bearerToken, ReadingProgressUpdate update,
                                             CancellationToken cancel = {}) = 0;
};

} // namespace tobrin
