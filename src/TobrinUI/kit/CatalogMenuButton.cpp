#include "kit/CatalogMenuButton.h"

#include <QStyleOptionToolButton>

namespace tobrin {

CatalogMenuButton::CatalogMenuButton(QWidget *parent)
    : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
}

void CatalogMenuButton::initStyleOption(QStyleOptionToolButton *option) const
{
    QToolButton::initStyleOption(option);
    // Without the feature the style neither draws the arrow nor keeps room for it.
    option->features &= ~QStyleOptionToolButton::HasMenu;
}

} // namespace tobrin
