#pragma once

#include "model/BookSort.h"
#include "model/CatalogScope.h"

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace tobrin {

// One value of an index screen: what its tile shows and the collection it opens.
struct CatalogIndexItem {
    QString key;       // identity within the screen (a name, or an id in decimal)
    QString name;      // shown as it is
    QString countLine; // "1 book", "27 books", "Book count unavailable"
    QString symbol;    // a symbol name
    CatalogScope scope = CatalogScope::all();
    qint64 id = 0; // the author's id on the author screen

    bool operator==(const CatalogIndexItem &) const = default;
};

// "1 book", "0 books", "27 books": plain digits, singular only for exactly one.
QString indexBookCountLine(qint64 count);

// The tiles of an index screen. A new list that keeps the old one as its start (a further page)
// inserts rows after it, so the views keep their place; any other change resets the model.
class CatalogIndexTileModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        CountLineRole,
        SymbolRole,
    };

    explicit CatalogIndexTileModel(QObject *parent = nullptr);

    void setItems(std::vector<CatalogIndexItem> items);
    const std::vector<CatalogIndexItem> &items() const { return m_items; }
    const CatalogIndexItem *item(const QModelIndex &index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<CatalogIndexItem> m_items;
};

} // namespace tobrin
