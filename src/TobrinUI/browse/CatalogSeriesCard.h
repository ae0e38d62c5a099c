#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

namespace tobrin {

class CatalogCoverImages;

// Paints one card of the series grid: the cover of the series' first cover book (the
// placeholder without one, or until its bytes arrive) at the card's width and 1.5 times as
// tall, the series name in the headline style on up to two lines, and the count line
// ("12 books", also "1 books"). Texts are plain.
class CatalogSeriesCard : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kGap = 8;

    explicit CatalogSeriesCard(CatalogCoverImages *images, QObject *parent = nullptr);

    void setCardWidth(int width) { m_width = width; }
    int cardWidth() const { return m_width; }
    int cardHeight(const QFont &font) const;
    static QFont headlineFont(const QFont &base);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPointer<CatalogCoverImages> m_images;
    int m_width = 150;
};

// Paints the rows of the series list: a series (its name, its authors when it has any, and
// "read/total" in digits of equal width), a book of an expanded series (a 28 × 42 cover, the
// title and "Book 2.5"), or a progress row while a page of the series' books loads.
class CatalogSeriesRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit CatalogSeriesRowDelegate(CatalogCoverImages *images, QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPointer<CatalogCoverImages> m_images;
};

} // namespace tobrin
