#pragma once

#include "library/BookCache.h"
#include "library/CatalogRepository.h"
#include "library/ReadingHistoryStore.h"
#include "model/BookQuery.h"
#include "model/CatalogLinkVisual.h"
#include "model/CatalogScope.h"
#include "model/PagedResult.h"
#include "model/ReadingProgressUpdate.h"
#include "server/VellacorAccountStore.h"
#include "store/CatalogEnvironment.h"
#include "store/CatalogRoute.h"
#include "store/CatalogStoreState.h"
#include "store/DeviceStorage.h"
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

class QTimer;

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tobrin {

class CatalogOwedAnswers;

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
    // False while working offline; otherwise whether the state is checking, connected or a
    // server error.
    bool isServerReachable() const;
    CatalogLinkVisual linkVisual() const;
    QString connectionDetailLine() const;
    QString connectionHostLabel() const;
    QString onDeviceSidebarCaption() const;
    // The caption for `count` books on this device, with "readable now" while the server is away
    // or the user works offline.
    static QString onDeviceCaption(qint64 count, bool readableNow);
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
    // (and in All Books opens All Books afresh: a new generation and its own first page).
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

    // --- Books on this device: the on-device list, downloads, pins and storage ---------------

    // Builds the "On This Device" collection from the downloaded books (see the .cpp).
    QCoro::Task<void> loadOnDeviceCollection();
    // Restores the downloaded and pinned sets, the opening times and the lookup entries of the
    // history's books from their cached details. Asks the server nothing.
    QCoro::Task<void> syncLocalLibraryState();
    // Re-reads the downloaded and pinned books; both sets are published even when unchanged.
    QCoro::Task<void> refreshDownloadState();
    // Downloads the book's readable edition unless it is here or already downloading.
    QCoro::Task<void> downloadBook(qint64 bookID);
    // Downloads the book when needed, then pins it; a failed download pins nothing.
    QCoro::Task<void> pinBook(qint64 bookID);
    QCoro::Task<void> unpinBook(qint64 bookID);
    // Deletes the book's files and history entry, unless a reader shows it.
    QCoro::Task<void> removeDownload(qint64 bookID);
    // Deletes every download that is not pinned, not open in a reader and not downloading.
    QCoro::Task<void> removeUnpinnedDownloads();
    // Forgets every cover in memory, deletes the thumbnail files and reloads the covers in view.
    QCoro::Task<void> clearCoverCache();
    QCoro::Task<DeviceStorageSnapshot> deviceStorageSnapshot();
    // A download of the book starts or ends (each download of a book counts; the progress entry
    // goes when the last one ends).
    void beginReaderDownload(qint64 bookID);
    void endReaderDownload(qint64 bookID);
    // The progress function of one book's download. It may be called from any thread; each
    // report is published on the GUI thread, clamped to 0...1 (not a number gives 0), while a
    // download of the book runs, and dropped once the store is gone.
    DownloadProgress downloadReporter(qint64 bookID);

    // --- Book detail and covers -----------------------------------------------------------

    // The key of a cover's tint and failure record: "<book id>:<revision>" (e.g. "42:none").
    static QString coverKey(qint64 bookID, const QString &revision);
    // Shows the book's cached detail at once (unless `forceNetwork`), then the server's while no
    // newer detail load started; a failure re-reads the connection state and is shown only when
    // the page does not show this book's detail. The pinned books are read again meanwhile, so
    // that the page shows the pin as the pin list holds it now.
    QCoro::Task<void> loadDetail(qint64 bookID, bool forceNetwork);
    // Loads one cover thumbnail into covers() and its tint into coverTints(); a cover already
    // loaded at that revision, or one that failed before, costs no request.
    QCoro::Task<void> loadCover(qint64 bookID, QString revision);
    // The books' rows left the screen: their covers still waiting to download go behind every
    // other waiting cover, until loadCover() asks for them again.
    void coversLeftView(const QList<qint64> &bookIDs);
    // The covers of the first 24 listed books, one after another, when the preference allows.
    QCoro::Task<void> prefetchVisibleCovers();

    // --- Progress check and conflict answers -------------------------------------------------

    // A server detail of the book shown less than this many seconds ago is checked as it is.
    static constexpr double kDetailFreshness = 15.0;
    // Compares the book's local and remote positions. In jump mode a remote position further
    // along is accepted at once and returned; otherwise the result is published for the prompt.
    QCoro::Task<std::optional<double>> checkProgress(qint64 bookID);
    // "Continue from Vellacor": adopts the remote position of the published result.
    QCoro::Task<void> acceptRemoteProgress(qint64 bookID);
    // "Keep this device": starts the work that makes this device's position win and returns.
    void keepLocalProgress();

    // Who shows a progress result with its conflict prompt (the book page, a reader window), as
    // the answers to the prompt reach it. Each function answers for an owner that has gone as
    // well: `shows` is false then, and the other two do nothing.
    struct ProgressPrompt {
        // Whether the owner still shows this result.
        std::function<bool(const ProgressCheckResult &)> shows;
        // Takes the result (and so the prompt) away.
        std::function<void()> clear;
        // Shows a failure in the owner's error line.
        std::function<void(const QString &)> fail;

        // The prompt of an owner that publishes progressResult and lastError itself.
        template<typename Owner>
        static ProgressPrompt of(QPointer<Owner> owner)
        {
            return ProgressPrompt{
                [owner](const ProgressCheckResult &shown) { return owner && owner->progressResult() == shown; },
                [owner] {
                    if (owner)
                        owner->setProgressResult(std::nullopt);
                },
                [owner](const QString &message) {
                    if (owner)
                        owner->setLastError(message);
                },
            };
        }
    };
    // The keep-local work of every prompt, on what was captured when the user chose: a conflict
    // stored in the outbox is resolved through the coordinator (online with sync on only);
    // otherwise this device's position is queued again and sent as the user's choice. The
    // result is cleared only while `account` is still signed in and the prompt still shows
    // `result`; the work stops once another account is signed in.
    // Reads which books have a position waiting in the outbox, for shownProgress; one read at a
    // time, and one more when asked again meanwhile.
    static QCoro::Task<void> followWaitingPositions(QPointer<CatalogStore> store);
    static QCoro::Task<void> keepLocalPosition(QPointer<CatalogStore> store, ProgressPrompt prompt,
                                               VellacorAccount account, ProgressCheckResult result,
                                               std::shared_ptr<ProgressSyncCoordinator> coordinator, BookDetail detail);
    // --- Reader bookkeeping, the outbox-write chain and the in-catalogue reader --------------

    // Waits the given time; ends early when the token is cancelled (with or without throwing).
    using ProgressSleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)>;
    // The pause between the in-catalogue reader's last position and its send.
    static constexpr std::chrono::milliseconds kProgressReportDelay{10'000};

    std::shared_ptr<CatalogRepository> repository() const { return m_repository; }
    std::shared_ptr<BookCache> bookCache() const { return m_bookCache; }
    // Absent when the store was built without progress sync.
    std::shared_ptr<ProgressSyncCoordinator> progressSync() const { return m_progressSync; }
    // Replaces the wait before a delayed progress send (sleepFor by default).
    void setProgressSleeper(ProgressSleeper sleeper);

    // Records the opening time in lastOpenedByBookID and, when signed in, in the reading history.
    void markOpened(qint64 bookID, Timestamp at);
    // For the reader windows: the store's clock, and recording a loaded book in the lookup that
    // summary() answers from.
    std::shared_ptr<Clock> clock() const { return m_clock; }
    void rememberSummary(const BookSummary &book);
    // A position this computer now holds for the book (read to, or taken from the server), taken
    // now; `queued` when it was written to the outbox to be sent. Every screen shows it at once
    // in place of an older figure (shownProgress); the summaries and the detail keep the
    // server's.
    void applyLocalProgress(qint64 bookID, double fraction, bool queued = false);
    // Why the book's reading position is not being synced, in one sentence; none while it is
    // (or can be) sent.
    std::optional<QString> progressSyncBlock(qint64 bookID) const;
    // Why the book's progress could not be checked (no detail to check against: the server
    // away and none cached), for the book page to say in its progress area; none once a check
    // of the book got that far. It is never an alert.
    std::optional<QString> progressCheckNote(qint64 bookID) const;
    // The coordinator while progress sync is on, an account is signed in and the user works
    // online; otherwise none. Does not wait.
    std::shared_ptr<ProgressSyncCoordinator> ensureReaderProgressSync() const;

    // Adds one outbox write to the chain shared by every reader and returns it; the returned
    // task is the chain's new tail before this returns. The write waits for the previous one,
    // writes nothing unless `queuedAccount` is still the signed-in account and a coordinator
    // exists, and reports a failure (never a cancellation) to `onFailure` (a reader window's
    // bar), or in lastError (the catalogue window's alert) without one or when `onFailure`
    // returns false (the window has closed meanwhile: its last place is still lost).
    // The task never fails and is never cancelled.
    SharedTask<void> enqueueReaderProgress(BookDetail detail, ReadingProgressUpdate update,
                                           std::optional<VellacorAccount> queuedAccount,
                                           std::function<bool(const QString &)> onFailure = {});
    // The chain's tail: the newest outbox write of any reader, none before the first.
    const std::optional<SharedTask<void>> &progressPersistenceTask() const { return m_progressPersistenceTask; }
    // Finishes when every outbox write started so far (and any started while waiting) has
    // ended; never throws. The quit wait awaits it.
    QCoro::Task<void> progressWrites();

    // Opens the book in the reader shown inside the catalogue window (see the .cpp). Cancelling
    // `cancel` (the reader screen was left) stops the opening silently; nothing is published.
    QCoro::Task<void> openReader(qint64 bookID, CancellationToken cancel = {});
    // Pushes the reader route for the book and records the book in the lookup.
    void presentReader(const BookSummary &book);
    // Sends the pending position at once and closes the in-catalogue reader.
    void closeReader();
    // A position of the in-catalogue reader; kept only while bookDetail is that book, an account
    // is signed in and a coordinator exists: written to the outbox at once, sent after
    // kProgressReportDelay (a newer position restarts the wait).
    void reportEpubProgress(qint64 bookID, EpubProgressPayload payload);
    void reportPdfProgress(qint64 bookID, PdfProgressPayload payload);
    // The in-catalogue reader's EPUB page mapped its locations; `total` is the last (the first
    // is 0). From then on its check counts one location on as ahead, and an answer that came
    // before them is weighed again while the reader has not moved from where the book opened.
    void setEpubLocationTotal(qint64 bookID, qint64 total);
    // The in-catalogue reader's PDF is open with `pages` pages: from then on its check counts
    // one page on as ahead.
    void setPdfPageCount(qint64 bookID, qint64 pages);
    // Cancels the wait and sends the pending position at once, without waiting for the send.
    void flushReadingProgress();
    // The delayed send of the in-catalogue reader's last position, for tests and the quit wait.
    const std::optional<SharedTask<void>> &progressReportTask() const { return m_progressReportTask; }

    // --- Start-up, sign-in, sign-out and connection ---------------------------------------

    // Once per process: this computer's books and the replay policy; with a saved account the
    // cached navigation and first page, then the session restore, pending progress and the
    // server's navigation and first page. All Books, its order and its pages are left out once
    // the user has opened another collection or chosen another order meanwhile.
    QCoro::Task<void> start();
    // Signs in and loads the catalogue from the server; a failure ends in lastError.
    QCoro::Task<void> signIn(QString host, QString username, QString password);
    // Whether a sign-in waits for the server's answer (storeChanged() announces a change).
    bool isSigningIn() const { return m_signInCancel.has_value(); }
    // Gives up the sign-in waiting for the server's answer: nothing is signed in and nothing
    // is said; the form is as it was before.
    void cancelSignIn();
    // Stops progress reporting (the last position still reaches the outbox), purges the
    // account's server data and clears the account's state.
    QCoro::Task<void> signOut();
    // Restores the session; whether the state is then connected. False while working offline.
    QCoro::Task<bool> testConnection();
    // Reloads the navigation, sends pending progress and reloads what is shown.
    QCoro::Task<void> refresh();
    // Reloads what is shown from the server: the book page's detail, the on-device list, the
    // listed collection's first page, or else the section afresh.
    QCoro::Task<void> reloadShown();
    // refresh() unless working offline.
    QCoro::Task<void> checkConnection();
    // refresh() once started and while the catalogue can be browsed.
    QCoro::Task<void> refreshAfterForeground();

    // --- Sections and collections -----------------------------------------------------------

    // Shows the section with the path emptied, also when it is the active one.
    QCoro::Task<void> selectSection(CatalogSection section);
    // The screen of a section route came into view. `cancel` is cancelled when that screen
    // goes: nothing starts after that, and the book page it loads is abandoned.
    QCoro::Task<void> activateSection(CatalogSection section, CancellationToken cancel = {});
    // The screen of a collection route came into view; nothing for the collection listed.
    // `cancel` as for activateSection.
    QCoro::Task<void> activateCollection(CatalogCollectionRoute route, CancellationToken cancel = {});
    // Pushes a collection onto the path and loads it.
    QCoro::Task<void> openCollection(QString title, CatalogScope scope, BookSort defaultSort, SortDirection direction);
    // A sidebar library or shelf: All Books with the path emptied, then the collection.
    QCoro::Task<void> openSidebarCollection(QString title, CatalogScope scope, BookSort defaultSort,
                                            SortDirection direction);
    // A link of the book page: the section, then the collection above it (series in series order).
    QCoro::Task<void> navigateToRelated(CatalogSection section, QString title, CatalogScope scope);
    // Pushes the book's page; loads nothing.
    void openBook(const BookSummary &summary);

    // --- Book lists ------------------------------------------------------------------------

    // Which list of the filters toggleFilterValue() changes.
    enum class FilterList { readStatuses, fileTypes, categories, tags };

    // Why a row asks for the next page: it came into view (the user scrolled, the list changed
    // under it), or it is the last row on screen and is looked at again.
    enum class PageAsk { cameIntoView, stillInView };
    // A book row is on screen: the next page when it is one of the last ten loaded. After a
    // next page failed, nothing is asked until a pause has passed (longer after each failure
    // in a row), and then only by a row that comes into view; Try Again (retryNextPage) and the
    // connection coming back ask at once.
    QCoro::Task<void> loadMoreIfNeeded(qint64 visibleBookID, PageAsk ask = PageAsk::cameIntoView);
    // "Try Again" at the end of a list whose next page failed: that page once more, now.
    QCoro::Task<void> retryNextPage();
    // "Try Again" on a list that could not be loaded: its first page (the on-device list in
    // that section) once more.
    QCoro::Task<void> reloadList();
    QCoro::Task<void> applySearch(QString text);
    QCoro::Task<void> clearAppliedSearch();
    QCoro::Task<void> toggleReadStatus(QString status);
    QCoro::Task<void> toggleFilterValue(QString value, FilterList list);
    QCoro::Task<void> applyFiltersImmediately(BookFilters value);
    // The edited filters become the filters in force; the panel closes; the list reloads.
    QCoro::Task<void> applyDraftFilters();
    QCoro::Task<void> clearFilters();
    // Search and filters cleared, sort kept.
    QCoro::Task<void> resetArrange();
    QCoro::Task<void> updateSort(BookSort sort, SortDirection direction);
    // Sets what the search matches and loads what that kind shows.
    QCoro::Task<void> setSearchKind(CatalogSearchKind kind);

    // --- Indexes and rails -----------------------------------------------------------------

    QCoro::Task<void> loadMoreAuthorsIfNeeded(qint64 id);
    QCoro::Task<void> loadMoreSeriesIfNeeded(QString name);
    QCoro::Task<void> loadSeriesBooksIfNeeded(QString name);
    QCoro::Task<void> loadMoreSeriesBooksIfNeeded(QString seriesName, qint64 visibleBookID);
    // A book of a series' list: the series becomes the listed collection (its loaded books as
    // its pages) and the book's page is pushed above it.
    void openSeriesBook(const BookSummary &book, const QString &seriesName);
    // Up to `limit` (1 to 50 asked) books of the scope: the server's, else the cache's.
    QCoro::Task<std::vector<BookSummary>> previewBooks(CatalogScope scope, int limit);
    // Up to `limit` (1 to 100 asked) newest books: the server's, else the cache's.
    QCoro::Task<std::vector<BookSummary>> recentlyAddedBooks(int limit);
    // The books of a rail (the server's, else the cache's), and why the server did not give
    // them: its failure (not a cancellation), whether or not the cache stood in.
    struct RailBooks {
        std::vector<BookSummary> books;
        std::optional<QString> failure;
    };
    // previewBooks, with the server's failure to give them (a series' books say none: the
    // series list asks for its own again).
    QCoro::Task<RailBooks> previewRail(CatalogScope scope, int limit);
    // recentlyAddedBooks, with the server's failure to give them.
    QCoro::Task<RailBooks> recentlyAddedRail(int limit);
    // The books opened last, newest first, known to the lookup and readable (or downloaded).
    std::vector<BookSummary> continueReadingBooks(int limit) const;

    // Merges `incoming` into `existing` by key: a known key is replaced in its place, a new one
    // appended; an incoming list that repeats a key keeps the first place with the last row.
    template<typename T, typename KeyOf>
    static std::vector<T> merge(std::vector<T> existing, const std::vector<T> &incoming, KeyOf keyOf)
    {
        QHash<std::decay_t<decltype(keyOf(incoming.front()))>, std::size_t> positions;
        positions.reserve(qsizetype(existing.size() + incoming.size()));
        for (std::size_t i = 0; i < existing.size(); ++i)
            positions.insert(keyOf(existing[i]), i);
        for (const T &element : incoming) {
            const auto key = keyOf(element);
            const auto found = positions.constFind(key);
            if (found != positions.cend()) {
                existing[*found] = element;
            } else {
                positions.insert(key, existing.size());
                existing.push_back(element);
            }
        }
        return existing;
    }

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
    // A reading position was queued or a pass of sending ended: what the outbox holds for a
    // book (its blocked positions) may have changed.
    void progressQueueChanged();
    // A position of this computer's met another device's newer one, whichever send carried it
    // (a reader's report, a retry, the sends after working offline, "Keep this device"): it
    // waits for a choice. Said where the book is read.
    void progressConflictMet(const tobrin::VellacorAccount &account, qint64 bookID,
                             const tobrin::ProgressCheckOutcome &conflict);
    // The title of the collection shown changed.
    void collectionTitleChanged();
    // offlineOverlayActive() was assigned (before the presence it switches is published).
    void offlineOverlayActiveChanged();
    // The scope of the listed collection was assigned (the sidebar highlights its row).
    void baseScopeChanged();
    // The books listed are now another query's (another search, filters, order or collection),
    // not more or fresher rows of the same list: a view shows them from the top.
    void bookListReplaced();
    // The server answers again after it could not be reached: a screen that failed to load
    // what it shows asks for it again (the store does so itself for what it holds).
    void serverAnsweredAgain();
    // A rail the server did not give (the dashboard's, a book page's) is due to be asked for
    // again (after its pause, or with the server's return).
    void railsAskedAgain();

protected:
    void setCollectionTitle(const QString &title);
    // The scope of the listed collection, announced by baseScopeChanged().
    void setBaseScope(CatalogScope scope);
    // Copies the session's connection state and applies the automatic switch to this
    // computer's books while the server cannot be reached, and back once it can. The saved
    // presence is never written here.
    void syncConnectionState();
    // After a request that succeeded: reads the connection state again when the session's
    // differs from the one published (the server came back).
    void followConnection();
    // Whether a connection state means the server is there to answer: checking, connected,
    // or a server error (an answer of its own, not an absent server).
    static bool answers(const ConnectionState &state);
    void setOfflineOverlay(bool on);
    // Section and collection changes show everything again, unless the store itself switched
    // to this device's books (the server is unreachable or the user works offline).
    void returnToEverything();
    // Republishes `books` from the loaded pages: ascending page order, the first copy of a
    // book wins (and is recorded in the lookup), the author order when sorting by author, and
    // only this computer's books while that presence is shown.
    void rebuildBooks();
    // Adds the books of `page`, a page just loaded after every other, at the end of `books`
    // (leaving out books listed already), when the list is still the pages in order as
    // rebuildBooks made it; otherwise rebuilds.
    void appendBookPage(qint64 page);
    // Whether a book passes the filters and search in force, as this computer judges them
    // (read status, library, genres, tags and search; not file types).
    bool passesLocalFilters(const BookSummary &row) const;
    // The downloaded books not in `listed` that pass the filters and search in force, in
    // ascending id order: their summaries from the lookup, else the cached detail, else a
    // stand-in (whose books `standIns`, when given, receives). Asks nothing but the cache.
    std::vector<BookSummary> downloadedBooksBeyond(const QSet<qint64> &listed, QSet<qint64> *standIns = nullptr) const;
    // A downloaded book that nothing here knows: only its number ("Book 196"), no authors, no
    // cover. Shown in its place until the server names it, never remembered as its summary.
    static BookSummary standInSummary(qint64 bookID);
    // The books about to be shown under a stand-in name: their names are owed, asked of the
    // server after the pause while it answers, or once it answers again.
    void oweNames(const QSet<qint64> &bookIDs);
    // Asks the server for the books shown under a stand-in name and shows their names.
    static QCoro::Task<void> nameStandIns(QPointer<CatalogStore> store);
    // Whether the list shown is every book of its scope on this computer (the whole catalogue
    // or a library shown with this computer's books only), not the pages loaded so far.
    bool listsEveryDownload() const;
    // Whether the list shows this computer's books in place of the server's: only those are
    // shown and the server is away, or the user works offline.
    bool showsDownloadsInPlace() const;
    // Drops the book page's detail, and why it failed, when it belongs to another book.
    void clearDetail(qint64 unlessBookID);

    // --- Book lists, indexes and navigation data (protected steps) ---------------------------

    QCoro::Task<void> applySection(CatalogSection section, bool updatePath, CancellationToken cancel = {});
    QCoro::Task<void> ensureSectionLoaded(CatalogSection section);
    // New generation, no search or filters, title ascending, both panels closed.
    void resetTransientQuery();
    QCoro::Task<void> loadCachedNavigation();
    QCoro::Task<void> refreshNavigation();
    // Page 0 of the current query under a fresh generation (the on-device section builds its
    // own list): the cache first, then (with `network`, not working offline) the server.
    QCoro::Task<void> loadFirstPage(bool network, CancellationToken cancel = {});
    QCoro::Task<void> loadNextBookPage();
    // A next page of the list shown failed (or, working offline, the cache lacks it): held back
    // for the pause that follows the failures in a row so far; `message` is said at the list's end.
    void holdNextPage(std::optional<QString> message);
    // Lets the next page be asked for at once (Try Again, the connection coming back).
    void releaseNextPage();
    bool nextPageHeld(PageAsk ask) const;
    // Arms or stops the check of a server that cannot be reached, after a new connection state.
    void watchForServer();
    static QCoro::Task<void> checkServerAgain(QPointer<CatalogStore> store);
    // The one way a page of books enters the store, under the page number it was asked for.
    void apply(const PagedResult<BookSummary> &result, int page, bool cached);
    // The server's first page of the list shown, in place of the one held.
    void mergeFirstPage(const PagedResult<BookSummary> &result);
    // Whether a page held has rows, shown or (while only this device's books are) hidden.
    bool holdsPagedRows() const;
    // Asks the server again for `pages` of the list loaded under `generation` and `query`, in
    // order, each in the place of the rows it held; stops once that list is no longer shown.
    static QCoro::Task<void> askHeldPagesAgain(QPointer<CatalogStore> store, QUuid generation, BookQuery query,
                                               std::vector<qint64> pages);
    QCoro::Task<void> loadAuthorsPage(int page, bool reset);
    QCoro::Task<void> loadSeriesPage(int page, bool reset);
    QCoro::Task<void> loadSeriesBookPage(QString name, int page, bool reset);
    void applyAuthors(const PagedResult<AuthorSummary> &result, bool reset);
    void applySeries(const PagedResult<SeriesSummary> &result, bool reset);
    void applySeriesBooks(const PagedResult<BookSummary> &result, const QString &name, bool reset);
    QCoro::Task<void> refreshFilterOptions();
    QCoro::Task<void> refreshShelves();
    QCoro::Task<void> refreshMagicShelves();
    QCoro::Task<void> refreshCatalogBookCount();
    QCoro::Task<void> refreshUnshelvedCount();
    // The server's libraries followed by those only the library facets name, counts filled in.
    void adoptLibraries(std::vector<LibrarySummary> libraries);
    // What sign-out clears of the account's state (sign-in to another account clears it too).
    void clearAccountState();
    // The account the account-bound state belongs to (kept across sign-out).
    std::optional<VellacorAccount> boundAccount() const;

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
    // The ids of the books listed from the pages, and the `booksRevision` of that list; the
    // list has changed otherwise since when the revisions differ.
    QSet<qint64> m_pagedBookIDs;
    quint64 m_pagedBooksRevision = ~quint64(0); // none yet
    qint64 m_nextBookPage = 0;
    // Counts the next-page loads started: loadingMore belongs to the newest, so that an older one
    // ending (its list reloaded meanwhile) never clears it under a load still running.
    quint64 m_nextPageLoads = 0;
    // Renewed by every first-page load; a page is applied only while it is unchanged.
    QUuid m_loadGeneration;
    // Raised whenever another collection or order is chosen (every reset of the query and
    // every sort change): start() applies its defaults and loads its pages only while it is
    // the value start() began with, so that it never overrides what the user opened meanwhile.
    quint64 m_navigationGeneration = 0;
    std::optional<BookQuery> m_activeBookQuery;
    // The list (its load generation) whose next page is held back, and until when.
    struct NextPageHold {
        QUuid generation;
        Timestamp until = 0;
    };
    std::optional<NextPageHold> m_nextPageHold;
    // Next pages failed in a row; the pause after the last one grows with them.
    int m_nextPageFailuresInRow = 0;
    // While the server cannot be reached, it is asked again after a pause that grows with the
    // checks made in a row, so that its return is noticed without the user doing anything.
    QTimer *m_serverCheck = nullptr;
    int m_serverChecksInRow = 0;
    qint64 m_authorPage = 0;
    qint64 m_seriesPage = 0;
    QHash<QString, qint64> m_seriesBookPages;
    // Every summary met so far, as received; answers summary() and completes details.
    QHash<qint64, BookSummary> m_bookLookup;
    // Downloaded books shown under a stand-in name, and those whose names the server still owes.
    QSet<qint64> m_standInIDs;
    QSet<qint64> m_standIns;
    // Downloaded books the server says it has not (for this account): their stand-in stays.
    QSet<qint64> m_unnamedOnServer;
    // The book whose progress could not be checked, and why (said on its page, never in an alert).
    struct UncheckedProgress {
        qint64 bookID = 0;
        QString reason;
    };
    std::optional<UncheckedProgress> m_uncheckedProgress;
    // Records (or, with none, clears) why the book's progress could not be checked, and
    // announces a change as a change of what the outbox holds for it.
    void noteUncheckedProgress(qint64 bookID, std::optional<QString> reason);
    bool m_readingWaitingPositions = false;
    bool m_waitingPositionsStale = false;
    QSet<QString> m_failedCovers;
    // What the screens and the sidebar show in place of the server's answer, asked for again
    // once it answers (a child of the store, made in its constructor).
    CatalogOwedAnswers *m_owedAnswers = nullptr;
    // Cover keys whose bytes are in `covers` without their tint yet (decoding, or dropped when
    // a refresh overtook it).
    QSet<QString> m_untintedCovers;
    QHash<qint64, QString> m_coverRevisions;
    std::optional<VellacorAccount> m_pendingProgressAccount;
    // The last link of the chain of outbox writes.
    std::optional<SharedTask<void>> m_progressPersistenceTask;
    // The delayed send of the pending position and what cancels it.
    std::optional<SharedTask<void>> m_progressReportTask;
    CancellationSource m_progressReportCancel;
    // What cancels the sign-in waiting for the server's answer, while there is one.
    std::optional<CancellationSource> m_signInCancel;
    struct PendingProgress {
        BookDetail detail;
        ReadingProgressUpdate update;
    };
    std::optional<PendingProgress> m_pendingProgress;
    // The in-catalogue reader: whether it opened at this computer's own position, whether it
    // moved since, its EPUB's last location once known, and an up-to-date answer of its check
    // with the location total it was weighed with.
    struct UnsettledReaderCheck {
        ProgressCheckResult result;
        quint64 epoch = 0;
        std::optional<qint64> placeCount;
    };
    bool m_readerStartsFromOwnPosition = false;
    bool m_readerMoved = false;
    std::optional<qint64> m_readerLocationTotal;
    std::optional<qint64> m_readerPageCount;
    std::optional<UnsettledReaderCheck> m_unsettledReaderCheck;
    struct NetworkDetailLoad {
        qint64 bookID = 0;
        Timestamp at = 0;
    };
    std::optional<NetworkDetailLoad> m_lastNetworkDetailLoad;
    qint64 m_detailLoadToken = 0;
    // Running downloads per book (a book may be downloaded by two callers at once).
    QHash<qint64, int> m_activeDownloads;

    // --- Downloads ---------------------------------------------------------------------------

    // Loads the detail and downloads its readable edition, reporting a failure in lastError.
    QCoro::Task<void> ensureDownloaded(qint64 bookID);
    // Re-reads the pinned books and publishes them when they changed, unless the account
    // changed meanwhile.
    QCoro::Task<void> refreshPins();
    // Writes a pin and publishes the pinned books, unless the account changed meanwhile.
    static QCoro::Task<void> setPinnedAndPublish(QPointer<CatalogStore> store, std::shared_ptr<BookCache> cache,
                                                 VellacorAccount owner, qint64 bookID, bool pinned, quint64 epoch);
    // loadDetail, asking the server only when `serverAllowed` (working offline reads the cache
    // alone, unless the user's own request needs the server).
    QCoro::Task<void> fetchDetail(qint64 bookID, bool forceNetwork, bool serverAllowed);
    // One progress report, on the GUI thread.
    void applyDownloadReport(qint64 bookID, double fraction);
    // A removed book leaves the opening times and the account's reading history.
    void forgetOpening(qint64 bookID);
    // The account whose downloads the book cache keeps: the session's.
    std::optional<VellacorAccount> downloadsAccount() const { return m_repository->account(); }

    // --- The in-catalogue reader's progress pipeline ----------------------------------------

    // Records the position as pending, chains its outbox write and restarts the delayed send.
    void scheduleProgress(ReadingProgressUpdate update);
    // Waits for the chain, forgets the pending position when it is still this one, and asks the
    // coordinator to send when the account is the one it was queued under and sync may run.
    QCoro::Task<void> sendProgress(BookDetail detail, ReadingProgressUpdate update);
    // Cancels the delayed send (sign-out and flush call it); the field keeps the cancelled task.
    void cancelProgressReport();
    // After opening: checks the remote position and, in jump mode, moves the open reader there.
    QCoro::Task<void> applyRemoteProgressIfAhead(qint64 bookID);
    // An answer the check called up to date, weighed against the place the in-catalogue reader
    // opened at (readerCheckDecision): followed or asked when it is further on; otherwise kept
    // while the reader has not moved, to be weighed again once the book's locations are known.
    static QCoro::Task<void> settleReaderCheck(QPointer<CatalogStore> store, ProgressCheckResult result, quint64 epoch);
    // Settles the kept answer again when the EPUB's location total is newer than it was weighed with.
    void weighUnsettledReaderCheck();
    // Forgets what the in-catalogue reader's check kept (a new session, a move, the close).
    void resetReaderCheck(bool moved);
    // The delayed send after the position's write and the pause, and the flush's send; both
    // hold the store weakly.
    static QCoro::Task<void> sendAfterPause(QPointer<CatalogStore> store, SharedTask<void> write,
                                            ProgressSleeper sleeper, CancellationToken cancel,
                                            std::optional<VellacorAccount> account, BookDetail detail,
                                            ReadingProgressUpdate update);
    static QCoro::Task<void> sendNow(QPointer<CatalogStore> store, BookDetail detail, ReadingProgressUpdate update);
    ProgressSleeper m_progressSleeper;

    // Lists and sign-in bookkeeping.

    // Raised by every sign-in and sign-out; work that started under another value drops its
    // result and its failure.
    quint64 m_accountEpoch = 0;
    // The account the account-bound state belongs to, once a sign-in or sign-out set it;
    // before that, the account the store was made with.
    std::optional<VellacorAccount> m_accountBoundTo;

private:
    // The work that follows a change of the work-offline setting, run after the change.
    static QCoro::Task<void> afterWorkOfflineChange(QPointer<CatalogStore> store);
    // Back online: what is on screen from the server (covers included), then the navigation.
    static QCoro::Task<void> reloadAfterGoingOnline(QPointer<CatalogStore> store);
    // Hands the page's server positions to the coordinator unless the account changed.
    static QCoro::Task<void> rememberServerProgress(QPointer<CatalogStore> store,
                                                    std::shared_ptr<ProgressSyncCoordinator> coordinator,
                                                    std::vector<BookSummary> books, quint64 epoch);
    static QCoro::Task<void> prefetchCoversLater(QPointer<CatalogStore> store);
    // The first `wanted` books of the query's first page for a rail: the server's (unless
    // working offline), else the cache's; each joins the book lookup. Empty for an account
    // that changed meanwhile. A rail the server did not give is owed: railsAskedAgain() follows
    // after its pause and with the server's return.
    QCoro::Task<RailBooks> railBooks(BookQuery query, std::size_t wanted);
    // The server answers again: what failed on the screen shown (a list's first page, an
    // index, the book page) is asked for once more, unless it is being loaded already.
    static QCoro::Task<void> askAgainForWhatFailed(QPointer<CatalogStore> store);
    // One page of an index (authors or series): the cache's copy, then (online) the server's; a
    // failure is shown only while the index is empty, an answer for an earlier account is dropped.
    template<typename Entry>
    QCoro::Task<void>
    loadIndexPage(int page, bool reset, std::optional<PagedResult<Entry>> (CatalogRepository::*cached)(int, int) const,
                  QCoro::Task<PagedResult<Entry>> (CatalogRepository::*fetch)(int, int, CancellationToken),
                  void (CatalogStore::*apply)(const PagedResult<Entry> &, bool),
                  const std::vector<Entry> &(CatalogStoreState::*shown)() const);
    // One shelf list: the cache's copy while none is shown, then (online) the server's; a failure
    // keeps what is shown, an answer for an earlier account is dropped.
    template<typename List>
    QCoro::Task<void> refreshShelfList(bool noneShown, std::optional<List> (CatalogRepository::*cached)() const,
                                       QCoro::Task<List> (CatalogRepository::*fetch)(CancellationToken),
                                       void (CatalogStoreState::*publish)(List));

    // --- Production wiring: what production() made beyond the collaborators ----------------

    class Wiring;
    // A child object, so that it is released after the collaborators that use it (the network
    // above all). Null for a store built directly.
    Wiring *m_wiring = nullptr;
};

} // namespace tobrin
