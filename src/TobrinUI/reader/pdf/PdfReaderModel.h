#pragma once

#include "model/ReaderSession.h"
#include "model/ReadingProgressUpdate.h"
#include "reader/ReaderChrome.h"
#include "reader/ReaderPointerRegion.h"
#include "reader/pdf/PdfDisplayModeOption.h"
#include "reader/pdf/PdfOutline.h"

#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPdfDocument;

namespace tobrin {

class PdfOutlineReader;
class PdfPageView;
class PreferenceStore;

// The state behind the PDF reader: loads the session's file into a page view, publishes what
// the reader's controls show, reports every page change, opens the book once at its start
// position, moves to later jumps, and steps pages and zooms for the reader's buttons and menu.
// Pages are counted from 1 here.
class PdfReaderModel : public QObject {
    Q_OBJECT
public:
    using ProgressCallback = std::function<void(PdfProgressPayload)>;

    explicit PdfReaderModel(std::shared_ptr<PreferenceStore> preferences, QObject *parent = nullptr);
    ~PdfReaderModel() override;

    // Published state; each has a change signal below.
    int currentPage() const { return m_currentPage; }
    int pageCount() const { return m_pageCount; }
    PdfDisplayModeOption displayMode() const { return m_displayMode; }
    const std::vector<PdfOutlineEntry> &outline() const { return m_outline; }
    bool showOutline() const { return m_showOutline; }
    void setShowOutline(bool show);
    bool documentFailed() const { return m_documentFailed; }
    // Whether the document failed because a password protects it.
    bool documentLocked() const { return m_documentLocked; }
    bool canStepBack() const { return m_canStepBack; }
    bool canStepForward() const { return m_canStepForward; }
    bool canZoomIn() const { return m_canZoomIn; }
    bool canZoomOut() const { return m_canZoomOut; }
    bool autoScalesOn() const { return m_autoScalesOn; }
    // leading or trailing while the pointer is in that edge band of the reader, else none.
    std::optional<ReaderPointerRegion> edgeHover() const { return m_edgeHover; }

    PdfPageView *pdfView() const { return m_view; }
    const std::optional<ReaderSession> &session() const { return m_session; }
    // The outline is read by a helper process; tests point this at their own build of it.
    PdfOutlineReader &outlineReader() { return *m_outlineReader; }

    // Starts loading `fileURL` on a worker thread (Qt's pool, whose threads are usually up
    // already) so that the next attach of the same file finds it loaded, or waits only for the
    // rest of the load. The reader calls it as it is made: the load then runs while its widgets
    // are built and shown.
    void preload(const QUrl &fileURL);
    // Loads the session's file into `view` and starts over: observers, start position, outline.
    // The view is not owned; the model holds it weakly.
    void attach(PdfPageView *view, ReaderSession session, ProgressCallback onProgress);
    // Opens the book at the session's start position, once per attachment, as soon as the view
    // is wider than 1 pixel and shows pages. The view's layouts call it; callers may too.
    void applyStartIfNeeded();

    // Moves to a fraction of the book, or keeps it for the next attach while no pages are shown.
    // A fraction that is not finite is ignored.
    void jump(double percent);
    void stepBack();
    void stepForward();
    void zoomIn();
    void zoomOut();
    // "Actual Size": scale 1.0, automatic scaling off.
    void actualSize();
    // "Zoom to Fit": on sets the fitting scale and keeps following the view's size; off keeps
    // the scale of the moment.
    void setZoomToFit(bool on);
    // Goes to a page of the document, counted from 1 (clamped); nothing when it is shown already.
    void goToPage(int page);

    // The user's choice of layout: stored for the readers opened later and applied now; the
    // page shown stays and the view scales to fit. Choosing the current layout does nothing.
    void setDisplayMode(PdfDisplayModeOption option);

    // The pointer-region source whose reports drive edgeHover: the reader window's fader when it
    // has one (chromeOverride), else the reader's own (toolbarFader). The callback follows the
    // source in use when either changes after attach. Neither is owned.
    void setToolbarFader(ReaderChrome *fader);
    void setChromeOverride(ReaderChrome *fader);
    ReaderChrome *toolbarFader() const;
    ReaderChrome *chromeOverride() const;

signals:
    void currentPageChanged(int page);
    void pageCountChanged(int count);
    void displayModeChanged(tobrin::PdfDisplayModeOption option);
    void outlineChanged();
    void showOutlineChanged(bool show);
    void documentFailedChanged(bool failed);
    // canStepBack or canStepForward changed.
    void stepStateChanged();
    // canZoomIn, canZoomOut or autoScalesOn changed.
    void zoomStateChanged();
    void edgeHoverChanged();

private:
    void removeObservers();
    void observe(PdfPageView *view);
    void handlePageChange(int page, int total);
    void applyJump(double percent, int pageCount);
    // A move the reader asked for replaces a start not shown yet.
    void takeOverFromStart();
    // `keepPage`: show the page of the moment again once the new layout has settled (a choice
    // of layout; at attach the document has only just been shown).
    void applyDisplayMode(PdfDisplayModeOption option, PdfPageView *view, bool keepPage);
    void syncZoomState();
    void syncStepState(int page, int total);
    void regionChanged(ReaderPointerRegion region);
    ReaderChrome *effectiveFader() const;
    // Moves the region callback to the fader in use, once attached.
    void updateRegionCallback();
    void setEdgeHover(std::optional<ReaderPointerRegion> hover);
    void setPageCount(int count);
    void setDocumentFailed(bool failed);
    void setOutline(std::vector<PdfOutlineEntry> outline);

    std::shared_ptr<PreferenceStore> m_preferences;
    PdfOutlineReader *m_outlineReader = nullptr;

    int m_currentPage = 1;
    int m_pageCount = 0;
    PdfDisplayModeOption m_displayMode = PdfDisplayModeOption::continuous;
    std::vector<PdfOutlineEntry> m_outline;
    bool m_showOutline = false;
    bool m_documentFailed = false;
    bool m_documentLocked = false;
    bool m_canStepBack = false;
    bool m_canStepForward = false;
    bool m_canZoomIn = false;
    bool m_canZoomOut = false;
    bool m_autoScalesOn = true;
    std::optional<ReaderPointerRegion> m_edgeHover;

    QPointer<PdfPageView> m_view;
    QPointer<QPdfDocument> m_document; // owned
    // A load started by preload(), for m_preloadURL; null when it failed.
    // A document loaded off the GUI thread, or none and whether a password kept it shut.
    struct Preloaded {
        QPdfDocument *document = nullptr;
        bool locked = false;
    };
    QFuture<Preloaded> m_preload;
    QUrl m_preloadURL;
    std::optional<ReaderSession> m_session;
    ProgressCallback m_onProgress;
    // The page a start or jump is taking the view to, until the view has shown it. While it is
    // set, the view's page changes are the landing's, not the reader's.
    std::optional<int> m_landingPage;
    // Counts the starts posted and called off, so that a start overtaken never moves the view.
    quint64 m_startGeneration = 0;
    bool m_didRestore = false;
    std::optional<double> m_pendingJumpPercent;
    QList<QMetaObject::Connection> m_observers;
    bool m_attached = false;

    QPointer<ReaderChrome> m_toolbarFader;
    QPointer<ReaderChrome> m_chromeOverride;
    QPointer<ReaderChrome> m_regionCallbackOn;
};

} // namespace tobrin
