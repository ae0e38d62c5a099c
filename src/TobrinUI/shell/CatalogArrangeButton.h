#pragma once

#include "browse/CatalogNativeMenuBuilder.h"

#include <QWidget>

#include <functional>

class QMenu;
class QToolButton;

namespace tobrin {

class CatalogStore;

// The toolbar control that holds the index screens' View pull-down menu. The menu's items come
// from whoever builds the screens' native menus: a filler called once with the menu, the store
// and the mode; it makes the items once and keeps their state up to date itself.
class CatalogArrangeButton : public QWidget {
    Q_OBJECT

public:
    using MenuFiller = std::function<void(QMenu &menu, CatalogStore &store, CatalogArrangeMode mode)>;

    CatalogArrangeButton(CatalogStore &store, CatalogArrangeMode mode, MenuFiller fill = {}, QWidget *parent = nullptr);

    CatalogArrangeMode mode() const { return m_mode; }
    QToolButton *button() const { return m_button; }
    QMenu *menu() const { return m_menu; }

private:
    CatalogStore &m_store;
    CatalogArrangeMode m_mode;
    QToolButton *m_button;
    QMenu *m_menu;
};

} // namespace tobrin
