#include "reader/pdf/PdfPageView.h"

#include <QKeyEvent>
#include <QPdfDocument>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

// Rendered pages kept, in KiB: a few screens of pages at a pixel ratio of 2.
constexpr int renderCacheKiB = 192 * 1024;
constexpr double scaleEpsilon = 1e-9;

} // namespace

PdfPageView::PdfPageView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("pdfPageView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // One render at a time: the next page to render is chosen when the last one ends, so
    // scrolling past many pages never leaves a queue of pages no longer in view.
    m_renderPool.setMaxThreadCount(1);
    // The worker is made now and kept for the view's life: a new thread takes a while to get
    // going, which would otherwise hold up every first page.
    m_renderPool.setExpiryTimeout(-1);
    m_renderPool.start([] {});
    m_rendered.setMaxCost(renderCacheKiB);
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setSingleStep(40);
}

PdfPageView::~PdfPageView()
{
    m_yieldSizes->store(true);
    m_abandonRender->store(true);
    m_renderPool.waitForDone();
}

void PdfPageView::setDocument(QPdfDocument *document)
{
    if (document == m_document)
        return;
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    // The worker may still be using the old document, which must outlive that.
    stopWorker();
    m_document = document;
    m_currentPage = -1; // a new document opens at its first page
    if (document) {
        connect(document, &QPdfDocument::pageCountChanged, this, &PdfPageView::reloadPages);
        connect(document, &QPdfDocument::statusChanged, this, &PdfPageView::reloadPages);
    }
    reloadPages();
}

void PdfPageView::reloadPages()
{
    // Nothing else may call into the document while the first page's size is read.
    stopWorker();
    releaseFrame();
    m_rendered.clear();
    m_visiblePages.clear();
    m_pagePoints.clear();
    m_sizesRead = 0;
    if (m_document && m_document->status() == QPdfDocument::Status::Ready) {
        // One page's size is quick to read; all of them are not (see scheduleWork).
        const int count = m_document->pageCount();
        if (count > 0) {
            m_pagePoints = QList<QSizeF>(count, m_document->pagePointSize(0));
            m_sizesRead = 1;
        }
    }
    setCurrentPage(m_pagePoints.isEmpty() ? -1 : std::clamp(m_currentPage, 0, pageCount() - 1));
    relayout(true, true);
}

void PdfPageView::setDisplayMode(PdfDisplayModeOption mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    releaseFrame();
    m_rendered.clear();
    relayout(true, true);
}

void PdfPageView::goToPage(int page)
{
    if (m_pagePoints.isEmpty())
        return;
    const int target = std::clamp(page, 0, pageCount() - 1);
    // A page never rendered would show as a blank sheet until its render comes back.
    const bool hold = target != m_currentPage && !m_rendered.contains(target) && isVisible();
    if (!hold)
        releaseFrame(); // a page drawn before, or no move: shown at once
    // Where the pages were, for the frame held.
    const PdfPageLayout before = hold ? m_layout : PdfPageLayout();
    const QPointF shownAt = scrollOffset();
    setCurrentPage(target);
    // In single-page mode the fitting scale depends on the page shown.
    relayout(m_mode == PdfDisplayModeOption::singlePage, true);
    if (hold) {
        // Its render starts now rather than after the next paint, while the frame shown until
        // it is drawn is made.
        m_visiblePages = pagesInView();
        scheduleWork();
        holdFrameUntilDrawn(target, before, shownAt);
    }
}

bool PdfPageView::canGoToPreviousPage() const
{
    if (m_currentPage < 0)
        return false;
    return PdfPageLayout::rowOf(m_mode, m_currentPage) > 0 ||
        (m_mode == PdfDisplayModeOption::singlePage && m_currentPage > 0);
}

bool PdfPageView::canGoToNextPage() const
{
    if (m_currentPage < 0)
        return false;
    if (m_mode == PdfDisplayModeOption::singlePage)
        return m_currentPage < pageCount() - 1;
    return PdfPageLayout::rowOf(m_mode, m_currentPage) < PdfPageLayout::rowOf(m_mode, pageCount() - 1);
}

void PdfPageView::goToPreviousPage()
{
    if (!canGoToPreviousPage())
        return;
    if (m_mode == PdfDisplayModeOption::singlePage)
        return goToPage(m_currentPage - 1);
    const int row = PdfPageLayout::rowOf(m_mode, m_currentPage) - 1;
    goToPage(m_layout.rows().at(row).pages.first());
}

void PdfPageView::goToNextPage()
{
    if (!canGoToNextPage())
        return;
    if (m_mode == PdfDisplayModeOption::singlePage)
        return goToPage(m_currentPage + 1);
    const int row = PdfPageLayout::rowOf(m_mode, m_currentPage) + 1;
    goToPage(m_layout.rows().at(row).pages.first());
}

void PdfPageView::setScaleFactor(double scale)
{
    if (!std::isfinite(scale))
        return;
    const double clamped = std::clamp(scale, minimumScale, maximumScale);
    if (std::abs(clamped - m_scale) < scaleEpsilon)
        return;
    m_scale = clamped;
    releaseFrame();
    relayout(false);
    emit scaleChanged();
}

