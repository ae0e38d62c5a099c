#include "sync/ProgressSyncCoordinator.h"

#include "model/BookLibraryError.h"
#include "model/ReaderFormat.h"
#include "model/VellacorError.h"
#include "support/Json.h"
#include "support/Logging.h"
#include "sync/ProgressDecisions.h"
#include "sync/ProgressOutboxError.h"

#include <algorithm>
#include <cmath>

// The coordinator's local positions: what is remembered, queued and accepted on this device.

namespace tobrin {

namespace {

const QString kSourcePendingConflict = QStringLiteral("Pending progress conflict");

QByteArray encodePayload(const ReadingProgressUpdate &update)
{
    return compactJson(update.toJson());
}

} // namespace

ProgressCheckResult ProgressSyncCoordinator::conflictResult(const ProgressOutboxEntry &entry) const
{
    const double local = entry.metadata.fraction;
    const double remote = entry.remoteConflict ? entry.remoteConflict->fraction : local;
    const std::optional<QString> device = entry.remoteConflict ? entry.remoteConflict->device : std::nullopt;
    // A conflict says only that another device sent while this one read; which side is further
    // on is in the figures. This device read on past the other one as often as not.
    const ProgressCheckOutcome outcome = remote < local ? ProgressCheckOutcome::remoteBehind(local, remote, device)
                                                        : ProgressCheckOutcome::remoteAhead(local, remote, device);
    return ProgressCheckResult{entry.key.bookID, outcome, kSourcePendingConflict, entry.key, entry.revision};
}

QCoro::Task<void> ProgressSyncCoordinator::remember(qint64 bookID, double percent, std::optional<QString> cfi,
                                                    std::optional<int> page, bool onlyIfMissing, ProgressOrigin origin)
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return;
    const VellacorAccount account = *signedIn;

    // Always a fraction: a value above 1 is the whole book, never a per-cent figure (callers
    // holding the server's 0–100 progress divide it by 100 first).
    const double fraction = clampedProgressFraction(percent);
    const Timestamp now = m_clock->now();
    // The editions' sizes are this thread's; the one of the existing snapshot's edition is
    // picked on the writer.
    const QHash<QPair<qint64, QString>, KnownPlaces> sizes = m_knownPlaces;
    // Read and written in one step on the writer, after any change asked for before.
    auto saving = onWriter(
        [outbox = m_outbox, store = m_store, account, bookID, fraction, cfi, page, onlyIfMissing, now, origin, sizes] {
            const std::optional<ProgressSnapshot> existing = store->snapshot(account, bookID);
            if (onlyIfMissing && existing)
                return;
            ProgressSnapshot snapshot;
            snapshot.bookID = bookID;
            snapshot.percentage = fraction;
            snapshot.origin = origin;
            if (existing) {
                snapshot.digest = existing->digest;
                snapshot.fileID = existing->fileID;
            }
            if (cfi) {
                snapshot.cfi = cfi;
                snapshot.page = page;
            } else if (page) {
                snapshot.page = page;
            } else if (existing) {
                snapshot.cfi = existing->cfi;
                snapshot.page = existing->page;
                snapshot.placeCount = existing->placeCount;
                snapshot.fileSize = existing->fileSize;
            }
            snapshot.checkedAt = now;
            if (snapshot.fileID) {
                const auto known = sizes.constFind({*snapshot.fileID, snapshot.digest.value_or(QString())});
                if (known != sizes.constEnd())
                    snapshot = placedSnapshot(snapshot, known->pdf, known->count);
            }
            keepSnapshot(*outbox, *store, snapshot, account);
        });
    co_await std::move(saving);
}

QCoro::Task<std::optional<ProgressSnapshot>>
ProgressSyncCoordinator::snapshot(qint64 bookID, std::optional<QString> digest, std::optional<qint64> fileID)
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return std::nullopt;
    std::optional<ProgressSnapshot> result = durableSnapshot(*signedIn, bookID, digest, fileID);
    co_return result;
}

QCoro::Task<QHash<qint64, ProgressSnapshot>> ProgressSyncCoordinator::snapshots(QList<qint64> bookIDs)
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return {};
    const VellacorAccount account = *signedIn;
    auto reading = onWriter([this, account, bookIDs] {
        LocalProgressRecords records = localProgressRecords(account);
        QHash<qint64, ProgressSnapshot> found;
        for (const qint64 bookID : bookIDs) {
            records.stored = m_store->snapshot(account, bookID);
            if (std::optional<ProgressSnapshot> latest =
                    latestLocalSnapshot(bookID, std::nullopt, std::nullopt, records))
                found.insert(bookID, *latest);
        }
        return found;
    });
    QHash<qint64, ProgressSnapshot> found = co_await std::move(reading);
    co_return found;
}

