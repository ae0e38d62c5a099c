#include "browse/CatalogBookPosterDelegate.h"

#include "browse/CatalogBookListModel.h"
#include "kit/CatalogCoverArtwork.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogTheme.h"
#include "kit/CoverProgressHairline.h"
#include "kit/PaintedPixmaps.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tobrin {

CatalogBookPosterDelegate::CatalogBookPosterDelegate(CatalogCoverImages *images, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_images(images)
{
}

void CatalogBookPosterDelegate::setCoverWidth(double width)
{
    m_coverWidth = std::max(width, 1.0);
}

void CatalogBookPosterDelegate::setShowsMatchLine(bool shows)
{
    m_showsMatchLine = shows;
}

QFont CatalogBookPosterDelegate::titleFont(const QFont &base)
{
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont CatalogBookPosterDelegate::captionFont(const QFont &base)
{
    QFont font = base;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(font.pointSizeF() - 1, 7.0));
    return font;
}

QSize CatalogBookPosterDelegate::cellSize(const QFont &font) const
{
    const qreal titleLine = QFontMetricsF(titleFont(font)).lineSpacing();
    const qreal captionLine = QFontMetricsF(captionFont(font)).lineSpacing();
    qreal height = kRowSpacing + m_coverWidth * 1.5 + kStackSpacing + 2 * titleLine + kStackSpacing + captionLine;
    if (m_showsMatchLine)
        height += kStackSpacing + captionLine;
    return QSize(int(std::floor(kColumnSpacing + m_coverWidth)), int(std::ceil(height)));
}

QRectF CatalogBookPosterDelegate::coverRect(const QRect &cell) const
{
    return QRectF(cell.left() + kColumnSpacing, cell.top() + kRowSpacing, m_coverWidth, m_coverWidth * 1.5);
}

QSize CatalogBookPosterDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return cellSize(option.font);
}

