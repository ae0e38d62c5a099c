#include "kit/CatalogCoverImages.h"
#include "kit/CatalogCoverArtwork.h"
#include "kit/CoverProgressHairline.h"
#include "store/CatalogStoreState.h"
#include "support/WaitFor.h"

#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tobrin;
using namespace Qt::StringLiterals;

namespace {

// The published state with its covers within the test's reach.
class CoverState : public CatalogStoreState {
public:
    using CatalogStoreState::setCovers;

    void putCover(qint64 bookID, QByteArray bytes)
    {
        QHash<qint64, QByteArray> covers = this->covers();
        covers.insert(bookID, std::move(bytes));
        setCovers(std::move(covers));
    }
};

QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A cover whose left half is red and right half blue, so that the crop shows.
QByteArray halves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), Qt::blue);
    painter.end();
    return encoded(image);
}

QByteArray plain(QColor color, QSize size = {100, 150})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return encoded(image);
}

// A BMP header that declares a 30000 × 30000 picture and holds no pixels.
QByteArray hugeBitmapHeader()
{
    QByteArray bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    const auto put32 = [&](int offset, qint32 value) { qToLittleEndian(value, bytes.data() + offset); };
    const auto put16 = [&](int offset, qint16 value) { qToLittleEndian(value, bytes.data() + offset); };
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 30000);
    put32(22, 30000);
    put16(26, 1);
    put16(28, 24);
    return bytes;
}

TEST(CoverDecode, FillsTheSizeAndCutsAroundTheCentre)
{
    // A square picture into a tall cell: scaled to the height, its middle kept — both colours.
    const QImage tall = CatalogCoverImages::decode(halves({200, 200}), {40, 60});
    ASSERT_EQ(tall.size(), QSize(40, 60));
    EXPECT_EQ(QColor(tall.pixel(2, 30)), QColor(Qt::red));
    EXPECT_EQ(QColor(tall.pixel(37, 30)), QColor(Qt::blue));

    // A tall picture into a wide cell: scaled to the width, nothing of the sides cut.
    const QImage wide = CatalogCoverImages::decode(halves({100, 400}), {50, 20});
    ASSERT_EQ(wide.size(), QSize(50, 20));
    EXPECT_EQ(QColor(wide.pixel(1, 10)), QColor(Qt::red));
    EXPECT_EQ(QColor(wide.pixel(48, 10)), QColor(Qt::blue));

    // A small picture is scaled up to fill.
    EXPECT_EQ(CatalogCoverImages::decode(plain(Qt::green, {10, 15}), {68, 102}).size(), QSize(68, 102));
}

TEST(CoverDecode, BytesThatCannotBeShownGiveNoImage)
{
    const struct {
        const char *name;
        QByteArray bytes;
        QSize size;
    } cases[] = {
        {"empty bytes", QByteArray(), QSize(40, 60)},
        {"not an image", "<html>not a cover</html>"_ba, QSize(40, 60)},
        {"a cut-off image", plain(Qt::red).left(40), QSize(40, 60)},
        {"a declared size above the limit", hugeBitmapHeader(), QSize(40, 60)},
        {"an empty size", plain(Qt::red), QSize(0, 60)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CatalogCoverImages::decode(c.bytes, c.size).isNull());
    }
}

TEST(CoverFade, EasesOutOverItsDuration)
{
    EXPECT_EQ(CatalogCoverImages::fadeOpacity(-5), 0);
    EXPECT_EQ(CatalogCoverImages::fadeOpacity(0), 0);
    EXPECT_EQ(CatalogCoverImages::fadeOpacity(CatalogCoverImages::kFadeDuration), 1);
    EXPECT_EQ(CatalogCoverImages::fadeOpacity(5000), 1);
    // Ease-out: past half-way at half the time, and never going back.
    EXPECT_GT(CatalogCoverImages::fadeOpacity(CatalogCoverImages::kFadeDuration / 2), 0.5);
    qreal previous = 0;
    for (int t = 0; t <= CatalogCoverImages::kFadeDuration; t += 20) {
        const qreal now = CatalogCoverImages::fadeOpacity(t);
        EXPECT_GE(now, previous) << t;
        previous = now;
    }
}

class CoverImagesTest : public testing::Test {
protected:
    static constexpr QSize kCell{30, 45};

