#include "sync/ProgressDecisions.h"

#include "model/NetworkRequestError.h"
#include "model/PdfPagePosition.h"
#include "model/ReaderFormat.h"
#include "model/VellacorError.h"
#include "sync/FileProgressOutbox.h"
#include "sync/ProgressOutboxError.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tobrin {

double clampedProgressFraction(double value)
{
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

std::optional<double> serverProgressFraction(const std::optional<double> &readProgress)
{
    if (!readProgress)
        return std::nullopt;
    return clampedProgressFraction(*readProgress / 100);
}

namespace {

// 1 when the remote fraction stands further on than the local one, -1 when it stands before
// it, 0 when both are the same place (as remoteProgressAhead weighs them).
int remoteProgressOrder(double remote, double local, std::optional<qint64> placeCount, std::optional<qint64> localPlace,
                        qint64 firstPlace)
{
    if (!placeCount || *placeCount <= 0 || *placeCount < firstPlace || !std::isfinite(remote) ||
        !std::isfinite(local)) {
        if (remote - local > kProgressConflictDelta)
            return 1;
        return local - remote > kProgressConflictDelta ? -1 : 0;
    }
    // The page or location a fraction lands on: the nearest, halves away from zero, within the
    // book (a page never below the first).
    const auto place = [count = *placeCount, firstPlace](double fraction) {
        return std::clamp<qint64>(std::llround(clampedProgressFraction(fraction) * double(count)), firstPlace, count);
    };
    const qint64 own = localPlace ? std::clamp<qint64>(*localPlace, firstPlace, *placeCount) : place(local);
    const qint64 theirs = place(remote);
    return theirs > own ? 1 : theirs < own ? -1 : 0;
}

} // namespace

bool sameProgressPosition(double a, double b)
{
    const double difference = std::abs(a - b);
    return difference <= kProgressConflictDelta;
}

bool remoteProgressAhead(double remote, double local, std::optional<qint64> placeCount,
                         std::optional<qint64> localPlace, qint64 firstPlace)
{
    return remoteProgressOrder(remote, local, placeCount, localPlace, firstPlace) > 0;
}

std::optional<QString> deviceAtFigure(const std::optional<KOProgress> &record, double remote)
{
    if (!record || !sameProgressPosition(record->percentage, remote))
        return std::nullopt;
    return record->device;
}

std::optional<qint64> pdfPageCountOf(std::optional<qint64> page, double fraction)
{
    if (!page || *page < 1 || !std::isfinite(fraction) || fraction <= 0 || fraction > 1)
        return std::nullopt;
    const double count = std::round(double(*page) / fraction);
    if (count < double(*page) || count > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    // The fraction must be this page of that count, to the last bits a division leaves.
    if (std::abs(double(*page) / count - fraction) > 1e-9)
        return std::nullopt;
    return qint64(count);
}

ProgressSnapshot placedSnapshot(ProgressSnapshot snapshot, bool pdf, std::optional<qint64> placeCount)
{
    if (placeCount && *placeCount < (pdf ? 1 : 0))
        placeCount.reset();
    if (pdf) {
        if (!placeCount && snapshot.page)
            placeCount = pdfPageCountOf(*snapshot.page, snapshot.percentage);
        if (!placeCount)
            return snapshot;
        if (!snapshot.page)
            snapshot.page = pdfPageForFraction(snapshot.percentage, placeCount);
        snapshot.placeCount = placeCount;
        return snapshot;
    }
    if (!placeCount)
        return snapshot;
    snapshot.location = std::clamp<qint64>(
        std::llround(clampedProgressFraction(snapshot.percentage) * double(*placeCount)), 0, *placeCount);
    snapshot.placeCount = placeCount;
    return snapshot;
}

ReaderCheckDecision readerCheckDecision(const ProgressCheckOutcome &checked, const ReaderSession &session,
                                        std::optional<qint64> placeCount, bool ownPosition)
{
    ReaderCheckDecision decision{std::nullopt, checked, false};
    switch (checked.kind) {
    case ProgressCheckOutcome::Kind::remoteAhead:
        decision.target = checked.remote;
        break;
    case ProgressCheckOutcome::Kind::remoteBehind: // this computer is further on: asked, never moved back
        break;
    case ProgressCheckOutcome::Kind::baseline:
        // The checker found the server further on than a figure of its own: nothing of this
        // computer's is at stake.
        decision.target = checked.remote;
        return decision;
    case ProgressCheckOutcome::Kind::upToDate: {
        // The checker may not know the book's size (an EPUB's locations are known only to its
        // page); the place the reader opened at is its own.
        const double start = session.startPercent.value_or(0.0);
        const bool pdf = session.format == ReaderFormat::pdf;
        const std::optional<qint64> pagesOfStart = !pdf ? std::nullopt
            : session.startPageCount                    ? session.startPageCount
                                                        : pdfPageCountOf(session.startPage, start);
        const std::optional<qint64> places = placeCount ? placeCount : pagesOfStart;
        // The page the reader opened at in this file (a page kept in a file of another count
        // does not count as one).
        std::optional<qint64> startPage;
        if (pdf && places) {
            if (const std::optional<int> opened =
                    pdfStartPage(session.startPage, pagesOfStart, session.startPercent, *places))
                startPage = *opened;
        }
        const int order = remoteProgressOrder(checked.remote, start, places, startPage, pdf ? 1 : 0);
        if (!ownPosition) {
            // The reader opened at a figure of the server's and has not moved from it: the
            // server's place is where reading stands, behind as well as ahead.
            if (order != 0)
                decision.target = checked.remote;
            break;
        }
        if (order <= 0)
            break;
        decision.target = checked.remote;
        // The checker called the figure up to date: with this computer's own place at stake,
        // the reader is asked.
        decision.outcome = ProgressCheckOutcome::remoteAhead(start, checked.remote, std::nullopt);
        break;
    }
    case ProgressCheckOutcome::Kind::none:
        break;
    }
    decision.asksFirst = ownPosition || decision.outcome.asksChoice();
    return decision;
}

const ProgressOutboxEntry *findOutboxEntry(const std::vector<ProgressOutboxEntry> &entries,
                                           const ProgressOutboxKey &key, const ProgressOutboxRevision &revision)
{
    for (const auto &entry : entries) {
        if (entry.key == key && entry.revision == revision)
            return &entry;
    }
    return nullptr;
}

// --- the snapshot choice

namespace {
// Out of line: g++ 12 warns that a copy of a snapshot changed right after it may be
// uninitialised.
[[gnu::noinline]] ProgressSnapshot asOwn(ProgressSnapshot snapshot)
{
    snapshot.origin = ProgressOrigin::own;
    return snapshot;
}
} // namespace

ProgressSnapshot remoteConflictSnapshot(qint64 bookID, const ProgressOutboxEntry &entry, Timestamp checkedAt)
{
    ProgressSnapshot snapshot;
    snapshot.bookID = bookID;
    snapshot.percentage = entry.remoteConflict->fraction;
    snapshot.digest = entry.metadata.digest;
    snapshot.fileID = entry.metadata.fileID;
    snapshot.cfi = entry.remoteConflict->cfi;
    snapshot.page = entry.remoteConflict->page;
    snapshot.checkedAt = checkedAt;
    snapshot.origin = ProgressOrigin::server;
    snapshot.sequence = entry.revision.sequence();
    return snapshot;
}

std::optional<ProgressSnapshot> latestLocalSnapshot(qint64 bookID, const std::optional<QString> &digest,
                                                    const std::optional<qint64> &fileID,
                                                    const LocalProgressRecords &records)
{
    const auto matches = [&](const ProgressOutboxEntry &entry) {
        if (entry.key.bookID != bookID)
            return false;
        if (digest && entry.metadata.digest != digest)
            return false;
        if (fileID && entry.metadata.fileID != fileID)
            return false;
        return true;
    };
    const auto localSnapshot = [&](const ProgressOutboxEntry &entry, Timestamp checkedAt) {
        ProgressSnapshot snapshot;
        snapshot.bookID = bookID;
        snapshot.percentage = entry.metadata.fraction;
        snapshot.digest = entry.metadata.digest;
        snapshot.fileID = entry.metadata.fileID;
        snapshot.cfi = entry.metadata.cfi;
        snapshot.page = entry.metadata.page;
        snapshot.fileSize = entry.metadata.fileSize;
        snapshot.checkedAt = checkedAt;
        snapshot.origin = ProgressOrigin::own;
        snapshot.sequence = entry.revision.sequence();
        return snapshot;
    };

    struct Candidate {
        ProgressSnapshot snapshot;
        quint64 sequence;
        bool resolved;
    };
    std::vector<Candidate> candidates;
    for (const auto *list : {&records.queued, &records.acknowledged}) {
        for (const auto &entry : *list) {
            if (matches(entry))
                candidates.push_back({localSnapshot(entry, entry.updatedAt), entry.revision.sequence(), false});
        }
    }
    for (const auto &resolution : records.resolutions) {
        const ProgressOutboxEntry &entry = resolution.entry;
        if (!matches(entry))
            continue;
        if (resolution.decision == ProgressOutboxResolution::Decision::keepLocal) {
            candidates.push_back({localSnapshot(entry, resolution.decidedAt), entry.revision.sequence(), true});
        } else if (entry.remoteConflict) {
            candidates.push_back(
                {remoteConflictSnapshot(bookID, entry, resolution.decidedAt), entry.revision.sequence(), true});
        }
    }

    const Candidate *best = nullptr;
    for (const auto &candidate : candidates) {
        if (!best) {
            best = &candidate;
            continue;
        }
        // A decision over an entry comes after it, and decisions come in the order they were
        // made (the outbox lists them oldest first).
        if (candidate.sequence > best->sequence || (candidate.sequence == best->sequence && candidate.resolved)) {
            best = &candidate;
        }
    }

    const ProgressSnapshot *stored = records.stored ? &*records.stored : nullptr;
    if (stored) {
        bool counts = true;
        if (digest && stored->digest != digest)
            counts = false;
        if (counts && fileID && stored->fileID != fileID && !(!stored->fileID && digest))
            counts = false;
        if (!counts)
            stored = nullptr;
    }

    if (!best)
        return stored ? std::optional<ProgressSnapshot>(*stored) : std::nullopt;
    if (!stored)
        return best->snapshot;
    const bool storedLater =
        stored->sequence ? *stored->sequence >= best->sequence : stored->checkedAt > best->snapshot.checkedAt;
    if (!storedLater)
        return best->snapshot;
    // Kept before origins were: it is this computer's own only where this computer's own record
    // says so (the snapshot of a queued position stands exactly where the entry does).
    const bool ownByRecord = stored->origin == ProgressOrigin::unknown &&
        std::any_of(candidates.begin(), candidates.end(), [stored](const Candidate &candidate) {
                                 const ProgressSnapshot &own = candidate.snapshot;
                                 return own.isOwn() && own.percentage == stored->percentage &&
                                     own.page == stored->page && own.cfi == stored->cfi;
                             });
    return ownByRecord ? asOwn(*stored) : *stored;
}

// --- the edition check

ProgressOutboxKey progressOutboxKey(const VellacorAccount &account, const BookDetail &book, const BookFile &file)
{
    ProgressOutboxKey key;
    key.accountID = account.id();
    key.libraryID = book.summary.libraryID ? QString::number(*book.summary.libraryID) : QString();
    key.bookID = book.summary.id;
    key.editionID = QString::number(file.id) + QLatin1Char('|') + file.documentDigest.value_or(QString()) +
        QLatin1Char('|') + (readerFormat(file) == ReaderFormat::pdf ? QStringLiteral("pdf") : QStringLiteral("epub"));
    return key;
}

std::optional<BookFile> currentEditionFile(const VellacorAccount &account, const BookDetail &book,
                                           const ProgressOutboxEntry &entry)
{
    const QString libraryID = book.summary.libraryID ? QString::number(*book.summary.libraryID) : QString();
    if (libraryID != entry.key.libraryID || !entry.metadata.fileID)
        return std::nullopt;
    const auto file = std::find_if(book.files.begin(), book.files.end(),
                                   [&](const BookFile &candidate) { return candidate.id == *entry.metadata.fileID; });
    if (file == book.files.end() || progressOutboxKey(account, book, *file) != entry.key)
        return std::nullopt;
    return *file;
}

// --- the remote position

bool remoteProgressMoved(double remote, const std::optional<double> &baseline, double localFraction,
                         const std::optional<double> &acknowledged)
{
    const double reference = baseline.value_or(localFraction);
    const bool unmoved =
        (acknowledged && sameProgressPosition(remote, *acknowledged)) || sameProgressPosition(remote, reference);
    return !unmoved;
}

// --- the failure classification

DeliveryFailure classifyDeliveryFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VellacorError &error) {
        switch (error.kind()) {
        case VellacorError::Kind::offline:
            return DeliveryFailure::transient;
        case VellacorError::Kind::server:
        case VellacorError::Kind::http: {
            const int status = error.status();
            if (status == 408 || status == 429 || status >= 500)
                return DeliveryFailure::transient;
            return DeliveryFailure::permanent;
        }
        case VellacorError::Kind::authenticationRequired:
        case VellacorError::Kind::forbidden:
            return DeliveryFailure::authentication;
        default:
            return DeliveryFailure::permanent;
        }
    } catch (const NetworkRequestError &error) {
        if (error.code() == QNetworkReply::AuthenticationRequiredError)
            return DeliveryFailure::authentication;
        return DeliveryFailure::transient;
    } catch (...) {
        // Any other failure is classified, not swallowed: it is recorded and thrown on.
        return DeliveryFailure::permanent;
    }
}

bool isOutboxFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ProgressOutboxError &) {
        return true;
    } catch (const ProgressOutboxReadError &) {
        return true;
    } catch (...) {
        // Only a test of the failure's type: the caller still holds the failure.
        return false;
    }
}

double progressRetryDelay(quint64 retryCount)
{
    const quint64 exponent = std::min<quint64>(retryCount, 6);
    return std::min(5.0 * double(quint64(1) << exponent), 300.0);
}

ProgressOutboxMark deliveryFailureMark(DeliveryFailure failure, quint64 retryCount, Timestamp now)
{
    switch (failure) {
    case DeliveryFailure::transient:
        return ProgressOutboxMark::retry(ProgressOutboxReason::transient(), now + progressRetryDelay(retryCount), now);
    case DeliveryFailure::authentication:
        return ProgressOutboxMark::blocked(ProgressOutboxReason::authentication(), now);
    case DeliveryFailure::permanent:
        break;
    }
    return ProgressOutboxMark::blocked(ProgressOutboxReason::permanent(), now);
}

} // namespace tobrin