QCoro::Task<QSet<qint64>> ProgressSyncCoordinator::waitingBookIDs()
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return {};
    const QString accountID = signedIn->id();
    auto reading = onWriter([this, accountID] {
        QSet<qint64> waiting;
        try {
            for (const ProgressOutboxEntry &entry : m_outbox->entries(accountID))
                waiting.insert(entry.key.bookID);
        } catch (...) {
            qCWarning(lcSync) << "outbox entries unreadable:" << loggedFailure(std::current_exception());
        }
        return waiting;
    });
    QSet<qint64> waiting = co_await std::move(reading);
    co_return waiting;
}

std::optional<ProgressSnapshot> ProgressSyncCoordinator::durableSnapshot(const VellacorAccount &account, qint64 bookID,
                                                                         const std::optional<QString> &digest,
                                                                         const std::optional<qint64> &fileID) const
{
    LocalProgressRecords records = localProgressRecords(account);
    records.stored = m_store->snapshot(account, bookID);
    return latestLocalSnapshot(bookID, digest, fileID, records);
}

LocalProgressRecords ProgressSyncCoordinator::localProgressRecords(const VellacorAccount &account) const
{
    const QString accountID = account.id();
    const auto readable = [&](auto read, const char *what) -> decltype(read()) {
        try {
            return read();
        } catch (...) {
            // An outbox that cannot be read answers from what can: the stored snapshot still counts.
            qCWarning(lcSync) << what << "unreadable:" << loggedFailure(std::current_exception());
            return {};
        }
    };
    LocalProgressRecords records;
    records.queued = readable([&] { return m_outbox->entries(accountID); }, "outbox entries");
    records.acknowledged = readable([&] { return m_outbox->acknowledgedEntries(accountID); }, "acknowledged entries");
    records.resolutions = readable([&] { return m_outbox->resolutions(accountID); }, "outbox decisions");
    return records;
}

// MARK: accepting a remote position

QCoro::Task<void> ProgressSyncCoordinator::acceptRemote(qint64 bookID, double percent, std::optional<QString> digest,
                                                        std::optional<qint64> fileID,
                                                        std::optional<ProgressOutboxKey> pendingOutboxKey,
                                                        std::optional<ProgressOutboxRevision> pendingOutboxRevision)
{
    const VellacorAccount account = signedInAccount();

    if (!pendingOutboxKey && !pendingOutboxRevision) {
        // The positions this computer queued for the edition give way to the server's: the
        // reader queues its own as it opens and reads, and they must neither block the answer
        // nor be sent after it. Another edition's position waits for its own answer.
        const auto ofEdition = [bookID, digest, fileID](const ProgressOutboxEntry &entry) {
            return entry.key.bookID == bookID && (!digest || entry.metadata.digest == digest) &&
                (!fileID || entry.metadata.fileID == fileID);
        };
        for (const auto &entry : m_outbox->entries(account.id())) {
            if (entry.key.bookID == bookID && !ofEdition(entry))
                throw ProgressChoiceError::chooseConflictBeforeAccepting();
        }
        // The server's position, not this computer's: it is never sent back as this one's.
        ProgressSnapshot snapshot;
        snapshot.bookID = bookID;
        snapshot.percentage = percent;
        snapshot.digest = digest;
        snapshot.fileID = fileID;
        snapshot.checkedAt = m_clock->now();
        snapshot.origin = ProgressOrigin::server;
        if (const std::optional<KnownPlaces> known = knownPlaces(fileID, digest))
            snapshot = placedSnapshot(snapshot, known->pdf, known->count);
        auto settling = onWriter([outbox = m_outbox, store = m_store, account, ofEdition, snapshot] {
            outbox->discardSuperseded(account.id(), ofEdition, snapshot.checkedAt);
            keepSnapshot(*outbox, *store, snapshot, account);
        });
        co_await std::move(settling);
        co_return;
    }
    if (!pendingOutboxKey || !pendingOutboxRevision)
        throw ProgressChoiceError::chooseConflictBeforeAccepting();

    const ProgressOutboxKey &pendingKey = *pendingOutboxKey;
    if (pendingKey.accountID != account.id() || pendingKey.bookID != bookID)
        throw pendingPositionChanged();
    // The conflict the user saw, though the reader may have queued newer positions of this
    // computer's under it since: those give way to the server's as well. Only a different
    // remote position (another computer moved on meanwhile) asks for a new look.
    const auto entries = m_outbox->entries(account.id());
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const ProgressOutboxEntry &entry) { return entry.key == pendingKey; });
    if (found == entries.end() || found->status != ProgressOutboxEntry::Status::conflict || !found->remoteConflict ||
        !sameProgressPosition(found->remoteConflict->fraction, percent)) {
        throw pendingPositionChanged();
    }
    const ProgressOutboxEntry entry = *found;
    auto discarding = onWriter([outbox = m_outbox, pendingKey, revision = entry.revision, now = m_clock->now()] {
        return outbox->discardConflict(pendingKey, revision, now);
    });
    if (!co_await std::move(discarding))
        throw pendingPositionChanged();
    // The server stands where the user took it from: the next position read here starts from
    // that figure, not from one this computer sent before the other computer moved on.
    m_observedRemote.insert(pendingKey, entry.remoteConflict->fraction);

    ProgressSnapshot accepted = remoteConflictSnapshot(bookID, entry, m_clock->now());
    // Kept after the decision: the outbox's counter places it there.
    accepted.sequence.reset();
    if (const std::optional<KnownPlaces> known = knownPlaces(accepted.fileID, accepted.digest))
        accepted = placedSnapshot(accepted, known->pdf, known->count);
    auto saving = saveSnapshot(accepted, account);
    co_await std::move(saving);
}

