// Preparing a large cover for the catalogue (CoverThumbnail::prepare, awaited as the
// repository awaits it) against the plain way in one thread: QImage loads the whole JPEG,
// scales it to the same size and saves it as a JPEG of the same quality.

#include "BenchBudget.h"

#include "library/CoverThumbnail.h"
#include "support/RunTask.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <stdexcept>

namespace {

using namespace tobrin;

// A 1600×2400 JPEG with gradients and detail all over, as a scanned cover has.
QByteArray coverBytes()
{
    QImage image(1600, 2400, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int wave = int(127 + 120 * std::sin(x / 37.0) * std::cos(y / 53.0));
            line[x] = qRgb((x * 255) / image.width(), wave, ((x ^ y) * 7) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 90))
        throw std::runtime_error("cannot encode the cover");
    return bytes;
}

const QByteArray &cover()
{
    static const QByteArray bytes = coverBytes();
    return bytes;
}

void prepareCover(benchmark::State &state)
{
    const QByteArray &bytes = cover();
    for (auto _ : state) {
        const std::optional<QByteArray> prepared = test::runTask(CoverThumbnail::prepare(bytes));
        if (!prepared || *prepared == bytes)
            throw std::logic_error("the cover was not prepared");
        benchmark::DoNotOptimize(prepared);
    }
}

void loadScaleSave(benchmark::State &state)
{
    const QByteArray &bytes = cover();
    const int limit = int(CoverThumbnail::maxPixel);
    for (auto _ : state) {
        QImage image;
        if (!image.loadFromData(bytes, "JPEG"))
            throw std::runtime_error("cannot decode the cover");
        const QImage scaled = image.scaled(limit, limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (!scaled.save(&buffer, "JPEG", CoverThumbnail::jpegQuality))
            throw std::runtime_error("cannot encode the cover");
        benchmark::DoNotOptimize(encoded);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    for (const auto &[name, function] :
         {std::pair{"thumbnail/prepare", &prepareCover}, std::pair{"thumbnail/loadScaleSave", &loadScaleSave}})
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.3)
            ->Repetitions(5);
    return tobrin::bench::runBudgets(
        argc, argv,
        {{.name = "thumbnail", .measured = "thumbnail/prepare", .against = "thumbnail/loadScaleSave", .limit = 1.3}});
}
