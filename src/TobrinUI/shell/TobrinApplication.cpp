#include "shell/TobrinApplication.h"

#include "reader/ReaderEnvironment.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "shell/CatalogWindow.h"
#include "shell/StoreTasks.h"
#include "store/CatalogStore.h"
#include "support/Logging.h"

#include <QApplication>

namespace tobrin {

TobrinApplication::TobrinApplication(std::unique_ptr<CatalogStore> store, LaunchOptions launchOptions, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_window(std::make_unique<CatalogWindow>(*m_store, std::move(launchOptions)))
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TobrinApplication::applicationStateChanged);
    // The readers' environment is attached to the store, where the reader windows and the
    // reader inside the catalogue window both find it.
    auto *readers = new ReaderEnvironment(*m_store, m_store->displayPreferences().defaults(), AppPaths::standard());
    m_readerWindows = std::make_unique<ReaderWindows>([store = m_store.get(), readers](qint64 bookID) -> QWidget * {
        return new ReaderWindow(*store, bookID, readers->readers());
    });
}

TobrinApplication::~TobrinApplication()
{
    // The windows read the store until they are gone.
    m_readerWindows.reset();
    m_window.reset();
    m_store.reset();
}

int TobrinApplication::exec()
{
    m_window->show();
    const int result = QApplication::exec();
    if (!finish())
        qCWarning(lcApp) << "quitting before every reading position was written";
    return result;
}

bool TobrinApplication::finish(std::chrono::milliseconds limit)
{
    m_store->flushReadingProgress();
    return waitForProgressWrites(*m_store, limit);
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
