/*
 * Watches which rows of a view are on screen and tells the store what they need: covers to load,
 * covers no longer wanted, and further pages. Scrolling, resizing, model changes and store changes
 * all lead to schedule, which gathers them into one updateNow. That pass compares the books now on
 * screen with those of the pass before, kept in m_coverKeys, and asks only for the difference,
 * apart from one repeated paging ask for the last row.
 */
#include "browse/VisibleRangeDriver.h"

#include "store/CatalogStore.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>

namespace tobrin {

// The driver is a child of the view and goes with it. The paging signals are followed because the
// last row on screen may have to ask again once a load ends or fails, without any scrolling.
VisibleRangeDriver::VisibleRangeDriver(QAbstractItemView &view, CatalogStore &store, int bookIDRole,
                                       int coverRevisionRole)
    : QObject(&view)
    , m_view(&view)
    , m_store(&store)
    , m_bookIDRole(bookIDRole)
    , m_coverRevisionRole(coverRevisionRole)
    , m_viewport(view.viewport())
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &VisibleRangeDriver::updateNow);
    connect(view.verticalScrollBar(), &QScrollBar::valueChanged, this, &VisibleRangeDriver::schedule);
    connect(view.horizontalScrollBar(), &QScrollBar::valueChanged, this, &VisibleRangeDriver::schedule);
    connect(&store, &CatalogStoreState::coverLoadGenerationChanged, this, &VisibleRangeDriver::schedule);
    connect(&store, &CatalogStoreState::loadingMoreChanged, this, &VisibleRangeDriver::schedule);
    connect(&store, &CatalogStoreState::hasNextPageChanged, this, &VisibleRangeDriver::schedule);
    connect(&store, &CatalogStoreState::nextPageFailureChanged, this, &VisibleRangeDriver::schedule);
    view.viewport()->installEventFilter(this);
    watchModel();
    // Put off to the event loop, so the creator can still connect to updated() before the first
    // pass.
    schedule();
}

// A running timer is left alone, so a burst of signals in one turn of the event loop makes a
// single pass, after the changes are done.
void VisibleRangeDriver::schedule()
{
    if (!m_timer.isActive())
        m_timer.start();
}

bool VisibleRangeDriver::eventFilter(QObject *watched, QEvent *event)
{
    // Only compared: the viewport dies while the view is destroyed, after the view's own part,
    // and still sends this filter its last events.
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        schedule();
    return QObject::eventFilter(watched, event);
}

// Follows the model the view holds at the time of the call, dropping the connections to an earlier
// one. QAbstractItemView has no signal for a changed model, so a new one is noticed only by
// calling this again.
void VisibleRangeDriver::watchModel()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    QAbstractItemModel *model = m_view ? m_view->model() : nullptr;
    if (!model)
        return;
    const auto again = [this] { schedule(); };
    m_modelConnections << connect(model, &QAbstractItemModel::rowsInserted, this, again)
                       << connect(model, &QAbstractItemModel::rowsRemoved, this, again)
                       << connect(model, &QAbstractItemModel::rowsMoved, this, again)
                       << connect(model, &QAbstractItemModel::modelReset, this, again)
                       << connect(model, &QAbstractItemModel::layoutChanged, this, again)
                       << connect(model, &QAbstractItemModel::dataChanged, this,
                                  [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                                      // A cover, pin or download state arriving changes no key.
                                      if (roles.isEmpty() || roles.contains(m_coverRevisionRole))
                                          schedule();
                                  });
}

// Adds the visibility test to firstRowInViewport, which also answers for a hidden view.
int VisibleRangeDriver::firstRowOnScreen(const QAbstractItemView &view)
{
    return view.isVisible() ? firstRowInViewport(view) : -1;
}

// A binary search, so a long list needs few visualRect calls. With rows 50 high scrolled by 120,
// row 1 ends at -21 and row 2 at 29, so the answer is 2. Gives -1 without a model, rows or
// viewport area, or when no row reaches the viewport.
int VisibleRangeDriver::firstRowInViewport(const QAbstractItemView &view)
{
    const QAbstractItemModel *model = view.model();
    if (!model)
        return -1;
    const QModelIndex root = view.rootIndex();
    const int count = model->rowCount(root);
    const QRect viewport = view.viewport()->rect();
    if (count == 0 || viewport.isEmpty())
        return -1;
    // The first row whose bottom reaches the viewport; rows are ordered top to bottom.
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (view.visualRect(model->index(middle, 0, root)).bottom() < viewport.top())
            low = middle + 1;
        else
            high = middle;
    }
    return low < count ? low : -1;
}

