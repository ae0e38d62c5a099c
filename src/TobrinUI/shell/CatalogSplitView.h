#pragma once

#include "shell/CatalogScreens.h"
#include "store/CatalogRoute.h"

#include <QCoroTask>
#include <QSplitter>

#include <functional>

#include <vector>

class QStackedWidget;

namespace tobrin {

class CatalogLibraryHome;
class CatalogStore;
class CatalogWindowContext;

// The catalogue while the user can browse it: the sidebar and the detail column side by side.
// The detail column is a stack that follows the store's section and navigation path by
// difference: a route pushed onto the path gets one new screen on top, a route popped off it
// loses its screen, and a new section replaces the whole stack. Screens are never reused.
class CatalogSplitView : public QSplitter {
    Q_OBJECT

public:
    static constexpr int kSidebarMinimumWidth = 190;
    static constexpr int kSidebarIdealWidth = 225;
    static constexpr int kSidebarMaximumWidth = 300;

    CatalogSplitView(CatalogStore &store, CatalogWindowContext &context, QWidget *parent = nullptr,
                     CatalogScreens screens = CatalogScreens::standard());
    ~CatalogSplitView() override;

    CatalogLibraryHome &sidebar() const { return *m_sidebar; }
    QStackedWidget &detail() const { return *m_detail; }
    // The screen on top of the detail column.
    QWidget *currentScreen() const;
    // The section's root screen and one per route of the path, bottom first.
    int screenCount() const { return int(m_screens.size()); }

    CatalogWindowContext &windowContext() const { return m_context; }
    bool isSidebarVisible() const;
    void setSidebarVisible(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildStack();
    void followPath();
    QWidget *screenFor(const CatalogRoute &route);
    void whileShown(QWidget *screen, std::function<QCoro::Task<void>(CatalogStore &)> activation);
    void push(QWidget *screen);
    void popTo(std::size_t count);
    // The window shows the title of the screen on top, following its changes.
    void showCurrentTitle();

    CatalogStore &m_store;
    CatalogWindowContext &m_context;
    CatalogScreens m_creators;
    CatalogLibraryHome *m_sidebar = nullptr;
    QStackedWidget *m_detail = nullptr;
    CatalogSection m_shownSection;
    std::vector<CatalogRoute> m_shownPath;
    std::vector<QWidget *> m_screens;
};

} // namespace tobrin
