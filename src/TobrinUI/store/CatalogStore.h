#pragma once

#include "library/BookCache.h"
#include "library/CatalogRepository.h"
#include "library/ReadingHistoryStore.h"
#include "model/BookQuery.h"
#include "model/CatalogLinkVisual.h"
#include "model/CatalogScope.h"
#include "model/ReadingProgressUpdate.h"
#include "server/VellacorAccountStore.h"
#include "store/CatalogEnvironment.h"
#include "store/CatalogRoute.h"
#include "store/CatalogStoreState.h"
#include "store/DisplayPreferences.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/SharedTask.h"
#include "sync/ProgressSyncCoordinator.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tobrin {

// The one state object behind the catalogue window, shared by the reader and settings windows:
// it turns the core's answers into the published state of CatalogStoreState and offers the
// operations the views call.
//
// Collaborators are passed in and never replaced; the coordinator may be absent (no progress
// sync). Constructing the store reads the display preferences, the account's reading history
// and, without an account, the older sign-in form's host and user name (discarding the older
// saved password); it starts no work and contacts nothing.
//
// Lives on the GUI thread. Operations that "change the store as a whole" (the connection
// settings) emit storeChanged().
class CatalogStore : public CatalogStoreState {
    Q_OBJECT

public:
    static constexpr int kPageSize = 50;

    CatalogStore(std::shared_ptr<CatalogRepository> repository, std::shared_ptr<BookCache> bookCache,
                 std::shared_ptr<VellacorAccountStore> accountStore, std::optional<VellacorAccount> initialAccount,
                 std::shared_ptr<DisplayPreferences> displayPreferences,
                 std::shared_ptr<ProgressSyncCoordinator> progressSync,
                 std::shared_ptr<ReadingHistoryStore> readingHistory, std::shared_ptr<Clock> clock,
                 QObject *parent = nullptr);
    ~CatalogStore() override;

    DisplayPreferences &displayPreferences() const { return *m_displayPreferences; }
    const VellacorLoginPrefill &loginPrefill() const { return m_loginPrefill; }

    // --- Presentation values: computed when read, never stored -----------------------------

    // "50 loaded of 1204 books  ·  2 filters  ·  Title ↑  ·  Cached  ·  Offline  ·  Updated 3h ago"
    QString statusText() const;
    QString collectionTitle() const { return m_currentCollectionTitle; }
    // "1204 books · 7 on this device", "50 of 120 books · 3 on this device"
    QString collectionCountSubtitle() const;
    qint64 collectionAllCount() const;
    qint64 onDeviceInCollectionCount() const;
    qint64 activeFilterCount() const { return filters().activeCount(); }
    std::vector<CatalogBreadcrumb> breadcrumbs() const;
    bool offlineOverlayActive() const { return m_autoPresenceOverlay; }
    bool isSignedIn() const { return account().has_value(); }
    bool canBrowseCatalog() const;
    // False while working offline; otherwise whether the state is checking or connected.
    bool isServerReachable() const;
    CatalogLinkVisual linkVisual() const;
    QString connectionDetailLine() const;
    QString connectionHostLabel() const;
    QString onDeviceSidebarCaption() const;
    BookQuery currentQuery() const;
    bool isSeriesCollection() const;
    std::optional<qint64> selectedLibraryID() const;
    std::optional<qint64> selectedShelfID() const;
    std::optional<qint64> selectedMagicShelfID() const;
    bool isUnshelvedSelected() const;
    bool hasSidebarCollectionSelected() const;
    std::optional<BookSummary> summary(qint64 bookID) const;
    bool isReaderOpen(qint64 bookID) const;
    bool isPinned(qint64 bookID) const { return pinnedBookIDs().contains(bookID); }

    // "12s", "5m", "3h", "2d": whole units, truncated; under two seconds (or in the future) "1s".
    static QString compactAgeText(Timestamp date, Timestamp now);
    // "Updated just now", "Updated 5m ago", "Updated 3h ago", "Updated 2d ago".
    static QString relativeUpdateText(Timestamp date, Timestamp now);

    // --- Navigation -------------------------------------------------------------------------

    // Cuts the path back to the crumb's depth; depth 0 keeps only a leading section route
    // (and in All Books returns to the whole catalogue's title and scope without loading).
    void go(const CatalogBreadcrumb &crumb);
    // Drops the last route; back onto another book's page drops the detail shown.
    void goBack();
    // Opens the arrange panel; the filter panel flag is left alone.
    void presentFilters();
    void requestSearchFocus();
    void requestLoginFocus();

    // --- Presence and connection ----------------------------------------------------------

    // The user's choice of what the lists show, saved as the preference. Everything cannot be
    // chosen while the server is unreachable (or the user works offline).
    void setPresence(CatalogPresence presence);
    // Saves the setting, schedules the replay policy and (when still online then) the sending
    // of pending progress, emits storeChanged(), and switches the lists to this computer's
    // books (going offline) or back to the saved choice (going online) when it was switched
    // automatically.
    void setWorkOffline(bool on);
    // Saves the setting and emits storeChanged(); the presence is re-evaluated at the next
    // connection read.
    void setAutoSwitchToOnDevice(bool on);

