#include "PdfTestFiles.h"
#include "support/PaintWatcher.h"
#include "support/TempFolderTest.h"

#include "reader/pdf/PdfPageView.h"
#include "support/WaitFor.h"

#include <QPdfDocument>
#include <QScreen>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace tobrin {
namespace {

class PdfPageViewTest : public test::TempFolderTest {
protected:
    void open(int pageCount)
    {
        const QString path = pathIn(QStringLiteral("book.pdf"));
        test::writePdf(path, pageCount);
        ASSERT_EQ(m_document.load(path), QPdfDocument::Error::None);
        m_view.resize(800, 600);
        m_view.setDocument(&m_document);
        m_view.show();
    }

    // Opens a document of `pageCount` pages and waits until its first page is drawn and shown.
    void openToFirstPage(int pageCount)
    {
        open(pageCount);
        m_painted = std::make_unique<QSignalSpy>(&m_view, &PdfPageView::pagePainted);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return drawn(1); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    }
    // Whether the page (counted from 1) was drawn since the document was opened.
    bool drawn(int page) const
    {
        return std::any_of(m_painted->begin(), m_painted->end(),
                           [page](const QList<QVariant> &signal) { return signal.first().toInt() == page; });
    }

    QPdfDocument m_document;
    PdfPageView m_view;
    std::unique_ptr<QSignalSpy> m_painted;
};

TEST(PdfPageLayout, PlacesPagesForEachLayout)
{
    const QList<QSizeF> pages(5, QSizeF(600, 800));
    const QSizeF viewport(1000, 700);

    const PdfPageLayout continuous(pages, PdfDisplayModeOption::continuous, 0.5, viewport, 0);
    ASSERT_EQ(continuous.rows().size(), 5);
    EXPECT_EQ(continuous.pageRect(0), QRectF(350, 8, 300, 400));
    EXPECT_EQ(continuous.pageRect(1).top(), 8 + 400 + 8);
    EXPECT_EQ(continuous.rowAt(412), 0); // in the gap: the row above
    EXPECT_EQ(continuous.rowAt(420), 1);

    // As a book: the first page alone on the right of the spine, then 2–3 and 4–5.
    const PdfPageLayout book(pages, PdfDisplayModeOption::twoUpContinuous, 0.5, viewport, 0);
    ASSERT_EQ(book.rows().size(), 3);
    EXPECT_EQ(book.rows()[0].pages, QList<int>{0});
    EXPECT_EQ(book.rows()[1].pages, (QList<int>{1, 2}));
    EXPECT_EQ(book.rows()[2].pages, (QList<int>{3, 4}));
    EXPECT_EQ(book.pageRect(0).left(), 504);  // right of the spine at 500
    EXPECT_EQ(book.pageRect(1).right(), 496); // left of it
    EXPECT_EQ(book.pageRect(2).left(), 504);
    EXPECT_EQ(PdfPageLayout::rowOf(PdfDisplayModeOption::twoUpContinuous, 4), 2);

    // One page, the one shown, centred.
    const PdfPageLayout single(pages, PdfDisplayModeOption::singlePage, 0.5, viewport, 3);
    ASSERT_EQ(single.rows().size(), 1);
    EXPECT_TRUE(single.pageRect(0).isEmpty());
    EXPECT_EQ(single.pageRect(3), QRectF(350, 150, 300, 400));

    EXPECT_DOUBLE_EQ(PdfPageLayout::fitScale(pages, PdfDisplayModeOption::continuous, viewport, 0), 984.0 / 600);
    EXPECT_DOUBLE_EQ(PdfPageLayout::fitScale(pages, PdfDisplayModeOption::twoUpContinuous, viewport, 0), 976.0 / 1200);
    EXPECT_DOUBLE_EQ(PdfPageLayout::fitScale(pages, PdfDisplayModeOption::singlePage, viewport, 0), 684.0 / 800);
}

TEST_F(PdfPageViewTest, PaintsRenderedPagesAndFollowsScrolling)
{
    open(20);
    QSignalSpy painted(&m_view, &PdfPageView::pagePainted);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !painted.isEmpty(); }, 10000));
    EXPECT_EQ(painted.first().first().toInt(), 1);
    EXPECT_EQ(m_view.currentPage(), 0);

    QSignalSpy pageChanged(&m_view, &PdfPageView::currentPageChanged);
    m_view.goToPage(14);
    EXPECT_EQ(m_view.currentPage(), 14);
    EXPECT_NEAR(m_view.pageRectInViewport(14).top(), PdfPageLayout::margin, 1);
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] {
            for (const QList<QVariant> &signal : painted) {
                if (signal.first().toInt() == 15)
                    return true;
            }
            return false;
        },
        10000));

    // Scrolling by hand: the page under the middle of the view becomes the current one.
    const int pageHeight = m_view.pageRectInViewport(14).height();
    m_view.verticalScrollBar()->setValue(m_view.verticalScrollBar()->value() - pageHeight);
    EXPECT_EQ(m_view.currentPage(), 13);
    EXPECT_EQ(pageChanged.last().first().toInt(), 13);
}

