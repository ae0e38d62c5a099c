#include "model/WholeBookFile.h"

#include <QtEndian>

#include <algorithm>

namespace tobrin {

namespace {

// The zip's end-of-central-directory record: its signature, then 18 bytes of which the last two
// give the length of the archive's comment, which may follow it (up to 65,535 bytes).
constexpr qsizetype kZipEndRecordSize = 22;
constexpr qsizetype kZipLongestComment = 0xFFFF;
// Readers look for the end-of-file marker of a PDF only this far from the end.
constexpr qsizetype kPdfEndMarkerReach = 1024;

bool hasZipEndRecord(const QByteArray &bytes)
{
    if (bytes.size() < kZipEndRecordSize)
        return false;
    const QByteArrayView signature("PK\x05\x06", 4);
    const qsizetype earliest = std::max<qsizetype>(0, bytes.size() - kZipEndRecordSize - kZipLongestComment);
    for (qsizetype at = bytes.lastIndexOf(signature, bytes.size() - kZipEndRecordSize); at >= earliest;
         at = at > 0 ? bytes.lastIndexOf(signature, at - 1) : -1) {
        const auto commentLength = qFromLittleEndian<quint16>(bytes.constData() + at + kZipEndRecordSize - 2);
        if (at + kZipEndRecordSize + commentLength <= bytes.size())
            return true;
    }
    return false;
}

} // namespace

bool endsAsWholeFile(ReaderFormat format, const QByteArray &bytes)
{
    switch (format) {
    case ReaderFormat::epub:
        return hasZipEndRecord(bytes);
    case ReaderFormat::pdf:
        return bytes.right(kPdfEndMarkerReach).contains("%%EOF");
    case ReaderFormat::unsupported:
        return true;
    }
    return true;
}

} // namespace tobrin
