/*
 * Ties a reading position to the file it was read in. A book's detail is reduced to the digest and
 * id of its preferred readable file, and a reader's totals go to the store's coordinator under
 * that pair. The byte size of a downloaded file is read from disk, told to the coordinator and
 * compared when a session is opened, which decides whether the exact kept location may be used.
 * The functions keep no state of their own, and those taking a store accept null.
 */
#include "store/ProgressEdition.h"

#include "model/CachedBook.h"
#include "store/CatalogStore.h"

#include <QFileInfo>

#include <cmath>

namespace tobrin {

ProgressEdition progressEditionOf(const std::optional<BookDetail> &detail)
{
    if (!detail)
        return {};
    const std::optional<BookFile> file = detail->preferredReadableFile();
    if (!file)
        return {};
    return {file->documentDigest, file->id};
}

void rememberEpubLocationTotal(const CatalogStore *store, const std::optional<BookDetail> &detail, qint64 total)
{
    const ProgressEdition edition = progressEditionOf(detail);
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store ? store->progressSync() : nullptr;
    // The file id is required, while the digest may be absent and is passed on as it is.
    if (coordinator && edition.fileID)
        coordinator->rememberEpubLocationTotal(*edition.fileID, edition.digest, total);
}

void rememberPdfPageCount(const CatalogStore *store, const std::optional<BookDetail> &detail, qint64 pages)
{
    const ProgressEdition edition = progressEditionOf(detail);
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store ? store->progressSync() : nullptr;
    if (coordinator && edition.fileID)
        coordinator->rememberPdfPageCount(*edition.fileID, edition.digest, pages);
}

ProgressCheckResult acceptedProgressResult(const ProgressCheckResult &result, double remote)
{
    // Still the server's own figure when KOReader sync refused the check: that stays said.
    return ProgressCheckResult{result.bookID, ProgressCheckOutcome::upToDate(remote),
                               result.source, std::nullopt,
                               std::nullopt,  result.koreaderSignInRefused};
}

std::optional<qint64> downloadedFileSize(const CachedBook &downloaded)
{
    // An empty file gives 0, not none; a folder, a missing path or a URL that is not local gives
    // none.
    const QFileInfo info(downloaded.fileURL.toLocalFile());
    if (!downloaded.fileURL.isLocalFile() || !info.isFile())
        return std::nullopt;
    return info.size();
}

void rememberOpenedFile(const CatalogStore *store, const CachedBook &downloaded, std::optional<qint64> bytes)
{
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store ? store->progressSync() : nullptr;
    if (coordinator && bytes)
        coordinator->rememberOpenedFile(downloaded.file.id, downloaded.file.documentDigest, *bytes);
}

namespace {

// Whether a kept position was read in the file opened: the same digest, else (no digest was
// taken) the same file id; and the same size wherever both sizes are known, as a server may keep
// the digest of a file it has since replaced. A position kept before its file's size was kept
// with it counts as read in it.
bool readInFile(const ProgressSnapshot &snapshot, const BookFile &file, std::optional<qint64> bytes)
{
    // With both digests known the ids are not looked at, so equal digests under ids 7 and 9 go on
    // to the size check. The ids decide only when a digest is missing, and a snapshot without an
    // id then passes too.
    if (snapshot.digest && file.documentDigest) {
        if (*snapshot.digest != *file.documentDigest)
            return false;
    } else if (snapshot.fileID && *snapshot.fileID != file.id) {
        return false;
    }
    // An unknown size on either side passes; sizes of 1000 and 1200 bytes under one digest do not.
    return !snapshot.fileSize || !bytes || *snapshot.fileSize == *bytes;
}

} // namespace

ReaderSession openedReaderSession(const BookDetail &opened, const CachedBook &downloaded,
                                  const std::optional<ProgressSnapshot> &snapshot, std::optional<qint64> bytes)
{
    ReaderSession session;
    session.bookID = opened.summary.id;
    session.title = opened.summary.title;
    session.fileURL = downloaded.fileURL;
    session.format = downloaded.format;
    // Only the CFI depends on the file being the same. Page and fraction are carried over in
    // either case, so a replaced file still opens near the kept place.
    if (snapshot) {
        if (readInFile(*snapshot, downloaded.file, bytes))
            session.startCFI = snapshot->cfi;
        session.startPage = snapshot->page;
        if (snapshot->page)
            session.startPageCount = snapshot->placeCount;
        // A fraction that is NaN or infinite starts the book at 0 and does not fall back to the
        // server's progress.
        session.startPercent = std::isfinite(snapshot->percentage) ? snapshot->percentage : 0.0;
    } else {
        session.startPercent = ReaderSession::startPercentFromReadProgress(opened.summary.readProgress);
    }
    return session;
}

std::optional<QString> progressSyncBlockMessage(const std::optional<QString> &reason)
{
    if (!reason)
        return std::nullopt;
    const QString lead = QStringLiteral("Your reading position in this book is not being synced: ");
    if (*reason == u"remote-baseline-unavailable")
        return lead +
            QStringLiteral("Vellacor keeps progress only for the main file of a book, and this file has no "
                           "KOReader Sync record to compare with.");
    if (*reason == u"authentication-required")
        return lead + QStringLiteral("Vellacor did not accept your sign-in.");
    if (*reason == u"edition-changed")
        return lead + QStringLiteral("the file of this book changed on Vellacor.");
    // An unknown reason word ends here, so a blocked entry with a reason gets a sentence in every
    // case.
    return lead + QStringLiteral("Vellacor refused it.");
}

} // namespace tobrin
