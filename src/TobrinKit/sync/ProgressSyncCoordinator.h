#pragma once

#include "model/BookDetail.h"
#include "model/BookFile.h"
#include "model/ReadingProgressUpdate.h"
#include "model/VellacorAccount.h"
#include "model/VellacorError.h"
#include "server/VellacorServing.h"
#include "server/VellacorSession.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/KeyedFlights.h"
#include "support/OffThread.h"
#include "support/SharedTask.h"
#include "sync/FileProgressOutbox.h"
#include "sync/KOSyncClient.h"
#include "sync/KOSyncCredentials.h"
#include "sync/ProgressCheckResult.h"
#include "sync/ProgressChoiceError.h"
#include "sync/ProgressDecisions.h"
#include "sync/ProgressOutboxEntry.h"
#include "sync/ProgressOutboxKey.h"
#include "sync/ProgressSnapshot.h"
#include "sync/ProgressSnapshotStoring.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tobrin {

// Keeps each book's reading position in step between this device, the server's own progress
// interface and its KOReader-sync endpoint, for whichever account is signed in.
//
// Every reported position goes into the outbox at once (queue); it leaves the device only
// through a retry pass (retryPending, while replay is switched on), through report, or when the
// user keeps the local position in a conflict. A delivery re-reads the book, refuses an entry
// whose edition changed, turns it into a conflict when the remote position moved by more than
// conflictDelta since it was last seen, sends it, acknowledges it and, for a PDF edition with a
// document digest, mirrors it to KOReader-sync (after configure() when no credentials are held
// for the account, as after a restart on a machine without a keychain; the mirror's failure is
// logged and dropped). Credentials the KOReader-sync endpoint refuses are set up again once from
// the server's profile and the request is made once more; a refusal that stands is that
// endpoint's alone (KOSyncError), never the session's, and the server's own figure stands in
// for the record. A failed delivery is recorded on its entry:
// a transient failure waits 5 seconds, doubling up to 300, anything else blocks the entry.
// The decisions themselves are the pure functions of ProgressDecisions.h.
//
// Lives on the GUI thread; every operation is a coroutine on it, and each await lets other
// operations run, so every state check that follows an await is made after it. The account is
// not part of the state: each operation reads the session's account and keys everything by it;
// a result obtained for an account that is no longer signed in is dropped.
//
// Every change to the outbox or the snapshot file is synced to disk, and a reader queues a
// position on every turned page, so the changes run on a writer thread of the coordinator's
// own: one thread, so that they reach the files in the order they were asked for.
//
// The coordinator must outlive the operations started on it. The single retry timer holds it
// only weakly: a timer that wakes after the coordinator is gone does nothing.
class ProgressSyncCoordinator final {
public:
    // Two fractions that differ by at most this are the same position.
    static constexpr double conflictDelta = kProgressConflictDelta;