QStringList CatalogBookPosterDelegate::wrappedLines(const QString &text, const QFont &font, qreal width, int lines)
{
    QStringList result;
    if (text.isEmpty() || width <= 0 || lines <= 0)
        return result;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (result.size() < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (result.size() == lines - 1) {
            // The last line takes the rest of the text, elided.
            const QString rest = text.mid(line.textStart()).simplified();
            result << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        result << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return result;
}

namespace {

// A soft shadow under a rounded rectangle: a few widening, fading layers. Antialiased rounded
// rectangles are costly to fill and every cell of every frame has one, so the layers are drawn
// once per size, offset and tone into a pixmap that the cells then copy.
void paintShadow(QPainter &painter, const QRectF &rect, qreal radius, qreal yOffset, qreal blur, qreal opacity)
{
    constexpr int layers = 5;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The widest layer reaches blur / 2 beyond the rectangle on every side, then the offset.
    const qreal reach = blur / 2 + 1;
    const QRectF area = rect.translated(0, yOffset).adjusted(-reach, -reach, reach, reach);
    const QSize pixels = (area.size() * ratio).toSize();
    if (pixels.isEmpty())
        return;
    static PaintedPixmaps<6> shadows;
    const QPixmap shadow = shadows.find({rect.width(), rect.height(), ratio, radius, blur, opacity}, [&] {
        QPixmap drawn(pixels);
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(Qt::transparent);
        QPainter layer(&drawn);
        layer.setRenderHint(QPainter::Antialiasing);
        layer.setPen(Qt::NoPen);
        const QRectF local = rect.translated(0, yOffset).translated(-area.topLeft());
        for (int i = layers; i >= 1; --i) {
            const qreal grow = blur * i / layers;
            QColor color(Qt::black);
            color.setAlphaF(float(opacity / layers));
            layer.setBrush(color);
            layer.drawRoundedRect(local.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), radius + grow / 2,
                                  radius + grow / 2);
        }
        return drawn;
    });
    // At whole device pixels the pixmap is copied as it is; elsewhere it would be resampled.
    CatalogCoverArtwork::blit(painter, QPointF(std::round(area.left() * ratio), std::round(area.top() * ratio)) / ratio,
                              shadow);
}

} // namespace

void CatalogBookPosterDelegate::paintLines(QPainter &painter, QPointF at, qreal width, const QFont &title,
                                           const QFont &caption, const QColor &primary, const QString &titleText,
                                           const QString &authors, const QString &match)
{
    QColor secondary = primary;
    secondary.setAlphaF(0.62f);
    QColor tertiary = primary;
    tertiary.setAlphaF(0.42f);
    qreal y = at.y();

    painter.setFont(title);
    painter.setPen(primary);
    const qreal titleLine = QFontMetricsF(title).lineSpacing();
    const QStringList titleLines = wrappedLines(titleText, title, width, 2);
    for (int i = 0; i < titleLines.size(); ++i) {
        painter.drawText(QRectF(at.x(), y + i * titleLine, width, titleLine), Qt::AlignLeft | Qt::AlignTop,
                         titleLines[i]);
    }
    y += 2 * titleLine + kStackSpacing;

    const qreal captionLine = QFontMetricsF(caption).lineSpacing();
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(QRectF(at.x(), y, width, captionLine), Qt::AlignLeft | Qt::AlignTop,
                     QFontMetricsF(caption).elidedText(authors, Qt::ElideRight, width));
    y += captionLine + kStackSpacing;

    if (!match.isEmpty()) {
        painter.setPen(tertiary);
        painter.drawText(QRectF(at.x(), y, width, captionLine), Qt::AlignLeft | Qt::AlignTop,
                         QFontMetricsF(caption).elidedText(match, Qt::ElideRight, width));
    }
}

QRect CatalogBookPosterDelegate::liftedArea(const QRect &cell) const
{
    const QRectF cover = coverRect(cell);
    QRectF lifted(QPointF(0, 0), cover.size() * kHoverScale);
    lifted.moveCenter(cover.center());
    // The deepest shadow: offset 8 down, blurred 14 (half of it beyond the cover, and a pixel).
    const qreal reach = kLiftedShadowBlur / 2 + 1;
    const QRectF shadow = lifted.translated(0, kLiftedShadowOffset).adjusted(-reach, -reach, reach, reach);
    return QRectF(cell).united(lifted).united(shadow).toAlignedRect();
}

void CatalogBookPosterDelegate::setLift(qint64 bookID, qreal lift)
{
    if (lift <= 0)
        m_lifts.remove(bookID);
    else
        m_lifts.insert(bookID, std::min(lift, 1.0));
}

void CatalogBookPosterDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    const bool dark = isDarkPalette(option.palette);
    const qint64 bookID = index.data(CatalogBookListModel::BookIDRole).toLongLong();
    const qreal lifted = std::clamp(lift(bookID), 0.0, 1.0);
    const QRectF cover = coverRect(option.rect);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The shadow, the cover and the lines are drawn at whole pixels and their own size: without
    // smooth transforms the raster engine blends them row by row rather than through its
    // general span path, which resamples and clips every span (see CatalogCoverArtwork::blit).
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);

    // The cover, lifted about its centre while hovered.
    QRectF shown = cover;
    if (lifted > 0) {
        const QPointF centre = cover.center();
        shown = QRectF(QPointF(0, 0), cover.size() * (1 + (kHoverScale - 1) * lifted));
        shown.moveCenter(centre);
    }
    // Offset 4 → 8 and blur 8 → 14 with the lift, in half pixels so that a hover's few frames
    // share their shadows with the next hover's.
    const auto halfPixels = [](qreal value) { return std::round(value * 2) / 2; };
    const auto along = [lifted](qreal resting, qreal raised) { return resting + (raised - resting) * lifted; };
    paintShadow(*painter, shown, kCornerRadius, halfPixels(along(kShadowOffset, kLiftedShadowOffset)),
                halfPixels(along(kShadowBlur, kLiftedShadowBlur)), dark ? 0.45 : 0.18);

    // The image comes with its corners cut round, so that the cover is copied rather than
    // clipped to a rounded path in every cell of every frame.
    CatalogCoverImages::Image image;
    if (m_images) {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize pixels = (cover.size() * ratio).toSize();
        image = m_images->image(bookID, index.data(CatalogBookListModel::CoverRevisionRole).toString(), pixels,
                                kCornerRadius * ratio);
    }
    if (image.image.isNull())
        m_paintedCovers.remove(bookID);
    else
        m_paintedCovers.insert(bookID);
    CatalogCoverArtwork::paintRounded(*painter, shown, kCornerRadius, image.image, image.opacity, dark);
    // The hairline keeps clear of the corners.
    const QVariant progress = index.data(CatalogBookListModel::ReadProgressRole);
    CoverProgressHairline::paint(*painter, shown,
                                 progress.isValid() ? std::optional<double>(progress.toDouble()) : std::nullopt);

    if (CatalogTheme::showsFocus(option)) {
        // The cover ends at the cell's right edge, and a repaint of the cell reaches no further:
        // the ring stays inside the cell so that it is drawn whole.
        const QRectF around = shown.adjusted(-4, -4, 4, 4) & QRectF(option.rect);
        CatalogTheme::paintFocusRing(*painter, around, kCornerRadius + 3, option.palette);
    }

    // The lines under the cover: plain text, never markup or mnemonics. Wrapping, eliding and
    // drawing them costs more than the rest of the cell, and a cell is painted again in every
    // frame of its cover's fade: they are drawn once into a pixmap kept per text, width, font,
    // colour and scale, and copied from there.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QFont title = titleFont(option.font);
    const QFont caption = captionFont(option.font);
    const QColor primary = option.palette.color(QPalette::Text);
    const QString titleText = index.data(Qt::DisplayRole).toString();
    const QString authors = index.data(CatalogBookListModel::AuthorsRole).toString();
    const QString match = m_showsMatchLine ? index.data(CatalogBookListModel::SearchMatchRole).toString() : QString();
    const QPointF at(cover.left(), cover.bottom() + kStackSpacing);
    // The pixmap sits at whole device pixels; the text keeps its fractional place inside it.
    const QPointF corner(std::floor(at.x() * ratio) / ratio, std::floor(at.y() * ratio) / ratio);
    const QPointF offset = at - corner;
    const QChar separator(0x1f);
    // Figures in 1/4096ths: the key is made for every cell of every frame, and a fraction that
    // small changes no pixel.
    const auto figure = [](qreal value) { return QString::number(qRound64(value * 4096)); };
    if (m_fontKey.isEmpty() || !(option.font == m_keyedFont)) {
        m_keyedFont = option.font;
        m_fontKey = option.font.key();
    }
    const QString cacheKey = QStringLiteral("tobrin.posterLines:") + titleText + separator + authors + separator +
        match + separator + figure(cover.width()) + separator + figure(ratio) + separator + figure(offset.x()) +
        separator + figure(offset.y()) + separator + m_fontKey + separator + QString::number(primary.rgba(), 16);
    QPixmap lines;
    if (!QPixmapCache::find(cacheKey, &lines)) {
        const qreal titleLine = QFontMetricsF(title).lineSpacing();
        const qreal captionLine = QFontMetricsF(caption).lineSpacing();
        qreal height = 2 * titleLine + kStackSpacing + captionLine;
        if (!match.isEmpty())
            height += kStackSpacing + captionLine;
        // Room for glyphs that reach past their line's box.
        constexpr qreal kBleed = 4;
        const QSizeF logical(cover.width() + offset.x() + kBleed, height + offset.y() + kBleed);
        QImage drawn((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(Qt::transparent);
        QPainter layer(&drawn);
        layer.setRenderHints(painter->renderHints() | QPainter::TextAntialiasing);
        paintLines(layer, offset, cover.width(), title, caption, primary, titleText, authors, match);
        layer.end();
        lines = QPixmap::fromImage(std::move(drawn));
        QPixmapCache::insert(cacheKey, lines);
    }
    CatalogCoverArtwork::blit(*painter, corner, lines);
    painter->restore();
}

} // namespace tobrin
