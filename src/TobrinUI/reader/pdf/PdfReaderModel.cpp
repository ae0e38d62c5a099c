#include "reader/pdf/PdfReaderModel.h"

#include "model/PdfPagePosition.h"
#include "reader/pdf/PdfOutlineReader.h"
#include "reader/pdf/PdfPageView.h"
#include "support/PreferenceStore.h"
#include "sync/ProgressDecisions.h"

#include <QPdfDocument>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

// The document in `path` loaded, or null when it is no PDF that opens; `locked` says whether a
// password kept it shut.
std::unique_ptr<QPdfDocument> loadDocument(const QString &path, bool *locked = nullptr)
{
    auto document = std::make_unique<QPdfDocument>();
    const QPdfDocument::Error error = document->load(path);
    if (locked)
        *locked = error == QPdfDocument::Error::IncorrectPassword;
    if (error != QPdfDocument::Error::None || document->status() != QPdfDocument::Status::Ready)
        return nullptr;
    return document;
}

// When the outline is read after the document opens: soon after its first page is drawn, or
// after this long when no page is drawn.
constexpr std::chrono::milliseconds outlineStartAfterPaint{250};
constexpr std::chrono::milliseconds outlineStartUnpainted{1000};

} // namespace

PdfReaderModel::PdfReaderModel(std::shared_ptr<PreferenceStore> preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
    , m_outlineReader(new PdfOutlineReader(this))
    , m_displayMode(PdfDisplayModePreference::read(*m_preferences))
{
}

PdfReaderModel::~PdfReaderModel()
{
    if (m_preload.isValid())
        delete m_preload.result().document;
    removeObservers();
    if (m_regionCallbackOn)
        m_regionCallbackOn->setOnRegion({});
    if (m_view && m_view->document() == m_document)
        m_view->setDocument(nullptr);
}

void PdfReaderModel::setShowOutline(bool show)
{
    if (show == m_showOutline)
        return;
    m_showOutline = show;
    emit showOutlineChanged(show);
}

void PdfReaderModel::preload(const QUrl &fileURL)
{
    if (m_preload.isValid())
        delete m_preload.result().document;
    m_preload = {};
    m_preloadURL = fileURL;
    if (!fileURL.isLocalFile())
        return;
    QThread *home = thread();
    m_preload = QtConcurrent::run([path = fileURL.toLocalFile(), home]() -> Preloaded {
        Preloaded loaded;
        std::unique_ptr<QPdfDocument> document = loadDocument(path, &loaded.locked);
        // Made here, the document belongs to this thread until handed over to the model's.
        if (document)
            document->moveToThread(home);
        loaded.document = document.release();
        return loaded;
    });
}

void PdfReaderModel::attach(PdfPageView *view, ReaderSession session, ProgressCallback onProgress)
{
    removeObservers();
    QPointer<PdfPageView> previousView = m_view;
    m_view = view;
    m_session = std::move(session);
    m_onProgress = std::move(onProgress);
    m_didRestore = false;
    m_landingPage.reset();
    ++m_startGeneration;
    m_attached = true;

    const QUrl url = m_session->fileURL;
    QPdfDocument *document = nullptr;
    bool locked = false;
    if (m_preload.isValid() && m_preloadURL == url) {
        const Preloaded preloaded = m_preload.result(); // waits for the rest of the load
        document = preloaded.document;
        locked = preloaded.locked;
    } else {
        if (m_preload.isValid())
            delete m_preload.result().document;
        if (url.isLocalFile())
            document = loadDocument(url.toLocalFile(), &locked).release();
    }
    m_preload = {};
    if (document)
        document->setParent(this);
    // The views let go of the old document (waiting for a render of it) before it goes.
    if (previousView && previousView != view && previousView->document() == m_document)
        previousView->setDocument(nullptr);
    if (view)
        view->setDocument(document);
    delete m_document;
    m_document = document;

    m_documentLocked = !document && locked;
    setDocumentFailed(!document);
    setPageCount(document ? document->pageCount() : 0);
    if (view && view->currentPage() >= 0 && view->currentPage() + 1 != m_currentPage) {
        m_currentPage = view->currentPage() + 1;
        emit currentPageChanged(m_currentPage);
    }
    if (view)
        syncStepState(m_currentPage, m_pageCount);
    setOutline({});
    m_outlineReader->cancel();
    if (document) {
        // The helper process, starting up and loading the file again, would compete with the
        // first page's render and with what the reader does next; the contents can wait until
        // that page is on screen (or a while, for a view that is not shown).
        QPointer<QPdfDocument> reading = document;
        m_outlineReader->read(
            url.toLocalFile(), m_pageCount,
            [this, reading](std::vector<PdfOutlineEntry> entries) {
                if (reading && reading == m_document)
                    setOutline(std::move(entries));
            },
            outlineStartUnpainted);
        if (view) {
            m_observers.append(connect(view, &PdfPageView::pagePainted, this,
                                       [this] { m_outlineReader->startWithin(outlineStartAfterPaint); }));
        }
    }
    if (view) {
        applyDisplayMode(m_displayMode, view, false);
        observe(view);
    }
    updateRegionCallback();
    syncZoomState();
    if (view) {
        QTimer::singleShot(0, view, [view] {
            if (view->window()->isVisible())
                view->setFocus(Qt::OtherFocusReason);
        });
    }
    if (m_pendingJumpPercent) {
        const double percent = *m_pendingJumpPercent;
        m_pendingJumpPercent.reset();
        m_didRestore = true;
        applyJump(percent, m_pageCount);
    }
    applyStartIfNeeded();
}

void PdfReaderModel::removeObservers()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_observers))
        disconnect(connection);
    m_observers.clear();
}

