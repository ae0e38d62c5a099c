/*
 * Checks cover thumbnails by building inputs in memory, passing the bytes through CoverThumbnail
 * and decoding what comes back. The helpers encode real JPEG and PNG images, and some patch or
 * assemble headers by hand to get files an encoder would not write. Tests that decode a result
 * first replace a missing one by an empty byte array, so a lost thumbnail shows up as a failed
 * format or size check. The last test runs the asynchronous call and holds it to the bytes of the
 * synchronous one. Random data comes from fixed seeds, so each run sees the same input.
 */
#include "library/CoverThumbnail.h"

#include "support/RunTask.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThreadPool>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tobrin {
namespace {

// The two colours lie 190 apart in both the red and the blue channel, far more than near()
// tolerates, so neither can pass for the other.
const QColor kRed(220, 30, 30);
const QColor kBlue(30, 30, 220);

// Left half red, right half blue: shows which way a result was turned or mirrored.
QImage splitImage(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(kBlue);
    QPainter painter(&image);
    painter.fillRect(0, 0, size.width() / 2, size.height(), kRed);
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    EXPECT_TRUE(writer.write(image)) << qPrintable(writer.errorString());
    return bytes;
}

// Detects the format from the content. Empty or unknown bytes give an empty name, so comparing
// with "jpeg" also fails when there is no thumbnail.
QByteArray formatOf(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer);
}

// The pixels as stored, without applying any orientation tag.
QImage storedPixels(const QByteArray &bytes)
{
    // A failed read returns a null image of size 0x0, which is why callers assert the size before
    // they look at pixels.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    return reader.read();
}

bool near(QColor actual, QColor expected)
{
    // JPEG is lossy, so exact colours cannot be expected. Each channel may be off by 24: for kRed,
    // a red value from 196 to 244 passes.
    const int tolerance = 24;
    return std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// A JPEG with an Exif segment holding only the Orientation tag, inserted right after the start
// of the image: "Exif\0\0", a big-endian TIFF header and one IFD with one SHORT entry.
QByteArray withOrientation(const QByteArray &jpeg, quint16 orientation)
{
    // The explicit lengths here and below are needed because the data holds zero bytes, at which a
    // plain C string would end.
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);   // header, IFD at offset 8
    tiff.append("\x00\x01", 2);                         // one entry
    tiff.append("\x01\x12\x00\x03\x00\x00\x00\x01", 8); // Orientation, SHORT, 1 value
    // A SHORT fills only the first two bytes of the four-byte value field in big-endian order, so
    // two zero bytes pad it. Orientation 6 becomes 00 06 00 00.
    tiff.append(char(orientation >> 8)).append(char(orientation & 0xff)).append("\x00\x00", 2);
    tiff.append("\x00\x00\x00\x00", 4); // no next IFD
    QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    // The segment length counts its own two bytes but not the FF E1 marker. The TIFF part is 8 + 2
    // + 8 + 4 + 4 = 26 bytes, the payload 32, so 34 is written.
    const quint16 length = quint16(payload.size() + 2);
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    // The first two bytes are the start-of-image marker, which has to stay in front of the new
    // segment.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The checksum PNG requires for each chunk, worked out bit by bit. With a wrong value a decoder
// could reject the file for its checksum, and the declared size would go untested.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The subtraction gives a mask of all ones when the lowest bit is set and zero otherwise,
        // so the polynomial is applied only for a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds length, type, data and checksum. The length covers the data alone, while the checksum
// covers type and data, so an empty IEND has length 0 but still a checksum over its four letters.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray body = QByteArray(type, 4) + data;
    QByteArray chunk(4, '\0');
    // Writes into the four bytes already reserved in the chunk; the array must have that size
    // beforehand.
    qToBigEndian(quint32(data.size()), chunk.data());
    chunk.append(body);
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(body), crc.data());
    return chunk + crc;
}

// A well-formed PNG header declaring an 8-bit RGBA image of the given size, followed by a few
// rows of real pixel data and the end chunk.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    // Four rows, each with one filter byte and 64 pixels of four bytes: 4 * 257 = 1028 bytes,
    // however large the header claims the image to be.
    const QByteArray rows(4 * (1 + 4 * 64), '\0');
    const QByteArray zlib = qCompress(rows).mid(4); // qCompress puts the length in front
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) +
        pngChunk("IEND", {});
}

