/*
 * Carries reading positions between this computer and the server by way of the outbox. report
 * queues a position and hands it to send, which lets one delivery per key run at a time; deliver
 * reads the server's current figure and then uploads, records a conflict or blocks the entry, and
 * recordFailure turns an error into a back-off. In the other direction, check weighs the remote
 * position against the kept one and answers a stored conflict first. The signed-in account can
 * change during a wait, so results are tied to the account they were read for by requireCurrent
 * before they are used.
 */
#include "sync/ProgressSyncCoordinator.h"
#include "sync/ProgressChoiceError.h"

#include "model/IsCancellationError.h"
#include "model/KOReaderProfile.h"
#include "model/ReaderFormat.h"
#include "model/VellacorError.h"
#include "support/Json.h"
#include "support/Logging.h"
#include "support/Sleep.h"
#include "sync/ProgressDecisions.h"
#include "sync/TobrinDevice.h"

#include <QThreadPool>
#include <QUuid>

#include <utility>

namespace tobrin {

namespace {

const QString kSourceKOReader = QStringLiteral("KOReader Sync");
const QString kSourceVellacor = QStringLiteral("Vellacor");

// The profile, created when the server has none: two requests under one call of the session.
QCoro::Task<KOReaderProfile> fetchOrCreateProfile(std::shared_ptr<VellacorServing> service, QUrl origin, QString token,
                                                  CancellationToken cancel)
{
    try {
        auto fetch = service->koreaderProfile(origin, token, cancel);
        KOReaderProfile profile = co_await std::move(fetch);
        co_return profile;
    } catch (const VellacorError &error) {
        // Other errors leave the coroutine here. The creation stands after the handler because C++
        // allows no co_await inside a catch block.
        if (error.kind() != VellacorError::Kind::notFound)
            throw;
    }
    // No profile yet: create one. Only what the server answers counts; the generated password
    // is not kept.
    const QString username = QStringLiteral("tobrin-") +
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(QLatin1Char('-')).left(16);
    // A second UUID, 36 characters with its hyphens. The name above takes 16 hex digits of the
    // first one after its 7-character prefix, 23 characters in all.
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto create = service->upsertKoreaderProfile(origin, token, username, password, cancel);
    KOReaderProfile created = co_await std::move(create);
    co_return created;
}

} // namespace

// An empty deviceID, clock or sleeper is replaced by a working default, so the methods below can
// use these members without checking them.
ProgressSyncCoordinator::ProgressSyncCoordinator(std::shared_ptr<VellacorServing> service,
                                                 std::shared_ptr<VellacorSession> session,
                                                 std::shared_ptr<ProgressSnapshotStoring> store,
                                                 std::shared_ptr<KOSyncClient> client, DeviceID deviceID,
                                                 std::shared_ptr<FileProgressOutbox> outbox,
                                                 std::shared_ptr<Clock> clock, Sleeper sleeper)
    : m_service(std::move(service))
    , m_session(std::move(session))
    , m_store(std::move(store))
    , m_client(std::move(client))
    , m_deviceID(deviceID ? std::move(deviceID) : DeviceID([] { return TobrinDevice::id(); }))
    , m_outbox(std::move(outbox))
    , m_writer(std::make_shared<QThreadPool>())
    , m_clock(clock ? std::move(clock) : Clock::system())
    , m_sleeper(sleeper ? std::move(sleeper) : Sleeper([](std::chrono::milliseconds duration, CancellationToken token) {
        return sleepFor(duration, std::move(token));
    }))
{
    m_writer->setObjectName(QStringLiteral("tobrin.progressWriter"));
    // One thread makes the pool a queue: its jobs run one after another, so a job that reads the
    // outbox and then marks an entry is not interleaved with another job of this pool.
    m_writer->setMaxThreadCount(1);
}

ProgressSyncCoordinator::~ProgressSyncCoordinator()
{
    // A sleeping timer would only wake to find the coordinator gone; end its wait now.
    m_retryTask.cancel();
}

// Absence is kept apart from 0, which is a real position at the start of the book.
std::optional<double> ProgressSyncCoordinator::observedRemote(const ProgressOutboxKey &key) const
{
    const auto found = m_observedRemote.constFind(key);
    return found == m_observedRemote.constEnd() ? std::nullopt : std::optional<double>(*found);
}

// The fraction of this key's last upload that deliver saw through to the outbox's acknowledgement.
// It lives in memory, so after a restart it is absent until the next delivery.
std::optional<double> ProgressSyncCoordinator::acknowledgedRemote(const ProgressOutboxKey &key) const
{
    const auto found = m_acknowledgedRemote.constFind(key);
    return found == m_acknowledgedRemote.constEnd() ? std::nullopt : std::optional<double>(*found);
}

ProgressOutboxKey ProgressSyncCoordinator::key(const VellacorAccount &account, const BookDetail &book,
                                               const BookFile &file)
{
    return progressOutboxKey(account, book, file);
}

double ProgressSyncCoordinator::retryDelay(quint64 retryCount)
{
    return progressRetryDelay(retryCount);
}

ProgressChoiceError ProgressSyncCoordinator::pendingPositionChanged()
{
    return ProgressChoiceError::pendingPositionChanged();
}

// MARK: configuration

VellacorAccount ProgressSyncCoordinator::signedInAccount(const std::optional<VellacorAccount> &expected) const
{
    // Without an expected account any signed-in one will do. With one, a different account fails
    // in the same way as being signed out, so work meant for one account does not start under
    // another.
    const auto signedIn = m_session->currentAccount();
    if (!signedIn || (expected && *expected != *signedIn))
        throw VellacorError::authenticationRequired();
    return *signedIn;
}

// Stored credentials are returned as they are, without asking the server whether they still work;
// a full setup runs when the store has none.
QCoro::Task<KOSyncCredentials> ProgressSyncCoordinator::configure()
{
    const VellacorAccount account = signedInAccount();

    auto storedTask = m_store->credentials(account);
    const std::optional<KOSyncCredentials> stored = co_await std::move(storedTask);
    if (stored) {
        KOSyncCredentials credentials = *stored;
        co_return credentials;
    }
    auto setUp = setUpKOReaderCredentials(account);
    KOSyncCredentials credentials = co_await std::move(setUp);
    co_return credentials;
}

// The order matters: the profile must exist before its switches can be turned on, and the
// credentials are saved last, so a failure on the way leaves nothing half set up in the store.
QCoro::Task<KOSyncCredentials> ProgressSyncCoordinator::setUpKOReaderCredentials(VellacorAccount account)
{
    auto fetch = m_session->call(account, &fetchOrCreateProfile, CancellationToken());
    const Performed<KOReaderProfile> fetched = co_await std::move(fetch);
    const KOReaderProfile profile = fetched.value;

    // An absent flag does not equal false, so a request goes out just for a switch the server
    // reports as off. The same holds for the web-reader flag below.
    if (profile.syncEnabled == std::optional<bool>(false)) {
        auto enable = m_session->call(account, &VellacorServing::enableKoreaderSync, CancellationToken());
        co_await std::move(enable);
    }
    if (profile.syncWithWebReader == std::optional<bool>(false)) {
        auto enable = m_session->call(account, &VellacorServing::enableKoreaderWebReaderSync, CancellationToken());
        co_await std::move(enable);
    }

    // Checked before anything is saved, so that credentials without a key do not reach the store,
    // where configure would keep returning them.
    const auto userkey = profile.userkey();
    if (!userkey)
        throw VellacorError::invalidResponse(QStringLiteral("Vellacor did not provide a native sync key."));
    KOSyncCredentials credentials{profile.username, *userkey};
    auto save = m_store->saveCredentials(credentials, account);
    co_await std::move(save);
    co_return credentials;
}

// Unlike the full setup, this creates no profile and stores no credentials. It names no account to
// the session, and sends the second request just when the flag is reported as off.
QCoro::Task<void> ProgressSyncCoordinator::ensureWebReaderBridge()
{
    auto fetch = m_session->call(&VellacorServing::koreaderProfile, CancellationToken());
    const Performed<KOReaderProfile> fetched = co_await std::move(fetch);
    if (fetched.value.syncWithWebReader == std::optional<bool>(false)) {
        auto enable = m_session->call(&VellacorServing::enableKoreaderWebReaderSync, CancellationToken());
        co_await std::move(enable);
    }
}

// MARK: check, remember, snapshot

QCoro::Task<ProgressCheckResult> ProgressSyncCoordinator::check(BookDetail book)
{
    // The work goes in three stages: a stored conflict of the preferred edition answers first,
    // then the remote figure is chosen, and last it is weighed against the kept position. The
    // account is fixed here and checked again after the waits.
    const VellacorAccount account = signedInAccount();

    auto credentialsTask = m_store->credentials(account);
    const std::optional<KOSyncCredentials> credentials = co_await std::move(credentialsTask);

    const std::optional<BookFile> file = book.preferredReadableFile();
    std::optional<ProgressOutboxKey> editionKey;
    // A book without a readable file is still checked by the server's own figure, but it has no
    // key, digest or file identifier, so the conflict lookup and the KOReader-sync pull are
    // skipped.
    if (file) {
        editionKey = key(account, book, *file);
        std::optional<ProgressOutboxEntry> conflicted;
        for (const auto &entry : m_outbox->entries(account.id())) {
            if (entry.key == *editionKey && entry.status == ProgressOutboxEntry::Status::conflict) {
                conflicted = entry;
                break;
            }
        }
        if (conflicted) {
            auto weighing = currentConflict(*conflicted, account);
            std::optional<ProgressCheckResult> result = co_await std::move(weighing);
            // A conflict answered meanwhile leaves the position to be checked as any other.
            if (result)
                co_return *result;
            // Weighing the conflict took requests, so the account is confirmed again before the
            // ordinary check goes on.
            m_session->requireCurrent(account);
        }
    }

    const std::optional<QString> digest = file ? file->documentDigest : std::nullopt;
    const std::optional<qint64> fileID = file ? std::optional<qint64>(file->id) : std::nullopt;
    const std::optional<double> server = serverProgressFraction(book.summary.readProgress);

    // The starting choice, replaced below when a KOReader-sync record exists, even a lower one:
    // with 0.60 here and a record of 0.55, the remote position is 0.55 and the source changes with
    // it.
    std::optional<double> remote = server;
    std::optional<QString> device;
    QString source = kSourceVellacor;
    // A refusal of the KOReader-sync endpoint leaves the server's own figure to compare with.
    bool koreaderRefused = false;
    // The record is looked up by the document digest, so credentials alone are not enough.
    if (credentials && digest) {
        auto pull = pullFromKOReader(account, *credentials, *digest);
        const KOReaderPull pulled = co_await std::move(pull);
        koreaderRefused = pulled.refused;
        // The file's record is the remote position whoever stored it, this computer included:
        // the server's web-reader bridge carries its web reader's figure into it, and for a file
        // that is not the book's primary one it is the only figure of that file.
        if (pulled.record) {
            remote = pulled.record->percentage;
            device = pulled.record->device;
            source = kSourceKOReader;
        }
    }
    const auto resultOf = [&](ProgressCheckOutcome outcome) {
        ProgressCheckResult result{book.summary.id, std::move(outcome), source};
        result.koreaderSignInRefused = koreaderRefused;
        return result;
    };

    // The remote position belongs to the account it was read for; nothing is written for an
    // account that has gone meanwhile.
    m_session->requireCurrent(account);

    // With no figure to compare, the check ends before any baseline is written, and the kept
    // position stays as it was.
    if (!remote) {
        ProgressCheckResult result = resultOf(ProgressCheckOutcome::none());
        co_return result;
    }
    // Noted per edition for observedRemote; deliver later overwrites it with the fraction it has
    // uploaded.
    if (editionKey)
        m_observedRemote.insert(*editionKey, *remote);

    const std::optional<ProgressSnapshot> local = durableSnapshot(account, book.summary.id, digest, fileID);
    // The book's size, where known: one page or location on is then ahead. A reader of this
    // computer tells it; else the kept position recorded it, or a PDF page read here shows it.
    const bool pdf = file && readerFormat(*file) == ReaderFormat::pdf;
    // A count remembered for the other format is ignored, because pages and locations are
    // different units.
    const std::optional<KnownPlaces> known = knownPlaces(fileID, digest);
    std::optional<qint64> places = known && known->pdf == pdf ? std::optional<qint64>(known->count) : std::nullopt;
    if (!places && local && local->placeCount)
        places = local->placeCount;
    if (!places && pdf && local && local->page)
        places = pdfPageCountOf(*local->page, local->percentage);
    std::optional<qint64> localPlace;
    // A place means something only within its own count: location 120 kept out of 300 is not used
    // when the book now has 280, and localPlace stays empty. A PDF page without a recorded count
    // is still used, while an EPUB location needs one.
    if (local && places && (!local->placeCount || local->placeCount == places)) {
        if (pdf && local->page)
            localPlace = *local->page;
        else if (!pdf && local->location && local->placeCount)
            localPlace = *local->location;
    }
    // The last argument is the number of the first place: PDF pages count from 1, EPUB locations
    // from 0. Without a kept position the result is false.
    const bool ahead = local && remoteProgressAhead(*remote, local->percentage, places, localPlace, pdf ? 1 : 0);

    // This covers three cases: no kept position, one received from the server, and one of unknown
    // origin.
    if (!local || !local->isOwn()) {
        // Nothing of this computer's is at stake: the server's figure is kept as the baseline,
        // with the page or location it stands for, and offered as where reading stands.
        ProgressSnapshot baseline;
        baseline.bookID = book.summary.id;
        baseline.percentage = *remote;
        baseline.digest = digest;
        baseline.fileID = fileID;
        baseline.checkedAt = m_clock->now();
        // Marked as the server's, so that a later check does not defend this figure as a position
        // read here. No sequence is set; keepSnapshot fills in the outbox's counter.
        baseline.origin = ProgressOrigin::server;
        baseline = placedSnapshot(baseline, pdf, places);
        // Spares a write when nothing would change: a kept server figure of 0.40 with the same
        // count stays as it is, its older checkedAt included. A count that has become known since
        // makes the record worth saving again.
        const bool kept = local && local->origin == ProgressOrigin::server && local->percentage == *remote &&
            local->placeCount == baseline.placeCount;
        if (!kept) {
            auto saving = saveSnapshot(baseline, account);
            co_await std::move(saving);
        }
        // For a book with no kept position ahead is false, so a first figure of 0.40 is reported
        // as up to date at 0.40.
        ProgressCheckResult result =
            resultOf(ahead ? ProgressCheckOutcome::baseline(*remote) : ProgressCheckOutcome::upToDate(*remote));
        co_return result;
    }
    // This computer's own position is at stake here, so nothing is saved: the result carries both
    // figures and the kept position stays until a choice is made.
    if (ahead) {
        ProgressCheckResult result = resultOf(ProgressCheckOutcome::remoteAhead(local->percentage, *remote, device));
        co_return result;
    }
    ProgressCheckResult result = resultOf(ProgressCheckOutcome::upToDate(*remote));
    co_return result;
}

// The question over a stored conflict is asked with the figure the server holds when it is
// asked, never with the one the conflict was found with: another computer may have read on
// since (the further side then changes), or come to this computer's place (nothing is left to
// choose).
QCoro::Task<std::optional<ProgressCheckResult>> ProgressSyncCoordinator::currentConflict(ProgressOutboxEntry entry,
                                                                                         VellacorAccount account)
{
    // These live outside the try block because they are used after it, once the account has been
    // confirmed.
    EntryRemote current;
    std::optional<QString> device;
    std::exception_ptr failure;
    try {
        auto reading = readEntryRemote(entry, account);
        current = co_await std::move(reading);
        if (current.file && current.remote) {
            // deliver clamps the figure it stores in a conflict, so this one is clamped too;
            // otherwise the exact comparison below could see a change where there is none.
            current.remote = clampedProgressFraction(*current.remote);
            auto naming = deviceOfEntryRemote(current, account);
            device = co_await std::move(naming);
        }
    } catch (...) {
        // Held instead of handled at once, so that requireCurrent runs first and a change of
        // account outranks a failed read.
        failure = std::current_exception();
    }
    m_session->requireCurrent(account);
    if (failure) {
        // A cancelled read ends the check; it must not be mistaken for being offline and answered
        // from the stored conflict.
        if (isCancellationError(failure))
            std::rethrow_exception(failure);
        // Away from the server, the conflict is the one last seen: still a choice to make.
        qCDebug(lcSync) << "server's figure of book" << entry.key.bookID
                        << "unread, the stored conflict answers:" << loggedFailure(failure);
        std::optional<ProgressCheckResult> stored = conflictResult(entry);
        co_return stored;
    }
    // The edition is gone from the book or has no figure, so there is nothing newer to ask with
    // and the stored conflict stands.
    if (!current.file || !current.remote) {
        std::optional<ProgressCheckResult> stored = conflictResult(entry);
        co_return stored;
    }
    const double remote = *current.remote;

    ProgressOutboxRemoteCandidate candidate = entry.remoteConflict.value_or(ProgressOutboxRemoteCandidate{});
    // A changed figure gets a fresh candidate, so the old device is not credited with it. Take a
    // stored 0.60 from a tablet: if the server now says 0.72 and no device is found, the name is
    // dropped; if it still says 0.60, the tablet's name stays.
    if (!entry.remoteConflict || candidate.fraction != remote) {
        candidate = ProgressOutboxRemoteCandidate{};
        candidate.fraction = remote;
        candidate.device = device;
    } else if (device) {
        candidate.device = device;
    }
    // Kept with the conflict, so that either answer settles the figure the question showed.
    const Timestamp now = m_clock->now();
    // The entry passed in is a copy from before the requests, so the job looks the key up again
    // and uses the revision stored now. Everything is captured by value because the job runs on
    // the writer thread.
    auto keeping = onWriter([outbox = m_outbox, key = entry.key, accountID = account.id(), candidate,
                             now]() -> std::optional<ProgressOutboxEntry> {
        for (ProgressOutboxEntry &stored : outbox->entries(accountID)) {
            if (stored.key != key)
                continue;
            // The conflict has been answered or a new state recorded meanwhile; marking it now
            // would bring the old question back.
            if (stored.status != ProgressOutboxEntry::Status::conflict)
                return std::nullopt;
            // An unchanged candidate needs no write. When mark returns false the entry was not
            // changed, and it is treated like a conflict that has gone.
            if (stored.remoteConflict != candidate &&
                !outbox->mark(key, stored.revision,
                              ProgressOutboxMark::conflict(ProgressOutboxReason::remoteChanged(), candidate, now)))
                return std::nullopt;
            // mark changes the outbox, not this copy, so the candidate is set here as well for the
            // result built from it.
            stored.remoteConflict = candidate;
            return std::move(stored);
        }
        return std::nullopt;
    });
    const std::optional<ProgressOutboxEntry> kept = co_await std::move(keeping);
    // An empty result tells check to carry on with its ordinary comparison.
    if (!kept)
        co_return std::nullopt;
    m_session->requireCurrent(account);

    // The same page (of a PDF whose pages are known) or the same place: nothing to choose.
    const double local = kept->metadata.fraction;
    const bool pdf = kept->metadata.format == QStringLiteral("pdf");
    std::optional<qint64> pages;
    if (pdf) {
        const std::optional<KnownPlaces> known = knownPlaces(kept->metadata.fileID, kept->metadata.digest);
        // A count remembered from a reader comes first; failing that, it is worked out from the
        // entry's own page and fraction. For an EPUB it stays empty.
        pages = known && known->pdf ? std::optional<qint64>(known->count)
                                    : pdfPageCountOf(kept->metadata.page, kept->metadata.fraction);
    }
    const std::optional<qint64> localPage = pdf && pages ? std::optional<qint64>(kept->metadata.page) : std::nullopt;
    // The question disappears when neither side is ahead of the other, so both directions are
    // asked. The second call has the sides swapped and passes no page, because the known page is
    // this computer's and not the server's.
    const bool gone =
        !remoteProgressAhead(remote, local, pages, localPage) && !remoteProgressAhead(local, remote, pages);
    if (!gone) {
        std::optional<ProgressCheckResult> result = conflictResult(*kept);
        co_return result;
    }
    // Taking the server's figure closes the conflict without asking the user. The revision is the
    // one just read in the job, not that of the older copy, so the decision applies to the entry
    // that was compared.
    auto accepting =
        acceptRemote(entry.key.bookID, remote, kept->metadata.digest, kept->metadata.fileID, kept->key, kept->revision);
    co_await std::move(accepting);
    std::optional<ProgressCheckResult> settled =
        ProgressCheckResult{entry.key.bookID, ProgressCheckOutcome::upToDate(remote), kSourceVellacor};
    co_return settled;
}

// Totals below 1 are ignored, since nothing can be placed within them. The flag false marks the
// count as EPUB locations, and a missing digest is stored in the same form in which knownPlaces
// looks it up.
void ProgressSyncCoordinator::rememberEpubLocationTotal(qint64 fileID, std::optional<QString> digest, qint64 total)
{
    if (total >= 1)
        m_knownPlaces.insert({fileID, digest.value_or(QString())}, KnownPlaces{false, total});
}

// Uses the same table as the EPUB totals, so for one file and digest the later call replaces the
// earlier count; the flag true tells check that these are pages.
void ProgressSyncCoordinator::rememberPdfPageCount(qint64 fileID, std::optional<QString> digest, qint64 pages)
{
    if (pages >= 1)
        m_knownPlaces.insert({fileID, digest.value_or(QString())}, KnownPlaces{true, pages});
}

// Call this before remembering the count of a newly opened file. If a file was 1000 bytes with 200
// pages and is now 1200 bytes under the same identifier and digest, the 200 is forgotten; called
// afterwards, it would discard the new count instead. A first opening has no size to compare and
// removes nothing.
void ProgressSyncCoordinator::rememberOpenedFile(qint64 fileID, std::optional<QString> digest, qint64 bytes)
{
    if (bytes < 0)
        return;
    const QPair<qint64, QString> edition{fileID, digest.value_or(QString())};
    const auto known = m_openedFileSizes.constFind(edition);
    if (known != m_openedFileSizes.constEnd() && *known != bytes)
        m_knownPlaces.remove(edition);
    m_openedFileSizes.insert(edition, bytes);
}

std::optional<ProgressSyncCoordinator::KnownPlaces>
ProgressSyncCoordinator::knownPlaces(std::optional<qint64> fileID, const std::optional<QString> &digest) const
{
    // The table is keyed by file identifier and digest together, so a digest alone finds nothing.
    if (!fileID)
        return std::nullopt;
    const auto found = m_knownPlaces.constFind({*fileID, digest.value_or(QString())});
    if (found == m_knownPlaces.constEnd())
        return std::nullopt;
    return *found;
}

QCoro::Task<void> ProgressSyncCoordinator::report(BookDetail book, ReadingProgressUpdate update,
                                                  std::optional<VellacorAccount> expectedAccount)
{
    const VellacorAccount account = signedInAccount(expectedAccount);

    // Queued before any request, so a failed or interrupted upload leaves the position in the
    // outbox.
    auto queueTask = queue(std::move(book), std::move(update), account);
    const ProgressOutboxEntry entry = co_await std::move(queueTask);
    // The position stays queued for a later pass when the account changed meanwhile.
    m_session->requireCurrent(account);
    // Passing false marks this as a direct send, which goes out even while replay is switched off;
    // without a resolved figure the entry's own baseline applies.
    auto sendTask = send(entry, account, false, std::nullopt);
    co_await std::move(sendTask);
}

// MARK: delivery

QCoro::Task<void> ProgressSyncCoordinator::send(ProgressOutboxEntry entry, VellacorAccount account, bool automatic,
                                                std::optional<double> resolvedRemote)
{
    // An entry must not be uploaded under another account's session, so a mismatch fails before
    // any request.
    if (entry.key.accountID != account.id())
        throw VellacorError::authenticationRequired();
    // The guard is per key, not per revision: a newer revision arriving during a delivery returns
    // here without an error and stays queued.
    if (m_sending.contains(entry.key))
        co_return;
    // Held as being sent from here on: the outbox is read on the writer thread, and a second
    // send of the key meanwhile must not start.
    m_sending.insert(entry.key);
    std::vector<ProgressOutboxEntry> entries;
    try {
        auto reading = onWriter([outbox = m_outbox, accountID = account.id()] { return outbox->entries(accountID); });
        entries = co_await std::move(reading);
    } catch (...) {
        // Each way out after the insert has to release the key; one left behind would make every
        // later send of it return at once.
        m_sending.remove(entry.key);
        throw;
    }
    // The result points into entries, which therefore has to stay alive while it is used. A
    // revision that was replaced, or is no longer pending, ends the send quietly.
    const ProgressOutboxEntry *stored = findOutboxEntry(entries, entry.key, entry.revision);
    if (!stored || stored->status != ProgressOutboxEntry::Status::pending) {
        m_sending.remove(entry.key);
        co_return;
    }
    // Taken from the outbox rather than from the entry passed in, whose count may be out of date.
    const quint64 retryCount = stored->retryCount;

    std::exception_ptr failure;
    try {
        auto delivery = deliver(entry, account, automatic, resolvedRemote);
        co_await std::move(delivery);
    } catch (...) {
        failure = std::current_exception();
    }
    // Released before the failure is recorded, so the key is free again by the time a retry is
    // scheduled.
    m_sending.remove(entry.key);
    if (!failure)
        co_return;

    // A cancellation is nobody's failure, and a failure of the outbox itself cannot be
    // recorded in it.
    if (isCancellationError(failure) || isOutboxFailure(failure))
        std::rethrow_exception(failure);
    // Recording ends by throwing, so the caller of send still learns that the delivery failed.
    auto recording = recordFailure(entry, account, retryCount, failure);
    co_await std::move(recording);
}

QCoro::Task<void> ProgressSyncCoordinator::recordFailure(ProgressOutboxEntry entry, VellacorAccount account,
                                                         quint64 retryCount, std::exception_ptr failure)
{
    const DeliveryFailure kind = classifyDeliveryFailure(failure);
    // The failures the outbox could not count still lengthen the pause.
    const auto unrecorded = m_unrecordedBackoffs.constFind(entry.key);
    // Adds the failures held in memory for this same revision. If the outbox says 2 and one write
    // failed before, the delay is based on 3; should this write fail too, 3 - 2 + 1 = 2 is kept in
    // memory. A count for an older revision is ignored.
    const quint64 failures = retryCount +
        (unrecorded != m_unrecordedBackoffs.cend() && unrecorded->revision == entry.revision ? unrecorded->failures
                                                                                             : 0);
    const Timestamp now = m_clock->now();
    const ProgressOutboxMark mark = deliveryFailureMark(kind, failures, now);
    std::exception_ptr unwritten;
    try {
        auto marking = markEntry(entry.key, entry.revision, mark);
        co_await std::move(marking);
        // The outbox now holds the mark, so the copy in memory would count the same failures
        // twice.
        m_unrecordedBackoffs.remove(entry.key);
    } catch (...) {
        unwritten = std::current_exception();
        // Kept here instead, so that the timer does not wake for the due time the entry had.
        m_unrecordedBackoffs.insert(entry.key,
                                    {entry.revision, mark.nextAttemptAt.value_or(now + progressRetryDelay(failures)),
                                     failures - retryCount + 1});
        qCWarning(lcSync) << "back-off of book" << entry.key.bookID << "kept in memory:" << loggedFailure(unwritten);
    }
    // Reached whether or not the mark was written, because the entry needs a timer in both cases.
    scheduleRetry(account);
    // This method does not return normally. An outbox that cannot be written outranks the delivery
    // error that led here.
    std::rethrow_exception(unwritten ? unwritten : failure);
}

// The result is false when the entry no longer carries this revision, so a late mark cannot touch
// a newer position. The job holds its own share of the outbox and does not use the coordinator.
QCoro::Task<bool> ProgressSyncCoordinator::markEntry(ProgressOutboxKey key, ProgressOutboxRevision revision,
                                                     ProgressOutboxMark mark)
{
    return onWriter([outbox = m_outbox, key, revision, mark] { return outbox->mark(key, revision, mark); });
}

// The job captures the outbox and the store instead of the coordinator, which may be gone before
// the job runs.
QCoro::Task<void> ProgressSyncCoordinator::saveSnapshot(ProgressSnapshot snapshot, VellacorAccount account)
{
    return onWriter(
        [outbox = m_outbox, store = m_store, snapshot, account] { keepSnapshot(*outbox, *store, snapshot, account); });
}

void ProgressSyncCoordinator::keepSnapshot(const FileProgressOutbox &outbox, ProgressSnapshotStoring &store,
                                           ProgressSnapshot snapshot, const VellacorAccount &account)
{
    // A snapshot that brings its own sequence keeps it. Others, such as the baseline from check,
    // get the counter as it stands when this job runs, after the jobs queued before it.
    if (!snapshot.sequence) {
        try {
            snapshot.sequence = outbox.lastSequence();
        } catch (...) {
            // Without the counter the snapshot is weighed by its time, as records kept before
            // positions were ordered are.
            qCWarning(lcSync) << "outbox counter unreadable:" << loggedFailure(std::current_exception());
        }
    }
    store.saveSnapshot(snapshot, account);
}

// Where the figure comes from depends on the file: the primary one uses the book's read progress,
// another one its KOReader-sync record. An empty file in the result means the edition is no longer
// in the book, an empty remote that no figure was found.
QCoro::Task<ProgressSyncCoordinator::EntryRemote> ProgressSyncCoordinator::readEntryRemote(ProgressOutboxEntry entry,
                                                                                           VellacorAccount account)
{
    auto read = m_session->call(account, &VellacorServing::bookDetail, entry.key.bookID, CancellationToken());
    const Performed<BookDetail> performed = co_await std::move(read);
    EntryRemote current;
    current.file = currentEditionFile(account, performed.value, entry);
    if (!current.file)
        co_return current;
    if (current.file->isPrimary) {
        current.remote = serverProgressFraction(performed.value.summary.readProgress);
    } else if (current.file->documentDigest) {
        auto credentialsTask = m_store->credentials(account);
        const std::optional<KOSyncCredentials> credentials = co_await std::move(credentialsTask);
        if (credentials) {
            // Fetching credentials is a wait as well, so the account is confirmed before they are
            // used and once more after the pull.
            m_session->requireCurrent(account);
            // A refusal that stands leaves no record, as without credentials.
            auto pull = pullFromKOReader(account, *credentials, *current.file->documentDigest);
            const KOReaderPull pulled = co_await std::move(pull);
            m_session->requireCurrent(account);
            if (pulled.record) {
                current.remote = pulled.record->percentage;
                current.device = pulled.record->device;
            }
        }
    }
    co_return current;
}

// A file that is not primary already got its device from the record in readEntryRemote, so it
// returns here without another request.
QCoro::Task<std::optional<QString>> ProgressSyncCoordinator::deviceOfEntryRemote(EntryRemote current,
                                                                                 VellacorAccount account)
{
    // The server's figure of a main file names no device; its KOReader-sync record may.
    if (!current.file || !current.remote || !current.file->isPrimary || !current.file->documentDigest)
        co_return current.device;
    auto naming = deviceOfServerFigure(account, *current.file->documentDigest, *current.remote);
    std::optional<QString> device = co_await std::move(naming);
    m_session->requireCurrent(account);
    co_return device;
}

// Returns normally whether the position was uploaded, blocked, put in conflict or left waiting;
// errors are thrown for send to record. The server is read before anything is sent, so an upload
// does not blindly replace a position from elsewhere.
QCoro::Task<void> ProgressSyncCoordinator::deliver(ProgressOutboxEntry entry, VellacorAccount account, bool automatic,
                                                   std::optional<double> resolvedRemote)
{
    auto reading = readEntryRemote(entry, account);
    const EntryRemote current = co_await std::move(reading);
    if (!current.file) {
        // Retrying cannot help when no file of the book matches the entry, so it is blocked
        // instead of backed off.
        auto marking = markEntry(entry.key, entry.revision,
                                 ProgressOutboxMark::blocked(ProgressOutboxReason::editionChanged(), m_clock->now()));
        co_await std::move(marking);
        co_return;
    }
    const BookFile file = *current.file;
    const std::optional<double> remote = current.remote;

    // A figure already settled by the caller replaces the stored baseline: with a baseline of 0.30
    // and a resolved 0.50, the server's figure is compared with 0.50, so the same conflict is not
    // raised over the old 0.30.
    std::optional<double> baseline = resolvedRemote ? resolvedRemote : entry.metadata.baselineRemote;
    // The entry's own fraction and the last acknowledged one are passed along because the server
    // may hold either from an earlier upload by this computer.
    if (remote && remoteProgressMoved(*remote, baseline, entry.metadata.fraction, acknowledgedRemote(entry.key))) {
        auto naming = deviceOfEntryRemote(current, account);
        ProgressOutboxRemoteCandidate candidate;
        candidate.fraction = clampedProgressFraction(*remote);
        candidate.device = co_await std::move(naming);
        auto marking =
            markEntry(entry.key, entry.revision,
                      ProgressOutboxMark::conflict(ProgressOutboxReason::remoteChanged(), candidate, m_clock->now()));
        // Announced only when the mark took hold. If a newer revision was queued meanwhile, mark
        // returns false and the listener is not told about a conflict the outbox does not have.
        if (co_await std::move(marking) && m_conflictListener) {
            // The entry in hand still says pending, so a copy is brought in line with the mark
            // before the result is built.
            ProgressOutboxEntry conflicted = entry;
            conflicted.status = ProgressOutboxEntry::Status::conflict;
            conflicted.remoteConflict = candidate;
            m_conflictListener(account, conflictResult(conflicted));
        }
        co_return;
    }
    // For a file that is not primary, a missing figure on either side leaves nothing to compare,
    // so it is blocked rather than sent. A primary file without one goes on to the upload.
    if (!file.isPrimary && (!remote || !baseline)) {
        auto marking = markEntry(entry.key, entry.revision,
                                 ProgressOutboxMark::blocked(ProgressOutboxReason::noBaseline(), m_clock->now()));
        co_await std::move(marking);
        co_return;
    }

    // Placed after the checks above, so conflicts and blocks are recorded even while replay is
    // off; the entry itself stays pending.
    if (automatic && !m_replayEnabled)
        co_return;

    // Positions may have been queued while this delivery waited: only the very revision it
    // was given goes out.
    {
        auto reading = onWriter([outbox = m_outbox, accountID = account.id()] { return outbox->entries(accountID); });
        const std::vector<ProgressOutboxEntry> entries = co_await std::move(reading);
        const ProgressOutboxEntry *current = findOutboxEntry(entries, entry.key, entry.revision);
        if (!current || current->status != ProgressOutboxEntry::Status::pending)
            co_return;
    }

    // The payload is read back from its stored JSON just before the upload, so one that cannot be
    // parsed fails before the update is sent.
    ReadingProgressUpdate update = ReadingProgressUpdate::fromJson(JsonReader::parse(entry.payload));
    auto upload = m_session->call(account, &VellacorServing::updateProgress, update, CancellationToken());
    co_await std::move(upload);

    // Acknowledged after the upload, so an interruption between the two sends the position again
    // instead of losing it. Naming the revision leaves a newer position of the same key in the
    // queue.
    auto acknowledging = onWriter(
        [outbox = m_outbox, key = entry.key, revision = entry.revision] { return outbox->acknowledge(key, revision); });
    co_await std::move(acknowledging);
    // From here on the server's figure for this key is taken to be the uploaded one, which the
    // next delivery passes to its comparison.
    m_observedRemote.insert(entry.key, entry.metadata.fraction);
    m_acknowledgedRemote.insert(entry.key, entry.metadata.fraction);

    // Only PDF positions are mirrored, and the digest is required because it identifies the
    // document in the record pushed.
    if (entry.metadata.format != QStringLiteral("pdf") || !entry.metadata.digest)
        co_return;
    // An error that escaped here would make send record a failed delivery for an entry that has
    // already been acknowledged.
    try {
        auto mirror = mirrorToKOReader(entry, account);
        co_await std::move(mirror);
    } catch (...) {
        // The position is delivered; the mirror is best effort, as KOReader-sync is a copy.
        if (isCancellationError(std::current_exception()))
            qCDebug(lcSync) << "KOReader-sync push of book" << entry.key.bookID << "cancelled";
        else
            qCWarning(lcSync) << "KOReader-sync push of book" << entry.key.bookID
                              << "failed:" << loggedFailure(std::current_exception());
    }
}

QCoro::Task<void> ProgressSyncCoordinator::mirrorToKOReader(ProgressOutboxEntry entry, VellacorAccount account)
{
    auto credentialsTask = m_store->credentials(account);
    std::optional<KOSyncCredentials> credentials = co_await std::move(credentialsTask);
    // A plain test instead of requireCurrent, so a change of account ends the mirror quietly
    // rather than with an error.
    const auto isCurrent = [&] {
        const auto current = m_session->currentAccount();
        return current && *current == account;
    };
    if (!credentials) {
        // Without a keychain the credentials live only as long as the process: after a restart
        // they are fetched once more (configure works for the signed-in account, checked here
        // right before it starts).
        if (!isCurrent())
            co_return;
        auto configuring = configure();
        credentials = co_await std::move(configuring);
    }
    // Asked again because loading or setting up the credentials may have taken a while; one
    // account's position must not be pushed after a switch to another.
    if (!isCurrent())
        co_return;
    KOProgress progress;
    progress.percentage = entry.metadata.fraction;
    // The page is sent as text, 12 as "12". Without a page that field stays unset and the fraction
    // alone carries the position.
    if (entry.metadata.page)
        progress.progress = QString::number(*entry.metadata.page);
    progress.device = TobrinDevice::name();
    progress.deviceID = m_deviceID();
    // The time of the push, not of the reading: the entry may have waited in the outbox.
    progress.timestamp = m_clock->now();
    progress.document = entry.metadata.digest;
    auto push = pushToKOReader(account, *credentials, progress);
    co_await std::move(push);
}

} // namespace tobrin
