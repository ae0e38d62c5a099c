#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

class QAbstractItemView;

namespace tobrin {

class CatalogStore;

// Asks the store for what the rows on screen need, as the grid's and list's cells would: for each
// visible row whose cover key (the cover revision, ":", the store's cover-load generation) is
// new, one loadCover(); for each row that came into view, one loadMoreIfNeeded(), which pages in
// near the end of the list. The last row on screen asks on every pass, not only when it comes
// into view (as a row still in view, which the store turns down after a failed page): a page
// that could not be asked for then (one was loading, the list was being reloaded, the server
// had said there were no more) is asked for once it can be, while the end of the list stays in
// view, without the user scrolling away and back.
//
// Scrolling, a resize of the viewport, a change of the model, the end of a page load, a change
// of whether more pages exist or of a next page's failure, and a new cover-load generation
// schedule one pass on a zero-delay timer, so a burst of them costs one pass. A row that leaves
// the screen puts its cover, if still waiting to download, behind those of the rows on screen
// (coversLeftView()), and forgets its key, so it asks again (at no cost: the store skips covers
// it has) when it comes back. The rows must be ordered top to bottom (lists, tables, wrapped grids); the
// model gives each row's book id and cover revision through the two roles it is given.
class VisibleRangeDriver : public QObject {
    Q_OBJECT

public:
    VisibleRangeDriver(QAbstractItemView &view, CatalogStore &store, int bookIDRole, int coverRevisionRole);

    // Schedules a pass; several calls before it runs make one.
    void schedule();
    // Runs a pass now (tests; the benchmark).
    void updateNow();

    // The rows seen on screen in the last pass, top to bottom.
    const QList<int> &visibleRows() const { return m_visibleRows; }
    // The first row of `view` (rows ordered top to bottom) that reaches into its viewport now;
    // -1 when none does or the view is not shown.
    static int firstRowOnScreen(const QAbstractItemView &view);
    // The same row while the view is hidden too (behind a book page, its place stands).
    static int firstRowInViewport(const QAbstractItemView &view);

Q_SIGNALS:
    // After each pass.
    void updated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchModel();
    QList<int> rowsOnScreen() const;

    QPointer<QAbstractItemView> m_view;
    QPointer<CatalogStore> m_store;
    int m_bookIDRole;
    int m_coverRevisionRole;
    // The view's viewport, whose resizes and showing are watched; never dereferenced after the
    // constructor.
    const QObject *m_viewport;
    QTimer m_timer;
    QList<int> m_visibleRows;
    // The cover key last asked per book on screen.
    QHash<qint64, QString> m_coverKeys;
    QList<QMetaObject::Connection> m_modelConnections;
};

} // namespace tobrin
