#pragma once

#include "EpubArchiveCheck.h"

#include "support/Cancellation.h"
#include "support/SharedTask.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QMetaObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>

class QIODevice;
class QObject;
class QTemporaryDir;

namespace tobrin {

// The bytes of one entry of a book, unpacked: held in memory, or written to a file of the book's
// work folder when they are large.
struct EpubEntryBytes {
    QByteArray bytes;
    QString file;
    qint64 size = 0;

    // A device that reads them from the start, owned by `parent`; none when the file is gone.
    QIODevice *open(QObject *parent) const;
};

// The work of one open book, for as long as a reader shows it: the book's check and its entries
// run on threads of its own (a few at once), never on the pool the catalogue shares, and all of
// it stops when the reader goes (its last holder drops it) or the application quits. Each
// entry is unpacked once however many requests ask for it, and its bytes are kept while the book
// is open: small ones in memory up to a budget, the rest in files of the work folder that go
// with it. Used on the GUI thread.
class ReaderBookWork {
public:
    struct Limits {
        // An entry up to this size is kept in memory while the budget lasts.
        qint64 entryInMemoryBytes = 4LL * 1024 * 1024;
        qint64 memoryBytes = 48LL * 1024 * 1024;
        // Entries unpacked at once.
        int threads = 3;
    };

    // `root` is the book's work folder, holding its copy of the book.
    explicit ReaderBookWork(QString root, Limits limits);
    explicit ReaderBookWork(QString root);
    ~ReaderBookWork();
    ReaderBookWork(const ReaderBookWork &) = delete;
    ReaderBookWork &operator=(const ReaderBookWork &) = delete;

    const QString &root() const { return m_root; }
    QThreadPool *pool() { return &m_pool; }
    // Cancelled when the work stops.
    CancellationToken stopping() const { return m_stop.token(); }

    // The bytes of a measured entry of the book, unpacked off the GUI thread the first time any
    // request asks for them and shared by every later one; none when its data do not unpack to
    // the size measured (the file changed since). Throws CancellationError once the work stops.
    QCoro::Task<std::shared_ptr<const EpubEntryBytes>> entry(const EpubMeasuredEntry &measured);

    // Cancels what runs and waits until nothing does; later requests end as cancelled.
    void stop();

    // How many entries have begun to unpack.
    int unpackings() const { return m_unpackings; }

private:
    using Flight = SharedTask<std::shared_ptr<const EpubEntryBytes>>;
    static std::shared_ptr<const EpubEntryBytes> unpack(const QString &bookFile, const EpubMeasuredEntry &entry,
                                                        const QString &spillFile, const CancellationToken &cancel);

    QString m_root;
    Limits m_limits;
    QThreadPool m_pool;
    CancellationSource m_stop;
    QMetaObject::Connection m_quitting;
    QHash<QString, Flight> m_entries;
    qint64 m_memoryHeld = 0;
    std::unique_ptr<QTemporaryDir> m_spillFolder;
    int m_spilled = 0;
    int m_unpackings = 0;
};

} // namespace tobrin
