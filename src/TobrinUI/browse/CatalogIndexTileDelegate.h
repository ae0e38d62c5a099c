#pragma once

#include <QStyledItemDelegate>

namespace tobrin {

// Paints one index tile: the screen's symbol in the accent colour, the name (medium weight, up
// to two lines in the grid, one in the list) and the count line under it. A grid tile fills a
// tinted rounded rectangle of the column's width; a list row has no background and ends in a
// chevron. Texts are drawn as plain text.
class CatalogIndexTileDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kCornerRadius = 10;
    static constexpr int kSymbolGap = 12;
    static constexpr int kLineGap = 3;

    // `card`: a grid tile. `symbolSize`: the symbol's edge in pixels. `minimumHeight`: of a grid tile.
    CatalogIndexTileDelegate(bool card, int symbolSize, int minimumHeight, QObject *parent = nullptr);

    bool card() const { return m_card; }
    // The width of a grid tile (the column width).
    void setTileWidth(int width) { m_tileWidth = width; }
    int tileWidth() const { return m_tileWidth; }
    // The height of every tile in `font` (the view's).
    int tileHeight(const QFont &font) const;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Fonts of the name and the count line, from the view's font.
    static QFont nameFont(const QFont &base);
    static QFont captionFont(const QFont &base);
    // `text` broken into at most `maxLines` lines of `width`, the last one elided when it is cut.
    static QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines);

private:
    int padding() const { return m_card ? 16 : 4; }

    bool m_card;
    int m_symbolSize;
    int m_minimumHeight;
    int m_tileWidth = 180;
};

} // namespace tobrin
