#include "sync/ProgressSyncCoordinator.h"

#include "model/BookLibraryError.h"
#include "model/IsCancellationError.h"
#include "model/KOReaderProfile.h"
#include "model/NetworkRequestError.h"
#include "model/ReaderFormat.h"
#include "model/VellacorError.h"
#include "support/Json.h"
#include "support/Sleep.h"
#include "sync/ProgressOutboxError.h"
#include "sync/TobrinDevice.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tobrin {

namespace {

const QString kSourceKOReader = QStringLiteral("KOReader Sync");
const QString kSourceVellacor = QStringLiteral("Vellacor");
const QString kSourcePendingConflict = QStringLiteral("Pending progress conflict");

const QString kReasonTransient = QStringLiteral("transient-transport");
const QString kReasonAuthentication = QStringLiteral("authentication-required");
const QString kReasonPermanent = QStringLiteral("permanent-transport");
const QString kReasonEditionChanged = QStringLiteral("edition-changed");
const QString kReasonNoBaseline = QStringLiteral("remote-baseline-unavailable");
const QString kReasonRemoteChanged = QStringLiteral("remote-changed");

VellacorError pendingPositionChanged()
{
    return VellacorError::invalidResponse(QStringLiteral("The pending position changed. Check progress again."));
}

// A fraction clamped to 0...1; anything that is not a number counts as 0.
double clampedFraction(double value)
{
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

// The server's 0–100 progress as a fraction, or nothing when the server gave none.
std::optional<double> serverFraction(const std::optional<double> &readProgress)
{
    if (!readProgress)
        return std::nullopt;
    return clampedFraction(*readProgress / 100);
}

bool withinDelta(double a, double b)
{
    // A difference that is not a number is never within the delta.
    const double difference = std::abs(a - b);
    return difference <= ProgressSyncCoordinator::conflictDelta;
}

const ProgressOutboxEntry *findEntry(const std::vector<ProgressOutboxEntry> &entries, const ProgressOutboxKey &key,
                                     const ProgressOutboxRevision &revision)
{
    for (const auto &entry : entries) {
        if (entry.key == key && entry.revision == revision)
            return &entry;
    }
    return nullptr;
}

QByteArray encodePayload(const ReadingProgressUpdate &update)
{
    return compactJson(update.toJson());
}

enum class FailureClass { transient, authentication, permanent };

FailureClass classify(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VellacorError &error) {
        switch (error.kind()) {
        case VellacorError::Kind::offline:
            return FailureClass::transient;
        case VellacorError::Kind::server:
        case VellacorError::Kind::http: {
            const int status = error.status();
            if (status == 408 || status == 429 || status >= 500)
                return FailureClass::transient;
            return FailureClass::permanent;
        }
        case VellacorError::Kind::authenticationRequired:
        case VellacorError::Kind::forbidden:
            return FailureClass::authentication;
        default:
            return FailureClass::permanent;
        }
    } catch (const NetworkRequestError &error) {
        if (error.code() == QNetworkReply::AuthenticationRequiredError)
            return FailureClass::authentication;
        return FailureClass::transient;
    } catch (...) {
        return FailureClass::permanent;
    }
}

// The profile, created when the server has none: two requests under one call of the session.
QCoro::Task<KOReaderProfile> fetchOrCreateProfile(std::shared_ptr<VellacorServing> service, QUrl origin, QString token,
                                                  CancellationToken cancel)
{
    try {
        auto fetch = service->koreaderProfile(origin, token, cancel);
        KOReaderProfile profile = co_await std::move(fetch);
        co_return profile;
    } catch (const VellacorError &error) {
        if (error.kind() != VellacorError::Kind::notFound)
            throw;
    }
    // No profile yet: create one. Only what the server answers counts; the generated password
    // is not kept.
    const QString username = QStringLiteral("tobrin-") +
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(QLatin1Char('-')).left(16);
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto create = service->upsertKoreaderProfile(origin, token, username, password, cancel);
    KOReaderProfile created = co_await std::move(create);
    co_return created;
}

} // namespace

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
    , m_clock(clock ? std::move(clock) : Clock::system())
    , m_sleeper(sleeper ? std::move(sleeper) : Sleeper([](std::chrono::milliseconds duration, CancellationToken token) {
        return sleepFor(duration, std::move(token));
    }))
{
}

