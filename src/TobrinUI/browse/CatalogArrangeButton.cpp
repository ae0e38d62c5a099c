/*
 * Wraps a single CatalogNativeMenu of the view kind in a layout without margins, so it can be
 * placed as an ordinary widget. The menu() accessor hands out that button's own pull-down, so
 * changes made to it show there.
 */
#include "browse/CatalogArrangeButton.h"

#include "browse/CatalogNativeMenu.h"

#include <QHBoxLayout>

namespace tobrin {

CatalogArrangeButton::CatalogArrangeButton(CatalogStore &store, CatalogWindowContext &context, CatalogArrangeMode mode,
                                           QWidget *parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_button(new CatalogNativeMenu(store, context, CatalogNativeMenuKind::view, mode, this))
{
    setObjectName(QStringLiteral("arrangeButton"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
}

QMenu *CatalogArrangeButton::menu() const
{
    return m_button->pullDown();
}

} // namespace tobrin
