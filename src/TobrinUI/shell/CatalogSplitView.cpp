/*
 * Shows the sidebar beside a stack of detail screens and keeps that stack in step with the store.
 * The first entry of m_screens is the root for the store's section; above it lies one screen for
 * each route in m_shownPath, in the same order. Clicks and Back only ask the store to change, and
 * its signals come back to replaceRoot or followPath. Both end in showTop, which shows the last
 * screen, gives back its focus, sets the window title and activates it if it is new on top.
 * Activation runs from the event loop with the screen's cancellation token, so a retired screen
 * starts nothing.
 */
#include "shell/CatalogSplitView.h"

#include "book/CatalogBookDetailView.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "shell/CatalogErrorAlert.h"
#include "shell/CatalogLibraryHome.h"
#include "store/CatalogStore.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tobrin {

CatalogSplitView::CatalogSplitView(CatalogStore &store, CatalogWindowContext &context, QWidget *parent,
                                   CatalogScreens screens)
    : QSplitter(Qt::Horizontal, parent)
    , m_store(store)
    , m_context(context)
    , m_creators(std::move(screens))
    , m_shownSection(store.section())
{
    setObjectName(QStringLiteral("catalogSplitView"));
    setChildrenCollapsible(false);

    m_sidebar = new CatalogLibraryHome(
        store,
        [store = QPointer<CatalogStore>(&store)](CatalogSection section) {
            // The sidebar keeps this callback, so it holds the store weakly and does nothing once
            // the store is gone.
            if (store)
                startDetached(store->selectSection(section));
        },
        this);
    m_sidebar->setMinimumWidth(kSidebarMinimumWidth);
    m_sidebar->setMaximumWidth(kSidebarMaximumWidth);

    m_detailColumn = new QWidget(this);
    m_detailColumn->setObjectName(QStringLiteral("catalogDetailColumn"));
    CatalogTheme::paintBackground(m_detailColumn);
    auto *backBar = new QWidget(m_detailColumn);
    backBar->setObjectName(QStringLiteral("catalogBackBar"));
    m_back = new QToolButton(backBar);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setText(QStringLiteral("Back"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setToolTip(QStringLiteral("Back"));
    SymbolIcons::show(m_back, QStringLiteral("chevron.left"));
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back->setAutoRaise(true);
    auto *barLayout = new QHBoxLayout(backBar);
    barLayout->setContentsMargins(8, 4, 8, 0);
    barLayout->addWidget(m_back);
    barLayout->addStretch(1);
    m_detail = new QStackedWidget(m_detailColumn);
    m_detail->setObjectName(QStringLiteral("catalogDetail"));
    auto *columnLayout = new QVBoxLayout(m_detailColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(backBar);
    columnLayout->addWidget(m_detail, 1);
    connect(m_back, &QToolButton::clicked, this, &CatalogSplitView::goBack);
    for (const QKeySequence &key : {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Back)}) {
        auto *shortcut = new QShortcut(key, m_detailColumn);
        // Limits the keys to times when the focus is inside the detail column; in the sidebar they
        // do not go back.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &CatalogSplitView::goBack);
    }

    addWidget(m_sidebar);
    addWidget(m_detailColumn);
    // Extra window width goes to the detail column, while the sidebar keeps its size.
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    // The splitter scales these to its real width, so only their proportion matters.
    setSizes({kSidebarIdealWidth, 1100 - kSidebarIdealWidth});

    connect(&m_store, &CatalogStoreState::sectionChanged, this, &CatalogSplitView::replaceRoot);
    connect(&m_store, &CatalogStoreState::pathChanged, this, &CatalogSplitView::followPath);
    // The book page's title arrives with its summary or detail.
    for (auto signal : {&CatalogStoreState::bookDetailChanged, &CatalogStoreState::booksChanged})
        connect(&m_store, signal, this, &CatalogSplitView::showCurrentTitle);
    // The root has to be in place before followPath, which keeps one screen more than the routes
    // in common, and before replaceRoot, which swaps the first entry.
    push(Screen{m_creators.section(m_shownSection, m_store, m_context), std::nullopt, {}});
    // The store may already have a path when this view is made; its screens are built now, without
    // waiting for a signal.
    followPath();
    new CatalogErrorAlert(m_store, m_context, this);
}

// Detached loads are not tied to this view's lifetime, so they are told to stop here. The widgets
// go with their parent.
CatalogSplitView::~CatalogSplitView()
{
    for (Screen &screen : m_screens)
        screen.cancel.cancel();
}

QWidget *CatalogSplitView::currentScreen() const
{
    return m_screens.empty() ? nullptr : m_screens.back().widget;
}

// Asks relative to this view, so the answer is right even while the window itself is not on
// screen.
bool CatalogSplitView::isSidebarVisible() const
{
    return m_sidebar->isVisibleTo(this);
}

void CatalogSplitView::setSidebarVisible(bool visible)
{
    if (visible == isSidebarVisible())
        return;
    m_sidebar->setVisible(visible);
    Q_EMIT sidebarVisibleChanged(visible);
}

void CatalogSplitView::windowWidthChanged(double width)
{
    // Widths of 0 or 1 say nothing about the real window and must not use up the single collapse.
    // The negated test turns away NaN as well.
    if (!(width > 1.0))
        return;
    const bool compact = width < kCompactWidth;
    // Follows the width both ways on each call. The sidebar does not: widening the window again
    // leaves it hidden.
    m_context.setCompactChrome(compact);
    // Once per catalogue: a sidebar the user opens again in a narrow window stays open. A
    // sidebar that is already hidden does not use the collapse up.
    if (compact && !m_didAutoCollapse && isSidebarVisible()) {
        // Set before hiding, so that a listener to sidebarVisibleChanged that leads back here
        // finds the collapse already done.
        m_didAutoCollapse = true;
        setSidebarVisible(false);
    }
}

// The top-level window is known for certain only once the view is shown, and may differ at a later
// show. The filter then moves to the new window, and the width is read once by hand because no
// resize need follow.
void CatalogSplitView::showEvent(QShowEvent *event)
{
    QSplitter::showEvent(event);
    if (m_window == window())
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window();
    m_window->installEventFilter(this);
    windowWidthChanged(m_window->width());
}

void CatalogSplitView::replaceRoot()
{
    if (m_store.section() == m_shownSection)
        return;
    // Only the root follows the section: the routes above it are the path's, and a route's
    // own activation may change the section without leaving its screen.
    m_shownSection = m_store.section();
    // The new root is built while the old one is still in place, so m_screens is never without a
    // root.
    Screen root{m_creators.section(m_shownSection, m_store, m_context), std::nullopt, {}};
    // This root does not go through push, so it needs the event filter for title changes here.
    root.widget->installEventFilter(this);
    m_detail->insertWidget(0, root.widget);
    // After the swap the local variable holds the old root, which is then retired.
    std::swap(m_screens.front(), root);
    retire(root);
    // With routes above the root the top widget is unchanged, so showTop does not activate it a
    // second time.
    showTop();
}

// Keeps the screens of the common beginning and rebuilds the rest. With A, B, C shown and a new
// path A, B, D, common is 2: popTo(3) leaves the root, A and B, then D is pushed.
void CatalogSplitView::followPath()
{
    const std::vector<CatalogRoute> &path = m_store.path();
    std::size_t common = 0;
    while (common < path.size() && common < m_shownPath.size() && path[common] == m_shownPath[common])
        ++common;
    popTo(common + 1); // the root screen stays
    // common is never above the present size, so this only cuts; the route argument is there
    // because resize asks for a fill value.
    m_shownPath.resize(common, CatalogRoute::forSection(m_shownSection));
    for (std::size_t i = common; i < path.size(); ++i) {
        m_shownPath.push_back(path[i]);
        push(screenFor(path[i]));
    }
    // The parent is the whole back bar, hidden while only the root is shown.
    m_back->parentWidget()->setVisible(!m_shownPath.empty());
    showTop();
}

void CatalogSplitView::goBack()
{
    // The store's own step back: the path loses its last route (and a book page uncovered
    // below another loads afresh).
    m_store.goBack();
}

// Only builds the screen. The caller pushes it, and the route stored with it later tells activate
// what to load.
CatalogSplitView::Screen CatalogSplitView::screenFor(const CatalogRoute &route)
{
    switch (route.kind()) {
    case CatalogRoute::Kind::section:
        return Screen{m_creators.section(route.section(), m_store, m_context), route, {}};
    case CatalogRoute::Kind::collection:
        return Screen{m_creators.collection(route.collection(), m_store, m_context), route, {}};
    case CatalogRoute::Kind::book:
        return Screen{m_creators.book(route.id(), route.title(), m_store, m_context), route, {}};
    case CatalogRoute::Kind::reader:
        break;
    }
    // Readers leave the switch by break and are made here, so the function returns a screen on
    // every way out.
    return Screen{m_creators.reader(route.id(), route.title(), m_store, m_context), route, {}};
}

// Puts a screen on the stack without activating it; the caller must finish with showTop.
void CatalogSplitView::push(Screen screen)
{
    bool focusMovesUp = false;
    if (!m_screens.empty()) {
        Screen &covered = m_screens.back();
        QWidget *focus = QApplication::focusWidget();
        // Remembered only if the focus is inside the screen being covered. Focus in the sidebar
        // stays there.
        covered.coveredFocus = focus && covered.widget->isAncestorOf(focus) ? focus : nullptr;
        focusMovesUp = covered.coveredFocus;
    }
    screen.widget->installEventFilter(this);
    m_detail->addWidget(screen.widget);
    // Taken now, because the Screen is moved from on the next line.
    QWidget *shown = screen.widget;
    m_screens.push_back(std::move(screen));
    if (focusMovesUp) {
        // Before the screen below hides its focused control, which would hand the focus on to
        // whatever comes next in the window (the sidebar).
        m_detail->setCurrentWidget(shown);
        shown->setFocus(Qt::OtherFocusReason);
    }
}

// Works from the top down. Each entry leaves m_screens before it is retired, so events sent while
// it is hidden no longer find it as the current screen.
void CatalogSplitView::popTo(std::size_t count)
{
    while (m_screens.size() > count) {
        Screen screen = std::move(m_screens.back());
        m_screens.pop_back();
        retire(screen);
    }
}

// Leaves m_screens alone; the caller has already taken the entry out. Cancelling comes first, so a
// pending activation or a running load sees it before the widget goes. removeWidget only takes the
// widget out of the stack and does not delete it.
void CatalogSplitView::retire(Screen &screen)
{
    screen.cancel.cancel();
    m_detail->removeWidget(screen.widget);
    // A screen may be the sender of what removed it.
    screen.widget->hide();
    screen.widget->deleteLater();
}

void CatalogSplitView::showTop()
{
    if (m_screens.empty())
        return;
    Screen &top = m_screens.back();
    m_detail->setCurrentWidget(top.widget);
    // The exchange makes this a single return of focus, so later calls do not pull it away from
    // where the user has moved. A control that was deleted, hidden or disabled meanwhile is passed
    // over.
    if (QPointer<QWidget> focus = std::exchange(top.coveredFocus, nullptr);
        focus && focus->isVisibleTo(top.widget) && focus->isEnabled())
        focus->setFocus(Qt::OtherFocusReason);
    showCurrentTitle();
    // Stops repeated activation while the same screen stays on top. Covering it makes another
    // widget the activated one, so coming back to it counts as new.
    if (m_activatedTop == top.widget)
        return;
    m_activatedTop = top.widget;
    activate(top);
}

// The first call for a screen finds shownBefore false, later ones true; only book pages make use
// of the difference. A root has no route and asks for nothing here.
void CatalogSplitView::activate(Screen &screen)
{
    const bool uncovered = std::exchange(screen.shownBefore, true);
    if (!screen.route)
        return;
    std::function<QCoro::Task<void>(CatalogStore &, CancellationToken)> activation;
    switch (screen.route->kind()) {
    case CatalogRoute::Kind::section:
        // The section is copied into the lambda, since the Screen it came from may have moved or
        // gone by the time the timer fires.
        activation = [section = screen.route->section()](CatalogStore &store, CancellationToken cancel) {
            return store.activateSection(section, std::move(cancel));
        };
        break;
    case CatalogRoute::Kind::collection:
        activation = [collection = screen.route->collection()](CatalogStore &store, CancellationToken cancel) {
            return store.activateCollection(collection, std::move(cancel));
        };
        break;
    case CatalogRoute::Kind::book:
        // A book page loads itself when made; uncovered, it loads again once the stack settled.
        if (uncovered) {
            // With the widget as context, its deletion drops the call. The token covers the time
            // between retiring and deletion, and the last test the case that it was covered again.
            QTimer::singleShot(0, screen.widget, [this, widget = screen.widget, token = screen.cancel.token()] {
                auto *page = qobject_cast<CatalogBookDetailView *>(widget);
                if (page && !token.isCancelled() && currentScreen() == widget)
                    page->uncovered();
            });
        }
        return;
    case CatalogRoute::Kind::reader:
        return; // a reader opens its book itself
    }
    // Started once the stack has settled: activating may change the path again. A screen that
    // is gone by then, or covered again, asks for nothing now.
    QTimer::singleShot(
        0, screen.widget,
        [this, widget = screen.widget, token = screen.cancel.token(), activation = std::move(activation)] {
            if (token.isCancelled() || currentScreen() != widget)
                return;
            // The token goes along, so retiring the screen later also cancels a load that is
            // already running.
            startDetached(activation(m_store, token));
        });
}

// Watches the screens and the window but never swallows an event. A covered screen's title change
// is ignored, as showTop reads the title when that screen returns.
bool CatalogSplitView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowTitleChange && watched == currentScreen())
        showCurrentTitle();
    // The window already has its new size when this event arrives, so width() is current.
    if (event->type() == QEvent::Resize && watched == m_window)
        windowWidthChanged(m_window->width());
    return QSplitter::eventFilter(watched, event);
}

// Takes the screen's own title first, then the book's title from the page's summary, and "Tobrin"
// when neither has anything to show.
void CatalogSplitView::showCurrentTitle()
{
    const QWidget *screen = currentScreen();
    QString title = screen ? screen->windowTitle() : QString();
    // The book page keeps its title out of its own bar while the big one shows; the window
    // (its title bar, the task bar) still names the book.
    const bool invisible = std::none_of(title.cbegin(), title.cend(), [](QChar c) {
        // Blanks and zero-width characters such as U+200B do not count as visible. An empty title
        // has no visible character either, so it takes the same fallback.
        return c.isPrint() && !c.isSpace() && c.category() != QChar::Other_Format;
    });
    if (invisible) {
        const auto *page = qobject_cast<const CatalogBookDetailView *>(screen);
        const std::optional<BookSummary> book = page ? page->summary() : std::nullopt;
        title = book && !book->title.trimmed().isEmpty() ? book->title : QStringLiteral("Tobrin");
    }
    // Setting only a differing title spares the window needless change events.
    if (window()->windowTitle() != title)
        window()->setWindowTitle(title);
}

} // namespace tobrin
