#pragma once

#include "model/CatalogSection.h"
#include "shell/CatalogLibraryHomeModel.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QModelIndex;

namespace tobrin {

class CatalogLibraryHomeModel;
class CatalogStore;

// The catalogue window's sidebar: the list of every place in the catalogue, with the line
// "… on this device" below it. A section row hands its section to `select`; a library, shelf,
// magic-shelf or "Unshelved" row opens that list (sorted by title) through the store. Clicks and
// Return activate a row.
class CatalogLibraryHome : public QWidget {
    Q_OBJECT

public:
    using SelectSection = std::function<void(CatalogSection)>;

    CatalogLibraryHome(CatalogStore &store, SelectSection select, QWidget *parent = nullptr);
    ~CatalogLibraryHome() override;

    QListView &list() const { return *m_list; }
    CatalogLibraryHomeModel &model() const { return *m_model; }
    // Does what a click on the row does.
    void activate(const QModelIndex &index);

private:
    CatalogStore &m_store;
    SelectSection m_select;
    CatalogLibraryHomeModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_footer = nullptr;
    // The row the keyboard was on while the rows are rebuilt.
    std::optional<CatalogLibraryHomeModel::Row> m_keptRow;
};

} // namespace tobrin
