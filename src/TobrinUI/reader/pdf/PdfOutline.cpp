/*
 * Turns a PDF's bookmark tree into a flat, bounded list and back from JSON. encode() walks the
 * model and writes depths and pages; decode() trusts none of that and checks the limits, nesting
 * and page range anew before it builds entries. activeEntry() then works on the decoded list.
 */
#include "reader/pdf/PdfOutline.h"

#include "support/Json.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPdfBookmarkModel>

namespace tobrin::PdfOutline {

namespace {

// The array is shared by the whole recursion, so maxEntries limits the outline as a whole, not
// each level. The depth limit bounds the recursion even if the tree never ends.
void walk(const QAbstractItemModel &model, const QModelIndex &parent, int depth, QJsonArray &out)
{
    const int rows = model.rowCount(parent);
    for (int row = 0; row < rows && out.size() < maxEntries; ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        if (!child.isValid())
            continue;
        QJsonObject entry;
        entry.insert(u"label", model.data(child, int(QPdfBookmarkModel::Role::Title)).toString().trimmed());
        entry.insert(u"depth", depth);
        bool isNumber = false;
        const int page = model.data(child, int(QPdfBookmarkModel::Role::Page)).toInt(&isNumber);
        // Without a usable page the key is left out, which decode() reads as an entry with no
        // destination.
        if (isNumber && page >= 0)
            entry.insert(u"page", page);
        out.append(entry);
        if (depth + 1 < maxDepth)
            walk(model, child, depth + 1, out);
    }
}

} // namespace

QString displayLabel(const QString &label)
{
    const QString trimmed = label.trimmed();
    if (trimmed.isEmpty())
        return QCoreApplication::translate("PdfOutline", "Untitled");
    return trimmed;
}

QByteArray encode(const QAbstractItemModel &bookmarks)
{
    QJsonArray entries;
    walk(bookmarks, QModelIndex(), 0, entries);
    QJsonObject root;
    root.insert(u"entries", entries);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<PdfOutlineEntry>> decode(const QByteArray &json, int pageCount)
{
    try {
        const JsonReader root = JsonReader::parse(json);
        const std::vector<JsonReader> items = root["entries"].toArray();
        if (items.size() > size_t(maxEntries))
            return std::nullopt;
        std::vector<PdfOutlineEntry> entries;
        entries.reserve(items.size());
        // Starting at -1 forces the first entry to depth 0. Depths 0, 1, 2, 0 pass; 0, 2 does not.
        int previousDepth = -1;
        for (const JsonReader &item : items) {
            PdfOutlineEntry entry;
            entry.id = QUuid::createUuid();
            entry.label = displayLabel(item.string(QStringLiteral("label")));
            entry.depth = item.integer(QStringLiteral("depth"));
            // Pre-order: a child follows its parent one level down; anything else is no outline.
            if (entry.depth < 0 || entry.depth >= maxDepth || entry.depth > previousDepth + 1)
                return std::nullopt;
            previousDepth = entry.depth;
            const std::optional<int> page = item.optionalInt(QStringLiteral("page"));
            if (page && *page >= 0 && *page < pageCount)
                entry.pageIndex = *page;
            entries.push_back(std::move(entry));
        }
        return entries;
    } catch (const JsonError &) {
        return std::nullopt;
    }
}

std::optional<qsizetype> activeEntry(const std::vector<PdfOutlineEntry> &outline, int currentPage)
{
    // From a page number to an index: with entries at indexes 0, 4 and 9, page 6 becomes 5, and
    // the search from the end stops at the entry for 4.
    const int shown = currentPage - 1;
    for (qsizetype i = qsizetype(outline.size()) - 1; i >= 0; --i) {
        const std::optional<int> page = outline[size_t(i)].pageIndex;
        if (page && *page <= shown)
            return i;
    }
    return std::nullopt;
}

} // namespace tobrin::PdfOutline
