#pragma once

#include <QWidget>

namespace tobrin {

class CatalogArrangeButton;
class CatalogStore;
class CatalogWindowContext;

// The one tool every index screen carries: the arrange button in its index form, whose View
// menu holds "Grid", "List", the three cover-size items and, after a separator, "Refresh".
class CatalogIndexToolbar : public QWidget {
    Q_OBJECT

public:
    CatalogIndexToolbar(CatalogStore &store, CatalogWindowContext &context, QWidget *parent = nullptr);

    CatalogArrangeButton *arrangeButton() const { return m_arrange; }

private:
    CatalogArrangeButton *m_arrange = nullptr;
};

} // namespace tobrin
