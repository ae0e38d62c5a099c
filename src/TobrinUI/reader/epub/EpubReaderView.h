#pragma once

#include "model/ReaderJump.h"
#include "model/ReaderSession.h"
#include "model/ReadingProgressUpdate.h"
#include "reader/ReaderBottomBar.h"
#include "reader/ReaderTOCView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QPushButton;
class QToolButton;

namespace tobrin {

class PreferenceStore;
class ReaderChromeBar;
class ReaderController;
class ReaderSettings;
class ReaderSettingsPanel;
class ReaderWebProfile;
class ReaderWebView;

// The EPUB reader of one book: the reader page in its web view, a cover until the page is
// ready (or, when it fails before that, the failure in plain text in the cover's place), the
// bottom bar and the page-turn buttons that come with the chrome, the contents sheet and the
// appearance panel. It owns its typography settings and the page's controller; where the reader
// is and what fails go to the host through callbacks. Its actions (Contents, Appearance…,
// Previous Page, Next Page) are for the host's menu; the page keys stay with the page.
class EpubReaderView : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        // A settled reading position of the page.
        std::function<void(const EpubProgressPayload &)> onProgress;
        // The book's last location (the first is 0), once the page has mapped its locations.
        std::function<void(qint64)> onLocationTotal;
        // A failure of the reader, before or after it is ready.
        std::function<void(const QString &)> onError;
        // A jump was taken over; the host then forgets it, so the same position asked again is a
        // new request.
        std::function<void()> onJumpHandled;
    };

    // `profile` (and the working folders it serves) must outlive the view. `preferences` holds
    // the typography. A `jump` for this book that is waiting at creation is applied as a later
    // one would be, and acknowledged once the view is running.
    EpubReaderView(ReaderSession session, ReaderWebProfile &profile, std::shared_ptr<PreferenceStore> preferences,
                   std::optional<ReaderJump> jump, Callbacks callbacks, QWidget *parent = nullptr);
    ~EpubReaderView() override;

    const ReaderSession &session() const { return m_session; }

    // A jump request of the host (none: nothing). A jump for another book is ignored and not
    // acknowledged; otherwise it moves the page now, or once the page can, and is acknowledged.
    void setJump(std::optional<ReaderJump> jump);

    // Puts the reader's buttons in the chrome bar of its host. When the bar follows a fader (the
    // reader window's), that fader becomes the reader's chrome: it gets the book's title and the
    // page's darkness and reports the pointer regions. A bar without a fader is given the
    // reader's own, which never changes the window it is in. Once per view.
    void attachToolbar(ReaderChromeBar *bar);

    // For the host's View menu: "Contents", "Appearance…", "Previous Page", "Next Page".
    QAction *contentsAction() const { return m_contentsAction; }
    QAction *appearanceAction() const { return m_appearanceAction; }
    QAction *previousPageAction() const { return m_previousPageAction; }
    QAction *nextPageAction() const { return m_nextPageAction; }
    QList<QAction *> menuActions() const;

    // Whether the page is dark (the resolved theme is black).
    bool pageIsDark() const;
    // The failure shown in the cover's place, when the reader failed before it was ready.
    const std::optional<QString> &failure() const { return m_failure; }

    ReaderController &controller() const { return *m_controller; }
    ReaderSettings &settings() const { return *m_settings; }
    ReaderWebView *webView() const { return m_webView; }
    ReaderBottomBar *bottomBar() const { return m_bottomBar; }
    QWidget *cover() const { return m_cover; }
    // "Laying out this part of the book…", over the page while it lays out a long part.
    QLabel *layingOutIndicator() const { return m_layingOutLabel; }
    QLabel *failureLabel() const { return m_failureLabel; }
    QPushButton *tryAgainButton() const { return m_tryAgainButton; }
    QToolButton *previousPageButton() const { return m_previousButton; }
    QToolButton *nextPageButton() const { return m_nextButton; }
    // The open contents sheet and appearance panel, if any.
    ReaderTOCView *contentsSheet() const { return m_tocSheet; }
    QWidget *appearancePopup() const { return m_appearancePopup; }

    void showContents();
    void showAppearance();
    // Loads the page again after a failure before it was ready.
    void tryAgain();

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void reportError(const QString &message);
    void updateAppearance();
    void updateBottomBar();
    void showPlaceInBottomBar();
    void updateChromeVisible();
    void updateEdgeButtons();
    void updatePinning();
    void layoutLayers();
    void applyJump(const ReaderJump &jump, bool acknowledgeLater);

    ReaderSession m_session;
    Callbacks m_callbacks;
    bool m_dark = false;
    // Whether the bottom bar waits to tell a place until the page has drawn it.
    bool m_bottomBarOwed = false;
    std::optional<QString> m_failure;

    ReaderSettings *m_settings = nullptr;
    ReaderController *m_controller = nullptr;
    ReaderWebView *m_webView = nullptr;
    ReaderBottomBar *m_bottomBar = nullptr;
    QToolButton *m_previousButton = nullptr;
    QToolButton *m_nextButton = nullptr;
    QWidget *m_cover = nullptr;
    QLabel *m_layingOutLabel = nullptr;
    QLabel *m_waitLabel = nullptr;
    QLabel *m_failureLabel = nullptr;
    QPushButton *m_tryAgainButton = nullptr;

    QAction *m_contentsAction = nullptr;
    QAction *m_appearanceAction = nullptr;
    QAction *m_previousPageAction = nullptr;
    QAction *m_nextPageAction = nullptr;
    QAction *m_appearanceButtonAction = nullptr;

    QPointer<ReaderChromeBar> m_bar;
    QPointer<QToolButton> m_appearanceButton;
    QPointer<ReaderTOCView> m_tocSheet;
    QPointer<QWidget> m_appearancePopup;
    bool m_usesWindowChrome = false;
};

} // namespace tobrin
