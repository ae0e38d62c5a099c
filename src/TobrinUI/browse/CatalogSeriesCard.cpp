/*
 * Paints the series index in its two forms, cards in a grid and rows in a list, from the roles of
 * CatalogSeriesIndexModel. Both delegates share the helpers for covers and selection. Each
 * sizeHint() reserves the height that paint() then fills, so fonts, gaps and paddings have to be
 * changed in both together. Covers are requested while painting, at the size being drawn. Nothing
 * here starts a repaint: a cover that arrives later or a turning spinner shows when the view
 * paints again.
 */
#include "browse/CatalogSeriesCard.h"

#include "browse/CatalogIndexTileDelegate.h"
#include "browse/CatalogSeriesIndexModel.h"
#include "kit/CatalogCoverArtwork.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogTheme.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

// The book cover has the same 1 to 1.5 shape as the card's cover. With the padding above and
// below, a book row is 42 + 2 * 5 = 52 high.
constexpr int kBookCoverWidth = 28;
constexpr int kBookCoverHeight = 42;
constexpr int kBookGap = 10;
constexpr int kRowPadding = 5;
constexpr int kSpinnerSize = 16;

// The palette's text colour at 60 percent opacity, so secondary text follows light and dark
// palettes without a colour of its own.
QColor secondary(const QPalette &palette)
{
    QColor color = palette.color(QPalette::Text);
    color.setAlphaF(0.6f);
    return color;
}

void paintCover(CatalogCoverImages *images, QPainter &painter, const QRect &rect, qint64 bookID,
                const QString &revision, const QPalette &palette)
{
    CatalogCoverImages::Image image;
    // An ID of 0 is what the model reports for a series without a cover book. In that case, or
    // once the image source is gone, nothing is requested and the default image goes to the
    // artwork painter.
    if (images && bookID > 0) {
        // The request is made in device pixels so that covers stay sharp on dense screens: a 28 by
        // 42 cover at a ratio of 2 asks for 56 by 84.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        image = images->image(bookID, revision, (QSizeF(rect.size()) * ratio).toSize());
    }
    CatalogCoverArtwork::paint(painter, QRectF(rect), image.image, image.opacity, isDarkPalette(palette));
}

// Selection gives a tinted fill and focus gives a ring. An item can have either or both, so the
// early return needs both states to be absent.
void paintSelection(QPainter &painter, const QStyleOptionViewItem &option, const QRect &rect)
{
    if (!option.state.testFlag(QStyle::State_Selected) && !option.state.testFlag(QStyle::State_HasFocus))
        return;
    // The half-pixel inset puts the outline on pixel centres and keeps it within the rectangle.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor fill = CatalogTheme::accent();
    fill.setAlphaF(0.14f);
    if (option.state.testFlag(QStyle::State_Selected))
        painter.fillPath(shape, fill);
    // The rectangle passed in may reach past the item, as the card's does by 4 on each side.
    // Intersecting it with the item's own area keeps the ring from being cut off at the edge.
    if (CatalogTheme::showsFocus(option))
        CatalogTheme::paintFocusRing(painter, QRectF(rect) & QRectF(option.rect), 8, option.palette);
}

// An indeterminate progress indicator: an arc turning with the clock.
void paintSpinner(QPainter &painter, const QRect &rect, const QPalette &palette)
{
    // One turn takes 3 * 360 = 1080 milliseconds; 540 milliseconds into a turn the angle is 180.
    // The remainder is taken in 64 bits, before the narrowing to int.
    const int angle = int((QDateTime::currentMSecsSinceEpoch() / 3) % 360);
    QColor color = palette.color(QPalette::Text);
    color.setAlphaF(0.55f);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated start angle
    // turns the arc clockwise. It covers 270 degrees and leaves a quarter open.
    painter.drawArc(QRectF(rect).adjusted(1, 1, -1, -1), -angle * 16, 270 * 16);
}

} // namespace

