#include "library/CoverThumbnail.h"

#include "support/OffThread.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace tobrin::CoverThumbnail {

namespace {

// What a decoder needs per pixel of the full image: four bytes of 32-bit pixels, and about as
// much for a progressive JPEG, whose decoder holds all its coefficients before the first row.
constexpr qint64 kBytesPerDecodedPixel = 4;
constexpr qint64 kAllocationLimitBytes = qint64(allocationLimitMegabytes) * 1024 * 1024;

void limitImageAllocation()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const int current = QImageReader::allocationLimit();
        if (current <= 0 || current > allocationLimitMegabytes)
            QImageReader::setAllocationLimit(allocationLimitMegabytes);
    });
}

// Whether decoding an image of the size its header declares stays within the limit. A decoder
// that scales while it reads still walks (and for some encodings holds) the whole image, so the
// full size counts, whatever size is asked for.
bool fitsAllocationLimit(QSize declared)
{
    return qint64(declared.width()) * qint64(declared.height()) <= kAllocationLimitBytes / kBytesPerDecodedPixel;
}

// `size` with its longer side brought down to `limit`, the aspect ratio kept; a size that
// fits is returned unchanged.
QSize boundedSize(QSize size, int limit)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= limit)
        return size;
    const double scale = double(limit) / double(longer);
    const auto shorter = [scale](int length) { return std::max(1, int(std::lround(length * scale))); };
    if (size.width() >= size.height())
        return QSize(limit, shorter(size.height()));
    return QSize(shorter(size.width()), limit);
}

// The pixel limit as a whole number of pixels (a fraction is dropped).
int wholePixels(double maxPixel)
{
    if (maxPixel >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(maxPixel);
}

QImage decodeBounded(const QByteArray &bytes, int limit)
{
    QBuffer input;
    input.setData(bytes);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&input);
    reader.setAutoTransform(true);
    // The size in the header, before any pixel is decoded. The orientation is applied after
    // scaling and turns by quarter turns at most, so the longer side is the same either way.
    const QSize declared = reader.size();
    if (declared.isValid()) {
        if (!fitsAllocationLimit(declared))
            return {};
        const QSize target = boundedSize(declared, limit);
        // JPEG decodes straight to a fraction of its size; other formats are scaled after.
        if (target != declared)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // A format that could not tell its size up front was decoded whole.
    const QSize target = boundedSize(image.size(), limit);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QByteArray encodeJpeg(const QImage &image)
{
    // A JPEG holds no transparency: transparent parts are laid on white, as on a page, instead
    // of coming out black.
    QImage opaque(image.size(), QImage::Format_RGB32);
    if (opaque.isNull())
        return {};
    opaque.setColorSpace(image.colorSpace());
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    QByteArray encoded;
    QBuffer output(&encoded);
    if (!output.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&output, QByteArrayLiteral("jpeg"));
    writer.setQuality(jpegQuality);
    if (!writer.write(opaque))
        return {};
    return encoded;
}

} // namespace

std::optional<QByteArray> prepared(const QByteArray &bytes, double maxPixel)
{
    if (!std::isfinite(maxPixel) || maxPixel < 1)
        return bytes;
    limitImageAllocation();
    const QImage image = decodeBounded(bytes, wholePixels(maxPixel));
    if (image.isNull())
        return std::nullopt;
    QByteArray encoded = encodeJpeg(image);
    if (encoded.isEmpty())
        return std::nullopt;
    return encoded;
}

QCoro::Task<std::optional<QByteArray>> prepare(QByteArray bytes, double maxPixel, QThreadPool *pool)
{
    auto work = offThread(pool, [bytes = std::move(bytes), maxPixel] { return prepared(bytes, maxPixel); });
    std::optional<QByteArray> result = co_await std::move(work);
    co_return result;
}

} // namespace tobrin::CoverThumbnail
