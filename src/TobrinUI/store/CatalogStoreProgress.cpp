// The progress check of the book page and the in-catalogue reader, and the two answers of the
// conflict prompt.

#include "model/IsCancellationError.h"
#include "model/PdfPagePosition.h"
#include "model/ReaderFormat.h"
#include "model/UserMessage.h"
#include "store/CatalogStore.h"
#include "store/ProgressEdition.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tobrin {

void CatalogStore::applyLocalProgress(qint64 bookID, double fraction, bool queued)
{
    if (!std::isfinite(fraction))
        return;
    m_ownPositions.record(bookID, fraction, m_clock->now());
    if (queued)
        m_ownPositions.markWaiting(bookID);
    Q_EMIT shownProgressChanged(bookID);
    Q_EMIT progressQueueChanged();
}

void CatalogStore::rememberSummary(const BookSummary &book)
{
    if (m_standInIDs.contains(book.id)) {
        // A stand-in is no summary: kept, it would be taken for the book's own and never replaced.
        if (book == standInSummary(book.id))
            return;
        m_standInIDs.remove(book.id);
    }
    // Named by a list the server gave: nothing is left to ask of it.
    m_standIns.remove(book.id);
    m_bookLookup.insert(book.id, book);
}

QCoro::Task<void> CatalogStore::followWaitingPositions(QPointer<CatalogStore> store)
{
    if (!store || !store->m_progressSync)
        co_return;
    if (store->m_readingWaitingPositions) {
        store->m_waitingPositionsStale = true;
        co_return;
    }
    store->m_readingWaitingPositions = true;
    do {
        store->m_waitingPositionsStale = false;
        const quint64 epoch = store->m_accountEpoch;
        const std::shared_ptr<ProgressSyncCoordinator> coordinator = store->m_progressSync;
        auto reading = coordinator->waitingBookIDs();
        QSet<qint64> waiting = co_await std::move(reading);
        if (!store)
            co_return;
        if (epoch != store->m_accountEpoch)
            continue;
        const QSet<qint64> before = store->m_ownPositions.waiting();
        if (store->m_ownPositions.setWaiting(waiting)) {
            for (const qint64 bookID : (before - waiting) + (waiting - before))
                Q_EMIT store->shownProgressChanged(bookID);
        }
    } while (store->m_waitingPositionsStale);
    store->m_readingWaitingPositions = false;
}

std::optional<QString> CatalogStore::progressSyncBlock(qint64 bookID) const
{
    if (!m_progressSync || !progressSyncEnabled())
        return std::nullopt;
    return progressSyncBlockMessage(m_progressSync->blockedReason(bookID));
}

std::optional<QString> CatalogStore::progressCheckNote(qint64 bookID) const
{
    if (!m_uncheckedProgress || m_uncheckedProgress->bookID != bookID)
        return std::nullopt;
    return m_uncheckedProgress->reason;
}

void CatalogStore::noteUncheckedProgress(qint64 bookID, std::optional<QString> reason)
{
    const std::optional<UncheckedProgress> before = m_uncheckedProgress;
    if (reason)
        m_uncheckedProgress = UncheckedProgress{bookID, *reason};
    else if (m_uncheckedProgress && m_uncheckedProgress->bookID == bookID)
        m_uncheckedProgress.reset();
    const auto same = [](const std::optional<UncheckedProgress> &a, const std::optional<UncheckedProgress> &b) {
        return a.has_value() == b.has_value() && (!a || (a->bookID == b->bookID && a->reason == b->reason));
    };
    if (!same(before, m_uncheckedProgress))
        Q_EMIT progressQueueChanged();
}