// A real JPEG whose frame header is changed to declare another size.
QByteArray jpegDeclaring(quint16 width, quint16 height)
{
    QByteArray jpeg = encoded(splitImage(QSize(64, 48)), "jpeg");
    // FF C0 opens the baseline frame header. After the marker come two length bytes and one
    // precision byte, which puts the height at offset 5 and the width at offset 7.
    const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    EXPECT_GT(frame, 0);
    qToBigEndian(height, jpeg.data() + frame + 5);
    qToBigEndian(width, jpeg.data() + frame + 7);
    return jpeg;
}

TEST(CoverThumbnailTest, BringsTheLongerSideDownToTheLimitAndNeverEnlarges)
{
    struct Case {
        QSize source;
        const char *format;
        QSize expected;
    };
    // The shorter side is rounded: 2000 * 1024 / 3000 = 682.67 gives 683. For 5000x2 it would be
    // 0.41, so the result is held at one pixel instead of vanishing.
    const Case cases[] = {
        {{4000, 3000}, "jpeg", {1024, 768}}, {{3000, 2000}, "png", {1024, 683}}, {{2000, 3000}, "jpeg", {683, 1024}},
        {{1024, 1024}, "png", {1024, 1024}}, {{300, 450}, "png", {300, 450}},    {{300, 450}, "jpeg", {300, 450}},
        {{5000, 2}, "png", {1024, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << ' ' << c.source.width() << 'x' << c.source.height());
        const QByteArray input = encoded(splitImage(c.source), c.format);
        const QByteArray output = CoverThumbnail::prepared(input).value_or(QByteArray());
        EXPECT_EQ(formatOf(output), "jpeg");
        const QImage image = storedPixels(output);
        ASSERT_EQ(image.size(), c.expected);
        // Samples sit at a quarter and three quarters of the width, clear of the red and blue
        // border that scaling and JPEG blur. With a height of 1 the row is 0.
        const int row = image.height() / 2;
        EXPECT_TRUE(near(image.pixelColor(image.width() / 4, row), kRed));
        EXPECT_TRUE(near(image.pixelColor(image.width() * 3 / 4, row), kBlue));
    }
}

TEST(CoverThumbnailTest, TurnsTheImageAsItsExifOrientationSays)
{
    // Stored 2000x1000 with red on the left; the expected side is where red shows.
    enum Side { Left, Right, Top, Bottom };
    struct Case {
        quint16 orientation;
        QSize expected;
        Side red;
    };
    const Case cases[] = {
        {1, {1024, 512}, Left},
        {3, {1024, 512}, Right},  // upside down
        {6, {512, 1024}, Top},    // a quarter turn clockwise
        {8, {512, 1024}, Bottom}, // a quarter turn anticlockwise
    };
    const QByteArray plain = encoded(splitImage(QSize(2000, 1000)), "jpeg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.orientation);
        // Quarter turns swap the sides: 2000x1000 becomes 1000x2000 and then 512x1024, while
        // orientations 1 and 3 keep the wide 1024x512.
        const QByteArray output =
            CoverThumbnail::prepared(withOrientation(plain, c.orientation)).value_or(QByteArray());
        // The turn is in the pixels themselves: the result carries no orientation to apply.
        const QImage image = storedPixels(output);
        ASSERT_EQ(image.size(), c.expected);
        const int w = image.width(), h = image.height();
        const QPoint left(w / 4, h / 2), right(w * 3 / 4, h / 2), top(w / 2, h / 4), bottom(w / 2, h * 3 / 4);
        const QPoint redAt[] = {left, right, top, bottom};
        const QPoint blueAt[] = {right, left, bottom, top};
        EXPECT_TRUE(near(image.pixelColor(redAt[c.red]), kRed));
        EXPECT_TRUE(near(image.pixelColor(blueAt[c.red]), kBlue));
    }
}

TEST(CoverThumbnailTest, TransparentPartsComeOutWhite)
{
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The temporary painter ends with this statement, so drawing is finished before the image is
    // encoded. JPEG has no alpha channel, so the clear left half needs some solid colour.
    QPainter(&image).fillRect(100, 0, 100, 100, kBlue);
    const QImage output = storedPixels(CoverThumbnail::prepared(encoded(image, "png")).value_or(QByteArray()));
    ASSERT_EQ(output.size(), QSize(200, 100));
    EXPECT_TRUE(near(output.pixelColor(50, 50), Qt::white));
    EXPECT_TRUE(near(output.pixelColor(150, 50), kBlue));
}

TEST(CoverThumbnailTest, BytesThatDoNotDecodeGiveNoThumbnail)
{
    const QByteArray jpeg = encoded(splitImage(QSize(640, 480)), "jpeg");
    QByteArray noise(4096, '\0');
    QRandomGenerator generator(7);
    for (char &byte : noise)
        byte = char(generator.bounded(256));
    // The cases range from no bytes at all to a genuine JPEG cut after 40 bytes. Some carry a
    // valid signature, so recognising the format is not enough to produce a thumbnail.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"text", "not an image"},
        {"error page", "<html><body><h1>502 Bad Gateway</h1></body></html>"},
        {"noise", noise},
        {"PNG signature only", QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {"JPEG start and noise", QByteArray("\xFF\xD8\xFF", 3) + noise},
        {"GIF header only", "GIF89a"},
        {"JPEG cut inside its header", jpeg.left(40)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoverThumbnail::prepared(c.bytes), std::nullopt);
    }
}

TEST(CoverThumbnailTest, AJpegCutShortKeepsWhatArrivedWithinTheLimit)
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator generator(11);
    // Random pixels compress badly, so the picture data makes up nearly the whole file, and a cut
    // at a quarter still leaves the headers and some rows. The OR sets alpha to opaque.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, generator.generate() | 0xff000000u);
    const QByteArray jpeg = encoded(image, "jpeg");
    for (const double kept : {0.25, 0.5, 0.95}) {
        SCOPED_TRACE(kept);
        const QByteArray output =
            CoverThumbnail::prepared(jpeg.left(qsizetype(jpeg.size() * kept))).value_or(QByteArray());
        EXPECT_EQ(formatOf(output), "jpeg");
        // The size follows the declared 1600x1200, not the number of rows that arrived, so even
        // the shortest cut gives the full 1024x768.
        EXPECT_EQ(storedPixels(output).size(), QSize(1024, 768));
    }
}

