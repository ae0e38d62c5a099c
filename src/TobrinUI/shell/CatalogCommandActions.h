#pragma once

#include "model/CatalogSection.h"

#include <QObject>

#include <functional>

class QAction;
class QMenuBar;
class QWidget;

namespace tobrin {

class CatalogRootView;
class CatalogStore;

// The catalogue window's menu commands. Each action is made once, added to the window (so its
// shortcut works with the menus closed) and only enabled or disabled as the store changes:
// deleting an action while it is being triggered would crash.
class CatalogCommandActions : public QObject {
    Q_OBJECT

public:
    CatalogCommandActions(CatalogStore &store, CatalogRootView &root, QWidget *window);
    ~CatalogCommandActions() override;

    // Fills the menu bar: Tobrin, Account, Library, Navigate, View, Help.
    void installMenus(QMenuBar &menuBar);
    // Brings every enable rule and the sidebar item's title up to date.
    void update();

    // The flags the enable rules read.
    bool isSignedIn() const;
    bool canConnect() const;
    bool canGoBack() const;

    QAction *settings = nullptr;
    QAction *quit = nullptr;
    QAction *connect = nullptr;
    QAction *account = nullptr;
    QAction *signOut = nullptr;
    QAction *refresh = nullptr;
    QAction *search = nullptr;
    QAction *filters = nullptr;
    QAction *dashboard = nullptr;
    QList<QAction *> sections; // All Books … Authors
    QAction *back = nullptr;
    QAction *toggleSidebar = nullptr;
    QAction *grid = nullptr;
    QAction *list = nullptr;
    QAction *increaseCoverSize = nullptr;
    QAction *decreaseCoverSize = nullptr;
    QAction *resetCoverSize = nullptr;
    QAction *about = nullptr;
    // "Check for Updates…": always enabled; the application answers checkForUpdatesRequested().
    QAction *checkForUpdates = nullptr;

Q_SIGNALS:
    void checkForUpdatesRequested();

private:
    QAction *make(const QString &text, const QString &objectName, std::function<void()> run);
    void selectSection(CatalogSection section);

    CatalogStore &m_store;
    CatalogRootView &m_root;
    QWidget *m_window;
};

} // namespace tobrin
