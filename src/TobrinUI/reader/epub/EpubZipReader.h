#pragma once

#include "support/Cancellation.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace tobrin {

// Reads a zip file as the reader page's zip library does, without trusting what it claims: the
// central directory, where each entry's data lie, and what an entry unpacks to. Blocking.
class EpubZipReader {
public:
    struct Entry {
        QString name;
        quint16 method = 0;
        quint64 compressedSize = 0;
        quint64 size = 0; // as claimed
        quint64 localHeaderOffset = 0;
    };

    // What an entry unpacked to, counted up to just past the cap it was given.
    struct Unpacked {
        qint64 size = 0;
        // Its data could not be read to their end (damaged, or a method the page cannot read
        // either); `size` is what came out before that.
        bool damaged = false;
        QByteArray bytes; // kept only when asked for
    };

    // Why a file has no directory to read: it has no end record (or cannot be read), or it has
    // one that a reader going by the end record would read otherwise than by the directory.
    enum class DirectoryFault {
        none,
        unreadable,
        // The directory holds fewer or more records than the end record counts.
        countDiffers,
        // The archive does not start where the file does: its offsets are off by what comes first.
        bytesBefore,
    };

    // Whether to read the directory on opening: an entry already measured is unpacked from where
    // its data lie, and needs no directory.
    enum class Directory { read, skip };

    explicit EpubZipReader(const QString &path, Directory directory = Directory::read);

    // The directory's entries (the last end record in the file, zip64 records where the end
    // record points to them); none when the file cannot be read or has no directory.
    const std::optional<std::vector<Entry>> &entries() const { return m_entries; }
    DirectoryFault directoryFault() const { return m_fault; }
    // How many directories have been read in this process: a book's is read once, when it is
    // checked, however many of its entries the page then reads.
    static int directoryReads() { return s_directoryReads.load(); }
    qint64 fileSize() const { return m_file.size(); }

    // Where the entry's data begin, after its local header; none when that header is not there.
    std::optional<qint64> dataStart(const Entry &entry);
    // Where its data end: the claimed compressed size, cut at the end of the file.
    qint64 dataEnd(const Entry &entry, qint64 start) const;

    // Unpacks the entry whose data begin at `start`, counting the output up to just past `cap`;
    // with `keep`, the output is kept too. Throws CancellationError as soon as `cancel` is.
    Unpacked unpack(const Entry &entry, qint64 start, qint64 cap, const CancellationToken &cancel, bool keep = false);

    // unpack() handing the output to `sink` piece by piece as it comes, up to just past `cap`;
    // a sink that returns false stops it (the result is then damaged).
    using Sink = std::function<bool(const char *data, qint64 size)>;
    Unpacked unpackInto(const Entry &entry, qint64 start, qint64 cap, const CancellationToken &cancel,
                        const Sink &sink);

private:
    std::optional<std::vector<Entry>> readDirectory();
    QByteArray readAt(qint64 offset, qint64 length);

    QFile m_file;
    std::optional<std::vector<Entry>> m_entries;
    DirectoryFault m_fault = DirectoryFault::none;
    static inline std::atomic<int> s_directoryReads{0};
};

} // namespace tobrin
