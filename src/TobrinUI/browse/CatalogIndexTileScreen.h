#pragma once

#include "browse/CatalogIndexFrame.h"
#include "browse/CatalogIndexTileModel.h"

#include <vector>

class QProgressBar;

namespace tobrin {

class CatalogIndexTileView;

// An index screen made of tiles (genres, tags, authors, shelves, magic shelves): the frame
// over one tile model shown as a grid and as a list. A click or Return on a tile opens the
// tile's collection sorted by title, ascending.
class CatalogIndexTileScreen : public CatalogIndexFrame {
    Q_OBJECT

public:
    struct Metrics {
        int minimumColumnWidth = 190;
        int minimumTileHeight = 90;
        int gridSymbolSize = 28;
        int listSymbolSize = 20;
    };

    CatalogIndexTileScreen(CatalogStore &store, CatalogWindowContext &context, const QString &title, Metrics metrics,
                           QWidget *parent = nullptr);

    CatalogIndexTileModel *model() const { return m_model; }
    CatalogIndexTileView *gridView() const { return m_grid; }
    CatalogIndexTileView *listView() const { return m_list; }
    // The progress bar under the grid while an index page loads (authors only).
    QProgressBar *gridSpinner() const { return m_gridSpinner; }

protected:
    void setItems(std::vector<CatalogIndexItem> items);
    // Shows the progress bar under the grid while the store loads an index page.
    void showGridSpinnerWhileLoading();

private:
    void open(const QModelIndex &index);
    void updateGridSpinner();

    CatalogIndexTileModel *m_model = nullptr;
    CatalogIndexTileView *m_grid = nullptr;
    CatalogIndexTileView *m_list = nullptr;
    QProgressBar *m_gridSpinner = nullptr;
    bool m_spinnerWanted = false;
};

} // namespace tobrin