    // Asks until the image is there or the decode ended without one.
    CatalogCoverImages::Image settled(CatalogCoverImages &images, qint64 bookID, QSize size = kCell)
    {
        images.image(bookID, u"1"_s, size);
        EXPECT_TRUE(tobrin::test::waitFor([&] { return images.pendingDecodes() == 0; }, 5000));
        return images.image(bookID, u"1"_s, size);
    }

    CoverState state;
};

TEST_F(CoverImagesTest, DecodesOffTheAskAndAnnouncesTheBook)
{
    CatalogCoverImages images(state);
    QSignalSpy ready(&images, &CatalogCoverImages::imageReady);
    // Nothing to show before the store has bytes; asking starts nothing.
    EXPECT_TRUE(images.image(7, u"1"_s, kCell).image.isNull());
    EXPECT_EQ(images.pendingDecodes(), 0);

    state.putCover(7, plain(Qt::red));
    ready.clear();
    // The first ask never decodes: it starts the decode and shows the placeholder.
    EXPECT_TRUE(images.image(7, u"1"_s, kCell).image.isNull());
    EXPECT_LE(images.pendingDecodes(), 1);
    // Asking again while it runs starts no second one.
    images.image(7, u"1"_s, kCell);
    EXPECT_LE(images.pendingDecodes(), 1);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !ready.isEmpty(); }, 5000));
    EXPECT_EQ(ready.size(), 1);
    EXPECT_EQ(ready.takeFirst().at(0).toLongLong(), 7);

    const CatalogCoverImages::Image shown = images.image(7, u"1"_s, kCell);
    ASSERT_EQ(shown.image.size(), kCell);
    EXPECT_EQ(QColor(shown.image.pixel(10, 10)), QColor(Qt::red));
    EXPECT_GE(shown.opacity, 0);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return images.image(7, u"1"_s, kCell).opacity == 1; }, 2000));
    EXPECT_GT(images.cachedBytes(), 0);
}

TEST_F(CoverImagesTest, BadBytesKeepThePlaceholderWithoutDecodingAgain)
{
    CatalogCoverImages images(state);
    QSignalSpy ready(&images, &CatalogCoverImages::imageReady);
    state.putCover(1, "garbage"_ba);
    state.putCover(2, hugeBitmapHeader());
    for (const qint64 book : {1, 2}) {
        SCOPED_TRACE(book);
        EXPECT_TRUE(settled(images, book).image.isNull());
        EXPECT_EQ(images.pendingDecodes(), 0);
    }
    // Good bytes for the book later are decoded.
    state.putCover(1, plain(Qt::green));
    const CatalogCoverImages::Image now = settled(images, 1);
    ASSERT_FALSE(now.image.isNull());
    EXPECT_EQ(QColor(now.image.pixel(5, 5)), QColor(Qt::green));
}

TEST_F(CoverImagesTest, NewBytesForABookReplaceItsImage)
{
    CatalogCoverImages images(state);
    state.putCover(3, plain(Qt::red));
    ASSERT_EQ(QColor(settled(images, 3).image.pixel(5, 5)), QColor(Qt::red));

    QSignalSpy ready(&images, &CatalogCoverImages::imageReady);
    state.putCover(3, plain(Qt::blue));
    // The book is announced at once (its image is gone), and the next ask decodes the new bytes.
    ASSERT_GE(ready.size(), 1);
    EXPECT_EQ(ready.first().at(0).toLongLong(), 3);
    EXPECT_TRUE(images.image(3, u"1"_s, kCell).image.isNull());
    EXPECT_EQ(QColor(settled(images, 3).image.pixel(5, 5)), QColor(Qt::blue));
}

TEST_F(CoverImagesTest, BytesReplacedWhileDecodingAreNotShown)
{
    CatalogCoverImages images(state);
    state.putCover(4, plain(Qt::red, {600, 900}));
    images.image(4, u"1"_s, kCell); // decoding the red cover
    state.putCover(4, plain(Qt::blue));
    const CatalogCoverImages::Image shown = settled(images, 4);
    ASSERT_FALSE(shown.image.isNull());
    EXPECT_EQ(QColor(shown.image.pixel(5, 5)), QColor(Qt::blue));
}