ProgressSyncCoordinator::~ProgressSyncCoordinator()
{
    // A sleeping timer would only wake to find the coordinator gone; end its wait now.
    m_retryTask.cancel();
}

std::optional<double> ProgressSyncCoordinator::observedRemote(const ProgressOutboxKey &key) const
{
    const auto found = m_observedRemote.constFind(key);
    return found == m_observedRemote.constEnd() ? std::nullopt : std::optional<double>(*found);
}

std::optional<double> ProgressSyncCoordinator::acknowledgedRemote(const ProgressOutboxKey &key) const
{
    const auto found = m_acknowledgedRemote.constFind(key);
    return found == m_acknowledgedRemote.constEnd() ? std::nullopt : std::optional<double>(*found);
}

ProgressOutboxKey ProgressSyncCoordinator::key(const VellacorAccount &account, const BookDetail &book,
                                               const BookFile &file)
{
    ProgressOutboxKey key;
    key.accountID = account.id();
    key.libraryID = book.summary.libraryID ? QString::number(*book.summary.libraryID) : QString();
    key.bookID = book.summary.id;
    key.editionID = QString::number(file.id) + QLatin1Char('|') + file.documentDigest.value_or(QString()) +
        QLatin1Char('|') + (readerFormat(file) == ReaderFormat::pdf ? QStringLiteral("pdf") : QStringLiteral("epub"));
    return key;
}

double ProgressSyncCoordinator::retryDelay(quint64 retryCount)
{
    const quint64 exponent = std::min<quint64>(retryCount, 6);
    return std::min(5.0 * double(quint64(1) << exponent), 300.0);
}

// MARK: configuration

VellacorAccount ProgressSyncCoordinator::signedInAccount(const std::optional<VellacorAccount> &expected) const
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn || (expected && *expected != *signedIn))
        throw VellacorError::authenticationRequired();
    return *signedIn;
}

QCoro::Task<KOSyncCredentials> ProgressSyncCoordinator::configure()
{
    const VellacorAccount account = signedInAccount();

    auto storedTask = m_store->credentials(account);
    const std::optional<KOSyncCredentials> stored = co_await std::move(storedTask);
    if (stored) {
        KOSyncCredentials credentials = *stored;
        co_return credentials;
    }

    auto fetch = m_session->call(account, &fetchOrCreateProfile, CancellationToken());
    const Performed<KOReaderProfile> fetched = co_await std::move(fetch);
    const KOReaderProfile profile = fetched.value;

    if (profile.syncEnabled == std::optional<bool>(false)) {
        auto enable = m_session->call(account, &VellacorServing::enableKoreaderSync, CancellationToken());
        co_await std::move(enable);
    }
    if (profile.syncWithWebReader == std::optional<bool>(false)) {
        auto enable = m_session->call(account, &VellacorServing::enableKoreaderWebReaderSync, CancellationToken());
        co_await std::move(enable);
    }

    const auto userkey = profile.userkey();
    if (!userkey)
        throw VellacorError::invalidResponse(QStringLiteral("Vellacor did not provide a native sync key."));
    KOSyncCredentials credentials{profile.username, *userkey};
    auto save = m_store->saveCredentials(credentials, account);
    co_await std::move(save);
    co_return credentials;
}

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
    const VellacorAccount account = signedInAccount();

    auto credentialsTask = m_store->credentials(account);
    const std::optional<KOSyncCredentials> credentials = co_await std::move(credentialsTask);

    const std::optional<BookFile> file = book.preferredReadableFile();
    std::optional<ProgressOutboxKey> editionKey;
    if (file) {
        editionKey = key(account, book, *file);
        for (const auto &entry : m_outbox->entries(account.id())) {
            if (entry.key == *editionKey && entry.status == ProgressOutboxEntry::Status::conflict) {
                ProgressCheckResult result = conflictResult(entry);
                co_return result;
            }
        }
    }

    const std::optional<QString> digest = file ? file->documentDigest : std::nullopt;
    const std::optional<qint64> fileID = file ? std::optional<qint64>(file->id) : std::nullopt;
    const std::optional<double> server = serverFraction(book.summary.readProgress);

    std::optional<double> remote = server;
    std::optional<QString> device;
    QString source = kSourceVellacor;
    if (credentials && digest) {
        auto pull = m_client->pull(account.origin, *credentials, *digest);
        const std::optional<KOProgress> record = co_await std::move(pull);
        if (record) {
            remote = record->percentage;
            device = record->device;
            source = kSourceKOReader;
        }
    }

    // The remote position belongs to the account it was read for; nothing is written for an
    // account that has gone meanwhile.
    m_session->requireCurrent(account);

    if (!remote) {
        ProgressCheckResult result{book.summary.id, ProgressCheckOutcome::none(), source};
        co_return result;
    }
    if (editionKey)
        m_observedRemote.insert(*editionKey, *remote);

    const std::optional<ProgressSnapshot> local = durableSnapshot(account, book.summary.id, digest, fileID);
    if (!local) {
        ProgressSnapshot snapshot;
        snapshot.bookID = book.summary.id;
        snapshot.percentage = *remote;
        snapshot.digest = digest;
        snapshot.fileID = fileID;
        snapshot.checkedAt = m_clock->now();
        m_store->saveSnapshot(snapshot, account);
        ProgressCheckResult result{book.summary.id, ProgressCheckOutcome::upToDate(*remote), source};
        co_return result;
    }
    if (*remote - local->percentage > conflictDelta) {
        ProgressCheckResult result{book.summary.id,
                                   ProgressCheckOutcome::remoteAhead(local->percentage, *remote, device), source};
        co_return result;
    }
    ProgressCheckResult result{book.summary.id, ProgressCheckOutcome::upToDate(*remote), source};
    co_return result;
}

