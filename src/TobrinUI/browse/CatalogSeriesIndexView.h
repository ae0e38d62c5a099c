#pragma once

#include "browse/CatalogCoverGridLayout.h"
#include "browse/CatalogIndexFrame.h"

class QListView;
class QProgressBar;
class QTimer;
class QTreeView;

namespace tobrin {

class CatalogCoverImages;
class CatalogSeriesCard;
class CatalogSeriesIndexModel;

// The series loaded so far: in the grid, cover cards fitted to the width like the book grid
// (never narrower than 150) that open the series in series order; in the list, rows that expand
// to the series' own books, each opening its book page above the series' collection. The next
// page of series is asked for when the last series comes into view, and the next page of a
// series' books when its last loaded book does.
class CatalogSeriesIndexView : public CatalogIndexFrame {
    Q_OBJECT

public:
    static constexpr int kGridSpacing = 20;
    static constexpr int kRowSpacing = 22;
    static constexpr double kMinimumCardWidth = 150;

    CatalogSeriesIndexView(CatalogStore &store, CatalogWindowContext &context, QWidget *parent = nullptr);
    ~CatalogSeriesIndexView() override;

    CatalogSeriesIndexModel *model() const { return m_model; }
    QListView *gridView() const { return m_grid; }
    QTreeView *treeView() const { return m_tree; }
    QProgressBar *gridSpinner() const { return m_gridSpinner; }
    CatalogCoverGridLayout gridLayout() const { return m_layout; }
    CatalogCoverImages *coverImages() const { return m_images; }

private:
    void refitGrid();
    void openSeries(const QModelIndex &index);
    void activateRow(const QModelIndex &index);
    void rowShown(const QModelIndex &index);
    void updateSpinners();

    CatalogCoverImages *m_images = nullptr;
    CatalogSeriesIndexModel *m_model = nullptr;
    CatalogSeriesCard *m_card = nullptr;
    QListView *m_grid = nullptr;
    QTreeView *m_tree = nullptr;
    QProgressBar *m_gridSpinner = nullptr;
    QTimer *m_spinnerFrames = nullptr;
    CatalogCoverGridLayout m_layout;
};

} // namespace tobrin
