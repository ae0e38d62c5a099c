/*
 * Lays out and draws one tile of an index screen, as a grid card or as a list row, from the data
 * roles of its index. tileHeight() decides the height: sizeHint() returns it and paint() limits a
 * card to it. It counts with the same derived fonts, line gap and padding that paint() draws with,
 * so a change to one has to be made in the other. A card's width is set from outside through
 * setTileWidth(), while a row takes the width of the option's rectangle. paint() goes from back to
 * front: tints, focus ring, symbol, chevron, then the texts in the width that is left.
 */
#include "browse/CatalogIndexTileDelegate.h"

#include "browse/CatalogIndexTileModel.h"
#include "kit/CatalogTheme.h"
#include "kit/SymbolIcons.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>

namespace tobrin {

namespace {

constexpr int kChevronWidth = 7;
constexpr int kChevronHeight = 12;

// Replaces the alpha instead of scaling it; the colour is passed by value, so the caller's copy
// keeps its own.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

CatalogIndexTileDelegate::CatalogIndexTileDelegate(bool card, int symbolSize, int minimumHeight, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_card(card)
    , m_symbolSize(symbolSize)
    , m_minimumHeight(minimumHeight)
{
}

QFont CatalogIndexTileDelegate::nameFont(const QFont &base)
{
    QFont font = base;
    font.setWeight(QFont::Medium);
    return font;
}

QFont CatalogIndexTileDelegate::captionFont(const QFont &base)
{
    QFont font = base;
    // A font sized in pixels has no positive point size, so the pixel size is scaled instead, in
    // whole numbers and with a floor of 8: 13 gives 1105 / 100 = 11, and 9 gives 7, raised to 8.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    else
        font.setPixelSize(std::max(8, font.pixelSize() * 85 / 100));
    return font;
}

QStringList CatalogIndexTileDelegate::wrappedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // Each line break becomes exactly one space, so the length stays the same and a break in a
    // name can't force a new line.
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QFontMetrics metrics(font);
    QStringList lines;
    // An empty list is a valid result: paint() then draws no name but still leaves the height of
    // one line for it.
    if (width <= 0 || maxLines <= 0)
        return lines;
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the line's length is read, because it decides where the
        // line breaks.
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text, not just the part laid out on it,
        // so that elidedText() can see whether something is cut off. With `maxLines` 2 this
        // happens once one line is stored, with 1 at the very first line.
        if (lines.size() == maxLines - 1) {
            lines << metrics.elidedText(flat.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int CatalogIndexTileDelegate::tileHeight(const QFont &font) const
{
    // A card reserves two name lines even for a short name, which keeps all tiles equally high
    // whatever they show.
    const int nameLines = m_card ? 2 : 1;
    const int text = QFontMetrics(nameFont(font)).lineSpacing() * nameLines + kLineGap +
        QFontMetrics(captionFont(font)).lineSpacing();
    const int content = std::max(m_symbolSize, text) + 2 * padding();
    // The 4 extra pixels of a row are the 2 above and 2 below that paint() trims off. With a
    // symbol of 20 and texts of 35 a row is 35 + 2 * 4 + 4 = 47 high.
    return m_card ? std::max(m_minimumHeight, content) : content + 4;
}

QSize CatalogIndexTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // At least 1, so that an empty rectangle doesn't lead to an empty size.
    const int width = m_card ? m_tileWidth : std::max(1, option.rect.width());
    return {width, tileHeight(option.font)};
}

void CatalogIndexTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette &palette = option.palette;
    const QColor text = palette.color(QPalette::Text);

    QRect tile = option.rect;
    // The cell is normally larger than the tile by the grid's spacing; the limits keep the tile
    // inside a cell that is smaller.
    if (m_card) {
        // Centred in its grid cell.
        const QSize size(std::min(m_tileWidth, option.rect.width()),
                         std::min(tileHeight(option.font), option.rect.height()));
        tile = QRect(QPoint(0, 0), size);
        tile.moveCenter(option.rect.center());
    } else {
        tile.adjust(0, 2, 0, -2);
    }

    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool focused = CatalogTheme::showsFocus(option);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    // A card is tinted at all times and more strongly under the mouse, a row only under the mouse.
    // The selection tint goes over it and is translucent, so both states can be seen together.
    if (m_card)
        painter->fillPath(shape, withAlpha(text, hovered ? 0.13 : 0.08));
    else if (hovered)
        painter->fillPath(shape, withAlpha(text, 0.05));
    if (selected)
        painter->fillPath(shape, withAlpha(CatalogTheme::accent(), 0.14));
    if (focused)
        CatalogTheme::paintFocusRing(*painter, QRectF(tile), kCornerRadius, option.palette);

    const int pad = padding();
    // A row's content starts 4 + 6 = 10 pixels in from the sides but only 4 from the top and
    // bottom.
    QRect content = tile.adjusted(pad, pad, -pad, -pad);
    if (!m_card)
        content.adjust(6, 0, -6, 0);

    // The symbol, vertically centred.
    const QRect symbolRect(content.left(), content.center().y() - m_symbolSize / 2, m_symbolSize, m_symbolSize);
    const QString symbol = index.data(CatalogIndexTileModel::SymbolRole).toString();
    SymbolIcons::icon(symbol, CatalogTheme::accent()).paint(painter, symbolRect);

    int right = content.right();
    if (!m_card) {
        // The chevron, in the tertiary colour.
        const QRect chevron(right - kChevronWidth, content.center().y() - kChevronHeight / 2, kChevronWidth,
                            kChevronHeight);
        painter->setPen(QPen(withAlpha(text, 0.35), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF points[] = {QPointF(chevron.left() + 1, chevron.top()),
                                  QPointF(chevron.right(), chevron.center().y() + 0.5),
                                  QPointF(chevron.left() + 1, chevron.bottom() + 1)};
        painter->drawPolyline(points, 3);
        right = chevron.left() - kSymbolGap;
    }

    // QRect::right() is the last pixel inside, hence the + 1 here and in the width. A symbol of 20
    // at x = 10 ends at 29, so the text starts at 42; with `right` at 200 it is 159 wide.
    const int textLeft = symbolRect.right() + 1 + kSymbolGap;
    const int textWidth = std::max(0, right - textLeft + 1);
    const QFont name = nameFont(option.font);
    const QFont caption = captionFont(option.font);
    const QFontMetrics nameMetrics(name);
    const QFontMetrics captionMetrics(caption);
    const QStringList lines = wrappedLines(index.data(Qt::DisplayRole).toString(), name, textWidth, m_card ? 2 : 1);
    // Counts the lines really drawn, not the two that tileHeight() reserves, so a short name and
    // its count line are centred together. An empty name counts as one line, matching the step
    // made for it below.
    const int textHeight =
        nameMetrics.lineSpacing() * int(std::max<qsizetype>(1, lines.size())) + kLineGap + captionMetrics.lineSpacing();
    int y = content.center().y() - textHeight / 2;

    painter->setPen(text);
    painter->setFont(name);
    for (const QString &line : lines) {
        painter->drawText(QRect(textLeft, y, textWidth, nameMetrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += nameMetrics.lineSpacing();
    }
    if (lines.isEmpty())
        y += nameMetrics.lineSpacing();
    y += kLineGap;
    painter->setPen(withAlpha(text, 0.6));
    painter->setFont(caption);
    const QString count = index.data(CatalogIndexTileModel::CountLineRole).toString();
    painter->drawText(QRect(textLeft, y, textWidth, captionMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      captionMetrics.elidedText(count, Qt::ElideRight, textWidth));
    painter->restore();
}

} // namespace tobrin
