#include "EpubArchiveCheck.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace tobrin {

namespace {

constexpr quint32 endOfDirectorySignature = 0x06054b50;
constexpr quint32 zip64EndOfDirectorySignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint32 directoryEntrySignature = 0x02014b50;
constexpr quint32 localHeaderSignature = 0x04034b50;
constexpr int endOfDirectorySize = 22;
constexpr int maximumCommentSize = 0xFFFF;
constexpr quint16 storedMethod = 0;
constexpr quint16 deflatedMethod = 8;
constexpr qint64 chunkSize = 64 * 1024;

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

struct Entry {
    QString name;
    quint16 method = 0;
    quint64 compressedSize = 0;
    quint64 size = 0; // as claimed
    quint64 localHeaderOffset = 0;
};

QByteArray readAt(QFile &file, qint64 offset, qint64 length)
{
    if (offset < 0 || length < 0 || !file.seek(offset))
        return {};
    return file.read(length);
}

// The directory's entries, as the page's zip library finds them (the last end record in the
// file, zip64 records where the end record points to them); none when there is no directory.
std::optional<std::vector<Entry>> readDirectory(QFile &file)
{
    const qint64 fileSize = file.size();
    const qint64 tailStart = std::max<qint64>(0, fileSize - endOfDirectorySize - maximumCommentSize);
    const QByteArray tail = readAt(file, tailStart, fileSize - tailStart);
    qsizetype at = tail.size() - endOfDirectorySize;
    while (at >= 0 && u32(tail.constData() + at) != endOfDirectorySignature)
        --at;
    if (at < 0)
        return std::nullopt;
    const char *end = tail.constData() + at;
    quint64 count = u16(end + 10);
    quint64 directoryOffset = u32(end + 16);
    if (count == 0xFFFF || directoryOffset == 0xFFFFFFFF) {
        const QByteArray locator = readAt(file, tailStart + at - 20, 20);
        if (locator.size() != 20 || u32(locator.constData()) != zip64LocatorSignature)
            return std::nullopt;
        const QByteArray record = readAt(file, qint64(u64(locator.constData() + 8)), 56);
        if (record.size() != 56 || u32(record.constData()) != zip64EndOfDirectorySignature)
            return std::nullopt;
        count = u64(record.constData() + 32);
        directoryOffset = u64(record.constData() + 48);
    }
    if (directoryOffset >= quint64(fileSize))
        return std::nullopt;
    const QByteArray directory = readAt(file, qint64(directoryOffset), fileSize - qint64(directoryOffset));
    std::vector<Entry> entries;
    qsizetype position = 0;
    for (quint64 index = 0; index < count; ++index) {
        if (position + 46 > directory.size() || u32(directory.constData() + position) != directoryEntrySignature)
            return std::nullopt;
        const char *header = directory.constData() + position;
        Entry entry;
        entry.method = u16(header + 10);
        entry.compressedSize = u32(header + 20);
        entry.size = u32(header + 24);
        const int nameLength = u16(header + 28);
        const int extraLength = u16(header + 30);
        const int commentLength = u16(header + 32);
        entry.localHeaderOffset = u32(header + 42);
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
    return entries;
}

// How much the entry unpacks to, counted up to just past `limit`; none when its data cannot be
// read (damaged, or a method the page cannot read either).
std::optional<qint64> unpackedSize(QFile &file, const Entry &entry, qint64 limit)
{
    const QByteArray local = readAt(file, qint64(entry.localHeaderOffset), 30);
    if (local.size() != 30 || u32(local.constData()) != localHeaderSignature)
        return std::nullopt;
    const qint64 dataStart =
        qint64(entry.localHeaderOffset) + 30 + u16(local.constData() + 26) + u16(local.constData() + 28);
    const qint64 available = std::max<qint64>(0, file.size() - dataStart);
    const qint64 compressed = qint64(std::min<quint64>(entry.compressedSize, quint64(available)));
    if (entry.method == storedMethod)
        return compressed;
    if (entry.method != deflatedMethod || !file.seek(dataStart))
        return std::nullopt;

    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::vector<Bytef> output(chunkSize);
    QByteArray input;
    qint64 remaining = compressed;
    qint64 produced = 0;
    bool damaged = false;
    while (produced <= limit) {
        if (stream.avail_in == 0 && remaining > 0) {
            input = file.read(std::min(remaining, chunkSize));
            if (input.isEmpty())
                break;
            remaining -= input.size();
            stream.next_in = reinterpret_cast<Bytef *>(input.data());
            stream.avail_in = uInt(input.size());
        }
        stream.next_out = output.data();
        stream.avail_out = uInt(output.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += qint64(output.size()) - stream.avail_out;
        if (status == Z_STREAM_END)
            break;
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining <= 0)
            break; // the data ends before the stream does
        if (status != Z_OK && status != Z_BUF_ERROR) {
            damaged = true;
            break;
        }
    }
    inflateEnd(&stream);
    if (damaged && produced <= limit)
        return std::nullopt;
    return produced;
}

} // namespace

std::optional<QString> EpubArchiveCheck::refusal(const QString &path, std::int64_t entryLimit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt; // the page says what it cannot read
    const std::optional<std::vector<Entry>> entries = readDirectory(file);
    if (!entries)
        return std::nullopt;
    for (const Entry &entry : *entries) {
        const std::optional<qint64> size = unpackedSize(file, entry, entryLimit);
        if (size && *size > entryLimit) {
            return QStringLiteral("This book can’t be opened: its file “%1” unpacks to more than %2 MB.")
                .arg(entry.name.left(200))
                .arg(entryLimit / (1024 * 1024));
        }
    }
    return std::nullopt;
}

} // namespace tobrin
