#pragma once

#include "browse/CatalogNativeMenuBuilder.h"

#include <QPointer>
#include <QToolButton>

class QMenu;

namespace tobrin {

class CatalogStore;
class CatalogWindowContext;

// A toolbar pull-down (Sort, Filters or View) whose menu mirrors the store. The menu is rebuilt
// just before it opens, and after changes while it is closed on one zero-delay timer (several
// changes, one rebuild). It is never rebuilt while open nor from a store signal directly: Qt
// hides a menu before it delivers the chosen action's triggered(), and an action that changes
// the store at once (presence, view mode) would otherwise delete the very QAction being
// delivered.
//
// In compact chrome the button shows its symbol only. The Filters button's tooltip and
// accessible name count the active filters, and it opens itself (once) when the store asks for
// the arrange controls, provided it is on screen; the request is consumed either way.
class CatalogNativeMenu : public QToolButton {
    Q_OBJECT

public:
    CatalogNativeMenu(CatalogStore &store, CatalogWindowContext &context, CatalogNativeMenuKind kind,
                      CatalogArrangeMode mode, QWidget *parent = nullptr);

    CatalogNativeMenuKind kind() const { return m_kind; }
    QMenu *pullDown() const { return m_menu; }
    // The menu is open (from its aboutToShow until the chosen action has been delivered).
    bool isTracking() const { return m_tracking; }

private:
    void rebuild();
    void scheduleRebuild();
    void updateFace();
    void updateToolTip();
    void handleArrangeRequest();

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    CatalogNativeMenuKind m_kind;
    CatalogArrangeMode m_mode;
    QMenu *m_menu = nullptr;
    bool m_tracking = false;
    bool m_rebuildScheduled = false;
    bool m_changedWhileOpen = false;
    bool m_openScheduled = false;
};

} // namespace tobrin
