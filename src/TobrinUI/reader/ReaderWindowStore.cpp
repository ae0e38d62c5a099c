// A reader window's model: its published state and opening its book.

#include "reader/ReaderWindowStore.h"

#include "library/CatalogRepository.h"
#include "model/BookLibraryError.h"
#include "model/IsCancellationError.h"
#include "model/ReaderFormat.h"
#include "model/UserMessage.h"
#include "store/CatalogStore.h"
#include "store/ProgressEdition.h"
#include "support/Sleep.h"
#include "sync/ProgressSyncCoordinator.h"

#include <cmath>

namespace tobrin {

ReaderWindowStore::ReaderWindowStore(CatalogStore &store, qint64 bookID, Sleeper sleeper, QObject *parent)
    : QObject(parent)
    , m_bookID(bookID)
    , m_store(&store)
    , m_sleeper(sleeper ? std::move(sleeper) : Sleeper([](std::chrono::milliseconds wait, CancellationToken token) {
        return sleepFor(wait, std::move(token));
    }))
    , m_chrome(new ReaderToolbarFader(ReaderToolbarFader::Scope::readerWindow, this))
    , m_account(store.account())
{
    connect(&store, &CatalogStore::progressQueueChanged, this, &ReaderWindowStore::showSyncBlock);
    connect(&store, &CatalogStore::accountChanged, this, &ReaderWindowStore::followAccount);
    connect(&store, &CatalogStore::progressConflictMet, this, &ReaderWindowStore::showConflict);
}

// The window reads for the account it was opened under; once another account (or none) is
// signed in, it has nothing more to write for anyone and goes. Its last place is in its own
// account's outbox already (every report is written at once, and a sign-out waits for those
// writes), where it waits for that account's next sign-in.
void ReaderWindowStore::followAccount()
{
    if (!m_store || m_accountLeft || !m_account || m_store->account() == m_account)
        return;
    m_accountLeft = true;
    cancelProgressReport();
    emit accountLeft();
}

bool ReaderWindowStore::readsForSignedInAccount() const
{
    return m_store && !m_accountLeft && m_account && m_store->account() == m_account;
}

// A position that is no longer sent is said once in the window's message bar, and again only
// after it was sent for a while or for another reason.
void ReaderWindowStore::showSyncBlock()
{
    if (!m_store || !m_session)
        return;
    const std::optional<QString> block = m_store->progressSyncBlock(m_bookID);
    if (block && block != m_shownSyncBlock)
        setLastError(block);
    m_shownSyncBlock = block;
}

ReaderWindowStore::~ReaderWindowStore()
{
    // An opening of a window that is gone downloads nothing more and says nothing.
    if (m_openTask)
        m_openTask->cancel();
}

void ReaderWindowStore::setJump(std::optional<ReaderJump> jump)
{
    m_jump = std::move(jump);
    emit jumpChanged();
}

void ReaderWindowStore::setLastError(std::optional<QString> message)
{
    m_lastError = std::move(message);
    emit lastErrorChanged();
}

void ReaderWindowStore::setProgressResult(std::optional<ProgressCheckResult> result)
{
    m_progressResult = std::move(result);
    emit progressResultChanged();
}

void ReaderWindowStore::setSession(std::optional<ReaderSession> session)
{
    m_session = std::move(session);
    emit sessionChanged();
}

void ReaderWindowStore::setOpening(bool opening)
{
    m_opening = opening;
    emit openingChanged();
}

void ReaderWindowStore::setDetail(std::optional<BookDetail> detail)
{
    m_detail = std::move(detail);
    m_pipeline->detail = m_detail;
    emit detailChanged();
}

QString ReaderWindowStore::title() const
{
    if (m_session)
        return m_session->title;
    if (m_detail)
        return m_detail->summary.title;
    if (m_store) {
        if (const std::optional<BookSummary> listed = m_store->summary(m_bookID))
            return listed->title;
    }
    return QStringLiteral("Reader");
}

void ReaderWindowStore::pushPlaceholderDark(bool dark)
{
    if (m_session)
        return;
    m_chrome->setPageIsDark(dark);
}

void ReaderWindowStore::setOpenReaderMark(bool open)
{
    if (!m_store)
        return;
    QSet<qint64> ids = m_store->openReaderBookIDs();
    if (open)
        ids.insert(m_bookID);
    else
        ids.remove(m_bookID);
    m_store->setOpenReaderBookIDs(std::move(ids));
}

QCoro::Task<void> ReaderWindowStore::open()
{
    setOpenReaderMark(true);
    if (m_session)
        co_return;
    // One opening at a time: a second call waits for the one in flight instead of downloading
    // and publishing the book a second time.
    if (!m_openTask || m_openTask->isFinished()) {
        m_openTask = SharedTask<void>::start([self = QPointer<ReaderWindowStore>(this)](CancellationToken cancel) {
            return openBook(self, std::move(cancel));
        });
    }
    const SharedTask<void> running = *m_openTask;
    try {
        auto waiting = running.result();
        co_await std::move(waiting);
    } catch (...) {
        // The opening reports its own failures.
    }
}

// Opening, in this order:
// 1. the detail: the cached one, else the server's ("Could not load this book." when neither);
// 2. the readable edition downloaded, bracketed as a reader download (ended before any
//    message); an edition no reader opens fails with BookLibraryError::unsupported;
// 3. the detail with the downloaded edition selected, the opening recorded, the download sets
//    re-read;
// 4. the start position: this device's last position of the edition, else the server's
//    readProgress;
// 5. the session published, the error cleared, and unless progress sync is off a remote check.
// `opening` is false at every end. A cancelled opening (the window closed) says nothing.
QCoro::Task<void> ReaderWindowStore::openBook(QPointer<ReaderWindowStore> self, CancellationToken cancel)
{
    if (!self || !self->m_store)
        co_return;
    const qint64 bookID = self->m_bookID;
    QPointer<CatalogStore> store = self->m_store;
    self->setOpening(true);
    self->setJump(std::nullopt);

    auto loading = loadDetail(self, cancel);
    const std::optional<BookDetail> detail = co_await std::move(loading);
    if (!self || !store)
        co_return;
    if (!detail) {
        if (!cancel.isCancelled())
            self->setLastError(QStringLiteral("Could not load this book."));
        self->setOpening(false);
        co_return;
    }

    store->beginReaderDownload(bookID);
    std::optional<CachedBook> downloaded;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<CatalogRepository> repository = store->repository();
        auto download = repository->downloadBook(*detail, store->downloadReporter(bookID), cancel);
        downloaded = co_await std::move(download);
    } catch (...) {
        failure = std::current_exception();
    }
    if (store)
        store->endReaderDownload(bookID);
    if (!self || !store)
        co_return;
    if (!failure && cancel.isCancelled())
        failure = std::make_exception_ptr(CancellationError());
    if (!failure && !canOpen(downloaded->format))
        failure = std::make_exception_ptr(BookLibraryError::unsupported(downloaded->file.formatLabel()));
    if (failure) {
        if (const std::optional<QString> message = userMessage(failure))
            self->setLastError(*message);
        self->setOpening(false);
        co_return;
    }

