/*
 * Builds the catalogue window's commands as long-lived actions and keeps their state in step with
 * the store and the sidebar. The constructor makes the actions through make(), connects the change
 * signals to update() and runs it once for the initial state. A triggered action calls the store,
 * its display preferences or the split view; the resulting change signals lead back to update(),
 * which reads everything afresh. installMenus() only arranges the existing actions, so a menu item
 * and its shortcut share one enabled state.
 */
#include "shell/CatalogCommandActions.h"

#include "kit/StoreTasks.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "store/CatalogStore.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace tobrin {

CatalogCommandActions::CatalogCommandActions(CatalogStore &store, CatalogRootView &root, QWidget *window)
    : QObject(window)
    , m_store(store)
    , m_root(root)
    , m_window(window)
{
    // The empty callback leaves triggered() unconnected here, so the action does nothing until
    // someone else connects it.
    settings = make(QStringLiteral("Settings…"), QStringLiteral("settingsAction"), {});
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setEnabled(false); // until the application connects it to its settings window
    settings->setMenuRole(QAction::PreferencesRole);
    quit = make(QStringLiteral("Quit"), QStringLiteral("quitAction"), [] {
        // Queued, so the quit runs from the event loop after the menu or shortcut handling that
        // triggered it has returned.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Quitting is the application's, not this window's: Ctrl+Q ends it from a reader window too,
    // whose own menus hold only what concerns its book.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    // On macOS, Qt uses the menu roles to move such items into the application menu, whichever
    // menu they were added to.
    quit->setMenuRole(QAction::QuitRole);

    connect =
        make(QStringLiteral("Connect…"), QStringLiteral("connectAction"), [this] { m_store.requestLoginFocus(); });
    account = make(QStringLiteral("Account…"), QStringLiteral("accountAction"),
                   [this] { selectSection(CatalogSection::account); });
    signOut =
        make(QStringLiteral("Sign Out"), QStringLiteral("signOutAction"), [this] { startDetached(m_store.signOut()); });

    refresh =
        make(QStringLiteral("Refresh"), QStringLiteral("refreshAction"), [this] { startDetached(m_store.refresh()); });
    refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    search = make(QStringLiteral("Search"), QStringLiteral("searchAction"), [this] { m_store.requestSearchFocus(); });
    search->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    filters = make(QStringLiteral("Filters"), QStringLiteral("filtersAction"), [this] { m_store.presentFilters(); });
    filters->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));
    dashboard = make(QStringLiteral("Go to Dashboard"), QStringLiteral("dashboardAction"),
                     [this] { selectSection(CatalogSection::dashboard); });
    dashboard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    // The order here is the order in the Library menu, since the list is added there as a whole.
    // Each callback captures its section by value because the loop variable is gone by the time
    // the action triggers.
    for (CatalogSection section : {CatalogSection::allBooks, CatalogSection::onThisDevice, CatalogSection::categories,
                                   CatalogSection::tags, CatalogSection::series, CatalogSection::authors}) {
        sections << make(title(section), QStringLiteral("sectionAction_") + rawValue(section),
                         [this, section] { selectSection(section); });
    }

    back = make(QStringLiteral("Back"), QStringLiteral("backAction"), [this] { m_store.goBack(); });
    back->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));

    toggleSidebar = make(QStringLiteral("Hide Sidebar"), QStringLiteral("toggleSidebarAction"), [this] {
        // There may be no split view at the moment, so it is looked up on each trigger instead of
        // being kept.
        if (CatalogSplitView *split = m_root.splitView())
            split->setSidebarVisible(!split->isSidebarVisible());
        update();
    });
    grid = make(QStringLiteral("Grid"), QStringLiteral("gridAction"),
                [this] { m_store.displayPreferences().setViewMode(CatalogViewMode::grid); });
    grid->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    list = make(QStringLiteral("List"), QStringLiteral("listAction"),
                [this] { m_store.displayPreferences().setViewMode(CatalogViewMode::list); });
    list->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
    increaseCoverSize = make(QStringLiteral("Increase Cover Size"), QStringLiteral("increaseCoverSizeAction"),
                             [this] { m_store.displayPreferences().increaseCoverWidth(); });
    // On layouts where plus is Shift and the equals key, Ctrl with that key alone arrives as
    // Ctrl+=; the second shortcut lets it enlarge the covers too.
    increaseCoverSize->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    decreaseCoverSize = make(QStringLiteral("Decrease Cover Size"), QStringLiteral("decreaseCoverSizeAction"),
                             [this] { m_store.displayPreferences().decreaseCoverWidth(); });
    decreaseCoverSize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    resetCoverSize = make(QStringLiteral("Reset Cover Size"), QStringLiteral("resetCoverSizeAction"),
                          [this] { m_store.displayPreferences().resetCoverWidth(); });

    about = make(QStringLiteral("About Tobrin"), QStringLiteral("aboutAction"), [this] {
        QMessageBox::about(m_window, QStringLiteral("About Tobrin"),
                           QStringLiteral("Tobrin ") + QCoreApplication::applicationVersion());
    });
    about->setMenuRole(QAction::AboutRole);
    checkForUpdates = make(QStringLiteral("Check for Updates…"), QStringLiteral("checkForUpdatesAction"),
                           [this] { emit checkForUpdatesRequested(); });
    checkForUpdates->setMenuRole(QAction::ApplicationSpecificRole);

    // QObject::connect has to be qualified in this class: the member named connect is an action
    // and hides the inherited function.
    for (auto signal : {&CatalogStoreState::accountChanged, &CatalogStoreState::connectionStateChanged,
                        &CatalogStoreState::pathChanged})
        QObject::connect(&m_store, signal, this, &CatalogCommandActions::update);
    QObject::connect(&m_root, &CatalogRootView::contentChanged, this, &CatalogCommandActions::update);
    // The sidebar also collapses by itself in a narrow window.
    const auto followSidebar = [this] {
        // contentChanged can arrive again with the same split view. UniqueConnection keeps that
        // from adding a second connection, which would run update() twice for one sidebar change.
        if (CatalogSplitView *split = m_root.splitView())
            QObject::connect(split, &CatalogSplitView::sidebarVisibleChanged, this, &CatalogCommandActions::update,
                             Qt::UniqueConnection);
    };
    QObject::connect(&m_root, &CatalogRootView::contentChanged, this, followSidebar);
    // contentChanged reports only later changes, so a split view that is already there is
    // connected here.
    followSidebar();
    // update() dereferences the actions without checks, so it must come after they have all been
    // made.
    update();
}

