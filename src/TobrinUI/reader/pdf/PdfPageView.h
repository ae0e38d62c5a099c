#pragma once

#include "reader/pdf/PdfDisplayModeOption.h"
#include "reader/pdf/PdfPageLayout.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>
#include <QPdfDocument>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tobrin {

// Shows the pages of a QPdfDocument in one of the reader's three layouts, with zoom. Only the
// pages in view are rendered, and then the pages a page turn goes to next, one at a time on a
// worker thread at the screen's pixel ratio, into a cache bounded in bytes; a page not rendered
// yet shows as a blank sheet. A page gone to (goToPage) is shown drawn: until its render comes
// back the frame on screen before the move stays, however long the render takes, unless the
// user scrolls, zooms or resizes meanwhile or another document is shown.
//
// Reading every page's size takes the PDF library a while on a long document, so a document is
// laid out at once with the first page's size for all pages, and the real sizes are read on the
// same worker in short batches once the view has been painted, giving way to any render the
// view asks for. Sizes that differ from the first page's lay the pages out again, keeping the
// current page and its place in view; pageSizesRead() tells when all are known.
//
// The page keys work in every layout: Right, Down, Page Down and Space go forward, Left, Up, Page
// Up and Backspace go back, a page (a spread in two-up) at a time. In the scrolled layouts Up and
// Down scroll and Page Up and Page Down move a screen instead.
//
// Pages are counted from 0 here; pagePainted counts from 1, as the reader shows them.
class PdfPageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double minimumScale = 0.1;
    static constexpr double maximumScale = 8.0;
    static constexpr double zoomStep = 1.25;
    // Renders `band` (a part of the page at `size` pixels) of a page of a document, on the view's
    // worker thread. A page is rendered a band at a time, so that a render no longer wanted (its
    // view closed, another document shown) stops after the band under way; `abandoned` tells a
    // renderer that can stop sooner that it is no longer wanted.
    using PageRenderer = std::function<QImage(QPdfDocument *document, int page, QSize size, QRect band,
                                              const std::atomic_bool &abandoned)>;
    // The most pixels rendered in one band.
    static constexpr qint64 bandPixels = 1024 * 1024;

    // The document's own rendering of `band` of a page at `size`.
    static QImage renderBand(QPdfDocument *document, int page, QSize size, QRect band);

    explicit PdfPageView(QWidget *parent = nullptr);
    ~PdfPageView() override;

    // The document shown, not owned: the caller keeps it alive while it is set. Setting another
    // one (or none) waits for a render of the old one still running.
    void setDocument(QPdfDocument *document);
    QPdfDocument *document() const { return m_document; }
    int pageCount() const { return int(m_pagePoints.size()); }
    // Whether every page's own size is known yet (until then some are the first page's).
    bool hasAllPageSizes() const { return m_sizesRead >= pageCount(); }

    PdfDisplayModeOption displayMode() const { return m_mode; }
    // Keeps the page shown.
    void setDisplayMode(PdfDisplayModeOption mode);

    // The page (the first page of the spread) under the middle of the view, or the page last
    // gone to until the view is scrolled; -1 without pages.
    int currentPage() const { return m_currentPage; }
    void goToPage(int page);
    // Whether the frame shown before the last goToPage() is still on screen, its page not drawn yet.
    bool holdsFrame() const { return !m_heldFrame.isNull(); }
    // By page, or by spread in two-up.
    bool canGoToPreviousPage() const;
    bool canGoToNextPage() const;
    void goToPreviousPage();
    void goToNextPage();

    double scaleFactor() const { return m_scale; }
    // Clamped to minimumScale…maximumScale; keeps the page shown.
    void setScaleFactor(double scale);
    // While on, the scale follows the view's size (scaleFactorForSizeToFit).
    bool autoScales() const { return m_autoScales; }
    void setAutoScales(bool on);
    double scaleFactorForSizeToFit() const;
    bool canZoomIn() const;
    bool canZoomOut() const;
    void zoomIn();
    void zoomOut();

    // Replaces the document's own rendering (none: the document's own), for a render of
    // another speed.
    void setPageRenderer(PageRenderer renderer);

    // Lays the pages out now rather than at the next paint.
    void layoutDocumentView();

    // "#000000" while the window colour of the palette is dark, else "#f5f3ef".
    QColor pageBackground() const;
    // The page's rectangle in viewport coordinates; empty for a page not laid out.
    QRect pageRectInViewport(int page) const;

