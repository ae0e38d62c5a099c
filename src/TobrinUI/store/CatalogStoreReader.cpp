// What the store keeps for every reader: the opening times, the one chain of outbox writes that
// all readers share, and the in-catalogue reader's delayed send of its last position.

#include "model/UserMessage.h"
#include "store/CatalogStore.h"
#include "support/Sleep.h"

#include <cmath>

namespace tobrin {

namespace {

// A position the reader page reported as not a number counts as the start of the book; it must
// never reach the outbox or an integer conversion.
double finiteFraction(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// One link of the outbox-write chain. Holds the store weakly: a link outlives nothing it needs.
QCoro::Task<void> writeReaderProgress(QPointer<CatalogStore> store, std::optional<SharedTask<void>> previous,
                                      BookDetail detail, ReadingProgressUpdate update,
                                      std::optional<VellacorAccount> queuedAccount,
                                      std::function<void(const QString &)> onFailure)
{
    if (previous) {
        try {
            auto waiting = previous->result();
            co_await std::move(waiting);
        } catch (...) {
            // A failed link never stops the next one.
        }
    }
    if (!store || store->account() != queuedAccount)
        co_return;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store->progressSync();
    if (!coordinator)
        co_return;
    try {
        auto queued = coordinator->queue(std::move(detail), std::move(update), queuedAccount);
        co_await std::move(queued);
    } catch (...) {
        const std::optional<QString> message = userMessage(std::current_exception());
        if (!message)
            co_return;
        if (store)
            store->setLastError(*message);
        if (onFailure)
            onFailure(*message);
    }
}

} // namespace

// The in-catalogue reader's delayed send: after the position's write and the pause, unless a
// newer position, a flush or a sign-out cancelled it or the account changed.
QCoro::Task<void> CatalogStore::sendAfterPause(QPointer<CatalogStore> store, SharedTask<void> write,
                                               ProgressSleeper sleeper, CancellationToken cancel,
                                               std::optional<VellacorAccount> account, BookDetail detail,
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
        auto pause = sleeper(CatalogStore::kProgressReportDelay, cancel);
        co_await std::move(pause);
    } catch (...) {
        // An interrupted pause is no failure; the checks below decide.
    }
    if (cancel.isCancelled() || !store || store->account() != account)
        co_return;
    auto send = store->sendProgress(std::move(detail), std::move(update));
    co_await std::move(send);
}

QCoro::Task<void> CatalogStore::sendNow(QPointer<CatalogStore> store, BookDetail detail, ReadingProgressUpdate update)
{
    if (!store)
        co_return;
    auto send = store->sendProgress(std::move(detail), std::move(update));
    co_await std::move(send);
}

void CatalogStore::setProgressSleeper(ProgressSleeper sleeper)
{
    m_progressSleeper = std::move(sleeper);
}

void CatalogStore::markOpened(qint64 bookID, Timestamp at)
{
    QHash<qint64, Timestamp> opened = lastOpenedByBookID();
    opened.insert(bookID, at);
    setLastOpenedByBookID(std::move(opened));
    if (account() && m_readingHistory)
        m_readingHistory->markOpened(bookID, *account(), at);
}

std::shared_ptr<ProgressSyncCoordinator> CatalogStore::ensureReaderProgressSync() const
{
    if (!progressSyncEnabled() || !account() || m_displayPreferences->workOffline())
        return nullptr;
    return m_progressSync;
}

SharedTask<void> CatalogStore::enqueueReaderProgress(BookDetail detail, ReadingProgressUpdate update,
                                                     std::optional<VellacorAccount> queuedAccount,
                                                     std::function<void(const QString &)> onFailure)
{
    std::optional<SharedTask<void>> previous = m_progressPersistenceTask;
    // The tail is replaced before anything else can run, so the next write always waits for
    // this one, and no task ever waits for itself.
    SharedTask<void> write = SharedTask<void>::start(
        [store = QPointer<CatalogStore>(this), previous = std::move(previous), detail = std::move(detail),
         update = std::move(update), queuedAccount = std::move(queuedAccount),
         onFailure = std::move(onFailure)](CancellationToken) {
            return writeReaderProgress(store, previous, detail, update, queuedAccount, onFailure);
        });
    m_progressPersistenceTask = write;
    return write;
}

QCoro::Task<void> CatalogStore::progressWrites()
{
    QPointer<CatalogStore> self(this);
    std::optional<SharedTask<void>> awaited;
    // A write added while waiting is waited for as well.
    while (self && m_progressPersistenceTask && !(awaited && *awaited == *m_progressPersistenceTask)) {
        awaited = m_progressPersistenceTask;
        try {
            auto waiting = awaited->result();
            co_await std::move(waiting);
        } catch (...) {
        }
    }
}

void CatalogStore::reportEpubProgress(qint64 bookID, EpubProgressPayload payload)
{
    payload.percentage = finiteFraction(payload.percentage);
    ReadingProgressUpdate update;
    update.bookId = bookID;
    update.epubProgress = std::move(payload);
    update.progressValid = true;
    scheduleProgress(std::move(update));
}

void CatalogStore::reportPdfProgress(qint64 bookID, PdfProgressPayload payload)
{
    payload.percentage = finiteFraction(payload.percentage);
    ReadingProgressUpdate update;
    update.bookId = bookID;
    update.pdfProgress = payload;
    update.progressValid = true;
    scheduleProgress(std::move(update));
}

void CatalogStore::scheduleProgress(ReadingProgressUpdate update)
{
    const std::optional<BookDetail> &detail = bookDetail();
    if (!detail || detail->summary.id != update.bookId || !account() || !m_progressSync)
        return;
    const BookDetail book = *detail;
    const std::optional<VellacorAccount> queuedAccount = account();
    m_pendingProgress = PendingProgress{book, update};
    m_pendingProgressAccount = queuedAccount;

    SharedTask<void> write = enqueueReaderProgress(book, update, queuedAccount);

    cancelProgressReport();
    m_progressReportCancel = CancellationSource();
    ProgressSleeper sleeper = m_progressSleeper
        ? m_progressSleeper
        : ProgressSleeper(
              [](std::chrono::milliseconds wait, CancellationToken token) { return sleepFor(wait, std::move(token)); });
    m_progressReportTask = SharedTask<void>::start(
        [store = QPointer<CatalogStore>(this), write, sleeper = std::move(sleeper),
         cancel = m_progressReportCancel.token(), queuedAccount, book, update](CancellationToken) {
            return sendAfterPause(store, write, sleeper, cancel, queuedAccount, book, update);
        });
}

void CatalogStore::cancelProgressReport()
{
    m_progressReportCancel.cancel();
    if (m_progressReportTask)
        m_progressReportTask->cancel();
}

QCoro::Task<void> CatalogStore::sendProgress(BookDetail detail, ReadingProgressUpdate update)
{
    QPointer<CatalogStore> self(this);
    if (std::optional<SharedTask<void>> tail = m_progressPersistenceTask) {
        try {
            auto written = tail->result();
            co_await std::move(written);
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    if (m_pendingProgress && m_pendingProgress->update == update &&
        m_pendingProgress->detail.summary.id == detail.summary.id)
        m_pendingProgress.reset();
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = m_progressSync;
    if (!coordinator || !account() || account() != m_pendingProgressAccount || !progressSyncEnabled() ||
        m_displayPreferences->workOffline())
        co_return;
    auto retry = coordinator->retryPending();
    co_await std::move(retry);
}

void CatalogStore::flushReadingProgress()
{
    cancelProgressReport();
    if (!m_pendingProgress)
        return;
    // Not awaited: the send runs to its end on its own.
    auto send = sendNow(QPointer<CatalogStore>(this), m_pendingProgress->detail, m_pendingProgress->update);
    Q_UNUSED(send);
}

} // namespace tobrin
