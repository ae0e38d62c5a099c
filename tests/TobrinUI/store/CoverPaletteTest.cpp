/*
 * Checks the tint that CoverPalette derives from the bytes of a cover. The tests mostly paint a
 * small picture in memory, encode it as PNG and compare hue, saturation and brightness, given as
 * fractions from 0 to 1. Together they fix the rule: the most colourful pixel is taken if it
 * scores above a threshold, otherwise the average, and the result is then held within limits.
 */
#include "store/CoverPalette.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

using namespace tobrin;

namespace {

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the decoded pixels have exactly the colours that were painted.
    image.save(&buffer, "PNG");
    return bytes;
}

// An 8 × 8 cover of one colour, with `paint` changing single pixels afterwards.
QByteArray cover(QColor fill, const std::function<void(QImage &)> &paint = {}, QSize size = {8, 8})
{
    // This format keeps colour and alpha apart, not premultiplied, so a nearly transparent red is
    // stored as given.
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(fill);
    if (paint)
        paint(image);
    return png(image);
}

void expectTint(const std::optional<QColor> &tint, double hue, double saturation, double brightness)
{
    // Ends this helper before an empty tint is read; the calling test goes on.
    ASSERT_TRUE(tint);
    EXPECT_NEAR(tint->hsvHueF(), hue, 0.001);
    EXPECT_NEAR(tint->hsvSaturationF(), saturation, 0.001);
    EXPECT_NEAR(tint->valueF(), brightness, 0.001);
    EXPECT_EQ(tint->alphaF(), 1.0);
}

// A BMP header that declares a 30000 × 30000 picture and holds no pixels.
QByteArray hugeBitmapHeader()
{
    // A BMP starts with a 14-byte file header and a 40-byte info header, 54 in all, with
    // little-endian numbers. At 24 bits per pixel the declared size would need about 2.7 GB.
    QByteArray bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    const auto put32 = [&](int offset, qint32 value) { qToLittleEndian(value, bytes.data() + offset); };
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 30000);
    put32(22, 30000);
    qToLittleEndian<quint16>(1, bytes.data() + 26);
    qToLittleEndian<quint16>(24, bytes.data() + 28);
    return bytes;
}

} // namespace

TEST(CoverPalette, pureColoursAreHeldToTheSaturationAndBrightnessLimits)
{
    expectTint(CoverPalette::tint(cover(QColor(255, 0, 0))), 0, 0.85, 0.75);
    expectTint(CoverPalette::tint(cover(QColor(0, 0, 255))), 4.0 / 6, 0.85, 0.75);
    // Red highest with green below blue: a negative hue wrapped into the last sixth.
    const auto magenta = CoverPalette::tint(cover(QColor(255, 0, 128)));
    ASSERT_TRUE(magenta);
    // For (255, 0, 128) the hue is -128/255, about -0.50 sixths; adding 6 gives 5.50, and 5.50 / 6
    // is about 0.916.
    EXPECT_GE(magenta->hsvHueF(), 5.0 / 6 - 0.001);
    EXPECT_LT(magenta->hsvHueF(), 1.0);
}

TEST(CoverPalette, greyCoversUseTheAverage)
{
    expectTint(CoverPalette::tint(cover(QColor(255, 255, 255))), 0, 0, 0.75);
    expectTint(CoverPalette::tint(cover(QColor(0, 0, 0))), 0, 0, 0.45);
    // 153/255 is 0.6, between the limits of 0.45 and 0.75, so it stays, while white is lowered and
    // black raised.
    expectTint(CoverPalette::tint(cover(QColor(153, 153, 153))), 0, 0, 0.6);
}

TEST(CoverPalette, theMostColourfulPixelWinsAndTheFirstOfEqualOnes)
{
    const QColor grey(128, 128, 128);
    expectTint(CoverPalette::tint(cover(grey, [](QImage &image) { image.setPixelColor(5, 6, QColor(0, 0, 255)); })),
               4.0 / 6, 0.85, 0.75);
    const auto redThenGreen = [](QImage &image) {
        image.setPixelColor(2, 1, QColor(255, 0, 0));
        image.setPixelColor(3, 1, QColor(0, 255, 0));
    };
    expectTint(CoverPalette::tint(cover(grey, redThenGreen)), 0, 0.85, 0.75);
    // The same two places with the colours swapped: the tint changes to green, so position decides
    // between equal scores, not hue.
    const auto greenThenRed = [](QImage &image) {
        image.setPixelColor(2, 1, QColor(0, 255, 0));
        image.setPixelColor(3, 1, QColor(255, 0, 0));
    };
    expectTint(CoverPalette::tint(cover(grey, greenThenRed)), 1.0 / 3, 0.85, 0.75);
}

TEST(CoverPalette, aPixelMustScoreAboveTheThresholdToBeTaken)
{
    const QColor grey(128, 128, 128);
    // 11/255 apart at full brightness scores 0.043: taken.
    const auto above =
        CoverPalette::tint(cover(grey, [](QImage &image) { image.setPixelColor(0, 0, QColor(255, 244, 244)); }));
    // The pixel's saturation of 11/255, about 0.043, is raised by 1.4 to about 0.060, and its full
    // brightness is cut to 0.75.
    expectTint(above, 0, 11.0 / 255 * 1.4, 0.75);
    // 10/255 apart scores 0.039: the average, a barely tinted grey, is used.
    const auto below =
        CoverPalette::tint(cover(grey, [](QImage &image) { image.setPixelColor(0, 0, QColor(255, 245, 245)); }));
    ASSERT_TRUE(below);
    // 63 pixels with red at 128 and one at 255 average about 129.98, or 0.51 of 255, which lies
    // within the brightness limits and is kept.
    EXPECT_NEAR(below->valueF(), (63 * 128 + 255) / 64.0 / 255, 0.002);
    EXPECT_LT(below->hsvSaturationF(), 0.01);
}

TEST(CoverPalette, nearlyTransparentPixelsAreSkipped)
{
    // Every pixel has alpha 16, so all are skipped; the average does not step in, and there is no
    // tint.
    EXPECT_FALSE(CoverPalette::tint(cover(QColor(255, 0, 0, 16))));
    // Alpha 17 counts, with its colour as rendered (premultiplied): dark red.
    expectTint(CoverPalette::tint(
                   cover(QColor(0, 0, 0, 0), [](QImage &image) { image.setPixelColor(4, 4, QColor(255, 0, 0, 17)); })),
               0, 0.85, 0.45);
}

TEST(CoverPalette, theAspectRatioIsDropped)
{
    expectTint(CoverPalette::tint(cover(QColor(0, 0, 255), {}, QSize(40, 6))), 4.0 / 6, 0.85, 0.75);
}

TEST(CoverPalette, whatIsNotAReadableImageGivesNoTint)
{
    EXPECT_FALSE(CoverPalette::tint(QByteArray()));
    EXPECT_FALSE(CoverPalette::tint(QByteArray("not an image at all")));
    // The first 30 bytes hold the PNG signature and the size fields but end before any pixel data.
    EXPECT_FALSE(CoverPalette::tint(png(QImage(8, 8, QImage::Format_RGBA8888)).left(30)));
    EXPECT_FALSE(CoverPalette::tint(hugeBitmapHeader()));
}