TEST_F(PdfPageViewTest, AJumpShowsItsPageDrawnNeverABlankSheetFirst)
{
    ASSERT_NO_FATAL_FAILURE(openToFirstPage(60));

    // Every frame of the pages' area, as the screen has it once each paint has gone out, with
    // whether page 41 had been drawn by then.
    struct Frame {
        QImage image;
        bool pageDrawn;
    };
    QList<Frame> frames;
    const auto shown = [&] {
        const QImage window = m_view.screen()->grabWindow(m_view.winId()).toImage();
        return window.copy(QRect(m_view.viewport()->pos(), m_view.viewport()->size() * window.devicePixelRatio()));
    };
    test::PaintWatcher watcher(m_view.viewport(), [&] {
        QTimer::singleShot(0, &m_view, [&] { frames.append({shown(), drawn(41)}); });
    });
    QCoreApplication::processEvents();
    const QImage before = shown();

    m_view.goToPage(40);
    EXPECT_EQ(m_view.currentPage(), 40);
    EXPECT_TRUE(m_view.holdsFrame());
    ASSERT_TRUE(
        tobrin::test::waitFor([&] { return drawn(41) && !frames.isEmpty() && frames.last().pageDrawn; }, 10000));
    EXPECT_FALSE(m_view.holdsFrame());
    for (const Frame &frame : std::as_const(frames)) {
        if (!frame.pageDrawn) {
            EXPECT_EQ(frame.image, before) << "until the page is drawn the frame from before the jump stays";
        }
    }
    // Then the page is there, its number in dark type on white.
    const QRect page = m_view.pageRectInViewport(40) & frames.last().image.rect();
    ASSERT_FALSE(page.isEmpty());
    bool ink = false;
    for (int y = page.top(); y <= page.bottom() && !ink; y += 2) {
        for (int x = page.left(); x <= page.right() && !ink; x += 2)
            ink = qGray(frames.last().image.pixel(x, y)) < 96;
    }
    EXPECT_TRUE(ink);

    // A page drawn before shows at once, also while a jump waits for its page.
    m_view.goToPage(10);
    ASSERT_TRUE(m_view.holdsFrame());
    m_view.goToPage(40);
    EXPECT_FALSE(m_view.holdsFrame());
    // Scrolling while a jump waits for its page shows where the user went at once.
    m_view.goToPage(20);
    ASSERT_TRUE(m_view.holdsFrame());
    m_view.verticalScrollBar()->setValue(m_view.verticalScrollBar()->value() + 50);
    EXPECT_FALSE(m_view.holdsFrame());
}

// A page gone to that renders slower than any wait keeps the frame from before on screen until
// it is drawn, never a blank sheet; the page a turn goes to next is rendered ahead and shows at once.
TEST_F(PdfPageViewTest, AJumpToASlowPageHoldsTheFrameUntilDrawnAndTheNextPageIsReady)
{
    // Page 41 renders only once the test lets it.
    auto gate = std::make_shared<QSemaphore>();
    struct Opened {
        std::shared_ptr<QSemaphore> gate;
        ~Opened() { gate->release(1000); }
    } opened{gate};
    auto secondRendered = std::make_shared<std::atomic_bool>(false);
    m_view.setPageRenderer(
        [gate, secondRendered](QPdfDocument *document, int page, QSize size, QRect band, const std::atomic_bool &) {
            if (page == 40)
                gate->acquire();
            QImage image = PdfPageView::renderBand(document, page, size, band);
            if (page == 1)
                secondRendered->store(true);
            return image;
        });
    m_view.setDisplayMode(PdfDisplayModeOption::singlePage);
    ASSERT_NO_FATAL_FAILURE(openToFirstPage(60));

    // The next page was rendered ahead: turning to it holds nothing.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return secondRendered->load(); }, 10000));
    QTest::qWait(100); // its image comes back to the view
    m_view.goToNextPage();
    EXPECT_FALSE(m_view.holdsFrame()) << "the page after the first was not rendered ahead";
    ASSERT_TRUE(tobrin::test::waitFor([&] { return drawn(2); }, 10000));

    const auto shown = [&] {
        const QImage window = m_view.screen()->grabWindow(m_view.winId()).toImage();
        return window.copy(QRect(m_view.viewport()->pos(), m_view.viewport()->size() * window.devicePixelRatio()));
    };
    QList<QImage> frames;
    test::PaintWatcher watcher(m_view.viewport(), [&] {
        QTimer::singleShot(0, &m_view, [&] {
            if (!drawn(41))
                frames.append(shown());
        });
    });
    QCoreApplication::processEvents();
    const QImage before = shown();
    m_view.goToPage(40);
    ASSERT_TRUE(m_view.holdsFrame());
    // Far longer than a page is ever waited for: the frame stays, whatever else repaints.
    for (int i = 0; i < 8; ++i) {
        QTest::qWait(250);
        m_view.viewport()->update();
    }
    EXPECT_TRUE(m_view.holdsFrame());
    EXPECT_FALSE(frames.isEmpty());
    for (const QImage &frame : std::as_const(frames))
        EXPECT_EQ(frame, before) << "a frame other than the one from before the jump showed";
    gate->release(1000);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return drawn(41); }, 10000));
    EXPECT_FALSE(m_view.holdsFrame());
}