ProgressCheckResult ProgressSyncCoordinator::conflictResult(const ProgressOutboxEntry &entry) const
{
    const double local = entry.metadata.fraction;
    const double remote = entry.remoteConflict ? entry.remoteConflict->fraction : local;
    const std::optional<QString> device = entry.remoteConflict ? entry.remoteConflict->device : std::nullopt;
    return ProgressCheckResult{entry.key.bookID, ProgressCheckOutcome::remoteAhead(local, remote, device),
                               kSourcePendingConflict, entry.key, entry.revision};
}

QCoro::Task<void> ProgressSyncCoordinator::remember(qint64 bookID, double percent, std::optional<QString> cfi,
                                                    std::optional<int> page, bool onlyIfMissing)
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return;
    const VellacorAccount account = *signedIn;

    // Always a fraction: a value above 1 is the whole book, never a per-cent figure (callers
    // holding the server's 0–100 progress divide it by 100 first).
    const double fraction = clampedFraction(percent);
    const std::optional<ProgressSnapshot> existing = m_store->snapshot(account, bookID);
    if (onlyIfMissing && existing)
        co_return;

    ProgressSnapshot snapshot;
    snapshot.bookID = bookID;
    snapshot.percentage = fraction;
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
    }
    snapshot.checkedAt = m_clock->now();
    m_store->saveSnapshot(snapshot, account);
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