// Walks down from the first row until one starts below the viewport, so the cost follows the rows
// shown, not the list's length. Rows with an empty rectangle are left out.
QList<int> VisibleRangeDriver::rowsOnScreen() const
{
    QList<int> rows;
    const int first = m_view ? firstRowOnScreen(*m_view) : -1;
    if (first < 0)
        return rows;
    const QAbstractItemModel *model = m_view->model();
    const QModelIndex root = m_view->rootIndex();
    const int count = model->rowCount(root);
    const QRect viewport = m_view->viewport()->rect();
    const auto rectOf = [&](int row) { return m_view->visualRect(model->index(row, 0, root)); };
    for (int row = first; row < count; ++row) {
        const QRect rect = rectOf(row);
        if (rect.top() > viewport.bottom())
            break;
        if (rect.isValid() && rect.intersects(viewport))
            rows << row;
    }
    return rows;
}

void VisibleRangeDriver::updateNow()
{
    // A direct call also covers a pass still waiting, which need not run again.
    m_timer.stop();
    if (!m_view || !m_store)
        return;
    // Empty for a hidden view: all former books then count as having left, and they come into view
    // afresh when it is shown again.
    const QList<int> rows = rowsOnScreen();
    const QAbstractItemModel *model = m_view->model();
    const QModelIndex root = m_view->rootIndex();
    const QString generation = QString::number(m_store->coverLoadGeneration());

    struct Seen {
        qint64 bookID;
        QString revision;
    };
    // Values are copied out of the model here, so the rest of the pass needs no index.
    QList<Seen> seen;
    seen.reserve(rows.size());
    for (const int row : rows) {
        const QModelIndex index = model->index(row, 0, root);
        seen.append({index.data(m_bookIDRole).toLongLong(), index.data(m_coverRevisionRole).toString()});
    }
    m_visibleRows = rows;

    // Decided before asking anything: the store's answers may change the model right away.
    QHash<qint64, QString> keys;
    keys.reserve(seen.size());
    QList<Seen> covers;
    using PageAsk = CatalogStore::PageAsk;
    QList<std::pair<qint64, PageAsk>> paging; // the rows that came into view, then the last row on screen
    for (const Seen &row : std::as_const(seen)) {
        // The generation is part of the key, so raising it from 3 to 4 turns "r:3" into "r:4" and
        // asks again for the covers on screen. The books themselves were there before, so this
        // does not count as coming into view.
        const QString key = row.revision + u':' + generation;
        const auto previous = m_coverKeys.constFind(row.bookID);
        if (previous == m_coverKeys.cend())
            paging.append({row.bookID, PageAsk::cameIntoView});
        if (previous == m_coverKeys.cend() || *previous != key)
            covers << row;
        keys.insert(row.bookID, key);
    }
    // Still looks at the former keys, so it must come before they are replaced. If 7 and 8 were on
    // screen and now 8 and 9 are, 9 asks as cameIntoView only; if nothing moved, 8 asks as
    // stillInView. The last row thus never asks both ways.
    if (!seen.isEmpty() && m_coverKeys.contains(seen.last().bookID))
        paging.append({seen.last().bookID, PageAsk::stillInView});
    QList<qint64> left;
    for (auto previous = m_coverKeys.cbegin(); previous != m_coverKeys.cend(); ++previous) {
        if (!keys.contains(previous.key()))
            left << previous.key();
    }
    // Stored before the store is called, so a pass set off by its answers compares with this one.
    m_coverKeys = std::move(keys);

    QPointer<CatalogStore> store = m_store;
    // The covers of the rows that left wait behind those on screen, which keep their order.
    if (!left.isEmpty())
        store->coversLeftView(left);
    for (const Seen &row : std::as_const(covers)) {
        // Any of these calls may end with the store gone, so the pointer is tested before each
        // one.
        if (!store)
            return;
        auto load = store->loadCover(row.bookID, row.revision);
        Q_UNUSED(load);
    }
    for (const auto &[bookID, ask] : std::as_const(paging)) {
        if (!store)
            return;
        auto more = store->loadMoreIfNeeded(bookID, ask);
        Q_UNUSED(more);
    }
    Q_EMIT updated();
}

} // namespace tobrin
