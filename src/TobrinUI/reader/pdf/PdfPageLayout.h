#pragma once

#include "reader/pdf/PdfDisplayModeOption.h"

#include <QList>
#include <QRectF>
#include <QSizeF>

namespace tobrin {

// Where the pages of a document sit in the page view's content, in device-independent pixels,
// for one layout and scale. Scale 1.0 shows one PDF point as one pixel.
class PdfPageLayout {
public:
    static constexpr double margin = 8; // around the content
    static constexpr double gap = 8;    // between pages and between the pages of a spread

    // One line of the layout: a page, or the one or two pages of a spread.
    struct Row {
        QList<int> pages;
        double top = 0;
        double height = 0;
    };

    PdfPageLayout() = default;
    // `shownPage` is the one page laid out in single-page mode.
    PdfPageLayout(const QList<QSizeF> &pagePoints, PdfDisplayModeOption mode, double scale, QSizeF viewport,
                  int shownPage);

    // The scale at which the pages fit: the widest page (or spread) across the viewport in the
    // scrolled layouts, the whole shown page in single-page mode.
    static double fitScale(const QList<QSizeF> &pagePoints, PdfDisplayModeOption mode, QSizeF viewport, int shownPage);

    // The row that holds `page` in the scrolled layouts; 0 in single-page mode.
    static int rowOf(PdfDisplayModeOption mode, int page);

    const QList<Row> &rows() const { return m_rows; }
    QSizeF contentSize() const { return m_contentSize; }
    // The page's rectangle; empty for a page that is not laid out.
    QRectF pageRect(int page) const;
    // The row under the content height `y` (the one above when `y` falls in a gap); -1 without rows.
    int rowAt(double y) const;

private:
    QList<QRectF> m_pageRects;
    QList<Row> m_rows;
    QSizeF m_contentSize;
};

} // namespace tobrin
