#pragma once

#include "browse/CatalogIndexTileScreen.h"

class QAbstractItemView;

namespace tobrin {

class CatalogIndexRowWatcher;

// The authors loaded so far, in the server's order. The next page is asked for when the last
// loaded author comes into view (grid or list), never before; while a page loads the grid shows
// a progress bar under its tiles.
class CatalogAuthorIndexView : public CatalogIndexTileScreen {
    Q_OBJECT

public:
    CatalogAuthorIndexView(CatalogStore &store, CatalogWindowContext &context, QWidget *parent = nullptr);

private:
    void reload();
    void lastAuthorShown(const QModelIndex &index);
    CatalogIndexRowWatcher *watchLastRow(QAbstractItemView &view);
};

} // namespace tobrin
