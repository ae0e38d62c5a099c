/*
 * Turns page sizes, a display mode and a scale into page rectangles and a content size. The
 * constructor has rowPages() group the page indexes into rows, finds the content width, then
 * places the rows from top to bottom, so that lookups by page or height need only the stored
 * results. fitScale() and rowOf() work without a layout and repeat its margins, gaps and grouping
 * as formulas; a change to one side has to be made on the other.
 */
#include "reader/pdf/PdfPageLayout.h"

#include <algorithm>

namespace tobrin {

namespace {

QList<QList<int>> rowPages(PdfDisplayModeOption mode, int pageCount, int shownPage)
{
    QList<QList<int>> rows;
    switch (mode) {
    case PdfDisplayModeOption::singlePage:
        // The check also keeps the clamp valid, since its upper bound would be -1 without pages.
        if (pageCount > 0)
            rows.append(QList<int>{std::clamp(shownPage, 0, pageCount - 1)});
        break;
    case PdfDisplayModeOption::continuous:
        for (int page = 0; page < pageCount; ++page)
            rows.append(QList<int>{page});
        break;
    case PdfDisplayModeOption::twoUpContinuous:
        // As a book: the first page is a right-hand page on its own, then the spreads 2–3, 4–5…
        if (pageCount > 0)
            rows.append(QList<int>{0});
        for (int page = 1; page < pageCount; page += 2) {
            if (page + 1 < pageCount)
                rows.append(QList<int>{page, page + 1});
            else
                rows.append(QList<int>{page});
        }
        break;
    }
    return rows;
}

double widest(const QList<QSizeF> &pagePoints)
{
    double width = 0;
    for (const QSizeF &size : pagePoints)
        width = std::max(width, size.width());
    return width;
}

} // namespace

PdfPageLayout::PdfPageLayout(const QList<QSizeF> &pagePoints, PdfDisplayModeOption mode, double scale, QSizeF viewport,
                             int shownPage)
{
    const int pageCount = int(pagePoints.size());
    // Each page gets an entry, even if no row holds it; in single-page mode the others keep an
    // empty rectangle.
    m_pageRects = QList<QRectF>(pageCount);
    const QList<QList<int>> rows = rowPages(mode, pageCount, shownPage);
    const double column = widest(pagePoints) * scale;
    const bool twoUp = mode == PdfDisplayModeOption::twoUpContinuous;

    double contentWidth = 0;
    for (const QList<int> &pages : rows) {
        double width = 0;
        for (int page : pages)
            width += pagePoints[page].width() * scale;
        contentWidth = std::max(contentWidth, width + gap * double(pages.size() - 1));
    }
    // Both halves are as wide as the widest page, whichever rows exist, so the spine stays central
    // and no page crosses the edge. With a widest page of 600 this gives 1208, or 1224 with
    // margins, the viewport width at which fitScale() returns 1.0.
    if (twoUp)
        contentWidth = 2 * column + gap;
    contentWidth = std::max(contentWidth + 2 * margin, viewport.width());
    const double centre = contentWidth / 2;

    double y = margin;
    for (const QList<int> &pages : rows) {
        Row row{pages, y, 0};
        for (int page : pages)
            row.height = std::max(row.height, pagePoints[page].height() * scale);
        for (int page : pages) {
            const QSizeF size = pagePoints[page] * scale;
            double x = centre - size.width() / 2;
            if (twoUp) {
                // Against the spine: a left-hand page ends at it, a right-hand page starts there.
                const bool rightHand = page % 2 == 0;
                // Indexes count from 0, so even ones are right-hand pages. With the centre at 612,
                // a left-hand page 500 wide starts at 612 - 4 - 500 = 108 and its neighbour at
                // 616.
                x = rightHand ? centre + gap / 2 : centre - gap / 2 - size.width();
            }
            m_pageRects[page] = QRectF(QPointF(x, y), size);
        }
        m_rows.append(row);
        y += row.height + gap;
    }
    // The loop leaves one gap too many after the last row. Two rows 100 high end with y at 224;
    // taking off the gap and adding the margin gives 224.
    double contentHeight = rows.isEmpty() ? 0 : y - gap + margin;
    if (mode == PdfDisplayModeOption::singlePage && !m_rows.isEmpty()) {
        // The one page sits in the middle of the viewport when it is smaller.
        contentHeight = std::max(contentHeight, viewport.height());
        // A page 400 high in a viewport of 600 starts at 100; one that fills the viewport or more
        // starts at the margin.
        const double top = std::max(margin, (contentHeight - m_rows[0].height) / 2);
        const int page = m_rows[0].pages[0];
        m_pageRects[page].moveTop(top);
        m_rows[0].top = top;
    }
    m_contentSize = QSizeF(contentWidth, contentHeight);
}

double PdfPageLayout::fitScale(const QList<QSizeF> &pagePoints, PdfDisplayModeOption mode, QSizeF viewport,
                               int shownPage)
{
    if (pagePoints.isEmpty())
        return 1.0;
    const double width = viewport.width() - 2 * margin;
    switch (mode) {
    case PdfDisplayModeOption::continuous:
        return widest(pagePoints) > 0 ? width / widest(pagePoints) : 1.0;
    case PdfDisplayModeOption::twoUpContinuous:
        return widest(pagePoints) > 0 ? (width - gap) / (2 * widest(pagePoints)) : 1.0;
    case PdfDisplayModeOption::singlePage: {
        const QSizeF page = pagePoints[std::clamp(shownPage, 0, int(pagePoints.size()) - 1)];
        if (page.width() <= 0 || page.height() <= 0)
            return 1.0;
        // The tighter direction decides: a 600 by 800 page in a 616 by 416 viewport gives min(1.0,
        // 0.5) = 0.5.
        return std::min(width / page.width(), (viewport.height() - 2 * margin) / page.height());
    }
    }
    return 1.0;
}

int PdfPageLayout::rowOf(PdfDisplayModeOption mode, int page)
{
    switch (mode) {
    case PdfDisplayModeOption::singlePage:
        return 0;
    case PdfDisplayModeOption::continuous:
        return page;
    case PdfDisplayModeOption::twoUpContinuous:
        // Agrees with rowPages(): page 0 is alone in row 0, pages 1 and 2 give row 1, pages 3 and
        // 4 give row 2.
        return page <= 0 ? 0 : (page + 1) / 2;
    }
    return 0;
}

QRectF PdfPageLayout::pageRect(int page) const
{
    if (page < 0 || page >= m_pageRects.size())
        return {};
    return m_pageRects[page];
}

int PdfPageLayout::rowAt(double y) const
{
    if (m_rows.isEmpty())
        return -1;
    // Finds the first row that starts below `y` and steps back one. With tops at 8 and 116, 112
    // gives row 0; a height above the first row would give -1 and is raised to 0.
    const auto after =
        std::upper_bound(m_rows.begin(), m_rows.end(), y, [](double value, const Row &row) { return value < row.top; });
    return std::max(0, int(after - m_rows.begin()) - 1);
}

} // namespace tobrin
