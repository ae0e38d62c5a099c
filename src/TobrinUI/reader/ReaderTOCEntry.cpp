/*
 * Decodes a JSON array into table of contents entries, checking size and shape on the way.
 * Malformed input refuses the whole list with nullopt, so a caller gets either a complete reading
 * or nothing, while some excesses are merely trimmed. An empty array gives an empty list, which is
 * not a failure.
 */
#include "ReaderTOCEntry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {
// Too many bytes or an overlong href refuse the list; surplus entries are dropped, long labels cut
// and depths clamped.
constexpr qsizetype maximumBytes = 16 * 1024 * 1024;
constexpr qsizetype maximumEntries = 10'000;
constexpr qsizetype maximumLabel = 1'000;
constexpr qsizetype maximumHref = 4'096;
constexpr int maximumDepth = 64;
} // namespace

std::optional<QList<ReaderTOCEntry>> ReaderTOCEntry::decodeList(const QByteArray &json)
{
    if (json.size() > maximumBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<ReaderTOCEntry> entries;
    entries.reserve(std::min(array.size(), maximumEntries));
    for (const QJsonValue &item : array) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject object = item.toObject();
        const QJsonValue label = object.value(QLatin1String("label"));
        const QJsonValue href = object.value(QLatin1String("href"));
        const QJsonValue depth = object.value(QLatin1String("depth"));
        // The depth must be a whole number, as an integer field would decode it.
        if (!label.isString() || !href.isString() || !depth.isDouble())
            return std::nullopt;
        const double depthNumber = depth.toDouble();
        // 2.0 passes as 2, while 2.5 refuses the list.
        if (!std::isfinite(depthNumber) || depthNumber != std::trunc(depthNumber))
            return std::nullopt;
        if (href.toString().size() > maximumHref)
            return std::nullopt;
        if (entries.size() >= maximumEntries)
            continue; // still checked: a bad entry further on refuses the list
        // Ids are made afresh, so decoding the same JSON twice gives different ones. A depth of -3
        // becomes 0 and 70 becomes 64; clamping before the conversion keeps the number within int.
        // A missing "nowhere" reads as false.
        entries.append(ReaderTOCEntry{QUuid::createUuid(), label.toString().left(maximumLabel), href.toString(),
                                      int(std::clamp(depthNumber, 0.0, double(maximumDepth))),
                                      object.value(QLatin1String("nowhere")).toBool(false)});
    }
    return entries;
}

} // namespace tobrin