signals:
    void currentPageChanged(int page);
    // The scale, the automatic scaling, or what can be zoomed changed.
    void scaleChanged();
    // The pages were laid out anew (document, size, layout or scale).
    void laidOut();
    // A rendered page, counted from 1, was drawn for the first time.
    void pagePainted(int page);
    // The last of the document's page sizes was read (hasAllPageSizes()).
    void pageSizesRead();
    // The reader is turning or scrolling the pages itself (a page key, the wheel, the scroll
    // bar), just before the view moves.
    void readerMoving();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct RenderedPage {
        QImage image;
        QSize size; // the size asked for, in device pixels
        bool painted = false;
    };

    void reloadPages();
    // Draws the pages in view as `layout` and the scroll `offset` place them; the pages drawn
    // at their own size for the first time are added to `firstPainted` (counted from 1) when given.
    void drawPages(QPainter &painter, const PdfPageLayout &layout, QPointF offset, QList<int> *firstPainted);
    // Keeps on screen, until `page` is drawn (or the limit passes), the frame that `layout` and
    // `offset` showed, unless a frame is held already.
    void holdFrameUntilDrawn(int page, const PdfPageLayout &layout, QPointF offset);
    // Shows the pages as they are again.
    void releaseFrame();
    // Waits for the worker and drops what it was doing.
    void stopWorker();
    // Lays out again and keeps the current page where it was (or its top in view with
    // `toPageTop`); `refit` recomputes the scale first while it follows the view's size.
    void relayout(bool refit, bool toPageTop = false);
    void setCurrentPage(int page);
    void updateCurrentFromScroll();
    QPointF scrollOffset() const;
    // The size to render the page at: its size in device pixels, limited in area.
    QSize renderSize(int page) const { return renderSize(m_layout, page); }
    QSize renderSize(const PdfPageLayout &layout, int page) const;
    // The size to render a page at that a page turn from the current one may show: laid out
    // as it would be once it is the current page.
    QSize aheadRenderSize(int page) const;
    // The pages a page turn from the current page goes to, forward first.
    QList<int> pagesAhead() const;
    // Starts the worker on what is most wanted, if it is idle: a page in view not rendered at its
    // size (the current one first), else the next batch of page sizes.
    void scheduleWork();
    // Starts the render of what the new layout shows without waiting for the next paint, once
    // the events already queued (the scroll bars' own relayout among them) have run.
    void scheduleWorkSoon();
    // The pages whose rectangles meet the viewport, in layout order.
    QList<int> pagesInView() const { return pagesInView(m_layout, scrollOffset()); }
    QList<int> pagesInView(const PdfPageLayout &layout, QPointF offset) const;
    int nextPageToRender() const;
    void renderFinished(quint64 generation, int page, QSize size, QImage image);
    void sizesRead(quint64 generation, int first, const QList<QSizeF> &sizes);

    QPointer<QPdfDocument> m_document;
    QList<QSizeF> m_pagePoints;
    PdfDisplayModeOption m_mode = PdfDisplayModeOption::continuous;
    PdfPageLayout m_layout;
    int m_currentPage = -1;
    double m_scale = 1.0;
    bool m_autoScales = true;
    bool m_scrolling = false; // moving the view ourselves: the current page is already set

    QThreadPool m_renderPool; // the one thread that calls into the document
    bool m_rendering = false;
    bool m_readingSizes = false;
    bool m_workSoon = false; // a scheduleWorkSoon() is queued
    // Set to end the batch of sizes being read early, for a render or a new document.
    std::shared_ptr<std::atomic_bool> m_yieldSizes = std::make_shared<std::atomic_bool>(false);
    // Set to end the render under way after its band.
    std::shared_ptr<std::atomic_bool> m_abandonRender = std::make_shared<std::atomic_bool>(false);
    int m_sizesRead = 0;                  // pages 0…m_sizesRead-1 have their own sizes
    quint64 m_generation = 0;             // a new document starts a new one; older work is dropped
    QCache<int, RenderedPage> m_rendered; // cost in KiB
    QList<int> m_visiblePages;
    QImage m_heldFrame; // while a page gone to is rendered: the frame shown before
    int m_heldFor = -1; // the page whose render ends the hold
    std::shared_ptr<const PageRenderer> m_renderer;
};

} // namespace tobrin