TEST_F(CoverImagesTest, StaysWithinItsByteBudget)
{
    const qint64 oneImage = qint64(kCell.width()) * kCell.height() * 4;
    CatalogCoverImages images(state, 3 * oneImage);
    for (qint64 book = 1; book <= 8; ++book) {
        state.putCover(book, plain(QColor::fromHsv(int(book) * 40, 200, 200)));
        settled(images, book);
        EXPECT_LE(images.cachedBytes(), 3 * oneImage) << book;
    }
    // The most recent ones are the ones kept.
    EXPECT_FALSE(images.image(8, u"1"_s, kCell).image.isNull());
    EXPECT_EQ(images.cachedBytes(), 3 * oneImage);
}

TEST_F(CoverImagesTest, EachRevisionAndSizeIsItsOwnImage)
{
    CatalogCoverImages images(state);
    state.putCover(5, plain(Qt::red));
    ASSERT_FALSE(settled(images, 5).image.isNull());
    EXPECT_TRUE(images.image(5, u"2"_s, kCell).image.isNull()) << "another revision is decoded apart";
    EXPECT_TRUE(images.image(5, u"1"_s, {68, 102}).image.isNull()) << "another size too";
    EXPECT_EQ(settled(images, 5, {68, 102}).image.size(), QSize(68, 102));
    EXPECT_EQ(images.image(5, u"1"_s, kCell).image.size(), kCell);
}

TEST_F(CoverImagesTest, FadeFramesNameTheBooksFadingInUntilTheyAreOpaque)
{
    CatalogCoverImages images(state);
    // Each frame: the books named, with the opacity each would be painted at then.
    QList<QHash<qint64, qreal>> frames;
    QObject::connect(&images, &CatalogCoverImages::fadeFrame, [&] {
        QHash<qint64, qreal> frame;
        for (const qint64 book : images.fadingBookIDs())
            frame.insert(book, images.image(book, u"1"_s, kCell).opacity);
        frames.append(frame);
    });
    const auto fadeOf = [&](qint64 book) {
        state.putCover(book, plain(Qt::red));
        settled(images, book);
        EXPECT_TRUE(tobrin::test::waitFor([&] { return images.fadingBookIDs().isEmpty(); }, 3000));
    };

    fadeOf(1);
    ASSERT_FALSE(frames.isEmpty());
    for (const auto &frame : std::as_const(frames))
        EXPECT_EQ(frame.keys(), QList<qint64>{1});
    // The last frame naming the book paints it whole.
    EXPECT_EQ(frames.last().value(1), 1.0);

    // A later fade names its own book only: the finished one is not repainted again.
    frames.clear();
    fadeOf(2);
    ASSERT_FALSE(frames.isEmpty());
    for (const auto &frame : std::as_const(frames))
        EXPECT_EQ(frame.keys(), QList<qint64>{2});
    EXPECT_EQ(frames.last().value(2), 1.0);
}

// --- Painting ------------------------------------------------------------------------------

QImage canvas(QSize size = {60, 90})
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