// MARK: queueing and reporting

QCoro::Task<ProgressOutboxEntry> ProgressSyncCoordinator::queue(BookDetail book, ReadingProgressUpdate update,
                                                                std::optional<VellacorAccount> expectedAccount)
{
    const VellacorAccount account = signedInAccount(expectedAccount);
    if (update.bookId != book.summary.id)
        throw VellacorError::invalidResponse(QStringLiteral("Reading progress belongs to a different book."));
    const std::optional<BookFile> preferred = book.preferredReadableFile();
    if (!preferred)
        throw BookLibraryError::missingFile();
    const BookFile file = *preferred;

    const auto formatMismatch = [] {
        return VellacorError::invalidResponse(
            QStringLiteral("Reading progress does not match the selected edition's format."));
    };
    const ReaderFormat format = readerFormat(file);
    double fraction = 0;
    std::optional<QString> cfi;
    std::optional<int> page;
    if (format == ReaderFormat::epub && update.epubProgress && !update.pdfProgress) {
        fraction = update.epubProgress->percentage;
        cfi = update.epubProgress->cfi;
    } else if (format == ReaderFormat::pdf && update.pdfProgress && !update.epubProgress) {
        fraction = update.pdfProgress->percentage;
        page = update.pdfProgress->page;
    } else {
        throw formatMismatch();
    }
    if (!std::isfinite(fraction))
        throw ProgressOutboxError::invalidEntry();
    fraction = std::clamp(fraction, 0.0, 1.0);

    const ProgressOutboxKey editionKey = key(account, book, file);

    ProgressOutboxMetadata metadata;
    metadata.fraction = fraction;
    metadata.cfi = format == ReaderFormat::epub ? cfi : std::nullopt;
    metadata.page = page;
    metadata.format = format == ReaderFormat::pdf ? QStringLiteral("pdf") : QStringLiteral("epub");
    metadata.digest = file.documentDigest;
    metadata.fileID = file.id;
    if (const auto opened = m_openedFileSizes.constFind({file.id, file.documentDigest.value_or(QString())});
        opened != m_openedFileSizes.constEnd())
        metadata.fileSize = *opened;

    // The baselines the entry may start from, read here: the coordinator's state belongs to
    // this thread.
    const std::optional<double> observed = observedRemote(editionKey);
    const std::optional<double> serverBaseline =
        file.isPrimary ? serverProgressFraction(book.summary.readProgress) : std::nullopt;
    const QByteArray payload = encodePayload(update.targeting(file));
    const Timestamp now = m_clock->now();

    ProgressSnapshot snapshot;
    snapshot.bookID = update.bookId;
    snapshot.percentage = fraction;
    snapshot.digest = file.documentDigest;
    snapshot.fileID = file.id;
    snapshot.cfi = metadata.cfi;
    snapshot.page = metadata.page;
    snapshot.fileSize = metadata.fileSize;
    snapshot.checkedAt = now;
    snapshot.origin = ProgressOrigin::own;
    if (const std::optional<KnownPlaces> known = knownPlaces(file.id, file.documentDigest);
        known && known->pdf == (format == ReaderFormat::pdf))
        snapshot = placedSnapshot(snapshot, known->pdf, known->count);
    else
        snapshot = placedSnapshot(snapshot, format == ReaderFormat::pdf, std::nullopt);

    auto write = onWriter([outbox = m_outbox, store = m_store, account, editionKey, metadata, observed, serverBaseline,
                           payload, now, snapshot]() mutable {
        std::optional<ProgressOutboxEntry> existing;
        for (auto &entry : outbox->entries(account.id())) {
            if (entry.key == editionKey) {
                existing = std::move(entry);
                break;
            }
        }
        // An entry keeps the baseline it started from; a new one starts from the remote
        // position last seen, else from the server's own figure for the primary edition.
        metadata.baselineRemote = existing ? existing->metadata.baselineRemote : observed ? observed : serverBaseline;

        const bool unchanged = existing && existing->payload == payload &&
            existing->metadata.fraction == metadata.fraction && existing->metadata.cfi == metadata.cfi &&
            existing->metadata.page == metadata.page && existing->metadata.fileSize == metadata.fileSize;
        ProgressOutboxEntry result = unchanged ? *existing : outbox->enqueue(editionKey, payload, metadata, now);
        // In this computer's order of positions where its entry stands.
        snapshot.sequence = result.revision.sequence();
        store->saveSnapshot(snapshot, account);
        return result;
    });
    ProgressOutboxEntry result = co_await std::move(write);
    co_return result;
}