// A page zoomed far in takes the library seconds to render, and nothing stops a render the
// library has begun: it is rendered a band at a time, a view closed meanwhile waits only for the
// band under way, and no band of it is rendered after the close. The bands make the page the
// library renders whole.
TEST_F(PdfPageViewTest, AViewClosedDuringALargeRenderWaitsOnlyForItsBand)
{
    const QString path = pathIn(QStringLiteral("book.pdf"));
    test::writePdf(path, 3);
    ASSERT_EQ(m_document.load(path), QPdfDocument::Error::None);
    const QSize large(2000, 2600);
    const QImage whole = m_document.render(0, large);
    QImage banded(large, whole.format());
    for (int top = 0; top < large.height(); top += 500) {
        const QRect band(0, top, large.width(), std::min(500, large.height() - top));
        const QImage part = PdfPageView::renderBand(&m_document, 0, large, band);
        ASSERT_EQ(part.size(), band.size());
        for (int y = 0; y < band.height(); ++y)
            std::memcpy(banded.scanLine(top + y), part.constScanLine(y), size_t(part.bytesPerLine()));
    }
    // The same page, but for the odd glyph edge a band's own rounding puts a pixel aside.
    qint64 differing = 0;
    for (int y = 0; y < large.height(); ++y) {
        for (int x = 0; x < large.width(); ++x)
            differing += banded.pixel(x, y) != whole.pixel(x, y);
    }
    EXPECT_LT(differing, qint64(large.width()) * large.height() / 1000);

    auto view = std::make_unique<PdfPageView>();
    auto bands = std::make_shared<std::atomic<int>>(0);
    auto zoomedStarted = std::make_shared<std::atomic_bool>(false);
    view->setPageRenderer([bands, zoomedStarted](QPdfDocument *document, int page, QSize size, QRect band,
                                                 const std::atomic_bool &abandoned) {
        ++*bands;
        if (qint64(size.width()) * size.height() <= PdfPageView::bandPixels)
            return PdfPageView::renderBand(document, page, size, band);
        // A band of the zoomed page that takes as long as it is wanted.
        zoomedStarted->store(true);
        while (!abandoned.load())
            std::this_thread::yield();
        return QImage(band.size(), QImage::Format_ARGB32);
    });
    view->resize(800, 600);
    view->setDocument(&m_document);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return bands->load() > 0; }, 10000));
    view->setAutoScales(false);
    view->setScaleFactor(PdfPageView::maximumScale);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return zoomedStarted->load(); }, 10000));
    const int started = bands->load();
    view.reset();
    EXPECT_EQ(bands->load(), started) << "bands of the page were rendered after its view closed";
}

