// How long the PDF reader takes to show a book: from making the reader view to the first page
// drawn, and from a jump to the middle of the book to that page drawn. Against each, in the same
// run: a minimal correct widget of the same size, which does what any widget showing a PDF
// without blocking its window must do and nothing more: it loads and renders on a worker thread
// it keeps, hands the page back to the GUI thread through a queued call, and paints it, at the
// pixel size the reader draws the page at. Each repetition of either side starts from a fresh
// document, so both render a page for the first time. Offscreen unless QT_QPA_PLATFORM says
// otherwise (scripts/bench.sh runs it on an X display of its own).
//
// Beside the jump's figures it counts the frames the page view painted between a jump and its
// page drawn, and of those the ones that showed the page not drawn yet (a blank sheet where
// the page goes) rather than the frame from before the jump: there must be none.

#include "BenchBudget.h"
#include "kit/CatalogStyle.h"

#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderView.h"
#include "support/PreferenceStore.h"

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using namespace tobrin;

constexpr int kPageCount = 400;
constexpr QSize kViewSize(960, 720);
constexpr int kJumpPage = 200; // 0.499 of 400 pages

struct Fixture {
    QTemporaryDir folder;
    QString path;
    QSize pagePixels; // the size the reader renders page 1 at

    Fixture()
    {
        if (!folder.isValid())
            throw std::runtime_error("no temporary folder");
        path = folder.filePath(QStringLiteral("book.pdf"));
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPixelSize(24);
        painter.setFont(font);
        for (int page = 1; page <= kPageCount; ++page) {
            if (page > 1)
                writer.newPage();
            painter.drawText(QRect(36, 36, 540, 720), Qt::AlignLeft | Qt::TextWordWrap,
                             QStringLiteral("Page %1. ").arg(page).repeated(60));
        }
        if (!painter.end())
            throw std::runtime_error("the PDF could not be written");
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

// The paints of the page view from a jump to its page drawn.
struct JumpFrames {
    int painted = 0;
    int blank = 0;
};
JumpFrames &jumpFrames()
{
    static JumpFrames frames;
    return frames;
}

// Counts into jumpFrames() the page view's paints until it draws `page` (counted from 1).
class JumpFrameCounter : public QObject {
public:
    JumpFrameCounter(PdfPageView &view, int page)
        : m_view(view)
    {
        view.viewport()->installEventFilter(this);
        connect(&view, &PdfPageView::pagePainted, this, [this, page](int drawn) {
            if (drawn != page || m_done)
                return;
            // The paint that drew it is not one of those before it.
            m_done = true;
            --jumpFrames().painted;
            if (m_blank)
                --jumpFrames().blank;
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            ++jumpFrames().painted;
            // Without the frame from before the jump, a paint before the page is drawn shows
            // the page's place as a blank sheet.
            m_blank = !m_view.holdsFrame();
            if (m_blank)
                ++jumpFrames().blank;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    PdfPageView &m_view;
    bool m_blank = false;
    bool m_done = false;
};

// Runs the event loop until `page` (counted from 1) is first drawn by the reader.
bool waitForPainted(PdfReaderView &reader, int page)
{
    QEventLoop loop;
    bool painted = false;
    QObject::connect(reader.pageView(), &PdfPageView::pagePainted, &loop, [&](int drawn) {
        if (drawn == page) {
            painted = true;
            loop.quit();
        }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return painted;
}

std::unique_ptr<PdfReaderView> openReader()
{
    ReaderSession session{1, QStringLiteral("Bench"), QUrl::fromLocalFile(fixture().path), ReaderFormat::pdf};
    auto reader = std::make_unique<PdfReaderView>(session, std::nullopt, PdfReaderView::Callbacks{},
                                                  std::make_shared<MemoryPreferenceStore>());
    reader->resize(kViewSize);
    reader->show();
    return reader;
}

// The minimal widget: one document, loaded and rendered on a worker thread kept for the
// widget's life; each page comes back through a queued call and is painted at its own size.
class MinimalPdfWidget : public QWidget {
public:
    MinimalPdfWidget()
    {
        m_worker.setMaxThreadCount(1);
        m_worker.setExpiryTimeout(-1);
        m_worker.start([] {});
        resize(kViewSize);
        show();
    }

    ~MinimalPdfWidget() override { m_worker.waitForDone(); }

    // Loads the book (when not yet loaded) and renders `pageIndex` at `pixels` on the worker.
    void showPage(int pageIndex, QSize pixels)
    {
        QPdfDocument *document = &m_document;
        const bool load = !m_loaded;
        m_loaded = true;
        QtConcurrent::run(&m_worker, [document, load, pageIndex, pixels] {
            if (load && document->load(fixture().path) != QPdfDocument::Error::None)
                return QImage();
            QImage image = document->render(pageIndex, pixels);
            image.convertTo(QImage::Format_ARGB32_Premultiplied);
            return image;
        }).then(this, [this, pageIndex](QImage image) {
            m_image = std::move(image);
            m_page = pageIndex;
            m_painted = false;
            update();
        });
    }

    // Runs the event loop until `pageIndex` is painted.
    bool waitForPainted(int pageIndex)
    {
        QEventLoop loop;
        m_onPainted = [&] {
            if (m_page == pageIndex)
                loop.quit();
        };
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        m_onPainted = nullptr;
        return m_painted && m_page == pageIndex;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xf5, 0xf3, 0xef));
        if (m_image.isNull())
            return;
        painter.drawImage(QPoint((width() - m_image.width()) / 2, 0), m_image);
        painter.end();
        m_painted = true;
        if (m_onPainted)
            m_onPainted();
    }

private:
    QThreadPool m_worker;
    QPdfDocument m_document;
    bool m_loaded = false;
    QImage m_image;
    int m_page = -1;
    bool m_painted = false;
    std::function<void()> m_onPainted;
};

void readerOpen(benchmark::State &state)
{
    for (auto _ : state) {
        std::unique_ptr<PdfReaderView> reader = openReader();
        if (!waitForPainted(*reader, 1))
            throw std::runtime_error("page 1 was not drawn");
        state.PauseTiming();
        reader.reset();
        state.ResumeTiming();
    }
}

void minimalOpen(benchmark::State &state)
{
    const QSize pixels = fixture().pagePixels;
    for (auto _ : state) {
        auto widget = std::make_unique<MinimalPdfWidget>();
        widget->showPage(0, pixels);
        if (!widget->waitForPainted(0))
            throw std::runtime_error("the minimal widget did not paint page 1");
        // The reader side closes its document untimed too.
        state.PauseTiming();
        widget.reset();
        state.ResumeTiming();
    }
}

void readerJump(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<PdfReaderView> reader = openReader();
        if (!waitForPainted(*reader, 1))
            throw std::runtime_error("page 1 was not drawn");
        state.ResumeTiming();
        std::optional<JumpFrameCounter> counting(std::in_place, *reader->pageView(), kJumpPage);
        reader->setJump(ReaderJump{1, 0.499});
        if (!waitForPainted(*reader, kJumpPage))
            throw std::runtime_error("the page jumped to was not drawn");
        counting.reset();
        state.PauseTiming();
        reader.reset();
        state.ResumeTiming();
    }
}

// As the reader does on a jump: the first render of page 200 in a document just opened and
// drawn at page 1 (a page rendered before renders faster, its objects already parsed).
void minimalJump(benchmark::State &state)
{
    const QSize pixels = fixture().pagePixels;
    for (auto _ : state) {
        state.PauseTiming();
        auto widget = std::make_unique<MinimalPdfWidget>();
        widget->showPage(0, pixels);
        if (!widget->waitForPainted(0))
            throw std::runtime_error("the minimal widget did not paint page 1");
        state.ResumeTiming();
        widget->showPage(kJumpPage - 1, pixels);
        if (!widget->waitForPainted(kJumpPage - 1))
            throw std::runtime_error("the minimal widget did not paint the page jumped to");
        state.PauseTiming();
        widget.reset();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Widgets are measured as the application shows them, in its style.
    CatalogStyle::install();
    // The bare renders use the pixel size the reader draws page 1 at, measured once first.
    {
        std::unique_ptr<PdfReaderView> reader = openReader();
        if (!waitForPainted(*reader, 1))
            throw std::runtime_error("page 1 was not drawn");
        fixture().pagePixels = reader->pageView()->pageRectInViewport(0).size() * reader->devicePixelRatioF();
    }
    for (const auto &[name, function] :
         {std::pair{"pdf-open/reader", &readerOpen}, std::pair{"pdf-open/minimal", &minimalOpen},
          std::pair{"pdf-jump/reader", &readerJump}, std::pair{"pdf-jump/minimal", &minimalJump}})
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.3)
            ->Repetitions(5);
    const int status = tobrin::bench::runBudgets(
        argc, argv,
        {
            {.name = "pdf-open", .measured = "pdf-open/reader", .against = "pdf-open/minimal", .limit = 1.2},
            {.name = "pdf-jump", .measured = "pdf-jump/reader", .against = "pdf-jump/minimal", .limit = 1.2},
        });
    std::printf("pdf-jump: %d frames painted between the jumps and their pages drawn, %d of them blank\n",
                jumpFrames().painted, jumpFrames().blank);
    return status == 0 && jumpFrames().blank == 0 ? 0 : 1;
}