QCoro::Task<std::optional<double>> CatalogStore::checkProgress(qint64 bookID)
{
    QPointer<CatalogStore> self(this);
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = m_progressSync;
    if (!coordinator) {
        setLastError(QStringLiteral("Progress sync is not available."));
        co_return std::nullopt;
    }
    setCheckingProgress(true);
    if (!progressSyncEnabled() || !account() || m_displayPreferences->workOffline()) {
        setCheckingProgress(false);
        co_return std::nullopt;
    }

    // After a sign-out meanwhile nothing of this check is said: not its result, not its failure.
    const quint64 epoch = m_accountEpoch;
    const auto signedOutMeanwhile = [&] {
        if (epoch == m_accountEpoch)
            return false;
        setCheckingProgress(false);
        return true;
    };
    const bool fresh = m_lastNetworkDetailLoad && m_lastNetworkDetailLoad->bookID == bookID &&
        m_clock->now() - m_lastNetworkDetailLoad->at < kDetailFreshness;
    // A server found away (by the page's own load of this detail, as a rule) is not asked again
    // at once: the check goes on with what is held, and the server's return asks again.
    if (!fresh && isServerReachable()) {
        auto reload = loadDetail(bookID, true);
        co_await std::move(reload);
        if (!self || signedOutMeanwhile())
            co_return std::nullopt;
    }
    const std::optional<BookDetail> detail = bookDetail();
    if (!detail || detail->summary.id != bookID) {
        // Said on the book page, once: opening pages while the server is away raises nothing.
        noteUncheckedProgress(bookID,
                              QStringLiteral("Reading progress could not be checked: this book's details could not "
                                             "be loaded."));
        setCheckingProgress(false);
        co_return std::nullopt;
    }

    std::optional<double> accepted;
    std::optional<ProgressCheckResult> published;
    std::exception_ptr failure;
    try {
        auto check = coordinator->check(*detail);
        const ProgressCheckResult result = co_await std::move(check);
        published = result;
        if (result.outcome.kind == ProgressCheckOutcome::Kind::remoteAhead) {
            auto conflict = coordinator->mayHavePendingConflict(bookID);
            const bool pending = co_await std::move(conflict);
            if (self && epoch == m_accountEpoch && m_displayPreferences->progressSyncMode() == ProgressSyncMode::jump &&
                !pending) {
                const double remote = result.outcome.remote;
                const ProgressEdition edition = progressEditionOf(detail);
                auto accept = coordinator->acceptRemote(bookID, remote, edition.digest, edition.fileID, std::nullopt,
                                                        std::nullopt);
                co_await std::move(accept);
                published = acceptedProgressResult(result, remote);
                accepted = remote;
                applyLocalProgress(bookID, remote);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || signedOutMeanwhile())
        co_return std::nullopt;
    if (failure) {
        // The check runs by itself when a book opens: what stopped it is said where the
        // book's progress is, not in an alert over the page.
        if (const std::optional<QString> message = userMessage(failure)) {
            followConnection();
            noteUncheckedProgress(bookID, QStringLiteral("Reading progress could not be checked. ") + *message);
        }
        setCheckingProgress(false);
        co_return std::nullopt;
    }
    noteUncheckedProgress(bookID, std::nullopt);
    setProgressResult(published);
    setLastProgressSync(m_clock->now());
    refreshProgressStatus();
    setLastError(std::nullopt);
    setCheckingProgress(false);
    co_return accepted;
}

QCoro::Task<void> CatalogStore::acceptRemoteProgress(qint64 bookID)
{
    QPointer<CatalogStore> self(this);
    const std::optional<ProgressCheckResult> result = progressResult();
    if (!result || result->bookID != bookID || !result->outcome.asksChoice())
        co_return;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = m_progressSync;
    const std::optional<VellacorAccount> heldAccount = account();
    if (!coordinator || !heldAccount)
        co_return;
    const quint64 epoch = m_accountEpoch;
    const double remote = result->outcome.remote;
    const std::optional<BookDetail> &shown = bookDetail();
    const ProgressEdition edition = shown && shown->summary.id == bookID ? progressEditionOf(shown) : ProgressEdition{};

    std::exception_ptr failure;
    try {
        auto accept = coordinator->acceptRemote(bookID, remote, edition.digest, edition.fileID,
                                                result->pendingOutboxKey, result->pendingOutboxRevision);
        co_await std::move(accept);
    } catch (...) {
        failure = std::current_exception();
    }
    // Signed out (or in again) meanwhile: nothing of the old account is said.
    if (!self || epoch != m_accountEpoch)
        co_return;
    if (failure) {
        if (const std::optional<QString> message = userMessage(failure))
            setLastError(*message);
        co_return;
    }
    // A sign-out or a newer check meanwhile owns the prompt now.
    if (account() != heldAccount || progressResult() != result)
        co_return;
    setProgressResult(acceptedProgressResult(*result, remote));
    applyLocalProgress(bookID, remote);
    if (readerSession() && readerSession()->bookID == bookID)
        setReaderJump(ReaderJump{bookID, remote});
}

void CatalogStore::keepLocalProgress()
{
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = m_progressSync;
    const std::optional<ProgressCheckResult> result = progressResult();
    if (!coordinator || !result || !result->outcome.asksChoice())
        return;
    const std::optional<BookDetail> detail = bookDetail();
    if (!detail || detail->summary.id != result->bookID || !account())
        return;
    const QPointer<CatalogStore> self(this);
    // Not awaited: the work runs to its end on its own.
    auto work = keepLocalPosition(self, ProgressPrompt::of(self), *account(), *result, coordinator, *detail);
    Q_UNUSED(work);
}

QCoro::Task<void> CatalogStore::keepLocalPosition(QPointer<CatalogStore> store, ProgressPrompt prompt,
                                                  VellacorAccount account, ProgressCheckResult result,
                                                  std::shared_ptr<ProgressSyncCoordinator> coordinator,
                                                  BookDetail detail)
{
    // Signed out (or in again) meanwhile, the work stops and says nothing.
    const quint64 epoch = store ? store->m_accountEpoch : 0;
    const auto stillHeld = [&] { return store && store->m_accountEpoch == epoch && store->account() == account; };
    const auto mayClear = [&] { return stillHeld() && prompt.shows(result); };
    const auto maySend = [&] { return store->progressSyncEnabled() && !store->displayPreferences().workOffline(); };
    if (!stillHeld())
        co_return;

    try {
        if (result.pendingOutboxKey) {
            if (!maySend()) {
                prompt.fail(
                    QStringLiteral("Enable progress sync and reconnect to resolve this pending progress conflict."));
                co_return;
            }
            auto resolve =
                coordinator->resolvePendingKeepingLocal(detail, result.pendingOutboxKey, result.pendingOutboxRevision);
            co_await std::move(resolve);
            if (mayClear())
                prompt.clear();
            co_return;
        }

        const std::optional<BookFile> preferred = detail.preferredReadableFile();
        auto readSnapshot = coordinator->snapshot(result.bookID, preferred ? preferred->documentDigest : std::nullopt,
                                                  preferred ? std::optional<qint64>(preferred->id) : std::nullopt);
        const std::optional<ProgressSnapshot> snapshot = co_await std::move(readSnapshot);
        if (!stillHeld())
            co_return;
        // Only a position this computer's reader moved to is sent as this computer's: the
        // server's own figure kept here would put an older place over another computer's. The
        // check asks only about a position of this computer's own, so without a kept snapshot the
        // figure it weighed is that position.
        if (snapshot && !snapshot->isOwn()) {
            if (mayClear())
                prompt.clear();
            co_return;
        }
        // A position that is not a number counts as the start of the book; it must never reach
        // the outbox.
        double percent = snapshot ? snapshot->percentage : result.outcome.local;
        if (!std::isfinite(percent))
            percent = 0;

        ReadingProgressUpdate update;
        update.bookId = result.bookID;
        update.progressValid = true;
        if (snapshot && snapshot->page) {
            update.pdfProgress = PdfProgressPayload{*snapshot->page, percent};
        } else if (preferred && readerFormat(*preferred) == ReaderFormat::pdf) {
            // Pages count from 1: a position without one takes the page its fraction falls on.
            update.pdfProgress = PdfProgressPayload{pdfPageForFraction(percent, detail.summary.pageCount), percent};
        } else {
            const QString cfi = snapshot && snapshot->cfi ? *snapshot->cfi : QString();
            update.epubProgress = EpubProgressPayload{cfi, std::nullopt, percent};
        }

        auto queued = coordinator->queue(detail, update, account);
        co_await std::move(queued);
        if (stillHeld())
            store->applyLocalProgress(result.bookID, percent, true);
        if (!store || !maySend())
            co_return;
        auto report = coordinator->report(detail, update, account);
        co_await std::move(report);
        if (mayClear())
            prompt.clear();
    } catch (...) {
        if (!stillHeld())
            co_return;
        if (const std::optional<QString> message = userMessage(std::current_exception()))
            prompt.fail(*message);
    }
}

} // namespace tobrin