std::optional<ProgressSnapshot> ProgressSyncCoordinator::durableSnapshot(const VellacorAccount &account, qint64 bookID,
                                                                         const std::optional<QString> &digest,
                                                                         const std::optional<qint64> &fileID) const
{
    const QString accountID = account.id();
    std::vector<ProgressOutboxEntry> queued;
    std::vector<ProgressOutboxEntry> acknowledged;
    std::vector<ProgressOutboxResolution> resolutions;
    try {
        queued = m_outbox->entries(accountID);
    } catch (...) {
    }
    try {
        acknowledged = m_outbox->acknowledgedEntries(accountID);
    } catch (...) {
    }
    try {
        resolutions = m_outbox->resolutions(accountID);
    } catch (...) {
    }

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
        snapshot.checkedAt = checkedAt;
        return snapshot;
    };

    struct Candidate {
        ProgressSnapshot snapshot;
        quint64 sequence;
        bool resolved;
    };
    std::vector<Candidate> candidates;
    for (const auto *list : {&queued, &acknowledged}) {
        for (const auto &entry : *list) {
            if (matches(entry))
                candidates.push_back({localSnapshot(entry, entry.updatedAt), entry.revision.sequence(), false});
        }
    }
    for (const auto &resolution : resolutions) {
        const ProgressOutboxEntry &entry = resolution.entry;
        if (!matches(entry))
            continue;
        if (resolution.decision == ProgressOutboxResolution::Decision::keepLocal) {
            candidates.push_back({localSnapshot(entry, resolution.decidedAt), entry.revision.sequence(), true});
        } else if (entry.remoteConflict) {
            ProgressSnapshot snapshot;
            snapshot.bookID = bookID;
            snapshot.percentage = entry.remoteConflict->fraction;
            snapshot.digest = entry.metadata.digest;
            snapshot.fileID = entry.metadata.fileID;
            snapshot.cfi = entry.remoteConflict->cfi;
            snapshot.page = entry.remoteConflict->page;
            snapshot.checkedAt = resolution.decidedAt;
            candidates.push_back({snapshot, entry.revision.sequence(), true});
        }
    }

    const Candidate *best = nullptr;
    for (const auto &candidate : candidates) {
        if (!best) {
            best = &candidate;
            continue;
        }
        if (candidate.sequence > best->sequence ||
            (candidate.sequence == best->sequence && candidate.resolved && !best->resolved) ||
            (candidate.sequence == best->sequence && candidate.resolved == best->resolved &&
             best->snapshot.checkedAt < candidate.snapshot.checkedAt)) {
            best = &candidate;
        }
    }

    std::optional<ProgressSnapshot> stored = m_store->snapshot(account, bookID);
    if (stored) {
        bool counts = true;
        if (digest && stored->digest != digest)
            counts = false;
        if (counts && fileID && stored->fileID != fileID && !(!stored->fileID && digest))
            counts = false;
        if (!counts)
            stored.reset();
    }

    if (!best)
        return stored;
    if (!stored)
        return best->snapshot;
    return stored->checkedAt > best->snapshot.checkedAt ? *stored : best->snapshot;
}

// MARK: accepting a remote position

QCoro::Task<void> ProgressSyncCoordinator::acceptRemote(qint64 bookID, double percent, std::optional<QString> digest,
                                                        std::optional<qint64> fileID,
                                                        std::optional<ProgressOutboxKey> pendingOutboxKey,
                                                        std::optional<ProgressOutboxRevision> pendingOutboxRevision)
{
    const VellacorAccount account = signedInAccount();
    const auto choosePendingFirst = [] {
        return VellacorError::invalidResponse(
            QStringLiteral("Choose the pending conflict before accepting remote progress."));
    };

    if (!pendingOutboxKey && !pendingOutboxRevision) {
        for (const auto &entry : m_outbox->entries(account.id())) {
            if (entry.key.bookID == bookID)
                throw choosePendingFirst();
        }
        ProgressSnapshot snapshot;
        snapshot.bookID = bookID;
        snapshot.percentage = percent;
        snapshot.digest = digest;
        snapshot.fileID = fileID;
        snapshot.checkedAt = m_clock->now();
        m_store->saveSnapshot(snapshot, account);
        co_return;
    }
    if (!pendingOutboxKey || !pendingOutboxRevision)
        throw choosePendingFirst();

    const ProgressOutboxKey &pendingKey = *pendingOutboxKey;
    if (pendingKey.accountID != account.id() || pendingKey.bookID != bookID)
        throw pendingPositionChanged();
    const auto entries = m_outbox->entries(account.id());
    const ProgressOutboxEntry *found = findEntry(entries, pendingKey, *pendingOutboxRevision);
    if (!found || found->status != ProgressOutboxEntry::Status::conflict || !found->remoteConflict ||
        !withinDelta(found->remoteConflict->fraction, percent)) {
        throw pendingPositionChanged();
    }
    const ProgressOutboxEntry entry = *found;
    if (!m_outbox->discardConflict(pendingKey, *pendingOutboxRevision, m_clock->now()))
        throw pendingPositionChanged();

    ProgressSnapshot snapshot;
    snapshot.bookID = bookID;
    snapshot.percentage = entry.remoteConflict->fraction;
    snapshot.digest = entry.metadata.digest;
    snapshot.fileID = entry.metadata.fileID;
    snapshot.cfi = entry.remoteConflict->cfi;
    snapshot.page = entry.remoteConflict->page;
    snapshot.checkedAt = m_clock->now();
    m_store->saveSnapshot(snapshot, account);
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
    const auto entries = m_outbox->entries(account.id());
    std::optional<ProgressOutboxEntry> existing;
    for (const auto &entry : entries) {
        if (entry.key == editionKey) {
            existing = entry;
            break;
        }
    }

    std::optional<double> baseline;
    if (existing) {
        baseline = existing->metadata.baselineRemote;
    } else if (const auto observed = observedRemote(editionKey)) {
        baseline = observed;
    } else if (file.isPrimary) {
        baseline = serverFraction(book.summary.readProgress);
    }

    ProgressOutboxMetadata metadata;
    metadata.fraction = fraction;
    metadata.cfi = format == ReaderFormat::epub ? cfi : std::nullopt;
    metadata.page = page;
    metadata.format = format == ReaderFormat::pdf ? QStringLiteral("pdf") : QStringLiteral("epub");
    metadata.digest = file.documentDigest;
    metadata.fileID = file.id;
    metadata.baselineRemote = baseline;
    const QByteArray payload = encodePayload(update.targeting(file));

    const bool unchanged = existing && existing->payload == payload && existing->metadata.fraction == fraction &&
        existing->metadata.cfi == metadata.cfi && existing->metadata.page == metadata.page;
    ProgressOutboxEntry result =
        unchanged ? *existing : m_outbox->enqueue(editionKey, payload, metadata, m_clock->now());

    ProgressSnapshot snapshot;
    snapshot.bookID = update.bookId;
    snapshot.percentage = fraction;
    snapshot.digest = file.documentDigest;
    snapshot.fileID = file.id;
    snapshot.cfi = metadata.cfi;
    snapshot.page = metadata.page;
    snapshot.checkedAt = m_clock->now();
    m_store->saveSnapshot(snapshot, account);
    co_return result;
}

