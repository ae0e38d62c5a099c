#pragma once

#include "library/CatalogContext.h"
#include "model/VellacorAccount.h"
#include "server/VellacorSession.h"
#include "support/AsyncGate.h"
#include "support/Cancellation.h"
#include "support/KeyedFlights.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class QThreadPool;

namespace tobrin {

// The cover thumbnails of the signed-in account: stored files first, else downloaded (a few at
// a time), re-encoded off the GUI thread and stored.
class CatalogThumbnails final {
public:
    // How many cover downloads run at once, across all books and accounts.
    static constexpr int kDownloads = 4;

    explicit CatalogThumbnails(std::shared_ptr<CatalogContext> context);

    // The cover of the book at `revision` (the list row's coverRevision): the account's stored
    // file as it is, without the server; else downloaded (at most kDownloads at once, each
    // within the cap of any answer; of those waiting, the one asked for last goes first, so that
    // after a fast scroll the rows on screen are not kept behind every row that passed; asking
    // again for a waiting cover moves it to the front), re-encoded as a JPEG of at most 1024
    // pixels on its longer side, stored and answered. Bytes that do not decode as a picture are
    // the download's failure (invalidResponse), and nothing is stored: only the re-encoded
    // thumbnail is ever kept. A caller that joins an identical download in flight receives the
    // same thumbnail (or failure) and stores nothing; one that comes while the thumbnail is
    // stored receives it.
    // When the server has no cover, or the download fails while this caller still waits, the
    // book's older-format file of the revision is answered if there is one; otherwise nothing,
    // or the failure. Throws authenticationRequired without an account or when the account is
    // signed out meanwhile, and CancellationError when `cancel` ends the wait (the download goes
    // on for the others) or the sign-out purge cancels the download. Without `mayDownload` only
    // the stored files are read (nothing when there are none).
    QCoro::Task<std::optional<QByteArray>> thumbnail(qint64 bookID, QString revision, CancellationToken cancel = {},
                                                     bool mayDownload = true);
    // The download of the book's cover at `revision`, while it waits for its turn, goes behind
    // every waiting download not put behind (its row left the screen); asking for the cover
    // again brings it to the front. Nothing for a cover not waiting.
    void putBehind(qint64 bookID, const QString &revision);
    // The bytes of the current account's stored covers; 0 without an account or a cache.
    QCoro::Task<qint64> cacheDiskUsage();
    // Deletes the current account's stored covers; downloads in flight go on and store theirs.
    // Does nothing without an account or a cache; throws FileWriteError when the emptied folder
    // cannot be made again.
    QCoro::Task<void> purgeThumbnails();

    // Where covers are re-encoded: the background workers unless another pool is set.
    void setImageWorkers(QThreadPool *pool) { m_imageWorkers = pool; }

    // The sign-out purge: forgets the downloads in flight (cancelled by the caller).
    void takeInFlight(FlightCancels &cancels)
    {
        m_reads.takeAll(cancels);
        m_downloads.takeAll(cancels);
        m_storing.takeAll(cancels);
        m_standings.clear();
    }

private:
    // The key of a cover's reads, download and storing: the revision as given, so two
    // revisions may share a file but never a download.
    static QString flightKey(const VellacorAccount &account, qint64 bookID, const QString &revision);

    // One cover download for `account` through the gate, re-encoded on `workers` (the default
    // pool when null); the permit is held until both end. Nothing when the server has none.
    static QCoro::Task<Performed<std::optional<QByteArray>>>
    download(std::shared_ptr<AsyncGate> gate, std::shared_ptr<VellacorSession> session, QThreadPool *workers,
             qint64 bookID, VellacorAccount account, AsyncGate::Standing standing, CancellationToken cancel);

    // Stores a re-encoded cover for `account` (written on `workers`); answers it. Throws when the
    // account was purged or signed out meanwhile.
    static QCoro::Task<QByteArray> storePrepared(std::shared_ptr<CatalogContext> context, QThreadPool *workers,
                                                 QByteArray prepared, qint64 bookID, QString revision,
                                                 VellacorAccount account, quint64 purges);

    // A cover's stored files as read on a worker: the current-format file, else the older one.
    struct Stored {
        std::optional<QByteArray> current;
        std::optional<QByteArray> legacy;
    };

    std::shared_ptr<CatalogContext> m_context;
    // Identical requests share one read of the files, so that they also find the same answer
    // and share one download when there is no file.
    KeyedFlights<Stored> m_reads;
    // One thread reads the files, so that reads end, and downloads queue, in arrival order.
    std::shared_ptr<QThreadPool> m_reader;
    std::shared_ptr<AsyncGate> m_gate = std::make_shared<AsyncGate>(kDownloads, AsyncGate::Order::newestFirst);
    KeyedFlights<Performed<std::optional<QByteArray>>> m_downloads;
    // The place in the gate of each download in m_downloads, raised when a caller joins it.
    QHash<QString, AsyncGate::Standing> m_standings;
    // A re-encoded cover from the end of its download until its file is written: a request
    // meanwhile finds no file and no download, and takes these bytes instead of fetching again.
    KeyedFlights<QByteArray> m_storing;
    QThreadPool *m_imageWorkers = nullptr;
};

} // namespace tobrin
