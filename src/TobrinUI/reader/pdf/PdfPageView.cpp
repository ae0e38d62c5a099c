#include "reader/pdf/PdfPageView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QScrollBar>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

// A page is rendered at most this large (in pixels): beyond it, deep zoom draws it enlarged.
constexpr double maxRenderPixels = 16.0 * 1024 * 1024;
// Rendered pages kept, in KiB: a few screens of pages at a pixel ratio of 2.
constexpr int renderCacheKiB = 192 * 1024;
constexpr double scaleEpsilon = 1e-9;
// Page sizes read in one go on the worker, unless a render is wanted first.
constexpr int sizeBatch = 50;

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

void PdfPageView::stopWorker()
{
    // A batch of sizes ends at its next page; a render runs to its end. Without either under
    // way there is nothing to wait for (the worker may still be starting up).
    m_yieldSizes->store(true);
    if (m_rendering || m_readingSizes)
        m_renderPool.waitForDone();
    ++m_generation;
    m_rendering = false;
    m_readingSizes = false;
}

void PdfPageView::reloadPages()
{
    // Nothing else may call into the document while the first page's size is read.
    stopWorker();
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
    m_rendered.clear();
    relayout(true, true);
}

void PdfPageView::goToPage(int page)
{
    if (m_pagePoints.isEmpty())
        return;
    setCurrentPage(std::clamp(page, 0, pageCount() - 1));
    // In single-page mode the fitting scale depends on the page shown.
    relayout(m_mode == PdfDisplayModeOption::singlePage, true);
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

QSize PdfPageView::renderSize(int page) const
{
    QSizeF size = m_layout.pageRect(page).size() * viewport()->devicePixelRatioF();
    const double area = size.width() * size.height();
    if (area > maxRenderPixels)
        size *= std::sqrt(maxRenderPixels / area);
    return QSize(std::max(1, int(std::lround(size.width()))), std::max(1, int(std::lround(size.height()))));
}

void PdfPageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout(true);
}

void PdfPageView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (!m_scrolling)
        updateCurrentFromScroll();
}

void PdfPageView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        viewport()->update();
}

void PdfPageView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::NoModifier || m_pagePoints.isEmpty())
        return QAbstractScrollArea::keyPressEvent(event);
    const bool scrolled = m_mode != PdfDisplayModeOption::singlePage;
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

void PdfPageView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QRectF area = viewport()->rect();
    painter.fillRect(area, pageBackground());
    const QPointF offset = scrollOffset();
    m_visiblePages = pagesInView();
    QList<int> firstPainted;
    for (int page : std::as_const(m_visiblePages)) {
        const QRectF rect = m_layout.pageRect(page).translated(-offset);
        if (m_mode == PdfDisplayModeOption::singlePage) {
            for (int spread = 1; spread <= 4; ++spread)
                painter.fillRect(rect.adjusted(-spread, -spread + 2, spread, spread + 2), QColor(0, 0, 0, 18));
        }
        painter.fillRect(rect, Qt::white);
        RenderedPage *rendered = m_rendered.object(page);
        if (!rendered || rendered->image.isNull())
            continue;
        const bool current = rendered->size == renderSize(page);
        if (current) {
            // At its own size the image is copied pixel for pixel, from a whole pixel: a
            // fractional place or size would send every paint through the scaling path.
            const double ratio = viewport()->devicePixelRatioF();
            const QPointF corner(std::round(rect.left() * ratio) / ratio, std::round(rect.top() * ratio) / ratio);
            if (rendered->image.devicePixelRatio() != ratio)
                rendered->image.setDevicePixelRatio(ratio);
            painter.drawImage(corner, rendered->image);
        } else {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(rect, rendered->image);
        }
        if (current && !rendered->painted) {
            rendered->painted = true;
            firstPainted.append(page + 1);
        }
    }
    painter.end();
    scheduleWork();
    for (int page : firstPainted)
        emit pagePainted(page);
}

void PdfPageView::scheduleWorkSoon()
{
    if (m_workSoon || !m_document || !isVisible())
        return;
    m_workSoon = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_workSoon = false;
            m_visiblePages = pagesInView();
            scheduleWork();
        },
        Qt::QueuedConnection);
}