    BookDetail opened = *detail;
    opened.selectedReaderFileID = downloaded->file.id;
    self->setDetail(opened);
    store->markOpened(bookID, store->clock()->now());
    auto refresh = store->refreshDownloadState();
    co_await std::move(refresh);
    if (!self || !store)
        co_return;
    if (cancel.isCancelled()) {
        self->setOpening(false);
        co_return;
    }

    std::optional<ProgressSnapshot> snapshot;
    if (const std::shared_ptr<ProgressSyncCoordinator> coordinator = store->progressSync()) {
        const std::optional<BookFile> edition = opened.preferredReadableFile();
        auto read = coordinator->snapshot(bookID, edition ? edition->documentDigest : std::nullopt,
                                          edition ? std::optional<qint64>(edition->id) : std::nullopt);
        snapshot = co_await std::move(read);
        if (!self || !store)
            co_return;
        if (cancel.isCancelled()) {
            self->setOpening(false);
            co_return;
        }
    }

    const std::optional<qint64> bytes = downloadedFileSize(*downloaded);
    rememberOpenedFile(store, *downloaded, bytes);
    ReaderSession session = openedReaderSession(opened, *downloaded, snapshot, bytes);
    session.bookID = bookID;
    // Only a place this computer's reader moved to is at stake; the server's own figure kept
    // here (the check's baseline, an accepted position) is not.
    self->m_startsFromOwnPosition = snapshot && snapshot->isOwn();

    self->setSession(session);
    self->m_chrome->setTitle(self->title());
    self->setLastError(std::nullopt);
    if (store->displayPreferences().progressSyncMode() != ProgressSyncMode::off) {
        // Not awaited and not kept: the check runs on its own.
        auto check = applyRemoteProgressIfAhead(self);
        Q_UNUSED(check);
    }
    self->setOpening(false);
}

// The cached detail, else the server's (published, recorded in the store's lookup and given to
// the chrome's title). A failed server load keeps what the window had.
QCoro::Task<std::optional<BookDetail>> ReaderWindowStore::loadDetail(QPointer<ReaderWindowStore> self,
                                                                     CancellationToken cancel)
{
    QPointer<CatalogStore> store = self->m_store;
    const qint64 bookID = self->m_bookID;
    const std::shared_ptr<CatalogRepository> repository = store->repository();
    std::optional<BookDetail> cached = repository->cachedBookDetail(bookID);
    if (cached && cached->summary.id == bookID)
        co_return cached;

    std::optional<BookDetail> loaded;
    std::exception_ptr failure;
    try {
        auto request = repository->bookDetail(bookID, store->summary(bookID), cancel);
        loaded = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !store)
        co_return std::nullopt;
    if (failure || !loaded) {
        if (const std::optional<QString> message = failure ? userMessage(failure) : std::nullopt)
            self->setLastError(*message);
        std::optional<BookDetail> kept = self->m_detail;
        co_return kept;
    }
    self->setDetail(loaded);
    store->rememberSummary(loaded->summary);
    self->m_chrome->setTitle(self->title());
    co_return loaded;
}

} // namespace tobrin
