#pragma once

#include "model/BookDetail.h"
#include "model/ReaderSession.h"
#include "sync/ProgressCheckResult.h"
#include "sync/ProgressSnapshot.h"

#include <QString>

#include <optional>

namespace tobrin {

struct CachedBook;
class CatalogStore;

// The edition a reading position belongs to: the digest and id of the file a reader opens.
struct ProgressEdition {
    std::optional<QString> digest;
    std::optional<qint64> fileID;
};

// The edition of a book's preferred readable file; none without a detail or such a file.
ProgressEdition progressEditionOf(const std::optional<BookDetail> &detail);

// Tells the store's coordinator (when there is one) the last location of the EPUB edition of
// `detail` that a reader's page mapped, so that later checks of the book count one location on.
void rememberEpubLocationTotal(const CatalogStore *store, const std::optional<BookDetail> &detail, qint64 total);
// The same for the pages of the PDF edition of `detail`, as a reader opened it.
void rememberPdfPageCount(const CatalogStore *store, const std::optional<BookDetail> &detail, qint64 pages);

// What a check's result becomes once the server's position was taken: up to date at `remote`.
ProgressCheckResult acceptedProgressResult(const ProgressCheckResult &result, double remote);

// The size in bytes of the downloaded file; none when it cannot be read.
std::optional<qint64> downloadedFileSize(const CachedBook &downloaded);
// Tells the store's coordinator (when there is one) the size of the file a reader opened, so that
// the positions read in it carry it.
void rememberOpenedFile(const CatalogStore *store, const CachedBook &downloaded, std::optional<qint64> bytes);

// The session of a book opened from its detail and downloaded file (of `bytes` bytes, when
// known), starting at the stored position when there is one, else at the server's reading
// progress. A stored location (CFI) is used only in the file it was read in, known by its digest
// and its size: in another file under the same id or digest the position's fraction decides
// where the reader starts, as a PDF page kept in a file of another page count does.
ReaderSession openedReaderSession(const BookDetail &opened, const CachedBook &downloaded,
                                  const std::optional<ProgressSnapshot> &snapshot, std::optional<qint64> bytes);

// One plain sentence saying that the book's reading position is not being synced and why, for
// the reason word of its blocked outbox entry; none without a reason.
std::optional<QString> progressSyncBlockMessage(const std::optional<QString> &reason);

} // namespace tobrin
