#pragma once

#include "reader/ReaderMessageBar.h"
#include "reader/ReaderViews.h"
#include "reader/ReaderWindowStore.h"

#include <QMainWindow>
#include <QPointer>

class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace tobrin {

class CatalogStore;
class ReaderChromeBar;
class ReaderOpeningView;
class ReaderProgressAlert;
class ReaderUnavailableView;

// The window of one book: opens it through its own ReaderWindowStore and shows the opening
// state, the failure, or the book's reader with the fading chrome strip above it. Positions go
// to the store, which writes them at once and sends them after a pause, or at once when the
// window is minimised or hidden, the application goes inactive, or the window closes. A remote
// position further along is settled through the "Reading progress" prompt. After the reader is
// ready, later failures (a position that could not be written, a page error) show in a bar above
// the page that can be dismissed. The window deletes itself when closed.
class ReaderWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize kDefaultSize{960, 720};
    static constexpr QSize kMinimumSize{480, 360};

    ReaderWindow(CatalogStore &store, qint64 bookID, ReaderFactory readers, ReaderWindowStore::Sleeper sleeper = {},
                 QWidget *parent = nullptr);
    ~ReaderWindow() override;

    ReaderWindowStore &model() const { return *m_model; }
    ReaderChromeBar *chromeBar() const { return m_bar; }
    ReaderOpeningView *openingView() const { return m_opening; }
    ReaderUnavailableView *unavailableView() const { return m_unavailable; }
    // The reader once a session is shown; none before (and for a format no reader opens).
    QWidget *readerView() const { return m_reader; }
    // The widget the window shows now.
    QWidget *currentContent() const;
    ReaderProgressAlert *progressAlert() const { return m_alert; }
    // The dismissible bar of failures after the reader is ready.
    ReaderMessageBar *errorBar() const { return m_errorBar; }
    QLabel *errorLabel() const;
    QMenu *viewMenu() const { return m_viewMenu; }
    QAction *closeWindowAction() const { return m_closeAction; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildMenus();
    void updateContent();
    void updateTitle();
    void updateErrorBar();
    void showReader();
    void applicationStateChanged(Qt::ApplicationState state);

    ReaderWindowStore *m_model = nullptr; // a child
    ReaderFactory m_readers;
    ReaderChromeBar *m_bar = nullptr;
    QStackedWidget *m_stack = nullptr;
    ReaderOpeningView *m_opening = nullptr;
    ReaderUnavailableView *m_unavailable = nullptr;
    QWidget *m_reader = nullptr;
    std::function<void(const std::optional<ReaderJump> &)> m_setJump;
    ReaderMessageBar *m_errorBar = nullptr;
    ReaderProgressAlert *m_alert = nullptr;
    QMenu *m_viewMenu = nullptr;
    QAction *m_closeAction = nullptr;
    bool m_started = false;
    bool m_readerChosen = false; // the session's reader (or the unsupported state) is shown
    bool m_closed = false;
};

} // namespace tobrin
