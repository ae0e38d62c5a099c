/*
 * Shows one tile model in two views, a grid and a list, and gives both to the frame as its
 * content. New tiles come in through setItems(), which updates the model, the frame's item count
 * and the spinner. Both views report a chosen tile through opened(), which leads to open() and on
 * to the store. The spinner stays hidden unless showGridSpinnerWhileLoading() has been called.
 */
#include "browse/CatalogIndexTileScreen.h"

#include "browse/CatalogIndexTileDelegate.h"
#include "browse/CatalogIndexTileView.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace tobrin {

CatalogIndexTileScreen::CatalogIndexTileScreen(CatalogStore &store, CatalogWindowContext &context, const QString &title,
                                               Metrics metrics, QWidget *parent)
    : CatalogIndexFrame(store, context, title, parent)
{
    m_model = new CatalogIndexTileModel(this);
    m_grid =
        new CatalogIndexTileView(true, metrics.minimumColumnWidth,
                                 new CatalogIndexTileDelegate(true, metrics.gridSymbolSize, metrics.minimumTileHeight));
    m_grid->setObjectName(QStringLiteral("indexGrid"));
    m_grid->setAccessibleName(title);
    m_grid->setModel(m_model);
    // The minimum height is 0 because the delegate applies it to cards only.
    m_list = new CatalogIndexTileView(false, metrics.minimumColumnWidth,
                                      new CatalogIndexTileDelegate(false, metrics.listSymbolSize, 0));
    m_list->setObjectName(QStringLiteral("indexList"));
    m_list->setAccessibleName(title);
    m_list->setModel(m_model);
    connect(m_grid, &CatalogIndexTileView::opened, this, &CatalogIndexTileScreen::open);
    connect(m_list, &CatalogIndexTileView::opened, this, &CatalogIndexTileScreen::open);

    auto *gridPage = new QWidget;
    m_gridSpinner = new QProgressBar;
    m_gridSpinner->setObjectName(QStringLiteral("indexGridSpinner"));
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    m_gridSpinner->setRange(0, 0);
    m_gridSpinner->setTextVisible(false);
    m_gridSpinner->setMaximumWidth(120);
    m_gridSpinner->hide();
    auto *gridLayout = new QVBoxLayout(gridPage);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    gridLayout->addWidget(m_grid, 1);
    gridLayout->addWidget(m_gridSpinner, 0, Qt::AlignHCenter);
    // Focus given to the page goes to the grid, so the keys work there at once.
    gridPage->setFocusProxy(m_grid);
    setContent(gridPage, m_list);
}

void CatalogIndexTileScreen::setItems(std::vector<CatalogIndexItem> items)
{
    // Read before the list is moved away, as its size can't be relied on afterwards.
    const qsizetype count = qsizetype(items.size());
    m_model->setItems(std::move(items));
    setItemCount(count);
    // Has to follow the model update, since it looks at the row count.
    updateGridSpinner();
}

void CatalogIndexTileScreen::showGridSpinnerWhileLoading()
{
    m_spinnerWanted = true;
    // Each call would add another connection, so one call per screen is enough.
    connect(&store(), &CatalogStoreState::loadingIndexChanged, this, &CatalogIndexTileScreen::updateGridSpinner);
    updateGridSpinner();
}

void CatalogIndexTileScreen::updateGridSpinner()
{
    // With no rows yet the bar stays hidden even while loading; it is for further pages below
    // tiles already shown.
    m_gridSpinner->setVisible(m_spinnerWanted && store().loadingIndex() && m_model->rowCount() > 0);
}

void CatalogIndexTileScreen::open(const QModelIndex &index)
{
    const CatalogIndexItem *item = m_model->item(index);
    if (!item)
        return;
    startDetached(store().openCollection(item->name, item->scope, BookSort::title, SortDirection::ascending));
}

} // namespace tobrin
