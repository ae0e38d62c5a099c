#include "shell/CatalogSplitView.h"

#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogWindowContext.h"
#include "shell/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QEvent>
#include <QStackedWidget>
#include <QTimer>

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
            if (store)
                startDetached(store->selectSection(section));
        },
        this);
    m_sidebar->setMinimumWidth(kSidebarMinimumWidth);
    m_sidebar->setMaximumWidth(kSidebarMaximumWidth);
    m_detail = new QStackedWidget(this);
    m_detail->setObjectName(QStringLiteral("catalogDetail"));
    addWidget(m_sidebar);
    addWidget(m_detail);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    setSizes({kSidebarIdealWidth, 1100 - kSidebarIdealWidth});

    connect(&m_store, &CatalogStoreState::sectionChanged, this, &CatalogSplitView::rebuildStack);
    connect(&m_store, &CatalogStoreState::pathChanged, this, &CatalogSplitView::followPath);
    rebuildStack();
}

CatalogSplitView::~CatalogSplitView() = default;

QWidget *CatalogSplitView::currentScreen() const
{
    return m_screens.empty() ? nullptr : m_screens.back();
}

bool CatalogSplitView::isSidebarVisible() const
{
    return m_sidebar->isVisibleTo(this);
}

void CatalogSplitView::setSidebarVisible(bool visible)
{
    m_sidebar->setVisible(visible);
}

void CatalogSplitView::rebuildStack()
{
    popTo(0);
    m_shownPath.clear();
    m_shownSection = m_store.section();
    push(m_creators.section(m_shownSection, m_store, m_context));
    followPath();
}

void CatalogSplitView::followPath()
{
    if (m_store.section() != m_shownSection) {
        rebuildStack();
        return;
    }
    const std::vector<CatalogRoute> &path = m_store.path();
    std::size_t common = 0;
    while (common < path.size() && common < m_shownPath.size() && path[common] == m_shownPath[common])
        ++common;
    popTo(common + 1); // the root screen stays
    m_shownPath.resize(common, CatalogRoute::forSection(m_shownSection));
    for (std::size_t i = common; i < path.size(); ++i) {
        m_shownPath.push_back(path[i]);
        push(screenFor(path[i]));
    }
}

void CatalogSplitView::whileShown(QWidget *screen, std::function<QCoro::Task<void>(CatalogStore &)> activation)
{
    // Started once the stack has settled: activating may change the path again, and a screen
    // that is already gone by then asks for nothing.
    QTimer::singleShot(0, screen, [store = QPointer<CatalogStore>(&m_store), activation = std::move(activation)] {
        if (store)
            startDetached(activation(*store));
    });
}

QWidget *CatalogSplitView::screenFor(const CatalogRoute &route)
{
    switch (route.kind()) {
    case CatalogRoute::Kind::section: {
        QWidget *screen = m_creators.section(route.section(), m_store, m_context);
        whileShown(screen, [section = route.section()](CatalogStore &store) { return store.activateSection(section); });
        return screen;
    }
    case CatalogRoute::Kind::collection: {
        QWidget *screen = m_creators.collection(route.collection(), m_store, m_context);
        whileShown(screen, [collection = route.collection()](CatalogStore &store) {
            return store.activateCollection(collection);
        });
        return screen;
    }
    case CatalogRoute::Kind::book:
        return m_creators.book(route.id(), route.title(), m_store, m_context);
    case CatalogRoute::Kind::reader:
        break;
    }
    return m_creators.reader(route.id(), route.title(), m_store, m_context);
}

void CatalogSplitView::push(QWidget *screen)
{
    m_screens.push_back(screen);
    screen->installEventFilter(this);
    m_detail->addWidget(screen);
    m_detail->setCurrentWidget(screen);
    showCurrentTitle();
}

void CatalogSplitView::popTo(std::size_t count)
{
    while (m_screens.size() > count) {
        QWidget *screen = m_screens.back();
        m_screens.pop_back();
        m_detail->removeWidget(screen);
        // A screen may be the sender of what removed it.
        screen->hide();
        screen->deleteLater();
    }
    if (!m_screens.empty()) {
        m_detail->setCurrentWidget(m_screens.back());
        showCurrentTitle();
    }
}

bool CatalogSplitView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowTitleChange && watched == currentScreen())
        showCurrentTitle();
    return QSplitter::eventFilter(watched, event);
}

void CatalogSplitView::showCurrentTitle()
{
    const QWidget *screen = currentScreen();
    const QString title = screen ? screen->windowTitle() : QString();
    window()->setWindowTitle(title.isEmpty() ? QStringLiteral("Tobrin") : title);
}

} // namespace tobrin
