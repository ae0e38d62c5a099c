/*
 * Settles for an item view whether a key opens the current book and which cell and screen point a
 * menu request means, leaving the opening and the menu to the caller.
 */
#include "browse/CatalogBookViewInput.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QKeyEvent>

namespace tobrin {

bool openCurrentOnReturn(QAbstractItemView &view, QKeyEvent *event,
                         const std::function<void(const QModelIndex &)> &open)
{
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) || !view.currentIndex().isValid())
        return false;
    event->accept();
    open(view.currentIndex());
    return true;
}

std::pair<QModelIndex, QPoint> contextMenuTarget(QAbstractItemView &view, const QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex index = view.currentIndex();
        // visualRect() is in viewport coordinates, so the viewport does the mapping, not the view.
        return {index, view.viewport()->mapToGlobal(view.visualRect(index).center())};
    }
    // Mouse requests arrive through the viewport, in its coordinates.
    return {view.indexAt(event->pos()), event->globalPos()};
}

} // namespace tobrin