void PdfReaderModel::observe(PdfPageView *view)
{
    m_observers.append(connect(view, &PdfPageView::currentPageChanged, this, [this, view](int index) {
        if (index >= 0 && view->document())
            handlePageChange(index + 1, view->pageCount());
    }));
    m_observers.append(connect(view, &PdfPageView::scaleChanged, this, &PdfReaderModel::syncZoomState));
    m_observers.append(connect(view, &PdfPageView::laidOut, this, &PdfReaderModel::applyStartIfNeeded));
    // A page key or a scroll of the reader's own is a move like the buttons' and the menu's: the
    // start, when it comes later, must not take the view back.
    m_observers.append(connect(view, &PdfPageView::readerMoving, this, &PdfReaderModel::takeOverFromStart));
}

void PdfReaderModel::handlePageChange(int page, int total)
{
    if (m_currentPage != page) {
        m_currentPage = page;
        emit currentPageChanged(page);
    }
    setPageCount(total);
    syncStepState(page, total);
    // The page the reader is being put at (its start, a jump), and any the view passes on the
    // way, is shown but not passed on: opening a book must never send a position the reader did
    // not go to.
    const bool landing = m_landingPage.has_value();
    if (m_onProgress && !landing)
        m_onProgress(PdfProgressPayload{page, pdfFractionForPage(page, total)});
}

void PdfReaderModel::syncStepState(int page, int total)
{
    const bool back = m_view ? m_view->canGoToPreviousPage() : page > 1;
    const bool forward = m_view ? m_view->canGoToNextPage() : page < total;
    if (back == m_canStepBack && forward == m_canStepForward)
        return;
    m_canStepBack = back;
    m_canStepForward = forward;
    emit stepStateChanged();
}

void PdfReaderModel::applyStartIfNeeded()
{
    PdfPageView *view = m_view;
    if (m_didRestore || !view || view->width() <= 1 || !view->document() || view->pageCount() < 1)
        return;
    if (!m_session) {
        m_didRestore = true;
        return;
    }
    const int pageCount = view->pageCount();
    // A kept page of a file with another page count (replaced on the server) gives way to the
    // kept fraction. The count is kept with the page; else a page p of n is kept as p ÷ n, which
    // tells the count it was read in.
    const std::optional<qint64> pagesOfPage = m_session->startPageCount ? m_session->startPageCount
        : m_session->startPercent ? pdfPageCountOf(m_session->startPage, *m_session->startPercent)
                                  : std::nullopt;
    const std::optional<int> target =
        pdfStartPage(m_session->startPage, pagesOfPage, m_session->startPercent, pageCount);
    if (!target) {
        m_didRestore = true;
        return;
    }
    const int index = std::clamp(*target, 1, pageCount) - 1;
    m_landingPage = index + 1;
    QPointer<PdfPageView> guarded = view;
    QTimer::singleShot(0, this, [this, guarded, index, generation = m_startGeneration] {
        // A page the reader went to meanwhile stays: the start came too late to matter.
        if (!guarded || generation != m_startGeneration)
            return;
        guarded->goToPage(index); // the view tells of the move before it returns
        m_landingPage.reset();
    });
    m_didRestore = true;
    syncZoomState();
}

void PdfReaderModel::jump(double percent)
{
    if (!std::isfinite(percent))
        return;
    if (m_view && m_view->document() && m_view->pageCount() >= 1)
        applyJump(percent, m_view->pageCount());
    else
        m_pendingJumpPercent = percent;
}

void PdfReaderModel::applyJump(double percent, int pageCount)
{
    if (pageCount < 1)
        return;
    const int page = pdfPageForFraction(percent, pageCount);
    takeOverFromStart(); // a jump replaces a start not shown yet
    if (!m_view || !m_view->document() || m_view->pageCount() < 1)
        return;
    const int index = std::clamp(page, 1, m_view->pageCount()) - 1;
    m_landingPage = index + 1;
    if (index != m_view->currentPage())
        m_view->goToPage(index); // the view tells of the move before it returns
    m_landingPage.reset();
}

void PdfReaderModel::takeOverFromStart()
{
    m_didRestore = true;
    if (m_landingPage) {
        m_landingPage.reset();
        ++m_startGeneration;
    }
}

void PdfReaderModel::goToPage(int page)
{
    if (!m_view || !m_view->document() || m_view->pageCount() < 1)
        return;
    takeOverFromStart();
    const int index = std::clamp(page, 1, m_view->pageCount()) - 1;
    if (index != m_view->currentPage())
        m_view->goToPage(index);
}

