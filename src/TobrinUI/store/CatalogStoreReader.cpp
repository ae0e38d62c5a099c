// What the store keeps for every reader: the opening times, the one chain of outbox writes that
// all readers share, and the in-catalogue reader's delayed send of its last position.

#include "model/BookLibraryError.h"
#include "model/IsCancellationError.h"
#include "model/ReaderFormat.h"
#include "model/ReaderProgressReport.h"
#include "model/UserMessage.h"
#include "store/CatalogStore.h"
#include "store/ProgressEdition.h"
#include "support/Sleep.h"
#include "sync/KOSyncError.h"
#include "sync/ProgressDecisions.h"

#include <cmath>
#include <limits>

namespace tobrin {

namespace {

// One link of the outbox-write chain. Holds the store weakly: a link outlives nothing it needs.
QCoro::Task<void> writeReaderProgress(QPointer<CatalogStore> store, std::optional<SharedTask<void>> previous,
                                      BookDetail detail, ReadingProgressUpdate update,
                                      std::optional<VellacorAccount> queuedAccount,
                                      std::function<bool(const QString &)> onFailure)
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
    const qint64 bookID = update.bookId;
    const double fraction = update.epubProgress ? update.epubProgress->percentage
        : update.pdfProgress                    ? update.pdfProgress->percentage
                                                : std::numeric_limits<double>::quiet_NaN();
    try {
        auto queued = coordinator->queue(std::move(detail), std::move(update), queuedAccount);
        co_await std::move(queued);
        if (store && store->account() == queuedAccount)
            store->applyLocalProgress(bookID, fraction, true);
    } catch (...) {
        const std::optional<QString> message = userMessage(std::current_exception());
        if (!message)
            co_return;
        // A reader window says its own failure in its bar; only the reader inside the catalogue
        // window has the catalogue's alert to say it in.
        if ((!onFailure || !onFailure(*message)) && store)
            store->setLastError(*message);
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
                                                     std::function<bool(const QString &)> onFailure)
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
    // The reader reports only places it went to itself, never the one it was put at.
    if (readerSession() && readerSession()->bookID == bookID)
        resetReaderCheck(true);
    scheduleProgress(epubProgressUpdate(bookID, std::move(payload)));
}

void CatalogStore::reportPdfProgress(qint64 bookID, PdfProgressPayload payload)
{
    if (readerSession() && readerSession()->bookID == bookID)
        resetReaderCheck(true);
    scheduleProgress(pdfProgressUpdate(bookID, payload));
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
    if (self)
        Q_EMIT progressQueueChanged();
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

namespace tobrin {

// Opening a book in the reader inside the catalogue window:
// 1. nothing when that reader already shows the book; else the pending jump is dropped;
// 2. the book's detail: the cached one, else the server's ("Could not load this book." when
//    neither comes back);
// 3. its readable edition downloaded, bracketed as a reader download (ended before any message);
//    an edition no reader opens fails with BookLibraryError::unsupported;
// 4. the opening recorded, the download sets re-read;
// 5. the start position: this device's last position of the edition, else the server's
//    readProgress;
// 6. bookDetail (with the downloaded edition selected) and readerSession published, lastError
//    cleared, and unless progress sync is off a remote check that may move the reader.
// openingReader is true from the start and false at every end.
QCoro::Task<void> CatalogStore::openReader(qint64 bookID, CancellationToken cancel)
{
    QPointer<CatalogStore> self(this);
    if (readerSession() && readerSession()->bookID == bookID)
        co_return;
    setOpeningReader(true);
    setReaderJump(std::nullopt);

    std::optional<BookDetail> detail = m_repository->cachedBookDetail(bookID);
    if (!detail || detail->summary.id != bookID) {
        detail.reset();
        std::exception_ptr failure;
        try {
            auto request = m_repository->bookDetail(bookID, summary(bookID), cancel);
            detail = co_await std::move(request);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if ((failure && isCancellationError(failure)) || cancel.isCancelled()) {
            setOpeningReader(false);
            co_return;
        }
        if (detail) {
            rememberSummary(detail->summary);
            m_ownPositions.listed(detail->summary, m_clock->now());
        }
    }
    if (!detail) {
        setLastError(QStringLiteral("Could not load this book."));
        setOpeningReader(false);
        co_return;
    }

    beginReaderDownload(bookID);
    std::optional<CachedBook> downloaded;
    std::exception_ptr failure;
    try {
        auto download = m_repository->downloadBook(*detail, downloadReporter(bookID), cancel);
        downloaded = co_await std::move(download);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    endReaderDownload(bookID);
    if (!failure && cancel.isCancelled())
        failure = std::make_exception_ptr(CancellationError());
    if (!failure && !canOpen(downloaded->format))
        failure = std::make_exception_ptr(BookLibraryError::unsupported(downloaded->file.formatLabel()));
    if (failure) {
        if (const std::optional<QString> message = userMessage(failure))
            setLastError(*message);
        setOpeningReader(false);
        co_return;
    }

    BookDetail opened = *detail;
    opened.selectedReaderFileID = downloaded->file.id;
    markOpened(bookID, m_clock->now());
    auto refresh = refreshDownloadState();
    co_await std::move(refresh);
    if (!self)
        co_return;
    if (cancel.isCancelled()) {
        setOpeningReader(false);
        co_return;
    }

    std::optional<ProgressSnapshot> snapshot;
    if (const std::shared_ptr<ProgressSyncCoordinator> coordinator = m_progressSync) {
        const std::optional<BookFile> edition = opened.preferredReadableFile();
        auto read = coordinator->snapshot(bookID, edition ? edition->documentDigest : std::nullopt,
                                          edition ? std::optional<qint64>(edition->id) : std::nullopt);
        snapshot = co_await std::move(read);
        if (!self)
            co_return;
        if (cancel.isCancelled()) {
            setOpeningReader(false);
            co_return;
        }
    }

    const std::optional<qint64> bytes = downloadedFileSize(*downloaded);
    rememberOpenedFile(this, *downloaded, bytes);
    ReaderSession session = openedReaderSession(opened, *downloaded, snapshot, bytes);
    session.bookID = bookID;

    resetReaderCheck(false);
    m_readerLocationTotal.reset();
    m_readerPageCount.reset();
    // Only a place this computer's reader moved to is at stake; the server's own figure kept
    // here (the check's baseline, an accepted position) is not.
    m_readerStartsFromOwnPosition = snapshot && snapshot->isOwn();
    setBookDetail(opened);
    setReaderSession(session);
    setLastError(std::nullopt);
    if (m_displayPreferences->progressSyncMode() != ProgressSyncMode::off) {
        // Not awaited: the check runs on its own and may move the reader when it answers.
        auto check = applyRemoteProgressIfAhead(bookID);
        Q_UNUSED(check);
    }
    setOpeningReader(false);
}

QCoro::Task<void> CatalogStore::applyRemoteProgressIfAhead(qint64 bookID)
{
    QPointer<CatalogStore> self(this);
    const quint64 epoch = m_accountEpoch;
    auto check = checkProgress(bookID);
    const std::optional<double> remote = co_await std::move(check);
    if (!self || epoch != m_accountEpoch || !readerSession() || readerSession()->bookID != bookID)
        co_return;
    const std::optional<ProgressCheckResult> result = progressResult();
    // The check went on with the server's own figure; the reader hears why once, in its bar.
    if (result && result->bookID == bookID && result->koreaderSignInRefused)
        setReaderNotice(KOSyncError::refusedText());
    if (remote) {
        if (m_displayPreferences->progressSyncMode() == ProgressSyncMode::jump)
            setReaderJump(ReaderJump{bookID, *remote});
        co_return;
    }
    if (!result || result->bookID != bookID)
        co_return;
    auto settle = settleReaderCheck(self, *result, epoch);
    co_await std::move(settle);
}

// 1. the decision against the place the reader opened at, with the book's page count or its
//    EPUB's location total when known; an answer that asks or moves nothing here (a question is
//    the check's own) is kept while the reader stays put;
// 2. with a target: whether a conflict is pending;
// 3. accepted and the reader moved in jump mode or with nothing of this computer's at stake,
//    else the question published.
QCoro::Task<void> CatalogStore::settleReaderCheck(QPointer<CatalogStore> store, ProgressCheckResult result,
                                                  quint64 epoch)
{
    if (!store || epoch != store->m_accountEpoch || !store->readerSession() ||
        store->readerSession()->bookID != result.bookID)
        co_return;
    const ReaderSession session = *store->readerSession();
    const qint64 bookID = result.bookID;
    // A PDF's pages once its document is open (else read off the place it opened at); an
    // EPUB's locations once its page mapped them.
    const std::optional<qint64> placeCount =
        session.format == ReaderFormat::pdf ? store->m_readerPageCount : store->m_readerLocationTotal;
    // A place the reader moved to since it opened is its own as much as one it opened at.
    const ReaderCheckDecision decision = readerCheckDecision(
        result.outcome, session, placeCount, store->m_readerStartsFromOwnPosition || store->m_readerMoved);
    if (result.outcome.asksChoice() || !decision.target) {
        if (decision.outcome.asksChoice() || store->m_readerMoved)
            co_return;
        store->m_unsettledReaderCheck = UnsettledReaderCheck{result, epoch, placeCount};
        store->weighUnsettledReaderCheck();
        co_return;
    }

    const std::shared_ptr<ProgressSyncCoordinator> coordinator = store->m_progressSync;
    if (!coordinator)
        co_return;
    auto asking = coordinator->mayHavePendingConflict(bookID);
    const bool pending = co_await std::move(asking);
    if (!store || epoch != store->m_accountEpoch || store->readerSession() != session)
        co_return;
    const double target = *decision.target;
    // A reader that moved while the check was on its way keeps the move (it is reported).
    const bool moves =
        (store->m_displayPreferences->progressSyncMode() == ProgressSyncMode::jump || !decision.asksFirst) &&
        !store->m_readerMoved;
    ProgressCheckResult decided = result;
    decided.outcome = decision.outcome;
    if (!moves || pending) {
        store->setProgressResult(decided);
        co_return;
    }
    const ProgressEdition edition = progressEditionOf(store->bookDetail());
    try {
        auto accept =
            coordinator->acceptRemote(bookID, target, edition.digest, edition.fileID, std::nullopt, std::nullopt);
        co_await std::move(accept);
    } catch (...) {
        if (store) {
            if (const std::optional<QString> message = userMessage(std::current_exception()))
                store->setLastError(*message);
        }
        co_return;
    }
    if (!store || epoch != store->m_accountEpoch || store->readerSession() != session || store->m_readerMoved)
        co_return;
    store->setProgressResult(acceptedProgressResult(decided, target));
    store->applyLocalProgress(bookID, target);
    store->setReaderJump(ReaderJump{bookID, target});
}

void CatalogStore::setEpubLocationTotal(qint64 bookID, qint64 total)
{
    if (total < 1 || !readerSession() || readerSession()->bookID != bookID || m_readerLocationTotal == total)
        return;
    m_readerLocationTotal = total;
    rememberEpubLocationTotal(this, bookDetail(), total);
    weighUnsettledReaderCheck();
}

void CatalogStore::setPdfPageCount(qint64 bookID, qint64 pages)
{
    if (pages < 1 || !readerSession() || readerSession()->bookID != bookID || m_readerPageCount == pages)
        return;
    m_readerPageCount = pages;
    rememberPdfPageCount(this, bookDetail(), pages);
    weighUnsettledReaderCheck();
}

void CatalogStore::weighUnsettledReaderCheck()
{
    if (!m_unsettledReaderCheck || m_readerMoved || !readerSession())
        return;
    const std::optional<qint64> places =
        readerSession()->format == ReaderFormat::pdf ? m_readerPageCount : m_readerLocationTotal;
    if (!places || m_unsettledReaderCheck->placeCount == places)
        return;
    const UnsettledReaderCheck unsettled = *m_unsettledReaderCheck;
    m_unsettledReaderCheck.reset();
    // Not awaited: it runs on its own, as the check did.
    auto settle = settleReaderCheck(QPointer<CatalogStore>(this), unsettled.result, unsettled.epoch);
    Q_UNUSED(settle);
}

void CatalogStore::resetReaderCheck(bool moved)
{
    m_readerMoved = moved;
    m_unsettledReaderCheck.reset();
}

void CatalogStore::presentReader(const BookSummary &book)
{
    rememberSummary(book);
    std::vector<CatalogRoute> routes = path();
    routes.push_back(CatalogRoute::reader(book.id, book.title));
    setPath(std::move(routes));
}

void CatalogStore::closeReader()
{
    flushReadingProgress();
    resetReaderCheck(false);
    m_readerLocationTotal.reset();
    setReaderSession(std::nullopt);
    setReaderJump(std::nullopt);
}

} // namespace tobrin
