#pragma once

#include "shell/LaunchOptions.h"
#include "shell/SettingsWindow.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace tobrin {

class CatalogStore;
class CatalogWindow;
class UpdateService;
class ReaderWindows;

// The composition root of the running program: owns the one catalogue store and the one
// catalogue window, and does what the application does as a whole. The store is handed in
// already built (before the event loop runs) and goes with this object, after the window.
//
// The application's activity drives the store: becoming active again refreshes the catalogue
// (the first report, at start, does not); becoming inactive sends pending reading positions.
class TobrinApplication : public QObject {
    Q_OBJECT

public:
    // How long quitting waits for the reading positions still being written.
    static constexpr std::chrono::milliseconds kQuitWait{2000};

    TobrinApplication(std::unique_ptr<CatalogStore> store, LaunchOptions launchOptions, QObject *parent = nullptr);
    // With the given update service (the build's feed and the user's preferences otherwise). It
    // starts at once unless "TOBRIN_CATALOG_UI_TEST" is exactly "1"; "Check for Updates…"
    // starts it in any case.
    TobrinApplication(std::unique_ptr<CatalogStore> store, LaunchOptions launchOptions,
                      std::unique_ptr<UpdateService> updates, QObject *parent = nullptr);
    ~TobrinApplication() override;

    CatalogStore &store() const { return *m_store; }
    CatalogWindow &catalogWindow() const { return *m_window; }
    UpdateService &updateService() const { return *m_updates; }

    // What the settings window shows, for windows made from now on.
    void setSettingsContent(SettingsWindow::ContentCreator content) { m_settingsContent = std::move(content); }
    // Shows the settings window in front (Ctrl+, in the catalogue window), making it first.
    void showSettings();
    // The settings window, once shown.
    SettingsWindow *settingsWindow() const { return m_settings.get(); }
    // The one registry of reader windows: `openOrRaise(bookID)` opens a book in its window.
    ReaderWindows &readerWindows() const { return *m_readerWindows; }

    // Shows the catalogue window, runs the event loop (closing the catalogue window ends it) and,
    // once it has ended, closes the reader windows and finishes().
    int exec();
    // Sends what is pending and waits up to `limit` for the outbox writes to end: a position
    // may go unsent at quit, but never unwritten. Whether the writes ended in time.
    bool finish(std::chrono::milliseconds limit = kQuitWait);

    // What a change of the application's state does; connected to the application's signal.
    void applicationStateChanged(Qt::ApplicationState state);

private:
    std::unique_ptr<CatalogStore> m_store;
    std::unique_ptr<CatalogWindow> m_window;
    SettingsWindow::ContentCreator m_settingsContent = SettingsWindow::standIn();
    std::unique_ptr<SettingsWindow> m_settings;
    std::unique_ptr<UpdateService> m_updates;
    std::unique_ptr<ReaderWindows> m_readerWindows;
    bool m_sawFirstState = false;
};

} // namespace tobrin