    using DeviceID = std::function<QString()>;
    // Waits the given time; ends early with CancellationError when the token is cancelled.
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)>;

    // `deviceID` defaults to TobrinDevice::id(), `sleeper` to sleepFor. Does no other work.
    ProgressSyncCoordinator(std::shared_ptr<VellacorServing> service, std::shared_ptr<VellacorSession> session,
                            std::shared_ptr<ProgressSnapshotStoring> store, std::shared_ptr<KOSyncClient> client,
                            DeviceID deviceID, std::shared_ptr<FileProgressOutbox> outbox,
                            std::shared_ptr<Clock> clock = Clock::system(), Sleeper sleeper = {});
    ~ProgressSyncCoordinator();

    ProgressSyncCoordinator(const ProgressSyncCoordinator &) = delete;
    ProgressSyncCoordinator &operator=(const ProgressSyncCoordinator &) = delete;

    // Makes sure the signed-in account has KOReader-sync credentials and returns them: the
    // stored ones, or those of the server's profile (created when the server has none), after
    // switching the server's sync and web-reader bridge on where they are off.
    QCoro::Task<KOSyncCredentials> configure();
    // Switches the server's web-reader bridge on when its profile says it is off.
    QCoro::Task<void> ensureWebReaderBridge();

    // Compares the book's last known local position with the remote one. A stored conflict of
    // the book's edition is answered first, with the server's figure of the moment read for it
    // (as a delivery reads it): the conflict is kept with that figure and its device, or settled
    // as the server's, asking nothing, when the server now stands where this computer does;
    // when that figure cannot be read, the conflict answers as it was stored. One page on counts as
    // ahead where the book's size is known: a PDF's pages once a reader of this computer opened
    // it (rememberPdfPageCount) or from the position read in it, an EPUB's locations once a
    // reader of this computer mapped them (rememberEpubLocationTotal), else as the kept position
    // recorded them. Only this computer's own position is weighed as something at stake
    // (remoteAhead). Where the local position is the server's own figure kept earlier (the
    // check's baseline, an accepted position) or there is none, the server's figure becomes the
    // kept baseline, with its page or location, and the answer is `baseline` when it stands
    // further on than the figure kept before, else `upToDate`.
    // When the KOReader-sync endpoint refuses this device even after its credentials were set up
    // again, the check goes on with the server's own figure and its result says so
    // (koreaderSignInRefused).
    QCoro::Task<ProgressCheckResult> check(BookDetail book);
    // The last location (the first is 0) of an EPUB edition, as a reader's page mapped them;
    // kept while the application runs.
    void rememberEpubLocationTotal(qint64 fileID, std::optional<QString> digest, qint64 total);
    // The pages of a PDF edition, as a reader of this computer opened it; kept while the
    // application runs.
    void rememberPdfPageCount(qint64 fileID, std::optional<QString> digest, qint64 pages);
    // The size in bytes of the file a reader of this computer opened for an edition: the
    // positions queued for the edition from then on carry it, so that a file replaced under the
    // same id and digest is told apart from it. What was known of a file of another size there
    // (its pages or locations) is forgotten. Kept while the application runs.
    void rememberOpenedFile(qint64 fileID, std::optional<QString> digest, qint64 bytes);
    // Stores a position as the book's local snapshot. `percent` is a fraction of the book,
    // clamped to 0...1 (a server's 0–100 figure is divided by 100 by the caller). `origin` says
    // whose it is: a figure the server listed is the server's. Never throws; does nothing when
    // signed out.
    QCoro::Task<void> remember(qint64 bookID, double percent, std::optional<QString> cfi, std::optional<int> page,
                               bool onlyIfMissing, ProgressOrigin origin = ProgressOrigin::own);
    // The last known local position of the edition, from the outbox and the stored snapshot.
    QCoro::Task<std::optional<ProgressSnapshot>> snapshot(qint64 bookID, std::optional<QString> digest,
                                                          std::optional<qint64> fileID);
    // The last known local position of each of the books, whichever edition it was read in, as
    // snapshot() answers it; books without one are left out, and none when signed out. Read off
    // the GUI thread.
    QCoro::Task<QHash<qint64, ProgressSnapshot>> snapshots(QList<qint64> bookIDs);
    // The books of the signed-in account with a position waiting in the outbox (to be sent, or a
    // conflict waiting for a choice); none when signed out or when the outbox cannot be read.
    // Read off the GUI thread.
    QCoro::Task<QSet<qint64>> waitingBookIDs();

    // Makes the remote position the book's local one, kept as the server's (never sent as this
    // computer's), with its page or location where the edition's size is known; settles a
    // stored conflict when its key and revision are given. Sends nothing.
    QCoro::Task<void> acceptRemote(qint64 bookID, double percent, std::optional<QString> digest,
                                   std::optional<qint64> fileID, std::optional<ProgressOutboxKey> pendingOutboxKey,
                                   std::optional<ProgressOutboxRevision> pendingOutboxRevision);

    // Writes a reported position to the outbox as its edition's entry and records it as the
    // book's snapshot. Sends nothing. `expectedAccount`, when given, must be the signed-in one.
    QCoro::Task<ProgressOutboxEntry> queue(BookDetail book, ReadingProgressUpdate update,
                                           std::optional<VellacorAccount> expectedAccount);
    // queue, then delivers the entry at once whatever the replay switch says.
    QCoro::Task<void> report(BookDetail book, ReadingProgressUpdate update,
                             std::optional<VellacorAccount> expectedAccount);
    // The two questions about a position of the book that waits for a choice, for the
    // signed-in account, read off the GUI thread. They differ only where the outbox cannot be
    // read, and their names say which way: before moving the reader over what may be there,
    // ask mayHavePendingConflict (in conflict or blocked; true when it cannot tell); to tell
    // the reader of a conflict, ask knownPendingConflict (the stored conflict of one of the
    // book's editions as check() answers it; none when it cannot tell).
    QCoro::Task<bool> mayHavePendingConflict(qint64 bookID);
    QCoro::Task<std::optional<ProgressCheckResult>> knownPendingConflict(qint64 bookID);
    // The reason word of a position of the book that is blocked (no longer sent until something
    // changes), for the signed-in account; none when nothing is blocked or the outbox cannot be
    // read.
    std::optional<QString> blockedReason(qint64 bookID) const;

    // The switch for automatic sending. On releases the entries blocked for a failed sign-in
    // and runs a pass; off cancels the retry timer.
    QCoro::Task<void> setReplayEnabled(bool enabled);
    // One pass over the signed-in account's pending entries that are due, one at a time. Does
    // nothing while replay is off or a pass runs.
    QCoro::Task<void> retryPending();
    // "Keep this device": sends the local position of a stored conflict (or of the stored
    // snapshot when no conflict was shown, and only when this computer's reader moved there) at
    // once.
    QCoro::Task<void> resolvePendingKeepingLocal(BookDetail book, std::optional<ProgressOutboxKey> pendingOutboxKey,
                                                 std::optional<ProgressOutboxRevision> pendingOutboxRevision);

    // Told of each position of this computer's that a delivery found in conflict with another
    // device's newer one, whichever send met it (a reader's report, a retry pass, the keep-local
    // answer), with the account it belongs to and the conflict as check() answers it. One
    // listener; called on the GUI thread after the conflict is stored.
    using ConflictListener = std::function<void(const VellacorAccount &, const ProgressCheckResult &)>;
    void setConflictListener(ConflictListener listener) { m_conflictListener = std::move(listener); }

    // The outbox key of one edition of a book of an account.
    static ProgressOutboxKey key(const VellacorAccount &account, const BookDetail &book, const BookFile &file);
    // The wait after a transient failure of an entry that had failed `retryCount` times:
    // 5, 10, 20, 40, 80, 160, then 300 seconds.
    static double retryDelay(quint64 retryCount);

    // The sync state, for observers and tests.
    bool replayEnabled() const { return m_replayEnabled; }
    bool isReplaying() const { return m_replaying; }
    bool isSending(const ProgressOutboxKey &key) const { return m_sending.contains(key); }
    bool hasRetryTask() const { return m_retryTask.isValid(); }
    std::optional<double> observedRemote(const ProgressOutboxKey &key) const;
    std::optional<double> acknowledgedRemote(const ProgressOutboxKey &key) const;

