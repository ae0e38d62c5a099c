/*
 * Wraps a flat icon button and its pull-down menu in one widget. The constructor does all the
 * work: it creates the menu, hands it with the store and the mode to the filler, and lays out the
 * button. Without a filler the menu stays empty.
 */
#include "shell/CatalogArrangeButton.h"

#include "shell/SymbolIcons.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace tobrin {

CatalogArrangeButton::CatalogArrangeButton(CatalogStore &store, CatalogArrangeMode mode, MenuFiller fill,
                                           QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_mode(mode)
    , m_button(new QToolButton(this))
    , m_menu(new QMenu(QStringLiteral("View"), this))
{
    setObjectName(QStringLiteral("arrangeButton"));
    m_button->setObjectName(QStringLiteral("arrangeMenuButton"));
    m_menu->setObjectName(QStringLiteral("arrangeMenu"));
    m_button->setText(QStringLiteral("View"));
    m_button->setAccessibleName(QStringLiteral("View"));
    m_button->setIcon(SymbolIcons::icon(QStringLiteral("slider.horizontal.3")));
    m_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_button->setToolTip(QStringLiteral("View"));
    m_button->setAutoRaise(true);
    // InstantPopup opens the menu as soon as the button is pressed; the button triggers no action
    // of its own.
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setMenu(m_menu);
    // The builder makes the items once; it keeps them up to date itself.
    if (fill)
        fill(*m_menu, m_store, m_mode);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
}

} // namespace tobrin