std::optional<ProgressOutboxEntry> ProgressSyncCoordinator::entryOfBook(qint64 bookID,
                                                                        ProgressOutboxEntry::Status status) const
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        return std::nullopt;
    try {
        for (const auto &entry : m_outbox->entries(signedIn->id())) {
            if (entry.key.bookID == bookID && entry.status == status)
                return entry;
        }
    } catch (...) {
        qCWarning(lcSync) << "outbox unreadable:" << loggedFailure(std::current_exception());
    }
    return std::nullopt;
}

std::optional<QString> ProgressSyncCoordinator::blockedReason(qint64 bookID) const
{
    const std::optional<ProgressOutboxEntry> blocked =
        entryOfBook(bookID, ProgressOutboxEntry::Status::permanentBlocked);
    if (!blocked)
        return std::nullopt;
    return blocked->reason.value_or(QString());
}

QCoro::Task<std::optional<std::vector<ProgressOutboxEntry>>> ProgressSyncCoordinator::readableEntries(QString accountID)
{
    auto reading = onWriter([outbox = m_outbox, accountID]() -> std::optional<std::vector<ProgressOutboxEntry>> {
        try {
            return outbox->entries(accountID);
        } catch (...) {
            qCWarning(lcSync) << "outbox unreadable:" << loggedFailure(std::current_exception());
            return std::nullopt;
        }
    });
    std::optional<std::vector<ProgressOutboxEntry>> entries = co_await std::move(reading);
    co_return entries;
}

QCoro::Task<std::optional<ProgressCheckResult>> ProgressSyncCoordinator::knownPendingConflict(qint64 bookID)
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return std::nullopt;
    auto reading = readableEntries(signedIn->id());
    const std::optional<std::vector<ProgressOutboxEntry>> entries = co_await std::move(reading);
    if (!entries)
        co_return std::nullopt;
    for (const auto &entry : *entries) {
        if (entry.key.bookID == bookID && entry.status == ProgressOutboxEntry::Status::conflict) {
            std::optional<ProgressCheckResult> result = conflictResult(entry);
            co_return result;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ProgressSyncCoordinator::mayHavePendingConflict(qint64 bookID)
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return false;
    auto reading = readableEntries(signedIn->id());
    const std::optional<std::vector<ProgressOutboxEntry>> entries = co_await std::move(reading);
    // An outbox that cannot be read may hold one: the caller must not act as if it did not.
    if (!entries)
        co_return true;
    for (const auto &entry : *entries) {
        if (entry.key.bookID == bookID && entry.status != ProgressOutboxEntry::Status::pending)
            co_return true;
    }
    co_return false;
}

} // namespace tobrin
