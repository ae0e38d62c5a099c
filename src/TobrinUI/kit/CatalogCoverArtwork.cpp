/*
 * Draws a book's cover, or a placeholder with a faint symbol while there is no image or it is
 * still fading in. The widget holds only a book id and a revision: each paint asks the image
 * source for a picture of the widget's present size in device pixels, and the source's signals
 * bring about the next paint. The static painters serve callers with a painter of their own; the
 * rounded one copies ready pixels where it can and otherwise clips the plain one to a path.
 */
#include "kit/CatalogCoverArtwork.h"

#include "kit/CatalogCoverImages.h"
#include "kit/CatalogTheme.h"
#include "kit/PaintedPixmaps.h"
#include "kit/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace tobrin {

CatalogCoverArtwork::CatalogCoverArtwork(CatalogCoverImages *images, QWidget *parent)
    : QWidget(parent)
    , m_images(images)
{
    // Qt does not clear the background first, so every paint has to cover the whole widget; the
    // placeholder fill sees to that when the image is missing or translucent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (images) {
        connect(images, &CatalogCoverImages::imageReady, this, [this](qint64 bookID) {
            if (bookID == m_bookID)
                update();
        });
        // A fade frame names no book, so it repaints whichever one is shown.
        connect(images, &CatalogCoverImages::fadeFrame, this, qOverload<>(&QWidget::update));
    }
}

void CatalogCoverArtwork::setBook(qint64 bookID, const QString &revision)
{
    // A changed revision of the same book still gets through and repaints.
    if (bookID == m_bookID && revision == m_revision)
        return;
    m_bookID = bookID;
    m_revision = revision;
    update();
}

QColor CatalogCoverArtwork::placeholderColor(bool dark)
{
    return dark ? QColor::fromRgbF(0.13f, 0.125f, 0.115f) : QColor(Qt::white);
}

void CatalogCoverArtwork::paint(QPainter &painter, const QRectF &rect, const QImage &image, qreal imageOpacity,
                                bool dark)
{
    if (rect.isEmpty())
        return;
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    // At full opacity the image hides the placeholder, so it is left out; during a fade it lies
    // underneath, and the image blends with it instead of with what was painted before.
    if (image.isNull() || imageOpacity < 1) {
        painter.fillRect(rect, placeholderColor(dark));
        // The symbol at about a title's size, in the faintest text colour.
        const qreal side = std::min<qreal>({20, rect.width() * 0.5, rect.height() * 0.5});
        // A cover of 100 by 150 gets a symbol of 20, one of 30 by 45 gets 15, and one 6 wide would
        // get 3, which is too small to draw.
        if (side >= 4) {
            QColor faint = dark ? QColor(Qt::white) : QColor(Qt::black);
            faint.setAlphaF(0.18f);
            const QRectF symbol(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
            const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            // Rounded up to whole units, so nearby sizes share one drawing: a side of 14.5 is
            // drawn at 15 and scaled into its place.
            const QSize symbolSize(int(std::ceil(side)), int(std::ceil(side)));
            // Rendering the symbol parses and draws its SVG at every size; a grid paints it in
            // every empty cell of every frame, so it is drawn once per size, colour and scale.
            static PaintedPixmaps<4> symbols;
            const QPixmap pixmap = symbols.find(
                {double(symbolSize.width()), double(symbolSize.height()), ratio, double(faint.rgba())},
                [&] { return SymbolIcons::icon(QStringLiteral("book.closed"), faint).pixmap(symbolSize, ratio); });
            painter.drawPixmap(symbol, pixmap, QRectF(QPointF(0, 0), pixmap.size()));
        }
    }
    if (!image.isNull() && imageOpacity > 0) {
        // Multiplied, not replaced, so an opacity the caller has set still counts; restore()
        // brings it back.
        painter.setOpacity(painter.opacity() * std::min<qreal>(imageOpacity, 1));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image was cut to this rectangle's pixels; drawing it 1:1 costs no resampling.
        painter.drawImage(rect, image);
    }
    painter.restore();
}

namespace {

// Fewer rows than the raster engine hands to more than one thread.
constexpr int kBandRows = 64;

// Cuts the picture into full-width bands and calls `draw` for each: 150 rows give bands of 64, 64
// and 22. The source is in picture pixels and the target in logical units, so at a ratio of 2 the
// second band starts at row 64 and 32 units down. The ratio is the painter's device's, so the
// picture needs one pixel for each device pixel.
template<typename Picture, typename Draw>
void drawInBands(const QPainter &painter, const Picture &picture, QPointF topLeft, Draw draw)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    for (int row = 0; row < picture.height(); row += kBandRows) {
        const int rows = std::min(kBandRows, picture.height() - row);
        const QRectF source(0, row, picture.width(), rows);
        const QRectF target(topLeft + QPointF(0, row / ratio), source.size() / ratio);
        draw(target, source);
    }
}

} // namespace

