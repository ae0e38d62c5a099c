// A reader window's progress pipeline and its answers to a remote position further along.

#include "kit/ReaderWindowView.h"
#include "library/CatalogRepository.h"
#include "model/ReaderFormat.h"
#include "model/ReaderProgressReport.h"
#include "model/UserMessage.h"
#include "reader/ReaderWindowStore.h"
#include "store/CatalogStore.h"
#include "store/ProgressEdition.h"
#include "sync/KOSyncError.h"
#include "sync/ProgressDecisions.h"
#include "sync/ProgressSyncCoordinator.h"

#include <cmath>

namespace tobrin {

void ReaderWindowStore::reportEpubProgress(EpubProgressPayload payload)
{
    noteReaderMoved();
    scheduleProgress(epubProgressUpdate(m_bookID, std::move(payload)));
}

// The page usually knows its locations only after the check has answered. While the reader
// has not moved from where the book opened, that answer is weighed again with them (no new
// request); once it has moved, the server's figure never takes it back.
void ReaderWindowStore::setEpubLocationTotal(qint64 total)
{
    if (total < 1 || m_epubLocationTotal == total)
        return;
    m_epubLocationTotal = total;
    rememberEpubLocationTotal(m_store, m_detail, total);
    weighUnsettledCheck();
}

void ReaderWindowStore::setPdfPageCount(qint64 pages)
{
    if (pages < 1 || m_pdfPageCount == pages)
        return;
    m_pdfPageCount = pages;
    rememberPdfPageCount(m_store, m_detail, pages);
    weighUnsettledCheck();
}

void ReaderWindowStore::weighUnsettledCheck()
{
    if (!m_unsettledCheck || m_readerMoved || !m_session)
        return;
    const std::optional<qint64> places = m_session->format == ReaderFormat::pdf ? m_pdfPageCount : m_epubLocationTotal;
    if (!places || m_unsettledCheck->placeCount == places)
        return;
    CheckedProgress checked = std::move(m_unsettledCheck->checked);
    m_unsettledCheck.reset();
    // Not awaited: it runs on its own, as the check did.
    auto settle = settleRemoteProgress(QPointer<ReaderWindowStore>(this), std::move(checked));
    Q_UNUSED(settle);
}

void ReaderWindowStore::noteReaderMoved()
{
    m_readerMoved = true;
    m_unsettledCheck.reset();
}

void ReaderWindowStore::reportPdfProgress(PdfProgressPayload payload)
{
    noteReaderMoved();
    scheduleProgress(pdfProgressUpdate(m_bookID, payload));
}

// Written to the outbox at once through the store's one chain of writes, then sent after the
// pause unless a newer position, a flush or the close came first. Only under the window's own
// account: a report while another is signed in is nobody's to write.
void ReaderWindowStore::scheduleProgress(ReadingProgressUpdate update)
{
    if (!m_detail || !readsForSignedInAccount() || !m_store->progressSync())
        return;
    const std::optional<VellacorAccount> account = m_account;
    m_pipeline->pending = update;
    m_pipeline->pendingAccount = account;

    SharedTask<void> write = m_store->enqueueReaderProgress(
        *m_detail, update, account, [self = QPointer<ReaderWindowStore>(this)](const QString &message) {
            if (!self)
                return false;
            self->setLastError(message);
            return true;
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
    auto retry = coordinator->retryPending();
    co_await std::move(retry);
    if (store)
        Q_EMIT store->progressQueueChanged();
}

// A send of this book that met another device's newer position says so, once, whichever send
// it was: from now on the reader's positions wait on this computer for a choice, and nothing
// else would tell.
void ReaderWindowStore::showConflict(const VellacorAccount &account, qint64 bookID,
                                     const ProgressCheckOutcome &conflict)
{
    if (bookID == m_bookID && readsForSignedInAccount() && m_account == account)
        setLastError(ReaderWindowView::conflictNotice(conflict));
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
// 3. the check, whose answer is settled (settleRemoteProgress).
QCoro::Task<void> ReaderWindowStore::applyRemoteProgressIfAhead(QPointer<ReaderWindowStore> self)
{
    if (!self || !self->m_store)
        co_return;
    QPointer<CatalogStore> store = self->m_store;
    const qint64 bookID = self->m_bookID;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store->ensureReaderProgressSync();
    if (!coordinator || !self->readsForSignedInAccount())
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
    // The check went on with the server's own figure; the reader hears why once, in the bar.
    if (result.koreaderSignInRefused)
        self->setLastError(KOSyncError::refusedText());
    auto settle = settleRemoteProgress(self, CheckedProgress{result, *detail, heldAccount});
    co_await std::move(settle);
}

// What the window does with a check's answer:
// 1. the decision (readerCheckDecision): a target when the server's figure is ahead of the
//    place the window opened at, by page or location where the book's size is known; an answer
//    that moves nothing is kept while the reader stays put, to be weighed again when the page
//    has mapped its locations;
// 2. whether a conflict is pending is always asked;
// 3. with a target and no pending conflict, in jump mode or with nothing of this computer's at
//    stake, the target is accepted and the reader moved there, while the window exists and the
//    account is the one checked for; otherwise the result is published for the prompt.
QCoro::Task<void> ReaderWindowStore::settleRemoteProgress(QPointer<ReaderWindowStore> self, CheckedProgress checked)
{
    if (!self || !self->m_store || !self->m_session)
        co_return;
    QPointer<CatalogStore> store = self->m_store;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store->ensureReaderProgressSync();
    if (!coordinator || store->account() != checked.account)
        co_return;
    const qint64 bookID = self->m_bookID;
    // A PDF's pages once its document is open (else read off the place it opened at); an
    // EPUB's locations once its page mapped them.
    const std::optional<qint64> placeCount =
        self->m_session->format == ReaderFormat::pdf ? self->m_pdfPageCount : self->m_epubLocationTotal;
    // A place the reader moved to since it opened is its own as much as one it opened at.
    const ReaderCheckDecision decision = readerCheckDecision(checked.result.outcome, *self->m_session, placeCount,
                                                             self->m_startsFromOwnPosition || self->m_readerMoved);
    ProgressCheckResult result = checked.result;
    result.outcome = decision.outcome;

    auto asking = coordinator->mayHavePendingConflict(bookID);
    const bool pendingConflict = co_await std::move(asking);
    if (!self || !store)
        co_return;

    // A reader that moved while the check was on its way keeps the move: it is reported. In Ask
    // mode the question stands; in jump mode nothing is asked about a figure the reader would
    // have followed, and a send that meets another device's place says so (showConflict).
    const bool jumps = store->displayPreferences().progressSyncMode() == ProgressSyncMode::jump;
    const bool moves = (jumps || !decision.asksFirst) && !self->m_readerMoved;
    if (self->m_readerMoved && jumps && !pendingConflict && !result.pendingOutboxKey)
        result.outcome = ProgressCheckOutcome::upToDate(result.outcome.remote);
    const std::optional<double> target = decision.target;
    if (target && std::isfinite(*target) && moves && !pendingConflict) {
        const ProgressEdition edition = progressEditionOf(checked.detail);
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
        // A window that went, or an account that changed meanwhile, takes no jump; nor does a
        // reader that moved meanwhile.
        if (!self || !store || store->account() != checked.account || self->m_readerMoved)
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
    // Only an answer that asked nothing and moved nothing is weighed again.
    if (!decision.target && !decision.outcome.asksChoice() && !self->m_readerMoved) {
        self->m_unsettledCheck = UnsettledCheck{std::move(checked), placeCount};
        self->weighUnsettledCheck();
    }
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
    if (!coordinator || !heldAccount || !readsForSignedInAccount())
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
    if (!coordinator || !result || !result->outcome.asksChoice() || !m_detail || !readsForSignedInAccount())
        return;
    // Not awaited: the work runs to its end on its own, through the store's one keep-local step.
    auto work =
        CatalogStore::keepLocalPosition(m_store, CatalogStore::ProgressPrompt::of(QPointer<ReaderWindowStore>(this)),
                                        *m_store->account(), *result, coordinator, *m_detail);
    Q_UNUSED(work);
}

} // namespace tobrin
