/*
 * Compares the rows now on screen with a map of the keys last asked for, and asks the store only
 * for the difference. Scrolling, model changes, tree expansion, a new cover-load generation and
 * events of the view end in schedule(), which puts checkNow() off until control is back in the
 * event loop. Hiding the view counts as all its rows leaving.
 */
#include "browse/CatalogIndexCoverRequests.h"

#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QEvent>
#include <QScrollBar>
#include <QTreeView>

namespace tobrin {

CatalogIndexCoverRequests::CatalogIndexCoverRequests(QAbstractItemView &view, CatalogStore &store, int bookIDRole,
                                                     int coverRevisionRole)
    : QObject(&view)
    , m_view(&view)
    , m_store(&store)
    , m_bookIDRole(bookIDRole)
    , m_coverRevisionRole(coverRevisionRole)
{
    // Single shot with no delay: a burst of signals in one turn of the event loop leads to one
    // check, made once the view has dealt with them.
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &CatalogIndexCoverRequests::checkNow);
    connect(view.verticalScrollBar(), &QScrollBar::valueChanged, this, &CatalogIndexCoverRequests::schedule);
    connect(&store, &CatalogStoreState::coverLoadGenerationChanged, this, &CatalogIndexCoverRequests::schedule);
    // Only the model set at this moment is watched, so the view needs its model before this object
    // is made.
    if (QAbstractItemModel *model = view.model()) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &CatalogIndexCoverRequests::schedule);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &CatalogIndexCoverRequests::schedule);
        connect(model, &QAbstractItemModel::modelReset, this, &CatalogIndexCoverRequests::schedule);
        connect(model, &QAbstractItemModel::dataChanged, this, &CatalogIndexCoverRequests::schedule);
    }
    if (auto *tree = qobject_cast<QTreeView *>(&view)) {
        connect(tree, &QTreeView::expanded, this, &CatalogIndexCoverRequests::schedule);
        connect(tree, &QTreeView::collapsed, this, &CatalogIndexCoverRequests::schedule);
    }
    view.installEventFilter(this);
    view.viewport()->installEventFilter(this);
    schedule();
}

void CatalogIndexCoverRequests::schedule()
{
    m_timer.start();
}

// Runs before the view handles the event itself, which is why it only schedules: the new geometry
// is not in place yet. The event is passed on, not swallowed.
bool CatalogIndexCoverRequests::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        schedule();
        break;
    case QEvent::Hide:
        // The ids must be read before the map is cleared. With the map empty, the check after the
        // next Show asks for each row again.
        putBehind(m_asked.keys());
        m_asked.clear();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

QModelIndexList CatalogIndexCoverRequests::indexesOnScreen() const
{
    QModelIndexList shown;
    const QRect area = m_view->viewport()->rect();
    QAbstractItemModel *model = m_view->model();
    if (!model)
        return shown;
    if (auto *tree = qobject_cast<QTreeView *>(m_view.data())) {
        // Expanded rows in display order, from the first on screen to the last. Only the book
        // rows under a series show covers; the series rows themselves show none.
        for (QModelIndex index = tree->indexAt(QPoint(1, 1)); index.isValid(); index = tree->indexBelow(index)) {
            const QRect rect = tree->visualRect(index);
            // Rows come in display order, so the first one below the viewport ends the walk.
            if (rect.top() > area.bottom())
                break;
            if (index.parent().isValid() && rect.intersects(area))
                shown << index;
        }
        return shown;
    }
    // A list or wrapped grid: rows in order, top to bottom.
    const int rows = model->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, 0);
        const QRect rect = m_view->visualRect(index);
        if (rect.top() > area.bottom())
            break;
        if (rect.intersects(area))
            shown << index;
    }
    return shown;
}

void CatalogIndexCoverRequests::putBehind(const QList<qint64> &bookIDs)
{
    // Their covers still waiting wait behind those of the rows on screen.
    if (m_store && !bookIDs.isEmpty())
        m_store->coversLeftView(bookIDs);
}

void CatalogIndexCoverRequests::checkNow()
{
    // A direct call takes the place of a check still pending.
    m_timer.stop();
    if (!m_view || !m_store || !m_view->isVisible())
        return;
    const QString generation = QString::number(m_store->coverLoadGeneration());
    // Built afresh on each check, so books no longer on screen drop out when it replaces m_asked.
    QHash<qint64, QString> asked;
    QList<std::pair<qint64, QString>> wanted;
    for (const QModelIndex &index : indexesOnScreen()) {
        const qint64 bookID = index.data(m_bookIDRole).toLongLong();
        // A row without a value in this role reads as 0 and is skipped here too.
        if (bookID <= 0)
            continue;
        const QString revision = index.data(m_coverRevisionRole).toString();
        // Revision "a" at generation 4 gives "a:4"; at generation 5 the key is "a:5", so a row
        // that stayed on screen asks again.
        const QString key = revision + QLatin1Char(':') + generation;
        asked.insert(bookID, key);
        // For a book not asked before, value() gives an empty string, which can't equal a key
        // because a key holds at least the colon.
        if (m_asked.value(bookID) != key)
            wanted.append({bookID, revision});
    }
    QList<qint64> left;
    for (auto previous = m_asked.cbegin(); previous != m_asked.cend(); ++previous) {
        if (!asked.contains(previous.key()))
            left << previous.key();
    }
    // The new map is in place before the store is called, and the books that left are put behind
    // before the new loads start.
    m_asked = asked;
    putBehind(left);
    for (const auto &[bookID, revision] : wanted)
        startDetached(m_store->loadCover(bookID, revision));
}

} // namespace tobrin
