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
};

// A zip of `parts` in order, with local headers, a central directory and an end record.
QByteArray makeZip(const QList<ZipPart> &parts);

} // namespace tobrin::test
