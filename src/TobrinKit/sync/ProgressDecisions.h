#pragma once

#include "model/BookDetail.h"
#include "model/BookFile.h"
#include "model/ReaderSession.h"
#include "model/VellacorAccount.h"
#include "support/Clock.h"
#include "sync/KOProgress.h"
#include "sync/ProgressCheckResult.h"
#include "sync/ProgressOutboxEntry.h"
#include "sync/ProgressOutboxKey.h"
#include "sync/ProgressOutboxMark.h"
#include "sync/ProgressSnapshot.h"

#include <QString>

#include <exception>
#include <optional>
#include <vector>

namespace tobrin {

// The decisions of progress sync that depend on nothing but what they are given: which local
// position counts, whether an entry's edition still exists, whether the remote position moved,
// and what a failed delivery leaves on its entry. ProgressSyncCoordinator gathers the facts
// and acts on the answers.

// Two fractions that differ by at most this are the same position.
inline constexpr double kProgressConflictDelta = 0.005;

// Why an outbox entry is waiting, blocked or in conflict, as recorded on the entry.
struct ProgressOutboxReason {
    static QString transient() { return QStringLiteral("transient-transport"); }
    static QString authentication() { return QStringLiteral("authentication-required"); }
    static QString permanent() { return QStringLiteral("permanent-transport"); }
    static QString editionChanged() { return QStringLiteral("edition-changed"); }
    static QString noBaseline() { return QStringLiteral("remote-baseline-unavailable"); }
    static QString remoteChanged() { return QStringLiteral("remote-changed"); }
};

// A fraction clamped to 0...1; anything that is not a number counts as 0.
double clampedProgressFraction(double value);
// The server's 0–100 progress as a clamped fraction, or nothing when the server gave none.
std::optional<double> serverProgressFraction(const std::optional<double> &readProgress);
// Whether two fractions are the same position; a difference that is not a number never is.
bool sameProgressPosition(double a, double b);
// Whether the remote fraction stands further on than the local one. Where the book's size is
// known (`placeCount`: the PDF's pages, or the EPUB's last location) it is whether it lands on a
// later page or location, each fraction taken to its place by the rounding the readers use, held
// to `firstPlace`...`placeCount` (pages count from 1, an EPUB's locations from 0; `localPlace` is
// the local page or location when it was recorded); without it, whether it is more than
// kProgressConflictDelta ahead.
bool remoteProgressAhead(double remote, double local, std::optional<qint64> placeCount,
                         std::optional<qint64> localPlace = std::nullopt, qint64 firstPlace = 1);

// The device a KOReader-sync record names when it stands at the server's figure `remote`: a
// record elsewhere was stored by another device than the one that gave the server its figure.
std::optional<QString> deviceAtFigure(const std::optional<KOProgress> &record, double remote);

// The page count of the PDF a position was read in, taken from the position itself: a page p
// of n is recorded as p ÷ n. Nothing when the page and fraction do not fit that (no page, a
// fraction not from a page, or one recorded otherwise): a catalogue's page count is never
// this, as a book's listed pages need not be its file's.
std::optional<qint64> pdfPageCountOf(std::optional<qint64> page, double fraction);

// The snapshot with the page (PDF) or location (EPUB) its fraction stands for, so that one page
// or location on is counted against it whatever it came from. `placeCount` is the PDF's pages
// or the EPUB's last location, when known; a PDF page already given is kept (without a count,
// the count is read off that page where the fraction is exactly it). Without a count nothing is
// added.
ProgressSnapshot placedSnapshot(ProgressSnapshot snapshot, bool pdf, std::optional<qint64> placeCount);

// What a reader's check after opening makes of the server's figure, as checked.
struct ReaderCheckDecision {
    // Where the reader goes when it goes: the server's figure when it stands further on than
    // the place the reader opened at, or, when that place was the server's and the reader has not
    // moved from it, when it stands anywhere else, behind as well.
    std::optional<double> target{};
    // What is published: a question where this computer's own place is at stake.
    ProgressCheckOutcome outcome{};
    // With a target: whether ask mode asks first (this computer has a place of its own at
    // stake) rather than simply going there.
    bool asksFirst = false;
};

// The decision for a reader that opened `session`. `placeCount` is the PDF's pages or the EPUB's
// last location, when known (without it a PDF's pages are read off the place it opened at): one
// page or location on is then further on, else more than kProgressConflictDelta. `ownPosition`:
// the session starts at a position this computer's reader moved to, or the reader has moved
// since it opened. Such a place is held against a server that is behind it or on it, and a
// server further on is a target that ask mode asks about first. Without it the reader stands on
// a figure of the server's: a figure the checker called up to date is gone to without a question
// wherever else it stands, behind as well. A `baseline` answer (the server moved on from a figure
// of its own that this computer only kept) is gone to without a question too. The checker's own
// `remoteAhead` and `remoteBehind` answers are questions as they stand.
ReaderCheckDecision readerCheckDecision(const ProgressCheckOutcome &checked, const ReaderSession &session,
                                        std::optional<qint64> placeCount, bool ownPosition);

// The entry of exactly this key and revision, or null.
const ProgressOutboxEntry *findOutboxEntry(const std::vector<ProgressOutboxEntry> &entries,
                                           const ProgressOutboxKey &key, const ProgressOutboxRevision &revision);

// --- the snapshot choice

// What the outbox and the snapshot store hold for one account.
struct LocalProgressRecords {
    std::vector<ProgressOutboxEntry> queued{};
    std::vector<ProgressOutboxEntry> acknowledged{};
    std::vector<ProgressOutboxResolution> resolutions{};
    // The snapshot store's record of the book.
    std::optional<ProgressSnapshot> stored{};
};

// The last known local position of the book's edition (`digest` and `fileID`, where given,
// must match). Among the outbox's records (queued and acknowledged entries and the local side of
// a keep-local decision, this computer's own; the remote side of a keep-remote one, the
// server's) the highest sequence wins, then a decision over an entry, then the later decision.
// The stored snapshot wins over that when its sequence is at least the record's (it was kept at
// or after it); a stored snapshot from before sequences were kept is weighed by its time, as
// then. It counts when its digest matches and its file matches (a stored snapshot without a
// file still counts when a digest was asked for and matched). The clock never orders two
// positions that both carry a sequence. A stored snapshot of unknown origin that stands where
// one of this computer's own records stands is this computer's own.
std::optional<ProgressSnapshot> latestLocalSnapshot(qint64 bookID, const std::optional<QString> &digest,
                                                    const std::optional<qint64> &fileID,
                                                    const LocalProgressRecords &records);

// The remote position of an entry's conflict as a snapshot of the book, checked at `checkedAt`.
// The entry must hold a remote conflict.
ProgressSnapshot remoteConflictSnapshot(qint64 bookID, const ProgressOutboxEntry &entry, Timestamp checkedAt);

// --- the edition check

// The outbox key of one edition of a book of an account.
ProgressOutboxKey progressOutboxKey(const VellacorAccount &account, const BookDetail &book, const BookFile &file);
// The file of the entry's edition in the book as the server now describes it, or nullopt when
// the edition changed: the book's library, the entry's file and the key made from them must
// all still be the entry's.
std::optional<BookFile> currentEditionFile(const VellacorAccount &account, const BookDetail &book,
                                           const ProgressOutboxEntry &entry);

// --- the remote position

// Whether the remote position moved away from what this device last knew of it: it moved
// unless it is the same position as the last one acknowledged for the key, or as the
// baseline (the entry's own fraction when there is none).
bool remoteProgressMoved(double remote, const std::optional<double> &baseline, double localFraction,
                         const std::optional<double> &acknowledged);

// --- the failure classification

enum class DeliveryFailure {
    transient,      // sent again after a wait: offline, a time-out, 408, 429, 5xx
    authentication, // blocked until replay is switched on again: sign-in required, forbidden
    permanent,      // blocked until a new position is queued: everything else
};

DeliveryFailure classifyDeliveryFailure(const std::exception_ptr &failure);
// Whether the failure is the outbox's own: then nothing can be recorded on the entry.
bool isOutboxFailure(const std::exception_ptr &failure);
// The wait after a transient failure of an entry that had failed `retryCount` times:
// 5, 10, 20, 40, 80, 160, then 300 seconds.
double progressRetryDelay(quint64 retryCount);
// What a failed delivery leaves on its entry.
ProgressOutboxMark deliveryFailureMark(DeliveryFailure failure, quint64 retryCount, Timestamp now);

} // namespace tobrin
