/*
 * Locates a zip file's entries through its central directory and copies or inflates their data,
 * checking stated offsets and sizes against the file. The constructor opens the file and parses
 * the directory at most once; a refusal leaves the entries empty and a fault set. A caller then
 * passes an entry to dataStart() to get past its local header, and that offset to unpackInto(),
 * directly or through unpack(). All reads move the position of the one QFile, so calls on the same
 * reader must not overlap.
 */
#include "EpubZipReader.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>

namespace tobrin {

namespace {

constexpr quint32 endOfDirectorySignature = 0x06054b50;
constexpr quint32 zip64EndOfDirectorySignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint32 directoryEntrySignature = 0x02014b50;
constexpr quint32 localHeaderSignature = 0x04034b50;
constexpr int endOfDirectorySize = 22;
constexpr int localHeaderSize = 30;
constexpr int maximumCommentSize = 0xFFFF;
constexpr quint16 storedMethod = 0;
constexpr quint16 deflatedMethod = 8;
constexpr qint64 chunkSize = 64 * 1024;

// Zip fields are little-endian and may lie unaligned, which qFromLittleEndian allows for. None of
// these three helpers checks bounds.
quint16 u16(const char *at)
{
    return qFromLittleEndian<quint16>(at);
}
quint32 u32(const char *at)
{
    return qFromLittleEndian<quint32>(at);
}
quint64 u64(const char *at)
{
    return qFromLittleEndian<quint64>(at);
}

} // namespace

EpubZipReader::EpubZipReader(const QString &path, Directory directory)
    : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly))
        m_fault = DirectoryFault::unreadable;
    else if (directory == Directory::read)
        m_entries = readDirectory();
}

// Returns fewer bytes than asked, or none, at the end of the file or on a bad offset; callers
// check the size before they read fields.
QByteArray EpubZipReader::readAt(qint64 offset, qint64 length)
{
    if (offset < 0 || length < 0 || !m_file.seek(offset))
        return {};
    return m_file.read(length);
}

