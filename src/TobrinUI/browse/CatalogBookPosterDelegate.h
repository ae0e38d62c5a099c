#pragma once

#include "browse/CatalogCoverGridLayout.h"

#include <QFont>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

namespace tobrin {

class CatalogCoverImages;

// Paints one grid cell of a CatalogBookListModel row: the cover (width × 1.5 width, rounded,
// with a shadow that deepens and a 1.03 lift as the book's hover lift goes from 0 to 1), its reading-progress
// hairline, the title on at most two lines, the authors on one (a blank line without any) and,
// while a search is applied, the match line. Each cell also holds the gaps around it (20 to the
// left, 24 above), so that the view lays cells out with no spacing of its own.
//
// It only paints: covers come from the cache, which decodes off the GUI thread.
class CatalogBookPosterDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kColumnSpacing = 20;
    static constexpr int kRowSpacing = 24;
    static constexpr int kStackSpacing = 8;
    static constexpr qreal kCornerRadius = 6;
    static constexpr qreal kHoverScale = 1.03;
    // The cover's shadow at rest and fully lifted.
    static constexpr qreal kShadowOffset = 4;
    static constexpr qreal kShadowBlur = 8;
    static constexpr qreal kLiftedShadowOffset = 8;
    static constexpr qreal kLiftedShadowBlur = 14;

    CatalogBookPosterDelegate(CatalogCoverImages *images, QObject *parent = nullptr);

    void setCoverWidth(double width);
    double coverWidth() const { return m_coverWidth; }
    // Whether cells keep room for the match line.
    void setShowsMatchLine(bool shows);

    // The whole cell, gaps included.
    QSize cellSize(const QFont &font) const;
    // The cover's rectangle inside a cell.
    QRectF coverRect(const QRect &cell) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // How far the book's cover is lifted, from 0 (resting) to 1 (hovered): the grid animates it.
    qreal lift(qint64 bookID) const { return m_lifts.value(bookID, 0.0); }
    void setLift(qint64 bookID, qreal lift);
    void clearLifts() { m_lifts.clear(); }
    // What a cell can paint at any lift: its cover lifted past the cell's edge, with the
    // shadow around it. A lift's frames repaint all of it, or the edges of the lifted cover
    // would stay on screen once it settles.
    QRect liftedArea(const QRect &cell) const;

    // Whether the book's cell, when it was last painted, showed the decoded cover.
    bool paintedCover(qint64 bookID) const { return m_paintedCovers.contains(bookID); }

    // The fonts of the lines under the cover.
    static QFont titleFont(const QFont &base);
    static QFont captionFont(const QFont &base);

    // Up to `lines` lines of `text` wrapped at `width`, the last one elided when text is left.
    static QStringList wrappedLines(const QString &text, const QFont &font, qreal width, int lines);

private:
    // The title, author and match lines from `at` down.
    static void paintLines(QPainter &painter, QPointF at, qreal width, const QFont &title, const QFont &caption,
                           const QColor &primary, const QString &titleText, const QString &authors,
                           const QString &match);

    QPointer<CatalogCoverImages> m_images;
    double m_coverWidth = 150;
    bool m_showsMatchLine = false;
    mutable QSet<qint64> m_paintedCovers;
    QHash<qint64, qreal> m_lifts; // only the books not at rest
    // The key of the font last painted with, asked of the font only when the font changes.
    mutable QFont m_keyedFont;
    mutable QString m_fontKey;
};

} // namespace tobrin
