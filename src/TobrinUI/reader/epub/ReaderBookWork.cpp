#include "ReaderBookWork.h"

#include "EpubZipReader.h"
#include "ReaderWorkspace.h"

#include "support/OffThread.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace tobrin {

QIODevice *EpubEntryBytes::open(QObject *parent) const
{
    if (file.isEmpty()) {
        // Shares the bytes: every reader of the entry reads the one copy.
        auto *buffer = new QBuffer(parent);
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }
    auto *device = new QFile(file, parent);
    if (!device->open(QIODevice::ReadOnly)) {
        delete device;
        return nullptr;
    }
    return device;
}

ReaderBookWork::ReaderBookWork(QString root)
    : ReaderBookWork(std::move(root), Limits{})
{
}

ReaderBookWork::ReaderBookWork(QString root, Limits limits)
    : m_root(std::move(root))
    , m_limits(limits)
{
    m_pool.setObjectName(QStringLiteral("tobrin.readerBook"));
    m_pool.setMaxThreadCount(std::max(1, m_limits.threads));
    // Quitting stops the book's work at once; what is left ends at its next check.
    if (QCoreApplication *application = QCoreApplication::instance()) {
        m_quitting = QObject::connect(application, &QCoreApplication::aboutToQuit, [stop = m_stop] { stop.cancel(); });
    }
}

ReaderBookWork::~ReaderBookWork()
{
    QObject::disconnect(m_quitting);
    stop();
}

void ReaderBookWork::stop()
{
    m_stop.cancel();
    // Work still queued is not dropped: it runs to its first check and ends as cancelled, so
    // that everyone awaiting it hears so.
    m_pool.waitForDone();
}

QCoro::Task<std::shared_ptr<const EpubEntryBytes>> ReaderBookWork::entry(const EpubMeasuredEntry &measured)
{
    // One flight per entry as measured: a book checked again (changed) has entries of its own.
    const QString key = measured.name + QLatin1Char('\n') + QString::number(measured.dataStart) + QLatin1Char('\n') +
        QString::number(measured.size);
    Flight flight = m_entries.value(key);
    if (!flight.isValid()) {
        ++m_unpackings;
        QString spillFile;
        const bool inMemory =
            measured.size <= m_limits.entryInMemoryBytes && m_memoryHeld + measured.size <= m_limits.memoryBytes;
        if (inMemory) {
            m_memoryHeld += measured.size;
        } else {
            if (!m_spillFolder) {
                // A dot-folder: the page is never served it by name.
                m_spillFolder =
                    std::make_unique<QTemporaryDir>(QDir(m_root).filePath(QStringLiteral(".entries-XXXXXX")));
            }
            if (m_spillFolder->isValid())
                spillFile = m_spillFolder->filePath(QString::number(++m_spilled));
        }
        if (!inMemory && spillFile.isEmpty()) {
            flight = Flight::start([](CancellationToken) -> QCoro::Task<std::shared_ptr<const EpubEntryBytes>> {
                co_return std::shared_ptr<const EpubEntryBytes>(); // nowhere to keep it
            });
        } else {
            flight = Flight::start([pool = &m_pool, bookFile = QDir(m_root).filePath(ReaderWorkspace::bookName()),
                                    measured, spillFile, stop = m_stop.token()](CancellationToken) {
                return offThread(pool, [bookFile, measured, spillFile, stop] {
                    return unpack(bookFile, measured, spillFile, stop);
                });
            });
        }
        m_entries.insert(key, flight);
    }
    return flight.result();
}

std::shared_ptr<const EpubEntryBytes> ReaderBookWork::unpack(const QString &bookFile, const EpubMeasuredEntry &entry,
                                                             const QString &spillFile, const CancellationToken &cancel)
{
    cancel.throwIfCancelled();
    if (entry.damaged)
        return nullptr;
    // The entry was measured where its data lie: the directory is not read again.
    EpubZipReader zip(bookFile, EpubZipReader::Directory::skip);
    EpubZipReader::Entry data;
    data.name = entry.name;
    data.method = entry.method;
    data.compressedSize = quint64(entry.dataEnd - entry.dataStart);
    data.size = quint64(entry.size);

    auto bytes = std::make_shared<EpubEntryBytes>();
    std::optional<QFile> file;
    if (!spillFile.isEmpty()) {
        file.emplace(spillFile);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        bytes->file = spillFile;
    } else {
        bytes->bytes.reserve(entry.size);
    }
    const auto sink = [&](const char *piece, qint64 size) {
        if (file)
            return file->write(piece, size) == size;
        bytes->bytes.append(piece, size);
        return true;
    };
    EpubZipReader::Unpacked unpacked;
    try {
        unpacked = zip.unpackInto(data, entry.dataStart, entry.size, cancel, sink);
    } catch (...) {
        if (file)
            file->remove();
        throw;
    }
    const qint64 kept = file ? file->pos() : bytes->bytes.size();
    if (file && !file->flush())
        unpacked.damaged = true;
    if (unpacked.damaged || unpacked.size != entry.size || kept != entry.size) {
        if (file)
            file->remove();
        return nullptr; // the file changed since it was measured
    }
    if (file)
        file->close();
    bytes->size = entry.size;
    return bytes;
}

} // namespace tobrin