QCoro::Task<void> ProgressSyncCoordinator::report(BookDetail book, ReadingProgressUpdate update,
                                                  std::optional<VellacorAccount> expectedAccount)
{
    const VellacorAccount account = signedInAccount(expectedAccount);

    auto queueTask = queue(std::move(book), std::move(update), account);
    const ProgressOutboxEntry entry = co_await std::move(queueTask);
    // The position stays queued for a later pass when the account changed meanwhile.
    m_session->requireCurrent(account);
    auto sendTask = send(entry, account, false, std::nullopt);
    co_await std::move(sendTask);
}

QCoro::Task<bool> ProgressSyncCoordinator::hasPendingConflict(qint64 bookID)
{
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return false;
    std::vector<ProgressOutboxEntry> entries;
    try {
        entries = m_outbox->entries(signedIn->id());
    } catch (...) {
        co_return true;
    }
    for (const auto &entry : entries) {
        if (entry.key.bookID == bookID && entry.status != ProgressOutboxEntry::Status::pending)
            co_return true;
    }
    co_return false;
}

// MARK: replay, retry pass and keep-local resolution

QCoro::Task<void> ProgressSyncCoordinator::setReplayEnabled(bool enabled)
{
    m_replayEnabled = enabled;
    if (!enabled) {
        m_retryTask.cancel();
        m_retryTask = SharedTask<void>();
        co_return;
    }
    if (const auto signedIn = m_session->currentAccount()) {
        std::vector<ProgressOutboxEntry> entries;
        try {
            entries = m_outbox->entries(signedIn->id());
        } catch (...) {
        }
        for (const auto &entry : entries) {
            if (entry.reason != kReasonAuthentication)
                continue;
            try {
                m_outbox->mark(entry.key, entry.revision, ProgressOutboxEntry::Status::pending, std::nullopt,
                               std::nullopt, std::nullopt, false, m_clock->now());
            } catch (...) {
            }
        }
    }
    auto pass = retryPending();
    co_await std::move(pass);
}

