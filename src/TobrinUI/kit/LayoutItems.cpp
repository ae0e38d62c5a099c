/*
 * Clears a layout from the front, so the trailing items stay in place.
 */
#include "kit/LayoutItems.h"

#include <QLayout>
#include <QWidget>

namespace tobrin {

void removeLayoutItemsLater(QLayout &layout, int keep)
{
    while (layout.count() > keep) {
        QLayoutItem *item = layout.takeAt(0);
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() handed over the item; deleting it leaves its widget to the deferred deletion.
        delete item;
    }
}

} // namespace tobrin