TEST(CoverArtwork, ThePlaceholderFollowsTheAppearanceAndTheImageCoversIt)
{
    const struct {
        const char *name;
        bool dark;
        QColor fill;
    } cases[] = {{"light", false, Qt::white}, {"dark", true, QColor::fromRgbF(0.13f, 0.125f, 0.115f)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = canvas();
        QPainter painter(&image);
        CatalogCoverArtwork::paint(painter, QRectF(0, 0, 60, 90), QImage(), 1, c.dark);
        painter.end();
        // A corner shows the fill; the middle holds the symbol, in another colour.
        EXPECT_EQ(QColor(image.pixel(2, 2)).rgb(), c.fill.rgb());
        bool symbolDrawn = false;
        for (int y = 35; y < 55 && !symbolDrawn; ++y) {
            for (int x = 20; x < 40 && !symbolDrawn; ++x)
                symbolDrawn = QColor(image.pixel(x, y)).rgb() != c.fill.rgb();
        }
        EXPECT_TRUE(symbolDrawn);
    }

    QImage cover(60, 90, QImage::Format_ARGB32_Premultiplied);
    cover.fill(Qt::red);
    QImage image = canvas();
    QPainter painter(&image);
    CatalogCoverArtwork::paint(painter, QRectF(0, 0, 60, 90), cover, 1, false);
    painter.end();
    EXPECT_EQ(QColor(image.pixel(30, 45)), QColor(Qt::red));
}

TEST(CoverArtwork, RoundedCoversLeaveTheCornersClearHoweverTheyAreDrawn)
{
    // The image cut round on the worker and copied as it is, one of another size (a lifted
    // cover, drawn through a clip), and the placeholder: each keeps its corners clear and fills
    // its edges and middle.
    QImage red(60, 90, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    const QImage roundedRed = CatalogCoverImages::rounded(red, 8);
    const struct {
        const char *name;
        QImage image;
        QRectF rect;
        QColor middle;
    } cases[] = {
        {"copied", roundedRed, QRectF(10, 10, 60, 90), Qt::red},
        {"at a fractional position", roundedRed, QRectF(10.4, 9.6, 60, 90), Qt::red},
        {"scaled", roundedRed, QRectF(9, 9, 62, 92), Qt::red},
        {"placeholder", QImage(), QRectF(10, 10, 60, 90), Qt::white},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = canvas({80, 110});
        QPainter painter(&image);
        CatalogCoverArtwork::paintRounded(painter, c.rect, 8, c.image, 1, false);
        painter.end();
        const QRect r = c.rect.toAlignedRect();
        EXPECT_EQ(qAlpha(image.pixel(r.left() + 1, r.top() + 1)), 0) << "corner";
        EXPECT_EQ(qAlpha(image.pixel(r.right() - 1, r.bottom() - 1)), 0) << "corner";
        EXPECT_EQ(QColor(image.pixel(r.center())).rgb(), c.middle.rgb());
        EXPECT_EQ(QColor(image.pixel(r.left() + 2, r.center().y())).rgb(), c.middle.rgb()) << "edge";
        EXPECT_EQ(QColor(image.pixel(r.center().x(), r.bottom() - 2)).rgb(), c.middle.rgb()) << "edge";
    }
}

TEST_F(CoverImagesTest, TheCoverViewShowsThePlaceholderUntilTheImageIsThere)
{
    CatalogCoverImages images(state);
    CatalogCoverArtwork view(&images);
    view.resize(40, 60);
    view.setBook(9, u"1"_s);
    const auto centre = [&] { return QColor(view.grab().toImage().pixel(20, 8)); };
    EXPECT_EQ(centre(), QColor(Qt::white));

    state.putCover(9, plain(Qt::red));
    view.grab(); // the paint asks; the decode runs elsewhere
    // Fades in, then stays.
    EXPECT_TRUE(tobrin::test::waitFor([&] { return centre() == QColor(Qt::red); }, 5000));

    view.setBook(0, QString());
    EXPECT_EQ(centre(), QColor(Qt::white));
}

TEST(CoverHairline, DrawsOnlyAFiniteProgressAboveZero)
{
    const QRectF cover(0, 0, 150, 225);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char *name;
        std::optional<double> progress;
        qreal width; // 0: nothing drawn
        QString label;
    } cases[] = {
        {"absent", std::nullopt, 0, u""_s},
        {"zero", 0.0, 0, u""_s},
        {"negative", -5.0, 0, u""_s},
        {"not a number", nan, 0, u""_s},
        {"infinite", inf, 0, u""_s},
        {"a tiny progress still shows", 0.2, 4, u"0 percent"_s},
        {"half", 50.0, 70, u"50 percent"_s},
        {"halves round away from zero", 42.5, 59.5, u"43 percent"_s},
        {"above 100 is the full width", 250.0, 140, u"100 percent"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF bar = CoverProgressHairline::capsule(cover, c.progress);
        EXPECT_NEAR(bar.width(), c.width, 0.001);
        EXPECT_EQ(CoverProgressHairline::accessibleText(c.progress), c.label);
        if (c.width > 0) {
            EXPECT_EQ(bar, QRectF(5, 225 - 5 - 3, c.width, 3));
        }

        QImage image = canvas({150, 225});
        QPainter painter(&image);
        CoverProgressHairline::paint(painter, cover, c.progress);
        painter.end();
        const bool drawn = qAlpha(image.pixel(5 + 1, 225 - 5 - 2)) > 0;
        EXPECT_EQ(drawn, c.width > 0);
    }
}

} // namespace