    // "Off", "On" or "On · up to date".
    void refreshProgressStatus();
    // Lets the coordinator replay pending progress exactly while signed in, with progress
    // sync on and not working offline.
    QCoro::Task<void> updateProgressReplayPolicy();
    // Brings the replay policy up to date, then asks the coordinator to send pending progress
    // under the same conditions.
    QCoro::Task<void> retryPendingProgress();

    // --- Production wiring ------------------------------------------------------------------

    // Builds the application's object graph over `environment`, in this order: the HTTP
    // service; the account store and the saved account, read once; the keychain token store;
    // the session; the catalogue cache, or none when it cannot be opened (the store then works
    // without an offline cache); the repository with the downloaded-books store; the display
    // preferences; the progress-sync coordinator with its snapshot store, KOReader-sync client
    // and outbox; the reading history. The repository and the coordinator share the one
    // service and the one session. Starts no work and contacts nothing.
    static std::unique_ptr<CatalogStore> production(CatalogEnvironment environment);
    // Moves a refresh token that older versions kept in the token files into the keychain,
    // for the saved account, so that the session's first read finds it there. A failure is
    // dropped; each store keeps what it held when the move stopped. Runs once: later calls
    // wait for the first one to end. start() awaits it before the session is first used.
    // Does nothing for a store that production() did not build.
    QCoro::Task<void> prepare();

    // --- Progress-sync switches -------------------------------------------------------------

    // Saves the mode, mirrors it in progressSyncEnabled, brings the replay policy and the
    // status up to date and, when sync is on, signed in and not working offline, prepares the
    // server's KOReader-sync profile and sends what is queued. When preparing fails the status
    // reads "On · reconnect required" and lastError tells why; nothing queued is sent then.
    QCoro::Task<void> setProgressSyncMode(ProgressSyncMode mode);
    // setProgressSyncMode with "jump" for true and "off" for false.
    QCoro::Task<void> setProgressSyncEnabled(bool on);

Q_SIGNALS:
    // A change of the store as a whole (the connection settings).
    void storeChanged();

protected:
    // Copies the session's connection state and applies the automatic switch to this
    // computer's books while the server cannot be reached, and back once it can. The saved
    // presence is never written here.
    void syncConnectionState();
    // Republishes `books` from the loaded pages: ascending page order, the first copy of a
    // book wins (and is recorded in the lookup), the author order when sorting by author, and
    // only this computer's books while that presence is shown.
    void rebuildBooks();
    // Drops the book page's detail when it belongs to another book.
    void clearDetail(qint64 unlessBookID);

    // The fixed collaborators.
    std::shared_ptr<CatalogRepository> m_repository;
    std::shared_ptr<BookCache> m_bookCache;
    std::shared_ptr<VellacorAccountStore> m_accountStore;
    std::shared_ptr<DisplayPreferences> m_displayPreferences;
    std::shared_ptr<ProgressSyncCoordinator> m_progressSync; // may be absent
    std::shared_ptr<ReadingHistoryStore> m_readingHistory;
    std::shared_ptr<Clock> m_clock;
    VellacorLoginPrefill m_loginPrefill;

    // Bookkeeping shared by the operations; not published.

    // The store itself switched the presence to this computer's books (server unreachable or
    // working offline); the saved presence still holds the user's choice.
    bool m_autoPresenceOverlay = false;
    bool m_didStart = false;
    CatalogScope m_baseScope = CatalogScope::all();
    QString m_currentCollectionTitle = QStringLiteral("All Books");
    // The loaded pages of the current list by page number (kept in ascending order).
    std::map<qint64, std::vector<BookSummary>> m_bookPages;
    qint64 m_nextBookPage = 0;
    // Renewed by every first-page load; a page is applied only while it is unchanged.
    QUuid m_loadGeneration;
    std::optional<BookQuery> m_activeBookQuery;
    qint64 m_authorPage = 0;
    qint64 m_seriesPage = 0;
    QHash<QString, qint64> m_seriesBookPages;
    // Every summary met so far; answers summary() and completes details.
    QHash<qint64, BookSummary> m_bookLookup;
    QSet<QString> m_failedCovers;
    QHash<qint64, QString> m_coverRevisions;
    std::optional<VellacorAccount> m_pendingProgressAccount;
    // The last link of the chain of outbox writes.
    std::optional<SharedTask<void>> m_progressPersistenceTask;
    // The delayed send of the pending position and what cancels it.
    std::optional<SharedTask<void>> m_progressReportTask;
    CancellationSource m_progressReportCancel;
    struct PendingProgress {
        BookDetail detail;
        ReadingProgressUpdate update;
    };
    std::optional<PendingProgress> m_pendingProgress;
    struct NetworkDetailLoad {
        qint64 bookID = 0;
        Timestamp at = 0;
    };
    std::optional<NetworkDetailLoad> m_lastNetworkDetailLoad;
    qint64 m_detailLoadToken = 0;
    // Running downloads per book (a book may be downloaded by two callers at once).
    QHash<qint64, int> m_activeDownloads;

private:
    // The work that follows a change of the work-offline setting, run after the change.
    static QCoro::Task<void> afterWorkOfflineChange(QPointer<CatalogStore> store);

    // --- Production wiring: what production() made beyond the collaborators ----------------

    class Wiring;
    // A child object, so that it is released after the collaborators that use it (the network
    // above all). Null for a store built directly.
    Wiring *m_wiring = nullptr;
};

} // namespace tobrin