TEST(CoverThumbnailTest, AnImageDeclaringAHugeSizeIsNotDecoded)
{
    // At four bytes a pixel, 20000x20000 needs 1.6 GB and 100000x100000 needs 40 GB, though the
    // files themselves are tiny. The refusal must therefore come from the declared size.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"PNG 100000x100000", pngDeclaring(100000, 100000)},
        {"PNG 20000x20000", pngDeclaring(20000, 20000)},
        {"JPEG 65000x65000", jpegDeclaring(65000, 65000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoverThumbnail::prepared(c.bytes), std::nullopt);
    }
    // Every decoder in the process is held to the limit too.
    EXPECT_GT(QImageReader::allocationLimit(), 0);
    // QImageReader treats 0 as no limit, hence the separate check that the value is above zero.
    EXPECT_LE(QImageReader::allocationLimit(), CoverThumbnail::allocationLimitMegabytes);
}

TEST(CoverThumbnailTest, TheLimitCountsWholePixelsAndAnUnusableLimitChangesNothing)
{
    // A limit of 100.9 counts as 100, so 400x300 becomes 100x75. Limits below one whole pixel, NaN
    // and infinity return the input itself, still as PNG and not re-encoded.
    const QByteArray png = encoded(splitImage(QSize(400, 300)), "png");
    EXPECT_EQ(storedPixels(CoverThumbnail::prepared(png, 100.9).value_or(QByteArray())).size(), QSize(100, 75));
    for (const double limit :
         {0.0, 0.5, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(CoverThumbnail::prepared(png, limit), png);
    }
}

TEST(CoverThumbnailTest, PrepareDoesTheWorkOnThePoolAndGivesTheSameBytes)
{
    const QByteArray input = encoded(splitImage(QSize(1600, 1200)), "jpeg");
    const std::optional<QByteArray> expected = CoverThumbnail::prepared(input);
    // Without this, two missing results would compare equal below and the test would pass with no
    // thumbnail made.
    ASSERT_TRUE(expected.has_value());

    // With the pool's only thread held, the work cannot finish unless it ran on the caller's thread.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore hold;
    // Takes the only thread before prepare() is called, so the thumbnail work has to queue behind
    // it.
    pool.start([&hold] { hold.acquire(); });
    QCoro::Task<std::optional<QByteArray>> task = CoverThumbnail::prepare(input, CoverThumbnail::maxPixel, &pool);
    test::spinFor(std::chrono::milliseconds(20));
    // This is an EXPECT so that a failure still reaches the release below. An early return would
    // leave the thread blocked, and the pool's destructor waits for its threads.
    EXPECT_FALSE(task.isReady());
    hold.release();
    EXPECT_EQ(test::runTask(std::move(task)), expected);

    // The same input with the default limit and pool must give the same bytes, and undecodable
    // input is reported as no value here too.
    EXPECT_EQ(test::runTask(CoverThumbnail::prepare(input)), expected);
    const QByteArray garbage("not an image");
    EXPECT_EQ(test::runTask(CoverThumbnail::prepare(garbage)), std::nullopt);
}

} // namespace
} // namespace tobrin
