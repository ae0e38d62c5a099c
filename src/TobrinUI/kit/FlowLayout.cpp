/*
 * Places items in wrapping rows through arrange(), a pass over plain sizes that touches no widget.
 * heightForWidth() and setGeometry() feed it the same shownItems() and hints() for a given inner
 * width, so the height promised to the parent matches the rows then placed. sizeHint() runs it
 * without a width. The layout owns its items until takeAt() gives them up, and adding or taking
 * one invalidates the cached geometry.
 */
#include "kit/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace tobrin {

FlowLayout::Arrangement FlowLayout::arrange(const QList<QSize> &sizes, int spacing, std::optional<int> width,
                                            Options options)
{
    Arrangement result;
    result.points.reserve(sizes.size());
    QList<int> rowOf;
    QList<int> rowHeights;
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (const QSize &size : sizes) {
        // x already includes the gap after the previous item. Three items 40 wide with spacing 10
        // in a width of 100 start at 0, 50 and, as 100 + 40 overruns, at 0 on the next row. The x
        // > 0 test keeps an item that is too wide from leaving an empty row above it.
        if (x > 0 && width && x + size.width() > *width) {
            rowHeights.append(rowHeight);
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.points.append(QPoint(x, y));
        rowOf.append(int(rowHeights.size()));
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    // The loop records a row only when the next one starts, so the last is closed here; an empty
    // list gives one row of height 0.
    rowHeights.append(rowHeight);
    // Subtracting the spacing drops the gap after the last item; with no items that would be
    // negative, hence the floor of 0.
    result.size = QSize(width ? *width : std::max(x - spacing, 0), y + rowHeight);
    // A row's height is known only once the row is complete, so centring needs this second pass:
    // an item 20 high in a row of 30 moves down by 5.
    if (options.centreInRow) {
        for (qsizetype i = 0; i < sizes.size(); ++i)
            result.points[i].ry() += (rowHeights.at(rowOf.at(i)) - sizes.at(i).height()) / 2;
    }
    // Items 40 and 30 wide with spacing 10 in a width of 200 move the last one from 50 to 170. A
    // lone item stays at the leading edge.
    if (options.lastAtTrailingEdge && width && sizes.size() > 1 && rowHeights.size() == 1)
        result.points.last().setX(std::max(result.points.last().x(), *width - sizes.last().width()));
    return result;
}

FlowLayout::FlowLayout(int spacing, QWidget *parent)
    : QLayout(parent)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // QLayout leaves deleting the items to its subclass. Deleting a widget's item does not delete
    // the widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::setSpacing(int spacing)
{
    if (m_spacing == spacing)
        return;
    m_spacing = spacing;
    invalidate();
}

void FlowLayout::setOptions(Options options)
{
    m_options = options;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // Qt walks a layout's items by raising the index until it gets null, so an index past the end
    // must be answered this way.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // From here on the caller owns the item.
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<QLayoutItem *> FlowLayout::shownItems() const
{
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            shown.append(item);
    return shown;
}

QList<QSize> FlowLayout::hints(const QList<QLayoutItem *> &items, std::optional<int> width)
{
    QList<QSize> sizes;
    sizes.reserve(items.size());
    for (const QLayoutItem *item : items) {
        // In a row of 100, a hint of 150 is cut to 100, but an item whose minimum is 120 gets 120
        // and overruns the row.
        QSize size = item->sizeHint();
        // An item wider than a row gets the row (and shortens its text) rather than overrun it.
        if (width)
            size.setWidth(std::max(std::min(size.width(), *width), item->minimumSize().width()));
        sizes.append(size);
    }
    return sizes;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // A width smaller than the margins counts as 0 rather than going negative.
    const int inner = std::max(width - margins.left() - margins.right(), 0);
    return arrange(hints(shownItems(), inner), m_spacing, inner, m_options).size.height() + margins.top() +
        margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return arrange(hints(shownItems()), m_spacing, std::nullopt, m_options).size.grownBy(margins);
}

QSize FlowLayout::minimumSize() const
{
    // Any width will do (a too-wide item is given the row, down to its own minimum); the height
    // follows the width through heightForWidth.
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem *> items = shownItems();
    const QList<QSize> sizes = hints(items, inner.width());
    const Arrangement arrangement = arrange(sizes, m_spacing, inner.width(), m_options);
    for (qsizetype i = 0; i < items.size(); ++i)
        items.at(i)->setGeometry(QRect(inner.topLeft() + arrangement.points.at(i), sizes.at(i)));
}

} // namespace tobrin