void PdfReaderModel::stepBack()
{
    if (!m_view)
        return;
    takeOverFromStart();
    m_view->goToPreviousPage();
}

void PdfReaderModel::stepForward()
{
    if (!m_view)
        return;
    takeOverFromStart();
    m_view->goToNextPage();
}

void PdfReaderModel::zoomIn()
{
    if (!m_view || !m_view->canZoomIn())
        return;
    m_view->setAutoScales(false);
    m_view->zoomIn();
    syncZoomState();
}

void PdfReaderModel::zoomOut()
{
    if (!m_view || !m_view->canZoomOut())
        return;
    m_view->setAutoScales(false);
    m_view->zoomOut();
    syncZoomState();
}

void PdfReaderModel::actualSize()
{
    if (!m_view)
        return;
    m_view->setAutoScales(false);
    m_view->setScaleFactor(1.0);
    syncZoomState();
}

void PdfReaderModel::setZoomToFit(bool on)
{
    if (!m_view)
        return;
    m_view->setAutoScales(on);
    if (on)
        m_view->setScaleFactor(m_view->scaleFactorForSizeToFit());
    m_view->layoutDocumentView();
    syncZoomState();
}

void PdfReaderModel::syncZoomState()
{
    if (!m_view)
        return;
    const bool in = m_view->canZoomIn();
    const bool out = m_view->canZoomOut();
    const bool fit = m_view->autoScales();
    if (in == m_canZoomIn && out == m_canZoomOut && fit == m_autoScalesOn)
        return;
    m_canZoomIn = in;
    m_canZoomOut = out;
    m_autoScalesOn = fit;
    emit zoomStateChanged();
}

void PdfReaderModel::setDisplayMode(PdfDisplayModeOption option)
{
    if (option == m_displayMode)
        return;
    m_displayMode = option;
    emit displayModeChanged(option);
    PdfDisplayModePreference::write(*m_preferences, option);
    if (m_view)
        applyDisplayMode(option, m_view, true);
}

void PdfReaderModel::applyDisplayMode(PdfDisplayModeOption option, PdfPageView *view, bool keepPage)
{
    const int page = view->currentPage();
    const int width = view->width();
    view->setDisplayMode(option);
    view->setAutoScales(true);
    syncZoomState();
    view->layoutDocumentView();
    if (keepPage && width > 1 && page >= 0) {
        // Once the new layout has settled, the page shown before is shown again.
        QPointer<PdfPageView> guarded = view;
        QTimer::singleShot(0, this, [guarded, page] {
            if (guarded)
                guarded->goToPage(page);
        });
    }
}

void PdfReaderModel::setToolbarFader(ReaderChrome *fader)
{
    m_toolbarFader = fader;
    updateRegionCallback();
}

void PdfReaderModel::setChromeOverride(ReaderChrome *fader)
{
    m_chromeOverride = fader;
    updateRegionCallback();
}

ReaderChrome *PdfReaderModel::toolbarFader() const
{
    return m_toolbarFader;
}

ReaderChrome *PdfReaderModel::chromeOverride() const
{
    return m_chromeOverride;
}

ReaderChrome *PdfReaderModel::effectiveFader() const
{
    if (ReaderChrome *window = m_chromeOverride.get())
        return window;
    return m_toolbarFader;
}

void PdfReaderModel::updateRegionCallback()
{
    if (!m_attached)
        return;
    ReaderChrome *fader = effectiveFader();
    ReaderChrome *previous = m_regionCallbackOn;
    if (fader == previous)
        return;
    if (previous)
        previous->setOnRegion({});
    m_regionCallbackOn = fader;
    if (fader) {
        QPointer<PdfReaderModel> model = this;
        fader->setOnRegion([model](ReaderPointerRegion region) {
            if (model)
                model->regionChanged(region);
        });
    }
}

void PdfReaderModel::regionChanged(ReaderPointerRegion region)
{
    switch (region) {
    case ReaderPointerRegion::inside:
    case ReaderPointerRegion::top:
    case ReaderPointerRegion::bottom:
        setEdgeHover(std::nullopt);
        break;
    case ReaderPointerRegion::leading:
    case ReaderPointerRegion::trailing:
        setEdgeHover(region);
        break;
    }
}

void PdfReaderModel::setEdgeHover(std::optional<ReaderPointerRegion> hover)
{
    if (hover == m_edgeHover)
        return;
    m_edgeHover = hover;
    emit edgeHoverChanged();
}

void PdfReaderModel::setPageCount(int count)
{
    if (count == m_pageCount)
        return;
    m_pageCount = count;
    emit pageCountChanged(count);
}

void PdfReaderModel::setDocumentFailed(bool failed)
{
    if (failed == m_documentFailed)
        return;
    m_documentFailed = failed;
    emit documentFailedChanged(failed);
}

void PdfReaderModel::setOutline(std::vector<PdfOutlineEntry> outline)
{
    if (outline.empty() && m_outline.empty())
        return;
    m_outline = std::move(outline);
    emit outlineChanged();
}

} // namespace tobrin
