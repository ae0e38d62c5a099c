#include "browse/CatalogIndexToolbar.h"

#include "shell/StoreTasks.h"
#include "shell/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

namespace tobrin {

CatalogIndexToolbar::CatalogIndexToolbar(CatalogStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("indexToolbar"));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("viewMenu"));
    DisplayPreferences &preferences = store.displayPreferences();

    auto *modes = new QActionGroup(m_menu);
    QAction *grid = m_menu->addAction(QStringLiteral("Grid"));
    grid->setObjectName(QStringLiteral("viewGrid"));
    QAction *list = m_menu->addAction(QStringLiteral("List"));
    list->setObjectName(QStringLiteral("viewList"));
    for (QAction *mode : {grid, list}) {
        mode->setCheckable(true);
        modes->addAction(mode);
    }
    const QPointer<DisplayPreferences> guarded(&preferences);
    connect(grid, &QAction::triggered, this, [guarded] {
        if (guarded)
            guarded->setViewMode(CatalogViewMode::grid);
    });
    connect(list, &QAction::triggered, this, [guarded] {
        if (guarded)
            guarded->setViewMode(CatalogViewMode::list);
    });
    connect(m_menu->addAction(QStringLiteral("Increase Cover Size")), &QAction::triggered, this, [guarded] {
        if (guarded)
            guarded->increaseCoverWidth();
    });
    connect(m_menu->addAction(QStringLiteral("Decrease Cover Size")), &QAction::triggered, this, [guarded] {
        if (guarded)
            guarded->decreaseCoverWidth();
    });
    connect(m_menu->addAction(QStringLiteral("Reset Cover Size")), &QAction::triggered, this, [guarded] {
        if (guarded)
            guarded->resetCoverWidth();
    });
    m_menu->addSeparator();
    QAction *refresh = m_menu->addAction(QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("viewRefresh"));
    connect(refresh, &QAction::triggered, this, [this] { startDetached(m_store.refresh()); });

    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("viewMenuButton"));
    m_button->setText(QStringLiteral("View"));
    m_button->setToolTip(QStringLiteral("View"));
    m_button->setAccessibleName(QStringLiteral("View"));
    m_button->setIcon(SymbolIcons::icon(QStringLiteral("square.grid.2x2")));
    m_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setMenu(m_menu);
    m_button->setAutoRaise(true);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_button);

    connect(&preferences, &DisplayPreferences::viewModeChanged, this, &CatalogIndexToolbar::updateChecks);
    connect(m_menu, &QMenu::aboutToShow, this, &CatalogIndexToolbar::updateChecks);
    updateChecks();
}

void CatalogIndexToolbar::updateChecks()
{
    const bool grid = m_store.displayPreferences().viewMode() == CatalogViewMode::grid;
    for (QAction *action : m_menu->actions()) {
        if (action->objectName() == QLatin1String("viewGrid"))
            action->setChecked(grid);
        else if (action->objectName() == QLatin1String("viewList"))
            action->setChecked(!grid);
    }
}

} // namespace tobrin