QCoro::Task<void> ProgressSyncCoordinator::retryPending()
{
    if (!m_replayEnabled || m_replaying)
        co_return;
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return;
    const VellacorAccount account = *signedIn;
    // Marked before the first await, so that no second pass can start while this one runs.
    m_replaying = true;

    std::vector<ProgressOutboxEntry> entries;
    try {
        entries = m_outbox->entries(account.id());
    } catch (...) {
        m_replaying = false;
        co_return;
    }

    for (const auto &entry : entries) {
        if (entry.status != ProgressOutboxEntry::Status::pending)
            continue;
        if (!m_replayEnabled)
            break;
        if (!m_session->isCurrent(account))
            break;
        if (entry.nextAttemptAt && *entry.nextAttemptAt > m_clock->now())
            continue;
        try {
            auto attempt = send(entry, account, true, std::nullopt);
            co_await std::move(attempt);
        } catch (...) {
            // Recorded on the entry by the delivery where that applies; the pass goes on.
        }
    }
    scheduleRetry(account);
    m_replaying = false;
}

QCoro::Task<void>
ProgressSyncCoordinator::resolvePendingKeepingLocal(BookDetail book, std::optional<ProgressOutboxKey> pendingOutboxKey,
                                                    std::optional<ProgressOutboxRevision> pendingOutboxRevision)
{
    const VellacorAccount account = signedInAccount();

    if (pendingOutboxKey || pendingOutboxRevision) {
        // Only one of the two cannot name an entry.
        if (!pendingOutboxKey || !pendingOutboxRevision)
            throw pendingPositionChanged();
        const ProgressOutboxKey pendingKey = *pendingOutboxKey;
        if (pendingKey.accountID != account.id() || pendingKey.bookID != book.summary.id)
            throw pendingPositionChanged();
        const auto entries = m_outbox->entries(account.id());
        const ProgressOutboxEntry *found = findEntry(entries, pendingKey, *pendingOutboxRevision);
        if (!found || found->status != ProgressOutboxEntry::Status::conflict)
            throw pendingPositionChanged();
        const ProgressOutboxEntry entry = *found;
        if (!m_outbox->mark(pendingKey, *pendingOutboxRevision, ProgressOutboxEntry::Status::pending, std::nullopt,
                            std::nullopt, std::nullopt, true, m_clock->now())) {
            throw pendingPositionChanged();
        }
        const std::optional<double> resolved =
            entry.remoteConflict ? std::optional<double>(entry.remoteConflict->fraction) : std::nullopt;
        auto sendTask = send(entry, account, false, resolved);
        co_await std::move(sendTask);
        co_return;
    }

    const std::optional<ProgressSnapshot> stored = m_store->snapshot(account, book.summary.id);
    if (!stored)
        co_return;
    for (const auto &entry : m_outbox->entries(account.id())) {
        if (entry.key.bookID == book.summary.id) {
            throw VellacorError::invalidResponse(
                QStringLiteral("Choose the pending conflict before keeping local progress."));
        }
    }
    ReadingProgressUpdate update;
    update.bookId = book.summary.id;
    if (stored->cfi)
        update.epubProgress = EpubProgressPayload{*stored->cfi, std::nullopt, stored->percentage};
    if (stored->page)
        update.pdfProgress = PdfProgressPayload{*stored->page, stored->percentage};
    update.progressValid = true;
    // The server's position the user saw, read as everywhere else: clamped to 0...1, so that a
    // server figure above 100 % cannot look like a moved remote position against itself.
    const std::optional<double> resolved = serverFraction(book.summary.readProgress);

    auto queueTask = queue(book, update, std::nullopt);
    const ProgressOutboxEntry entry = co_await std::move(queueTask);
    auto sendTask = send(entry, account, false, resolved);
    co_await std::move(sendTask);
}

// MARK: delivery

