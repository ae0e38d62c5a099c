#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tobrin::test {

// One entry of a zip written by makeZip, sound or made to mislead.
struct ZipPart {
    ZipPart() = default;
    ZipPart(QString entryName, QByteArray entryData, bool deflated = false, qint64 zeroCount = 0,
            std::optional<quint32> claimed = std::nullopt, std::optional<QByteArray> raw = std::nullopt)
        : name(std::move(entryName))
        , data(std::move(entryData))
        , deflate(deflated)
        , zeros(zeroCount)
        , claimedSize(claimed)
        , rawData(std::move(raw))
    {
    }
    // An entry that has no data of its own: its directory record points at those of the part
    // at `index` (an earlier one), as in a zip whose entries overlap.
    static ZipPart sharingDataOf(QString entryName, qsizetype index)
    {
        ZipPart part(std::move(entryName), {});
        part.sameDataAs = index;
        return part;
    }

    QString name;
    QByteArray data;
    bool deflate = false;
    // Zero bytes after `data`, deflated as they are made rather than held (a few hundred MiB
    // pack into a few hundred KiB).
    qint64 zeros = 0;
    // The size the entry claims in its headers; by default its true size.
    std::optional<quint32> claimedSize;
    // Compressed bytes written in place of the real ones (damaged data).
    std::optional<QByteArray> rawData;
    std::optional<qsizetype> sameDataAs;
};

// A zip of `parts` in order, with local headers, a central directory and an end record.
QByteArray makeZip(const QList<ZipPart> &parts);

// Zips that a reader going by its local headers, or by its end record, reads otherwise than one
// going by its central directory. Each takes a zip that makeZip wrote.
// The directory record named `from` renamed to `to` (of the same length); its local header keeps
// the old name.
QByteArray withDirectoryName(QByteArray zip, const QByteArray &from, const QByteArray &to);
// An end record that counts one entry more than the directory holds.
QByteArray withOneEntryTooMany(QByteArray zip);
// The end record in its zip64 form: a zip64 end record and its locator hold the counts and the
// directory's place, and the old record says to look there.
QByteArray withZip64EndRecord(const QByteArray &zip);
// `count` bytes before the archive, its offsets unchanged.
QByteArray withBytesBefore(const QByteArray &zip, qsizetype count);

// The raw deflate stream of `data` followed by `zeros` zero bytes, as a deflated part holds it.
QByteArray deflated(const QByteArray &data, qint64 zeros = 0);

} // namespace tobrin::test
