/*
 * Keeps the tiles of an index screen in a flat list and hands out their texts by role. setItems()
 * compares each new list with the held one by key and either resets the model or updates it in
 * place and appends the rest. Lookups by index go through item(), which turns away an index that
 * doesn't fit.
 */
#include "browse/CatalogIndexTileModel.h"

#include <iterator>

namespace tobrin {

QString indexBookCountLine(qint64 count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" book") : QStringLiteral(" books"));
}

CatalogIndexTileModel::CatalogIndexTileModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void CatalogIndexTileModel::setItems(std::vector<CatalogIndexItem> items)
{
    const std::size_t kept = m_items.size();
    // Only the keys decide: after A, B the list A, B, C extends, while B, A or A alone resets. An
    // empty old list is extended by anything, so the first fill inserts rows.
    bool extends = items.size() >= kept;
    for (std::size_t i = 0; extends && i < kept; ++i)
        extends = items[i].key == m_items[i].key;
    if (!extends) {
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
        return;
    }

    int firstChanged = -1;
    int lastChanged = -1;
    for (std::size_t i = 0; i < kept; ++i) {
        // One range spans the first to the last changed row: changes in rows 1 and 4 are announced
        // as 1 to 4.
        if (!(items[i] == m_items[i])) {
            if (firstChanged < 0)
                firstChanged = int(i);
            lastChanged = int(i);
        }
    }
    // The new tail is taken out first, so m_items still has its old size at dataChanged() and
    // grows only between the begin and end calls, as views require. With 50 kept and 25 added,
    // rows 50 to 74 are inserted.
    std::vector<CatalogIndexItem> added(std::make_move_iterator(items.begin() + qsizetype(kept)),
                                        std::make_move_iterator(items.end()));
    items.resize(kept);
    m_items.swap(items);
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged), index(lastChanged));
    if (!added.empty()) {
        beginInsertRows(QModelIndex(), int(kept), int(kept + added.size() - 1));
        for (CatalogIndexItem &item : added)
            m_items.push_back(std::move(item));
        endInsertRows();
    }
}

const CatalogIndexItem *CatalogIndexTileModel::item(const QModelIndex &index) const
{
    // Also rejects a row past the end or an index of another model, so the access below stays in
    // range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return nullptr;
    return &m_items[std::size_t(index.row())];
}

int CatalogIndexTileModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant CatalogIndexTileModel::data(const QModelIndex &index, int role) const
{
    const CatalogIndexItem *tile = item(index);
    if (!tile)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return tile->name;
    case Qt::AccessibleTextRole:
        return tile->name + QStringLiteral(", ") + tile->countLine;
    case KeyRole:
        return tile->key;
    case CountLineRole:
        return tile->countLine;
    case SymbolRole:
        return tile->symbol;
    default:
        return {};
    }
}

QHash<int, QByteArray> CatalogIndexTileModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(KeyRole, "key");
    names.insert(CountLineRole, "countLine");
    names.insert(SymbolRole, "symbol");
    return names;
}

} // namespace tobrin
