/*
 * Sets up a list view as a wrapping grid or a plain list of tiles and turns clicks, Return and
 * Enter into opened(). For the grid, refit() works out the columns from the viewport's width and
 * passes the result on twice, as tile width to the delegate and as cell size to the view. It runs
 * at construction and after each resize.
 */
#include "browse/CatalogIndexTileView.h"

#include "browse/CatalogIndexTileDelegate.h"
#include "kit/CatalogTheme.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace tobrin {

namespace {

// The grid's padding minus the half spacing each cell keeps around its tile.
constexpr int kGridMargin = CatalogIndexGridFit::kPadding - CatalogIndexGridFit::kSpacing / 2;

} // namespace

CatalogIndexTileView::CatalogIndexTileView(bool card, int minimumColumnWidth, CatalogIndexTileDelegate *delegate,
                                           QWidget *parent)
    : QListView(parent)
    , m_card(card)
    , m_minimumColumnWidth(minimumColumnWidth)
    , m_delegate(delegate)
{
    // setItemDelegate() doesn't take ownership; the parent makes the delegate go with the view.
    delegate->setParent(this);
    setItemDelegate(delegate);
    setFrameShape(QFrame::NoFrame);
    CatalogTheme::showRowsOnBackground(this, viewport());
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setMouseTracking(true);
    // Holds because the delegate's height depends on the font and not on the index.
    setUniformItemSizes(true);
    // A bar that came and went could change the viewport's width, and with it the column fit.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    if (m_card) {
        setViewMode(IconMode);
        setMovement(Static);
        setFlow(LeftToRight);
        setWrapping(true);
        setResizeMode(Adjust);
        setSpacing(0);
        setViewportMargins(kGridMargin, kGridMargin, kGridMargin, kGridMargin);
    } else {
        setViewMode(ListMode);
        setSpacing(0);
        setViewportMargins(12, 8, 12, 8);
    }
    setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(this, &QAbstractItemView::clicked, this, &CatalogIndexTileView::opened);
    refit();
}

void CatalogIndexTileView::keyPressEvent(QKeyEvent *event)
{
    // Without a current index the key goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        event->accept();
        Q_EMIT opened(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

void CatalogIndexTileView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    refit();
}

void CatalogIndexTileView::refit()
{
    if (!m_card)
        return;
    // The width offered to the grid: the viewport and the margins around it.
    const int offered = viewport()->width() + 2 * kGridMargin;
    const CatalogIndexGridFit fit = fitIndexGrid(offered, m_minimumColumnWidth);
    const int height = m_delegate->tileHeight(font());
    // The height is compared as well, because it follows the font and can change while the columns
    // stay the same.
    if (fit == m_fit && gridSize().height() == height + CatalogIndexGridFit::kSpacing)
        return;
    m_fit = fit;
    m_delegate->setTileWidth(fit.columnWidth);
    // A cell is one spacing larger than its tile: with a spacing of 16, a column of 200 gets a
    // cell of 216, which leaves 8 on each side of the centred tile.
    setGridSize(QSize(fit.columnWidth + CatalogIndexGridFit::kSpacing, height + CatalogIndexGridFit::kSpacing));
}

} // namespace tobrin