std::optional<std::vector<EpubZipReader::Entry>> EpubZipReader::readDirectory()
{
    ++s_directoryReads;
    // Set first, so that an early return which names no other fault reports this one; only
    // reaching the end clears it.
    m_fault = DirectoryFault::unreadable;
    const qint64 fileSize = m_file.size();
    // The record's comment length is a 16-bit field, so the record starts within the last 22 +
    // 65535 bytes.
    const qint64 tailStart = std::max<qint64>(0, fileSize - endOfDirectorySize - maximumCommentSize);
    const QByteArray tail = readAt(tailStart, fileSize - tailStart);
    qsizetype at = tail.size() - endOfDirectorySize;
    // Searching backwards makes the last signature win. In a file under 22 bytes `at` starts
    // negative and the search ends at once.
    while (at >= 0 && u32(tail.constData() + at) != endOfDirectorySignature)
        --at;
    if (at < 0)
        return std::nullopt;
    const char *end = tail.constData() + at;
    quint64 count = u16(end + 10);
    quint64 directorySize = u32(end + 12);
    quint64 directoryOffset = u32(end + 16);
    // Where the directory ends: at the end record, or at the zip64 record it points to.
    qint64 directoryEnd = tailStart + at;
    // A saturated count or offset means the real values are in the zip64 record, found through the
    // 20-byte locator just before the end record.
    if (count == 0xFFFF || directoryOffset == 0xFFFFFFFF) {
        const QByteArray locator = readAt(tailStart + at - 20, 20);
        if (locator.size() != 20 || u32(locator.constData()) != zip64LocatorSignature)
            return std::nullopt;
        // An offset too large for qint64 turns negative here; readAt() then returns nothing and
        // the size check refuses it.
        directoryEnd = qint64(u64(locator.constData() + 8));
        const QByteArray record = readAt(directoryEnd, 56);
        if (record.size() != 56 || u32(record.constData()) != zip64EndOfDirectorySignature)
            return std::nullopt;
        count = u64(record.constData() + 32);
        directorySize = u64(record.constData() + 40);
        directoryOffset = u64(record.constData() + 48);
    }
    // Also keeps the casts of directoryOffset to qint64 below from turning negative.
    if (directoryOffset >= quint64(fileSize))
        return std::nullopt;
    // A directory found right before the end record, not where the end record says it starts:
    // other data come first, and a reader that allows for them finds other entries than one
    // that goes by the offsets.
    if (directorySize <= quint64(directoryEnd)) {
        const QByteArray expected = readAt(directoryEnd - qint64(directorySize), 4);
        const QByteArray stated = readAt(qint64(directoryOffset), 4);
        if (qint64(directoryOffset) < directoryEnd - qint64(directorySize) && expected.size() == 4 &&
            u32(expected.constData()) == directoryEntrySignature &&
            (stated.size() != 4 || u32(stated.constData()) != directoryEntrySignature)) {
            m_fault = DirectoryFault::bytesBefore;
            return std::nullopt;
        }
    }
    const QByteArray directory = readAt(qint64(directoryOffset), fileSize - qint64(directoryOffset));
    const auto endsTheDirectory = [&](qsizetype position) {
        if (position + 4 > directory.size())
            return false;
        const quint32 signature = u32(directory.constData() + position);
        return signature == endOfDirectorySignature || signature == zip64EndOfDirectorySignature;
    };
    std::vector<Entry> entries;
    qsizetype position = 0;
    // The count can be any 64-bit number, so no space is reserved for it; the loop ends at the
    // first place without a whole record.
    for (quint64 index = 0; index < count; ++index) {
        if (position + 46 > directory.size() || u32(directory.constData() + position) != directoryEntrySignature) {
            // A count of 5 over 3 records stops at index 3 on an end record: the count is wrong.
            // Stopping on anything else, or before the first record, stays unreadable.
            if (index > 0 && endsTheDirectory(position))
                m_fault = DirectoryFault::countDiffers;
            return std::nullopt;
        }
        const char *header = directory.constData() + position;
        Entry entry;
        entry.method = u16(header + 10);
        entry.compressedSize = u32(header + 20);
        entry.size = u32(header + 24);
        const int nameLength = u16(header + 28);
        const int extraLength = u16(header + 30);
        const int commentLength = u16(header + 32);
        entry.localHeaderOffset = u32(header + 42);
        // Checked before the name and extra field are read, since their lengths come from the
        // file.
        if (position + 46 + nameLength + extraLength + commentLength > directory.size())
            return std::nullopt;
        entry.name = QString::fromUtf8(header + 46, nameLength);
        // The zip64 extra field holds, in this order, whichever of the three is saturated.
        const char *extra = header + 46 + nameLength;
        for (int e = 0; e + 4 <= extraLength;) {
            const quint16 id = u16(extra + e);
            const int length = u16(extra + e + 2);
            if (id == 0x0001) {
                const char *field = extra + e + 4;
                int used = 0;
                // `used` advances only past values taken: with size and offset saturated and a
                // length of 16, size comes from byte 0, offset from byte 8, and compressedSize
                // stays.
                for (quint64 *value : {&entry.size, &entry.compressedSize, &entry.localHeaderOffset}) {
                    if (*value == 0xFFFFFFFF && used + 8 <= length) {
                        *value = u64(field + used);
                        used += 8;
                    }
                }
            }
            e += 4 + length;
        }
        entries.push_back(std::move(entry));
        position += 46 + nameLength + extraLength + commentLength;
    }
    // More records than the end record counts: a reader going by the records finds others.
    if (position + 4 <= directory.size() && u32(directory.constData() + position) == directoryEntrySignature) {
        m_fault = DirectoryFault::countDiffers;
        return std::nullopt;
    }
    m_fault = DirectoryFault::none;
    return entries;
}

// The name and extra lengths come from the local header, as its extra field may differ from the
// directory's. An offset of 1000 with lengths 8 and 28 gives 1000 + 30 + 8 + 28 = 1066.
std::optional<qint64> EpubZipReader::dataStart(const Entry &entry)
{
    if (entry.localHeaderOffset > quint64(m_file.size()))
        return std::nullopt;
    const QByteArray local = readAt(qint64(entry.localHeaderOffset), localHeaderSize);
    if (local.size() != localHeaderSize || u32(local.constData()) != localHeaderSignature)
        return std::nullopt;
    return qint64(entry.localHeaderOffset) + localHeaderSize + u16(local.constData() + 26) +
        u16(local.constData() + 28);
}

