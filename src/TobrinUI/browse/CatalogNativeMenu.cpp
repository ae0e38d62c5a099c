/*
 * Runs a tool button whose pull-down menu is built from the store's state. Store changes go
 * through scheduleRebuild(), which gathers them into one rebuild on a zero-delay timer, while
 * opening the menu rebuilds it at once. From the opening until just after the closing m_tracking
 * is set, and a change is only noted in m_changedWhileOpen, so the actions on show are not cleared
 * away. The filters button also opens itself when the store asks for the arrange menu.
 */
#include "browse/CatalogNativeMenu.h"

#include "kit/CatalogWindowContext.h"
#include "kit/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QMenu>
#include <QTimer>

namespace tobrin {

CatalogNativeMenu::CatalogNativeMenu(CatalogStore &store, CatalogWindowContext &context, CatalogNativeMenuKind kind,
                                     CatalogArrangeMode mode, QWidget *parent)
    : QToolButton(parent)
    , m_store(&store)
    , m_context(&context)
    , m_kind(kind)
    , m_mode(mode)
{
    const QString title = CatalogNativeMenuBuilder::title(kind);
    setObjectName(QStringLiteral("catalogMenu") + title);
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    SymbolIcons::show(this, CatalogNativeMenuBuilder::symbol(kind));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_menu = new QMenu(title, this);
    m_menu->setObjectName(objectName() + QStringLiteral("PullDown"));
    setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        // Rebuilds directly because the menu must be up to date before it appears; a scheduled
        // rebuild would be held back by m_tracking.
        m_tracking = true;
        rebuild();
    });
    // Tracking ends only after the chosen action's triggered() has been delivered, which Qt does
    // after hiding the menu.
    connect(m_menu, &QMenu::aboutToHide, this, [this] {
        QTimer::singleShot(0, this, [this] {
            // The menu may have been opened again before this timer ran; tracking then has to go
            // on for the new opening.
            if (m_menu->isVisible())
                return;
            m_tracking = false;
            if (m_changedWhileOpen)
                scheduleRebuild();
        });
    });

    const auto changed = [this] { scheduleRebuild(); };
    // The list needs one common pointer type, so a signal with other arguments needs a connect()
    // of its own.
    for (auto signal :
         {&CatalogStoreState::sortChanged, &CatalogStoreState::sortDirectionChanged, &CatalogStoreState::filtersChanged,
          &CatalogStoreState::filterOptionsChanged, &CatalogStoreState::librariesChanged,
          &CatalogStoreState::presenceChanged, &CatalogStoreState::appliedSearchChanged,
          &CatalogStoreState::pathChanged, &CatalogStoreState::sectionChanged, &CatalogStoreState::booksChanged})
        connect(&store, signal, this, changed);
    connect(&store.displayPreferences(), &DisplayPreferences::viewModeChanged, this, changed);
    connect(&store, &CatalogStoreState::filtersChanged, this, &CatalogNativeMenu::updateToolTip);
    connect(&context, &CatalogWindowContext::compactChromeChanged, this, &CatalogNativeMenu::updateFace);
    if (kind == CatalogNativeMenuKind::filters)
        connect(&store, &CatalogStoreState::showingArrangeChanged, this, &CatalogNativeMenu::handleArrangeRequest);

    updateFace();
    updateToolTip();
    rebuild();
    // A request made before this button existed sent it no signal, so the state is checked once
    // here.
    if (kind == CatalogNativeMenuKind::filters)
        handleArrangeRequest();
}

void CatalogNativeMenu::rebuild()
{
    // This rebuild covers all earlier changes, so both marks are cleared. A timer already started
    // still fires and at worst rebuilds once more.
    m_rebuildScheduled = false;
    m_changedWhileOpen = false;
    if (!m_store)
        return;
    m_menu->clear();
    fillMenu(m_menu, CatalogNativeMenuBuilder::menu(*m_store, m_kind, m_mode));
}

void CatalogNativeMenu::scheduleRebuild()
{
    // Five signals in a row give one rebuild: the first starts the timer and the other four return
    // here.
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildScheduled = false;
        // An open menu keeps what it shows; it catches up once closed.
        if (m_tracking)
            m_changedWhileOpen = true;
        else
            rebuild();
    });
}

void CatalogNativeMenu::updateFace()
{
    const bool compact = m_context && m_context->compactChrome();
    setText(compact ? QString() : CatalogNativeMenuBuilder::title(m_kind));
    setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

void CatalogNativeMenu::updateToolTip()
{
    if (!m_store)
        return;
    const QString text = CatalogNativeMenuBuilder::toolTip(*m_store, m_kind);
    setToolTip(text);
    setAccessibleName(text);
}

void CatalogNativeMenu::handleArrangeRequest()
{
    // m_openScheduled keeps repeated signals from opening the menu twice before the timer runs.
    if (!m_store || !m_store->showingArrange() || m_openScheduled)
        return;
    m_openScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_openScheduled = false;
        // The request is withdrawn even when the button is hidden, so it can't open the menu
        // later. It comes before showMenu(), which returns only once the menu is closed.
        if (m_store)
            m_store->setShowingArrange(false);
        // Only a button on screen opens: a screen kept under a pushed page must not pop its
        // menu up over the page.
        if (isVisible() && window()->isVisible())
            showMenu();
    });
}

} // namespace tobrin