private:
    // The session's account, which must be `expected` when one is given; authenticationRequired
    // otherwise.
    VellacorAccount signedInAccount(const std::optional<VellacorAccount> &expected = std::nullopt) const;

    QCoro::Task<void> send(ProgressOutboxEntry entry, VellacorAccount account, bool automatic,
                           std::optional<double> resolvedRemote);
    // The body of send after the key was taken into `sending`.
    QCoro::Task<void> deliver(ProgressOutboxEntry entry, VellacorAccount account, bool automatic,
                              std::optional<double> resolvedRemote);
    // Pushes a delivered PDF position to KOReader-sync, configuring the account's credentials
    // first when none are held (a process without a keychain starts without them).
    QCoro::Task<void> mirrorToKOReader(ProgressOutboxEntry entry, VellacorAccount account);
    // The account's KOReader-sync credentials from the server's profile (created when it has
    // none, sync and the web-reader bridge switched on), stored for the account.
    QCoro::Task<KOSyncCredentials> setUpKOReaderCredentials(VellacorAccount account);

    // A KOReader-sync request made with `credentials`; after a refusal (KOSyncError) the
    // credentials are set up again once and the request is made once more with them. Throws the
    // refusal when it stands; the credentials it stood against are not set up again for the
    // account until others are held. Defined in ProgressSyncCoordinatorKOReader.cpp.
    using KOReaderRequest = std::function<QCoro::Task<std::optional<KOProgress>>(KOSyncCredentials)>;
    QCoro::Task<std::optional<KOProgress>> askKOReader(VellacorAccount account, KOSyncCredentials credentials,
                                                       KOReaderRequest request);
    // The record of `digest` (askKOReader with a pull); `refused` when the endpoint's refusal
    // stands, the record then absent.
    struct KOReaderPull {
        std::optional<KOProgress> record;
        bool refused = false;
    };
    QCoro::Task<KOReaderPull> pullFromKOReader(VellacorAccount account, KOSyncCredentials credentials, QString digest);
    // Records `progress` on the KOReader-sync endpoint (askKOReader with a push).
    QCoro::Task<void> pushToKOReader(VellacorAccount account, KOSyncCredentials credentials, KOProgress progress);
    // The device the KOReader-sync record of `digest` names, when that record stands at the
    // server's own figure `remote` (so the name belongs to that figure); none otherwise, without
    // credentials, or when the record cannot be had.
    QCoro::Task<std::optional<QString>> deviceOfServerFigure(VellacorAccount account, QString digest, double remote);
    // The remote position an entry of this computer's is weighed against, as the server has it
    // now: the server's own figure for the book's main file, the KOReader-sync record for
    // another edition (none without credentials or a record), with the device the record
    // names. `file` is the entry's edition in the book as the server lists it now; none when it
    // changed.
    struct EntryRemote {
        std::optional<BookFile> file;
        std::optional<double> remote;
        std::optional<QString> device;
    };
    QCoro::Task<EntryRemote> readEntryRemote(ProgressOutboxEntry entry, VellacorAccount account);
    // The device that stored `current`'s figure: the KOReader-sync record's, for a main file's
    // figure, which names none itself.
    QCoro::Task<std::optional<QString>> deviceOfEntryRemote(EntryRemote current, VellacorAccount account);
    // A stored conflict weighed against the server's figure of the moment (check()); none when
    // the entry left its conflict meanwhile.
    QCoro::Task<std::optional<ProgressCheckResult>> currentConflict(ProgressOutboxEntry entry, VellacorAccount account);
    // Records a failed delivery on its entry and arms the retry timer; rethrows the failure
    // (or the recording's own failure).
    QCoro::Task<void> recordFailure(ProgressOutboxEntry entry, VellacorAccount account, quint64 retryCount,
                                    std::exception_ptr failure);
    // Runs `change` (a change to the outbox or the snapshot file) on the writer thread.
    template<typename Change>
    QCoro::Task<std::invoke_result_t<Change &>> onWriter(Change change)
    {
        return offThread(m_writer.get(), std::move(change));
    }
    // outbox->mark, on the writer thread.
    QCoro::Task<bool> markEntry(ProgressOutboxKey key, ProgressOutboxRevision revision, ProgressOutboxMark mark);
    // The account's queued entries, read on the writer thread; none when the outbox cannot be
    // read.
    QCoro::Task<std::optional<std::vector<ProgressOutboxEntry>>> readableEntries(QString accountID);
    // store->saveSnapshot, on the writer thread, through keepSnapshot.
    QCoro::Task<void> saveSnapshot(ProgressSnapshot snapshot, VellacorAccount account);
    // Saves the snapshot with its place in this computer's order of positions: the outbox's
    // counter when it carries none (then the snapshot was kept after every entry so far). On the
    // writer thread.
    static void keepSnapshot(const FileProgressOutbox &outbox, ProgressSnapshotStoring &store,
                             ProgressSnapshot snapshot, const VellacorAccount &account);
    // The edition's size as a reader of this computer found it: whether it is a PDF, and its
    // pages or last location.
    struct KnownPlaces {
        bool pdf = false;
        qint64 count = 0;
    };
    std::optional<KnownPlaces> knownPlaces(std::optional<qint64> fileID, const std::optional<QString> &digest) const;
    void scheduleRetry(const VellacorAccount &account);
    // When a pending entry may be sent again: the later of the time the outbox holds and the one
    // kept in memory because the outbox could not take it; none when it may be sent now.
    std::optional<Timestamp> nextAttemptOf(const ProgressOutboxEntry &entry) const;
    static QCoro::Task<void> runRetryTimer(std::weak_ptr<int> alive, ProgressSyncCoordinator *coordinator,
                                           Sleeper sleeper, std::chrono::milliseconds delay, CancellationToken token);

    ProgressCheckResult conflictResult(const ProgressOutboxEntry &entry) const;
    // The signed-in account's first queued entry of the book in `status`; none when there is
    // none or the outbox cannot be read.
    std::optional<ProgressOutboxEntry> entryOfBook(qint64 bookID, ProgressOutboxEntry::Status status) const;
    // The local position, from the outbox's records and the stored snapshot.
    std::optional<ProgressSnapshot> durableSnapshot(const VellacorAccount &account, qint64 bookID,
                                                    const std::optional<QString> &digest,
                                                    const std::optional<qint64> &fileID) const;
    // The outbox's records of the account's positions (queued, acknowledged, decided), without
    // the stored snapshot; a list that cannot be read is empty.
    LocalProgressRecords localProgressRecords(const VellacorAccount &account) const;
    // The failure of an answer to a conflict that is no longer the one the user saw.
    static ProgressChoiceError pendingPositionChanged();

    std::shared_ptr<VellacorServing> m_service;
    std::shared_ptr<VellacorSession> m_session;
    std::shared_ptr<ProgressSnapshotStoring> m_store;
    std::shared_ptr<KOSyncClient> m_client;
    DeviceID m_deviceID;
    std::shared_ptr<FileProgressOutbox> m_outbox;
    std::shared_ptr<QThreadPool> m_writer;
    std::shared_ptr<Clock> m_clock;
    Sleeper m_sleeper;

    bool m_replayEnabled = false;
    bool m_replaying = false;
    // Asked for while a pass ran: entries written after it read the outbox go in one more pass.
    bool m_replayAgain = false;
    QSet<ProgressOutboxKey> m_sending;
    SharedTask<void> m_retryTask;
    QHash<ProgressOutboxKey, double> m_observedRemote;
    QHash<ProgressOutboxKey, double> m_acknowledgedRemote;
    // PDF page counts and EPUB location totals by file id and digest.
    QHash<QPair<qint64, QString>, KnownPlaces> m_knownPlaces;
    // The sizes of the files readers opened, by file id and digest.
    QHash<QPair<qint64, QString>, qint64> m_openedFileSizes;
    // Back-offs the outbox could not record (a full disk), for the entry revision they follow:
    // without them a failed entry would look due at once and be sent again and again.
    struct UnrecordedBackoff {
        ProgressOutboxRevision revision;
        Timestamp nextAttemptAt = 0;
        quint64 failures = 0;
    };
    QHash<ProgressOutboxKey, UnrecordedBackoff> m_unrecordedBackoffs;
    // KOReader-sync credentials set up again after a refusal, one setting-up per account at a
    // time; and by account, the credentials the endpoint refused even so.
    KeyedFlights<KOSyncCredentials> m_koreaderSetUps;
    QHash<QString, KOSyncCredentials> m_refusedKOReaderCredentials;

    ConflictListener m_conflictListener;

    // Expires with the coordinator; the retry timer checks it when it wakes.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tobrin