CatalogCommandActions::~CatalogCommandActions() = default;

// The window owns the action, while this object is the context of the connection, so the callback,
// which may use this object's members, is disconnected when this object goes. The shortcut context
// set here is a default that the caller may change afterwards, as quit does.
QAction *CatalogCommandActions::make(const QString &text, const QString &objectName, std::function<void()> run)
{
    auto *action = new QAction(text, m_window);
    action->setObjectName(objectName);
    action->setShortcutContext(Qt::WindowShortcut);
    // Calling an empty std::function would throw, so only a real callback is connected.
    if (run)
        QObject::connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    m_window->addAction(action);
    return action;
}

void CatalogCommandActions::selectSection(CatalogSection section)
{
    startDetached(m_store.selectSection(section));
}

bool CatalogCommandActions::isSignedIn() const
{
    return m_store.isSignedIn();
}

bool CatalogCommandActions::canConnect() const
{
    // This is not the opposite of isSignedIn(): the two come from separate store queries and can
    // both be true.
    return !m_store.canBrowseCatalog();
}

bool CatalogCommandActions::canGoBack() const
{
    return !m_store.path().empty();
}

// Only commands that depend on the account, the path or the sidebar appear here; the others, such
// as grid, list and the cover sizes, keep the state they were made with.
void CatalogCommandActions::update()
{
    connect->setEnabled(canConnect());
    // If the store is signed in but cannot browse, Connect and Sign Out are enabled and Account is
    // not; once it can browse, Connect and Account swap.
    account->setEnabled(isSignedIn() && !canConnect());
    signOut->setEnabled(isSignedIn());
    refresh->setEnabled(isSignedIn());
    search->setEnabled(isSignedIn());
    filters->setEnabled(isSignedIn());
    back->setEnabled(canGoBack());
    CatalogSplitView *split = m_root.splitView();
    toggleSidebar->setEnabled(split != nullptr);
    // Without a split view the item reads "Hide Sidebar" and is disabled.
    toggleSidebar->setText(split && !split->isSidebarVisible() ? QStringLiteral("Show Sidebar")
                                                               : QStringLiteral("Hide Sidebar"));
}

// Call this once per menu bar, as a second call would append the same menus again. The menus refer
// to the window's actions without owning them, so later changes in update() show up without
// rebuilding anything.
void CatalogCommandActions::installMenus(QMenuBar &menuBar)
{
    // Each menu opens with Alt and its first letter.
    QMenu *app = menuBar.addMenu(QStringLiteral("&Tobrin"));
    app->addAction(settings);
    app->addSeparator();
    app->addAction(quit);

    QMenu *accountMenu = menuBar.addMenu(QStringLiteral("&Account"));
    accountMenu->addAction(connect);
    accountMenu->addAction(account);
    accountMenu->addSeparator();
    accountMenu->addAction(signOut);

    QMenu *library = menuBar.addMenu(QStringLiteral("&Library"));
    library->addAction(refresh);
    library->addAction(search);
    library->addAction(filters);
    library->addSeparator();
    library->addAction(dashboard);
    library->addActions(sections);

    QMenu *navigate = menuBar.addMenu(QStringLiteral("&Navigate"));
    navigate->addAction(back);

    QMenu *view = menuBar.addMenu(QStringLiteral("&View"));
    view->addAction(toggleSidebar);
    view->addSeparator();
    view->addAction(grid);
    view->addAction(list);
    view->addSeparator();
    view->addAction(increaseCoverSize);
    view->addAction(decreaseCoverSize);
    view->addAction(resetCoverSize);

    QMenu *help = menuBar.addMenu(QStringLiteral("&Help"));
    help->addAction(about);
    help->addAction(checkForUpdates);
}

} // namespace tobrin
