#pragma once

#include "model/BookDetail.h"
#include "model/ReaderJump.h"
#include "model/ReaderSession.h"
#include "model/ReadingProgressUpdate.h"
#include "model/VellacorAccount.h"
#include "reader/ReaderToolbarFader.h"
#include "support/Cancellation.h"
#include "support/SharedTask.h"
#include "sync/ProgressCheckResult.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tobrin {

class CatalogStore;
class ProgressSyncCoordinator;

// The model of one reader window: opens the window's book (detail, download, start position),
// writes every reported position to the outbox at once and sends it after a pause, and settles
// a remote position that is further along. Every published value has a change signal emitted
// right after the value is stored, on every assignment.
//
// The window owns it for as long as it shows its book and calls close() when it goes. GUI
// thread only.
class ReaderWindowStore : public QObject {
    Q_OBJECT

public:
    // Waits the given time; ends early when the token is cancelled (with or without throwing).
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)>;
    // The pause between the last reported position and its send.
    static constexpr std::chrono::milliseconds kReportDelay{10'000};

    // `sleeper` replaces the real wait of the delayed send (tests); none waits on the event loop.
    ReaderWindowStore(CatalogStore &store, qint64 bookID, Sleeper sleeper = {}, QObject *parent = nullptr);
    // Cancels an opening still in flight; a delayed send then finds the window gone.
    ~ReaderWindowStore() override;

    qint64 bookID() const { return m_bookID; }
    CatalogStore &catalogStore() const { return *m_store; }
    // The window's fading chrome; the window's reader attaches it to its page area.
    ReaderToolbarFader &chrome() const { return *m_chrome; }

    // What the reader shows; set once, by open().
    const std::optional<ReaderSession> &session() const { return m_session; }
    // True from creation until open() ends.
    bool opening() const { return m_opening; }
    // The book's detail as last loaded.
    const std::optional<BookDetail> &detail() const { return m_detail; }
    // A position the open reader must move to; the window clears it once the reader moved.
    const std::optional<ReaderJump> &jump() const { return m_jump; }
    void setJump(std::optional<ReaderJump> jump);
    // The message the window shows.
    const std::optional<QString> &lastError() const { return m_lastError; }
    void setLastError(std::optional<QString> message);
    // The outcome of the last progress check.
    const std::optional<ProgressCheckResult> &progressResult() const { return m_progressResult; }
    void setProgressResult(std::optional<ProgressCheckResult> result);

    // The session's title, else the detail's, else the store's list entry's, else "Reader".
    QString title() const;

    // While no session exists, tells the chrome whether the placeholder page is dark.
    void pushPlaceholderDark(bool dark);

    // Marks the book as open in a reader window and, unless a session exists, opens it. A call
    // while another is opening waits for that one.
    QCoro::Task<void> open();

    // The reader's positions: written to the outbox at once, sent kReportDelay after the last.
    void reportEpubProgress(EpubProgressPayload payload);
    // The EPUB page's last location (its first is 0), once it knows its map of locations: from
    // then on the remote check counts one location on as ahead.
    void setEpubLocationTotal(qint64 total);
    void reportPdfProgress(PdfProgressPayload payload);
    // The PDF's pages, once its document is open: from then on the remote check counts one page
    // on as ahead, whatever position the book opened at.
    void setPdfPageCount(qint64 pages);
    // Sends the last position now (the window went to the background).
    void flushProgress();
    // The end of the window: stops an opening in flight, sends the last position, gives the
    // window its own chrome back and drops the book's open-reader mark.
    void close();

    // The account the window was opened under: it reads, writes and sends for that one only.
    const std::optional<VellacorAccount> &account() const { return m_account; }

    // "Continue from Vellacor".
    QCoro::Task<void> acceptRemoteProgress();
    // "Keep this device": starts the work and returns.
    void keepLocalProgress();

    // The delayed send of the last position, for tests.
    const std::optional<SharedTask<void>> &progressReportTask() const { return m_progressReportTask; }
    // The outbox write of the last position, for tests.
    std::optional<SharedTask<void>> progressPersistenceTask() const { return m_pipeline->write; }

signals:
    void sessionChanged();
    void openingChanged();
    void detailChanged();
    void jumpChanged();
    void lastErrorChanged();
    void progressResultChanged();
    // The window's account signed out or another signed in: the window closes.
    void accountLeft();

private:
    // What a send needs, shared with the send tasks: a flush's send runs to its end even when
    // the window is gone by then.
    struct Pipeline {
        std::optional<BookDetail> detail;
        std::optional<ReadingProgressUpdate> pending;
        std::optional<VellacorAccount> pendingAccount;
        std::optional<SharedTask<void>> write;
    };

    static QCoro::Task<void> openBook(QPointer<ReaderWindowStore> self, CancellationToken cancel);
    static QCoro::Task<std::optional<BookDetail>> loadDetail(QPointer<ReaderWindowStore> self,
                                                             CancellationToken cancel);
    // A check's answer, with what it was checked for.
    struct CheckedProgress {
        ProgressCheckResult result;
        BookDetail detail;
        std::optional<VellacorAccount> account;
    };
    // An answer that moved nothing, and the page count or location total it was weighed with.
    struct UnsettledCheck {
        CheckedProgress checked;
        std::optional<qint64> placeCount;
    };

    static QCoro::Task<void> applyRemoteProgressIfAhead(QPointer<ReaderWindowStore> self);
    static QCoro::Task<void> settleRemoteProgress(QPointer<ReaderWindowStore> self, CheckedProgress checked);
    static QCoro::Task<void> reportAfterPause(QPointer<ReaderWindowStore> self, SharedTask<void> write, Sleeper sleeper,
                                              CancellationToken cancel, std::optional<VellacorAccount> account,
                                              ReadingProgressUpdate update);
    static QCoro::Task<void> sendProgress(QPointer<CatalogStore> store, std::shared_ptr<Pipeline> pipeline,
                                          ReadingProgressUpdate update);

    void setSession(std::optional<ReaderSession> session);
    void showSyncBlock();
    void showConflict(const VellacorAccount &account, qint64 bookID, const ProgressCheckOutcome &conflict);
    void setOpening(bool opening);
    void setDetail(std::optional<BookDetail> detail);
    void scheduleProgress(ReadingProgressUpdate update);
    void cancelProgressReport();
    // The reader went somewhere itself (a page turned, a link, a place chosen).
    void noteReaderMoved();
    // Settles the kept answer again when the EPUB's location total is newer than it was weighed with.
    void weighUnsettledCheck();
    void setOpenReaderMark(bool open);
    // Once the signed-in account is no longer the window's, the window stops and asks to close.
    void followAccount();
    // The window's own account is the signed-in one (and the window has not stopped).
    bool readsForSignedInAccount() const;

    const qint64 m_bookID;
    const QPointer<CatalogStore> m_store;
    Sleeper m_sleeper;
    ReaderToolbarFader *m_chrome; // a child
    const std::optional<VellacorAccount> m_account;
    bool m_accountLeft = false;

    std::optional<ReaderSession> m_session;
    std::optional<qint64> m_epubLocationTotal;
    std::optional<qint64> m_pdfPageCount;
    // Positions are reported only once the reader moved away from where the book opened.
    bool m_readerMoved = false;
    std::optional<UnsettledCheck> m_unsettledCheck;
    // The session starts at a position this computer's reader moved to; otherwise at the
    // server's figure (kept here, or as the catalogue last listed it), which a fresher figure
    // from the server simply replaces.
    bool m_startsFromOwnPosition = false;
    // The reason last said for this book's position not being synced.
    std::optional<QString> m_shownSyncBlock;
    bool m_opening = true;
    std::optional<BookDetail> m_detail;
    std::optional<ReaderJump> m_jump;
    std::optional<QString> m_lastError;
    std::optional<ProgressCheckResult> m_progressResult;

    std::optional<SharedTask<void>> m_openTask;
    std::shared_ptr<Pipeline> m_pipeline = std::make_shared<Pipeline>();
    std::optional<SharedTask<void>> m_progressReportTask;
    CancellationSource m_progressReportCancel;
};

} // namespace tobrin
