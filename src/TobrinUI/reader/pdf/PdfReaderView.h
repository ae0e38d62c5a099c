#pragma once

#include "model/ReaderJump.h"
#include "model/ReaderSession.h"
#include "reader/pdf/PdfReaderModel.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QGraphicsOpacityEffect;
class QMenu;

namespace tobrin {

class PdfOutlinePopover;
class PdfPageView;
class PreferenceStore;
class ReaderToolbarFader;
class ReaderTrailingToolbar;

// Shows one PDF book: the pages, "Can’t Open PDF" in their place when the file is no PDF, the
// page-turn arrows at the edges, and the reader's controls: toolbar items placed on the chrome
// with attachToolbar(), and actions for the window's View menu. Everything about the document
// is the model's; the view shows its state and calls its operations.
//
// The document is loaded when the view is first shown.
class PdfReaderView : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        PdfReaderModel::ProgressCallback onProgress; // every page shown
        std::function<void()> onJumpHandled;         // a jump for this book was handed to the model
        // The file could not be opened as a PDF; the view shows that itself. Called once.
        std::function<void(const QString &message)> onError;
    };

    static constexpr int arrowWidth = 44;
    static constexpr int arrowHeight = 64;
    static constexpr int arrowMargin = 10;
    static constexpr int arrowFadeMs = 180;

    // A jump given here for this book is kept until the document is open, applied in place of
    // the start position, and acknowledged at once.
    PdfReaderView(ReaderSession session, std::optional<ReaderJump> jump, Callbacks callbacks,
                  std::shared_ptr<PreferenceStore> preferences, QWidget *parent = nullptr);
    ~PdfReaderView() override;

    const ReaderSession &session() const { return m_session; }

    // A new jump from outside. One for another book is neither applied nor acknowledged; none
    // does nothing.
    void setJump(const std::optional<ReaderJump> &jump);

    // Puts the toolbar items on `toolbar` (the chrome bar's trailing group): "Contents" (only
    // with an outline), "Zoom Out", "Zoom In", "View Options" and the page label (only with
    // pages). Once; the toolbar then owns the widgets.
    void attachToolbar(ReaderTrailingToolbar *toolbar);

    // The reader window's fader, which then reports the pointer's region and gets the book's
    // title and the page's darkness. Without one (the reader inside another window) the view's
    // own fader does that, attached while the view is shown.
    void setWindowChrome(ReaderToolbarFader *fader);
    // The view's own fader, for a container that shows the view with a chrome bar of its own.
    ReaderToolbarFader *ownFader() const { return m_ownFader; }

    // The actions for the window's View menu, in menu order ("Contents", "Previous Page",
    // "Next Page", then the "View Options" menu's own items, with separator actions).
    QList<QAction *> viewMenuActions() const;
    QMenu *viewOptionsMenu() const { return m_viewOptionsMenu; }
    QAction *contentsAction() const { return m_contents; }
    QAction *previousPageAction() const { return m_previousPage; }
    QAction *nextPageAction() const { return m_nextPage; }
    QAction *zoomInAction() const { return m_zoomIn; }
    QAction *zoomOutAction() const { return m_zoomOut; }
    QAction *actualSizeAction() const { return m_actualSize; }
    QAction *zoomToFitAction() const { return m_zoomToFit; }
    QActionGroup *pageLayoutGroup() const { return m_pageLayouts; }

    // Parts, for the window and for tests.
    PdfReaderModel *model() const { return m_model; }
    PdfPageView *pageView() const { return m_pageView; }
    PdfOutlinePopover *outlinePopover() const { return m_popover; }
    QWidget *failureView() const { return m_failure; }
    QToolButton *previousPageArrow() const { return m_previousArrow; }
    QToolButton *nextPageArrow() const { return m_nextArrow; }
    // The toolbar's widgets once attached; "Contents" and the page label hide while not wanted.
    QToolButton *contentsButton() const { return m_contentsButton; }
    QToolButton *zoomOutButton() const { return m_zoomOutButton; }
    QToolButton *zoomInButton() const { return m_zoomInButton; }
    QToolButton *viewOptionsButton() const { return m_viewOptionsButton; }
    QLabel *pageLabel() const { return m_pageLabel; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void createActions();
    void openDocument();
    void updateToolbar();
    void updateZoomState();
    void updateStepState();
    void updateArrows(bool animated);
    void updateFailure();
    void updateOutlinePopover();
    void placeArrows();
    void applyPageAppearance();
    bool pageIsDark() const;
    ReaderChrome *faderInUse() const;

    ReaderSession m_session;
    Callbacks m_callbacks;
    PdfReaderModel *m_model = nullptr;
    PdfPageView *m_pageView = nullptr;
    QWidget *m_failure = nullptr;
    QLabel *m_failureIcon = nullptr;
    PdfOutlinePopover *m_popover = nullptr;
    ReaderToolbarFader *m_ownFader = nullptr;
    QPointer<ReaderToolbarFader> m_windowChrome;
    bool m_opened = false;
    bool m_errorReported = false;

    QToolButton *m_previousArrow = nullptr;
    QToolButton *m_nextArrow = nullptr;
    QGraphicsOpacityEffect *m_previousOpacity = nullptr;
    QGraphicsOpacityEffect *m_nextOpacity = nullptr;

    QAction *m_contents = nullptr;
    QAction *m_previousPage = nullptr;
    QAction *m_nextPage = nullptr;
    QAction *m_zoomIn = nullptr;
    QAction *m_zoomOut = nullptr;
    QAction *m_actualSize = nullptr;
    QAction *m_zoomToFit = nullptr;
    QActionGroup *m_pageLayouts = nullptr;
    QMenu *m_viewOptionsMenu = nullptr;
    QList<QAction *> m_viewMenuActions;

    QPointer<QToolButton> m_contentsButton;
    QPointer<QToolButton> m_zoomOutButton;
    QPointer<QToolButton> m_zoomInButton;
    QPointer<QToolButton> m_viewOptionsButton;
    QPointer<QLabel> m_pageLabel;
};

} // namespace tobrin
