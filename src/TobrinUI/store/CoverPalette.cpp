/*
 * Reduces an encoded cover to 64 pixels and derives one colour from them. tint() gets the pixels
 * from rendition(), takes either the highest-scoring visible one or the mean of the visible ones,
 * then converts that colour to hue, saturation and brightness and bounds the last two. A failure
 * on the way ends in nullopt, not in a default colour.
 */
#include "store/CoverPalette.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace tobrin::CoverPalette {

namespace {

constexpr int kSide = 8;
constexpr int kAlphaThreshold = 17;
constexpr double kColourfulThreshold = 0.04;

// Whether the image the header declares can be decoded within the limit (four bytes a pixel
// of the full image, whatever size it is scaled to while reading).
bool fitsAllocationLimit(QSize declared)
{
    constexpr qint64 limitBytes = qint64(allocationLimitMegabytes) * 1024 * 1024;
    // Both sides count pixels: 128 MiB allows 33,554,432 of them, so 8000 × 4000 passes and 8000 ×
    // 5000 does not. The 64-bit product keeps large declared sides from overflowing an int.
    return qint64(declared.width()) * qint64(declared.height()) <= limitBytes / 4;
}

// The cover squeezed to 8 × 8 (its aspect ratio dropped), in sRGB, as premultiplied RGBA
// bytes; a null image when it cannot be read.
QImage rendition(const QByteArray &bytes)
{
    QBuffer input;
    input.setData(bytes);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&input);
    const QSize declared = reader.size();
    if (declared.isValid()) {
        if (declared.isEmpty() || !fitsAllocationLimit(declared))
            return {};
        reader.setScaledSize(QSize(kSide, kSide));
    }
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    // A cover whose header gave no size was read at full size and is shrunk only here.
    if (image.size() != QSize(kSide, kSide))
        image = image.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

} // namespace

std::optional<QColor> tint(const QByteArray &bytes)
{
    const QImage image = rendition(bytes);
    if (image.isNull())
        return std::nullopt;

    int counted = 0;
    double sumR = 0, sumG = 0, sumB = 0;
    double bestScore = -1, bestR = 0, bestG = 0, bestB = 0;
    for (int y = 0; y < kSide; ++y) {
        const uchar *row = image.constScanLine(y);
        for (int x = 0; x < kSide; ++x) {
            const uchar *pixel = row + 4 * x;
            if (pixel[3] < kAlphaThreshold)
                continue;
            ++counted;
            // The bytes as rendered: premultiplied, not divided by alpha.
            const double r = pixel[0] / 255.0, g = pixel[1] / 255.0, b = pixel[2] / 255.0;
            sumR += r;
            sumG += g;
            sumB += b;
            const double high = std::max({r, g, b});
            const double low = std::min({r, g, b});
            // The spread between channels, weighted from 0.35 for dark to 1 for bright: (0.8, 0.2,
            // 0.2) scores 0.6 × 0.87 = 0.522, while a pure grey scores 0.
            const double score = (high - low) * (high * 0.65 + 0.35);
            if (score > bestScore) {
                bestScore = score;
                bestR = r;
                bestG = g;
                bestB = b;
            }
        }
    }
    if (counted == 0)
        return std::nullopt;

    double r = bestR, g = bestG, b = bestB;
    if (!(bestScore > kColourfulThreshold)) {
        r = sumR / counted;
        g = sumG / counted;
        b = sumB / counted;
    }

    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    const double delta = high - low;
    double hue = 0;
    if (delta > 0.0001) {
        // Hue is counted in sixths of the circle from the strongest channel: red 0, green 2, blue
        // 4. std::fmod keeps the sign, so (1, 0, 0.5) gives -0.5, then -0.083 after the division,
        // and adding 1 wraps it to 0.917.
        if (high == r)
            hue = std::fmod((g - b) / delta, 6.0);
        else if (high == g)
            hue = (b - r) / delta + 2;
        else
            hue = (r - g) / delta + 4;
        hue /= 6;
        if (hue < 0)
            hue += 1;
    }
    double saturation = 0;
    // Near-black skips the division by `high` and stays unsaturated. Otherwise 0.5 is raised to
    // 0.7, while 0.7 would become 0.98 and stops at 0.85.
    if (high > 0.0001)
        saturation = std::min(delta / high * 1.4, 0.85);
    double brightness = high;
    if (brightness <= 0.45)
        brightness = 0.45;
    if (brightness > 0.75)
        brightness = 0.75;
    return QColor::fromHsvF(float(hue), float(saturation), float(brightness), 1.0f);
}

} // namespace tobrin::CoverPalette