void PdfPageView::setAutoScales(bool on)
{
    if (on == m_autoScales)
        return;
    m_autoScales = on;
    if (on)
        relayout(true);
    emit scaleChanged();
}

double PdfPageView::scaleFactorForSizeToFit() const
{
    const double fit = PdfPageLayout::fitScale(m_pagePoints, m_mode, viewport()->size(), m_currentPage);
    return std::clamp(std::isfinite(fit) ? fit : 1.0, minimumScale, maximumScale);
}

bool PdfPageView::canZoomIn() const
{
    return !m_pagePoints.isEmpty() && m_scale < maximumScale - scaleEpsilon;
}

bool PdfPageView::canZoomOut() const
{
    return !m_pagePoints.isEmpty() && m_scale > minimumScale + scaleEpsilon;
}

void PdfPageView::zoomIn()
{
    if (canZoomIn())
        setScaleFactor(m_scale * zoomStep);
}

void PdfPageView::zoomOut()
{
    if (canZoomOut())
        setScaleFactor(m_scale / zoomStep);
}

void PdfPageView::layoutDocumentView()
{
    relayout(true);
}

QColor PdfPageView::pageBackground() const
{
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    return QColor::fromString(dark ? u"#000000" : u"#f5f3ef");
}

QRect PdfPageView::pageRectInViewport(int page) const
{
    const QRectF rect = m_layout.pageRect(page);
    if (rect.isEmpty())
        return {};
    return rect.translated(-scrollOffset()).toAlignedRect();
}

void PdfPageView::relayout(bool refit, bool toPageTop)
{
    // Where the current page sits now, as a part of its height above the view's top edge.
    double fraction = 0;
    const QRectF before = m_layout.pageRect(m_currentPage);
    if (!toPageTop && !before.isEmpty())
        fraction = (scrollOffset().y() + PdfPageLayout::margin - before.top()) / before.height();

    const double oldScale = m_scale;
    if (refit && m_autoScales && !m_pagePoints.isEmpty())
        m_scale = scaleFactorForSizeToFit();
    m_layout = PdfPageLayout(m_pagePoints, m_mode, m_scale, viewport()->size(), m_currentPage);

    const QSize viewportSize = viewport()->size();
    const QSizeF content = m_layout.contentSize();
    m_scrolling = true;
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.width())) - viewportSize.width()));
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.height())) - viewportSize.height()));
    horizontalScrollBar()->setPageStep(viewportSize.width());
    verticalScrollBar()->setPageStep(viewportSize.height());
    const QRectF page = m_layout.pageRect(m_currentPage);
    if (!page.isEmpty()) {
        const double y = page.top() - PdfPageLayout::margin + std::clamp(fraction, -1.0, 1.0) * page.height();
        verticalScrollBar()->setValue(int(std::lround(std::max(0.0, y))));
        const double x = page.center().x() - viewportSize.width() / 2.0;
        horizontalScrollBar()->setValue(int(std::lround(std::max(0.0, x))));
    }
    m_scrolling = false;
    viewport()->update();
    scheduleWorkSoon();
    emit laidOut();
    if (std::abs(oldScale - m_scale) >= scaleEpsilon)
        emit scaleChanged();
}

void PdfPageView::setCurrentPage(int page)
{
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    emit currentPageChanged(page);
}

void PdfPageView::updateCurrentFromScroll()
{
    if (m_mode == PdfDisplayModeOption::singlePage)
        return;
    const int row = m_layout.rowAt(scrollOffset().y() + viewport()->height() / 2.0);
    if (row >= 0)
        setCurrentPage(m_layout.rows().at(row).pages.first());
}

QPointF PdfPageView::scrollOffset() const
{
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void PdfPageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    releaseFrame();
    relayout(true);
}

void PdfPageView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (!m_scrolling) {
        // The user moves on from where the view went: what is there is shown as it is.
        emit readerMoving();
        releaseFrame();
        updateCurrentFromScroll();
    }
}

void PdfPageView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        releaseFrame();
        viewport()->update();
    }
}

void PdfPageView::hideEvent(QHideEvent *event)
{
    QAbstractScrollArea::hideEvent(event);
    releaseFrame();
}

void PdfPageView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::NoModifier || m_pagePoints.isEmpty())
        return QAbstractScrollArea::keyPressEvent(event);
    const bool scrolled = m_mode != PdfDisplayModeOption::singlePage;
    static constexpr int pageKeys[] = {Qt::Key_Right, Qt::Key_Space,    Qt::Key_Left, Qt::Key_Backspace,
                                       Qt::Key_Down,  Qt::Key_PageDown, Qt::Key_Up,   Qt::Key_PageUp};
    if (std::find(std::begin(pageKeys), std::end(pageKeys), event->key()) != std::end(pageKeys))
        emit readerMoving();
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Space:
        goToNextPage();
        break;
    case Qt::Key_Left:
    case Qt::Key_Backspace:
        goToPreviousPage();
        break;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        if (scrolled)
            return QAbstractScrollArea::keyPressEvent(event);
        goToNextPage();
        break;
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        if (scrolled)
            return QAbstractScrollArea::keyPressEvent(event);
        goToPreviousPage();
        break;
    default:
        return QAbstractScrollArea::keyPressEvent(event);
    }
    event->accept();
}

} // namespace tobrin
