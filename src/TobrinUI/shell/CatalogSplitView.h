#pragma once

#include "shell/CatalogScreens.h"
#include "store/CatalogRoute.h"
#include "support/Cancellation.h"

#include <QCoroTask>
#include <QPointer>
#include <QSplitter>

#include <functional>
#include <optional>
#include <vector>

class QStackedWidget;
class QToolButton;

namespace tobrin {

class CatalogLibraryHome;
class CatalogStore;
class CatalogWindowContext;

// The catalogue while the user can browse it: the sidebar and the detail column side by side.
// The detail column is a stack that follows the store's section and navigation path by
// difference: a route pushed onto the path gets one new screen on top, a route popped off it
// loses its screen, and a new section replaces the root screen below them. Screens are never
// reused.
//
// A section or collection route asks the store to activate it each time its screen comes to
// the top of the stack; that work is cancelled when the screen goes. Going back from the
// detail column (its Back button, Alt+Left, the Back key) shortens the store's path. The window
// shows the title of the screen on top, and the store's failures in the "Catalog Error" alert.
//
// The keyboard's place goes with the pages, as in a browser: a screen pushed while the focus
// was in the screen below takes the focus (Tab goes on to its first control), and a screen
// uncovered again gives it back to the control that had it, the cover or row that opened the
// page above.
class CatalogSplitView : public QSplitter {
    Q_OBJECT

public:
    static constexpr int kSidebarMinimumWidth = 190;
    static constexpr int kSidebarIdealWidth = 225;
    static constexpr int kSidebarMaximumWidth = 300;
    // A window narrower than this uses compact chrome, and its sidebar is collapsed once.
    static constexpr double kCompactWidth = 720.0;

    CatalogSplitView(CatalogStore &store, CatalogWindowContext &context, QWidget *parent = nullptr,
                     CatalogScreens screens = CatalogScreens::standard());
    ~CatalogSplitView() override;

    CatalogLibraryHome &sidebar() const { return *m_sidebar; }
    QStackedWidget &detail() const { return *m_detail; }
    QToolButton &backButton() const { return *m_back; }
    // The screen on top of the detail column.
    QWidget *currentScreen() const;
    // The section's root screen and one per route of the path, bottom first.
    int screenCount() const { return int(m_screens.size()); }

    CatalogWindowContext &windowContext() const { return m_context; }
    bool isSidebarVisible() const;
    void setSidebarVisible(bool visible);

    // The window's width changed: compact chrome below the compact width, and the one
    // automatic collapse of the sidebar in a narrow window. Widths of 1 or less, and NaN, are
    // no width at all.
    void windowWidthChanged(double width);

Q_SIGNALS:
    void sidebarVisibleChanged(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Screen {
        QWidget *widget = nullptr;
        std::optional<CatalogRoute> route;        // none for the section's root screen
        CancellationSource cancel;                // cancelled when the screen goes
        bool shownBefore = false;                 // it was on top before (and is uncovered now)
        QPointer<QWidget> coveredFocus = nullptr; // what had the focus in it when it was covered
    };

    void replaceRoot();
    void followPath();
    void goBack();
    Screen screenFor(const CatalogRoute &route);
    void push(Screen screen);
    void popTo(std::size_t count);
    void retire(Screen &screen);
    void showTop();
    void activate(Screen &screen);
    // The window shows the title of the screen on top, following its changes.
    void showCurrentTitle();

    CatalogStore &m_store;
    CatalogWindowContext &m_context;
    CatalogScreens m_creators;
    CatalogLibraryHome *m_sidebar = nullptr;
    QWidget *m_detailColumn = nullptr;
    QToolButton *m_back = nullptr;
    QStackedWidget *m_detail = nullptr;
    CatalogSection m_shownSection;
    std::vector<CatalogRoute> m_shownPath;
    std::vector<Screen> m_screens;
    // The screen last brought to the top, so that a change that leaves it there does not
    // activate it again.
    QPointer<QWidget> m_activatedTop;
    // The window whose resizes are followed.
    QPointer<QWidget> m_window;
    bool m_didAutoCollapse = false;
};

} // namespace tobrin
