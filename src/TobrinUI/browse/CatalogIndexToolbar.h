#pragma once

#include <QWidget>

class QMenu;
class QToolButton;

namespace tobrin {

class CatalogStore;

// The one tool every index screen carries: the View menu of the index screens ("Grid", "List",
// the three cover-size items and, after a separator, "Refresh").
class CatalogIndexToolbar : public QWidget {
    Q_OBJECT

public:
    explicit CatalogIndexToolbar(CatalogStore &store, QWidget *parent = nullptr);

    QToolButton *viewButton() const { return m_button; }
    QMenu *viewMenu() const { return m_menu; }

private:
    void updateChecks();

    CatalogStore &m_store;
    QToolButton *m_button = nullptr;
    QMenu *m_menu = nullptr;
};

} // namespace tobrin
