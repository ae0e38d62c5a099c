#pragma once

#include <QModelIndex>
#include <QPoint>

#include <functional>
#include <utility>

class QAbstractItemView;
class QContextMenuEvent;
class QKeyEvent;

namespace tobrin {

// The keys and menu requests the book grid and the book table share.

// Return or Enter on the current cell opens its book; true when the key was taken.
bool openCurrentOnReturn(QAbstractItemView &view, QKeyEvent *event,
                         const std::function<void(const QModelIndex &)> &open);

// The cell a menu request is about and where its menu goes: from the keyboard the current cell,
// at its centre; from the pointer the cell under it, at the pointer.
std::pair<QModelIndex, QPoint> contextMenuTarget(QAbstractItemView &view, const QContextMenuEvent *event);

} // namespace tobrin