qint64 EpubZipReader::dataEnd(const Entry &entry, qint64 start) const
{
    // A start past the end of the file leaves 0 available, so the range is empty, not negative.
    // The minimum is taken unsigned because the claimed size may exceed qint64.
    const qint64 available = std::max<qint64>(0, m_file.size() - start);
    return start + qint64(std::min<quint64>(entry.compressedSize, quint64(available)));
}

EpubZipReader::Unpacked EpubZipReader::unpack(const Entry &entry, qint64 start, qint64 cap,
                                              const CancellationToken &cancel, bool keep)
{
    QByteArray bytes;
    Sink sink;
    // Without `keep` the sink stays empty: a stored entry is then measured without reading it, a
    // deflated one is inflated and only counted.
    if (keep) {
        sink = [&bytes](const char *data, qint64 size) {
            bytes.append(data, size);
            return true;
        };
    }
    Unpacked result = unpackInto(entry, start, cap, cancel, sink);
    result.bytes = std::move(bytes);
    return result;
}

EpubZipReader::Unpacked EpubZipReader::unpackInto(const Entry &entry, qint64 start, qint64 cap,
                                                  const CancellationToken &cancel, const Sink &sink)
{
    Unpacked result;
    const qint64 compressed = dataEnd(entry, start) - start;
    if (entry.method == storedMethod) {
        // The size is the whole range even when it exceeds the cap: 5000 stored bytes with a cap
        // of 1000 report 5000, while the sink gets at most 1001.
        result.size = compressed;
        if (!sink)
            return result; // nothing to inflate: the size is where the data end
        const qint64 wanted = std::min(compressed, cap + 1);
        if (!m_file.seek(start)) {
            result.damaged = true;
            return result;
        }
        for (qint64 read = 0; read < wanted;) {
            cancel.throwIfCancelled();
            const QByteArray piece = m_file.read(std::min(wanted - read, chunkSize));
            if (piece.isEmpty() || !sink(piece.constData(), piece.size())) {
                result.damaged = true;
                break;
            }
            read += piece.size();
        }
        return result;
    }
    z_stream stream{};
    // Inflate is set up last, so a failure before it leaves nothing to release. Negative window
    // bits select raw deflate data, which is what zip holds, without a zlib header.
    if (entry.method != deflatedMethod || !m_file.seek(start) || inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        result.damaged = true;
        return result;
    }
    std::vector<Bytef> output(chunkSize);
    QByteArray input;
    qint64 remaining = compressed;
    // A pass adds at most one chunk, so the size can end up to 65536 past the cap; a size above
    // the cap tells the caller that the entry is too large.
    while (result.size <= cap) {
        if (cancel.isCancelled()) {
            // The zlib state has no owner that frees it, so it must be released before the throw.
            inflateEnd(&stream);
            throw CancellationError();
        }
        // Refilled only once zlib has used it up, because next_in points into `input`.
        if (stream.avail_in == 0 && remaining > 0) {
            input = m_file.read(std::min(remaining, chunkSize));
            if (input.isEmpty())
                break;
            remaining -= input.size();
            stream.next_in = reinterpret_cast<Bytef *>(input.data());
            stream.avail_in = uInt(input.size());
        }
        stream.next_out = output.data();
        stream.avail_out = uInt(output.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const qint64 produced = qint64(output.size()) - stream.avail_out;
        // The sink gets a piece before it is counted, so a refused piece is not in the size.
        if (sink && produced > 0 && !sink(reinterpret_cast<const char *>(output.data()), produced)) {
            result.damaged = true;
            break;
        }
        result.size += produced;
        if (status == Z_STREAM_END)
            break;
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining <= 0)
            break; // the data ends before the stream does
        // Z_BUF_ERROR only says that this pass made no progress, so it does not count as damage.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            result.damaged = true;
            break;
        }
    }
    inflateEnd(&stream);
    return result;
}

} // namespace tobrin
