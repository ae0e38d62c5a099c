#pragma once

#include "browse/CatalogIndexLayout.h"

#include <QListView>

namespace tobrin {

class CatalogIndexTileDelegate;

// The grid or the list of an index screen's tiles. The grid fits its columns to the width it is
// offered (equal columns of at least the screen's minimum, 16 apart, 24 of padding) and refits
// on every resize. A click or Return on a tile emits opened().
class CatalogIndexTileView : public QListView {
    Q_OBJECT

public:
    // `card`: the grid. `minimumColumnWidth`: of the grid's columns.
    CatalogIndexTileView(bool card, int minimumColumnWidth, CatalogIndexTileDelegate *delegate,
                         QWidget *parent = nullptr);

    bool isGrid() const { return m_card; }
    // The grid's column fit for the current width.
    CatalogIndexGridFit gridFit() const { return m_fit; }

Q_SIGNALS:
    void opened(const QModelIndex &index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refit();

    bool m_card;
    int m_minimumColumnWidth;
    CatalogIndexTileDelegate *m_delegate;
    CatalogIndexGridFit m_fit;
};

} // namespace tobrin
