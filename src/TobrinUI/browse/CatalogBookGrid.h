#pragma once

#include "browse/CatalogCoverGridLayout.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class QListView;
class QProgressBar;
class QTimer;

namespace tobrin {

class CatalogBookListModel;
class CatalogBookPosterDelegate;
class CatalogCoverImages;
class CatalogStore;
class VisibleRangeDriver;

// The grid of cover posters of the store's books: as many columns as CatalogCoverGridLayout
// fits into the width less the side paddings (20 apart, 24 between rows and around the grid),
// a busy indicator under the grid while the next page loads.
//
// A click on a cell or Return on the current cell opens the book page (CatalogStore::openBook)
// and then emits activated(bookID); arrows move between cells. A right click, or the menu key
// on the current cell, emits contextMenuRequested(bookID, global position) for the per-book
// menu the screen shows. Each cell's tooltip is "title — authors". Covers are asked for the
// cells on screen only and pages as cells near the end come into view (VisibleRangeDriver).
// The cover under the pointer lifts, easing out over 0.16 s, and settles back the same way.
class CatalogBookGrid : public QWidget {
    Q_OBJECT

public:
    // The model and the cover cache are shared with the screen (they may outlive the grid).
    CatalogBookGrid(CatalogStore &store, CatalogBookListModel &model, CatalogCoverImages &images,
                    QWidget *parent = nullptr);
    ~CatalogBookGrid() override;

    // The preferred cover width (the display preference); the fitted one follows the width.
    void setCoverWidth(double preferredWidth);
    double coverWidth() const { return m_preferredWidth; }
    const CatalogCoverGridLayout &layout() const { return m_layout; }

    QListView *view() const;
    VisibleRangeDriver *visibleRange() const { return m_driver; }
    QProgressBar *loadingMoreIndicator() const { return m_loadingMore; }

Q_SIGNALS:
    void activated(qint64 bookID);
    void contextMenuRequested(qint64 bookID, QPoint globalPosition);
    // After a paint, when every row on screen (as VisibleRangeDriver last saw them) was last
    // painted with its decoded cover, fading in or not.
    void paintedWithCovers();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class View;
    void relayout();
    void open(const QModelIndex &index);
    void placeIndicator();
    // The book whose cover is under the viewport position, if any.
    std::optional<qint64> coverAt(QPoint position) const;
    void setHovered(std::optional<qint64> bookID);
    // After a scroll or a change of the rows: the cover now under a pointer that stayed still.
    void refreshHovered();
    void stepLifts();

    struct LiftMotion {
        qreal from = 0;
        qreal to = 0;
        qint64 startedAt = 0; // on m_liftClock
    };

    QPointer<CatalogStore> m_store;
    CatalogBookListModel &m_model;
    View *m_view = nullptr;
    CatalogBookPosterDelegate *m_delegate = nullptr;
    VisibleRangeDriver *m_driver = nullptr;
    QProgressBar *m_loadingMore = nullptr;
    double m_preferredWidth = 150;
    CatalogCoverGridLayout m_layout;
    std::optional<qint64> m_hovered;
    std::optional<QPoint> m_pointer; // in the viewport, while it is over it
    QHash<qint64, LiftMotion> m_liftMotions;
    QElapsedTimer m_liftClock;
    QTimer *m_liftTimer = nullptr;
};

} // namespace tobrin