QList<int> PdfPageView::pagesInView() const
{
    QList<int> pages;
    const QRectF area = viewport()->rect();
    const QPointF offset = scrollOffset();
    const int lastRow = m_layout.rowAt(offset.y() + area.height());
    for (int row = std::max(0, m_layout.rowAt(offset.y())); row >= 0 && row <= lastRow; ++row) {
        for (int page : m_layout.rows().at(row).pages) {
            if (m_layout.pageRect(page).translated(-offset).intersects(area))
                pages.append(page);
        }
    }
    return pages;
}

int PdfPageView::nextPageToRender() const
{
    // The current page first, then the rest of what is in view.
    QList<int> wanted = m_visiblePages;
    std::stable_partition(wanted.begin(), wanted.end(), [this](int page) { return page == m_currentPage; });
    for (int page : std::as_const(wanted)) {
        const RenderedPage *rendered = m_rendered.object(page);
        if (!rendered || rendered->size != renderSize(page))
            return page;
    }
    return -1;
}

void PdfPageView::scheduleWork()
{
    if (!m_document || m_rendering)
        return;
    const int page = nextPageToRender();
    QPdfDocument *document = m_document;
    if (page >= 0) {
        // A batch of sizes on the worker stops at its next page, and the worker goes on to the
        // render queued behind it without waiting for the batch's result to come back here.
        if (m_readingSizes)
            m_yieldSizes->store(true);
        const QSize size = renderSize(page);
        const double ratio = viewport()->devicePixelRatioF();
        m_rendering = true;
        QtConcurrent::run(&m_renderPool, [document, page, size, ratio] {
            QImage image = document->render(page, size);
            // The library gives straight alpha, which the painter converts pixel by pixel on
            // every paint before blending, the slowest part of drawing a new page on the GUI
            // thread; premultiplied here, in place, each paint is a plain blend.
            image.convertTo(QImage::Format_ARGB32_Premultiplied);
            // Set here: at paint time it would copy the image, still shared with the future.
            image.setDevicePixelRatio(ratio);
            return image;
        }).then(this, [this, generation = m_generation, page, size](QImage image) {
            renderFinished(generation, page, size, std::move(image));
        });
        return;
    }
    // Sizes are read once the view has shown what is in it, so they never hold up the first paint.
    if (m_readingSizes || m_visiblePages.isEmpty() || hasAllPageSizes())
        return;
    m_readingSizes = true;
    m_yieldSizes = std::make_shared<std::atomic_bool>(false);
    const int first = m_sizesRead;
    const int end = std::min(pageCount(), first + sizeBatch);
    QtConcurrent::run(&m_renderPool, [document, first, end, yield = m_yieldSizes] {
        QList<QSizeF> sizes;
        for (int page = first; page < end && (sizes.isEmpty() || !yield->load()); ++page)
            sizes.append(document->pagePointSize(page));
        return sizes;
    }).then(this, [this, generation = m_generation, first](const QList<QSizeF> &sizes) {
        sizesRead(generation, first, sizes);
    });
}

void PdfPageView::renderFinished(quint64 generation, int page, QSize size, QImage image)
{
    if (generation != m_generation)
        return;
    m_rendering = false;
    const int cost = int(std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    m_rendered.insert(page, new RenderedPage{std::move(image), size}, cost);
    // A page in view is drawn now rather than on a later turn of the event loop.
    if (m_visiblePages.contains(page) && isVisible())
        viewport()->repaint();
    else
        viewport()->update();
    scheduleWork();
}

void PdfPageView::sizesRead(quint64 generation, int first, const QList<QSizeF> &sizes)
{
    if (generation != m_generation)
        return;
    m_readingSizes = false;
    bool changed = false;
    for (int index = 0; index < sizes.size() && first + index < pageCount(); ++index) {
        QSizeF &size = m_pagePoints[first + index];
        if (size != sizes[index]) {
            size = sizes[index];
            changed = true;
        }
    }
    m_sizesRead = std::min(pageCount(), first + int(sizes.size()));
    // In the common case every page has the first page's size and nothing moves.
    if (changed)
        relayout(true);
    if (hasAllPageSizes())
        emit pageSizesRead();
    scheduleWork();
}

} // namespace tobrin
