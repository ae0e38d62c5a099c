/*
 * Paints the book table one cell at a time. paint() first lays the band of the current row, then
 * either leaves a plain column to the base delegate or draws the style's textless background with
 * the cover, the two-line title or the reading progress over it. The focus ring waits in a scope
 * guard, so it lands on top whichever way paint() returns. Marks that span the row are put
 * together from separate cells, and isEdgeColumn() asks the header which cells close the ring at
 * its ends.
 */
#include "browse/CatalogBookRowDelegate.h"

#include "browse/CatalogBookListModel.h"
#include "kit/CatalogCoverArtwork.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogTheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPainter>
#include <QScopeGuard>
#include <QStyle>
#include <QTableView>

#include <algorithm>

namespace tobrin {

CatalogBookRowDelegate::CatalogBookRowDelegate(CatalogCoverImages *images, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_images(images)
{
}

namespace {

// Whether `column` is the first (or last) column the table shows.
bool isEdgeColumn(const QAbstractItemView *view, int column, bool first)
{
    const auto *table = qobject_cast<const QTableView *>(view);
    // A view without a table header counts as a single column, so its cell closes the ring on both
    // sides.
    if (!table)
        return true;
    const QHeaderView *header = table->horizontalHeader();
    const int count = header->count();
    // The walk goes by position on screen, not by model column, and passes over hidden sections.
    // With columns shown in the order 2, 0, 1 and column 2 hidden, the first edge is column 0.
    for (int step = 0; step < count; ++step) {
        const int logical = header->logicalIndex(first ? step : count - 1 - step);
        if (!header->isSectionHidden(logical))
            return logical == column;
    }
    return true;
}

} // namespace

void CatalogBookRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    // Nothing is ever selected: the keyboard's current row is marked across its whole width,
    // by a faint band and one focus ring round the row, not by the style's frame round one cell.
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // Only the rows are compared, so each cell of the current row is marked. Without a current
    // index the row is -1, which matches no painted cell.
    const bool current = view && CatalogTheme::showsFocus(view) && view->currentIndex().row() == index.row();
    if (current) {
        QColor band = CatalogTheme::accent();
        band.setAlphaF(0.12f);
        painter->fillRect(option.rect, band);
    }
    // Drawn once the cell is painted, over it.
    const auto ringRow = qScopeGuard([&] {
        if (!current)
            return;
        // Each cell draws its piece of the one ring: the ring's rectangle reaches past the cells
        // on either side, cut to this cell.
        QRectF ring = option.rect;
        // A middle cell from x 100 to 150 gets a ring from 80 to 170. The clip cuts off both
        // upright sides and leaves the lines along the top and bottom, which meet those of the
        // neighbouring cells.
        if (!isEdgeColumn(view, index.column(), true))
            ring.adjust(-20, 0, 0, 0);
        if (!isEdgeColumn(view, index.column(), false))
            ring.adjust(0, 0, 20, 0);
        painter->save();
        painter->setClipRect(option.rect);
        CatalogTheme::paintFocusRing(*painter, ring, 4, option.palette);
        painter->restore();
    });
    QStyleOptionViewItem plain = option;
    plain.state.setFlag(QStyle::State_HasFocus, false);

    const int column = index.column();
    if (column != CatalogBookListModel::CoverColumn && column != CatalogBookListModel::TitleColumn &&
        column != CatalogBookListModel::StatusColumn) {
        QStyledItemDelegate::paint(painter, plain, index);
        return;
    }

    // The row's background as the style draws it, without any text.
    QStyleOptionViewItem base = plain;
    initStyleOption(&base, index);
    // The text is cleared after initStyleOption(), which fills it in from the model.
    base.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    painter->save();
    const QRect cell = option.rect.adjusted(6, 0, -6, 0);
    const QColor primary = option.palette.color(QPalette::Text);
    QColor secondary = primary;
    secondary.setAlphaF(0.62f);

    if (column == CatalogBookListModel::CoverColumn) {
        QRectF cover(QPointF(0, 0), QSizeF(kCoverSize));
        cover.moveCenter(QRectF(option.rect).center());
        CatalogCoverImages::Image image;
        if (m_images) {
            // The cover is asked for in device pixels but drawn in logical ones: at a ratio of 2,
            // 34 × 51 becomes a request for 68 × 102.
            const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            image = m_images->image(index.data(CatalogBookListModel::BookIDRole).toLongLong(),
                                    index.data(CatalogBookListModel::CoverRevisionRole).toString(),
                                    (cover.size() * ratio).toSize());
        }
        CatalogCoverArtwork::paint(*painter, cover, image.image, image.opacity, isDarkPalette(option.palette));
    } else if (column == CatalogBookListModel::TitleColumn) {
        const QFontMetricsF titleMetrics(option.font);
        QFont caption = option.font;
        // A font sized in pixels reports a point size of -1 and keeps its size. Otherwise 13
        // points become 12, and 7.5 stop at 7.
        if (caption.pointSizeF() > 0)
            caption.setPointSizeF(std::max(caption.pointSizeF() - 1, 7.0));
        const QFontMetricsF captionMetrics(caption);
        const QString series = index.data(CatalogBookListModel::SeriesLineRole).toString();
        // The lines are centred as one block. A title 16 high with a caption 14 high makes 32 with
        // the gap, so in a cell 60 high the title starts 14 below the top.
        const qreal height = titleMetrics.height() + (series.isEmpty() ? 0 : 2 + captionMetrics.height());
        qreal y = cell.top() + (cell.height() - height) / 2;
        painter->setPen(primary);
        painter->setFont(option.font);
        painter->drawText(
            QRectF(cell.left(), y, cell.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, cell.width()));
        if (!series.isEmpty()) {
            y += titleMetrics.height() + 2;
            painter->setPen(secondary);
            painter->setFont(caption);
            painter->drawText(QRectF(cell.left(), y, cell.width(), captionMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              captionMetrics.elidedText(series, Qt::ElideRight, cell.width()));
        }
    } else {
        const QVariant progress = index.data(CatalogBookListModel::ReadProgressRole);
        const double percent = progress.isValid() ? progress.toDouble() : 0;
        QFont caption = option.font;
        if (caption.pointSizeF() > 0)
            caption.setPointSizeF(std::max(caption.pointSizeF() - 1, 7.0));
        painter->setFont(caption);
        const QString text = index.data(Qt::DisplayRole).toString();
        // Missing progress counts as 0. At 0 and at 100 there is no bar, and the label has the
        // whole cell.
        if (percent > 0 && percent < 100) {
            // The bar takes at most half the cell, to leave room for the label: 48 in a cell 120
            // wide, 40 in one 80 wide. At 25 percent the filled part of a 48 wide bar is 12.
            const qreal barWidth = std::min<qreal>(kProgressBarWidth, cell.width() / 2.0);
            const QRectF track(cell.left(), cell.center().y() - 2, barWidth, 4);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            QColor trackColor = primary;
            trackColor.setAlphaF(0.12f);
            painter->setBrush(trackColor);
            painter->drawRoundedRect(track, 2, 2);
            painter->setBrush(CatalogTheme::accent());
            painter->drawRoundedRect(QRectF(track.topLeft(), QSizeF(barWidth * percent / 100.0, 4)), 2, 2);
            painter->setPen(primary);
            const QRectF label(track.right() + 4, cell.top(), cell.right() - track.right() - 4, cell.height());
            painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetricsF(caption).elidedText(text, Qt::ElideRight, label.width()));
        } else {
            painter->setPen(secondary);
            painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetricsF(caption).elidedText(text, Qt::ElideRight, cell.width()));
        }
    }
    // Pen, brush, font and antialiasing go back to the caller's before the guard draws the ring.
    painter->restore();
}

} // namespace tobrin
