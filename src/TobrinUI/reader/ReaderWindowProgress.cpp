// A reader window's progress pipeline and its answers to a remote position further along.

#include "kit/ReaderWindowView.h"
#include "library/CatalogRepository.h"
#include "model/UserMessage.h"
#include "reader/ReaderWindowStore.h"
#include "store/CatalogStore.h"
#include "store/ProgressEdition.h"
#include "sync/ProgressDecisions.h"
#include "sync/ProgressSyncCoordinator.h"

#include <cmath>

namespace tobrin {

namespace {

// A position the page reported as not a number counts as the start of the book; it must never
// reach the outbox.
double finiteFraction(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

void ReaderWindowStore::reportEpubProgress(EpubProgressPayload payload)
{
    payload.percentage = finiteFraction(payload.percentage);
    ReadingProgressUpdate update;
    update.bookId = m_bookID; // the window's book, whatever the payload says
    update.epubProgress = std::move(payload);
    update.progressValid = true;
    scheduleProgress(std::move(update));
}

void ReaderWindowStore::setEpubLocationTotal(qint64 total)
{
    if (total >= 1)
        m_epubLocationTotal = total;
}

void ReaderWindowStore::reportPdfProgress(PdfProgressPayload payload)
{
    payload.percentage = finiteFraction(payload.percentage);
    ReadingProgressUpdate update;
    update.bookId = m_bookID;
    update.pdfProgress = payload;
    update.progressValid = true;
    scheduleProgress(std::move(update));
}

// Written to the outbox at once through the store's one chain of writes, then sent after the
// pause unless a newer position, a flush or the close came first.
void ReaderWindowStore::scheduleProgress(ReadingProgressUpdate update)
{
    if (!m_store || !m_detail || !m_store->account() || !m_store->progressSync())
        return;
    const std::optional<VellacorAccount> account = m_store->account();
    m_pipeline->pending = update;
    m_pipeline->pendingAccount = account;

    SharedTask<void> write = m_store->enqueueReaderProgress(
        *m_detail, update, account, [self = QPointer<ReaderWindowStore>(this)](const QString &message) {
            if (self)
                self->setLastError(message);
        });
    m_pipeline->write = write;

    cancelProgressReport();
    m_progressReportCancel = CancellationSource();
    m_progressReportTask =
        SharedTask<void>::start([self = QPointer<ReaderWindowStore>(this), write, sleeper = m_sleeper,
                                 cancel = m_progressReportCancel.token(), account, update](CancellationToken) {
            return reportAfterPause(self, write, sleeper, cancel, account, update);
        });
}

void ReaderWindowStore::cancelProgressReport()
{
    m_progressReportCancel.cancel();
    if (m_progressReportTask)
        m_progressReportTask->cancel();
}

QCoro::Task<void> ReaderWindowStore::reportAfterPause(QPointer<ReaderWindowStore> self, SharedTask<void> write,
                                                      Sleeper sleeper, CancellationToken cancel,
                                                      std::optional<VellacorAccount> account,
                                                      ReadingProgressUpdate update)
{
    try {
        auto written = write.result(cancel);
        co_await std::move(written);
    } catch (...) {
    }
    if (cancel.isCancelled())
        co_return;
    try {
        auto pause = sleeper(kReportDelay, cancel);
        co_await std::move(pause);
    } catch (...) {
        // An interrupted pause is no failure; the checks below decide.
    }
    if (cancel.isCancelled() || !self || !self->m_store || self->m_store->account() != account)
        co_return;
    auto send = sendProgress(self->m_store, self->m_pipeline, std::move(update));
    co_await std::move(send);
}

// Sends what is pending once the window's newest write (and so every write before it) has
// ended, but only the newest position, of this book, under the account it was reported in.
QCoro::Task<void> ReaderWindowStore::sendProgress(QPointer<CatalogStore> store, std::shared_ptr<Pipeline> pipeline,
                                                  ReadingProgressUpdate update)
{
    if (std::optional<SharedTask<void>> write = pipeline->write) {
        try {
            auto written = write->result();
            co_await std::move(written);
        } catch (...) {
        }
    }
    if (!store || !pipeline->detail || !store->account() || store->account() != pipeline->pendingAccount ||
        pipeline->pending != update || pipeline->detail->summary.id != update.bookId)
        co_return;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store->progressSync();
    if (!coordinator || !store->progressSyncEnabled() || store->displayPreferences().workOffline())
        co_return;
    // A send that met another device's newer position says so, once: from now on the reader's
    // positions wait on this computer for a choice, and nothing else would tell. An outbox that
    // cannot be read tells of no conflict.
    auto before = coordinator->knownPendingConflict(update.bookId);
    const bool conflictBefore = (co_await std::move(before)).has_value();
    auto retry = coordinator->retryPending();
    co_await std::move(retry);
    if (!store)
        co_return;
    Q_EMIT store->progressQueueChanged();
    if (conflictBefore || !pipeline->window)
        co_return;
    auto after = coordinator->knownPendingConflict(update.bookId);
    const std::optional<ProgressCheckResult> conflict = co_await std::move(after);
    if (conflict && pipeline->window)
        pipeline->window->setLastError(ReaderWindowView::conflictNotice(conflict->outcome));
}

void ReaderWindowStore::flushProgress()
{
    cancelProgressReport();
    if (!m_pipeline->pending)
        return;
    // Not awaited, and holding what it needs itself: the send runs to its end even when the
    // window goes meanwhile.
    auto send = sendProgress(m_store, m_pipeline, *m_pipeline->pending);
    Q_UNUSED(send);
}

void ReaderWindowStore::close()
{
    if (m_openTask)
        m_openTask->cancel();
    flushProgress();
    m_chrome->detach();
    setOpenReaderMark(false);
}

// The remote check after opening:
// 1. only with the reader's coordinator (sync on, signed in, online);
// 2. a fresh detail from the server, published when it comes (a failure is silent);
// 3. the check; its target is the remote position when it is ahead, or an up-to-date position
//    on a later page or location than the session's start where the book's size is known, else
//    more than 0.005 past it;
// 4. whether a conflict is pending is always asked;
// 5. in jump mode, with a target and no pending conflict, the target is accepted and the reader
//    moved there, while the window exists and the account is the one checked for; otherwise
//    the result is published for the prompt.
QCoro::Task<void> ReaderWindowStore::applyRemoteProgressIfAhead(QPointer<ReaderWindowStore> self)
{
    if (!self || !self->m_store)
        co_return;
    QPointer<CatalogStore> store = self->m_store;
    const qint64 bookID = self->m_bookID;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store->ensureReaderProgressSync();
    if (!coordinator)
        co_return;
    const std::optional<VellacorAccount> heldAccount = store->account();

    std::optional<BookDetail> fresh;
    try {
        const std::optional<BookSummary> fallback =
            self->m_detail ? std::optional<BookSummary>(self->m_detail->summary) : std::nullopt;
        const std::shared_ptr<CatalogRepository> repository = store->repository();
        auto request = repository->bookDetail(bookID, fallback);
        fresh = co_await std::move(request);
    } catch (...) {
        // The check goes on with the detail the window has.
    }
    if (!self || !store)
        co_return;
    if (fresh && store->account() == heldAccount) {
        self->setDetail(fresh);
        store->rememberSummary(fresh->summary);
    }
    const std::optional<BookDetail> detail = self->m_detail;
    if (!detail || detail->summary.id != bookID)
        co_return;

    ProgressCheckResult result;
    try {
        auto check = coordinator->check(*detail);
        result = co_await std::move(check);
    } catch (...) {
        if (self) {
            if (const std::optional<QString> message = userMessage(std::current_exception()))
                self->setLastError(*message);
        }
        co_return;
    }
    if (!self || !store)
        co_return;

    std::optional<double> target;
    switch (result.outcome.kind) {
    case ProgressCheckOutcome::Kind::remoteAhead:
        target = result.outcome.remote;
        break;
    case ProgressCheckOutcome::Kind::remoteBehind: // this computer is further on: asked, never moved back
        break;
    case ProgressCheckOutcome::Kind::baseline:
    case ProgressCheckOutcome::Kind::upToDate: {
        // One page or location on is ahead where the book's size is known (an EPUB's once its
        // page has mapped its locations); the place the window opened at is its own.
        const std::optional<ReaderSession> &session = self->m_session;
        const double start = session && session->startPercent ? *session->startPercent : 0.0;
        const bool pdf = session && session->format == ReaderFormat::pdf;
        const std::optional<qint64> startPage =
            pdf && session->startPage ? std::optional<qint64>(*session->startPage) : std::nullopt;
        const bool ahead = pdf
            ? remoteProgressAhead(result.outcome.remote, start, pdfPageCountOf(startPage, start), startPage)
            : remoteProgressAhead(result.outcome.remote, start, self->m_epubLocationTotal, std::nullopt, 0);
        if (ahead) {
            target = result.outcome.remote;
            // The coordinator does not know an EPUB's locations (only its page does), so it
            // called the figure up to date: with this computer's own position at stake, the
            // reader is asked.
            if (self->m_startsFromOwnPosition)
                result.outcome = ProgressCheckOutcome::remoteAhead(start, result.outcome.remote, std::nullopt);
        }
        break;
    }
    case ProgressCheckOutcome::Kind::none:
        break;
    }

    auto asking = coordinator->mayHavePendingConflict(bookID);
    const bool pendingConflict = co_await std::move(asking);
    if (!self || !store)
        co_return;

    // Without a position of this computer's there is nothing to ask about: a fresher figure of
    // the server's than the one the window opened at is simply where the reading stands.
    const bool ownPositionAtStake = self->m_startsFromOwnPosition || result.outcome.asksChoice();
    const bool moves = store->displayPreferences().progressSyncMode() == ProgressSyncMode::jump || !ownPositionAtStake;
    if (target && std::isfinite(*target) && moves && !pendingConflict) {
        const ProgressEdition edition = progressEditionOf(detail);
        try {
            auto accept =
                coordinator->acceptRemote(bookID, *target, edition.digest, edition.fileID, std::nullopt, std::nullopt);
            co_await std::move(accept);
        } catch (...) {
            if (self) {
                if (const std::optional<QString> message = userMessage(std::current_exception()))
                    self->setLastError(*message);
            }
            co_return;
        }
        // A window that went, or an account that changed meanwhile, takes no jump.
        if (!self || !store || store->account() != heldAccount)
            co_return;
        self->setProgressResult(acceptedProgressResult(result, *target));
        store->applyLocalProgress(bookID, *target);
        store->setLastProgressSync(store->clock()->now());
        store->refreshProgressStatus();
        self->setJump(ReaderJump{bookID, *target});
        co_return;
    }

    self->setProgressResult(result);
    store->setLastProgressSync(store->clock()->now());
    store->refreshProgressStatus();
}

QCoro::Task<void> ReaderWindowStore::acceptRemoteProgress()
{
    QPointer<ReaderWindowStore> self(this);
    QPointer<CatalogStore> store = m_store;
    const std::optional<ProgressCheckResult> result = m_progressResult;
    if (!store || !result || !result->outcome.asksChoice())
        co_return;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store->progressSync();
    const std::optional<VellacorAccount> heldAccount = store->account();
    if (!coordinator || !heldAccount)
        co_return;
    const qint64 bookID = m_bookID;
    const double remote = result->outcome.remote;
    const ProgressEdition edition = progressEditionOf(m_detail);

    try {
        auto accept = coordinator->acceptRemote(bookID, remote, edition.digest, edition.fileID,
                                                result->pendingOutboxKey, result->pendingOutboxRevision);
        co_await std::move(accept);
    } catch (...) {
        if (self) {
            if (const std::optional<QString> message = userMessage(std::current_exception()))
                self->setLastError(*message);
        }
        co_return;
    }
    // A sign-out or a newer check meanwhile owns the prompt now.
    if (!self || !store || store->account() != heldAccount || self->m_progressResult != result)
        co_return;
    self->setProgressResult(acceptedProgressResult(*result, remote));
    store->applyLocalProgress(bookID, remote);
    self->setJump(ReaderJump{bookID, remote});
}

void ReaderWindowStore::keepLocalProgress()
{
    if (!m_store)
        return;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = m_store->progressSync();
    const std::optional<ProgressCheckResult> result = m_progressResult;
    if (!coordinator || !result || !result->outcome.asksChoice() || !m_detail || !m_store->account())
        return;
    // Not awaited: the work runs to its end on its own, through the store's one keep-local step.
    auto work =
        CatalogStore::keepLocalPosition(m_store, CatalogStore::ProgressPrompt::of(QPointer<ReaderWindowStore>(this)),
                                        *m_store->account(), *result, coordinator, *m_detail);
    Q_UNUSED(work);
}

} // namespace tobrin
