/*
 * Assembles the catalogue window and ties its state changes to the store. The constructor creates
 * the context first, because the root view takes a reference to it, and the commands last, because
 * they need the root view. Reading progress is flushed on minimising and before a close is
 * decided.
 */
#include "shell/CatalogWindow.h"

#include "kit/ApplicationAppearance.h"
#include "kit/CatalogWindowContext.h"
#include "kit/ScreenPlacement.h"
#include "shell/CatalogCommandActions.h"
#include "shell/CatalogRootView.h"
#include "store/CatalogStore.h"

#include <QCloseEvent>
#include <QMenuBar>

namespace tobrin {

CatalogWindow::CatalogWindow(CatalogStore &store, LaunchOptions launchOptions, QWidget *parent)
    : QMainWindow(parent)
    , m_store(store)
    , m_context(new CatalogWindowContext(this))
    , m_rootView(new CatalogRootView(store, std::move(launchOptions), *m_context, this))
    , m_commands(new CatalogCommandActions(store, *m_rootView, this))
{
    m_commands->installMenus(*menuBar());
    setObjectName(QStringLiteral("catalogWindow"));
    setCentralWidget(m_rootView);
    sizeWithinScreen(this, kDefaultSize, kMinimumSize);
    ApplicationAppearance::follow(store.displayPreferences());
}

CatalogWindow::~CatalogWindow() = default;

void CatalogWindow::changeEvent(QEvent *event)
{
    // This event also comes with maximising and restoring, hence the second test.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        m_store.flushReadingProgress();
    QMainWindow::changeEvent(event);
}

void CatalogWindow::closeEvent(QCloseEvent *event)
{
    m_store.flushReadingProgress();
    QMainWindow::closeEvent(event);
    // A refused close leaves the window open, so closed() must not be sent.
    if (event->isAccepted())
        Q_EMIT closed();
}

} // namespace tobrin
