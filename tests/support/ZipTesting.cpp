/*
 * Builds zip archives in memory for tests and edits finished ones so that their records disagree.
 * makeZip packs each part into entry bytes, a CRC and a size, then has makeZipOf lay the entries
 * out as an archive. withOneEntryTooMany and withZip64EndRecord find the end record by counting
 * back 22 bytes, so they need an archive that ends in one without a comment.
 */
#include "ZipTesting.h"

#include "FakeBookBytes.h"

#include <zlib.h>

#include <vector>

namespace tobrin::test {

namespace {

struct Packed {
    QByteArray bytes;
    quint32 crc = 0;
    quint64 size = 0;
};

Packed pack(const ZipPart &part)
{
    Packed packed;
    // Size and CRC describe the uncompressed data with its zeros, whichever way the bytes are
    // packed.
    packed.size = quint64(part.data.size()) + quint64(part.zeros);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(part.data.constData()), uInt(part.data.size()));
    const QByteArray zeroChunk(1 << 20, '\0');
    // The last round is cut short: 2.5 MiB of zeros take two full chunks and one of 0.5 MiB.
    for (qint64 left = part.zeros; left > 0; left -= zeroChunk.size())
        crc = crc32(crc, reinterpret_cast<const Bytef *>(zeroChunk.constData()),
                    uInt(std::min<qint64>(left, zeroChunk.size())));
    packed.crc = quint32(crc);
    if (!part.deflate) {
        packed.bytes = part.data + QByteArray(part.zeros, '\0');
        return packed;
    }
    z_stream stream{};
    // Negative window bits give a raw deflate stream, without the zlib header and checksum, which
    // is what a zip entry holds.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::vector<Bytef> out(1 << 16);
    const auto drain = [&](const char *in, qint64 length, int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
        stream.avail_in = uInt(length);
        // A full output buffer may mean that more is waiting, so deflate runs again until it
        // leaves room; by then it has taken all the input.
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            packed.bytes.append(reinterpret_cast<const char *>(out.data()), qsizetype(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    drain(part.data.constData(), part.data.size(), Z_NO_FLUSH);
    for (qint64 left = part.zeros; left > 0; left -= zeroChunk.size())
        drain(zeroChunk.constData(), std::min<qint64>(left, zeroChunk.size()), Z_NO_FLUSH);
    // Ends the stream: without Z_FINISH the bytes zlib still holds back would be missing.
    drain(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    return packed;
}

} // namespace

QByteArray makeZip(const QList<ZipPart> &parts)
{
    QList<PackedZipEntry> entries;
    for (const ZipPart &part : parts) {
        Packed packed = pack(part);
        // Only the bytes are replaced, so the CRC and the size still describe the real data.
        if (part.rawData)
            packed.bytes = *part.rawData;
        entries.append({part.name, quint16(part.deflate ? 8 : 0), packed.crc,
                        part.claimedSize.value_or(quint32(packed.size)), packed.bytes, part.sameDataAs});
    }
    return makeZipOf(entries);
}

QByteArray withDirectoryName(QByteArray zip, const QByteArray &from, const QByteArray &to)
{
    Q_ASSERT(from.size() == to.size());
    // The directory comes after the entries, so the last match is the name there; the equal length
    // keeps the offsets right.
    const qsizetype at = zip.lastIndexOf(from);
    if (at >= 0)
        zip.replace(at, to.size(), to);
    return zip;
}

QByteArray withOneEntryTooMany(QByteArray zip)
{
    // The end record without a comment: its two counts at 8 and 10.
    const qsizetype end = zip.size() - 22;
    for (const qsizetype field : {end + 8, end + 10}) {
        // The carry reaches the high byte: 255 becomes 256, written as 0 and 1.
        const auto count = quint16(quint8(zip.at(field)) | quint8(zip.at(field + 1)) << 8) + 1;
        zip[field] = char(count & 0xFF);
        zip[field + 1] = char(count >> 8);
    }
    return zip;
}

QByteArray withZip64EndRecord(const QByteArray &zip)
{
    const qsizetype end = zip.size() - 22;
    const auto u16 = [&](qsizetype at) { return quint16(quint8(zip.at(at)) | quint8(zip.at(at + 1)) << 8); };
    const auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    const auto put = [](QByteArray &out, quint64 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xFF);
    };
    const quint64 count = u16(end + 10);
    const quint64 directorySize = u32(end + 12);
    const quint64 directoryOffset = u32(end + 16);
    QByteArray out = zip.left(end);
    // The locator needs the offset of this record, which starts where the old end record did.
    const auto record = quint64(out.size());
    put(out, 0x06064b50, 4);
    put(out, 44, 8); // the record's size after this field
    put(out, 45, 2); // made by
    put(out, 45, 2); // needed
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, count, 8);
    put(out, count, 8);
    put(out, directorySize, 8);
    put(out, directoryOffset, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, record, 8);
    put(out, 1, 4);
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, 0xFFFF, 2);
    put(out, 0xFFFF, 2);
    put(out, 0xFFFFFFFF, 4);
    put(out, 0xFFFFFFFF, 4);
    put(out, 0, 2);
    return out;
}

QByteArray withBytesBefore(const QByteArray &zip, qsizetype count)
{
    return QByteArray(count, 'x') + zip;
}

QByteArray deflated(const QByteArray &data, qint64 zeros)
{
    return pack(ZipPart({}, data, true, zeros)).bytes;
}

} // namespace tobrin::test
