// The pages' pixels: what the worker thread renders and reads, in what order, and how the
// pages are painted, the frame held while a page gone to is rendered among them.

#include "reader/pdf/PdfPageView.h"

#include <QPainter>
#include <QPdfDocument>
#include <QScrollBar>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tobrin {

namespace {

// A page is rendered at most this large (in pixels): beyond it, deep zoom draws it enlarged.
constexpr double maxRenderPixels = 16.0 * 1024 * 1024;
// Page sizes read in one go on the worker, unless a render is wanted first.
constexpr int sizeBatch = 50;

// The page at `size`, rendered a band of rows at a time; a null image once `abandoned` is set
// between two bands. A page zoomed far in takes the library seconds to render, and nothing
// stops a render once the library has begun it: a view closed meanwhile waits only for the
// band under way.
QImage renderInBands(QPdfDocument *document, int page, QSize size, const PdfPageView::PageRenderer *renderer,
                     const std::atomic_bool &abandoned)
{
    const int rows = int(std::clamp<qint64>(PdfPageView::bandPixels / std::max(1, size.width()), 1, size.height()));
    QImage image;
    for (int top = 0; top < size.height(); top += rows) {
        if (abandoned.load())
            return {};
        const QRect band(0, top, size.width(), std::min(rows, size.height() - top));
        QImage part = renderer ? (*renderer)(document, page, size, band, abandoned)
                               : PdfPageView::renderBand(document, page, size, band);
        // The library gives straight alpha, which the painter converts pixel by pixel on every
        // paint before blending, the slowest part of drawing a new page on the GUI thread;
        // premultiplied here, each paint is a plain blend.
        part.convertTo(QImage::Format_ARGB32_Premultiplied);
        if (band.height() == size.height())
            return part;
        if (image.isNull()) {
            image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        if (part.size() != band.size())
            continue; // a band the library could not render stays blank
        for (int y = 0; y < band.height(); ++y)
            std::memcpy(image.scanLine(top + y), part.constScanLine(y), size_t(part.bytesPerLine()));
    }
    return image;
}

} // namespace

QImage PdfPageView::renderBand(QPdfDocument *document, int page, QSize size, QRect band)
{
    if (band == QRect(QPoint(0, 0), size))
        return document->render(page, size);
    QPdfDocumentRenderOptions options;
    options.setScaledSize(size);
    options.setScaledClipRect(band);
    return document->render(page, band.size(), options);
}

void PdfPageView::stopWorker()
{
    // A batch of sizes ends at its next page, a render at its next band. Without either under
    // way there is nothing to wait for (the worker may still be starting up).
    m_yieldSizes->store(true);
    m_abandonRender->store(true);
    if (m_rendering || m_readingSizes)
        m_renderPool.waitForDone();
    ++m_generation;
    m_rendering = false;
    m_readingSizes = false;
}

void PdfPageView::holdFrameUntilDrawn(int page, const PdfPageLayout &layout, QPointF offset)
{
    if (m_heldFrame.isNull()) {
        const double ratio = viewport()->devicePixelRatioF();
        QImage frame(viewport()->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(ratio);
        QPainter painter(&frame);
        drawPages(painter, layout, offset, nullptr);
        painter.end();
        m_heldFrame = std::move(frame);
    }
    m_heldFor = page;
}

void PdfPageView::releaseFrame()
{
    m_heldFor = -1;
    if (m_heldFrame.isNull())
        return;
    m_heldFrame = QImage();
    viewport()->update();
}

void PdfPageView::setPageRenderer(PageRenderer renderer)
{
    // The worker reads the renderer it was given; a render under way keeps the old one.
    m_renderer = renderer ? std::make_shared<const PageRenderer>(std::move(renderer)) : nullptr;
}

QList<int> PdfPageView::pagesAhead() const
{
    if (m_currentPage < 0)
        return {};
    if (m_mode == PdfDisplayModeOption::singlePage) {
        QList<int> pages;
        for (int page : {m_currentPage + 1, m_currentPage - 1}) {
            if (page >= 0 && page < pageCount())
                pages.append(page);
        }
        return pages;
    }
    const int row = PdfPageLayout::rowOf(m_mode, m_currentPage);
    QList<int> pages;
    for (int next : {row + 1, row - 1}) {
        if (next >= 0 && next < m_layout.rows().size())
            pages += m_layout.rows().at(next).pages;
    }
    return pages;
}

QSize PdfPageView::aheadRenderSize(int page) const
{
    if (m_mode != PdfDisplayModeOption::singlePage)
        return renderSize(page);
    // One page is laid out at a time, at the scale that fits it when the scale follows the view.
    const QSizeF viewportSize = viewport()->size();
    const double scale = m_autoScales ? PdfPageLayout::fitScale(m_pagePoints, m_mode, viewportSize, page) : m_scale;
    return renderSize(
        PdfPageLayout(m_pagePoints, m_mode, std::clamp(scale, minimumScale, maximumScale), viewportSize, page), page);
}

QSize PdfPageView::renderSize(const PdfPageLayout &layout, int page) const
{
    QSizeF size = layout.pageRect(page).size() * viewport()->devicePixelRatioF();
    const double area = size.width() * size.height();
    if (area > maxRenderPixels)
        size *= std::sqrt(maxRenderPixels / area);
    return QSize(std::max(1, int(std::lround(size.width()))), std::max(1, int(std::lround(size.height()))));
}

void PdfPageView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    m_visiblePages = pagesInView();
    QList<int> firstPainted;
    if (m_heldFrame.isNull())
        drawPages(painter, m_layout, scrollOffset(), &firstPainted);
    else
        painter.drawImage(QPointF(0, 0), m_heldFrame);
    painter.end();
    scheduleWork();
    for (int page : firstPainted)
        emit pagePainted(page);
}

void PdfPageView::drawPages(QPainter &painter, const PdfPageLayout &layout, QPointF offset, QList<int> *firstPainted)
{
    const QRectF area = viewport()->rect();
    painter.fillRect(area, pageBackground());
    for (int page : pagesInView(layout, offset)) {
        const QRectF rect = layout.pageRect(page).translated(-offset);
        if (m_mode == PdfDisplayModeOption::singlePage) {
            for (int spread = 1; spread <= 4; ++spread)
                painter.fillRect(rect.adjusted(-spread, -spread + 2, spread, spread + 2), QColor(0, 0, 0, 18));
        }
        painter.fillRect(rect, Qt::white);
        RenderedPage *rendered = m_rendered.object(page);
        if (!rendered || rendered->image.isNull())
            continue;
        const bool current = rendered->size == renderSize(layout, page);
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
        if (current && firstPainted && !rendered->painted) {
            rendered->painted = true;
            firstPainted->append(page + 1);
        }
    }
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

QList<int> PdfPageView::pagesInView(const PdfPageLayout &layout, QPointF offset) const
{
    QList<int> pages;
    const QRectF area = viewport()->rect();
    const int lastRow = layout.rowAt(offset.y() + area.height());
    for (int row = std::max(0, layout.rowAt(offset.y())); row >= 0 && row <= lastRow; ++row) {
        for (int page : layout.rows().at(row).pages) {
            if (layout.pageRect(page).translated(-offset).intersects(area))
                pages.append(page);
        }
    }
    return pages;
}

int PdfPageView::nextPageToRender() const
{
    // The current page first, then the rest of what is in view, then the pages a turn goes to.
    QList<int> wanted = m_visiblePages;
    std::stable_partition(wanted.begin(), wanted.end(), [this](int page) { return page == m_currentPage; });
    for (int page : std::as_const(wanted)) {
        const RenderedPage *rendered = m_rendered.object(page);
        if (!rendered || rendered->size != renderSize(page))
            return page;
    }
    for (int page : pagesAhead()) {
        if (!m_rendered.contains(page))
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
        const QSize size = m_visiblePages.contains(page) ? renderSize(page) : aheadRenderSize(page);
        const double ratio = viewport()->devicePixelRatioF();
        m_rendering = true;
        m_abandonRender = std::make_shared<std::atomic_bool>(false);
        QtConcurrent::run(&m_renderPool,
                          [document, page, size, ratio, renderer = m_renderer, abandoned = m_abandonRender] {
                              QImage image = renderInBands(document, page, size, renderer.get(), *abandoned);
                              // Set here: at paint time it would copy the image, still shared with the future.
                              image.setDevicePixelRatio(ratio);
                              return image;
                          })
            .then(this, [this, generation = m_generation, page, size](QImage image) {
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
    if (page == m_heldFor)
        releaseFrame();
    // Drawn by the event loop's next paint, never by a paint forced from here: that one painted
    // and flushed the whole window at the end of every render, ahead of whatever else waited
    // (the paint of a question just shown over the reader among it), while the next render was
    // already under way.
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
