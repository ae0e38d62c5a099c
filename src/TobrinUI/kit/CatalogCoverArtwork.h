#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPainter;

namespace tobrin {

class CatalogCoverImages;

// The one cover view of the catalogue window. paint() draws a cover into a rectangle: the
// placeholder (the closed-book symbol, faint, on white or on the dark placeholder colour), and
// over it the decoded image, already cut to fill the rectangle, at the given opacity. Item
// delegates call it; it never decodes.
//
// As a widget it shows one book's cover from a CatalogCoverImages cache: it fills its whole
// rectangle and fades the image in as the cache announces it.
class CatalogCoverArtwork : public QWidget {
    Q_OBJECT

public:
    explicit CatalogCoverArtwork(CatalogCoverImages *images, QWidget *parent = nullptr);

    // The book whose cover is shown; an id of 0 shows the placeholder.
    void setBook(qint64 bookID, const QString &revision);
    qint64 bookID() const { return m_bookID; }

    static void paint(QPainter &painter, const QRectF &rect, const QImage &image, qreal imageOpacity, bool dark);
    // paint() with the corners cut round to `radius`. When `image` is one from the cache asked
    // for the rectangle's device pixels with the radius in device pixels, the placeholder
    // (drawn once per size and kept) and the image are copied as they are, at the rectangle's
    // pixel-aligned corner, with no clipping; any other image is drawn through a rounded clip.
    static void paintRounded(QPainter &painter, const QRectF &rect, qreal radius, const QImage &image,
                             qreal imageOpacity, bool dark);
    // Draws `pixmap` or `image`, made at the painter's device pixel ratio, 1:1 with its top-left
    // corner at `topLeft` (whole device pixels),
    // in bands of a few dozen rows. The raster engine splits a taller blend between worker
    // threads and waits for them on the painting thread; waking them costs more than blending
    // a cover, and they may be busy. Within one band the copy is done in place.
    static void blit(QPainter &painter, QPointF topLeft, const QPixmap &pixmap);
    static void blit(QPainter &painter, QPointF topLeft, const QImage &image);
    // The placeholder's fill in the light and dark appearance.
    static QColor placeholderColor(bool dark);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<CatalogCoverImages> m_images;
    qint64 m_bookID = 0;
    QString m_revision;
};

} // namespace tobrin