TEST_F(PdfPageViewTest, LaysOutAtOnceThenByEachPagesOwnSize)
{
    // The first page is small, most are Letter and one lies on its side: until the sizes are
    // read every page has the first one's size.
    QList<QSizeF> sizes(30, QSizeF(612, 792));
    sizes[0] = QSizeF(400, 500);
    sizes[24] = QSizeF(792, 612);
    const QString path = pathIn(QStringLiteral("mixed.pdf"));
    test::writePdf(path, sizes);
    ASSERT_EQ(m_document.load(path), QPdfDocument::Error::None);
    for (int page = 0; page < sizes.size(); ++page)
        ASSERT_EQ(m_document.pagePointSize(page).toSize(), sizes[page].toSize()) << page;

    m_view.resize(800, 600);
    m_view.setDocument(&m_document);
    m_view.show();
    QSignalSpy sizesRead(&m_view, &PdfPageView::pageSizesRead);
    ASSERT_EQ(m_view.pageCount(), 30);
    ASSERT_FALSE(m_view.hasAllPageSizes());
    EXPECT_EQ(m_view.pageRectInViewport(24).size(), m_view.pageRectInViewport(0).size());

    // A jump lands on its page on the provisional layout, and stays there, a quarter of it
    // scrolled past, once the real sizes are in.
    m_view.goToPage(24);
    EXPECT_EQ(m_view.currentPage(), 24);
    m_view.verticalScrollBar()->setValue(m_view.verticalScrollBar()->value() +
                                         m_view.pageRectInViewport(24).height() / 4);
    const QRect before = m_view.pageRectInViewport(24);
    const double scrolledPast = (PdfPageLayout::margin - before.top()) / double(before.height());
    EXPECT_NEAR(scrolledPast, 0.25, 0.02);
    EXPECT_EQ(m_view.currentPage(), 24);

    ASSERT_TRUE(tobrin::test::waitFor([&] { return !sizesRead.isEmpty(); }, 10000));
    EXPECT_TRUE(m_view.hasAllPageSizes());
    EXPECT_EQ(m_view.currentPage(), 24);
    const QRect after = m_view.pageRectInViewport(24);
    EXPECT_NEAR((PdfPageLayout::margin - after.top()) / double(after.height()), scrolledPast, 0.02);
    // Fitted to the widest page, every page at its own size.
    const double scale = m_view.scaleFactor();
    EXPECT_NEAR(scale, (m_view.viewport()->width() - 2 * PdfPageLayout::margin) / 792.0, 1e-6);
    for (int page : {0, 1, 23, 24, 25, 29}) {
        const QSize expected = (sizes[page] * scale).toSize();
        const QRect rect = m_view.pageRectInViewport(page);
        EXPECT_NEAR(rect.width(), expected.width(), 1) << page;
        EXPECT_NEAR(rect.height(), expected.height(), 1) << page;
    }
    EXPECT_LT(m_view.pageRectInViewport(24).height(), m_view.pageRectInViewport(23).height());

    // A later jump goes by the real layout.
    m_view.goToPage(1);
    EXPECT_EQ(m_view.currentPage(), 1);
    EXPECT_NEAR(m_view.pageRectInViewport(1).top(), PdfPageLayout::margin, 1);
}

TEST_F(PdfPageViewTest, StepsByPageOrBySpread)
{
    open(6);
    struct Case {
        PdfDisplayModeOption mode;
        QList<int> forward;
    };
    const std::vector<Case> cases{
        {PdfDisplayModeOption::continuous, {0, 1, 2, 3, 4, 5}},
        {PdfDisplayModeOption::singlePage, {0, 1, 2, 3, 4, 5}},
        {PdfDisplayModeOption::twoUpContinuous, {0, 1, 3, 5}},
    };
    for (const Case &c : cases) {
        m_view.setDisplayMode(c.mode);
        m_view.goToPage(0);
        QList<int> visited{m_view.currentPage()};
        EXPECT_FALSE(m_view.canGoToPreviousPage());
        while (m_view.canGoToNextPage()) {
            m_view.goToNextPage();
            visited.append(m_view.currentPage());
        }
        EXPECT_EQ(visited, c.forward) << rawValue(c.mode).toStdString();
        m_view.goToPreviousPage();
        EXPECT_EQ(m_view.currentPage(), c.forward[c.forward.size() - 2]);
    }
}

TEST_F(PdfPageViewTest, BackgroundFollowsThePalette)
{
    open(1);
    EXPECT_EQ(m_view.pageBackground(), QColor(0xf5, 0xf3, 0xef));
    QPalette dark = m_view.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    m_view.setPalette(dark);
    EXPECT_EQ(m_view.pageBackground(), QColor(Qt::black));
    QPalette light = m_view.palette();
    light.setColor(QPalette::Window, QColor(235, 235, 235));
    m_view.setPalette(light);
    EXPECT_EQ(m_view.pageBackground(), QColor(0xf5, 0xf3, 0xef));
    // What is painted is that colour, outside the pages.
    m_view.setPalette(dark);
    const QImage shot = m_view.viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::black));
}

} // namespace
} // namespace tobrin