QCoro::Task<void> ProgressSyncCoordinator::send(ProgressOutboxEntry entry, VellacorAccount account, bool automatic,
                                                std::optional<double> resolvedRemote)
{
    if (entry.key.accountID != account.id())
        throw VellacorError::authenticationRequired();
    if (m_sending.contains(entry.key))
        co_return;
    const auto entries = m_outbox->entries(account.id());
    const ProgressOutboxEntry *stored = findEntry(entries, entry.key, entry.revision);
    if (!stored || stored->status != ProgressOutboxEntry::Status::pending)
        co_return;
    const quint64 retryCount = stored->retryCount;

    m_sending.insert(entry.key);
    std::exception_ptr failure;
    try {
        auto delivery = deliver(entry, account, automatic, resolvedRemote);
        co_await std::move(delivery);
    } catch (...) {
        failure = std::current_exception();
    }
    m_sending.remove(entry.key);
    if (!failure)
        co_return;

    if (isCancellationError(failure))
        std::rethrow_exception(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const ProgressOutboxError &) {
        throw;
    } catch (const ProgressOutboxReadError &) {
        // A failure of the outbox itself: nothing can be recorded in it.
        throw;
    } catch (...) {
    }
    recordFailure(entry, account, retryCount, failure);
}

void ProgressSyncCoordinator::recordFailure(const ProgressOutboxEntry &entry, const VellacorAccount &account,
                                            quint64 retryCount, std::exception_ptr failure)
{
    const Timestamp now = m_clock->now();
    switch (classify(failure)) {
    case FailureClass::transient:
        m_outbox->mark(entry.key, entry.revision, ProgressOutboxEntry::Status::pending, kReasonTransient,
                       now + retryDelay(retryCount), std::nullopt, false, now);
        break;
    case FailureClass::authentication:
        m_outbox->mark(entry.key, entry.revision, ProgressOutboxEntry::Status::permanentBlocked, kReasonAuthentication,
                       std::nullopt, std::nullopt, false, now);
        break;
    case FailureClass::permanent:
        m_outbox->mark(entry.key, entry.revision, ProgressOutboxEntry::Status::permanentBlocked, kReasonPermanent,
                       std::nullopt, std::nullopt, false, now);
        break;
    }
    scheduleRetry(account);
    std::rethrow_exception(failure);
}

QCoro::Task<void> ProgressSyncCoordinator::deliver(ProgressOutboxEntry entry, VellacorAccount account, bool automatic,
                                                   std::optional<double> resolvedRemote)
{
    const auto markEntry = [&](ProgressOutboxEntry::Status status, const QString &reason,
                               std::optional<ProgressOutboxRemoteCandidate> candidate) {
        m_outbox->mark(entry.key, entry.revision, status, reason, std::nullopt, std::move(candidate), false,
                       m_clock->now());
    };

    auto read = m_session->call(account, &VellacorServing::bookDetail, entry.key.bookID, CancellationToken());
    const Performed<BookDetail> performed = co_await std::move(read);
    const BookDetail book = performed.value;

    // The edition is still the entry's when the book's library, the file and its key agree.
    const QString libraryID = book.summary.libraryID ? QString::number(*book.summary.libraryID) : QString();
    std::optional<BookFile> file;
    if (entry.metadata.fileID) {
        for (const auto &candidate : book.files) {
            if (candidate.id == *entry.metadata.fileID) {
                file = candidate;
                break;
            }
        }
    }
    if (libraryID != entry.key.libraryID || !file || key(account, book, *file) != entry.key) {
        markEntry(ProgressOutboxEntry::Status::permanentBlocked, kReasonEditionChanged, std::nullopt);
        co_return;
    }

    std::optional<double> remote;
    if (file->isPrimary) {
        remote = serverFraction(book.summary.readProgress);
    } else if (file->documentDigest) {
        auto credentialsTask = m_store->credentials(account);
        const std::optional<KOSyncCredentials> credentials = co_await std::move(credentialsTask);
        if (credentials) {
            m_session->requireCurrent(account);
            auto pull = m_client->pull(account.origin, *credentials, *file->documentDigest);
            const std::optional<KOProgress> record = co_await std::move(pull);
            m_session->requireCurrent(account);
            if (record)
                remote = record->percentage;
        }
    }

    std::optional<double> baseline = resolvedRemote ? resolvedRemote : entry.metadata.baselineRemote;
    if (remote) {
        const double reference = baseline.value_or(entry.metadata.fraction);
        const auto acknowledged = acknowledgedRemote(entry.key);
        const bool unmoved = (acknowledged && withinDelta(*remote, *acknowledged)) || withinDelta(*remote, reference);
        if (!unmoved) {
            ProgressOutboxRemoteCandidate candidate;
            candidate.fraction = clampedFraction(*remote);
            markEntry(ProgressOutboxEntry::Status::conflict, kReasonRemoteChanged, candidate);
            co_return;
        }
    }
    if (!file->isPrimary && (!remote || !baseline)) {
        markEntry(ProgressOutboxEntry::Status::permanentBlocked, kReasonNoBaseline, std::nullopt);
        co_return;
    }

    if (automatic && !m_replayEnabled)
        co_return;

    // Positions may have been queued while this delivery waited: only the very revision it
    // was given goes out.
    {
        const auto entries = m_outbox->entries(account.id());
        const ProgressOutboxEntry *current = findEntry(entries, entry.key, entry.revision);
        if (!current || current->status != ProgressOutboxEntry::Status::pending)
            co_return;
    }

    ReadingProgressUpdate update = ReadingProgressUpdate::fromJson(JsonReader::parse(entry.payload));
    auto upload = m_session->call(account, &VellacorServing::updateProgress, update, CancellationToken());
    co_await std::move(upload);

    m_outbox->acknowledge(entry.key, entry.revision);
    m_observedRemote.insert(entry.key, entry.metadata.fraction);
    m_acknowledgedRemote.insert(entry.key, entry.metadata.fraction);

    if (entry.metadata.format != QStringLiteral("pdf") || !entry.metadata.digest)
        co_return;
    try {
        auto credentialsTask = m_store->credentials(account);
        const std::optional<KOSyncCredentials> credentials = co_await std::move(credentialsTask);
        const auto current = m_session->currentAccount();
        if (!credentials || !current || *current != account)
            co_return;
        KOProgress progress;
        progress.percentage = entry.metadata.fraction;
        if (entry.metadata.page)
            progress.progress = QString::number(*entry.metadata.page);
        progress.device = TobrinDevice::name();
        progress.deviceID = m_deviceID();
        progress.timestamp = m_clock->now();
        progress.document = entry.metadata.digest;
        auto push = m_client->push(account.origin, *credentials, progress);
        co_await std::move(push);
    } catch (...) {
        // The position is delivered; the mirror is best effort.
    }
}