// The image source is held by a guarded pointer and is not owned here, so it may be destroyed
// before the delegate.
CatalogSeriesCard::CatalogSeriesCard(CatalogCoverImages *images, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_images(images)
{
}

QFont CatalogSeriesCard::headlineFont(const QFont &base)
{
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

// Reserves two headline lines whether or not the name needs them, so cards in one font are equally
// tall. At width 150, with line spacings of 20 and 16, that is 225 + 8 + 40 + 8 + 16 = 297.
int CatalogSeriesCard::cardHeight(const QFont &font) const
{
    const int cover = int(std::lround(m_width * 1.5));
    return cover + kGap + 2 * QFontMetrics(headlineFont(font)).lineSpacing() + kGap +
        QFontMetrics(CatalogIndexTileDelegate::captionFont(font)).lineSpacing();
}

// The width is whatever setCardWidth() stored last. That setter tells no view about the change, so
// its caller has to have the grid laid out again.
QSize CatalogSeriesCard::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {m_width, cardHeight(option.font)};
}

void CatalogSeriesCard::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The card sits in the middle of its grid cell, which holds half the spacing on each side:
    // the grid's padding and the cell's half spacing make the space before the first card.
    QRect card(QPoint(0, 0), QSize(m_width, cardHeight(option.font)));
    // A cell 170 wide puts a card of 150 at an offset of 10. If the cell is smaller than the card,
    // the offset stays 0 and the card starts at the cell's corner.
    card.moveTopLeft(option.rect.topLeft() +
                     QPoint(std::max(0, (option.rect.width() - card.width()) / 2),
                            std::max(0, (option.rect.height() - card.height()) / 2)));
    paintSelection(*painter, option, card.adjusted(-4, -4, 4, 4));

    const QRect cover(card.left(), card.top(), m_width, int(std::lround(m_width * 1.5)));
    paintCover(m_images, *painter, cover, index.data(CatalogSeriesIndexModel::BookIDRole).toLongLong(),
               index.data(CatalogSeriesIndexModel::CoverRevisionRole).toString(), option.palette);

    const QFont headline = headlineFont(option.font);
    const QFontMetrics headlineMetrics(headline);
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A cover from 0 with
    // height 225 has its bottom at 224, and the text starts at 233.
    int y = cover.bottom() + 1 + kGap;
    painter->setFont(headline);
    painter->setPen(option.palette.color(QPalette::Text));
    const QStringList lines =
        CatalogIndexTileDelegate::wrappedLines(index.data(Qt::DisplayRole).toString(), headline, m_width, 2);
    for (const QString &line : lines) {
        painter->drawText(QRect(card.left(), y, m_width, headlineMetrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += headlineMetrics.lineSpacing();
    }
    // An empty name still takes up one line, so the count line does not move up against the cover.
    // After a one-line name the count follows directly, and the spare line stays empty at the foot
    // of the card.
    if (lines.isEmpty())
        y += headlineMetrics.lineSpacing();
    y += kGap;
    const QFont caption = CatalogIndexTileDelegate::captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    painter->setFont(caption);
    painter->setPen(secondary(option.palette));
    painter->drawText(QRect(card.left(), y, m_width, captionMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      captionMetrics.elidedText(index.data(CatalogSeriesIndexModel::CountLineRole).toString(),
                                                Qt::ElideRight, m_width));
    painter->restore();
}

CatalogSeriesRowDelegate::CatalogSeriesRowDelegate(CatalogCoverImages *images, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_images(images)
{
}

// The width of 100 is a fixed figure; paint() works with the rectangle the view really gives. The
// heights depend on the kind of row and, for a series, on whether it has authors.
QSize CatalogSeriesRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics name(CatalogIndexTileDelegate::nameFont(option.font));
    const QFontMetrics caption(CatalogIndexTileDelegate::captionFont(option.font));
    const auto kind = CatalogSeriesIndexModel::Kind(index.data(CatalogSeriesIndexModel::KindRole).toInt());
    switch (kind) {
    case CatalogSeriesIndexModel::Kind::series: {
        // With line spacings of 20 and 16, a series with authors needs 20 + 2 + 16 + 14 = 52, and
        // one without needs 34.
        int height = name.lineSpacing();
        if (!index.data(CatalogSeriesIndexModel::AuthorsRole).toString().isEmpty())
            height += 2 + caption.lineSpacing();
        return {100, height + 2 * (kRowPadding + 2)};
    }
    case CatalogSeriesIndexModel::Kind::book:
        return {100, kBookCoverHeight + 2 * kRowPadding};
    case CatalogSeriesIndexModel::Kind::progress: {
        // The spinner for a first page stands alone under its series and gets more room: 16 + 2 *
        // 8 = 32, against 28 for one that follows books.
        const int padding = index.data(CatalogSeriesIndexModel::FirstPageRole).toBool() ? 8 : 6;
        return {100, kSpinnerSize + 2 * padding};
    }
    }
    return {100, name.lineSpacing()};
}

void CatalogSeriesRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Leaves 1 free above and below, so that the highlights of neighbouring rows do not touch, and
    // 8 at the trailing edge.
    const QRect row = option.rect.adjusted(0, 1, -8, -1);
    const auto kind = CatalogSeriesIndexModel::Kind(index.data(CatalogSeriesIndexModel::KindRole).toInt());
    if (kind != CatalogSeriesIndexModel::Kind::progress)
        paintSelection(*painter, option, row);
    // Together with the 1 already taken off the row, this inset equals kRowPadding. A book row of
    // 52 therefore leaves 42, exactly the height of its cover.
    const QRect content = row.adjusted(6, kRowPadding - 1, -6, -(kRowPadding - 1));
    const QFont nameFont = CatalogIndexTileDelegate::nameFont(option.font);
    const QFont captionFont = CatalogIndexTileDelegate::captionFont(option.font);
    const QFontMetrics name(nameFont);
    const QFontMetrics caption(captionFont);
    const QColor text = option.palette.color(QPalette::Text);

    if (kind == CatalogSeriesIndexModel::Kind::progress) {
        const QRect spinner(content.left(), content.center().y() - kSpinnerSize / 2, kSpinnerSize, kSpinnerSize);
        paintSpinner(*painter, spinner, option.palette);
        // This branch and the series branch return early, so each has to undo the save() at the
        // top itself.
        painter->restore();
        return;
    }

    if (kind == CatalogSeriesIndexModel::Kind::series) {
        // The read count first, at the trailing edge, in digits of equal width.
        QFont digits = CatalogTheme::monoSmall();
        // pointSizeF() is -1 for a font that was sized in pixels. The digits then keep the size of
        // the theme's own font.
        digits.setPointSizeF(captionFont.pointSizeF() > 0 ? captionFont.pointSizeF() : digits.pointSizeF());
        const QFontMetrics digitMetrics(digits);
        const QString read = index.data(CatalogSeriesIndexModel::ReadLineRole).toString();
        const int readWidth = digitMetrics.horizontalAdvance(read);
        painter->setFont(digits);
        painter->setPen(secondary(option.palette));
        painter->drawText(QRect(content.right() - readWidth, content.top(), readWidth, content.height()),
                          Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, read);

        // The name and authors get what the read count leaves, less a gap of 12: 300 wide with a
        // count of 40 gives 248. The floor of 0 covers rows too narrow for the count.
        const int width = std::max(0, content.width() - readWidth - 12);
        const QString authors = index.data(CatalogSeriesIndexModel::AuthorsRole).toString();
        const int height = name.lineSpacing() + (authors.isEmpty() ? 0 : 2 + caption.lineSpacing());
        int y = content.center().y() - height / 2;
        painter->setFont(nameFont);
        painter->setPen(text);
        painter->drawText(QRect(content.left(), y, width, name.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          name.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
        if (!authors.isEmpty()) {
            y += name.lineSpacing() + 2;
            painter->setFont(captionFont);
            painter->setPen(secondary(option.palette));
            painter->drawText(QRect(content.left(), y, width, caption.lineSpacing()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              caption.elidedText(authors, Qt::ElideRight, width));
        }
        painter->restore();
        return;
    }

    // A book of the series.
    const QRect cover(content.left(), content.center().y() - kBookCoverHeight / 2, kBookCoverWidth, kBookCoverHeight);
    paintCover(m_images, *painter, cover, index.data(CatalogSeriesIndexModel::BookIDRole).toLongLong(),
               index.data(CatalogSeriesIndexModel::CoverRevisionRole).toString(), option.palette);
    // Measured from the last column of the cover, so 1 is added before the gap. With the cover
    // starting at 0 the text begins at 27 + 1 + 10 = 38.
    const int left = cover.right() + 1 + kBookGap;
    const int width = std::max(0, content.right() - left);
    const QFont bodyFont = option.font;
    const QFontMetrics body(bodyFont);
    const QString number = index.data(CatalogSeriesIndexModel::SeriesNumberRole).toString();
    // A book without a series number has its title centred alone beside the cover; the row height
    // stays the same.
    const int height = body.lineSpacing() + (number.isEmpty() ? 0 : 2 + caption.lineSpacing());
    int y = content.center().y() - height / 2;
    painter->setFont(bodyFont);
    painter->setPen(text);
    painter->drawText(QRect(left, y, width, body.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      body.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    if (!number.isEmpty()) {
        y += body.lineSpacing() + 2;
        painter->setFont(captionFont);
        painter->setPen(secondary(option.palette));
        painter->drawText(QRect(left, y, width, caption.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, number);
    }
    painter->restore();
}

} // namespace tobrin
