#include "shell/TobrinApplication.h"

#include "book/CatalogSettingsView.h"
#include "kit/CatalogStyle.h"
#include "kit/CatalogWindowContext.h"
#include "kit/StoreTasks.h"
#include "kit/WindowActivation.h"
#include "reader/ReaderEnvironment.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "shell/ApplicationEventRules.h"
#include "shell/CatalogCommandActions.h"
#include "shell/CatalogWindow.h"
#include "shell/UpdateAlerts.h"
#include "shell/UpdateService.h"
#include "store/CatalogStore.h"
#include "support/Logging.h"

#include <QAction>
#include <QApplication>

namespace tobrin {

TobrinApplication::TobrinApplication(std::unique_ptr<CatalogStore> store, LaunchOptions launchOptions, QObject *parent)
    : TobrinApplication(std::move(store), std::move(launchOptions), nullptr, parent)
{
}

TobrinApplication::TobrinApplication(std::unique_ptr<CatalogStore> store, LaunchOptions launchOptions,
                                     std::unique_ptr<UpdateService> updates, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_window(std::make_unique<CatalogWindow>(*m_store, std::move(launchOptions)))
    , m_updates(updates ? std::move(updates)
                        : std::make_unique<UpdateService>(UpdateSettings::fromBuild(),
                                                          m_store->displayPreferences().defaults(),
                                                          std::make_shared<MessageBoxUpdateAlerts>()))
{
    // The application's look and keyboard behaviour (the windows made above are polished again).
    CatalogStyle::install();
    ApplicationEventRules::install();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TobrinApplication::applicationStateChanged);
    // There is one catalogue window: closing it ends Tobrin, its reader windows with it.
    connect(m_window.get(), &CatalogWindow::closed, m_window->commandActions().quit, &QAction::trigger);
    QAction *settings = m_window->commandActions().settings;
    connect(settings, &QAction::triggered, this, &TobrinApplication::showSettings);
    settings->setEnabled(true);
    connect(&m_window->commandActions(), &CatalogCommandActions::checkForUpdatesRequested, this, [this] {
        bringToFront(m_window.get());
        m_updates->checkForUpdates();
    });
    // The interface tests run the application without ever looking for updates on their own.
    if (qgetenv("TOBRIN_CATALOG_UI_TEST") != "1")
        m_updates->start();
    // The readers' environment is attached to the store, where the reader windows and the
    // reader inside the catalogue window both find it.
    auto *readers = new ReaderEnvironment(*m_store, m_store->displayPreferences().defaults(), AppPaths::standard());
    m_readerWindows = std::make_unique<ReaderWindows>([store = m_store.get(), readers](qint64 bookID) -> QWidget * {
        return new ReaderWindow(*store, bookID, readers->readers());
    });
    m_window->windowContext().setReaderOpener([this](qint64 bookID) { m_readerWindows->openOrRaise(bookID); });
    m_settingsContent = [](CatalogStore &store) -> QWidget * { return new CatalogSettingsView(store, true); };
}

TobrinApplication::~TobrinApplication()
{
    // The windows read the store until they are gone.
    m_updates.reset();
    m_settings.reset();
    m_readerWindows.reset();
    m_window.reset();
    m_store.reset();
}

int TobrinApplication::exec()
{
    m_window->show();
    const int result = QApplication::exec();
    // Closed as their user would close them: each reader's last position joins the writes
    // that the wait below lets end.
    m_readerWindows->closeAll();
    if (!finish())
        qCWarning(lcApp) << "quitting before every reading position was written";
    return result;
}

bool TobrinApplication::finish(std::chrono::milliseconds limit)
{
    m_store->flushReadingProgress();
    return waitForProgressWrites(*m_store, limit);
}

void TobrinApplication::showSettings()
{
    if (!m_settings)
        m_settings = std::make_unique<SettingsWindow>(*m_store, m_settingsContent);
    bringToFront(m_settings.get());
}

void TobrinApplication::applicationStateChanged(Qt::ApplicationState state)
{
    const bool first = !m_sawFirstState;
    m_sawFirstState = true;
    if (state == Qt::ApplicationActive) {
        // The first report is the start itself, which the window's start covers.
        if (!first)
            startDetached(m_store->refreshAfterForeground());
    } else {
        m_store->flushReadingProgress();
    }
}

} // namespace tobrin