// MARK: the retry timer

void ProgressSyncCoordinator::scheduleRetry(const VellacorAccount &account)
{
    if (!m_replayEnabled)
        return;
    std::vector<ProgressOutboxEntry> entries;
    try {
        entries = m_outbox->entries(account.id());
    } catch (...) {
        return;
    }
    std::optional<Timestamp> earliest;
    for (const auto &entry : entries) {
        if (entry.status != ProgressOutboxEntry::Status::pending || !entry.nextAttemptAt)
            continue;
        if (!earliest || *entry.nextAttemptAt < *earliest)
            earliest = entry.nextAttemptAt;
    }
    if (!earliest)
        return;

    // Cancelling the old timer only ends its sleep: a pass it already started (possibly the
    // very pass that is re-arming it now) runs on.
    m_retryTask.cancel();
    const double seconds = std::min(std::max(*earliest - m_clock->now(), 0.1), 300.0);
    const auto delay = std::chrono::milliseconds(qint64(seconds * 1000));
    std::weak_ptr<int> alive = m_alive;
    Sleeper sleeper = m_sleeper;
    m_retryTask = SharedTask<void>::start([alive, this, sleeper, delay](CancellationToken token) {
        return runRetryTimer(alive, this, sleeper, delay, std::move(token));
    });
}

QCoro::Task<void> ProgressSyncCoordinator::runRetryTimer(std::weak_ptr<int> alive, ProgressSyncCoordinator *coordinator,
                                                         Sleeper sleeper, std::chrono::milliseconds delay,
                                                         CancellationToken token)
{
    try {
        auto sleep = sleeper(delay, token);
        co_await std::move(sleep);
    } catch (...) {
        // A sleep cut short ends here as well as one that ran out.
    }
    if (token.isCancelled() || alive.expired())
        co_return;
    try {
        auto pass = coordinator->retryPending();
        co_await std::move(pass);
    } catch (...) {
    }
}

} // namespace tobrin
