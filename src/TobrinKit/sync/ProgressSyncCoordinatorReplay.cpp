#include "sync/ProgressSyncCoordinator.h"

#include "model/VellacorError.h"
#include "support/Logging.h"
#include "sync/ProgressDecisions.h"

#include <algorithm>

// The coordinator's sending without a reader's report: the replay switch, the retry pass and
// its timer, and the user's "keep this device" answer.

namespace tobrin {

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
            // Nothing to release in an outbox that cannot be read; the pass below says so again.
            qCWarning(lcSync) << "outbox unreadable:" << loggedFailure(std::current_exception());
        }
        for (const auto &entry : entries) {
            if (entry.reason != ProgressOutboxReason::authentication())
                continue;
            try {
                auto marking = markEntry(entry.key, entry.revision, ProgressOutboxMark::pending(m_clock->now()));
                co_await std::move(marking);
            } catch (...) {
                // The entry stays blocked; the others are released all the same.
                qCWarning(lcSync) << "blocked entry of book" << entry.key.bookID
                                  << "not released:" << loggedFailure(std::current_exception());
            }
        }
    }
    auto pass = retryPending();
    co_await std::move(pass);
}

QCoro::Task<void> ProgressSyncCoordinator::retryPending()
{
    if (!m_replayEnabled)
        co_return;
    if (m_replaying) {
        // The pass under way may have read the outbox before the position that asked for this
        // was written (the last page of a window being closed): it goes round once more.
        m_replayAgain = true;
        co_return;
    }
    const auto signedIn = m_session->currentAccount();
    if (!signedIn)
        co_return;
    const VellacorAccount account = *signedIn;
    // Marked before the first await, so that no second pass can start while this one runs.
    m_replaying = true;
    do {
        m_replayAgain = false;
        // No pass over an outbox that cannot be read; the next report or switch tries again.
        auto reading = readableEntries(account.id());
        const std::optional<std::vector<ProgressOutboxEntry>> readable = co_await std::move(reading);
        if (!readable) {
            m_replaying = false;
            co_return;
        }
        const std::vector<ProgressOutboxEntry> &entries = *readable;

        for (const auto &entry : entries) {
            if (entry.status != ProgressOutboxEntry::Status::pending)
                continue;
            if (!m_replayEnabled)
                break;
            if (!m_session->isCurrent(account))
                break;
            if (const auto due = nextAttemptOf(entry); due && *due > m_clock->now())
                continue;
            try {
                auto attempt = send(entry, account, true, std::nullopt);
                co_await std::move(attempt);
            } catch (...) {
                // Recorded on the entry by the delivery where that applies; the pass goes on.
                const std::exception_ptr failure = std::current_exception();
                if (isOutboxFailure(failure))
                    qCWarning(lcSync) << "delivery of book" << entry.key.bookID << "failed:" << loggedFailure(failure);
                else
                    qCDebug(lcSync) << "delivery of book" << entry.key.bookID << "failed:" << loggedFailure(failure);
            }
        }
    } while (m_replayAgain && m_replayEnabled && m_session->isCurrent(account));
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
        const ProgressOutboxEntry *found = findOutboxEntry(entries, pendingKey, *pendingOutboxRevision);
        if (!found || found->status != ProgressOutboxEntry::Status::conflict)
            throw pendingPositionChanged();
        const ProgressOutboxEntry entry = *found;
        auto marking = markEntry(pendingKey, *pendingOutboxRevision, ProgressOutboxMark::keepLocal(m_clock->now()));
        if (!co_await std::move(marking))
            throw pendingPositionChanged();
        const std::optional<double> resolved =
            entry.remoteConflict ? std::optional<double>(entry.remoteConflict->fraction) : std::nullopt;
        auto sendTask = send(entry, account, false, resolved);
        co_await std::move(sendTask);
        co_return;
    }

    std::optional<ProgressSnapshot> stored = m_store->snapshot(account, book.summary.id);
    // Only a position this computer's reader moved to is sent as this computer's: the server's
    // own figure kept here (a baseline, an accepted position) would only put an older place
    // over the one another computer sent.
    if (stored && !stored->isOwn())
        stored = durableSnapshot(account, book.summary.id, stored->digest, stored->fileID);
    if (!stored || !stored->isOwn())
        co_return;
    for (const auto &entry : m_outbox->entries(account.id())) {
        if (entry.key.bookID == book.summary.id) {
            throw ProgressChoiceError::chooseConflictBeforeKeeping();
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
    const std::optional<double> resolved = serverProgressFraction(book.summary.readProgress);

    auto queueTask = queue(book, update, std::nullopt);
    const ProgressOutboxEntry entry = co_await std::move(queueTask);
    auto sendTask = send(entry, account, false, resolved);
    co_await std::move(sendTask);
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
        // No timer for an outbox that cannot be read; the next report or switch arms one.
        qCWarning(lcSync) << "outbox unreadable, no retry armed:" << loggedFailure(std::current_exception());
        return;
    }
    std::optional<Timestamp> earliest;
    for (const auto &entry : entries) {
        const auto due = nextAttemptOf(entry);
        if (entry.status != ProgressOutboxEntry::Status::pending || !due)
            continue;
        if (!earliest || *due < *earliest)
            earliest = due;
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

std::optional<Timestamp> ProgressSyncCoordinator::nextAttemptOf(const ProgressOutboxEntry &entry) const
{
    const auto unrecorded = m_unrecordedBackoffs.constFind(entry.key);
    if (unrecorded == m_unrecordedBackoffs.cend() || unrecorded->revision != entry.revision)
        return entry.nextAttemptAt;
    return std::max(entry.nextAttemptAt.value_or(unrecorded->nextAttemptAt), unrecorded->nextAttemptAt);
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
        qCDebug(lcSync) << "retry timer cut short";
    }
    if (token.isCancelled() || alive.expired())
        co_return;
    try {
        auto pass = coordinator->retryPending();
        co_await std::move(pass);
    } catch (...) {
        // Nobody awaits the timer: the pass's failure ends here.
        qCWarning(lcSync) << "timed retry pass failed:" << loggedFailure(std::current_exception());
    }
}

} // namespace tobrin
