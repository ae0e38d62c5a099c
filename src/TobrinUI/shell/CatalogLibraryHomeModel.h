#pragma once

#include "model/CatalogScope.h"
#include "model/CatalogSection.h"

#include <QAbstractListModel>

#include <optional>
#include <vector>

namespace tobrin {

class CatalogStore;

// The rows of the catalogue sidebar, read from the store and rebuilt whenever it changes: the
// "Home" sections with their counts, the server's libraries, the shelves (always led by
// "Unshelved"), the magic shelves when there are any, then Account and Settings. Group headers
// and the "No libraries yet" line are rows that cannot be selected.
class CatalogLibraryHomeModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Kind { header, emptyText, section, collection };
    enum Role {
        KindRole = Qt::UserRole + 1,
        CountRole,       // qint64; absent when no count is shown (none, or 0)
        HighlightedRole, // bool
        SectionRole,     // int, the CatalogSection of a section row
        SymbolRole,      // QString, the symbol of a section or collection row (the delegate draws it)
    };

    struct Row {
        Kind kind = Kind::header;
        QString title;
        QString symbol;
        std::optional<qint64> count;
        CatalogSection section = CatalogSection::allBooks;
        CatalogScope scope = CatalogScope::all();
        bool highlighted = false;
    };

    explicit CatalogLibraryHomeModel(CatalogStore &store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const Row &row(int index) const { return m_rows.at(std::size_t(index)); }
    // The rows the store's state gives, as they would be shown.
    static std::vector<Row> rowsFor(const CatalogStore &store);

private:
    void rebuild();

    CatalogStore &m_store;
    std::vector<Row> m_rows;
};

} // namespace tobrin
