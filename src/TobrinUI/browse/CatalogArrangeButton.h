#pragma once

#include "browse/CatalogNativeMenuBuilder.h"

#include <QWidget>

class QMenu;

namespace tobrin {

class CatalogNativeMenu;
class CatalogStore;
class CatalogWindowContext;

// The toolbar control of the index screens: one View pull-down built from the store, in the
// form `mode` gives it (the index form ends with "Refresh"). The collection screen places its
// own Sort, Filters and View menus and does not use it.
class CatalogArrangeButton : public QWidget {
    Q_OBJECT

public:
    CatalogArrangeButton(CatalogStore &store, CatalogWindowContext &context, CatalogArrangeMode mode,
                         QWidget *parent = nullptr);

    CatalogArrangeMode mode() const { return m_mode; }
    CatalogNativeMenu *button() const { return m_button; }
    QMenu *menu() const;

private:
    CatalogArrangeMode m_mode;
    CatalogNativeMenu *m_button;
};

} // namespace tobrin
