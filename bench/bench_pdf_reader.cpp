// How long the PDF reader takes to show a book: from making the reader view to the first page
// drawn, and from a jump to the middle of the book to that page drawn, each against a bare
// QPdfDocument doing the same loading and rendering at the same pixel size. Each repetition of
// either side starts from a fresh document, so both render a page for the first time.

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
#include <QTimer>

#include <memory>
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

// Loads the book into `document` and renders a page of it at `pixels`.
QImage firstRender(QPdfDocument &document, int pageIndex, QSize pixels)
{
    if (document.load(fixture().path) != QPdfDocument::Error::None)
        throw std::runtime_error("the PDF did not load");
    return document.render(pageIndex, pixels);
}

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

void bareOpen(benchmark::State &state)
{
    const QSize pixels = fixture().pagePixels;
    for (auto _ : state) {
        auto document = std::make_unique<QPdfDocument>();
        QImage image = firstRender(*document, 0, pixels);
        benchmark::DoNotOptimize(image);
        // The reader side closes its document untimed too.
        state.PauseTiming();
        document.reset();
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
        reader->setJump(ReaderJump{1, 0.499});
        if (!waitForPainted(*reader, kJumpPage))
            throw std::runtime_error("the page jumped to was not drawn");
        state.PauseTiming();
        reader.reset();
        state.ResumeTiming();
    }
}

// As the reader does on a jump: the first render of page 200 in a document just opened and
// drawn at page 1 (a page rendered before renders faster, its objects already parsed).
void bareJump(benchmark::State &state)
{
    const QSize pixels = fixture().pagePixels;
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<QPdfDocument>();
        benchmark::DoNotOptimize(firstRender(*document, 0, pixels));
        state.ResumeTiming();
        QImage image = document->render(kJumpPage - 1, pixels);
        benchmark::DoNotOptimize(image);
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv)
{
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
         {std::pair{"pdf-open/reader", &readerOpen}, std::pair{"pdf-open/bare", &bareOpen},
          std::pair{"pdf-jump/reader", &readerJump}, std::pair{"pdf-jump/bare", &bareJump}})
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.3)
            ->Repetitions(5);
    return tobrin::bench::runBudgets(
        argc, argv,
        {
            {.name = "pdf-open", .measured = "pdf-open/reader", .against = "pdf-open/bare", .limit = 1.2},
            {.name = "pdf-jump", .measured = "pdf-jump/reader", .against = "pdf-jump/bare", .limit = 1.2},
        });
}