void CatalogCoverArtwork::blit(QPainter &painter, QPointF topLeft, const QPixmap &pixmap)
{
    drawInBands(painter, pixmap, topLeft,
                [&](const QRectF &target, const QRectF &source) { painter.drawPixmap(target, pixmap, source); });
}

void CatalogCoverArtwork::blit(QPainter &painter, QPointF topLeft, const QImage &image)
{
    drawInBands(painter, image, topLeft,
                [&](const QRectF &target, const QRectF &source) { painter.drawImage(target, image, source); });
}

void CatalogCoverArtwork::paintRounded(QPainter &painter, const QRectF &rect, qreal radius, const QImage &image,
                                       qreal imageOpacity, bool dark)
{
    if (rect.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (rect.size() * ratio).toSize();
    // Copying needs a painter that is at most translated, since scaling or rotating would
    // resample, and an image, if one is to be drawn, of exactly the target's pixels. At a ratio of
    // 1.5 a cover of 100 by 150 needs an image of 150 by 225.
    const bool blits = painter.transform().type() <= QTransform::TxTranslate && !pixels.isEmpty() &&
        (image.isNull() || imageOpacity <= 0 || image.size() == pixels);
    if (!blits) {
        // The slower way, for any transform or image size: the corners are clipped at each paint.
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(path, Qt::IntersectClip);
        paint(painter, rect, image, imageOpacity, dark);
        painter.restore();
        return;
    }
    // Whole device pixels: a copy at a fractional position would be resampled.
    const QRectF target(QPointF(std::round(rect.left() * ratio), std::round(rect.top() * ratio)) / ratio,
                        QSizeF(pixels) / ratio);
    if (image.isNull() || imageOpacity < 1) {
        static PaintedPixmaps<5> placeholders;
        // The key holds everything the drawing depends on; a further input to it would have to
        // join the key, or a placeholder drawn for another value would be returned.
        const QPixmap placeholder =
            placeholders.find({double(pixels.width()), double(pixels.height()), ratio, radius, dark ? 1.0 : 0.0}, [&] {
                QImage drawn(pixels, QImage::Format_ARGB32_Premultiplied);
                drawn.setDevicePixelRatio(ratio);
                drawn.fill(Qt::transparent);
                QPainter layer(&drawn);
                const QRectF local(QPointF(0, 0), target.size());
                QPainterPath path;
                path.addRoundedRect(local, radius, radius);
                layer.setRenderHint(QPainter::Antialiasing);
                layer.setClipPath(path);
                // A null image makes paint() draw the placeholder alone, and the layer's clip cuts
                // its corners once for all later copies.
                paint(layer, local, QImage(), 0, dark);
                layer.end();
                return QPixmap::fromImage(std::move(drawn));
            });
        blit(painter, target.topLeft(), placeholder);
    }
    // Nothing clips here: the image's corners appear as they are in its pixels, so `radius` does
    // not round it on this path.
    if (!image.isNull() && imageOpacity > 0) {
        const qreal before = painter.opacity();
        painter.setOpacity(before * std::min<qreal>(imageOpacity, 1));
        blit(painter, target.topLeft(), image);
        // Put back by hand, as this path has no save() and restore() around it.
        painter.setOpacity(before);
    }
}

void CatalogCoverArtwork::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CatalogCoverImages::Image cover;
    // An id of 0 stands for no book: nothing is asked for, and the placeholder is painted.
    if (m_images && m_bookID != 0) {
        const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
        cover = m_images->image(m_bookID, m_revision, pixels);
    }
    paint(painter, rect(), cover.image, cover.opacity, isDarkPalette(palette()));
}

} // namespace tobrin
